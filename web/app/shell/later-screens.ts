/**
 * The screens and dialogs that no start shows: a chunk of their own (see
 * `later.tsx`), so the first chunk holds only what the first frame draws.
 */
export { OnboardingScreen } from "../../ui/onboarding";
export { DateTokenEditDialog, WikiLinkEditDialog } from "../dialogs/link-dialogs";
export { NewNoteChooser } from "../dialogs/new-note-chooser";
export { DateShortcutHint, IconPicker, ImageViewer, NoteChooser } from "../dialogs/note-dialogs";
export { ShortcutHintDialog } from "../shortcuts/ui";
export { UpdatePrompt } from "../updates/update-prompt";
export { VersionHistoryDialog } from "../statusbar/version-history";
export { QuickSwitcher } from "../switcher/quick-switcher";
export { AppSettingsScreen } from "./settings-wiring";
