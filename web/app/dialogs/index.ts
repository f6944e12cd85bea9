export { DateTokenEditDialog, WikiLinkEditDialog } from "./link-dialogs";
export { INVALID_DATE_INPUT, dateInputValue, dateTokenValue } from "./link-edits";
export { NewNoteChooser } from "./new-note-chooser";
export { DateShortcutHint, IconPicker, ImageViewer, NoteChooser } from "./note-dialogs";
export type { ImagePreview } from "./note-dialogs";
