/**
 * The workspace's documents in the repository (the index and one document per
 * note), the three-way text merge, and the linked folder as the engine sees
 * it.
 */
import * as A from "@automerge/automerge";
import { decodeHeads, encodeHeads, isValidAutomergeUrl, parseAutomergeUrl, type AutomergeUrl, type DocHandle, type Repo, type UrlHeads } from "@automerge/automerge-repo";
import type { FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import { NoteUnavailableError, type DiskScan, type EngineFs, type NoteDoc, type VaultDocs, type WorkspaceIndexDoc } from "./materialize";
import { isInSyncedFolder, isSyncedNotePath } from "./paths";
import { createSlicer } from "./slices";
import type { UploadWaves } from "./waves";

const LIST_BATCH = 32;

export function newNoteDoc(path: string, text = ""): NoteDoc {
  return { markdown: text, file: { id: path, relativePath: path } };
}

/**
 * The most text one change of a new note's document inserts. The sync
 * library's working memory for a change grows with the ops in it, a few
 * hundred bytes a character, and its memory never shrinks: a 5 MB note made
 * in one change took the page to 1.8 GB, in pieces of this size to about
 * 120 MB. The pieces are ordinary changes, so peers and stored documents see
 * the same text either way. They spare only the device that makes the
 * document: one that receives it, and this one at its next start, take it in
 * as a whole saved document, whose loading costs the library about 130 bytes
 * a character however the changes were cut (it rebuilds every change), and
 * fails past about 30 MB of text.
 */
export const NOTE_TEXT_PIECE = 64 * 1024;

/** Where a piece of `text` that starts at `start` ends: never between the two halves of a surrogate pair, which the document would store as two replacement characters. */
export function pieceEnd(text: string, start: number, size = NOTE_TEXT_PIECE): number {
  const end = Math.min(text.length, start + size);
  if (end >= text.length) return end;
  const last = text.charCodeAt(end - 1);
  if (last < 0xd800 || last > 0xdbff) return end;
  // A piece too short to end before the pair takes the whole pair instead.
  return end - 1 > start ? end - 1 : end + 1;
}

/**
 * A new note's document holding `text`: a long text goes in piece by piece,
 * one change each, within this call, so nothing sends or stores the document
 * before it holds all of it.
 */
export function createNoteDoc(repo: Repo, path: string, text: string, change: (handle: DocHandle<NoteDoc>, fn: (doc: NoteDoc) => void) => void): DocHandle<NoteDoc> {
  if (text.length <= NOTE_TEXT_PIECE) return repo.create<NoteDoc>(newNoteDoc(path, text));
  const handle = repo.create<NoteDoc>(newNoteDoc(path));
  appendInPieces(text, (fn) => change(handle, fn));
  return handle;
}

/** Appends `text` to an empty document's `markdown`, one change per piece. */
function appendInPieces(text: string, change: (fn: (doc: { markdown: string }) => void) => void): void {
  for (let start = 0; start < text.length; ) {
    const end = pieceEnd(text, start);
    const piece = text.slice(start, end);
    const at = start;
    change((doc) => A.splice(doc, ["markdown"], at, 0, piece));
    start = end;
  }
}

/** A document of `text` written by `actor`, made as `createNoteDoc` makes a note's. */
function textDoc(text: string, actor: string): A.Doc<{ markdown: string }> {
  if (text.length <= NOTE_TEXT_PIECE) return A.from({ markdown: text }, actor);
  let doc = A.from({ markdown: "" }, actor);
  appendInPieces(text, (fn) => (doc = A.change(doc, fn)));
  return doc;
}

/** Inside a change: the text update that replaces only what differs. */
export function setDocMarkdown(doc: NoteDoc, text: string): void {
  if (doc.markdown !== text) A.updateText(doc, ["markdown"], text);
}

export function updateDocMarkdown(handle: DocHandle<NoteDoc>, text: string): void {
  if (handle.doc().markdown !== text) handle.change((doc) => setDocMarkdown(doc, text));
}

// Fixed actors make the merge a function of its texts: the page and the sync
// worker merging the same edits place insertions at one spot in one order.
const BASE_ACTOR = "0a";
const MINE_ACTOR = "0b";
const THEIRS_ACTOR = "0c";

/** Both sides' edits of `base`, merged by the CRDT; equal sides need no merge. */
export function mergeMarkdown(base: string, mine: string, theirs: string): string {
  if (mine === theirs || base === theirs) return mine;
  if (base === mine) return theirs;
  const origin = textDoc(base, BASE_ACTOR);
  let left = A.clone(origin, MINE_ACTOR);
  let right = A.clone(origin, THEIRS_ACTOR);
  left = A.change(left, (doc) => A.updateText(doc, ["markdown"], mine));
  right = A.change(right, (doc) => A.updateText(doc, ["markdown"], theirs));
  return A.merge(left, right).markdown;
}

/** A push of the editor's text into a note's document, as it was applied. */
export interface NotePush {
  /** The text pushed. */
  text: string;
  /** The document's text when the push ran. */
  before: string;
  /** The document's text after it. */
  result: string;
}

/**
 * Puts `text`, an edit of `base`, into the document. When the document no
 * longer holds `base` (a change from elsewhere arrived after the edit was
 * made, while the push waited), the edit is merged with that change instead
 * of replacing it. Reading and changing happen in one turn, so no other
 * change lands in between; without a base the text replaces what differs.
 */
export function pushNoteText(handle: DocHandle<NoteDoc>, text: string, base: string | undefined, ownChanges: Set<string>): NotePush {
  const before = handle.doc().markdown ?? "";
  const result = base === undefined || before === base ? text : mergeMarkdown(base, text, before);
  if (result !== before) {
    ownChanges.add(handle.url);
    try {
      handle.change((doc) => setDocMarkdown(doc, result));
    } finally {
      ownChanges.delete(handle.url);
    }
  }
  return { text, before, result };
}

/** Whether the document's history holds these heads, so that a change can be made at them. */
function holdsHeads(handle: DocHandle<unknown>, heads: readonly string[]): boolean {
  try {
    return heads.length > 0 && A.hasHeads(handle.doc() as A.Doc<unknown>, decodeHeads(heads as UrlHeads));
  } catch {
    return false;
  }
}

/**
 * A change made as if the document were at `at`, answering the heads of the
 * change (undefined when it changed nothing). The change is made on a scratch
 * copy and given to the handle as a received change: Automerge's own
 * `changeAt` keeps the document's history right but can leave the object the
 * handle shows wrong, when the change's actor is new to the document and
 * sorts before one already in it (a device's first edit of a note since it
 * loaded it): the text shown then holds the edit at its offset in the old
 * text, inside what arrived since, and that arrival twice. The file written
 * from it, and any edit made on it, would carry that text on.
 */
function changeAtHeads<T>(handle: DocHandle<T>, at: UrlHeads, fn: A.ChangeFn<T>): UrlHeads | undefined {
  let heads: UrlHeads | undefined;
  handle.update((doc) => {
    // The scratch copy writes as this device, so the change is the one the handle would make.
    const scratch = A.clone(doc, { actor: A.getActorId(doc) });
    try {
      const { newDoc, newHeads } = A.changeAt(scratch, decodeHeads(at), fn);
      if (!newHeads) return doc;
      heads = encodeHeads(newHeads);
      return A.applyChanges(doc, A.getChanges(doc, newDoc))[0];
    } finally {
      A.free(scratch);
    }
  });
  return heads;
}

const UNAVAILABLE_PATTERN = / is unavailable$/;

/**
 * How long the service may send nothing at all while a note's document is
 * still awaited. The library drops a message it cannot take in (a damaged
 * one, or a note too long for its memory) without a word and waits for that
 * document for good. A legitimate long note arrives as one message, and a
 * note the library can hold (under about 30 MB) comes through a slow link of
 * under 1 Mbit/s in this time; taking it in stops every timer, so that time
 * never counts.
 */
export const NOTE_QUIET_LIMIT_MS = 5 * 60_000;

/**
 * Per repository, the documents its storage holds but the library could not
 * load, or that never arrived whole, with why. The repository keeps such a
 * failed find, and asking it again would wait for good.
 */
const unloadable = new WeakMap<Repo, Map<string, string>>();

/** Per repository, messages received so far (any document) and the quiet limit. */
const receives = new WeakMap<Repo, { count: number; quietMs: number }>();

/**
 * From now on a wait for a note's document in `repo` ends once the service
 * has sent nothing for `quietMs` while there is a service to hear from: the
 * note is then left out as one that cannot be loaded, until the next start.
 */
export function limitNoteWaits(repo: Repo, quietMs = NOTE_QUIET_LIMIT_MS): () => void {
  const state = { count: 0, quietMs };
  receives.set(repo, state);
  const onMessage = () => void (state.count += 1);
  repo.networkSubsystem.on("message", onMessage);
  return () => repo.networkSubsystem.off("message", onMessage);
}

/** Whether the note was left out because the library could not load or take in its document. */
export function isUnloadable(repo: Repo, docId: string): boolean {
  return unloadable.get(repo)?.has(docId) ?? false;
}

function markUnloadable(repo: Repo, docId: string, message: string): NoteUnavailableError {
  if (!unloadable.has(repo)) unloadable.set(repo, new Map());
  unloadable.get(repo)!.set(docId, message);
  return new NoteUnavailableError(docId, message);
}

/**
 * Resolves never; rejects once the service has been quiet for the limit and
 * the document is still not here. Each check looks at the messages counted
 * since the last one, so a long spell spent taking a message in (which holds
 * every timer back) counts as activity, not as quiet.
 */
function quietLimit(repo: Repo, docId: AutomergeUrl, done: Promise<unknown>): Promise<never> {
  const receive = receives.get(repo);
  if (receive === undefined) return new Promise<never>(() => {});
  return new Promise<never>((_, reject) => {
    let seen = receive.count;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      const handle = repo.handles[parseAutomergeUrl(docId).documentId];
      if (handle?.isReady()) return;
      // Without a service nothing can arrive: the library answers such a wait by itself.
      if (receive.count !== seen || repo.peers.length === 0) {
        seen = receive.count;
        timer = setTimeout(check, receive.quietMs);
        return;
      }
      reject(markUnloadable(repo, docId, `The note's document did not arrive whole from the sync service: nothing came for ${Math.round(receive.quietMs / 1000)} s while it was awaited`));
    };
    timer = setTimeout(check, receive.quietMs);
    void done.finally(() => clearTimeout(timer)).catch(() => {});
  });
}

/**
 * The note's document, or a `NoteUnavailableError` at once when there is none
 * to have: callers skip such a note and discovery asks for it again later.
 * A document this device stores but cannot load, or one the service's copy
 * of never arrives whole, is skipped the same way, so that it holds up none
 * of the others; its file stays as it is.
 */
export async function findNoteDoc(repo: Repo, docId: string): Promise<DocHandle<NoteDoc>> {
  if (!isValidAutomergeUrl(docId)) throw new NoteUnavailableError(docId, `Not a note document URL: ${JSON.stringify(docId.slice(0, 80))}`);
  const failed = unloadable.get(repo)?.get(docId);
  if (failed !== undefined) throw new NoteUnavailableError(docId, failed);
  try {
    const found = repo.find<NoteDoc>(docId);
    return await Promise.race([found, quietLimit(repo, docId, found)]);
  } catch (error) {
    if (error instanceof NoteUnavailableError) throw error;
    if (error instanceof Error && UNAVAILABLE_PATTERN.test(error.message)) throw new NoteUnavailableError(docId, error.message);
    // The library reports a document it cannot read or hold as a RangeError.
    if (error instanceof RangeError) throw markUnloadable(repo, docId, `The note's stored document could not be loaded: ${error.message}`);
    throw error;
  }
}

/**
 * `ownChanges` holds the url of a document while this store changes it: the
 * repository reports every change alike, and only this tells the session
 * that a change is its own (its change event fires inside the change call).
 */
export function createVaultDocs(
  repo: Repo,
  index: DocHandle<WorkspaceIndexDoc>,
  ownChanges = new Set<string>(),
  /** Many new notes go to the service a wave at a time (see waves.ts). */
  waves?: UploadWaves,
  /** A note's document was made from this text, before anything can change it. */
  onCreated?: (relativePath: string, markdown: string) => void,
): VaultDocs {
  const find = (docId: string) => findNoteDoc(repo, docId);
  const listed = (docId: string) => Object.hasOwn(index.doc().notes ?? {}, docId);
  function change<T>(handle: DocHandle<T>, fn: (doc: T) => void): void {
    ownChanges.add(handle.url);
    try {
      handle.change(fn);
    } finally {
      ownChanges.delete(handle.url);
    }
  }
  // The index places the files; a note's own copy of its place follows it. A
  // document this device cannot have yet keeps its old copy: failing here
  // would report the change as failed after the index already made it.
  async function mirror(docId: string, fn: (file: NoteDoc["file"]) => void): Promise<void> {
    let handle: DocHandle<NoteDoc>;
    try {
      handle = await find(docId);
    } catch (error) {
      if (error instanceof NoteUnavailableError) return;
      throw error;
    }
    change(handle, (doc) => fn(doc.file));
  }
  const docs: VaultDocs = {
    async read(docId) {
      return (await find(docId)).doc().markdown ?? "";
    },
    async readState(docId, base) {
      const handle = await find(docId);
      return { text: handle.doc().markdown ?? "", heads: handle.heads(), baseKnown: base !== undefined && holdsHeads(handle, base) };
    },
    async splice(docId, text, at) {
      const handle = await find(docId);
      if (at !== undefined && holdsHeads(handle, at)) {
        // The edit goes in beside whatever reached the document after `at`, as
        // another device's concurrent edit would, rather than undoing it.
        ownChanges.add(handle.url);
        try {
          return changeAtHeads(handle, at as UrlHeads, (doc) => setDocMarkdown(doc, text)) ?? at;
        } finally {
          ownChanges.delete(handle.url);
        }
      }
      if (handle.doc().markdown !== text) change(handle, (doc) => setDocMarkdown(doc, text));
      return handle.heads();
    },
    async create(path, text) {
      const [id] = await docs.createMany([{ relativePath: path, markdown: text }]);
      if (id === undefined) throw new Error("VaultDocs.createMany returned too few document ids");
      return id;
    },
    async createMany(items) {
      const ids: string[] = [];
      let listed = 0;
      // Listing a note in the index costs a fraction of a millisecond: thousands in one change held the page for seconds.
      const list = () => {
        change(index, (doc) => {
          doc.notes ??= {};
          const notes = doc.notes;
          for (let n = listed; n < ids.length; n += 1) notes[ids[n]!] = { relativePath: items[n]!.relativePath };
        });
        listed = ids.length;
      };
      // Creating a document costs milliseconds: a folder of thousands yields to the page between slices.
      const pause = createSlicer();
      let wave: DocHandle<NoteDoc>[] = [];
      for (const item of items) {
        // The next wave starts once the service holds the last: listed first, so a
        // stop or a crash while waiting leaves no created note out of the index.
        if (waves && wave.length >= waves.size) {
          if (listed < ids.length) list();
          await waves.held(wave);
          wave = [];
        }
        const handle = createNoteDoc(repo, item.relativePath, item.markdown, change);
        onCreated?.(item.relativePath, item.markdown);
        ids.push(handle.url);
        wave.push(handle);
        if (ids.length - listed >= LIST_BATCH) list();
        await pause();
      }
      if (listed < ids.length) list();
      return ids;
    },
    async rename(docId, path) {
      if (!listed(docId)) return;
      change(index, (doc) => void (doc.notes[docId]!.relativePath = path));
      await mirror(docId, (file) => void (file.relativePath = path));
    },
    async tombstone(docId, time) {
      if (!listed(docId)) return;
      change(index, (doc) => void (doc.notes[docId]!.deletedAt = time));
      await mirror(docId, (file) => void (file.deletedAt = time));
    },
    async restore(docId) {
      if (!listed(docId)) return;
      change(index, (doc) => void delete doc.notes[docId]!.deletedAt);
      await mirror(docId, (file) => void delete file.deletedAt);
    },
  };
  return docs;
}

/**
 * Refuses, before any file operation, a path that could leave the linked
 * folder or reach into a folder sync keeps out of; a file written must also
 * be a note (`isSyncedNotePath`).
 */
export function checkEnginePath(path: string, note = false): string {
  if (!(note ? isSyncedNotePath(path) : isInSyncedFolder(path))) throw new Error(`Refused an unsafe note path: ${JSON.stringify(path)}`);
  return path;
}

export function createEngineFs(adapter: FileAdapter, source: LibrarySource): EngineFs {
  const absolute = (path: string) => `${source.path.replace(/\/+$/, "")}/${checkEnginePath(path)}`;
  return {
    exists: async (path) => (await adapter.stat(absolute(path))) != null,
    read: async (path) => adapter.readNote(source, checkEnginePath(path)),
    write: async (path, text) => adapter.writeNote(source, checkEnginePath(path, true), text),
    rename: async (from, to) => void (await adapter.renameNote(source, checkEnginePath(from), checkEnginePath(to))),
    // The adapter's delete moves the file to the system Trash.
    trash: async (path) => adapter.deleteNote(source, checkEnginePath(path)),
    readOnly: async (path) => (await adapter.stat(absolute(path)))?.readOnly === true,
    removeEmptyFolder: async (folder) => {
      if (!isInSyncedFolder(`${folder}/note.md`)) throw new Error(`Refused an unsafe folder path: ${JSON.stringify(folder)}`);
      return (await adapter.removeEmptyFolder?.(source, folder)) ?? false;
    },
  };
}

/**
 * Notes read in one batch by a scan. The page receives each batch's answer in
 * one piece (and, for the sync worker, copies it on): a folder of thousands
 * in one answer would be one long task of the page's main thread.
 */
export const SCAN_READ_BATCH = 500;

export async function scanFolderNotes(
  adapter: FileAdapter,
  source: LibrarySource,
  hash: (text: string) => string,
  onUnreadable?: (path: string, error: Error) => void,
): Promise<DiskScan> {
  const scan: DiskScan = new Map();
  // Notes in hidden, version-control or package folders stay out of sync.
  const notes = (await adapter.listNotes(source)).filter((note) => isSyncedNotePath(note.relativePath));
  for (let start = 0; start < notes.length; start += SCAN_READ_BATCH) {
    const batch = notes.slice(start, start + SCAN_READ_BATCH);
    const texts = adapter.readNotes ? await adapter.readNotes(source, batch.map((note) => note.relativePath)) : undefined;
    for (const [n, note] of batch.entries()) {
      const answer = texts ? texts[n] : await adapter.readNote(source, note.relativePath);
      // One note that cannot be read holds up none of the others.
      if (typeof answer !== "string") {
        scan.set(note.relativePath, { hash: "", text: "", unreadable: true });
        onUnreadable?.(note.relativePath, answer instanceof Error ? answer : new Error(`Could not read ${note.relativePath}`));
        continue;
      }
      scan.set(note.relativePath, { hash: hash(answer), text: answer });
    }
  }
  return scan;
}
