/**
 * The sync wiring as the application shell creates it: sessions in the
 * sync worker over the shell's file system and sockets, reports into the
 * open note and the toasts, the open note's view of a folder's session
 * (with the explicit save's checkpoint), and what the settings screen and
 * the drawer read and call.
 */
import { createDesktopPort } from "../../library/desktop-port";
import type { DocumentPersistence, FileAdapter, LibraryStore, NoteSyncSession } from "../../library";
import { invoke } from "../../platform/core";
import * as shell from "../../platform/shell";
import { appToaster } from "../../ui";
import { desktopSocketPort } from "../../sync/desktop-socket";
import { desktopStorePort } from "../../sync/desktop-store";
import type { SyncHistory } from "../../sync/history";
import { startSyncWorker, startWorkspaceSyncInWorker } from "../../sync/worker-session";
import {
  createSyncWiring,
  renameKeepingOpenNote,
  type AppAccountService as AccountService,
  type SessionStart,
  type SyncWiring,
} from "../sync";

type Merge = (base: string, mine: string, theirs: string) => string;

export interface AppSyncWiringOptions {
  /** The sync service's origin, the same the account service talks to. */
  origin: string;
  account: AccountService;
  history: SyncHistory;
  store: LibraryStore;
  persistence: DocumentPersistence;
  adapter: () => FileAdapter | undefined;
  setActionError: (message: string | undefined) => void;
  translate: (key: string, options?: Record<string, unknown>) => string;
}

export function createAppSyncWiring(options: AppSyncWiringOptions) {
  const { account, persistence } = options;
  // The text merge needs the CRDT library, which stays out of the start-up
  // bundle: it is loaded before the first session starts, so it is there
  // whenever a session reports a remote change.
  let merge: Merge | undefined;
  const loadMerge = async () => {
    merge ??= (await import("../../sync/docs")).mergeMarkdown;
  };

  async function startSession(start: SessionStart) {
    await loadMerge();
    const adapter = options.adapter();
    if (!adapter) throw new Error("The file adapter is not ready yet.");
    return startWorkspaceSyncInWorker({
      worker: startSyncWorker(),
      adapter,
      source: start.source,
      port: createDesktopPort(),
      baseUrl: options.origin,
      api: account.api,
      deviceId: start.deviceId,
      deviceSecret: start.deviceSecret,
      sockets: desktopSocketPort(),
      store: desktopStorePort(),
      onStatus: start.onStatus,
      onPendingChange: start.onPendingChange,
      onNoteContent: start.onNoteContent,
      onNotePushed: start.onNotePushed,
      onNoteDocumentMade: start.onNoteDocumentMade,
      onDeletedChange: start.onDeletedChange,
      onConflictCopy: start.onConflictCopy,
      onNoteNotSynced: start.onNoteNotSynced,
      onNoteMoved: start.onNoteMoved,
      onEvent: start.onEvent,
      // What a session refuses or fails at in the background, once each, for whoever reads the console.
      log: (line) => console.warn(`[sync] ${line}`),
      signal: start.signal,
    });
  }

  const wiring = createSyncWiring({
    account,
    history: options.history,
    store: options.store,
    adapter: options.adapter,
    startSession,
    receiveNoteContent: (sourceId, path, markdown) => persistence.receiveRemoteContent(sourceId, path, markdown),
    receiveNoteMoved: (sourceId, from, to) => persistence.receiveNoteMoved(sourceId, from, to),
    receiveNotePushed: (sourceId, path, push) => persistence.receivePushedContent(sourceId, path, push),
    receiveNoteDocumentMade: (sourceId, path, markdown) => persistence.receiveDocumentMade(sourceId, path, markdown),
    grantPathAccess: async (paths) => {
      if (paths.length > 0) await shell.allowPaths(paths);
    },
    runOwnFileOperation: (operation) => persistence.runOwnFileOperation(operation),
    renameLocalNote: (source, from, to) => {
      const adapter = options.adapter();
      if (!adapter) return Promise.reject(new Error("Files can be renamed only in the desktop app."));
      return renameKeepingOpenNote(persistence, adapter, source, from, to);
    },
    setActionError: options.setActionError,
    toast: (toast) => appToaster.create(toast),
    translate: options.translate,
  });

  /** The open note's view of its folder's running session. */
  function noteSession(sourceId: string): NoteSyncSession | undefined {
    const session = wiring.session(sourceId);
    if (!session) return undefined;
    return {
      updateNoteContent: (path, text, base) => session.updateNoteContent(path, text, base),
      materializeFiles: () => session.materializeFiles(),
      notifyExternalChange: () => session.notifyExternalChange(),
      isSelfWrite: (path, text) => session.isSelfWrite(path, text),
      checkpoint: (path, markdown) => wiring.checkpoint(sourceId, path, markdown),
      deleteNote: (path) => session.deleteNote(path),
    };
  }

  return {
    ...wiring,
    noteSession,
    mergeMarkdown(base: string, mine: string, theirs: string): string {
      if (mine === theirs || base === theirs) return mine;
      if (base === mine) return theirs;
      // Unreachable while sessions start only after the merge is loaded; the
      // user's typing is never replaced by a text they have not seen merged.
      if (!merge) throw new Error("The text merge is not loaded.");
      return merge(base, mine, theirs);
    },
    showVersionTooLarge(): void {
      appToaster.create({
        title: options.translate("app.toast.versionTooLarge"),
        description: options.translate("app.toast.versionTooLargeBody"),
        type: "warning",
        closable: true,
      });
    },
  };
}

/** What the settings screen and the drawer read and call, under the names they use. */
export function syncAppApi(wiring: SyncWiring, account: AccountService) {
  return {
    signInAndSync: wiring.signInAndSync,
    signUpAndSync: wiring.signUpAndSync,
    signOutAndStopSync: wiring.signOutAndStopSync,
    revokeDevice: wiring.revokeDevice,
    refreshWorkspaces: wiring.refreshWorkspaces,
    retrySync: wiring.retrySync,
    compareLink: wiring.compareLink,
    chooseDownloadFolder: wiring.chooseDownloadFolder,
    confirmLink: wiring.confirmLink,
    disconnectFolder: wiring.disconnectFolder,
    renameWorkspace: wiring.renameWorkspace,
    deleteWorkspace: wiring.deleteWorkspace,
    restoreDeletedNote: wiring.restoreDeletedNote,
    workspaces: wiring.workspaces,
    devices: wiring.devices,
    deletedNotesBySource: wiring.deletedNotesBySource,
    syncErrors: wiring.syncErrors,
    lastSyncedAt: wiring.lastSyncedAt,
    email: account.email,
    accountOffline: account.offline,
    deviceName: account.deviceName,
    syncWiring: wiring,
  };
}

// --- real-app tests ----------------------------------------------------------------

/** Local-storage key a real-app test sets to point the app at the loopback stand-in. */
export const TEST_API_ORIGIN_KEY = "tarnel.test.apiOrigin";
let testHooks: { apiOrigin: string } | undefined;

/**
 * Honours the test's service origin only when the shell runs the test hooks
 * (automation with TARNEL_TEST_HOOKS=1): only then does it answer the
 * test-only command. A normal run reads one local-storage key and nothing else.
 */
export async function loadTestHooks(): Promise<void> {
  let origin: string | null = null;
  try {
    origin = localStorage.getItem(TEST_API_ORIGIN_KEY);
  } catch {
    return;
  }
  if (!origin) return;
  try {
    await invoke("test_registered_commands");
  } catch {
    return;
  }
  testHooks = { apiOrigin: origin };
}

export const testApiOrigin = (): string | undefined => testHooks?.apiOrigin;

/** Under the test hooks, the shell's application object is reachable by the test's scripts. */
export function exposeForTests(app: object): void {
  if (testHooks) (window as unknown as { __tarnelApp?: object }).__tarnelApp = app;
}
