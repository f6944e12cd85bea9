export { deletedNotesOf } from "./deleted-notes";
export type { DeletedNoteRow } from "./deleted-notes";
export { createAccountService, createSyncHistory, createVersionHistoryService } from "./services";
export type {
  AppAccountService,
  VersionHistoryService,
  VersionHistoryTarget,
  VersionPage,
  VersionSummary,
} from "./services";
export { createSyncWiring, renameKeepingOpenNote } from "./wiring";
export type { SessionStart, SyncErrorInfo, SyncWiring } from "./wiring";
