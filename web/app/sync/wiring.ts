/**
 * Sync in the application shell: one session per linked folder, started at
 * start-up and after sign-in, stopped on sign-out, disconnect and removal;
 * the bookkeeping the workspace shows (statuses, pending changes, errors,
 * last sync times, workspaces, devices, deleted notes); the connect-folder
 * flow; and the workspace, device and deleted-note operations of the
 * settings screen. Remote procedures go through the account service's client.
 *
 * A start is identified by the connection record it stores: a stop or a
 * restart while it connects replaces or removes that record, and the start
 * then discards its own session. A stop also cancels a start still running
 * (its first reconcile changes files), and waits until it has ended.
 */
import { createSignal } from "solid-js";
import {
  createLibrarySource,
  type FileAdapter,
  type LibraryNote,
  type LibraryStore,
  type LibrarySource,
  type SyncBinding,
} from "../../library";
import type { ActiveNote } from "../../library/persistence";
import type { AccountService as ServiceAccount } from "../../sync/account";
import type { ConnectionStatus, StatusDetails } from "../../sync/connection";
import type { SyncHistory } from "../../sync/history";
import { loadWorkspaceSnapshot, readLocalNoteTexts } from "../../sync/linkinputs";
import {
  compareFolderWithWorkspace,
  LinkPlanChangedError,
  resolveLinkWorkspace,
  samePlan,
  type ConflictPolicy,
  type LinkChoice,
  type LinkPlanItem,
} from "../../sync/linkplan";
import type { SyncEvent } from "../../sync/materialize";
import { isSyncedNotePath } from "../../sync/paths";
import type { NotePush } from "../../sync/docs";
import type { Device, SnapshotNote, Workspace } from "../../sync/records";
import type { DeletedWorkspaceNote, NotSyncedReason, WorkspaceSyncSession } from "../../sync/session";
import { noteFromPath, pathsOverlap, type SyncStatus } from "../workspace";
import { messageOf } from "../../platform/errors";

export const SIGN_IN_TO_CONNECT = "Sign in to connect a folder.";
export const REGISTER_DEVICE_TO_CONNECT = "Register this device before connecting a folder.";
export const ONLY_FOLDERS_CONNECT = "Only folders can connect to a workspace.";
export const FOLDER_UNAVAILABLE = "This folder is unavailable.";
export const overlappingFolderMessage = (name: string) => `This folder overlaps the connected folder \u201c${name}\u201d.`;
export const WORKSPACE_GONE = "This workspace is no longer available.";
export const WORKSPACE_TAKEN = "This workspace is already connected to another folder on this computer.";
export const CHOOSE_A_FOLDER = "Choose a folder for this workspace.";
export const FOLDER_TAKEN = "That folder is already connected to another workspace.";
export const CONNECT_BEFORE_RESTORE = "Connect this workspace before restoring its notes.";
export const CHOOSE_A_WORKSPACE = "Choose a workspace for this folder.";
/** How long a quit waits for the sync sessions to write out their work. */
export const QUIT_SYNC_PATIENCE_MS = 10_000;

/** What the user sees of a folder's last sync failure. */
export interface SyncErrorInfo {
  message: string;
  terminal: boolean;
  closeCode?: number;
  at: number;
}

/** What a session reports, given to the session's start. */
export interface SessionCallbacks {
  onStatus: (status: ConnectionStatus, details?: StatusDetails) => void;
  onPendingChange: (pending: boolean) => void;
  onNoteContent: (path: string, markdown: string) => void;
  onNotePushed?: (path: string, push: NotePush) => void;
  onNoteDocumentMade?: (path: string, markdown: string) => void;
  onDeletedChange: (notes: DeletedWorkspaceNote[]) => void;
  onConflictCopy: (path: string) => void;
  onNoteNotSynced?: (path: string, reason: NotSyncedReason) => void;
  onNoteMoved?: (from: string, to: string) => void;
  onEvent: (event: SyncEvent) => void;
}

const NOT_SYNCED_TEXTS: Record<NotSyncedReason, string> = {
  unreadable: "app.toast.noteNotSyncedUnreadable",
  blocked: "app.toast.noteNotSyncedBlocked",
  unwritable: "app.toast.noteNotSyncedUnwritable",
  readOnly: "app.toast.noteNotSyncedReadOnly",
  unloadable: "app.toast.noteNotSyncedUnloadable",
};

export interface SessionStart extends SessionCallbacks {
  source: LibrarySource;
  deviceId: string;
  deviceSecret: string;
  /** Fires when the folder stops before the start has answered: the start then ends at its next step. */
  signal: AbortSignal;
}

export interface Toast {
  id?: string;
  title: string;
  description: string;
  type: "warning" | "error";
  closable: true;
}

/** What the wiring uses of the account service. */
export type SyncAccount = Pick<ServiceAccount, "api" | "device" | "signIn" | "signUp" | "signOut"> &
  Partial<Pick<ServiceAccount, "offline" | "sessionChecked">> & {
    email(): string | null | undefined;
  };

export interface SyncWiringOptions {
  account: SyncAccount;
  history: SyncHistory;
  store: LibraryStore;
  adapter: () => FileAdapter | undefined;
  /** Starts a folder's session with its connection; rejects when either cannot start. */
  startSession: (start: SessionStart) => Promise<WorkspaceSyncSession>;
  /** Text of the workspace document of a note, from another device. */
  receiveNoteContent: (sourceId: string, path: string, markdown: string) => void;
  /** A note's file the session moved for a change from elsewhere (a rename on another device). */
  receiveNoteMoved?: (sourceId: string, from: string, to: string) => void;
  /** How the open note's push into its workspace document went. */
  receiveNotePushed?: (sourceId: string, path: string, push: NotePush) => void;
  /** The text the session made the document of a note from, after a push found none. */
  receiveNoteDocumentMade?: (sourceId: string, path: string, markdown: string) => void;
  /** Grants the page a picked folder with everything below it. */
  grantPathAccess: (paths: string[]) => Promise<void>;
  /** Runs one of the application's own file operations (not an outside change). */
  runOwnFileOperation: <T>(operation: () => Promise<T>) => Promise<T>;
  /**
   * Renames a local file of a folder being linked (the copy that keeps this
   * computer's side of a conflict); the open note's edits go with it.
   */
  renameLocalNote: (source: LibrarySource, from: string, to: string) => Promise<void>;
  setActionError: (message: string | undefined) => void;
  toast: (toast: Toast) => void;
  translate: (key: string, options?: Record<string, unknown>) => string;
  randomId?: () => string;
  now?: () => number;
}

/** A start in progress or running: its identity, and whether it was told to stop before its session existed. */
interface ConnectionRecord {
  stopped: boolean;
  /** The folder's path: a start of the same folder under another source id waits for this one too. */
  path: string;
  cancel: AbortController;
  /** Resolves once the start has ended: its session stored, or discarded and stopped, or failed. */
  settled: Promise<void>;
  /** The session, once its start has stored it. */
  session?: WorkspaceSyncSession;
}

function withEntry<K, V>(map: ReadonlyMap<K, V>, key: K, value: V): Map<K, V> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

function withoutEntry<K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

export type SyncWiring = ReturnType<typeof createSyncWiring>;

export function createSyncWiring(options: SyncWiringOptions) {
  const { account, history, store } = options;
  const now = options.now ?? Date.now;
  const randomId = options.randomId ?? (() => crypto.randomUUID());

  const syncSessions = new Map<string, WorkspaceSyncSession>();
  const workspaceConnections = new Map<string, ConnectionRecord>();
  const syncStarted = new Set<string>();
  /** Sessions and starts still ending, by source; a new start of the same folder waits for its old one. */
  const stopping = new Map<string, { path: string; ended: Promise<void> }>();

  const [connectionStatuses, setConnectionStatuses] = createSignal<ReadonlyMap<string, SyncStatus>>(new Map());
  const [pendingChanges, setPendingChanges] = createSignal<ReadonlyMap<string, boolean>>(new Map());
  const [syncErrors, setSyncErrors] = createSignal<ReadonlyMap<string, SyncErrorInfo>>(new Map());
  const [sessionSourceIds, setSessionSourceIds] = createSignal<ReadonlySet<string>>(new Set());
  const [lastSyncedAt, setLastSyncedAt] = createSignal<ReadonlyMap<string, number>>(new Map());
  const [workspaces, setWorkspaces] = createSignal<readonly Workspace[]>([]);
  const [devices, setDevices] = createSignal<readonly Device[]>([]);
  const [deletedNotesBySource, setDeletedNotesBySource] = createSignal<ReadonlyMap<string, DeletedWorkspaceNote[]>>(new Map());

  const updateSessionIds = () => setSessionSourceIds(new Set(syncSessions.keys()));
  const boundFolders = () => store.sources().filter((source) => source.kind === "folder" && source.sync);
  const currentRecord = (source: LibrarySource) => store.findSource(source.id) ?? source;

  // --- bookkeeping -------------------------------------------------------------

  function markSynced(sourceId: string): void {
    setLastSyncedAt((map) => withEntry(map, sourceId, now()));
  }

  function handleConnectionStatus(sourceId: string, status: ConnectionStatus, details?: StatusDetails): void {
    if (!syncStarted.has(sourceId)) return;
    if (status === "online") {
      if (history.last(sourceId)?.kind === "error") history.record(sourceId, { kind: "recovered" });
      clearSyncError(sourceId);
    } else if (status === "error" && details) {
      history.record(sourceId, { kind: "error", ...details });
      const info: SyncErrorInfo = { ...details, at: now() };
      setSyncErrors((map) => withEntry(map, sourceId, info));
      if (info.terminal) void reportTerminal(sourceId, info);
    }
    setConnectionStatuses((map) => withEntry(map, sourceId, status));
  }

  /** Whether the service lists this device as revoked (or no longer lists it); nothing when it cannot say. */
  let revocationCheck: Promise<boolean | undefined> | undefined;
  function thisDeviceRevoked(): Promise<boolean | undefined> {
    const own = account.device()?.deviceId;
    if (!own) return Promise.resolve(undefined);
    revocationCheck ??= account.api.devices
      .list()
      .then((listed) => {
        const entry = listed.find((listedDevice) => listedDevice.id === own);
        // A service may write an absent time as null.
        return !entry || entry.revokedAt != null;
      })
      .catch(() => undefined)
      .finally(() => (revocationCheck = undefined));
    return revocationCheck;
  }

  /**
   * A connection that gave up. When the reason is that this device was
   * removed from the account (from another device), nothing here can sync
   * again: the person is signed out and told so, and the folders, their
   * notes and their links stay as they are for the next sign-in. Anything
   * else needs the person's attention for that folder.
   */
  async function reportTerminal(sourceId: string, info: SyncErrorInfo): Promise<void> {
    if (await thisDeviceRevoked()) {
      if (!account.email() || signingOutRevoked) return;
      signingOutRevoked = true;
      try {
        await signOutAndStopSync();
        options.toast({
          id: "device-removed",
          title: options.translate("app.toast.deviceRemoved"),
          description: options.translate("app.toast.deviceRemovedBody"),
          type: "warning",
          closable: true,
        });
      } catch (error) {
        options.setActionError(messageOf(error));
      } finally {
        signingOutRevoked = false;
      }
      return;
    }
    if (!syncErrors().has(sourceId)) return;
    // One toast per occurrence: each has its own time.
    options.toast({
      id: `sync-error-${sourceId}`,
      title: options.translate("app.toast.syncAttention"),
      description: info.message,
      type: "error",
      closable: true,
    });
  }
  let signingOutRevoked = false;

  function handlePendingChange(sourceId: string, pending: boolean): void {
    if (!syncStarted.has(sourceId)) return;
    setPendingChanges((map) => withEntry(map, sourceId, pending));
    if (!pending) markSynced(sourceId);
  }

  function clearSyncError(sourceId: string): void {
    setSyncErrors((map) => withoutEntry(map, sourceId));
  }

  function forgetSyncState(sourceId: string): void {
    setConnectionStatuses((map) => withoutEntry(map, sourceId));
    setLastSyncedAt((map) => withoutEntry(map, sourceId));
    setPendingChanges((map) => withoutEntry(map, sourceId));
  }

  /** Stops a folder's sync; resolves once its session or its start has finished its work. Its error entry stays. */
  function stopSync(sourceId: string): Promise<void> {
    syncStarted.delete(sourceId);
    const session = syncSessions.get(sourceId);
    const connection = workspaceConnections.get(sourceId);
    syncSessions.delete(sourceId);
    workspaceConnections.delete(sourceId);
    if (connection) connection.stopped = true;
    forgetSyncState(sourceId);
    updateSessionIds();
    // A start still running is cancelled: it ends before its next change of
    // a file, also while it waits for the network, and stops any session it
    // got. Until then the next start of the folder waits for it.
    if (!session) connection?.cancel.abort();
    const work = session ? session.stop().catch(() => undefined) : connection?.settled;
    if (!work || !connection) return stopping.get(sourceId)?.ended ?? Promise.resolve();
    const ended: Promise<void> = work.finally(() => {
      if (stopping.get(sourceId)?.ended === ended) stopping.delete(sourceId);
    });
    stopping.set(sourceId, { path: connection.path, ended });
    return ended;
  }

  /** The ends of the folder's earlier sessions and starts, under this source id or another one for the same folder. */
  function earlierEnds(sourceId: string, path: string): Promise<unknown> {
    const ends = [...stopping].filter(([id, entry]) => id === sourceId || pathsOverlap(entry.path, path));
    return Promise.all(ends.map(([, entry]) => entry.ended));
  }

  function stopAllSync(): Promise<void> {
    const ids = new Set([...syncStarted, ...syncSessions.keys(), ...workspaceConnections.keys()]);
    const ended = [...ids].map(stopSync);
    setConnectionStatuses(new Map());
    setSyncErrors(new Map());
    setPendingChanges(new Map());
    return Promise.all(ended).then(() => undefined);
  }

  /**
   * Before the process ends: every session finishes the work handed to it
   * (the open note's last push among it) and its repository writes out its
   * documents. A session still busy after `QUIT_SYNC_PATIENCE_MS` (a worker
   * that no longer answers) does not hold the quit: the notes are in their
   * files, and the next start reconciles them with the workspace.
   */
  function stopSyncBeforeQuit(): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const patience = new Promise<void>((resolve) => (timer = setTimeout(resolve, QUIT_SYNC_PATIENCE_MS)));
    return Promise.race([stopAllSync(), patience]).finally(() => clearTimeout(timer));
  }

  /** Stops sync as above, then `confirm` ends the process; if it is refused, the application stays open and its folders sync again. */
  async function quitAfterSync(confirm: () => Promise<void>): Promise<void> {
    await stopSyncBeforeQuit();
    try {
      await confirm();
    } catch (error) {
      restartSyncAll();
      throw error;
    }
  }

  // --- starting ----------------------------------------------------------------

  function historyMessage(source: LibrarySource, event: SyncEvent): string {
    const path = event.path;
    if (event.kind === "merged") return options.translate("app.syncHistory.merged", { path });
    if (event.kind === "conflict-copy") return options.translate("app.syncHistory.conflictCopy", { path });
    const workspace = source.sync?.workspaceName || source.name;
    return options.translate("app.syncHistory.trashed", { path, workspace });
  }

  async function startSync(given: LibrarySource): Promise<void> {
    const source = currentRecord(given);
    const id = source.id;
    const binding = source.sync;
    if (options.adapter()?.kind !== "desktop" || source.kind !== "folder" || !binding || syncStarted.has(id)) return;
    const device = account.device();
    if (!device) return;
    syncStarted.add(id);
    handlePendingChange(id, true);
    let settle = () => undefined as void;
    const connection: ConnectionRecord = {
      stopped: false,
      path: source.path,
      cancel: new AbortController(),
      settled: new Promise<void>((resolve) => (settle = resolve)),
    };
    workspaceConnections.set(id, connection);
    // Reports of a start that was overtaken belong to nobody.
    const mine = () => workspaceConnections.get(id) === connection;
    try {
      // The folder's previous session must have finished writing before another one starts.
      await earlierEnds(id, source.path);
      if (!mine()) return;
      const session = await options.startSession({
        source,
        deviceId: device.deviceId,
        deviceSecret: device.deviceSecret,
        signal: connection.cancel.signal,
        onStatus: (status, details) => {
          if (mine()) handleConnectionStatus(id, status, details);
        },
        onPendingChange: (pending) => {
          if (mine()) handlePendingChange(id, pending);
        },
        onNoteContent: (path, markdown) => {
          if (mine()) options.receiveNoteContent(id, path, markdown);
        },
        onNotePushed: (path, push) => {
          if (mine()) options.receiveNotePushed?.(id, path, push);
        },
        onNoteMoved: (from, to) => {
          if (mine()) options.receiveNoteMoved?.(id, from, to);
        },
        onNoteDocumentMade: (path, markdown) => {
          if (mine()) options.receiveNoteDocumentMade?.(id, path, markdown);
        },
        onDeletedChange: (notes) => {
          if (mine()) setDeletedNotesBySource((map) => withEntry(map, id, notes));
        },
        onConflictCopy: (path) => {
          if (!mine()) return;
          options.toast({
            title: options.translate("app.toast.conflictCopy"),
            description: options.translate("app.toast.conflictCopyBody", { path }),
            type: "warning",
            closable: true,
          });
        },
        onNoteNotSynced: (path, reason) => {
          if (!mine()) return;
          options.toast({
            title: options.translate("app.toast.noteNotSynced"),
            description: options.translate(NOT_SYNCED_TEXTS[reason], { path }),
            type: "warning",
            closable: true,
          });
        },
        onEvent: (event) => {
          if (!mine()) return;
          const current = store.findSource(id) ?? source;
          history.record(id, {
            ...event,
            message: historyMessage(current, event),
            workspaceId: current.sync?.workspaceId ?? binding.workspaceId,
          });
        },
      });
      if (!syncStarted.has(id) || !mine()) {
        await session.stop().catch(() => undefined);
        return;
      }
      connection.session = session;
      syncSessions.set(id, session);
      updateSessionIds();
      const stored = store.findSource(id);
      if (stored?.sync?.firstLink) store.setSyncBinding(id, { ...stored.sync, firstLink: false });
    } catch (error) {
      if (!mine()) return;
      history.record(id, { kind: "error", message: messageOf(error), terminal: false, workspaceId: binding.workspaceId });
      void stopSync(id);
      throw error;
    } finally {
      settle();
    }
  }

  /** A failed start the user has not seen in the folder's sync error becomes the action error. */
  function reportStartFailure(sourceId: string, error: unknown): void {
    if (!syncErrors().has(sourceId)) options.setActionError(messageOf(error));
  }

  function startAllBound(): void {
    for (const source of boundFolders()) startSync(source).catch((error: unknown) => reportStartFailure(source.id, error));
  }

  /** After a failed update relaunch: sync runs again for every linked folder. */
  function restartSyncAll(): void {
    if (account.email()) startAllBound();
  }

  /**
   * Start-up, once the account is known: workspaces first, then every linked
   * folder without waiting. A start without the service starts the folders
   * once it has answered for the stored session; from then on each folder's
   * connection reconnects by itself.
   */
  async function startSyncAtStartUp(): Promise<void> {
    if (!account.email() && account.offline?.()) {
      void account.sessionChecked?.().then(startLinkedFolders);
      return;
    }
    await startLinkedFolders();
  }

  async function startLinkedFolders(): Promise<void> {
    if (!account.email()) return;
    // The bindings hold all a folder needs to sync: a failed listing of the
    // workspaces is reported, and holds no folder back.
    await refreshWorkspaces().catch((error: unknown) => options.setActionError(messageOf(error)));
    startAllBound();
  }

  async function retrySync(source: LibrarySource): Promise<void> {
    clearSyncError(source.id);
    await stopSync(source.id);
    await startSync(currentRecord(source)).catch((error: unknown) => reportStartFailure(source.id, error));
  }

  async function refreshWorkspaces(): Promise<Workspace[]> {
    if (!account.email()) {
      setWorkspaces([]);
      return [];
    }
    const [listed, listedDevices] = await Promise.all([account.api.workspaces.list(), account.api.devices.list()]);
    setDevices(listedDevices);
    setWorkspaces(listed);
    for (const source of store.sources()) {
      const binding = source.sync;
      const named = binding && listed.find((workspace) => workspace.id === binding.workspaceId);
      if (binding && named && named.name !== binding.workspaceName) {
        store.setSyncBinding(source.id, { ...binding, workspaceName: named.name });
      }
    }
    return listed;
  }

  async function startSyncAfterSignIn(): Promise<void> {
    await refreshWorkspaces();
    for (const source of boundFolders()) await startSync(source);
  }

  async function signInAndSync(email: string, password: string): Promise<void> {
    await account.signIn(email, password);
    await startSyncAfterSignIn();
  }

  async function signUpAndSync(email: string, password: string) {
    const answer = await account.signUp(email, password);
    if (answer === "signed-in") await startSyncAfterSignIn();
    return answer;
  }

  async function signOutAndStopSync(): Promise<void> {
    // The sessions finish their work before the device's credential goes.
    const ended = stopAllSync();
    setLastSyncedAt(new Map());
    setWorkspaces([]);
    setDevices([]);
    history.clearAll();
    await ended;
    await account.signOut();
  }

  async function revokeDevice(device: Device): Promise<void> {
    try {
      await account.api.devices.revoke({ deviceId: device.id });
      if (device.id === account.device()?.deviceId) await signOutAndStopSync();
      else setDevices(await account.api.devices.list());
    } catch (error) {
      options.setActionError(messageOf(error));
    }
  }

  // --- connecting a folder ---------------------------------------------------------

  function assertFolderCanConnect(source: LibrarySource): void {
    if (!account.email()) throw new Error(SIGN_IN_TO_CONNECT);
    if (!account.device()) throw new Error(REGISTER_DEVICE_TO_CONNECT);
    if (source.kind === "file") throw new Error(ONLY_FOLDERS_CONNECT);
    if (store.unavailable().has(source.id)) throw new Error(FOLDER_UNAVAILABLE);
    const overlapping = store
      .sources()
      .find((other) => other.id !== source.id && other.sync && pathsOverlap(other.path, source.path));
    if (overlapping) throw new Error(overlappingFolderMessage(overlapping.name));
  }

  function requireAdapter(): FileAdapter {
    const adapter = options.adapter();
    if (!adapter) throw new Error("The file adapter is not ready yet.");
    return adapter;
  }

  async function compareLink(source: LibrarySource, workspace: Workspace): Promise<LinkPlanItem[]> {
    assertFolderCanConnect(source);
    const [local, cloud] = await Promise.all([
      readLocalNoteTexts(requireAdapter(), source),
      loadWorkspaceSnapshot(account.api, workspace.id),
    ]);
    // The plan shows only what sync writes or takes: notes of hidden, version-control and package folders stay out.
    return compareFolderWithWorkspace(
      local.filter((file) => isSyncedNotePath(file.path)),
      cloud.filter((note) => typeof note.relativePath === "string" && isSyncedNotePath(note.relativePath)),
    );
  }

  async function chooseDownloadFolder(workspace: Workspace): Promise<LibrarySource | undefined> {
    const path = await requireAdapter().pickFolder();
    if (path === undefined) return undefined;
    await options.grantPathAccess([path]);
    const source = store.sources().find((candidate) => candidate.path === path) ?? createLibrarySource(path, "folder");
    if (source.kind !== "folder") throw new Error(CHOOSE_A_FOLDER);
    if (source.sync && source.sync.workspaceId !== workspace.id) throw new Error(FOLDER_TAKEN);
    assertFolderCanConnect(source);
    return source;
  }

  async function confirmLink(
    given: LibrarySource,
    choice: LinkChoice,
    items: readonly LinkPlanItem[],
    policy: ConflictPolicy,
  ): Promise<void> {
    assertFolderCanConnect(given);
    const listed = await refreshWorkspaces();
    let source = currentRecord(given);
    let workspace: Workspace;
    if (choice.kind === "create") {
      const resolved = await resolveLinkWorkspace({
        sourceName: source.name,
        existingWorkspaceId: source.sync?.workspaceId ?? null,
        workspaces: listed,
        createWorkspace: (name) => account.api.workspaces.create({ name }),
      });
      workspace = resolved.workspace;
      if (resolved.created) setWorkspaces((list) => [...list, resolved.workspace]);
    } else if (choice.kind === "connect") {
      const chosen = listed.find((candidate) => candidate.id === choice.workspaceId);
      if (!chosen) throw new Error(WORKSPACE_GONE);
      if (store.sources().some((other) => other.id !== source.id && other.sync?.workspaceId === chosen.id)) {
        throw new Error(WORKSPACE_TAKEN);
      }
      workspace = chosen;
      // The plan the user reviewed must still be the plan: nothing has changed yet.
      const fresh = await compareLink(source, workspace);
      if (!samePlan(items, fresh)) throw new LinkPlanChangedError(fresh);
    } else {
      throw new Error(CHOOSE_A_WORKSPACE);
    }

    for (const item of items) {
      if (item.kind !== "conflict") continue;
      if (policy === "cloud") {
        if (!item.localCopyPath) continue;
        await options.renameLocalNote(currentRecord(source), item.path, item.localCopyPath);
      } else if (item.cloud && item.cloudCopyPath) {
        await account.api.mobile.note.rename({
          workspaceId: workspace.id,
          clientMutationId: randomId(),
          docId: item.cloud.docId,
          relativePath: item.cloudCopyPath,
        });
      }
    }

    if (!store.findSource(source.id)) source = (await store.addFolder(source.path)).source;
    const old = currentRecord(source).sync;
    // A folder running on another workspace stops before it is bound anew.
    if (old && old.workspaceId !== workspace.id) await stopSync(source.id);
    const binding: SyncBinding = {
      workspaceId: workspace.id,
      indexDocUrl: workspace.indexDocUrl,
      workspaceName: workspace.name,
      firstLink: old?.workspaceId === workspace.id ? old.firstLink === true : true,
    };
    store.setSyncBinding(source.id, binding);
    await startSync(currentRecord(source));
    await refreshWorkspaces();
  }

  // --- folders, workspaces, deleted notes ------------------------------------------------

  function disconnectFolder(source: LibrarySource): Promise<void> {
    const ended = stopSync(source.id);
    clearSyncError(source.id);
    setDeletedNotesBySource((map) => withoutEntry(map, source.id));
    store.setSyncBinding(source.id, undefined);
    return ended;
  }

  async function renameWorkspace(workspace: Workspace, name: string): Promise<void> {
    try {
      const renamed = await account.api.workspaces.rename({ id: workspace.id, name });
      setWorkspaces((list) => list.map((candidate) => (candidate.id === renamed.id ? renamed : candidate)));
      for (const source of store.sources()) {
        if (source.sync?.workspaceId === renamed.id) store.setSyncBinding(source.id, { ...source.sync, workspaceName: renamed.name });
      }
    } catch (error) {
      options.setActionError(messageOf(error));
    }
  }

  async function deleteWorkspace(workspace: Workspace): Promise<void> {
    try {
      await account.api.workspaces.delete({ id: workspace.id });
      for (const source of store.sources()) if (source.sync?.workspaceId === workspace.id) void disconnectFolder(source);
      setWorkspaces((list) => list.filter((candidate) => candidate.id !== workspace.id));
    } catch (error) {
      options.setActionError(messageOf(error));
    }
  }

  async function restoreDeletedNote(sourceId: string, docId: string): Promise<void> {
    try {
      const session = syncSessions.get(sourceId);
      if (!session) throw new Error(CONNECT_BEFORE_RESTORE);
      await session.restoreNote(docId);
      const source = store.findSource(sourceId);
      if (source) await store.refreshSource(source);
    } catch (error) {
      options.setActionError(messageOf(error));
    }
  }

  // --- versions -------------------------------------------------------------------------

  /** The workspace document of a note, when its folder's running session knows one. */
  function documentOf(sourceId: string, relativePath: string): { workspaceId: string; docId: string } | undefined {
    const session = syncSessions.get(sourceId);
    const workspaceId = store.findSource(sourceId)?.sync?.workspaceId;
    const docId = session?.docIdForPath(relativePath);
    return workspaceId && docId ? { workspaceId, docId } : undefined;
  }

  /** The checkpoint of an explicit save; nothing when the note has no document. */
  function checkpoint(sourceId: string, relativePath: string, markdown: string): Promise<void> | undefined {
    const target = documentOf(sourceId, relativePath);
    return target && account.api.versions.checkpoint({ ...target, markdown });
  }

  return {
    // registry
    syncSessions: syncSessions as ReadonlyMap<string, WorkspaceSyncSession>,
    session: (sourceId: string) => syncSessions.get(sourceId),
    isStarted: (sourceId: string) => syncStarted.has(sourceId),
    hasConnection: (sourceId: string) => workspaceConnections.has(sourceId),
    connectionStatuses,
    pendingChanges,
    syncErrors,
    sessionSourceIds,
    lastSyncedAt,
    workspaces,
    devices,
    deletedNotesBySource,
    // bookkeeping
    markSynced,
    handleConnectionStatus,
    handlePendingChange,
    clearSyncError,
    forgetSyncState,
    stopSync,
    stopAllSync,
    quitAfterSync,
    // operations
    startSync,
    startSyncAtStartUp,
    restartSyncAll,
    retrySync,
    refreshWorkspaces,
    startSyncAfterSignIn,
    signInAndSync,
    signUpAndSync,
    signOutAndStopSync,
    revokeDevice,
    assertFolderCanConnect,
    loadWorkspaceSnapshot: (workspaceId: string): Promise<SnapshotNote[]> => loadWorkspaceSnapshot(account.api, workspaceId),
    compareLink,
    chooseDownloadFolder,
    confirmLink,
    disconnectFolder,
    renameWorkspace,
    deleteWorkspace,
    restoreDeletedNote,
    documentOf,
    checkpoint,
  };
}

/** What renaming a linked folder's file needs of the open note's persistence. */
export interface OpenNoteFiles {
  activeNote(): ActiveNote | undefined;
  flushEditorValue(): string;
  saveActiveNote(force?: boolean): Promise<boolean>;
  actionError(): string | undefined;
  runOwnFileOperation<T>(operation: () => Promise<T>): Promise<T>;
  renameActiveNote(from: ActiveNote | undefined, source: LibrarySource, note: LibraryNote): void;
}

/**
 * Renames a file of a folder being linked. When it is the open note, the
 * edits are written into the file first, even in a folder whose files are
 * written only on an explicit save, and the note follows the file: the
 * editor's text stays with this computer's copy instead of being pushed
 * into the workspace's note that takes the old name.
 */
export async function renameKeepingOpenNote(
  files: OpenNoteFiles,
  adapter: FileAdapter,
  source: LibrarySource,
  from: string,
  to: string,
): Promise<void> {
  const active = files.activeNote();
  const open = active && active.source.id === source.id && active.note.relativePath === from ? active : undefined;
  if (open) {
    files.flushEditorValue();
    if (!(await files.saveActiveNote(true))) throw new Error(files.actionError() ?? `${from} could not be saved.`);
  }
  await files.runOwnFileOperation(() => adapter.renameNote(source, from, to));
  if (open) files.renameActiveNote(open, source, noteFromPath(to));
}
