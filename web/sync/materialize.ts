/**
 * The materialisation engine: where each note document of a workspace lives
 * as a Markdown file in the linked folder, and the plans that bring folder and
 * documents into step. Every function takes the current materialised map and
 * returns the new one; none saves it.
 *
 * What it promises the user's files: a local file is only ever replaced when
 * its text is the one this device last wrote or read for the document (the
 * map's hash); any other text stays and the document's text goes to a
 * conflict copy beside it. A file is taken for a note only at the exact path
 * this device materialised that note at; any other file is a note of its
 * own. A local edit goes into the document on top of the heads this device
 * last materialised, so changes that reached the document meanwhile stay. A
 * rename never replaces another file, and a remote delete moves the file to
 * the Trash unless it holds edits the workspace never had.
 */
import { compareDocIds, conflictSuffix, isSyncedNotePath, isValidNotePath, pathKey, splitFolder, withNameSuffix } from "./paths";
import { contentHash } from "../model/hash";
import { mapConcurrently } from "./slices";
import { SyncStartCancelledError } from "./cancel";

export interface MaterializedEntry {
  path: string;
  hash: string;
  /**
   * The document's heads when its text was the one of `hash`: what a local
   * edit of the file is applied on, so that changes which reached the
   * document since stay. Absent where this device did not see them.
   */
  heads?: string[];
}

/** Document id -> what this device last materialised for it. */
export type MaterializedMap = Record<string, MaterializedEntry>;

export interface IndexEntry {
  relativePath: string;
  deletedAt?: number;
}

export interface WorkspaceIndexDoc {
  notes: Record<string, IndexEntry>;
}

export interface NoteDoc {
  markdown: string;
  file: { id: string; relativePath: string; deletedAt?: number };
}

export type FileOp =
  | { type: "create"; docId: string; path: string }
  | { type: "rename"; docId: string; from: string; to: string }
  | { type: "delete"; docId: string; path: string };

export type ReconcileStep =
  /** `at`: the heads the file's text is an edit of; without them the document is made to equal the text. */
  | { kind: "splice"; docId: string; text: string; at?: string[] }
  /**
   * The file holds text this device cannot tell from the document's own
   * edits: the document's text (read at `at`) goes to a conflict copy that
   * becomes a note of its own, and the document takes the file's text.
   */
  | { kind: "keep-both"; docId: string; path: string; text: string; docText: string; at?: string[] }
  /**
   * `seen`: the file holds the document's text as read at `at`, which this
   * device had not recorded: from now on it counts as materialised there.
   */
  | { kind: "noop"; docId: string; seen?: { path: string; text: string; at: string[] } }
  | { kind: "rematerialize"; docId: string; path: string }
  /** The note's file was moved to `to` outside the app: the document follows it. */
  | { kind: "moved"; docId: string; from: string; to: string }
  | { kind: "import"; path: string; text: string }
  | { kind: "trash"; docId: string; path: string }
  /** The file of a note deleted elsewhere holds edits the workspace never had: it stays as a conflict copy. */
  | { kind: "keep-deleted"; docId: string; path: string };

export interface SyncEvent {
  kind: "merged" | "trashed" | "conflict-copy";
  path: string;
}

export interface DiskEntry {
  hash: string;
  text: string;
  /**
   * The file is there but could not be read as a note (not UTF-8, no
   * permission): sync leaves it as it is, and reads it again next time.
   */
  unreadable?: true;
}

/** Relative path -> the file's text and hash, in scan order. */
export type DiskScan = Map<string, DiskEntry>;

/** The linked folder, by relative "/"-separated note paths. */
export interface EngineFs {
  exists(path: string): Promise<boolean>;
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  trash(path: string): Promise<void>;
  /** Whether a file is there that this user may not write (moving or deleting it needs only its folder's permission). */
  readOnly?(path: string): Promise<boolean>;
  /** Removes the folder when nothing at all is in it; answers whether it did. */
  removeEmptyFolder?(folder: string): Promise<boolean>;
}

/** A note document's text and the heads it was read at. */
export interface DocState {
  text: string;
  heads: string[];
  /** Whether the document's history holds the heads asked about. */
  baseKnown: boolean;
}

export interface VaultDocs {
  read(docId: string): Promise<string>;
  /** The text with its heads; `base`: heads whose presence in the history is asked about. */
  readState?(docId: string, base?: string[]): Promise<DocState>;
  /**
   * Puts the text into the document. With `at`, heads the document holds,
   * the change is made as if the document were at them, so what reached it
   * since stays. Answers heads at which the document holds exactly `text`.
   */
  splice(docId: string, text: string, at?: string[]): Promise<string[] | void>;
  create(path: string, text: string): Promise<string>;
  createMany(items: { relativePath: string; markdown: string }[]): Promise<string[]>;
  rename(docId: string, path: string): Promise<void>;
  tombstone(docId: string, time: number): Promise<void>;
  restore(docId: string): Promise<void>;
}

export interface EngineExec {
  fs: EngineFs;
  docs: VaultDocs;
  hash: (text: string) => string;
}

export interface MaterializerContext {
  getIndex: () => WorkspaceIndexDoc;
  scan: () => Promise<DiskScan>;
  exec: EngineExec;
  onEvent?: (event: SyncEvent) => void;
  /**
   * Whether a listed note's document is at hand. Applying index changes
   * creates files only for those: another device's note can be listed before
   * the service holds its document, and waiting for it would hold up every
   * other change. Its file is created once the document arrives.
   */
  isAvailable?: (docId: string) => boolean;
  /** A listed note a reconcile skipped because its document is not to be had. */
  onUnavailable?: (error: NoteUnavailableError) => void;
  /** A listed note whose file could not be made here this time. */
  onNotWritten?: (note: NotWritten) => void;
}

/**
 * A listed note whose document this device cannot have now: the service does
 * not hold it (yet), or its id in the index is not a document URL at all
 * (another device can write anything there).
 */
export class NoteUnavailableError extends Error {
  constructor(
    readonly docId: string,
    message: string,
  ) {
    super(message);
    this.name = "NoteUnavailableError";
  }
}

export type FileWritesMode = "auto" | "manual";

/** Documents read from the repository at once while reconciling (a new device fetches each from the service). */
export const DOC_READS_AT_ONCE = 32;

export const TOO_FEW_IDS_MESSAGE = "VaultDocs.createMany returned too few document ids";

function isLive(entry: IndexEntry | undefined): entry is IndexEntry {
  return entry !== undefined && entry.deletedAt === undefined;
}

const placements = new WeakMap<WorkspaceIndexDoc, Map<string, string>>();

/**
 * Each live note with a valid path gets a place; clashing paths become
 * conflict names. Index states are immutable snapshots, so the placement of
 * one is computed once (the session asks for it on every document change).
 */
export function placeNotes(index: WorkspaceIndexDoc): Map<string, string> {
  let placement = placements.get(index);
  if (!placement) {
    placement = computePlacement(index);
    if (Object.isFrozen(index)) placements.set(index, placement);
  }
  return placement;
}

function computePlacement(index: WorkspaceIndexDoc): Map<string, string> {
  const groups = new Map<string, { docId: string; path: string }[]>();
  for (const [docId, entry] of Object.entries(index.notes ?? {})) {
    if (!isLive(entry) || typeof entry.relativePath !== "string" || !isSyncedNotePath(entry.relativePath)) continue;
    const key = pathKey(entry.relativePath);
    const group = groups.get(key) ?? [];
    group.push({ docId, path: entry.relativePath });
    groups.set(key, group);
  }
  const placement = new Map<string, string>();
  const reserved = new Set<string>();
  const sorted = [...groups.values()].map((group) => [...group].sort((a, b) => compareDocIds(a.docId, b.docId)));
  for (const [winner] of sorted) {
    placement.set(winner!.docId, winner!.path);
    reserved.add(pathKey(winner!.path));
  }
  for (const [winner, ...losers] of sorted) {
    let counter = 0;
    for (const loser of losers) {
      let name: string;
      do {
        counter += 1;
        name = withNameSuffix(winner!.path, conflictSuffix(counter));
      } while (reserved.has(pathKey(name)));
      reserved.add(pathKey(name));
      placement.set(loser.docId, name);
    }
  }
  return placement;
}

/** Renames in an order where none waits on a file still to be moved; cycles go through a temporary name. */
export function orderRenames(renames: { docId: string; from: string; to: string }[]): FileOp[] {
  const pending = [...renames];
  const busy = new Map<string, number>();
  const take = (key: string) => busy.set(key, (busy.get(key) ?? 0) + 1);
  const release = (key: string) => {
    const count = (busy.get(key) ?? 0) - 1;
    if (count <= 0) busy.delete(key);
    else busy.set(key, count);
  };
  for (const rename of pending) take(pathKey(rename.from));
  const ops: FileOp[] = [];
  while (pending.length > 0) {
    const index = pending.findIndex((r) => !busy.has(pathKey(r.to)) || pathKey(r.to) === pathKey(r.from));
    if (index >= 0) {
      const rename = pending.splice(index, 1)[0]!;
      ops.push({ type: "rename", ...rename });
      release(pathKey(rename.from));
      continue;
    }
    const rename = pending.shift()!;
    const temporary = `${rename.from}.tarnel-tmp-${rename.docId}`;
    ops.push({ type: "rename", docId: rename.docId, from: rename.from, to: temporary });
    release(pathKey(rename.from));
    pending.push({ docId: rename.docId, from: temporary, to: rename.to });
  }
  return ops;
}

export function planFileOps(map: MaterializedMap, index: WorkspaceIndexDoc): FileOp[] {
  const placement = placeNotes(index);
  const deletes: FileOp[] = [];
  const renames: { docId: string; from: string; to: string }[] = [];
  const creates: FileOp[] = [];
  for (const [docId, path] of placement) {
    const entry = map[docId];
    // A file at a path sync no longer writes to is left where it is; the note gets a file of its own.
    if (!entry || !isSyncedNotePath(entry.path)) creates.push({ type: "create", docId, path });
    else if (entry.path !== path) renames.push({ docId, from: entry.path, to: path });
  }
  for (const [docId, entry] of Object.entries(map)) {
    if (!placement.has(docId) && isSyncedNotePath(entry.path)) deletes.push({ type: "delete", docId, path: entry.path });
  }
  return [...deletes, ...orderRenames(renames), ...creates];
}

export function planDocReconcile(input: {
  docId: string;
  path: string;
  docText: string;
  onDisk: DiskEntry | undefined;
  materializedHash: string | undefined;
  /** The heads of the map entry, when the document's history holds them. */
  materializedHeads?: string[];
  /** The heads the document's text was read at. */
  docHeads?: string[];
  /** Where the file is, when it is not at `path`. */
  filePath?: string;
}): ReconcileStep {
  const { docId, path, docText, onDisk, materializedHash, materializedHeads, docHeads } = input;
  if (!onDisk) return { kind: "rematerialize", docId, path };
  if (onDisk.unreadable) return { kind: "noop", docId };
  if (onDisk.text === docText) {
    // Recorded now, not when the entry is made later: by then the document
    // may hold a change from elsewhere that the file does not.
    if (materializedHash === onDisk.hash || !docHeads) return { kind: "noop", docId };
    return { kind: "noop", docId, seen: { path: input.filePath ?? path, text: docText, at: docHeads } };
  }
  // A file this device never materialised for the note (no map, or one that
  // could not be read) is no edit of it: both texts are kept.
  if (materializedHash === undefined) return keepBoth(docId, path, onDisk.text, docText, docHeads);
  if (onDisk.hash === materializedHash) return { kind: "noop", docId };
  // The file was edited here: the edit goes in on top of the text it was
  // made from, so that what reached the document meanwhile stays.
  if (materializedHeads) return { kind: "splice", docId, text: onDisk.text, at: materializedHeads };
  // The document did not change since: the edit goes in on top of the text just read.
  if (contentHash(docText) === materializedHash) {
    return docHeads ? { kind: "splice", docId, text: onDisk.text, at: docHeads } : { kind: "splice", docId, text: onDisk.text };
  }
  // Both changed, and what they changed from is not known.
  return keepBoth(docId, path, onDisk.text, docText, docHeads);
}

function keepBoth(docId: string, path: string, text: string, docText: string, at: string[] | undefined): ReconcileStep {
  return at ? { kind: "keep-both", docId, path, text, docText, at } : { kind: "keep-both", docId, path, text, docText };
}

export function findOnDisk(scan: DiskScan, path: string): DiskEntry | undefined {
  const exact = scan.get(path);
  if (exact) return exact;
  const key = pathKey(path);
  for (const [candidate, entry] of scan) if (pathKey(candidate) === key) return entry;
  return undefined;
}

export function planReconcile(input: {
  index: WorkspaceIndexDoc;
  prev: MaterializedMap;
  docTexts: Map<string, string>;
  disk: DiskScan;
  firstLink?: boolean;
  /** Placed notes whose documents could not be read: their files are left as they are. */
  unavailable?: ReadonlySet<string>;
  /** Per document: the heads its text was read at. */
  docHeads?: Map<string, string[]>;
  /** Documents whose history holds the heads of their map entry. */
  knownHeads?: ReadonlySet<string>;
  /** Paths the scan does not list as notes where something else stands (a folder, a link). */
  occupied?: ReadonlySet<string>;
}): ReconcileStep[] {
  const { index, prev, docTexts, disk, firstLink = false, unavailable, docHeads, knownHeads, occupied } = input;
  const placement = placeNotes(index);
  // Paths are claimed exactly: on this system a name that differs only in
  // letter case is another file, and so another note.
  const claimed = new Set<string>();
  // A note's file is the one at the path this device materialised it at: a
  // note renamed elsewhere is still there until it is moved, and a file at
  // its new name is another note's or a new one.
  for (const [docId, path] of placement) {
    const entry = prev[docId];
    if (entry) claimed.add(entry.path);
    else if (unavailable?.has(docId)) claimed.add(path);
  }
  // Only the very file this device materialised for a note deleted since is
  // taken for it; any other file at that name is a new note.
  const deleted: ReconcileStep[] = [];
  for (const [docId, entry] of Object.entries(prev)) {
    if (placement.has(docId) || firstLink) continue;
    const file = disk.get(entry.path);
    if (!file || claimed.has(entry.path)) continue;
    claimed.add(entry.path);
    if (file.unreadable) continue;
    const kind = file.hash === entry.hash ? "trash" : "keep-deleted";
    deleted.push({ kind, docId, path: entry.path });
  }
  const moves = findMovedFiles(placement, prev, disk, claimed, unavailable, occupied);
  const steps: ReconcileStep[] = [];
  for (const [docId, placed] of placement) {
    if (unavailable?.has(docId)) continue;
    const entry = prev[docId];
    // The file there is another note's, which moves away or to the Trash: this one is created after.
    if (!entry && claimed.has(placed)) continue;
    const moved = moves.get(docId);
    if (moved) steps.push({ kind: "moved", docId, from: entry!.path, to: moved });
    const path = moved ?? placed;
    const filePath = moved ?? entry?.path ?? path;
    claimed.add(filePath);
    steps.push(
      planDocReconcile({
        docId,
        path,
        docText: docTexts.get(docId) ?? "",
        onDisk: disk.get(filePath),
        filePath,
        materializedHash: entry?.hash,
        ...(entry?.heads && knownHeads?.has(docId) ? { materializedHeads: entry.heads } : {}),
        ...(docHeads?.has(docId) ? { docHeads: docHeads.get(docId)! } : {}),
      }),
    );
  }
  steps.push(...deleted);
  for (const [path, file] of disk) {
    if (!claimed.has(path) && !file.unreadable) steps.push({ kind: "import", path, text: file.text });
  }
  return steps;
}

/** The folder a path stands in, without its final "/" ("" at the top). */
const folderOf = (path: string) => splitFolder(path).folder.slice(0, -1);

/**
 * Notes whose file this device materialised is gone from its path while a
 * file no note holds has the very text it last had there: the file was
 * renamed or moved outside the app (a file manager, `mv`, a checkout), so
 * the note goes with it instead of being written back under its old name
 * beside a new note. Identical texts are paired by name first, then by
 * folder. A file also edited after the move is paired when its folder was
 * renamed along with files paired by their text. Claims the files paired;
 * answers document id -> the file's path now.
 */
function findMovedFiles(
  placement: Map<string, string>,
  prev: MaterializedMap,
  disk: DiskScan,
  claimed: Set<string>,
  unavailable: ReadonlySet<string> | undefined,
  occupied: ReadonlySet<string> | undefined,
): Map<string, string> {
  const moves = new Map<string, string>();
  const gone: [string, MaterializedEntry][] = [];
  for (const [docId] of placement) {
    const entry = prev[docId];
    if (entry && !unavailable?.has(docId) && !disk.has(entry.path) && !occupied?.has(entry.path)) gone.push([docId, entry]);
  }
  if (gone.length === 0) return moves;
  // A file at the place of a note new to this device is compared with that note instead.
  const placedElsewhere = new Set<string>();
  for (const [docId, path] of placement) if (!prev[docId]) placedElsewhere.add(path);
  const free = new Map<string, string[]>();
  for (const [path, file] of disk) {
    if (claimed.has(path) || file.unreadable || placedElsewhere.has(path)) continue;
    const same = free.get(file.hash);
    if (same) same.push(path);
    else free.set(file.hash, [path]);
  }
  const take = (docId: string, path: string) => {
    moves.set(docId, path);
    claimed.add(path);
  };
  const alike: ((from: string, to: string) => boolean)[] = [
    (from, to) => splitFolder(from).name === splitFolder(to).name,
    (from, to) => folderOf(from) === folderOf(to),
    () => true,
  ];
  for (const same of alike) {
    for (const [docId, entry] of gone) {
      if (moves.has(docId)) continue;
      const candidates = free.get(entry.hash);
      const index = candidates?.findIndex((path) => !claimed.has(path) && same(entry.path, path)) ?? -1;
      if (index !== -1) take(docId, candidates!.splice(index, 1)[0]!);
    }
  }
  // Folders renamed or moved, learnt from the files paired: each folder of
  // the old path up to the first one whose name changed.
  const folders = new Map<string, string>();
  for (const [docId, to] of moves) {
    const from = folderOf(prev[docId]!.path).split("/").filter(Boolean);
    const now = folderOf(to).split("/").filter(Boolean);
    while (from.length > 0 && from.join("/") !== now.join("/")) {
      folders.set(from.join("/"), now.join("/"));
      if (from.at(-1) !== now.at(-1)) break;
      from.pop();
      now.pop();
    }
  }
  const deepestFirst = [...folders].sort(([a], [b]) => b.length - a.length);
  for (const [docId, entry] of gone) {
    if (moves.has(docId)) continue;
    for (const [from, to] of deepestFirst) {
      if (!entry.path.startsWith(`${from}/`)) continue;
      const rest = entry.path.slice(from.length + 1);
      const path = to ? `${to}/${rest}` : rest;
      const file = disk.get(path);
      if (file && !file.unreadable && !claimed.has(path) && !placedElsewhere.has(path)) {
        take(docId, path);
        break;
      }
    }
  }
  return moves;
}

/** The file's text, or nothing when what is at `path` cannot be read as a note; a stop still ends the run. */
async function readIfText(fs: EngineFs, path: string): Promise<string | undefined> {
  try {
    return await fs.read(path);
  } catch (error) {
    if (error instanceof SyncStartCancelledError) throw error;
    return undefined;
  }
}

/** A name beside `path` that no file holds yet, or one that already holds exactly `text`. */
async function conflictCopyPath(path: string, text: string, fs: EngineFs): Promise<{ path: string; present: boolean }> {
  for (let n = 1; ; n += 1) {
    const candidate = withNameSuffix(path, conflictSuffix(n));
    if (!(await fs.exists(candidate))) return { path: candidate, present: false };
    if ((await readIfText(fs, candidate)) === text) return { path: candidate, present: true };
  }
}

/**
 * Writes a document's text to its file unless the file holds text this
 * device has not seen (no map hash) or that changed since the map's hash;
 * then the text goes to a conflict copy and the file stays as it is.
 * Answers the conflict copy's path when one was needed.
 */
export async function writeGuarded(
  path: string,
  text: string,
  seenHash: string | undefined,
  exec: EngineExec,
): Promise<string | undefined> {
  if (await exec.fs.exists(path)) {
    // What cannot be read (a folder, bytes that are not UTF-8) is unseen text too.
    const current = await readIfText(exec.fs, path);
    if (current === text) return undefined;
    if (seenHash === undefined || current === undefined || exec.hash(current) !== seenHash) {
      const copy = await conflictCopyPath(path, text, exec.fs);
      if (!copy.present) await exec.fs.write(copy.path, text);
      return copy.path;
    }
  }
  await exec.fs.write(path, text);
  return undefined;
}

const progress = new WeakMap<object, MaterializedMap>();

/** Marks a failure part-way with the map of what was already done. */
function withProgress(error: unknown, map: MaterializedMap): unknown {
  if (typeof error === "object" && error !== null && !progress.has(error)) progress.set(error, { ...map });
  return error;
}

/**
 * The map of the files and documents a failed apply had already changed, so
 * that the next run does not take files it wrote itself for local edits.
 */
export function mapAppliedBefore(error: unknown): MaterializedMap | undefined {
  return typeof error === "object" && error !== null ? progress.get(error) : undefined;
}

export interface Applied {
  map: MaterializedMap;
  /** Conflict copies written because a local file held unseen text. */
  conflictCopies: string[];
  /** The file operations applied as planned (not those skipped, nor deletes whose file was kept). */
  done: FileOp[];
  /** Whether the index gained notes: the placement may have changed. */
  imported: boolean;
  /** Notes left without a file on this device this time. */
  notWritten: NotWritten[];
}

/**
 * A note whose file could not be made; `blocked` when a file has the name of
 * one of its folders, `readOnly` when its file is there but may not be written.
 */
export interface NotWritten {
  path: string;
  message: string;
  blocked: boolean;
  readOnly?: true;
}

/** The platform's refusal to replace a file the user may not write (the shell's words, the test port's too). */
const READ_ONLY_FILE = /: the file is read-only$/;

/** The document's text with its heads, where the store gives them. */
async function readDoc(exec: EngineExec, docId: string): Promise<{ text: string; heads?: string[] }> {
  if (!exec.docs.readState) return { text: await exec.docs.read(docId) };
  const { text, heads } = await exec.docs.readState(docId);
  return { text, heads };
}

function entryFor(path: string, text: string, heads: string[] | void | undefined, exec: EngineExec): MaterializedEntry {
  return heads ? { path, hash: exec.hash(text), heads } : { path, hash: exec.hash(text) };
}

/** A name beside `path` that no file holds, or `own`, the name the file to be moved has now. */
async function freeConflictPath(path: string, fs: EngineFs, own?: string): Promise<string> {
  for (let n = 1; ; n += 1) {
    const candidate = withNameSuffix(path, conflictSuffix(n));
    if (candidate === own || !(await fs.exists(candidate))) return candidate;
  }
}

/** Files that become notes of their own, listed in the index in one change. */
async function importFiles(files: { path: string; text: string }[], next: MaterializedMap, exec: EngineExec): Promise<void> {
  if (files.length === 0) return;
  const ids = await exec.docs.createMany(files.map((file) => ({ relativePath: file.path, markdown: file.text })));
  if (ids.length < files.length) throw new Error(TOO_FEW_IDS_MESSAGE);
  const { readState } = exec.docs;
  // What a later edit of the file is applied on: nothing else changed the new document yet.
  const heads = readState ? await mapConcurrently(ids, DOC_READS_AT_ONCE, async (docId) => (await readState(docId)).heads) : [];
  files.forEach((file, n) => (next[ids[n]!] = entryFor(file.path, file.text, heads[n], exec)));
}

/**
 * The file of a note deleted elsewhere that holds text the workspace never
 * had: it moves to a conflict name and becomes a note of its own.
 */
async function keepDeletedFile(path: string, exec: EngineExec, next: MaterializedMap, conflictCopies: string[]): Promise<void> {
  const text = await exec.fs.read(path);
  const copy = await freeConflictPath(path, exec.fs);
  await exec.fs.rename(path, copy);
  await importFiles([{ path: copy, text }], next, exec);
  conflictCopies.push(copy);
}

/**
 * `own`: the note whose rename or deletion the user asked for here; every
 * other file operation carries a change from elsewhere.
 */
export async function applyFileOpsDetailed(
  ops: FileOp[],
  map: MaterializedMap,
  exec: EngineExec,
  onUnavailable?: (error: NoteUnavailableError) => void,
  own?: string,
): Promise<Applied> {
  const next: MaterializedMap = { ...map };
  const applied: Applied = { map: next, conflictCopies: [], done: [], imported: false, notWritten: [] };
  const leftAlone = new Set<string>();
  const emptied = new Set<string>();
  try {
    for (const op of ops) {
      // A note left where it is is not moved on from a temporary name either.
      if (leftAlone.has(op.docId)) continue;
      try {
        if (op.type !== "create" && op.docId !== own && (await leftAsItIs(op.type === "rename" ? op.from : op.path, exec, applied))) {
          leftAlone.add(op.docId);
          continue;
        }
        if (await applyFileOp(op, map, next, applied, exec)) applied.done.push(op);
        if (op.type === "rename" && op.docId !== own) emptied.add(folderOf(op.from));
      } catch (error) {
        // A note whose document went missing keeps its file as it is, as in a reconcile.
        if (!(error instanceof NoteUnavailableError)) throw error;
        onUnavailable?.(error);
      }
    }
    await removeEmptied(emptied, exec.fs);
  } catch (error) {
    throw withProgress(error, next);
  }
  return applied;
}

/**
 * A folder that notes moved out of for changes from elsewhere (a folder
 * renamed there) goes too once nothing at all is left in it, and so do its
 * parents left empty by that; a folder holding anything else stays.
 */
async function removeEmptied(folders: Set<string>, fs: EngineFs): Promise<void> {
  if (!fs.removeEmptyFolder) return;
  const deepestFirst = [...folders].sort((a, b) => b.split("/").length - a.split("/").length);
  for (let folder of deepestFirst) {
    for (; folder !== ""; folder = folderOf(folder)) {
      try {
        if (!(await fs.removeEmptyFolder(folder))) break;
      } catch (error) {
        if (error instanceof SyncStartCancelledError) throw error;
        break;
      }
    }
  }
}

const BLOCKED = Symbol("blocked");

const READ_ONLY_MESSAGE = "the file is read-only";

/**
 * A file made read-only on purpose is not moved or deleted for a change
 * from elsewhere, as its text is not replaced: it stays as it is, its map
 * entry too, so the change is made once the file may be written again.
 */
async function leftAsItIs(path: string, exec: EngineExec, applied: Applied): Promise<boolean> {
  if (!(await exec.fs.readOnly?.(path))) return false;
  applied.notWritten.push({ path, message: READ_ONLY_MESSAGE, blocked: false, readOnly: true });
  return true;
}

/**
 * Failures that belong to the note's path rather than to the folder or the
 * disk (a full or read-only disk fails every note alike and still ends the
 * run): a file or link where a folder of the path should be, a name too long
 * here, a place outside the linked folder. The shell gives the system's error
 * number, Node its code.
 */
const PATH_FAILURE = /forbidden path|\(os error (17|20|21|36|40)\)|\b(EEXIST|ENOTDIR|EISDIR|ENAMETOOLONG|ELOOP)\b/;

/**
 * Writes a note's first file (guarded: a file that appeared there is not
 * overwritten; answers the conflict copy made instead). When the file cannot
 * be made for a reason of its path, the note gets no file on this device for
 * now and the other notes still do: it is added to `notWritten`, and the
 * next run tries again.
 */
async function writeNewFile(path: string, text: string, exec: EngineExec, notWritten: NotWritten[]): Promise<string | undefined | typeof BLOCKED> {
  if (await exec.fs.exists(path)) return writeGuarded(path, text, undefined, exec);
  try {
    await exec.fs.write(path, text);
    return undefined;
  } catch (error) {
    if (!(await notWrittenFor(error, path, exec.fs, notWritten))) throw error;
    return BLOCKED;
  }
}

/** Adds `path` to `notWritten` when `error` is a failure of that path; answers whether it was. */
async function notWrittenFor(error: unknown, path: string, fs: EngineFs, notWritten: NotWritten[]): Promise<boolean> {
  const message = error instanceof Error ? error.message : String(error);
  if (!PATH_FAILURE.test(message)) return false;
  notWritten.push({ path, message, blocked: await blockedByFile(path, fs) });
  return true;
}

/** Whether one of the folders `path` goes through is a file. */
async function blockedByFile(path: string, fs: EngineFs): Promise<boolean> {
  for (let slash = path.indexOf("/"); slash !== -1; slash = path.indexOf("/", slash + 1)) {
    const folder = path.slice(0, slash);
    if ((await fs.exists(folder)) && (await readIfText(fs, folder)) !== undefined) return true;
  }
  return false;
}

/** Answers whether the operation went as planned. */
async function applyFileOp(op: FileOp, map: MaterializedMap, next: MaterializedMap, applied: Applied, exec: EngineExec): Promise<boolean> {
  if (op.type === "create") {
    const { text, heads } = await readDoc(exec, op.docId);
    const copy = await writeNewFile(op.path, text, exec, applied.notWritten);
    if (copy === BLOCKED) return false;
    if (copy) applied.conflictCopies.push(copy);
    next[op.docId] = entryFor(op.path, text, heads, exec);
    return true;
  }
  if (op.type === "rename") {
    try {
      return await applyRename(op, map, next, applied, exec);
    } catch (error) {
      // The file stays at its name here, and its note keeps syncing there.
      if (!(await notWrittenFor(error, op.to, exec.fs, applied.notWritten))) throw error;
      return false;
    }
  }
  const entry = map[op.docId];
  delete next[op.docId];
  // Nothing moved to the Trash, nothing to report.
  if (!(await exec.fs.exists(op.path))) return false;
  // What cannot be read here may hold anything: it stays as it is, a file sync leaves alone.
  const text = await readIfText(exec.fs, op.path);
  if (text === undefined) return false;
  // Edits this device never took into the workspace outlive the note's deletion.
  if (entry === undefined || exec.hash(text) !== entry.hash) {
    await keepDeletedFile(op.path, exec, next, applied.conflictCopies);
    applied.imported = true;
    return false;
  }
  await exec.fs.trash(op.path);
  return true;
}

async function applyRename(
  op: Extract<FileOp, { type: "rename" }>,
  map: MaterializedMap,
  next: MaterializedMap,
  applied: Applied,
  exec: EngineExec,
): Promise<boolean> {
  let target = op.to;
  if (await exec.fs.exists(op.from)) {
    if (pathKey(op.from) !== pathKey(op.to) && (await exec.fs.exists(op.to))) {
      const owner = Object.entries(next).find(([docId, entry]) => docId !== op.docId && pathKey(entry.path) === pathKey(op.to));
      // A file there that cannot be read stays too, like another note's.
      const there = owner ? undefined : await readIfText(exec.fs, op.to);
      if (there !== undefined) {
        // A file no note of this device's holds is a new note: it is listed
        // and the placement of the next pass decides who gets the name.
        await importFiles([{ path: op.to, text: there }], next, exec);
        applied.imported = true;
        return false;
      }
      // Another note's file at the target stays: the note moves to a free name
      // beside it, or stays at the one it was moved to before.
      target = await freeConflictPath(op.to, exec.fs, op.from);
      if (target !== op.from) applied.conflictCopies.push(target);
    }
    if (target !== op.from) await exec.fs.rename(op.from, target);
  }
  const entry = map[op.docId];
  next[op.docId] = entry ? { ...entry, path: target } : { path: target, hash: exec.hash(await exec.docs.read(op.docId)) };
  return true;
}

export async function applyFileOps(ops: FileOp[], map: MaterializedMap, exec: EngineExec): Promise<MaterializedMap> {
  return (await applyFileOpsDetailed(ops, map, exec)).map;
}

export async function applyReconcilePlan(steps: ReconcileStep[], map: MaterializedMap, exec: EngineExec): Promise<Applied> {
  const next: MaterializedMap = { ...map };
  const applied: Applied = { map: next, conflictCopies: [], done: [], imported: false, notWritten: [] };
  try {
    await applySteps(steps, next, applied, exec);
  } catch (error) {
    throw withProgress(error, next);
  }
  return applied;
}

async function applySteps(steps: ReconcileStep[], next: MaterializedMap, applied: Applied, exec: EngineExec) {
  const { conflictCopies } = applied;
  // Copies of documents' texts become notes together, after the rest.
  const copies: { path: string; text: string }[] = [];
  for (let i = 0; i < steps.length; ) {
    const step = steps[i]!;
    if (step.kind === "import") {
      const run: { path: string; text: string }[] = [];
      while (i < steps.length && steps[i]!.kind === "import") {
        const item = steps[i] as { kind: "import"; path: string; text: string };
        run.push({ path: item.path, text: item.text });
        i += 1;
      }
      await importFiles(run, next, exec);
      continue;
    }
    i += 1;
    if (step.kind === "noop") {
      if (step.seen) next[step.docId] = entryFor(step.seen.path, step.seen.text, step.seen.at, exec);
    } else if (step.kind === "splice") {
      const heads = await exec.docs.splice(step.docId, step.text, step.at);
      const entry = next[step.docId];
      if (entry) next[step.docId] = entryFor(entry.path, step.text, heads, exec);
    } else if (step.kind === "keep-both") {
      const copy = await conflictCopyPath(step.path, step.docText, exec.fs);
      if (!copy.present) {
        await exec.fs.write(copy.path, step.docText);
        copies.push({ path: copy.path, text: step.docText });
      }
      conflictCopies.push(copy.path);
      const heads = await exec.docs.splice(step.docId, step.text, step.at);
      next[step.docId] = entryFor(next[step.docId]?.path ?? step.path, step.text, heads, exec);
    } else if (step.kind === "moved") {
      await exec.docs.rename(step.docId, step.to);
      next[step.docId] = { ...next[step.docId]!, path: step.to };
    } else if (step.kind === "rematerialize") {
      const { text, heads } = await readDoc(exec, step.docId);
      // The file was missing when planned; one that appeared since is not overwritten.
      const copy = await writeNewFile(step.path, text, exec, applied.notWritten);
      if (copy === BLOCKED) continue;
      if (copy) conflictCopies.push(copy);
      next[step.docId] = entryFor(step.path, text, heads, exec);
    } else if (step.kind === "trash") {
      if (await leftAsItIs(step.path, exec, applied)) continue;
      if (await exec.fs.exists(step.path)) await exec.fs.trash(step.path);
      delete next[step.docId];
    } else if (step.kind === "keep-deleted") {
      if (await leftAsItIs(step.path, exec, applied)) continue;
      delete next[step.docId];
      if (await exec.fs.exists(step.path)) await keepDeletedFile(step.path, exec, next, conflictCopies);
    }
  }
  await importFiles(copies, next, exec);
}

function report(context: MaterializerContext, kind: SyncEvent["kind"], path: string): void {
  context.onEvent?.({ kind, path });
}

export function reportFileOpEvents(ops: FileOp[], context: MaterializerContext, firstLink = false): void {
  const index = context.getIndex();
  for (const op of ops) {
    if (op.type === "delete" && !firstLink) report(context, "trashed", op.path);
    if (op.type === "create" && op.path !== index.notes?.[op.docId]?.relativePath) report(context, "conflict-copy", op.path);
  }
}

/** Passes of planning and applying: a pass that lists new notes changes the placement of the next. */
const FILE_OP_PASSES = 3;

async function applyAndReport(
  map: MaterializedMap,
  context: MaterializerContext,
  firstLink: boolean,
  available?: (docId: string) => boolean,
  own?: string,
): Promise<MaterializedMap> {
  let next = map;
  for (let pass = 0; pass < FILE_OP_PASSES; pass += 1) {
    const ops = planFileOps(next, context.getIndex()).filter((op) => op.type !== "create" || (available?.(op.docId) ?? true));
    if (ops.length === 0) break;
    const applied = await applyFileOpsDetailed(ops, next, context.exec, context.onUnavailable, own);
    next = applied.map;
    reportFileOpEvents(applied.done, context, firstLink);
    for (const path of applied.conflictCopies) report(context, "conflict-copy", path);
    for (const note of applied.notWritten) context.onNotWritten?.(note);
    if (!applied.imported) break;
  }
  return next;
}

export async function reconcileWorkspace(
  map: MaterializedMap,
  context: MaterializerContext,
  options: { fileWrites?: FileWritesMode; firstLink?: boolean } = {},
): Promise<MaterializedMap> {
  const firstLink = options.firstLink ?? false;
  const index = context.getIndex();
  const disk = await context.scan();
  const docIds = [...placeNotes(index).keys()];
  // A note listed before the service holds it (or under an id that is no document
  // URL) is skipped, not waited for: discovery asks for it again later.
  const unavailable = new Set<string>();
  const docHeads = new Map<string, string[]>();
  const knownHeads = new Set<string>();
  const { docs } = context.exec;
  const texts = await mapConcurrently(docIds, DOC_READS_AT_ONCE, async (docId) => {
    try {
      if (!docs.readState) return await docs.read(docId);
      const state = await docs.readState(docId, map[docId]?.heads);
      docHeads.set(docId, state.heads);
      if (state.baseKnown) knownHeads.add(docId);
      return state.text;
    } catch (error) {
      if (!(error instanceof NoteUnavailableError)) throw error;
      unavailable.add(docId);
      context.onUnavailable?.(error);
      return "";
    }
  });
  const docTexts = new Map(docIds.map((docId, n) => [docId, texts[n]!]));
  // A note's file replaced by a folder or a link was not moved: what sync writes beside it is no move of it.
  const absent = docIds.map((docId) => map[docId]?.path).filter((path): path is string => path !== undefined && !disk.has(path));
  const present = await mapConcurrently(absent, DOC_READS_AT_ONCE, (path) => context.exec.fs.exists(path));
  const occupied = new Set(absent.filter((_, n) => present[n]));
  const steps = planReconcile({ index, prev: map, docTexts, disk, firstLink, unavailable, docHeads, knownHeads, occupied });

  if (options.fileWrites === "manual") {
    // No file is replaced or moved; a copy of a document's text is a new file.
    const kept = steps.filter((step) => ["noop", "splice", "import", "keep-both", "moved"].includes(step.kind));
    const { map: next } = await applyReconcilePlan(kept, map, context.exec);
    for (const step of steps) if (step.kind === "rematerialize") delete next[step.docId];
    return next;
  }

  const applied = await applyReconcilePlan(steps, map, context.exec);
  // What reached a moved note's document while its file was away goes to the file now.
  for (const step of steps) {
    if (step.kind !== "moved") continue;
    try {
      applied.map = await writeDocToFile(step.docId, applied.map, context);
    } catch (error) {
      if (!(error instanceof NoteUnavailableError)) throw withProgress(error, applied.map);
      context.onUnavailable?.(error);
    }
  }
  const leftAlone = new Set(applied.notWritten.map((note) => note.path));
  for (const step of steps) {
    const before = step.kind === "splice" ? map[step.docId] : undefined;
    if (before) report(context, "merged", before.path);
    if (step.kind === "trash" && !firstLink && !leftAlone.has(step.path)) report(context, "trashed", step.path);
  }
  for (const path of applied.conflictCopies) report(context, "conflict-copy", path);
  for (const note of applied.notWritten) context.onNotWritten?.(note);
  return applyAndReport(applied.map, context, firstLink, (docId) => !unavailable.has(docId));
}

/** `own`: the note whose rename, deletion or restoring the user asked for here. */
export async function applyIndexChanges(
  map: MaterializedMap,
  context: MaterializerContext,
  options: { fileWrites?: FileWritesMode; own?: string } = {},
): Promise<MaterializedMap> {
  if (options.fileWrites === "manual") return map;
  return applyAndReport(map, context, false, context.isAvailable, options.own);
}

export async function renameNoteDoc(docId: string, path: string, map: MaterializedMap, context: MaterializerContext) {
  if (!isValidNotePath(path)) throw new Error(`Not a valid note path: ${JSON.stringify(path)}`);
  await context.exec.docs.rename(docId, path);
  return applyIndexChanges(map, context, { own: docId });
}

export async function tombstoneNoteDoc(docId: string, time: number, map: MaterializedMap, context: MaterializerContext) {
  await context.exec.docs.tombstone(docId, time);
  return applyIndexChanges(map, context, { own: docId });
}

export async function restoreNoteDoc(docId: string, map: MaterializedMap, context: MaterializerContext) {
  await context.exec.docs.restore(docId);
  return applyIndexChanges(map, context, { own: docId });
}

/**
 * Writes one document's text to its file when it changed since the map's
 * hash. A file edited locally since then keeps its text; the document's text
 * goes to a conflict copy and the map keeps the document's hash, so the next
 * reconcile takes the local edit into the document.
 */
export async function writeDocToFile(
  docId: string,
  map: MaterializedMap,
  context: MaterializerContext,
  options: { fileWrites?: FileWritesMode } = {},
): Promise<MaterializedMap> {
  if (options.fileWrites === "manual") return map;
  const entry = map[docId];
  if (!entry || !isSyncedNotePath(entry.path)) return map;
  // A file gone from its place was deleted or moved outside the app: the
  // reconcile its removal is reported for writes it again or follows it.
  if (!(await context.exec.fs.exists(entry.path))) return map;
  const { text, heads } = await readDoc(context.exec, docId);
  const hash = context.exec.hash(text);
  if (hash === entry.hash) {
    // An entry from before heads were kept learns them, for the next local edit.
    return entry.heads || !heads ? map : { ...map, [docId]: { ...entry, heads } };
  }
  let copy: string | undefined;
  try {
    copy = await writeGuarded(entry.path, text, entry.hash, context.exec);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (!READ_ONLY_FILE.test(message)) throw error;
    // A file made read-only on purpose keeps its text, and the map the text
    // it was written with: once it may be written, the next pass writes it.
    context.onNotWritten?.({ path: entry.path, message, blocked: false, readOnly: true });
    return map;
  }
  if (copy) report(context, "conflict-copy", copy);
  return { ...map, [docId]: entryFor(entry.path, text, heads, context.exec) };
}

export async function materializeAll(map: MaterializedMap, context: MaterializerContext): Promise<MaterializedMap> {
  let next = await applyIndexChanges(map, context);
  try {
    for (const docId of placeNotes(context.getIndex()).keys()) {
      try {
        next = await writeDocToFile(docId, next, context);
      } catch (error) {
        // A note whose document went missing keeps its file as it is, as in a reconcile.
        if (!(error instanceof NoteUnavailableError)) throw error;
        context.onUnavailable?.(error);
      }
    }
  } catch (error) {
    throw withProgress(error, next);
  }
  return next;
}

export const NOT_MATERIALIZED_MESSAGE = "The note is not materialized on this device.";
export const FILE_UNAVAILABLE_MESSAGE = "The note file is unavailable on this device.";
export const DISK_UNVERIFIED_MESSAGE = "The restored Markdown could not be verified on disk.";
export const DOC_UNVERIFIED_MESSAGE = "The restored Markdown could not be verified in the workspace.";
export const ROLLBACK_FAILED_MESSAGE = "The restore failed and Tarnel could not fully roll it back.";

/** Replaces a note's file and document with `text`, each read back; any failure puts both back. */
export async function replaceNoteVerified(
  docId: string,
  text: string,
  map: MaterializedMap,
  exec: EngineExec,
  persist: (map: MaterializedMap) => Promise<void>,
): Promise<MaterializedMap> {
  const entry = map[docId];
  if (!entry) throw new Error(NOT_MATERIALIZED_MESSAGE);
  if (!(await exec.fs.exists(entry.path))) throw new Error(FILE_UNAVAILABLE_MESSAGE);
  const oldFile = await exec.fs.read(entry.path);
  const oldDoc = await exec.docs.read(docId);
  await exec.fs.write(entry.path, text);
  let persisting = false;
  try {
    if ((await exec.fs.read(entry.path)) !== text) throw new Error(DISK_UNVERIFIED_MESSAGE);
    const heads = await exec.docs.splice(docId, text);
    if ((await exec.docs.read(docId)) !== text) throw new Error(DOC_UNVERIFIED_MESSAGE);
    const next = { ...map, [docId]: entryFor(entry.path, text, heads, exec) };
    persisting = true;
    await persist(next);
    return next;
  } catch (error) {
    const rollbackErrors: unknown[] = [];
    const attempt = async (step: () => Promise<void>) => step().catch((e: unknown) => void rollbackErrors.push(e));
    await attempt(async () => void (await exec.docs.splice(docId, oldDoc)));
    await attempt(() => exec.fs.write(entry.path, oldFile));
    if (persisting) await attempt(() => persist(map));
    if (rollbackErrors.length > 0) throw new AggregateError([error, ...rollbackErrors], ROLLBACK_FAILED_MESSAGE);
    throw error;
  }
}
