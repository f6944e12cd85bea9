import { rm, symlink, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createFileAdapter } from "./file-adapter";
import type { PlatformPort } from "./platform-port";
import { type ActiveNoteRef, parseLibraryState, serializeLibraryState } from "./state";
import { createPersistedMetadataCache, type PersistedMetadataCache } from "./metadata-cache-store";
import { createLibraryStore, type LibraryStore } from "./store";
import { createMemoryStorage, type MemoryStorage } from "./testing/memory-storage";
import { createTempLibrary, writeTree } from "./testing/node-port";

interface Watch {
  path: string;
  recursive: boolean;
  onChange: (paths: string[]) => void;
  stopped: boolean;
}

let lib: Awaited<ReturnType<typeof createTempLibrary>>;
let storage: MemoryStorage;
let store: LibraryStore;
let active: ActiveNoteRef | undefined;
let changes: string[];
let watches: Watch[];
let reads: string[];
let maxReadsInFlight: number;

let port: PlatformPort;

function makeStore(platform: PlatformPort, metadataCache?: PersistedMetadataCache): LibraryStore {
  const adapter = createFileAdapter(platform);
  return createLibraryStore({
    adapter: () => adapter,
    getActive: () => active,
    onExternalChange: (sourceId) => changes.push(sourceId),
    storage,
    ...(metadataCache ? { metadataCache } : {}),
  });
}

beforeEach(async () => {
  lib = await createTempLibrary();
  storage = createMemoryStorage();
  active = undefined;
  changes = [];
  watches = [];
  reads = [];
  maxReadsInFlight = 0;
  let inFlight = 0;
  port = {
    ...lib.port,
    // Batches of notes are then read one file after another through the counted reads below.
    readTextFiles: undefined,
    async readTextFile(path, options) {
      reads.push(path);
      inFlight += 1;
      maxReadsInFlight = Math.max(maxReadsInFlight, inFlight);
      try {
        await new Promise((resolve) => setTimeout(resolve, 1));
        return await lib.port.readTextFile(path, options);
      } finally {
        inFlight -= 1;
      }
    },
    async watch(path, options, onChange) {
      const watch = { path, recursive: options.recursive, onChange, stopped: false };
      watches.push(watch);
      return async () => {
        watch.stopped = true;
      };
    },
  };
  store = makeStore(port);
});
afterEach(async () => {
  store.dispose();
  await lib.cleanup();
});

const stored = () => parseLibraryState(storage.getItem("tarnel.library") ?? "");
const paths = (sourceId: string) => store.notesFor(sourceId).map((note) => note.relativePath);

describe("adding folders", () => {
  it("lists a new folder with icons, aliases and tags, expands, watches and persists it", async () => {
    await writeTree(lib.notes, {
      "Rocket.md": "---\nicon: 🚀\naliases: [Launch]\n---\nGoing up #space\n",
      "People/Ada.md": "---\ntype: person\n---\n",
      "notes.txt": "not a note",
    });
    const { source, remappedActive } = await store.addFolder(lib.notes);
    expect(remappedActive).toBeUndefined();
    expect(source).toMatchObject({ path: lib.notes, kind: "folder", name: "Notes" });
    expect(store.notesFor(source.id)).toEqual([
      expect.objectContaining({ relativePath: "People/Ada.md", person: true, aliases: [], tags: [] }),
      expect.objectContaining({ relativePath: "Rocket.md", icon: "🚀", aliases: ["Launch"], tags: ["space"] }),
    ]);
    expect(store.expanded()).toEqual({ [source.id]: true });
    expect(watches).toEqual([expect.objectContaining({ path: lib.notes, recursive: true, stopped: false })]);
    expect(stored()).toEqual({ version: 3, sources: [source], expanded: { [source.id]: true } });
  });

  it("returns an existing source unchanged without refreshing it", async () => {
    const { source } = await store.addFolder(lib.notes);
    await writeTree(lib.notes, { "late.md": "" });
    const again = await store.addFolder(lib.notes);
    expect(again).toEqual({ source });
    expect(store.sources()).toHaveLength(1);
    expect(paths(source.id)).toEqual([]);
  });

  it("absorbs pinned files inside the new folder, remapping the open one, and leaves others alone", async () => {
    await writeTree(lib.root, { "Notes/Inbox.md": "#inbox", "Notes/Sub/Deep.md": "", "Notebook/x.md": "" });
    const inbox = (await store.addFile(join(lib.notes, "Inbox.md"))).source;
    const deep = (await store.addFile(join(lib.notes, "Sub/Deep.md"))).source;
    const outside = (await store.addFile(join(lib.root, "Notebook/x.md"))).source;
    store.toggleExpanded(inbox.id);
    active = { sourceId: inbox.id, relativePath: "" };

    const { source, remappedActive } = await store.addFolder(`${lib.notes}/`);
    expect(remappedActive).toEqual({ sourceId: source.id, relativePath: "Inbox.md" });
    expect(store.sources().map((s) => s.id)).toEqual([outside.id, source.id]);
    expect(store.findSource(inbox.id)).toBeUndefined();
    expect(store.notesFor(inbox.id)).toEqual([]);
    expect(store.expanded()).toEqual({ [outside.id]: true, [source.id]: true });
    expect(watches.filter((w) => !w.stopped).map((w) => w.path)).toEqual([join(lib.root, "Notebook/x.md"), `${lib.notes}/`]);
    expect(stored()?.sources.map((s) => s.id)).toEqual([outside.id, source.id]);
    expect(store.findSource(deep.id)).toBeUndefined();
  });
});

describe("adding files", () => {
  it("answers a file inside a folder source as that folder's note without adding anything", async () => {
    const { source } = await store.addFolder(lib.notes);
    await writeTree(lib.notes, { "Sub/y.md": "" });
    expect(await store.addFile(join(lib.notes, "Sub/y.md"))).toEqual({ source, relativePath: "Sub/y.md" });
    expect(store.sources()).toEqual([source]);
  });

  it("pins a file outside every folder, and the same path again gives the same source", async () => {
    const path = join(lib.root, "Plan.md");
    await writeFile(path, "#plan");
    const { source, relativePath } = await store.addFile(path);
    expect(relativePath).toBe("");
    expect(source).toMatchObject({ kind: "file", name: "Plan.md" });
    expect(store.notesFor(source.id)).toEqual([expect.objectContaining({ name: "Plan.md", relativePath: "", tags: ["plan"] })]);
    expect(watches.at(-1)).toMatchObject({ path, recursive: false });
    expect(await store.addFile(path)).toEqual({ source, relativePath: "" });
  });

  it("marks a vanished pinned file unavailable until it is back", async () => {
    const path = join(lib.root, "Plan.md");
    await writeFile(path, "");
    const { source } = await store.addFile(path);
    await rm(path);
    await store.refreshSource(source);
    expect(store.unavailable().has(source.id)).toBe(true);
    expect(store.notesFor(source.id)).toEqual([]);
    await writeFile(path, "back");
    await store.refreshSource(source);
    expect(store.unavailable().has(source.id)).toBe(false);
    expect(paths(source.id)).toEqual([""]);
  });
});

describe("a folder listed in part", () => {
  it("lists what can be read, stays available, and hands on what it left out", async () => {
    const notes = join(lib.root, "Disk");
    await writeTree(notes, { "a.md": "# A", "lost+found/x.md": "x", "Work/b.md": "# B" });
    const locked = join(notes, "lost+found");
    const deny = (path: string) => {
      if (path === locked) throw new Error(`failed to read directory ${path}: Permission denied (os error 13)`);
    };
    const told: [string, unknown][] = [];
    const adapter = createFileAdapter({
      ...port,
      readDir: async (path) => (deny(path), port.readDir(path)),
      readDirCounting: async (path) => (deny(path), lib.port.readDirCounting!(path)),
    });
    const partial = createLibraryStore({
      adapter: () => adapter,
      getActive: () => undefined,
      onExternalChange: () => undefined,
      storage,
      onListingProblems: (source, problems) => told.push([source.name, problems]),
    });
    const { source } = await partial.addFolder(notes);
    expect(partial.notesFor(source.id).map((note) => note.relativePath)).toEqual(["a.md", "Work/b.md"]);
    expect(partial.unavailable().has(source.id)).toBe(false);
    expect(told).toEqual([["Disk", { unreadableFolders: ["lost+found"], skippedNames: 0, backslashNames: 0 }]]);
  });
});

describe("refreshing and watching", () => {
  it("keeps a folder missing at start-up unavailable and empty until a refresh succeeds", async () => {
    const missing = join(lib.root, "Later");
    storage.setItem(
      "tarnel.library",
      serializeLibraryState({ version: 3, sources: [{ id: "m", path: missing, kind: "folder", name: "Later" }], expanded: {} }),
    );
    expect(await store.initialize()).toBeUndefined();
    expect(store.unavailable()).toEqual(new Set(["m"]));
    expect(store.notesFor("m")).toEqual([]);
    await writeTree(missing, { "a.md": "" });
    expect((await store.addFolder(missing)).source.id).toBe("m");
    expect(store.unavailable().has("m")).toBe(true);
    await store.refreshSource(store.findSource("m")!);
    expect(store.unavailable().size).toBe(0);
    expect(paths("m")).toEqual(["a.md"]);
  });

  it("reads only changed and watch-invalidated notes, at most four at a time", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 12; i += 1) files[`n${i}.md`] = `#t${i}`;
    await writeTree(lib.notes, files);
    const { source } = await store.addFolder(`${lib.notes}/`);
    expect(reads).toHaveLength(12);
    expect(maxReadsInFlight).toBe(4);

    reads = [];
    await store.refreshSource(source);
    expect(reads).toEqual([]);

    watches[0]!.onChange([join(lib.notes, "n3.md"), join(lib.root, "elsewhere.md")]);
    expect(changes).toEqual([source.id]);
    await store.refreshSource(source);
    expect(reads).toEqual([join(lib.notes, "n3.md")]);
  });

  it("invalidates a reported path that does not begin with the folder as reported", async () => {
    await writeTree(lib.notes, { "x.md": "" });
    const { source } = await store.addFolder(lib.notes);
    reads = [];
    watches[0]!.onChange(["x.md"]);
    await store.refreshSource(source);
    expect(reads).toEqual([join(lib.notes, "x.md")]);
  });

  it("publishes the cached listing before reading and stashes the open note's text once", async () => {
    await writeTree(lib.notes, { "a.md": "#a", "open.md": "open text" });
    const { source } = await store.addFolder(lib.notes);
    active = { sourceId: source.id, relativePath: "open.md" };
    watches[0]!.onChange([join(lib.notes, "open.md")]);
    const published: (string[] | undefined)[] = [];
    const unsubscribe = store.subscribe(() => published.push(store.notesFor(source.id).map((n) => n.tags?.join() ?? "-")));
    await store.refreshSource(source);
    unsubscribe();
    expect(published[0]).toEqual(["a", "-"]);
    expect(published.at(-1)).toEqual(["a", ""]);
    expect(store.takeIndexedBody(source.id, "open.md")).toBe("open text");
    expect(store.takeIndexedBody(source.id, "open.md")).toBeUndefined();
    expect(store.takeIndexedBody(source.id, "a.md")).toBeUndefined();
  });

  it("lists a file created outside the application after the watch delay", async () => {
    const live = makeStore(lib.port);
    const { source } = await live.addFolder(lib.notes);
    const refreshed = new Promise<void>((resolve) => {
      changes = [];
      const id = setInterval(() => {
        if (changes.length > 0) {
          clearInterval(id);
          void live.refreshSource(source).then(resolve);
        }
      }, 20);
    });
    await writeFile(join(lib.notes, "outside.md"), "---\nicon: 📦\n---\n");
    await refreshed;
    expect(live.notesFor(source.id)).toEqual([expect.objectContaining({ relativePath: "outside.md", icon: "📦" })]);
    live.dispose();
  });

  it("publishes only the newest listing when an older refresh of the source finishes last", async () => {
    await writeTree(lib.notes, { "a.md": "" });
    let holdListing: Promise<void> | undefined;
    const slow: PlatformPort = {
      ...port,
      async readDir(path) {
        const entries = await port.readDir(path);
        if (holdListing) await holdListing;
        return entries;
      },
    };
    const live = makeStore(slow);
    const { source } = await live.addFolder(lib.notes);
    let release = (): void => undefined;
    holdListing = new Promise<void>((resolve) => (release = resolve));
    const older = live.refreshSource(source);
    await new Promise((resolve) => setTimeout(resolve, 20));
    holdListing = undefined;
    await writeTree(lib.notes, { "b.md": "" });
    await live.refreshSource(source);
    release();
    await older;
    expect(live.notesFor(source.id).map((note) => note.relativePath)).toEqual(["a.md", "b.md"]);
    live.dispose();
  });

  it("does not bring back the listing of a source removed during its refresh", async () => {
    await writeTree(lib.notes, { "a.md": "" });
    const { source } = await store.addFolder(lib.notes);
    const pending = store.refreshSource(source);
    store.removeSource(source.id);
    await pending;
    expect(store.notesFor(source.id)).toEqual([]);
    expect(store.unavailable().size).toBe(0);
    expect(watches[0]!.stopped).toBe(true);
  });
});

describe("library state", () => {
  it("initializes from the stored library, refreshing and watching every source", async () => {
    await writeTree(lib.notes, { "open.md": "body #x" });
    storage.setItem(
      "tarnel.library",
      JSON.stringify({
        version: 2,
        sources: [{ id: "s1", path: lib.notes, kind: "folder", name: "Notes" }],
        active: { sourceId: "s1", relativePath: "open.md" },
        expanded: { s1: false },
      }),
    );
    active = { sourceId: "s1", relativePath: "open.md" };
    // The stored open note is handed over once the source is watched and before it is listed.
    let early: { active: ActiveNoteRef | undefined; watched: string[]; listed: number } | undefined;
    const initialized = store.initialize((stored) => {
      early = { active: stored, watched: watches.map((w) => w.path), listed: store.notesFor("s1").length };
    });
    expect(await initialized).toEqual({ sourceId: "s1", relativePath: "open.md" });
    expect(early).toEqual({ active: { sourceId: "s1", relativePath: "open.md" }, watched: [lib.notes], listed: 0 });
    expect(store.expanded()).toEqual({ s1: false });
    expect(store.notesFor("s1")).toEqual([expect.objectContaining({ relativePath: "open.md", tags: ["x"] })]);
    expect(watches.map((w) => w.path)).toEqual([lib.notes]);
    expect(store.takeIndexedBody("s1", "open.md")).toBe("body #x");
  });

  it("toggles a source without an entry to collapsed and persists the open note", async () => {
    const { source } = await store.addFolder(lib.notes);
    store.toggleExpanded("unknown");
    expect(store.expanded()).toMatchObject({ unknown: false });
    active = { sourceId: source.id, relativePath: "a.md" };
    store.toggleExpanded(source.id);
    expect(stored()).toMatchObject({ active, expanded: { [source.id]: false, unknown: false } });
  });

  it("sets and removes the sync binding and file writes in the stored member order", async () => {
    const { source } = await store.addFolder(lib.notes);
    store.setFileWrites(source.id, "manual");
    store.setSyncBinding(source.id, { workspaceId: "w", indexDocUrl: "automerge:1", firstLink: true });
    expect(storage.getItem("tarnel.library")).toContain(
      `"name":"Notes","fileWrites":"manual","sync":{"workspaceId":"w","indexDocUrl":"automerge:1","firstLink":true}}`,
    );
    store.setSyncBinding(source.id, undefined);
    expect(store.findSource(source.id)).toEqual({ ...source, fileWrites: "manual" });
    expect(stored()?.sources).toEqual([{ ...source, fileWrites: "manual" }]);
  });

  it("moves a pinned source to its new path, keeping its id and settings", async () => {
    await writeTree(lib.root, { "Old.md": "#old" });
    const { source } = await store.addFile(join(lib.root, "Old.md"));
    await rm(join(lib.root, "Old.md"));
    await writeTree(lib.root, { "New.md": "#new" });
    await store.updateSourcePath(source.id, join(lib.root, "New.md"));
    expect(store.findSource(source.id)).toEqual({ ...source, path: join(lib.root, "New.md"), name: "New.md" });
    expect(store.notesFor(source.id)).toEqual([expect.objectContaining({ name: "New.md", tags: ["new"] })]);
    expect(watches.map((w) => [w.path, w.stopped])).toEqual([
      [join(lib.root, "Old.md"), true],
      [join(lib.root, "New.md"), false],
    ]);
    expect(stored()?.sources[0]?.path).toBe(join(lib.root, "New.md"));
  });

  it("merges metadata into a listing entry, removing members given without a value", async () => {
    await writeTree(lib.notes, { "a.md": "---\nicon: 🚀\n---\n#t" });
    const { source } = await store.addFolder(lib.notes);
    store.updateNoteMetadata(source.id, "a.md", { icon: undefined, aliases: ["A"] });
    const [entry] = store.notesFor(source.id);
    expect(entry).not.toHaveProperty("icon");
    expect(entry).toMatchObject({ aliases: ["A"], tags: ["t"] });
    reads = [];
    await store.refreshSource(source);
    expect(reads).toEqual([join(lib.notes, "a.md")]);
    expect(store.notesFor(source.id)[0]).toMatchObject({ icon: "🚀", aliases: [] });
  });

  it("removes a source with its listing and watcher, and dispose stops the rest", async () => {
    await writeTree(lib.root, { "P.md": "" });
    const folder = (await store.addFolder(lib.notes)).source;
    const file = (await store.addFile(join(lib.root, "P.md"))).source;
    store.removeSource(folder.id);
    expect(store.sources()).toEqual([file]);
    expect(store.folderSources()).toEqual([]);
    expect(store.creatableSources()).toEqual([]);
    expect(stored()?.sources).toEqual([file]);
    expect(watches.map((w) => w.stopped)).toEqual([true, false]);
    store.dispose();
    expect(watches.map((w) => w.stopped)).toEqual([true, true]);
  });

  it("leaves the library in local storage alone when the stored value is invalid", async () => {
    storage.setItem("tarnel.library", "{broken");
    expect(await store.initialize()).toBeUndefined();
    expect(store.sources()).toEqual([]);
    expect(storage.getItem("tarnel.library")).toBe("{broken");
  });

  it("starts a second run from the metadata kept by the first, reading only what changed meanwhile", async () => {
    await writeTree(lib.notes, { "a.md": "---\nicon: 🚀\n---\n#a", "b.md": "#b", "Sub/c.md": "#c" });
    // The test awaits the cache's writes, which the store itself never waits for.
    const cacheWrites: Promise<void>[] = [];
    const records = new Map<string, unknown>();
    const run = (): PersistedMetadataCache => {
      const kept = createPersistedMetadataCache({
        get: async (id) => structuredClone(records.get(id)),
        put: async (id, value) => void records.set(id, structuredClone(value)),
        delete: async (id) => void records.delete(id),
      });
      const track = (done: Promise<void>): Promise<void> => (cacheWrites.push(done), done);
      return { load: kept.load, save: (...args) => track(kept.save(...args)), remove: (id) => track(kept.remove(id)) };
    };
    store.dispose();
    store = makeStore(port, run());
    const { source } = await store.addFolder(lib.notes);
    expect(reads).toHaveLength(3);
    await Promise.all(cacheWrites);

    // Nothing changed: nothing is read and the kept record is not written again.
    store.dispose();
    store = makeStore(port, run());
    reads = [];
    const writesBefore = cacheWrites.length;
    const listed: unknown[] = [];
    const unsubscribe = store.subscribe(() => {
      const notes = store.notesFor(source.id);
      if (notes.length > 0 && listed.at(-1) !== notes) listed.push(notes);
    });
    await store.initialize();
    unsubscribe();
    expect(reads).toEqual([]);
    expect(cacheWrites).toHaveLength(writesBefore);
    // The index of the kept notes is the listing already shown: what is derived from it is not built twice.
    expect(listed).toHaveLength(1);

    store.dispose();
    store = makeStore(port, run());
    reads = [];
    await writeFile(join(lib.notes, "b.md"), "#b #more");
    expect(await store.initialize()).toBeUndefined();
    expect(reads).toEqual([join(lib.notes, "b.md")]);
    expect(store.notesFor(source.id).map((n) => [n.relativePath, n.icon, n.tags])).toEqual([
      ["a.md", "🚀", ["a"]],
      ["b.md", undefined, ["b", "more"]],
      ["Sub/c.md", undefined, ["c"]],
    ]);
    // The change is kept for the run after.
    await Promise.all(cacheWrites);
    expect((records.get(source.id) as { notes: { relativePath: string; tags: string[] }[] }).notes.find((n) => n.relativePath === "b.md")?.tags).toEqual(["b", "more"]);

    // A removed source takes its kept metadata with it.
    await Promise.all(cacheWrites);
    store.removeSource(source.id);
    await Promise.all(cacheWrites);
    expect(records.size).toBe(0);
  });
});

describe("refreshing what the watcher reported", () => {
  let dirs: string[];
  beforeEach(async () => {
    dirs = [];
    const counting: PlatformPort = {
      ...port,
      async readDir(path) {
        dirs.push(path.slice(lib.notes.length));
        return port.readDir(path);
      },
      async readDirCounting(path) {
        dirs.push(path.slice(lib.notes.length));
        return port.readDirCounting!(path);
      },
    };
    store.dispose();
    store = makeStore(counting);
    await writeTree(lib.notes, { "A/x.md": "", "A/y.md": "", "B/z.md": "" });
  });

  it("lists the reported paths in their folders as a whole listing would, links and skipped folders left out", async () => {
    const { source } = await store.addFolder(lib.notes);
    await writeTree(lib.notes, { "A/new.md": "#new", "node_modules/pkg.md": "", "C/D/deep.md": "" });
    await symlink(join(lib.notes, "A/x.md"), join(lib.notes, "A/link.md"));
    await rm(join(lib.notes, "B"), { recursive: true });
    dirs = [];
    watches[0]!.onChange(["A/new.md", "A/link.md", "node_modules/pkg.md", "node_modules", "C", "B", "B/z.md"].map((p) => join(lib.notes, p)));
    await store.refreshChanged(source);
    expect(paths(source.id)).toEqual(["A/new.md", "A/x.md", "A/y.md", "C/D/deep.md"]);
    expect(store.notesFor(source.id)[0]?.tags).toEqual(["new"]);
    expect(dirs.sort()).toEqual(["", "/A", "/C", "/C/D"]);

    // A report that cannot be narrowed to paths inside the folder lists it whole.
    for (const reported of [lib.notes, join(lib.root, "elsewhere.md")]) {
      dirs = [];
      watches[0]!.onChange([reported]);
      await store.refreshChanged(source);
      expect(dirs.sort()).toEqual(["", "/A", "/C", "/C/D"]);
    }
  });

  it("leaves a source folder that is gone to a whole listing, which marks it unavailable", async () => {
    const { source } = await store.addFolder(lib.notes);
    await rm(lib.notes, { recursive: true });
    watches[0]!.onChange([join(lib.notes, "A")]);
    await store.refreshChanged(source);
    expect(paths(source.id)).toEqual([]);
    expect(store.unavailable().has(source.id)).toBe(true);
  });

  it("leaves the paths of an overtaken refresh to the refresh that overtook it", async () => {
    const { source } = await store.addFolder(lib.notes);
    await writeTree(lib.notes, { "A/one.md": "", "B/two.md": "" });
    watches[0]!.onChange([join(lib.notes, "A/one.md")]);
    const older = store.refreshChanged(source);
    watches[0]!.onChange([join(lib.notes, "B/two.md")]);
    await store.refreshChanged(source);
    await older;
    expect(paths(source.id)).toEqual(["A/one.md", "A/x.md", "A/y.md", "B/two.md", "B/z.md"]);
  });
});
