/**
 * What every screen of the workspace shares: note keys, settings tab ids,
 * sync statuses and the status item's label, the window title, relative
 * times and the start-up marks. No views.
 */
export { formatRelativeTime } from "./relative-time";
export { markFirstEditable, runStartupSteps, startMark, whenEditable } from "./startup";
export {
  SETTINGS_TABS,
  aggregateSyncStatus,
  displayedSyncStatuses,
  documentTitle,
  isSettingsTab,
  noteFromPath,
  noteKey,
  pathsOverlap,
  requireLocalSource,
  toDateTimeLocalValue,
  traySyncLabelKey,
} from "./workspace";
export type { SettingsTab, SyncStatus } from "./workspace";
