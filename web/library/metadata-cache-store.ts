/**
 * The note metadata cache kept across runs: per source, the notes the last
 * run had read, with the size and time they were read at. The next start
 * seeds the in-memory cache from it, so only notes changed while the app was
 * closed are read again.
 *
 * It is only a cache: a record that is missing, unreadable, of another
 * version or kept for another path is ignored, and a failed write is dropped.
 * On the desktop the records live in the web view's own database, so the
 * cache needs no access to the file system beyond the notes themselves.
 */
import type { LibraryNote, LibrarySource } from "./state";

export const METADATA_CACHE_VERSION = 1;
export const METADATA_CACHE_DATABASE = "tarnel-metadata-cache";

/** A source's record. */
interface CacheRecord {
  version: number;
  /** The source's path when kept; a source that moved since starts afresh. */
  path: string;
  notes: LibraryNote[];
}

/** Where the records are kept: one value per source id. */
export interface MetadataCacheBackend {
  get(sourceId: string): Promise<unknown>;
  put(sourceId: string, value: unknown): Promise<void>;
  delete(sourceId: string): Promise<void>;
}

export interface PersistedMetadataCache {
  /** The notes kept for the source, or nothing; never fails. */
  load(source: LibrarySource): Promise<readonly unknown[] | undefined>;
  /**
   * Keeps the notes for the source. Writes go one at a time; of several
   * waiting for the same source only the latest is written. Never fails.
   */
  save(source: LibrarySource, notes: readonly LibraryNote[]): Promise<void>;
  /** Forgets the source's record; never fails. */
  remove(sourceId: string): Promise<void>;
}

const ignore = (): void => undefined;

export function createPersistedMetadataCache(backend: MetadataCacheBackend): PersistedMetadataCache {
  let chain: Promise<void> = Promise.resolve();
  // The latest notes waiting to be written, by source id.
  const waiting = new Map<string, { source: LibrarySource; notes: readonly LibraryNote[] }>();

  function enqueue(task: () => Promise<void>): Promise<void> {
    chain = chain.then(task).catch(ignore);
    return chain;
  }

  return {
    async load(source) {
      try {
        const record = (await backend.get(source.id)) as Partial<CacheRecord> | null | undefined;
        if (record?.version !== METADATA_CACHE_VERSION || record.path !== source.path) return undefined;
        return Array.isArray(record.notes) ? record.notes : undefined;
      } catch {
        return undefined;
      }
    },

    save(source, notes) {
      waiting.set(source.id, { source, notes });
      return enqueue(async () => {
        const latest = waiting.get(source.id);
        // An earlier task already wrote the latest notes, or the source was removed.
        if (!latest) return;
        waiting.delete(source.id);
        const record: CacheRecord = { version: METADATA_CACHE_VERSION, path: latest.source.path, notes: [...latest.notes] };
        await backend.put(source.id, record);
      });
    },

    remove(sourceId) {
      waiting.delete(sourceId);
      return enqueue(() => backend.delete(sourceId));
    },
  };
}

function settle<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("The metadata cache database failed."));
  });
}

/** The records in one object store of an IndexedDB database, opened on first use. */
export function createIndexedDbMetadataBackend(
  factory: IDBFactory = indexedDB,
  name: string = METADATA_CACHE_DATABASE,
): MetadataCacheBackend {
  const STORE = "sources";
  let opened: Promise<IDBDatabase> | undefined;

  function database(): Promise<IDBDatabase> {
    opened ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(name, 1);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error("The metadata cache database cannot be opened."));
    }).catch((error: unknown) => {
      opened = undefined;
      throw error;
    });
    return opened;
  }

  async function write(change: (store: IDBObjectStore) => void): Promise<void> {
    const transaction = (await database()).transaction(STORE, "readwrite");
    change(transaction.objectStore(STORE));
    await new Promise<void>((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error ?? new Error("The metadata cache write failed."));
      transaction.onabort = () => reject(transaction.error ?? new Error("The metadata cache write was aborted."));
    });
  }

  return {
    async get(sourceId) {
      return settle((await database()).transaction(STORE).objectStore(STORE).get(sourceId));
    },
    put: (sourceId, value) => write((store) => store.put(value, sourceId)),
    delete: (sourceId) => write((store) => store.delete(sourceId)),
  };
}
