/**
 * The sync session of one linked folder as the sync worker runs it: the
 * repository, its documents and the session live here, off the page's main
 * thread. Only the page holds the shell's facilities, so the folder's files,
 * the repository's storage, the materialised map's file, the sync socket and
 * the sync tokens are calls back to the page; the session checks every path
 * and storage key here before it asks for a file, as it does in the page.
 *
 * The page's side is `startWorkspaceSyncInWorker` (worker-session.ts).
 */
import type { FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import type { ApiClient } from "./api";
import { openChannel, type Channel, type ChannelPort } from "./channel";
import { connectWorkspace } from "./connection";
import type { MaterializedMap } from "./materialize";
import { startWorkspaceSync, type MapPort, type WorkspaceSyncSession } from "./session";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "./socket";
import type { StorePort } from "./storage";
import { ADAPTER_CALLS, MAP_PORT_CALLS, STORE_CALLS, type MapChange, type ReadAnswer, type WorkerSyncStart } from "./worker-calls";

/** Map entries per "map" event at most. */
export const MAP_EVENT_BATCH = 1000;

/** How long the worker's socket handles a burst of frames before it yields. */
export const WORKER_FRAME_SLICE_MS = 100;

function forward<K extends string>(channel: Channel, prefix: string, names: readonly K[]): Record<K, (...args: unknown[]) => Promise<never>> {
  return Object.fromEntries(names.map((name) => [name, (...args: unknown[]) => channel.call(`${prefix}.${name}`, ...args)])) as never;
}

/** What changed between two maps, by value: entries are compared by path and hash. */
export function mapChanges(before: MaterializedMap, after: MaterializedMap): MapChange[] {
  const changes: MapChange[] = [];
  for (const [docId, entry] of Object.entries(after)) {
    const old = before[docId];
    if (old === undefined || old.path !== entry.path || old.hash !== entry.hash) changes.push([docId, { path: entry.path, hash: entry.hash }]);
  }
  for (const docId of Object.keys(before)) if (!Object.hasOwn(after, docId)) changes.push([docId, null]);
  return changes;
}

/**
 * Serves one page over `port`: a "start" call starts the session, the other
 * calls are its operations. The session's reports go to the page as events;
 * changes of the map go in batches, at most one per turn of the event loop.
 */
export function serveWorkspaceSync(port: ChannelPort): void {
  let session: WorkspaceSyncSession | undefined;
  /** The start while it runs, and how a stop cancels it. */
  let starting: { done: Promise<unknown>; controller: AbortController } | undefined;
  const running = () => {
    if (!session) throw new Error("No sync session runs in this worker yet.");
    return session;
  };
  const sockets = new Map<number, (message: SocketMessage) => void>();
  const early = new Map<number, SocketMessage[]>();

  const channel: Channel = openChannel(
    port,
    {
      start: async (start: WorkerSyncStart) => {
        if (session || starting) throw new Error("The sync worker already runs a session.");
        const controller = new AbortController();
        const done = startSession(start, controller.signal).then((started) => (session = started));
        starting = { done, controller };
        await done;
        flushMap();
      },
      notifyExternalChange: () => running().notifyExternalChange(),
      updateNoteContent: (path: string, text: string, base?: string) => settled(running().updateNoteContent(path, text, base)),
      replaceNoteContentDurably: (path: string, text: string) => settled(running().replaceNoteContentDurably(path, text)),
      setFileWrites: (mode: "auto" | "manual") => settled(running().setFileWrites(mode)),
      materializeFiles: () => settled(running().materializeFiles()),
      renameNote: (path: string, newPath: string) => settled(running().renameNote(path, newPath)),
      deleteNote: (path: string) => settled(running().deleteNote(path)),
      restoreNote: (docId: string) => settled(running().restoreNote(docId)),
      // Every stop answers once the one stop has ended: the page ends the worker then.
      stop: () => (stopped ??= stop()),
    },
    {
      socketMessage: (id: number, message: SocketMessage) => {
        const listener = sockets.get(id);
        if (listener) listener(message);
        else early.set(id, [...(early.get(id) ?? []), message]);
      },
    },
  );

  let stopped: Promise<void> | undefined;
  async function stop(): Promise<void> {
    // A start still running ends at its next step; the stop answers once it has.
    if (!session && starting) {
      starting.controller.abort();
      await starting.done.catch(() => undefined);
    }
    await settled(session?.stop() ?? Promise.resolve());
  }

  /** An operation's answer reaches the page after the map changes it made. */
  async function settled(operation: Promise<void>): Promise<void> {
    try {
      await operation;
    } finally {
      flushMap();
    }
  }

  let sent: MaterializedMap = {};
  let latest: MaterializedMap = {};
  let flushing = false;
  function flushMap(): void {
    flushing = false;
    if (latest === sent) return;
    const changes = mapChanges(sent, latest);
    sent = latest;
    // In pieces: the page takes each as a task of its own, not a first sync's
    // 10,000 entries in one long task of its main thread.
    for (let start = 0; start < changes.length; start += MAP_EVENT_BATCH) channel.emit("map", changes.slice(start, start + MAP_EVENT_BATCH));
  }

  const socketPort: SyncSocketPort = {
    async connect(url, headers) {
      const id = await channel.call<number>("socket.connect", url, headers);
      const socket: SyncSocket = {
        onMessage(listener) {
          sockets.set(id, (message) => {
            if (message.type === "Close") sockets.delete(id);
            listener(message);
          });
          const pending = early.get(id) ?? [];
          early.delete(id);
          for (const message of pending) sockets.get(id)?.(message);
        },
        sendBinary: (data) => channel.emit("socket.send", id, data),
        close: (code, reason) => channel.emit("socket.close", id, code, reason),
      };
      return socket;
    },
  };

  async function startSession(start: WorkerSyncStart, signal: AbortSignal): Promise<WorkspaceSyncSession> {
    const files = forward(channel, "adapter", ADAPTER_CALLS);
    const adapter = {
      ...files,
      readNotes: async (source: LibrarySource, paths: readonly string[]) =>
        ((await files.readNotes(source, paths)) as ReadAnswer[]).map((answer) =>
          typeof answer === "string" ? answer : new Error(answer.error),
        ),
    } as unknown as FileAdapter;
    // The page mints the tokens: the device's secret never leaves it.
    const api = { sync: { token: ({ workspaceId }: { workspaceId: string }) => channel.call("token", workspaceId) } } as unknown as ApiClient;
    const connection = connectWorkspace({
      baseUrl: start.baseUrl,
      workspaceId: start.workspaceId,
      api,
      deviceId: "",
      deviceSecret: "",
      sockets: socketPort,
      store: forward(channel, "store", STORE_CALLS) as unknown as StorePort,
      // Nothing here waits to paint: frames are handled in long slices, which
      // still leave turns for the page's answers.
      frameSliceMs: WORKER_FRAME_SLICE_MS,
      onStatus: (status, details) => channel.emit("status", status, details),
    });
    return startWorkspaceSync({
      adapter,
      source: start.source,
      connection,
      port: forward(channel, "port", MAP_PORT_CALLS) as unknown as MapPort,
      onPendingChange: (pending) => channel.emit("pending", pending),
      onNoteContent: (path, markdown) => channel.emit("noteContent", path, markdown),
      onNotePushed: (path, push) => channel.emit("notePushed", path, push),
      onNoteDocumentMade: (path, markdown) => channel.emit("noteDocumentMade", path, markdown),
      onDeletedChange: (notes) => channel.emit("deletedChange", notes),
      onConflictCopy: (path) => channel.emit("conflictCopy", path),
      onNoteNotSynced: (path, reason) => channel.emit("noteNotSynced", path, reason),
      onNoteMoved: (from, to) => channel.emit("noteMoved", from, to),
      onEvent: (event) => channel.emit("event", event),
      onSync: () => channel.emit("sync"),
      onMapChange: (map) => {
        latest = map;
        if (flushing) return;
        flushing = true;
        setTimeout(flushMap, 0);
      },
      log: (line) => channel.emit("log", line),
      signal,
    });
  }
}
