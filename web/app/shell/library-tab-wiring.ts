/**
 * The Library tab's props as the application shell supplies them: the
 * library store and note commands, and the sync wiring's state and
 * operations. Signed out, the wiring lists no workspaces, statuses, errors
 * or deleted notes, and refuses to link a folder with its own message.
 */
import { createMemo } from "solid-js";
import type { LibrarySource } from "../../library";
import type { SyncHistory } from "../../sync/history";
import type { ConflictPolicy, LinkChoice, LinkPlanItem } from "../../sync/linkplan";
import type { Workspace } from "../../sync/records";
import type { DeletedWorkspaceNote } from "../../sync/session";
import type { AppShell } from "./app-shell";
import type { LibraryTabProps } from "../settings";
import { deletedNotesOf, type SyncErrorInfo } from "../sync";
import type { SyncStatus } from "../workspace";

/** The sync wiring's part of the shell that the Library tab uses. */
export interface LibrarySyncShell {
  compareLink(source: LibrarySource, workspace: Workspace): Promise<LinkPlanItem[]>;
  chooseDownloadFolder(workspace: Workspace): Promise<LibrarySource | undefined | null>;
  confirmLink(source: LibrarySource, choice: LinkChoice, items: LinkPlanItem[], policy: ConflictPolicy): Promise<unknown>;
  disconnectFolder(source: LibrarySource): unknown;
  renameWorkspace(workspace: Workspace, name: string): unknown;
  deleteWorkspace(workspace: Workspace): unknown;
  restoreDeletedNote(sourceId: string, docId: string): unknown;
  retrySync(source: LibrarySource): unknown;
  workspaces(): readonly Workspace[];
  deletedNotesBySource(): ReadonlyMap<string, readonly DeletedWorkspaceNote[]>;
  syncErrors(): ReadonlyMap<string, SyncErrorInfo>;
  lastSyncedAt(): ReadonlyMap<string, number>;
  syncStatuses(): ReadonlyMap<string, SyncStatus>;
  syncHistory: Pick<SyncHistory, "forSource" | "clear">;
}

export type LibraryTabWiring = Omit<LibraryTabProps, "heading" | "email" | "onGoToAccount" | "onApplyingChange">;

/** Runs inside the settings screen's component, which owns its memo. */
export function libraryTabProps(app: AppShell): LibraryTabWiring {
  const shell: LibrarySyncShell = app;
  const store = app.libraryStore;
  const fail = (error: unknown) => app.setActionError(error instanceof Error ? error.message : String(error));
  /** Runs an operation whose failure the shell shows as an action error. */
  const run = (work: () => unknown) => {
    try {
      const result = work();
      if (result instanceof Promise) result.catch(fail);
    } catch (error) {
      fail(error);
    }
  };
  const retry = (source: LibrarySource) =>
    run(() => (source.kind === "folder" && source.sync ? shell.retrySync(source) : store.refreshSource(source)));
  // One list per change, so the rows keep their elements (and the focus) between reads.
  const deletedNotes = createMemo(() => deletedNotesOf(store.sources(), shell.deletedNotesBySource()));
  return {
    store,
    get workspaces() {
      return shell.workspaces();
    },
    get syncStatuses() {
      return shell.syncStatuses();
    },
    get syncErrors() {
      return shell.syncErrors();
    },
    get lastSyncedAt() {
      return shell.lastSyncedAt();
    },
    get deletedNotes() {
      return deletedNotes();
    },
    syncHistoryFor: (sourceId) => shell.syncHistory.forSource(sourceId),
    onRetrySync: retry,
    onRetryFolder: retry,
    onDisconnect: (source) => run(() => shell.disconnectFolder(source)),
    onRemove: (source) => run(() => app.removeSourceFromLibrary(source)),
    onFileWritesChange: (source, mode) => run(() => app.changeFileWrites(source, mode)),
    onCompare: async (source, workspace) => shell.compareLink(source, workspace),
    onConfirmLink: async (source, choice, items, policy) => {
      await shell.confirmLink(source, choice, items, policy);
    },
    onChooseDownloadFolder: async (workspace) => (await shell.chooseDownloadFolder(workspace)) ?? undefined,
    onRenameWorkspace: (workspace, name) => run(() => shell.renameWorkspace(workspace, name)),
    onDeleteWorkspace: (workspace) => run(() => shell.deleteWorkspace(workspace)),
    onRestoreDeletedNote: (sourceId, docId) => run(() => shell.restoreDeletedNote(sourceId, docId)),
    onAddFolder: () => void app.adding.pickAndAddFolder(),
    onAddFiles: () => void app.adding.pickAndAddFiles(),
    onClearSyncHistory: (sourceId) => shell.syncHistory.clear(sourceId),
  };
}
