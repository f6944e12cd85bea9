/**
 * The settings screen, one file per tab, and the editor preferences it
 * edits.
 */
export type { LibraryTabProps } from "./library-tab";
export { bindTextSize, createEditorPreferences } from "./preferences";
export { applyTextSize, storedTextSize } from "./text-size";
export { SettingsScreen } from "./screen";
export type { SettingsDevice, SettingsScreenProps } from "./screen";
export { shortcutKit } from "./shortcuts-tab";
export type { ShortcutKit } from "./shortcuts-tab";
