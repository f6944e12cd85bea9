/**
 * The note metadata cache: per source, the metadata of each note (icon,
 * aliases, person flag, tags) keyed by a fingerprint of its listing entry, so
 * that a refresh reads only new, changed or invalidated notes, at most a few
 * at a time.
 */
import { extractNoteTags, readNoteMetadata } from "../model";
import type { LibraryNote } from "./state";

/** The fingerprint of the listing entry that was read, and the complete note built from it. */
export interface MetadataCacheEntry {
  fingerprint: string;
  note: LibraryNote;
}

/** Reads a note's whole text by its relative path. */
export type NoteReader = (relativePath: string) => Promise<string>;

export interface NoteMetadataIndex {
  /** The listing with the cached metadata of every note that is unchanged and not invalidated. */
  cachedListing(sourceId: string, listing: readonly LibraryNote[]): LibraryNote[];
  /** Without paths forgets the source's cache; with paths marks them to be read again. */
  invalidate(sourceId: string, paths?: readonly string[]): void;
  /** Reads the pending notes with `workers` concurrent readers and answers the complete listing. */
  index(sourceId: string, listing: readonly LibraryNote[], reader: NoteReader, workers?: number): Promise<LibraryNote[]>;
}

export const DEFAULT_INDEX_WORKERS = 4;

/** Relative path, NUL, size or "?", NUL, modification time or "?". */
export function noteFingerprint(note: LibraryNote): string {
  const size = note.size === undefined ? "?" : String(note.size);
  const modifiedAt = note.modifiedAt === undefined ? "?" : String(note.modifiedAt);
  return `${note.relativePath}\0${size}\0${modifiedAt}`;
}

interface SourceCache {
  entries: Map<string, MetadataCacheEntry>;
  invalidated: Set<string>;
}

/** The listing entry plus the metadata read from the note's text; throws when the text cannot be used. */
function withMetadata(entry: LibraryNote, text: string): LibraryNote {
  const metadata = readNoteMetadata(text);
  const note: LibraryNote = { ...entry };
  if (metadata.icon !== undefined) note.icon = metadata.icon;
  else delete note.icon;
  note.aliases = metadata.aliases;
  note.person = metadata.person;
  note.tags = extractNoteTags(text);
  return note;
}

export function createNoteMetadataIndex(): NoteMetadataIndex {
  const caches = new Map<string, SourceCache>();

  function cacheOf(sourceId: string): SourceCache {
    let cache = caches.get(sourceId);
    if (!cache) {
      cache = { entries: new Map(), invalidated: new Set() };
      caches.set(sourceId, cache);
    }
    return cache;
  }

  function isFresh(cache: SourceCache | undefined, entry: LibraryNote): boolean {
    if (!cache || cache.invalidated.has(entry.relativePath)) return false;
    return cache.entries.get(entry.relativePath)?.fingerprint === noteFingerprint(entry);
  }

  function cachedListing(sourceId: string, listing: readonly LibraryNote[]): LibraryNote[] {
    const cache = caches.get(sourceId);
    return listing.map((entry) => {
      if (!isFresh(cache, entry)) return entry;
      return { ...entry, ...cache?.entries.get(entry.relativePath)?.note };
    });
  }

  return {
    cachedListing,

    invalidate(sourceId, paths) {
      if (paths === undefined) {
        caches.delete(sourceId);
        return;
      }
      const cache = cacheOf(sourceId);
      for (const path of paths) cache.invalidated.add(path);
    },

    async index(sourceId, listing, reader, workers = DEFAULT_INDEX_WORKERS) {
      const result = cachedListing(sourceId, listing);
      const cache = cacheOf(sourceId);
      const pending: number[] = [];
      listing.forEach((entry, position) => {
        if (!isFresh(cache, entry)) pending.push(position);
      });

      // One cursor shared by all workers: each takes the next pending note when its read is done.
      let cursor = 0;
      const worker = async (): Promise<void> => {
        while (cursor < pending.length) {
          const position = pending[cursor++] as number;
          const entry = listing[position] as LibraryNote;
          let note: LibraryNote;
          try {
            note = withMetadata(entry, await reader(entry.relativePath));
          } catch {
            // Stays a plain entry and is read again at the next refresh.
            continue;
          }
          result[position] = note;
          cache.entries.set(entry.relativePath, { fingerprint: noteFingerprint(entry), note });
          cache.invalidated.delete(entry.relativePath);
        }
      };
      const allowed = Number.isFinite(workers) && workers >= 1 ? Math.floor(workers) : DEFAULT_INDEX_WORKERS;
      await Promise.all(Array.from({ length: Math.min(allowed, pending.length) }, worker));

      const listed = new Set(listing.map((entry) => entry.relativePath));
      for (const path of cache.entries.keys()) if (!listed.has(path)) cache.entries.delete(path);
      if (cache.entries.size === 0 && cache.invalidated.size === 0 && caches.get(sourceId) === cache) {
        caches.delete(sourceId);
      }
      return result;
    },
  };
}
