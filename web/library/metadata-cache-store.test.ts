import { describe, expect, it } from "vitest";

import { createPersistedMetadataCache, type MetadataCacheBackend } from "./metadata-cache-store";
import type { LibraryNote, LibrarySource } from "./state";

const source: LibrarySource = { id: "0b6f7c1e-2f1d-4c1a-9a57-3b1f0e6d9a10", path: "/home/u/Notes", kind: "folder", name: "Notes" };
const note = (relativePath: string, tags: string[]): LibraryNote => ({
  name: relativePath,
  relativePath,
  size: 5,
  modifiedAt: 1700000000000,
  icon: "📘",
  aliases: ["A"],
  person: false,
  tags,
});

/** A backend over a map that records its writes; `failing` makes every call reject. */
function memoryBackend(failing = false) {
  const records = new Map<string, unknown>();
  const puts: unknown[] = [];
  const fail = async (): Promise<never> => {
    throw new Error("quota exceeded");
  };
  const backend: MetadataCacheBackend = failing
    ? { get: fail, put: fail, delete: fail }
    : {
        get: async (id) => structuredClone(records.get(id)),
        put: async (id, value) => {
          puts.push(value);
          records.set(id, structuredClone(value));
        },
        delete: async (id) => void records.delete(id),
      };
  return { backend, records, puts };
}

describe("the metadata cache kept between runs", () => {
  it("keeps a source's notes and gives them back for the same path only", async () => {
    const { backend, records } = memoryBackend();
    const cache = createPersistedMetadataCache(backend);
    await cache.save(source, [note("a.md", ["x"]), note("b.md", [])]);
    expect(await cache.load(source)).toEqual([note("a.md", ["x"]), note("b.md", [])]);
    expect(records.get(source.id)).toMatchObject({ version: 1, path: source.path });
    expect(await cache.load({ ...source, path: "/home/u/Moved" })).toBeUndefined();
    expect(await cache.load({ ...source, id: "another-id" })).toBeUndefined();
  });

  it.each([
    ["another version", { version: 2, path: source.path, notes: [] }],
    ["notes that are not a list", { version: 1, path: source.path, notes: {} }],
    ["not a record", "text"],
    ["null", null],
  ])("ignores a record that is %s", async (_label, value) => {
    const { backend, records } = memoryBackend();
    records.set(source.id, value);
    expect(await createPersistedMetadataCache(backend).load(source)).toBeUndefined();
  });

  it("writes one save at a time and skips saves overtaken by a later one", async () => {
    const { backend, puts } = memoryBackend();
    const cache = createPersistedMetadataCache(backend);
    await Promise.all([1, 2, 3].map((n) => cache.save(source, [note("a.md", [String(n)])])));
    expect(puts.map((record) => (record as { notes: LibraryNote[] }).notes[0]?.tags)).toEqual([["3"]]);
  });

  it("removes a source's record, also one whose save is still waiting", async () => {
    const { backend, records } = memoryBackend();
    const cache = createPersistedMetadataCache(backend);
    await cache.save(source, [note("a.md", [])]);
    void cache.save(source, [note("b.md", [])]);
    await cache.remove(source.id);
    expect(records.size).toBe(0);
  });

  it("never fails when the backend does", async () => {
    const cache = createPersistedMetadataCache(memoryBackend(true).backend);
    await expect(cache.save(source, [note("a.md", [])])).resolves.toBeUndefined();
    await expect(cache.load(source)).resolves.toBeUndefined();
    await expect(cache.remove(source.id)).resolves.toBeUndefined();
    // The queue goes on after a failed write.
    const { backend, records } = memoryBackend();
    const later = createPersistedMetadataCache({ ...backend, put: async (id, value) => (id === "x" ? Promise.reject(new Error("no")) : backend.put(id, value)) });
    void later.save({ ...source, id: "x" }, []);
    await later.save(source, [note("a.md", [])]);
    expect(records.has(source.id)).toBe(true);
  });
});
