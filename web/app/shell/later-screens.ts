/**
 * The screens and dialogs that no start shows: a chunk of their own (see
 * `later.tsx`), so the first chunk holds only what the first frame draws.
 */
export { OnboardingScreen } from "../../ui";
export { DateShortcutHint, DateTokenEditDialog, IconPicker, ImageViewer, NewNoteChooser, NoteChooser, WikiLinkEditDialog } from "../dialogs";
export { ShortcutHintDialog } from "../shortcuts";
export { UpdatePrompt } from "../updates";
export { VersionHistoryDialog } from "../statusbar";
export { QuickSwitcher } from "../switcher";
export { AppSettingsScreen } from "./settings-wiring";
