/**
 * The note metadata cache: per source, the metadata of each note (icon,
 * aliases, person flag, tags), kept while its listing entry (path, size,
 * modification time) is unchanged, so that a refresh reads only new, changed
 * or invalidated notes, at most a few at a time.
 */
import { indexedMetadataOf, isIndexedMetadata, type IndexedMetadata, type MetadataExtractor } from "./note-metadata";
import type { LibraryNote } from "./state";

/** Reads a note's whole text by its relative path. */
export type NoteReader = (relativePath: string) => Promise<string>;

/**
 * Reads several notes' whole texts in one call, one after another: one
 * answer per path, in order, an `Error` for a note that could not be read.
 */
export type NoteBatchReader = (relativePaths: readonly string[]) => Promise<(string | Error)[]>;

export interface NoteMetadataIndex {
  /** The listing with the cached metadata of every note that is unchanged and not invalidated. */
  cachedListing(sourceId: string, listing: readonly LibraryNote[]): LibraryNote[];
  /** Without paths forgets the source's cache; with paths marks them to be read again. */
  invalidate(sourceId: string, paths?: readonly string[]): void;
  /**
   * Reads the pending notes with `workers` concurrent readers and answers the
   * complete listing. With `batchReader` each reader takes a short run of
   * pending notes at a time and reads them in one call.
   */
  index(
    sourceId: string,
    listing: readonly LibraryNote[],
    reader: NoteReader,
    workers?: number,
    batchReader?: NoteBatchReader,
  ): Promise<LibraryNote[]>;
  /** Fills the source's cache with notes kept from an earlier run; ignored once the source has cached notes. True when it took them. */
  seed(sourceId: string, notes: readonly unknown[]): boolean;
  /** The cached notes worth keeping for a later run: read, not invalidated, with size and time. */
  snapshot(sourceId: string): LibraryNote[];
  /** Grows whenever the source's cache changes. */
  revision(sourceId: string): number;
}

export const DEFAULT_INDEX_WORKERS = 4;

/** A batch of reads stops at this many notes or at this many listed bytes, whichever comes first. */
export const INDEX_BATCH_NOTES = 128;
export const INDEX_BATCH_BYTES = 1024 * 1024;

/**
 * Pending notes of fewer listed bytes than this in all are extracted on the
 * page: a note saved or changed outside takes a fraction of a millisecond
 * there, while a worker would start a thread and a heap of its own for it.
 */
export const PAGE_EXTRACT_BYTES = 64 * 1024;

/**
 * Whether a cached note still stands for a listing entry: same path, size
 * and modification time (both unknown counts as the same).
 */
function isCurrentFor(note: LibraryNote, entry: LibraryNote): boolean {
  return note.relativePath === entry.relativePath && note.size === entry.size && note.modifiedAt === entry.modifiedAt;
}

/**
 * Per source, the cached notes. A cached note is the listing entry it was
 * read from plus its metadata, so it also holds what it must match; the
 * listing is handed the same objects, so a library of many notes keeps one
 * record of each. They are held by relative path only while an index or a
 * cached listing looks them up, and as a plain list in between: a map of
 * every note of a large library would be held all the time for the few
 * moments it is used.
 */
interface SourceCache {
  /** The cached notes by relative path, while they are looked up; else `kept` holds them. */
  byPath: Map<string, LibraryNote> | undefined;
  kept: LibraryNote[];
  /** Index passes waiting for reads, each holding `byPath`. */
  passes: number;
  invalidated: Set<string>;
}

/** The cache's notes by path, made from its list when not held already. */
function notesByPath(cache: SourceCache): Map<string, LibraryNote> {
  if (!cache.byPath) {
    cache.byPath = new Map(cache.kept.map((note) => [note.relativePath, note]));
    cache.kept = [];
  }
  return cache.byPath;
}

/** Once no index pass holds the map, the notes go back to a plain list. */
function settle(cache: SourceCache): void {
  if (cache.passes > 0 || !cache.byPath) return;
  cache.kept = Array.from(cache.byPath.values());
  cache.byPath = undefined;
}

const cachedCount = (cache: SourceCache): number => cache.byPath?.size ?? cache.kept.length;

/** Whether `value` has the shape of a cached note: a listing entry with size, time and metadata. */
function isCachedNote(value: unknown): value is LibraryNote {
  if (!isIndexedMetadata(value)) return false;
  const note = value as unknown as Record<string, unknown>;
  return (
    typeof note.name === "string" &&
    typeof note.relativePath === "string" &&
    Number.isFinite(note.size) &&
    Number.isFinite(note.modifiedAt)
  );
}

/** The listing entry plus the metadata read from the note's text. */
function withMetadata(entry: LibraryNote, metadata: IndexedMetadata): LibraryNote {
  const note: LibraryNote = { ...entry };
  if (metadata.icon !== undefined) note.icon = metadata.icon;
  else delete note.icon;
  note.aliases = metadata.aliases;
  note.person = metadata.person;
  note.tags = metadata.tags;
  return note;
}

export interface NoteMetadataIndexOptions {
  /**
   * Extracts the metadata of a batch of texts off the page's thread; when it
   * fails, the batch is extracted here.
   */
  extract?: MetadataExtractor;
}

export function createNoteMetadataIndex(options: NoteMetadataIndexOptions = {}): NoteMetadataIndex {
  const caches = new Map<string, SourceCache>();
  const revisions = new Map<string, number>();

  function touch(sourceId: string): void {
    revisions.set(sourceId, (revisions.get(sourceId) ?? 0) + 1);
  }

  function cacheOf(sourceId: string): SourceCache {
    let cache = caches.get(sourceId);
    if (!cache) {
      cache = { byPath: undefined, kept: [], passes: 0, invalidated: new Set() };
      caches.set(sourceId, cache);
    }
    return cache;
  }

  /** The entry's cached note when it is still current. */
  function freshNote(cache: SourceCache, byPath: Map<string, LibraryNote>, entry: LibraryNote): LibraryNote | undefined {
    if (cache.invalidated.has(entry.relativePath)) return undefined;
    const cached = byPath.get(entry.relativePath);
    return cached && isCurrentFor(cached, entry) ? cached : undefined;
  }

  function cachedListing(sourceId: string, listing: readonly LibraryNote[]): LibraryNote[] {
    const cache = caches.get(sourceId);
    if (!cache) return [...listing];
    const byPath = notesByPath(cache);
    const result = listing.map((entry) => freshNote(cache, byPath, entry) ?? entry);
    settle(cache);
    return result;
  }

  return {
    cachedListing,

    invalidate(sourceId, paths) {
      if (paths === undefined) {
        caches.delete(sourceId);
        touch(sourceId);
        return;
      }
      const cache = cacheOf(sourceId);
      for (const path of paths) cache.invalidated.add(path);
    },

    seed(sourceId, notes) {
      const existing = caches.get(sourceId);
      if (existing && cachedCount(existing) > 0) return false;
      // By path, so a path kept twice is kept once, with its last record.
      const byPath = new Map<string, LibraryNote>();
      for (const note of notes) {
        if (isCachedNote(note)) byPath.set(note.relativePath, note);
      }
      if (byPath.size === 0) return false;
      // Paths invalidated before the seed stay invalidated.
      const kept = Array.from(byPath.values());
      caches.set(sourceId, { byPath: undefined, kept, passes: 0, invalidated: existing?.invalidated ?? new Set() });
      return true;
    },

    snapshot(sourceId) {
      const cache = caches.get(sourceId);
      if (!cache) return [];
      const notes: LibraryNote[] = [];
      for (const note of cache.byPath?.values() ?? cache.kept) {
        const path = note.relativePath;
        if (!cache.invalidated.has(path) && note.size !== undefined && note.modifiedAt !== undefined) notes.push(note);
      }
      return notes;
    },

    revision: (sourceId) => revisions.get(sourceId) ?? 0,

    async index(sourceId, listing, reader, workers = DEFAULT_INDEX_WORKERS, batchReader) {
      const cache = cacheOf(sourceId);
      const byPath = notesByPath(cache);
      // The cached listing and the pending notes in one pass.
      const pending: number[] = [];
      const result = listing.map((entry, position) => {
        const note = freshNote(cache, byPath, entry);
        if (!note) pending.push(position);
        return note ?? entry;
      });

      const store = (position: number, text: string, extracted?: IndexedMetadata): void => {
        const entry = listing[position] as LibraryNote;
        let note: LibraryNote;
        try {
          note = withMetadata(entry, extracted ?? indexedMetadataOf(text));
        } catch {
          // Stays a plain entry and is read again at the next refresh.
          return;
        }
        result[position] = note;
        byPath.set(entry.relativePath, note);
        cache.invalidated.delete(entry.relativePath);
        touch(sourceId);
      };

      let pendingBytes = 0;
      // A note of unknown size could be of any size.
      for (const position of pending) pendingBytes += listing[position]?.size ?? PAGE_EXTRACT_BYTES;
      const extract = pendingBytes >= PAGE_EXTRACT_BYTES ? options.extract : undefined;

      const allowed = Number.isFinite(workers) && workers >= 1 ? Math.floor(workers) : DEFAULT_INDEX_WORKERS;
      // Small refreshes are spread over all workers rather than given to one.
      const batchNotes = Math.min(INDEX_BATCH_NOTES, Math.ceil(pending.length / allowed));

      // One cursor shared by all workers: each takes the next pending note
      // (or run of notes) when its read is done.
      let cursor = 0;
      const takeBatch = (): number[] => {
        const batch: number[] = [];
        let bytes = 0;
        while (cursor < pending.length && batch.length < batchNotes && bytes < INDEX_BATCH_BYTES) {
          const position = pending[cursor++] as number;
          batch.push(position);
          // A note of unknown size goes alone: it could be of any size.
          bytes += listing[position]?.size ?? INDEX_BATCH_BYTES;
        }
        return batch;
      };
      const extractAndStore = async (readable: { position: number; text: string }[]): Promise<void> => {
        const extracted =
          extract && readable.length > 0
            ? await extract(readable.map(({ text }) => text)).catch(() => undefined)
            : undefined;
        readable.forEach(({ position, text }, k) => store(position, text, extracted?.[k]));
      };
      const worker = async (): Promise<void> => {
        // Each reader reads its next batch while the workers extract its last
        // one; it holds at most that one batch's texts waiting for them.
        let extracting: Promise<void> = Promise.resolve();
        while (cursor < pending.length) {
          if (!batchReader) {
            const position = pending[cursor++] as number;
            const text = await reader((listing[position] as LibraryNote).relativePath).then(
              (value) => value,
              () => undefined,
            );
            if (text !== undefined) store(position, text);
            continue;
          }
          const batch = takeBatch();
          const texts = await batchReader(batch.map((position) => (listing[position] as LibraryNote).relativePath)).catch(
            () => [] as (string | Error)[],
          );
          const readable = batch.flatMap((position, k) => {
            const text = texts[k];
            return typeof text === "string" ? [{ position, text }] : [];
          });
          await extracting;
          extracting = extractAndStore(readable);
        }
        await extracting;
      };
      cache.passes += 1;
      try {
        await Promise.all(Array.from({ length: Math.min(allowed, pending.length) }, worker));
        const listed = new Set(listing.map((entry) => entry.relativePath));
        for (const path of byPath.keys()) {
          if (listed.has(path)) continue;
          byPath.delete(path);
          touch(sourceId);
        }
      } finally {
        cache.passes -= 1;
        settle(cache);
      }
      if (cachedCount(cache) === 0 && cache.invalidated.size === 0 && caches.get(sourceId) === cache) {
        caches.delete(sourceId);
      }
      return result;
    },
  };
}
