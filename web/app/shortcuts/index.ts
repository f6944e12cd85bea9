/**
 * Keyboard and global shortcuts: key combinations, the stored shortcut
 * pairs, running them, the window placement they ask for, and the recorder
 * and hint dialogs.
 */
export { createGlobalShortcuts } from "./manager";
export { windowPlacement } from "./placement";
export { createShortcutRunner, createStandardKeyHandler, isShortcutTargetMissing, trayShortcutEntries } from "./run";
export {
  WINDOW_POSITIONS,
  findShortcutConflict,
  formatAccelerator,
  formatAcceleratorLabel,
  formatComboLabel,
  standardShortcuts,
  windowPositionLabels,
} from "./shortcuts";
export type { KeyCombo, ShortcutPair, WindowPosition } from "./shortcuts";
export { ShortcutHintDialog, ShortcutRecorder } from "./ui";
