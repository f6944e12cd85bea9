/**
 * The sync wiring the shell drives: sessions per linked folder, the account
 * service, the sync history, version history and the deleted notes of linked
 * folders. No views.
 */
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
