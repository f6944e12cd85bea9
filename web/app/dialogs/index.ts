/**
 * The small dialogs over the workspace: icon picker, image viewer, note
 * chooser, the date-shortcut hint, the link and date editors and the new-
 * note chooser.
 */
export { DateTokenEditDialog, WikiLinkEditDialog } from "./link-dialogs";
export { INVALID_DATE_INPUT, dateInputValue, dateTokenValue } from "./link-edits";
export { NewNoteChooser } from "./new-note-chooser";
export { DateShortcutHint, IconPicker, ImageViewer, NoteChooser } from "./note-dialogs";
export type { ImagePreview } from "./note-dialogs";
