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
