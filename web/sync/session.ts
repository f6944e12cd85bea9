/**
 * The sync session of one linked folder: it reconciles folder and workspace
 * at start and after changes on disk, writes documents changed elsewhere into
 * their files, takes the app's edits into the documents, tracks whether the
 * server's durable storage holds every local change, and keeps the
 * materialised map (what this device last wrote or read per document).
 *
 * Every change of the map runs as one task of a serial queue, so reconciles,
 * file writes and the user's operations never interleave.
 */
import { isValidAutomergeUrl, parseAutomergeUrl, type AutomergeUrl, type DocHandle, type UrlHeads } from "@automerge/automerge-repo";
import { writeJsonAtomically } from "../library/atomic-json";
import type { FileAdapter } from "../library/file-adapter";
import type { PlatformPort } from "../library/platform-port";
import { createSerialQueue } from "../library/queue";
import type { LibrarySource } from "../library/state";
import { checkedCalls, startCancellation, SyncStartCancelledError } from "./cancel";
import type { WorkspaceConnection } from "./connection";
import { createEngineFs, createVaultDocs, findNoteDoc, isUnloadable, limitNoteWaits, pushNoteText, scanFolderNotes, type NotePush } from "./docs";
import { contentHash } from "../model/hash";
import {
  applyIndexChanges,
  mapAppliedBefore,
  materializeAll,
  placeNotes,
  reconcileWorkspace,
  renameNoteDoc,
  replaceNoteVerified,
  restoreNoteDoc,
  tombstoneNoteDoc,
  writeDocToFile,
  type FileWritesMode,
  type MaterializedMap,
  type MaterializerContext,
  type NoteDoc,
  type NotWritten,
  type SyncEvent,
  type WorkspaceIndexDoc,
} from "./materialize";
import { createRefusedPathReporter, isValidNotePath } from "./paths";
import { createSlicer, mapConcurrently } from "./slices";
import { checkKeySegment } from "./storage";
import { remoteHeadsOf, untilHoldsServerHeads } from "./remoteheads";
import { createUploadWaves } from "./waves";

export type MapPort = Pick<PlatformPort, "appDataDir" | "exists" | "readTextFile" | "mkdir" | "writeTextFile">;

export const MAP_FOLDER = "materialized";
export const NOTE_UNAVAILABLE_MESSAGE = "The note is not available in this workspace.";

export async function materializedMapLocation(port: Pick<MapPort, "appDataDir">, workspaceId: string) {
  const dir = `${(await port.appDataDir()).replace(/\/+$/, "")}/${MAP_FOLDER}`;
  return { dir, file: `${dir}/${checkKeySegment(`${workspaceId}.json`)}` };
}

const HASH_PATTERN = /^[0-9a-f]{16}$/;
const HEAD_PATTERN = /^[1-9A-HJ-NP-Za-km-z]{1,64}$/;

function isHeads(value: unknown): value is string[] {
  return Array.isArray(value) && value.length > 0 && value.every((head) => typeof head === "string" && HEAD_PATTERN.test(head));
}

/**
 * The map as stored, with every entry checked: a valid note path and a
 * content hash. An unusable file, or any entry that is not sound, reads as
 * an empty map: the next reconcile then treats every file as unseen and
 * rebuilds the map rather than trusting part of it.
 */
export async function loadMaterializedMap(port: MapPort, workspaceId: string): Promise<MaterializedMap> {
  try {
    const { file } = await materializedMapLocation(port, workspaceId);
    if (!(await port.exists(file))) return {};
    const value: unknown = JSON.parse(await port.readTextFile(file));
    if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
    const map: MaterializedMap = {};
    for (const [docId, entry] of Object.entries(value as Record<string, unknown>)) {
      const candidate = entry as { path?: unknown; hash?: unknown; heads?: unknown } | null;
      if (
        !docId.startsWith("automerge:") ||
        candidate === null ||
        typeof candidate !== "object" ||
        typeof candidate.path !== "string" ||
        !isValidNotePath(candidate.path) ||
        typeof candidate.hash !== "string" ||
        !HASH_PATTERN.test(candidate.hash) ||
        (candidate.heads !== undefined && !isHeads(candidate.heads))
      ) {
        return {};
      }
      map[docId] = isHeads(candidate.heads)
        ? { path: candidate.path, hash: candidate.hash, heads: candidate.heads }
        : { path: candidate.path, hash: candidate.hash };
    }
    return map;
  } catch {
    return {};
  }
}

export async function saveMaterializedMap(port: MapPort, workspaceId: string, map: MaterializedMap): Promise<void> {
  const { dir, file } = await materializedMapLocation(port, workspaceId);
  await writeJsonAtomically(port, dir, file, map, 2);
}

export interface FileWritesModeCell {
  current(): FileWritesMode;
  transition(
    target: FileWritesMode,
    step: (change: { requiresConvergence: boolean; commit: () => void }) => Promise<void> | void,
  ): Promise<void>;
}

export function createFileWritesMode(initial: FileWritesMode): FileWritesModeCell {
  let value = initial;
  let generation = 0;
  return {
    current: () => value,
    async transition(target, step) {
      if (target === value) return;
      const from = value;
      const started = generation;
      await step({
        requiresConvergence: from === "manual" && target === "auto",
        commit: () => {
          if (generation !== started) return;
          generation += 1;
          value = target;
        },
      });
    },
  };
}

export async function tryApplyThenCommit<T>(
  value: T,
  apply: (value: T) => Promise<void>,
  commit: (value: T) => void,
  onError: (error: unknown) => void,
): Promise<boolean> {
  try {
    await apply(value);
  } catch (error) {
    onError(error);
    return false;
  }
  commit(value);
  return true;
}

export interface DeletedWorkspaceNote {
  docId: string;
  relativePath: string;
  deletedAt: number;
}

export type NotSyncedReason = "unreadable" | "blocked" | "unwritable" | "readOnly" | "unloadable";

export interface WorkspaceSyncOptions {
  adapter: FileAdapter;
  source: LibrarySource;
  connection: WorkspaceConnection;
  /** Where the materialised map is kept. */
  port: MapPort;
  onPendingChange?: (pending: boolean) => void;
  onNoteContent?: (path: string, markdown: string) => void;
  /** How a push that carried its base went: reported before the push settles, in order with `onNoteContent`. */
  onNotePushed?: (path: string, push: NotePush) => void;
  /**
   * A note a push found no document for now has one, made from this text
   * (its file's as a reconcile read it): what the editor's text is merged
   * against from now on. Reported before any change of that document.
   */
  onNoteDocumentMade?: (path: string, markdown: string) => void;
  onDeletedChange?: (notes: DeletedWorkspaceNote[]) => void;
  onConflictCopy?: (path: string) => void;
  /**
   * A note sync leaves alone on this device, once per path and session:
   * "unreadable", its file cannot be read as a note (not UTF-8, no
   * permission); "blocked", it gets no file because a file has the name of
   * one of its folders; "unwritable", its file could not be made otherwise
   * (a name too long here, a folder that leads out of the linked folder);
   * "readOnly", its file may not be written, so what comes from elsewhere is
   * not put in it.
   * "unloadable", the sync library cannot take its document in here (a
   * damaged one, or one too long for its memory): its file stays as it is
   * and the next start tries again.
   */
  onNoteNotSynced?: (path: string, reason: NotSyncedReason) => void;
  /**
   * A note's file moved to another name for a change from elsewhere (a
   * rename on another device, a clash with another note). Reported once the
   * file is at its new name and before any change of its document under that
   * name, so the open note follows it and its edits land in the moved file.
   * A rename asked for through `renameNote` is not reported: its caller moves
   * the note itself.
   */
  onNoteMoved?: (from: string, to: string) => void;
  onEvent?: (event: SyncEvent) => void;
  onSync?: () => void;
  /** The materialised map after each change of it (the same object until the next change). */
  onMapChange?: (map: MaterializedMap) => void;
  log?: (line: string) => void;
  now?: () => number;
  /**
   * Stops the start: it fails with `SyncStartCancelledError` before its next
   * file or document operation, and its connection ends. Once the start has
   * answered, the session's `stop` ends it instead.
   */
  signal?: AbortSignal;
  /** Test seam: new documents per upload wave. */
  uploadWave?: number;
  /** Test seam: `INDEX_PATIENCE_MS`. */
  indexPatienceMs?: number;
  /** How long the service may send nothing while a note's document is awaited (`NOTE_QUIET_LIMIT_MS`). */
  noteQuietMs?: number;
}

export interface WorkspaceSyncSession {
  isSelfWrite(path: string, text: string): boolean;
  notifyExternalChange(): void;
  /**
   * Puts the text into the note's document. With `base`, the document text
   * the text was edited from, a change that reached the document after that
   * is merged with the text rather than undone.
   */
  updateNoteContent(path: string, text: string, base?: string): Promise<void>;
  replaceNoteContentDurably(path: string, text: string): Promise<void>;
  setFileWrites(mode: FileWritesMode): Promise<void>;
  materializeFiles(): Promise<void>;
  docIdForPath(path: string): string | undefined;
  renameNote(path: string, newPath: string): Promise<void>;
  /**
   * Moves the note's file to the Trash as a deletion the workspace learns, so
   * the other devices lose the note too; a file no reconcile took in yet
   * just goes to the Trash.
   */
  deleteNote(path: string): Promise<void>;
  restoreNote(docId: string): Promise<void>;
  /** Ends the session: queued work finishes, the repository flushes, then the connection closes. */
  stop(): Promise<void>;
}

export const EXTERNAL_CHANGE_DELAY_MS = 200;
/** The longest a run of map tasks goes without saving the map. */
export const MAP_SAVE_INTERVAL_MS = 250;
/** A listed note the service does not hold is asked for again after this, doubling up to the cap. */
/** How long a start waits for the service's index before it plans from this device's copy. */
export const INDEX_PATIENCE_MS = 5_000;
const DISCOVERY_RETRY_MS = 500;
const DISCOVERY_RETRY_MAX_MS = 30_000;
/** Documents asked of the repository at once by discovery. */
const DISCOVERIES_AT_ONCE = 32;
const CONFLICT_COPY_PATTERN = / \(conflict( \d+)?\)\.md$/i;

export async function startWorkspaceSync(options: WorkspaceSyncOptions): Promise<WorkspaceSyncSession> {
  const { adapter, source, connection } = options;
  const binding = source.sync;
  if (!binding) throw new Error(`The folder ${source.name} is not linked to a workspace.`);
  const log = options.log ?? (() => undefined);
  const now = options.now ?? Date.now;
  const repo = connection.repo;
  const cancel = startCancellation(options.signal);
  /** A wait of the start that a stop ends at once, together with the connection. */
  const untilStopped = <T>(promise: Promise<T>): Promise<T> =>
    cancel.race(promise).catch((error: unknown) => {
      if (error instanceof SyncStartCancelledError) connection.disconnect();
      throw error;
    });

  await untilStopped(connection.ready);
  const storageId = await untilStopped(connection.serverStorageId);
  const remoteHeads = remoteHeadsOf(storageId);
  const indexHandle = await untilStopped(repo.find<WorkspaceIndexDoc>(binding.indexDocUrl as AutomergeUrl));
  await untilStopped(untilHoldsServerHeads(indexHandle, remoteHeads, options.indexPatienceMs ?? INDEX_PATIENCE_MS));

  // The session's phase lives in a record, not in closure variables: callbacks
  // that run thousands of times read it (a first sync of 1,000 notes), and the
  // page's engine was seen to keep answering `true` for a `starting` variable
  // in such a callback after the start had set it to false, so the session
  // stayed pending for good. A property is read afresh every time.
  const phase = { starting: true, closing: false, stopped: false, copiedWhileStarting: false, foundUnplacedWhileStarting: false };
  let timer: ReturnType<typeof setTimeout> | undefined;
  let retry: ReturnType<typeof setTimeout> | undefined;
  const queue = createSerialQueue();
  const removals: (() => void)[] = [limitNoteWaits(repo, options.noteQuietMs)];
  const ownChanges = new Set<string>();
  const awaiting = new Map<string, { handle: DocHandle<unknown>; heads: UrlHeads }>();
  const watched = new Set<string>();
  const discovered = new Set<string>();
  const suppressed = new Set<string>();
  const reportedCopies = new Set<string>();
  /** Notes a push found no document for: the page hears of the document made for each. */
  const doclessPushes = new Set<string>();
  let discovering = 0;
  /** Listed notes the service did not hold yet at the last look, and when to look again. */
  const unavailable = new Map<string, { misses: number; due: number }>();
  const reportedMissing = new Set<string>();
  let lastPending: boolean | undefined;

  // A stop during the start ends a wait for the service at once. Only the
  // start waits: later, a large import would hold the map tasks (the user's
  // edits among them) behind the service for as long as the upload runs.
  const uploadWaves = createUploadWaves({
    storageId,
    remoteHeads,
    size: options.uploadWave,
    race: (wait) => cancel.race(wait),
    active: () => phase.starting,
  });
  /** Notes listed at paths that never become files here: each is logged once. */
  const refusePaths = createRefusedPathReporter((path) => log(`a note listed at ${JSON.stringify(path)} is not written here: not a note path`));
  /** Files sync leaves alone because they cannot be read as notes: each is logged once. */
  const unreadableLogged = new Set<string>();
  const reportUnreadable = (path: string, error: Error) => {
    if (unreadableLogged.has(path)) return;
    unreadableLogged.add(path);
    log(`${JSON.stringify(path)} is left out of sync: ${error.message}`);
    options.onNoteNotSynced?.(path, "unreadable");
  };
  const unwrittenLogged = new Set<string>();
  const reportNotWritten = ({ path, message, blocked, readOnly }: NotWritten) => {
    if (unwrittenLogged.has(path)) return;
    unwrittenLogged.add(path);
    log(`a note listed at ${JSON.stringify(path)} is not written here: ${message}`);
    options.onNoteNotSynced?.(path, readOnly ? "readOnly" : blocked ? "blocked" : "unwritable");
  };
  const context: MaterializerContext = {
    getIndex: () => refusePaths(indexHandle.doc() ?? { notes: {} }),
    scan: async () => {
      cancel.check();
      return cancel.race(scanFolderNotes(adapter, source, contentHash, reportUnreadable));
    },
    // Until the start has answered, a stop ends it between two operations.
    exec: {
      fs: checkedCalls(createEngineFs(adapter, source), cancel, ["exists", "read", "readOnly"]),
      docs: checkedCalls(
        createVaultDocs(repo, indexHandle, ownChanges, uploadWaves, (path, markdown) => {
          if (doclessPushes.delete(path)) options.onNoteDocumentMade?.(path, markdown);
        }),
        cancel,
        ["read"],
      ),
      hash: contentHash,
    },
    isAvailable: isReadyInRepo,
    onUnavailable: (error) => reportMissing(error.docId, error.message),
    onNotWritten: reportNotWritten,
    onEvent: (event) => {
      options.onEvent?.(event);
      // The local file kept its text: a reconcile takes that text into the
      // document, and the copy in as a note of its own (after the start, for
      // one written while starting).
      if (event.kind !== "conflict-copy") return;
      if (phase.starting) phase.copiedWhileStarting = true;
      else notifyExternalChange();
    },
  };
  /** Once per note: a note the service never gets would otherwise be logged at every look. */
  function reportMissing(docId: string, message: string): void {
    if (reportedMissing.has(docId)) return;
    reportedMissing.add(docId);
    if (!isUnloadable(repo, docId)) {
      log(`a listed note is not available yet: ${message}`);
      return;
    }
    log(`a listed note is left out of sync here: ${message}`);
    const path = placed().get(docId);
    if (path !== undefined) options.onNoteNotSynced?.(path, "unloadable");
  }
  function isReadyInRepo(docId: string): boolean {
    if (!isValidAutomergeUrl(docId)) return false;
    return repo.handles[parseAutomergeUrl(docId).documentId]?.isReady() ?? false;
  }
  let map: MaterializedMap = binding.firstLink ? {} : await loadMaterializedMap(options.port, binding.workspaceId);
  const mode = createFileWritesMode(source.fileWrites ?? "auto");

  // The repository answers the same snapshot until the index changes, and a
  // snapshot is never changed in place: its placement is computed once, not
  // once per note document (thousands of them at discovery).
  let placedIndex: WorkspaceIndexDoc | undefined;
  let placement = new Map<string, string>();
  function placed(): Map<string, string> {
    const index = context.getIndex();
    if (index !== placedIndex) {
      placement = placeNotes(index);
      placedIndex = index;
    }
    return placement;
  }

  function recomputePending(): void {
    const pending = phase.starting || discovering > 0 || unavailable.size > 0 || awaiting.size > 0;
    if (pending === lastPending) return;
    lastPending = pending;
    options.onPendingChange?.(pending);
  }

  function checkRemoteHeads(key: string, heads: UrlHeads): void {
    const entry = awaiting.get(key);
    if (!entry) return;
    if (remoteHeads.hold(entry.handle, heads, entry.heads)) {
      awaiting.delete(key);
      recomputePending();
    }
  }

  function mark(key: string, handle: DocHandle<unknown>): void {
    awaiting.set(key, { handle, heads: handle.heads() });
    recomputePending();
    const last = remoteHeads.last(handle);
    if (last) checkRemoteHeads(key, last);
  }

  function watch(key: string, handle: DocHandle<unknown>): void {
    if (watched.has(key)) return;
    watched.add(key);
    removals.push(remoteHeads.watch(handle, (heads) => checkRemoteHeads(key, heads)));
    // A document deleted from the repository is confirmed by no one: its wait ends with it.
    const onDelete = () => {
      if (awaiting.delete(key)) recomputePending();
    };
    handle.on("delete", onDelete);
    removals.push(() => handle.off("delete", onDelete));
    mark(key, handle);
  }

  async function persist(next: MaterializedMap): Promise<void> {
    await saveMaterializedMap(options.port, binding!.workspaceId, next);
  }

  // Tasks handed to the queue and not finished yet, the running one included.
  let queued = 0;
  function serial<T>(task: () => Promise<T>): Promise<T> {
    queued += 1;
    return queue(async () => {
      try {
        return await task();
      } finally {
        queued -= 1;
      }
    });
  }

  // The map is saved once for a run of tasks rather than after each: a
  // device receiving 10,000 notes would otherwise write the whole map 10,000
  // times. A task that changed the map reports done (its promise, completion
  // callback and `onSync`) only once a save that holds its change is made,
  // by the last task of the run or after `MAP_SAVE_INTERVAL_MS`. A crash
  // before that save leaves files the saved map does not know; each holds
  // its document's text, which the next reconcile takes as the file it is
  // (nothing to import, splice or copy) and enters in the map again. Only a
  // change of such a note from elsewhere that arrives before that reconcile
  // would be taken for a local edit, as after a crash during a single save.
  let unsaved: { resolve: () => void; reject: (error: unknown) => void; done?: () => void }[] = [];
  let changedSinceSave = false;
  let lastSave = performance.now();

  /** Inside a queue task: saves the map when it changed and reports the tasks that waited for it. */
  async function saveMap(): Promise<void> {
    const waiting = unsaved;
    unsaved = [];
    if (changedSinceSave) {
      for (const entry of Object.values(map)) {
        if (CONFLICT_COPY_PATTERN.test(entry.path) && !reportedCopies.has(entry.path)) {
          reportedCopies.add(entry.path);
          options.onConflictCopy?.(entry.path);
        }
      }
      changedSinceSave = false;
      try {
        await persist(map);
      } catch (error) {
        // The next save writes the whole map again.
        changedSinceSave = true;
        waiting.forEach((task) => task.reject(error));
        return;
      } finally {
        lastSave = performance.now();
      }
    }
    for (const task of waiting) {
      task.done?.();
      task.resolve();
    }
    if (waiting.length > 0) options.onSync?.();
  }

  /** One change of the map, on the queue. A failed step leaves the map as it was. */
  /** Notes whose map path changed between two maps, as moves of their files. */
  function reportMoves(before: MaterializedMap, after: MaterializedMap): void {
    if (!options.onNoteMoved) return;
    for (const [docId, entry] of Object.entries(after)) {
      const from = before[docId]?.path;
      if (from !== undefined && from !== entry.path) options.onNoteMoved(from, entry.path);
    }
  }

  function mapTask(
    step: (current: MaterializedMap) => Promise<MaterializedMap>,
    done?: () => void,
    { ownMove = false }: { ownMove?: boolean } = {},
  ): Promise<void> {
    // The queue's own promise must not wait for the save: a later task of the run makes it.
    return serial(async (): Promise<{ saved?: Promise<void> }> => {
      if (phase.stopped) return {};
      const before = map;
      let next: MaterializedMap;
      try {
        next = await step(map);
      } catch (error) {
        // What was written before the failure is kept: the next run must not
        // take those files for local edits and copy them aside.
        const partial = mapAppliedBefore(error);
        if (partial) {
          if (!ownMove) reportMoves(before, partial);
          map = partial;
          options.onMapChange?.(map);
          changedSinceSave = true;
        }
        // Tasks of the run before this one wait for a save; with none after it, this one makes it.
        if (partial || queued === 1) await saveMap();
        throw error;
      }
      // Steps answer the very map they were given when nothing changed: no write then.
      if (next === before && unsaved.length === 0) {
        done?.();
        options.onSync?.();
        return {};
      }
      if (next !== before) {
        if (!ownMove) reportMoves(before, next);
        map = next;
        changedSinceSave = true;
        options.onMapChange?.(map);
      }
      const saved = new Promise<void>((resolve, reject) => unsaved.push({ resolve, reject, done }));
      if (queued === 1 || performance.now() - lastSave >= MAP_SAVE_INTERVAL_MS) await saveMap();
      return { saved };
    }).then(({ saved }) => saved);
  }

  function background(task: Promise<void>, what: string): void {
    task.catch((error: unknown) => log(`${what} failed: ${error instanceof Error ? error.message : String(error)}`));
  }

  function handleContent(docId: string, handle: DocHandle<NoteDoc>, remote: boolean): void {
    if (phase.closing) return;
    const path = placed().get(docId);
    const markdown = handle.doc()?.markdown ?? "";
    // Only what came from elsewhere goes to the editor: its own edits are already there.
    if (path !== undefined && remote && !suppressed.has(docId)) options.onNoteContent?.(path, markdown);
    background(
      mapTask((current) => writeDocToFile(docId, current, context, { fileWrites: mode.current() })),
      "writing a note",
    );
  }

  function reportDeleted(): void {
    const notes = Object.entries(context.getIndex().notes ?? {})
      .filter(([, entry]) => entry?.deletedAt !== undefined)
      .map(([docId, entry]) => ({ docId, relativePath: entry.relativePath, deletedAt: entry.deletedAt! }))
      .sort((a, b) => b.deletedAt - a.deletedAt);
    options.onDeletedChange?.(notes);
  }

  async function discover(): Promise<void> {
    discovering += 1;
    recomputePending();
    const listed = placed();
    for (const docId of unavailable.keys()) {
      if (listed.has(docId)) continue;
      unavailable.delete(docId);
      reportedMissing.delete(docId);
    }
    const time = performance.now();
    // A note the service did not hold waits out its back-off, whatever changes meanwhile.
    const fresh = [...listed.keys()].filter((docId) => !discovered.has(docId) && (unavailable.get(docId)?.due ?? 0) <= time);
    fresh.forEach((docId) => discovered.add(docId));
    const failed: string[] = [];
    const pause = createSlicer();
    await mapConcurrently(fresh, DISCOVERIES_AT_ONCE, async (docId) => {
      await pause();
      let handle: DocHandle<NoteDoc>;
      try {
        handle = await findNoteDoc(repo, docId);
      } catch (error) {
        reportMissing(docId, error instanceof Error ? error.message : String(error));
        // An id that is no document URL never becomes one, and a document the
        // library could not take in stays so until the next start: neither is asked for again.
        if (isValidAutomergeUrl(docId) && !isUnloadable(repo, docId)) failed.push(docId);
        return;
      }
      unavailable.delete(docId);
      reportedMissing.delete(docId);
      if (phase.closing) return;
      watch(docId, handle as DocHandle<unknown>);
      const onChange = () => {
        const local = ownChanges.has(docId);
        if (local) mark(docId, handle as DocHandle<unknown>);
        handleContent(docId, handle, !local);
      };
      handle.on("change", onChange);
      removals.push(() => handle.off("change", onChange));
      const entry = map[docId];
      // A note the first reconcile could not have yet has no place in the map:
      // only applying the index gives it one and writes its file.
      if (entry === undefined && phase.starting) phase.foundUnplacedWhileStarting = true;
      // At discovery the editor hears only of text its file does not hold yet.
      handleContent(docId, handle, entry !== undefined && entry.hash !== contentHash(handle.doc()?.markdown ?? ""));
    });
    // A note the index lists before the service holds the note itself: only
    // those are asked for again, each later than the last time.
    const after = performance.now();
    for (const docId of failed) {
      discovered.delete(docId);
      const misses = (unavailable.get(docId)?.misses ?? 0) + 1;
      unavailable.set(docId, { misses, due: after + Math.min(DISCOVERY_RETRY_MAX_MS, DISCOVERY_RETRY_MS * 2 ** (misses - 1)) });
    }
    scheduleRetry();
    discovering -= 1;
    recomputePending();
    if (fresh.length > failed.length && !phase.starting) queueIndexChanges();
  }

  function scheduleRetry(): void {
    if (retry !== undefined) clearTimeout(retry);
    retry = undefined;
    if (phase.closing || unavailable.size === 0) return;
    let due = Number.POSITIVE_INFINITY;
    for (const entry of unavailable.values()) due = Math.min(due, entry.due);
    retry = setTimeout(
      () => {
        retry = undefined;
        void discover();
      },
      Math.max(0, due - performance.now()),
    );
  }

  function queueIndexChanges(): void {
    background(
      mapTask((current) => applyIndexChanges(current, context, { fileWrites: mode.current() })),
      "applying workspace changes",
    );
  }

  function notifyExternalChange(): void {
    if (phase.closing) return;
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = undefined;
      background(
        mapTask((current) => reconcileWorkspace(current, context, { fileWrites: mode.current() })),
        "reconciling",
      );
    }, EXTERNAL_CHANGE_DELAY_MS);
  }

  // The index may change while the first reconcile runs (another device's
  // notes reaching the service): the listener is in place before it starts,
  // and a change it misses is applied once the session has started.
  let indexChangedWhileStarting = false;
  const onIndexChange = () => {
    if (phase.closing) return;
    const own = ownChanges.has(indexHandle.url);
    // The start marks the index once its own changes are all made.
    if (phase.starting) {
      indexChangedWhileStarting ||= !own;
      return;
    }
    if (own) mark("index", indexHandle as DocHandle<unknown>);
    void discover();
    reportDeleted();
    queueIndexChanges();
  };
  indexHandle.on("change", onIndexChange);
  removals.push(() => indexHandle.off("change", onIndexChange));

  watch("index", indexHandle as DocHandle<unknown>);
  const firstReconcile = mapTask(async (current) => {
    const next = await reconcileWorkspace(current, context, {
      fileWrites: mode.current(),
      firstLink: binding.firstLink ?? false,
    });
    log(`reconciled: ${Object.keys(next).length} notes materialized`);
    return next;
  });
  /** Writes out every document at hand. A note the service never delivered has nothing to
   * write, and the repository's flush of all handles fails on such a handle. */
  function flushReady(): Promise<void> {
    const ready = Object.values(repo.handles).filter((handle) => handle.isReady());
    return repo.flush(ready.map((handle) => handle.documentId));
  }
  /** A start that fails leaves no session behind; a stopped one no connection either. */
  async function abandonStart(error: unknown): Promise<never> {
    phase.stopped = phase.closing = true;
    if (retry !== undefined) clearTimeout(retry);
    removals.forEach((remove) => remove());
    cancel.finish();
    if (error instanceof SyncStartCancelledError) {
      // A note write that discovery queued ends before the start answers.
      // What it wrote is in the saved map, and what the repository made is on
      // disk, before the start answers: a start that follows at once opens the
      // same storage and must find every document this one listed.
      await serial(saveMap);
      try {
        await flushReady();
      } finally {
        connection.disconnect();
      }
    }
    throw error;
  }
  try {
    await firstReconcile;
    cancel.check();
  } catch (error) {
    return abandonStart(error);
  }
  mark("index", indexHandle as DocHandle<unknown>);

  reportDeleted();
  try {
    await cancel.race(discover());
    cancel.check();
  } catch (error) {
    return abandonStart(error);
  }
  cancel.finish();
  phase.starting = false;
  if (indexChangedWhileStarting) onIndexChange();
  if (phase.copiedWhileStarting) notifyExternalChange();
  if (phase.foundUnplacedWhileStarting && !indexChangedWhileStarting) queueIndexChanges();
  recomputePending();
  log(`syncing ${source.name}`);

  function docForPath(path: string): string | undefined {
    for (const [docId, placedPath] of placed()) if (placedPath === path) return docId;
    return Object.entries(map).find(([, entry]) => entry.path === path)?.[0];
  }

  function mapEntryFor(path: string): string | undefined {
    return Object.entries(map).find(([, entry]) => entry.path === path)?.[0];
  }

  return {
    isSelfWrite(path, text) {
      const entry = Object.values(map).find((candidate) => candidate.path === path);
      return entry !== undefined && entry.hash === contentHash(text);
    },
    notifyExternalChange,
    updateNoteContent(path, text, base) {
      return mapTask(async (current) => {
        const docId = docForPath(path);
        // No document holds the note yet: nothing took the push, and nothing is
        // reported until a reconcile makes the document from the file.
        if (docId === undefined) {
          doclessPushes.add(path);
          return current;
        }
        const push = pushNoteText(await findNoteDoc(repo, docId), text, base, ownChanges);
        options.onNotePushed?.(path, push);
        return current;
      });
    },
    replaceNoteContentDurably(path, text) {
      return serial(async () => {
        if (phase.stopped) return;
        await saveMap();
        const docId = docForPath(path);
        if (docId === undefined) throw new Error(NOTE_UNAVAILABLE_MESSAGE);
        suppressed.add(docId);
        try {
          map = await replaceNoteVerified(docId, text, map, context.exec, persist);
          options.onMapChange?.(map);
          options.onNoteContent?.(path, text);
          options.onSync?.();
        } finally {
          suppressed.delete(docId);
        }
      });
    },
    setFileWrites(target) {
      return mode.transition(target, ({ requiresConvergence, commit }) =>
        mapTask((current) => (requiresConvergence ? materializeAll(current, context) : Promise.resolve(current)), commit),
      );
    },
    materializeFiles: () => mapTask((current) => materializeAll(current, context)),
    docIdForPath: mapEntryFor,
    renameNote(path, newPath) {
      return mapTask(
        async (current) => {
          const docId = mapEntryFor(path);
          return docId === undefined ? current : renameNoteDoc(docId, newPath, current, context);
        },
        undefined,
        { ownMove: true },
      );
    },
    deleteNote(path) {
      return mapTask(async (current) => {
        const docId = mapEntryFor(path);
        if (docId !== undefined) return tombstoneNoteDoc(docId, now(), current, context);
        // Removed in the queue's turn: a reconcile that listed the file before
        // would otherwise take it in after, and the next write it back.
        await adapter.deleteNote(source, path);
        return current;
      });
    },
    restoreNote: (docId) => mapTask((current) => restoreNoteDoc(docId, current, context)),
    async stop() {
      if (phase.closing) return;
      phase.closing = true;
      if (timer !== undefined) clearTimeout(timer);
      if (retry !== undefined) clearTimeout(retry);
      removals.forEach((remove) => remove());
      // Work already handed in finishes (it may carry the user's last edit); nothing new starts.
      await serial(saveMap);
      phase.stopped = true;
      try {
        await flushReady();
      } finally {
        connection.disconnect();
      }
    },
  };
}
