/**
 * The page's side of a sync session that runs in the sync worker: the
 * session's interface, answered by the worker, and the page's facilities
 * the worker calls back for (the folder's files, the repository's storage,
 * the map's file, the sync socket, sync tokens), forwarded as they are.
 *
 * The worker's reports of the materialised map keep a copy of it here, so
 * that `isSelfWrite` and `docIdForPath` answer at once, as they do in the
 * page; an operation's answer arrives after the map changes it made.
 */
import { LARGE_LISTING, type FileAdapter } from "../library/file-adapter";
import { yieldToEventLoop } from "../library/queue";
import type { ApiClient } from "./api";
import { SyncStartCancelledError } from "./cancel";
import { openChannel, type ChannelPort } from "./channel";
import type { ConnectionStatus, StatusDetails } from "./connection";
import { contentHash } from "../model/hash";
import type { MaterializedEntry } from "./materialize";
import type { NotSyncedReason, WorkspaceSyncOptions, WorkspaceSyncSession } from "./session";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "./socket";
import type { StorePort } from "./storage";
import { ADAPTER_CALLS, MAP_PORT_CALLS, STORE_CALLS, type MapChange, type ReadAnswer, type WorkerSyncStart } from "./worker-calls";

/** A started sync worker: its port, and how to end it. */
export interface SyncWorkerPort extends ChannelPort {
  terminate(): void;
  /** A failure of the worker's script (it cannot start, or it threw outside any call). */
  onerror: ((event: { message?: string }) => void) | null;
}

export interface WorkerSyncOptions extends Omit<WorkspaceSyncOptions, "connection" | "now" | "onMapChange"> {
  /** The worker, started for this session alone; it is terminated when the session ends or fails to start. */
  worker: SyncWorkerPort;
  baseUrl: string;
  api: ApiClient;
  deviceId: string;
  deviceSecret: string;
  sockets: SyncSocketPort;
  store: StorePort;
  onStatus?: (status: ConnectionStatus, details?: StatusDetails) => void;
}

export const SYNC_WORKER_STOPPED_MESSAGE = "The sync session has ended.";
export const SYNC_WORKER_FAILED_MESSAGE = "The sync worker failed";

/** Starts the built sync worker (workers/sync.js of the page). */
export function startSyncWorker(url = "/workers/sync.js"): SyncWorkerPort {
  return new Worker(url, { type: "module", name: "sync" }) as unknown as SyncWorkerPort;
}

export async function startWorkspaceSyncInWorker(options: WorkerSyncOptions): Promise<WorkspaceSyncSession> {
  const { adapter, source, worker } = options;
  const binding = source.sync;
  if (!binding) throw new Error(`The folder ${source.name} is not linked to a workspace.`);
  const map = new Map<string, MaterializedEntry>();
  const sockets = new Map<number, SyncSocket>();
  let nextSocket = 1;

  const call = (target: object, name: string) => (...args: unknown[]) =>
    (target as Record<string, (...args: unknown[]) => unknown>)[name]!(...args);
  const handlers: Record<string, (...args: never[]) => unknown> = {
    token: async (workspaceId: string) =>
      options.api.sync.token({ workspaceId, deviceId: options.deviceId, deviceProof: options.deviceSecret }),
    "adapter.readNotes": async (...args: Parameters<NonNullable<FileAdapter["readNotes"]>>) => {
      const [from, paths] = args;
      // An adapter without batch reads answers note by note.
      const answers = adapter.readNotes
        ? await adapter.readNotes(...args)
        : await Promise.all(paths.map((path) => adapter.readNote(from, path).catch((error: unknown) => (error instanceof Error ? error : new Error(String(error))))));
      return answers.map((answer): ReadAnswer => (answer instanceof Error ? { error: answer.message } : answer));
    },
    "adapter.listNotes": async (...args: Parameters<FileAdapter["listNotes"]>) => {
      const notes = await adapter.listNotes(...args);
      // Copying thousands of entries to the worker is a long task of its own,
      // apart from the sort that ended the listing.
      if (notes.length >= LARGE_LISTING) await yieldToEventLoop();
      return notes;
    },
    "socket.connect": async (url: string, headers: Record<string, string>) => {
      const id = nextSocket++;
      const socket = await options.sockets.connect(url, headers);
      sockets.set(id, socket);
      socket.onMessage((message: SocketMessage) => {
        if (message.type === "Close") sockets.delete(id);
        channel.emit("socketMessage", id, message);
      });
      return id;
    },
  };
  for (const name of ADAPTER_CALLS) if (name !== "readNotes" && name !== "listNotes") handlers[`adapter.${name}`] = call(adapter, name);
  for (const name of STORE_CALLS) handlers[`store.${name}`] = call(options.store, name);
  for (const name of MAP_PORT_CALLS) handlers[`port.${name}`] = call(options.port, name);

  const channel = openChannel(worker, handlers, {
    "socket.send": (id: number, data: Uint8Array) => sockets.get(id)?.sendBinary(data),
    "socket.close": (id: number, code?: number, reason?: string) => sockets.get(id)?.close(code, reason),
    map: (changes: MapChange[]) => {
      for (const [docId, entry] of changes) {
        if (entry) map.set(docId, entry);
        else map.delete(docId);
      }
    },
    status: (status: ConnectionStatus, details?: StatusDetails) => options.onStatus?.(status, details),
    pending: (pending: boolean) => options.onPendingChange?.(pending),
    noteContent: (path: string, markdown: string) => options.onNoteContent?.(path, markdown),
    notePushed: (path: string, push: Parameters<NonNullable<WorkspaceSyncOptions["onNotePushed"]>>[1]) => options.onNotePushed?.(path, push),
    noteDocumentMade: (path: string, markdown: string) => options.onNoteDocumentMade?.(path, markdown),
    deletedChange: (notes: Parameters<NonNullable<WorkspaceSyncOptions["onDeletedChange"]>>[0]) => options.onDeletedChange?.(notes),
    conflictCopy: (path: string) => options.onConflictCopy?.(path),
    noteNotSynced: (path: string, reason: NotSyncedReason) => options.onNoteNotSynced?.(path, reason),
    noteMoved: (from: string, to: string) => options.onNoteMoved?.(from, to),
    event: (event: Parameters<NonNullable<WorkspaceSyncOptions["onEvent"]>>[0]) => options.onEvent?.(event),
    sync: () => options.onSync?.(),
    log: (line: string) => options.log?.(line),
  });

  // A worker whose script fails before the session started would never answer
  // the start: it fails with the worker's error. Later errors are the
  // session's own uncaught ones, which leave the worker running: logged only.
  let started = false;
  worker.onerror = (event) => {
    const reason = event.message ? `${SYNC_WORKER_FAILED_MESSAGE}: ${event.message}` : `${SYNC_WORKER_FAILED_MESSAGE}.`;
    options.log?.(reason);
    if (!started) end(reason);
  };

  function end(reason = SYNC_WORKER_STOPPED_MESSAGE): void {
    channel.close(reason);
    worker.onerror = null;
    for (const socket of sockets.values()) socket.close(1000);
    sockets.clear();
    worker.terminate();
  }

  const start: WorkerSyncStart = { source, baseUrl: options.baseUrl, workspaceId: binding.workspaceId };
  // A stop while the worker starts: the worker ends its start at the next
  // step, and the start fails once it has, so nothing runs on in the folder.
  const { signal } = options;
  const cancel = () => void channel.call("stop").catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    if (signal?.aborted) throw new SyncStartCancelledError();
    await channel.call("start", start);
    started = true;
  } catch (error) {
    // A start that fails leaves no worker behind.
    end();
    throw signal?.aborted ? new SyncStartCancelledError() : error;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }

  const entryFor = (path: string) => {
    for (const [docId, entry] of map) if (entry.path === path) return [docId, entry] as const;
    return undefined;
  };
  let stopping: Promise<void> | undefined;
  const session: WorkspaceSyncSession = {
    isSelfWrite(path, text) {
      const entry = entryFor(path)?.[1];
      return entry !== undefined && entry.hash === contentHash(text);
    },
    docIdForPath: (path) => entryFor(path)?.[0],
    notifyExternalChange: () => void channel.call("notifyExternalChange").catch(() => undefined),
    updateNoteContent: (path, text, base) => channel.call("updateNoteContent", path, text, base),
    replaceNoteContentDurably: (path, text) => channel.call("replaceNoteContentDurably", path, text),
    setFileWrites: (mode) => channel.call("setFileWrites", mode),
    materializeFiles: () => channel.call("materializeFiles"),
    renameNote: (path, newPath) => channel.call("renameNote", path, newPath),
    deleteNote: (path) => channel.call("deleteNote", path),
    restoreNote: (docId) => channel.call("restoreNote", docId),
    stop() {
      stopping ??= channel.call<void>("stop").finally(end);
      return stopping;
    },
  };
  // Told to stop just as the start answered: the session it got ends too.
  if (signal?.aborted) {
    await session.stop().catch(() => undefined);
    throw new SyncStartCancelledError();
  }
  return session;
}
