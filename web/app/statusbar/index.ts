/**
 * The status bar with its sync indicator, and the version history it opens.
 */
export { StatusBar } from "./status-bar";
export { createVersionHistoryFlow } from "./version-history-flow";
export type { VersionPage, VersionSummary } from "./version-history-state";
export { VersionHistoryDialog } from "./version-history";
