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
