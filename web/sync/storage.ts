/**
 * Where the repositories keep their documents on this device: the folder
 * "automerge" of the application-data folder, one file per storage key
 * (the key's elements as nested folders). Every key element is checked as a
 * single path segment before it becomes part of a file name, so no key can
 * reach outside that folder.
 */
import type { Chunk, StorageAdapterInterface, StorageKey } from "@automerge/automerge-repo";
import type { PortDirEntry } from "../library/platform-port";

/** The file-system calls the store needs; every path absolute. */
export interface StorePort {
  appDataDir(): Promise<string>;
  mkdir(path: string, options: { recursive: boolean }): Promise<void>;
  exists(path: string): Promise<boolean>;
  stat(path: string): Promise<{ isFile: boolean; isDirectory: boolean }>;
  readDir(path: string): Promise<PortDirEntry[]>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface KeyStore {
  read(key: StorageKey): Promise<Uint8Array | undefined>;
  write(key: StorageKey, data: Uint8Array): Promise<void>;
  remove(key: StorageKey): Promise<void>;
  list(prefix: StorageKey): Promise<StorageKey[]>;
}

export const STORE_FOLDER = "automerge";

/** A key element that names exactly one entry of a folder. */
export function checkKeySegment(segment: unknown): string {
  if (
    typeof segment !== "string" ||
    segment === "" ||
    segment === "." ||
    segment === ".." ||
    /[/\\\0]/.test(segment)
  ) {
    throw new Error(`Refused a storage key element that is not a single file name: ${JSON.stringify(segment)}`);
  }
  return segment;
}

export function createAutomergeStore(port: StorePort): KeyStore {
  const rootReady = (async () => {
    const root = `${(await port.appDataDir()).replace(/\/+$/, "")}/${STORE_FOLDER}`;
    await port.mkdir(root, { recursive: true });
    return root;
  })();
  // Its failure is reported by every call that needs the folder.
  rootReady.catch(() => undefined);
  /** Folders this store made (or found) for its keys. */
  const made = new Set<string>();
  // The key is checked before the folder is even looked up.
  const pathOf = async (key: StorageKey) => {
    const segments = key.map(checkKeySegment);
    return [await rootReady, ...segments].join("/");
  };

  async function walk(key: StorageKey, out: StorageKey[]): Promise<void> {
    for (const entry of await port.readDir(await pathOf(key))) {
      const child = [...key, entry.name];
      if (entry.isSymlink) continue;
      if (entry.isFile) out.push(child);
      else if (entry.isDirectory) await walk(child, out);
    }
  }

  return {
    async read(key) {
      const path = await pathOf(key);
      if (!(await port.exists(path))) return undefined;
      try {
        return await port.readFile(path);
      } catch (error) {
        // The repository compacts while it loads: a chunk listed a moment ago may be gone.
        if (!(await port.exists(path))) return undefined;
        throw error;
      }
    },
    async write(key, data) {
      const path = await pathOf(key);
      if (key.length === 1) return port.writeFile(path, data);
      // A document's chunks share a few folders: each is made once, not before
      // every write (in the app each call is a round trip to the shell).
      const folder = await pathOf(key.slice(0, -1));
      if (!made.has(folder)) {
        await port.mkdir(folder, { recursive: true });
        made.add(folder);
        return port.writeFile(path, data);
      }
      try {
        await port.writeFile(path, data);
      } catch {
        // The folder went away under the store (removed by hand): made again, written again.
        made.delete(folder);
        await port.mkdir(folder, { recursive: true });
        made.add(folder);
        await port.writeFile(path, data);
      }
    },
    async remove(key) {
      const path = await pathOf(key);
      try {
        await port.remove(path);
      } catch (error) {
        // Two compactions of one document at once both remove its older chunks: a key
        // that is already gone is removed.
        if (await port.exists(path)) throw error;
      }
    },
    async list(prefix) {
      const path = await pathOf(prefix);
      if (!(await port.exists(path))) return [];
      const info = await port.stat(path);
      if (info.isFile) return [prefix];
      const out: StorageKey[] = [];
      if (info.isDirectory) await walk(prefix, out);
      return out;
    },
  };
}

export class KeyValueStorageAdapter implements StorageAdapterInterface {
  constructor(private readonly store: KeyStore) {}

  load(key: StorageKey): Promise<Uint8Array | undefined> {
    return this.store.read(key);
  }

  save(key: StorageKey, data: Uint8Array): Promise<void> {
    return this.store.write(key, data);
  }

  remove(key: StorageKey): Promise<void> {
    return this.store.remove(key);
  }

  async loadRange(prefix: StorageKey): Promise<Chunk[]> {
    const keys = await this.store.list(prefix);
    const chunks = await Promise.all(keys.map(async (key) => ({ key, data: await this.store.read(key) })));
    return chunks.filter((chunk) => chunk.data !== undefined);
  }

  async removeRange(prefix: StorageKey): Promise<void> {
    const keys = await this.store.list(prefix);
    await Promise.all(keys.map((key) => this.store.remove(key)));
  }
}
