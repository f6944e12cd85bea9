import { describe, expect, it } from "vitest";
import { decodeHeads, encodeHeads, Repo, type UrlHeads } from "@automerge/automerge-repo";
import { createEngineFs, createVaultDocs, mergeMarkdown } from "./docs";
import { headsContained } from "./remoteheads";
import * as A from "@automerge/automerge";
import { contentHash } from "../model/hash";
import {
  applyFileOps,
  applyIndexChanges,
  mapAppliedBefore,
  materializeAll,
  NoteUnavailableError,
  orderRenames,
  placeNotes,
  planFileOps,
  planReconcile,
  reconcileWorkspace,
  renameNoteDoc,
  writeDocToFile,
  type EngineExec,
  type EngineFs,
  type MaterializedMap,
  type MaterializerContext,
  type NoteDoc,
  type SyncEvent,
  type VaultDocs,
  type WorkspaceIndexDoc,
} from "./materialize";
import type { FileAdapter } from "../library/file-adapter";
import { SyncStartCancelledError } from "./cancel";

/** A folder in memory, by relative path, that keeps the platform's rule: renames never replace a file. */
function memoryFolder(files: Record<string, string> = {}) {
  const disk = new Map(Object.entries(files));
  const trashed: string[] = [];
  const fs: EngineFs = {
    exists: async (path) => disk.has(path),
    read: async (path) => {
      const text = disk.get(path);
      if (text === undefined) throw new Error(`missing ${path}`);
      return text;
    },
    write: async (path, text) => void disk.set(path, text),
    rename: async (from, to) => {
      if (disk.has(to) && from.toLowerCase() !== to.toLowerCase()) throw new Error(`EEXIST ${to}`);
      disk.set(to, disk.get(from)!);
      disk.delete(from);
    },
    trash: async (path) => {
      trashed.push(path);
      disk.delete(path);
    },
  };
  return { disk, trashed, fs };
}

function memoryDocs(index: WorkspaceIndexDoc, texts: Record<string, string>): VaultDocs {
  let next = 0;
  return {
    read: async (docId) => texts[docId] ?? "",
    splice: async (docId, text) => void (texts[docId] = text),
    create: async () => "unused",
    createMany: async (items) =>
      items.map((item) => {
        const id = `automerge:new${(next += 1)}`;
        texts[id] = item.markdown;
        index.notes[id] = { relativePath: item.relativePath };
        return id;
      }),
    rename: async () => undefined,
    tombstone: async () => undefined,
    restore: async () => undefined,
  };
}

function context(index: WorkspaceIndexDoc, texts: Record<string, string>, files: Record<string, string> = {}) {
  const folder = memoryFolder(files);
  const events: SyncEvent[] = [];
  const exec: EngineExec = { fs: folder.fs, docs: memoryDocs(index, texts), hash: contentHash };
  const ctx: MaterializerContext = {
    getIndex: () => index,
    scan: async () => new Map([...folder.disk].map(([path, text]) => [path, { text, hash: contentHash(text) }])),
    exec,
    onEvent: (event) => events.push(event),
  };
  return { ...folder, events, ctx, exec };
}

describe("placement and planning", () => {
  it("keeps the smallest id at a clashing path and numbers the others past existing conflict names", () => {
    const index: WorkspaceIndexDoc = {
      notes: {
        "automerge:c": { relativePath: "a.md" },
        "automerge:b": { relativePath: "A.md" },
        "automerge:a": { relativePath: "a.md" },
        "automerge:x": { relativePath: "a (conflict).md" },
        "automerge:gone": { relativePath: "a.md", deletedAt: 5 },
      },
    };
    expect([...placeNotes(index)]).toEqual([
      ["automerge:a", "a.md"],
      ["automerge:x", "a (conflict).md"],
      ["automerge:b", "a (conflict 2).md"],
      ["automerge:c", "a (conflict 3).md"],
    ]);
  });

  it("ignores index entries whose paths could leave the folder", () => {
    const hostile = ["../x.md", "/etc/x.md", "a\\b.md", "n\0.md", "C:/x.md", "a//b.md", "./a.md", ""];
    const index: WorkspaceIndexDoc = { notes: Object.fromEntries(hostile.map((path, n) => [`automerge:${n}`, { relativePath: path }])) };
    expect(placeNotes(index).size).toBe(0);
    expect(planFileOps({}, index)).toEqual([]);
  });

  it("breaks a rename cycle through a temporary name and lets a case-only rename go at once", () => {
    expect(
      orderRenames([
        { docId: "1", from: "a.md", to: "b.md" },
        { docId: "2", from: "b.md", to: "a.md" },
      ]),
    ).toEqual([
      { type: "rename", docId: "1", from: "a.md", to: "a.md.tarnel-tmp-1" },
      { type: "rename", docId: "2", from: "b.md", to: "a.md" },
      { type: "rename", docId: "1", from: "a.md.tarnel-tmp-1", to: "b.md" },
    ]);
    expect(orderRenames([{ docId: "1", from: "a.md", to: "A.md" }])).toEqual([{ type: "rename", docId: "1", from: "a.md", to: "A.md" }]);
  });

  it("plans a reconcile: local edits spliced, missing files rewritten, unknown files imported, tombstones trashed", () => {
    const index: WorkspaceIndexDoc = {
      notes: {
        "automerge:edited": { relativePath: "edited.md" },
        "automerge:missing": { relativePath: "missing.md" },
        "automerge:same": { relativePath: "same.md" },
        "automerge:dead": { relativePath: "dead.md", deletedAt: 1 },
      },
    };
    const prev: MaterializedMap = {
      "automerge:edited": { path: "edited.md", hash: contentHash("old") },
      "automerge:dead": { path: "dead.md", hash: contentHash("d") },
    };
    const docTexts = new Map([
      ["automerge:edited", "old"],
      ["automerge:missing", "m"],
      ["automerge:same", "s"],
    ]);
    const disk = new Map(
      Object.entries({ "edited.md": "new", "same.md": "s", "dead.md": "d", "New.MD": "n" }).map(([p, t]) => [p, { text: t, hash: contentHash(t) }]),
    );
    const steps = planReconcile({ index, prev, docTexts, disk });
    expect(steps).toEqual([
      { kind: "splice", docId: "automerge:edited", text: "new" },
      { kind: "rematerialize", docId: "automerge:missing", path: "missing.md" },
      { kind: "noop", docId: "automerge:same" },
      { kind: "trash", docId: "automerge:dead", path: "dead.md" },
      { kind: "import", path: "New.MD", text: "n" },
    ]);
    expect(planReconcile({ index, prev: {}, docTexts, disk, firstLink: true })).toContainEqual({ kind: "import", path: "dead.md", text: "d" });
  });
});

describe("a file gone from its place while a file no note holds has its text", () => {
  type Case = [string, Record<string, [string, string]>, Record<string, string>, string[], Record<string, string>, string[]];
  const planned = (map: Record<string, [string, string]>, files: Record<string, string>, occupied: string[], listed: Record<string, string>) => {
    const index: WorkspaceIndexDoc = { notes: {} };
    const prev: MaterializedMap = {};
    const docTexts = new Map<string, string>();
    for (const [docId, [path, text]] of Object.entries(map)) {
      index.notes[docId] = { relativePath: path };
      prev[docId] = { path, hash: contentHash(text) };
      docTexts.set(docId, text);
    }
    for (const [docId, path] of Object.entries(listed)) index.notes[docId] = { relativePath: path };
    const disk = new Map(Object.entries(files).map(([path, text]) => [path, { text, hash: contentHash(text) }]));
    return planReconcile({ index, prev, docTexts, disk, occupied: new Set(occupied) })
      .filter((step) => step.kind === "moved" || step.kind === "rematerialize" || step.kind === "import")
      .map((step) => (step.kind === "moved" ? `${step.docId} moved to ${step.to}` : step.kind === "import" ? `import ${step.path}` : `rewrite ${step.path}`));
  };

  it.each<Case>([
    ["identical texts go by name first, then by folder", { "automerge:1": ["A/x.md", ""], "automerge:2": ["A/y.md", ""] }, { "B/y.md": "", "A/z.md": "", "B/x.md": "" }, [], {}, ["automerge:1 moved to B/x.md", "automerge:2 moved to B/y.md", "import A/z.md"]],
    ["an edited file in a renamed folder goes with the folder", { "automerge:1": ["A/x.md", "x"], "automerge:2": ["A/B/y.md", "y"] }, { "C/x.md": "x", "C/B/y.md": "y, edited" }, [], {}, ["automerge:1 moved to C/x.md", "automerge:2 moved to C/B/y.md"]],
    ["an edited file alone is no move", { "automerge:1": ["A/x.md", "x"] }, { "C/x.md": "x, edited" }, [], {}, ["rewrite A/x.md", "import C/x.md"]],
    ["a note's file replaced by a folder was not moved", { "automerge:1": ["x.md", "x"] }, { "x (conflict).md": "x" }, ["x.md"], {}, ["rewrite x.md", "import x (conflict).md"]],
    ["a file at the place of a note new here is that note's", { "automerge:1": ["x.md", "x"] }, { "y.md": "x" }, [], { "automerge:2": "y.md" }, ["rewrite x.md"]],
  ])("%s", (_, map, files, occupied, listed, expected) => {
    expect(planned(map, files, occupied, listed)).toEqual(expected);
  });
});

describe("applying to the folder never loses a local file", () => {
  it("writes a conflict copy instead of replacing a file it has not seen", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "n.md" } } };
    const { disk, ctx, exec } = context(index, { "automerge:r": "remote" }, { "n.md": "mine" });
    const map = await applyFileOps(planFileOps({}, index), {}, exec);
    expect(disk.get("n.md")).toBe("mine");
    expect(disk.get("n (conflict).md")).toBe("remote");
    expect(map["automerge:r"]).toEqual({ path: "n.md", hash: contentHash("remote") });
    // Applying again reuses the copy that already holds the text.
    await applyFileOps(planFileOps({}, index), {}, exec);
    expect([...disk.keys()]).toEqual(["n.md", "n (conflict).md"]);
    void ctx;
  });

  it("writes a remote change to a conflict copy when the file was edited since the map's hash", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "n.md" } } };
    const { disk, ctx, events } = context(index, { "automerge:r": "remote" }, { "n.md": "local edit" });
    const map = await writeDocToFile("automerge:r", { "automerge:r": { path: "n.md", hash: contentHash("base") } }, ctx);
    expect(disk.get("n.md")).toBe("local edit");
    expect(disk.get("n (conflict).md")).toBe("remote");
    expect(events).toEqual([{ kind: "conflict-copy", path: "n (conflict).md" }]);
    expect(map["automerge:r"]!.hash).toBe(contentHash("remote"));
  });

  it("overwrites a file whose text is the one it last wrote", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "n.md" } } };
    const { disk, ctx } = context(index, { "automerge:r": "remote" }, { "n.md": "base" });
    await writeDocToFile("automerge:r", { "automerge:r": { path: "n.md", hash: contentHash("base") } }, ctx);
    expect([...disk]).toEqual([["n.md", "remote"]]);
  });

  it("moves a renamed note beside another note's file at its new name instead of replacing it", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "b.md" } } };
    const { disk, exec } = context(index, { "automerge:r": "r" }, { "a.md": "r", "b.md": "someone else's" });
    const before = { "automerge:r": { path: "a.md", hash: contentHash("r") }, "automerge:o": { path: "b.md", hash: contentHash("someone else's") } };
    const map = await applyFileOps(planFileOps(before, index).filter((op) => op.type === "rename"), before, exec);
    expect(disk.get("b.md")).toBe("someone else's");
    expect(disk.get("b (conflict).md")).toBe("r");
    expect(map["automerge:r"]!.path).toBe("b (conflict).md");
    // It stays there on the next pass rather than moving on to the next free name.
    const again = await applyFileOps(planFileOps(map, index).filter((op) => op.type === "rename"), map, exec);
    expect([...disk.keys()].sort()).toEqual(["b (conflict).md", "b.md"]);
    expect(again["automerge:r"]!.path).toBe("b (conflict).md");
  });

  it("moves the file of a note deleted elsewhere to the Trash", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "n.md", deletedAt: 3 } } };
    const { disk, trashed, exec } = context(index, {}, { "n.md": "x" });
    const map = await applyFileOps(planFileOps({ "automerge:r": { path: "n.md", hash: contentHash("x") } }, index), { "automerge:r": { path: "n.md", hash: contentHash("x") } }, exec);
    expect(trashed).toEqual(["n.md"]);
    expect(disk.size).toBe(0);
    expect(map).toEqual({});
  });

  it("ends at a stop during a read, rather than taking the file for one it cannot read", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:a": { relativePath: "a.md" }, "automerge:b": { relativePath: "b.md" } } };
    const { disk, exec } = context(index, { "automerge:a": "A", "automerge:b": "B" }, { "a.md": "edited here" });
    exec.fs.read = async () => Promise.reject(new SyncStartCancelledError());
    // A file at a note's name that cannot be read would get a conflict copy beside it; a stop makes none.
    await expect(applyFileOps(planFileOps({}, index), {}, exec)).rejects.toThrow(SyncStartCancelledError);
    expect([...disk.keys()]).toEqual(["a.md"]);
  });

  it("keeps the map entries of the files written before applying failed part-way", async () => {
    const index: WorkspaceIndexDoc = {
      notes: { "automerge:a": { relativePath: "a.md" }, "automerge:b": { relativePath: "b.md" }, "automerge:c": { relativePath: "c.md" } },
    };
    const { disk, exec } = context(index, { "automerge:a": "A", "automerge:b": "B", "automerge:c": "C" });
    const write = exec.fs.write;
    exec.fs.write = async (path, text) => (path === "b.md" ? Promise.reject(new Error("disk full")) : write(path, text));
    const failure = await applyFileOps(planFileOps({}, index), {}, exec).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect([...disk]).toEqual([["a.md", "A"]]);
    expect(mapAppliedBefore(failure)).toEqual({ "automerge:a": { path: "a.md", hash: contentHash("A") } });
    // Through a reconcile too: the file it wrote again keeps its entry.
    const second = context(index, { "automerge:a": "A", "automerge:b": "B" });
    second.exec.fs.write = async (path, text) => (path === "b.md" ? Promise.reject(new Error("disk full")) : void second.disk.set(path, text));
    const failed = await reconcileWorkspace({}, second.ctx).catch((error: unknown) => error);
    expect(mapAppliedBefore(failed)).toEqual({ "automerge:a": { path: "a.md", hash: contentHash("A") } });
  });

  it("refuses unsafe paths before the file adapter sees them", async () => {
    const calls: string[] = [];
    const spy = new Proxy({} as FileAdapter, { get: (_t, name) => async () => void calls.push(String(name)) });
    const fs = createEngineFs(spy, { id: "s", path: "/notes", kind: "folder", name: "notes" });
    for (const path of ["../x.md", "/x.md", "a\\x.md", "x\0.md"]) {
      await expect(fs.write(path, "t")).rejects.toThrow(/unsafe note path/);
      await expect(fs.trash(path)).rejects.toThrow(/unsafe note path/);
      await expect(fs.rename("ok.md", path)).rejects.toThrow(/unsafe note path/);
    }
    expect(calls).toEqual([]);
  });
});

describe("a listed note whose document cannot be had", () => {
  it("is skipped by a reconcile and reported, its path still claimed; the others reconcile", async () => {
    const index: WorkspaceIndexDoc = {
      notes: { "not a url": { relativePath: "claimed.md" }, "automerge:ok": { relativePath: "ok.md" } },
    };
    const { disk, ctx, exec } = context(index, { "automerge:ok": "ok" }, { "claimed.md": "local", "new.md": "n" });
    const read = exec.docs.read;
    exec.docs.read = async (docId) => (docId.startsWith("automerge:") ? read(docId) : Promise.reject(new NoteUnavailableError(docId, "no")));
    const reported: string[] = [];
    ctx.onUnavailable = (error) => reported.push(error.docId);
    const map = await reconcileWorkspace({}, ctx);
    expect(reported).toEqual(["not a url"]);
    expect(disk.get("claimed.md")).toBe("local");
    expect(disk.get("ok.md")).toBe("ok");
    expect(Object.values(map).map((entry) => entry.path).sort()).toEqual(["new.md", "ok.md"]);
    expect(Object.keys(index.notes).filter((id) => index.notes[id]!.relativePath === "claimed.md")).toEqual(["not a url"]);
    // Any other failure still ends the reconcile.
    exec.docs.read = async () => Promise.reject(new Error("storage broken"));
    await expect(reconcileWorkspace(map, ctx)).rejects.toThrow("storage broken");
  });
});

describe("a note whose document went missing after it was written", () => {
  it("keeps its file through materializing every note, and the others are written", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:gone": { relativePath: "gone.md" }, "automerge:ok": { relativePath: "ok.md" } } };
    const { disk, ctx, exec } = context(index, { "automerge:ok": "new text" }, { "gone.md": "kept", "ok.md": "old text" });
    const read = exec.docs.read;
    exec.docs.read = async (docId) => (docId === "automerge:gone" ? Promise.reject(new NoteUnavailableError(docId, "no")) : read(docId));
    const reported: string[] = [];
    ctx.onUnavailable = (error) => reported.push(error.docId);
    const map = {
      "automerge:gone": { path: "gone.md", hash: contentHash("kept") },
      "automerge:ok": { path: "ok.md", hash: contentHash("old text") },
    };
    const next = await materializeAll(map, ctx);
    expect(reported).toEqual(["automerge:gone"]);
    expect(Object.fromEntries(disk)).toEqual({ "gone.md": "kept", "ok.md": "new text" });
    expect(next["automerge:gone"]).toEqual(map["automerge:gone"]);
  });

  it("is renamed, deleted and restored through the index, whose change alone moves the file", async () => {
    const repo = new Repo({ network: [] });
    const missing = "automerge:2j9knpCseyhnK8izDmLpGP5WMdZQ";
    const indexHandle = repo.create<WorkspaceIndexDoc>({ notes: { [missing]: { relativePath: "a.md" } } });
    const docs = createVaultDocs(repo, indexHandle);
    const folder = memoryFolder({ "a.md": "text" });
    const ctx: MaterializerContext = {
      getIndex: () => indexHandle.doc(),
      scan: async () => new Map(),
      exec: { fs: folder.fs, docs, hash: contentHash },
    };
    const map = { [missing]: { path: "a.md", hash: contentHash("text") } };
    const renamed = await renameNoteDoc(missing, "b.md", map, ctx);
    expect(Object.fromEntries(folder.disk)).toEqual({ "b.md": "text" });
    expect(renamed[missing]!.path).toBe("b.md");
    await docs.tombstone(missing, 5);
    expect(indexHandle.doc().notes[missing]!.deletedAt).toBe(5);
    await docs.restore(missing);
    expect(indexHandle.doc().notes[missing]!.deletedAt).toBeUndefined();
    await repo.shutdown();
  });
});

describe("text merge and confirmation", () => {
  it("merges both sides' edits, and takes one side when the other did not change", () => {
    expect(mergeMarkdown("x", "xa", "bx")).toBe("bxa");
    expect(mergeMarkdown("x", "same", "same")).toBe("same");
    expect(mergeMarkdown("x", "x", "theirs")).toBe("theirs");
    // Insertions at one spot come out in one order every time: the page and the worker agree.
    const merges = Array.from({ length: 8 }, () => mergeMarkdown("x\n", "x\nmine\n", "x\ntheirs\n"));
    expect(new Set(merges).size).toBe(1);
  });

  it("counts local heads as confirmed only when they lie in the remote history", () => {
    const base = A.from({ t: "a" });
    const local = A.change(A.clone(base), (d) => void (d.t = "b"));
    const other = A.change(A.clone(base), (d) => void (d.t = "c"));
    const merged = A.merge(A.clone(local), other);
    expect(headsContained(merged, A.getHeads(merged), A.getHeads(local))).toBe(true);
    expect(headsContained(merged, A.getHeads(other), A.getHeads(local))).toBe(false);
    expect(headsContained(merged, A.getHeads(local), A.getHeads(local))).toBe(true);
    // Ancestors of the remote heads count; an unknown remote head or none at all reaches nothing.
    expect(headsContained(merged, A.getHeads(merged), A.getHeads(base))).toBe(true);
    expect(headsContained(merged, A.getHeads(base), A.getHeads(local))).toBe(false);
    expect(headsContained(merged, ["00".repeat(32), ...A.getHeads(local)], A.getHeads(base))).toBe(true);
    expect(headsContained(merged, ["00".repeat(32)], A.getHeads(local))).toBe(false);
    expect(headsContained(merged, [], A.getHeads(local))).toBe(false);
  });
});

describe("a file is taken for a note only where this device materialised that note", () => {
  const h = contentHash;
  // Each case: the workspace, this device's map, the folder and the documents before a reconcile; what the folder holds after.
  const cases: {
    name: string;
    notes: WorkspaceIndexDoc["notes"];
    map: MaterializedMap;
    files: Record<string, string>;
    texts: Record<string, string>;
    after: Record<string, string>;
    events: SyncEvent[];
  }[] = [
    {
      name: "a new note at the name of a note deleted before is imported, not trashed",
      notes: { "automerge:old": { relativePath: "Untitled.md", deletedAt: 1 } },
      map: {},
      files: { "Untitled.md": "new note" },
      texts: { "automerge:old": "old note" },
      after: { "Untitled.md": "new note" },
      events: [],
    },
    {
      name: "a letter-case variant of a deleted note's name is a new note",
      notes: { "automerge:old": { relativePath: "todo.md", deletedAt: 1 } },
      map: { "automerge:old": { path: "todo.md", hash: h("old") } },
      files: { "TODO.md": "new list" },
      texts: { "automerge:old": "old" },
      after: { "TODO.md": "new list" },
      events: [],
    },
    {
      name: "the file this device materialised for a note deleted elsewhere goes to the Trash",
      notes: { "automerge:old": { relativePath: "todo.md", deletedAt: 1 } },
      map: { "automerge:old": { path: "todo.md", hash: h("old") } },
      files: { "todo.md": "old" },
      texts: { "automerge:old": "old" },
      after: {},
      events: [{ kind: "trashed", path: "todo.md" }],
    },
    {
      name: "edits this device never synced outlive a delete elsewhere as a conflict copy",
      notes: { "automerge:old": { relativePath: "todo.md", deletedAt: 1 } },
      map: { "automerge:old": { path: "todo.md", hash: h("old") } },
      files: { "todo.md": "old and unsynced" },
      texts: { "automerge:old": "old" },
      after: { "todo (conflict).md": "old and unsynced" },
      events: [{ kind: "conflict-copy", path: "todo (conflict).md" }],
    },
    {
      name: "a file at the name of a note this device never had keeps its text beside the note's",
      notes: { "automerge:day": { relativePath: "2026-12-24.md" } },
      map: {},
      files: { "2026-12-24.md": "written here" },
      texts: { "automerge:day": "written there" },
      after: { "2026-12-24.md": "written here", "2026-12-24 (conflict).md": "written there" },
      events: [{ kind: "conflict-copy", path: "2026-12-24 (conflict).md" }],
    },
    {
      name: "a file whose name differs only in letter case from a note this device never had is a note of its own",
      notes: { "automerge:up": { relativePath: "TODO.md" } },
      map: {},
      files: { "todo.md": "written here" },
      texts: { "automerge:up": "written there" },
      after: { "todo.md": "written here", "todo (conflict).md": "written there" },
      events: [],
    },
    {
      name: "a file at a renamed note's new name is a note of its own, not spliced into the renamed one",
      notes: { "automerge:r": { relativePath: "b.md" } },
      map: { "automerge:r": { path: "a.md", hash: h("r") } },
      files: { "a.md": "r", "b.md": "untracked" },
      texts: { "automerge:r": "r" },
      after: { "b.md": "untracked", "b (conflict).md": "r" },
      events: [],
    },
    {
      name: "a note renamed elsewhere keeps the edit made to its file here",
      notes: { "automerge:r": { relativePath: "b.md" } },
      map: { "automerge:r": { path: "a.md", hash: h("r") } },
      files: { "a.md": "r edited" },
      texts: { "automerge:r": "r" },
      after: { "b.md": "r edited" },
      events: [{ kind: "merged", path: "a.md" }],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const index: WorkspaceIndexDoc = { notes: { ...c.notes } };
      const texts = { ...c.texts };
      const { disk, ctx, events, trashed } = context(index, texts, c.files);
      let map = await reconcileWorkspace(c.map, ctx);
      expect(Object.fromEntries(disk)).toEqual(c.after);
      expect(events).toEqual(c.events);
      const live = Object.entries(index.notes).filter(([, entry]) => entry.deletedAt === undefined);
      // Every file is a note of the workspace holding its text, and more passes change nothing.
      expect(live.map(([docId]) => texts[docId]).sort()).toEqual(Object.values(c.after).sort());
      for (let pass = 0; pass < 3; pass += 1) map = await reconcileWorkspace(map, ctx);
      expect(Object.fromEntries(disk)).toEqual(c.after);
      expect(trashed.length).toBe(c.events.filter((event) => event.kind === "trashed").length);
    });
  }

  it("keeps a renamed note's file and a file at its new name apart when the rename arrives while running", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:r": { relativePath: "b.md" } } };
    const texts = { "automerge:r": "r" };
    const { disk, ctx } = context(index, texts, { "a.md": "r", "b.md": "untracked" });
    let map: MaterializedMap = { "automerge:r": { path: "a.md", hash: contentHash("r") } };
    for (let pass = 0; pass < 4; pass += 1) map = await applyIndexChanges(map, ctx);
    expect(Object.fromEntries(disk)).toEqual({ "b.md": "untracked", "b (conflict).md": "r" });
    expect(texts["automerge:r"]).toBe("r");
    expect(Object.keys(index.notes)).toHaveLength(2);
  });

  it("renames, deletes and restores past a listed note whose document went missing", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:gone": { relativePath: "gone.md" }, "automerge:ok": { relativePath: "ok.md" } } };
    const { disk, ctx, exec } = context(index, { "automerge:ok": "ok" }, { "ok.md": "ok" });
    const read = exec.docs.read;
    exec.docs.read = async (docId) => (docId === "automerge:gone" ? Promise.reject(new NoteUnavailableError(docId, "no")) : read(docId));
    exec.docs.rename = async (docId, path) => void (index.notes[docId]!.relativePath = path);
    const reported: string[] = [];
    ctx.onUnavailable = (error) => reported.push(error.docId);
    const map = await renameNoteDoc("automerge:ok", "moved.md", { "automerge:ok": { path: "ok.md", hash: contentHash("ok") } }, ctx);
    expect(Object.fromEntries(disk)).toEqual({ "moved.md": "ok" });
    expect(Object.keys(map)).toEqual(["automerge:ok"]);
    expect(reported).toEqual(["automerge:gone"]);
  });
});

describe("a file edited while its document changed elsewhere", () => {
  it("takes the file's edit into the document on top of the text this device materialised", async () => {
    const repo = new Repo({ network: [] });
    const base = "# N\n\nfirst\n\nlast\n";
    const note = repo.create({ markdown: base, file: { id: "n.md", relativePath: "n.md" } });
    const indexHandle = repo.create<WorkspaceIndexDoc>({ notes: { [note.url]: { relativePath: "n.md" } } });
    const docs = createVaultDocs(repo, indexHandle);
    const folder = memoryFolder({ "n.md": base.replace("last", "last from here") });
    const ctx: MaterializerContext = {
      getIndex: () => indexHandle.doc(),
      scan: async () => new Map([...folder.disk].map(([path, text]) => [path, { text, hash: contentHash(text) }])),
      exec: { fs: folder.fs, docs, hash: contentHash },
    };
    const materialized: MaterializedMap = { [note.url]: { path: "n.md", hash: contentHash(base), heads: note.heads() } };
    // Another device's edit reaches the document before the reconcile, and one more while it runs.
    note.change((doc) => A.updateText(doc, ["markdown"], base.replace("first", "first from there")));
    const readState = docs.readState!;
    docs.readState = async (...args) => {
      const state = await readState(...args);
      note.change((doc) => A.updateText(doc, ["markdown"], doc.markdown.replace("# N", "# N again")));
      return state;
    };
    const map = await reconcileWorkspace(materialized, ctx);
    expect(note.doc().markdown).toBe("# N again\n\nfirst from there\n\nlast from here\n");
    await writeDocToFile(note.url, map, ctx);
    expect(folder.disk.get("n.md")).toBe("# N again\n\nfirst from there\n\nlast from here\n");
    await repo.shutdown();
  });

  it("shows, writes and records the merged text when the device's first change of a loaded note goes in at older heads", async () => {
    // The other device's actor sorts after any this device gets: then
    // Automerge's own `changeAt` left the shown text with the edit at its
    // offset in the old text, inside the paragraph that arrived, and that
    // paragraph twice, while the history itself was right.
    const elsewhere = "ff".repeat(16);
    const paragraphs = ["# Note", "first paragraph", "second one", "third, a longer paragraph of prose", "last"];
    const text = (list: string[]) => `${list.join("\n\n")}\n`;
    for (let seed = 0; seed < 16; seed += 1) {
      const base = text(paragraphs);
      let origin = A.from({ markdown: base, file: { id: "n.md", relativePath: "n.md" } }, elsewhere);
      const at = encodeHeads(A.getHeads(origin));
      const theirs = [...paragraphs];
      theirs.splice(1 + (seed % 4), 0, `elsewhere mk${seed}a`);
      if (seed % 3 === 0) theirs.splice(theirs.length - 1, 1);
      origin = A.change(origin, (doc) => A.updateText(doc, ["markdown"], text(theirs)));
      const mine = [...paragraphs];
      mine.splice(1 + ((seed * 7) % 5), 0, `edit mk${seed}b`);
      if (seed % 2 === 0) mine[mine.indexOf("first paragraph")] = "first paragraph, reworded";
      const repo = new Repo({ network: [] });
      // Loaded as a device loads it: under an actor of its own that made no change yet.
      const note = repo.import<NoteDoc>(A.save(origin));
      const indexHandle = repo.create<WorkspaceIndexDoc>({ notes: { [note.url]: { relativePath: "n.md" } } });
      const docs = createVaultDocs(repo, indexHandle);
      const folder = memoryFolder({ "n.md": text(mine) });
      const ctx: MaterializerContext = {
        getIndex: () => indexHandle.doc(),
        scan: async () => new Map([...folder.disk].map(([path, t]) => [path, { text: t, hash: contentHash(t) }])),
        exec: { fs: folder.fs, docs, hash: contentHash },
      };
      let map = await reconcileWorkspace({ [note.url]: { path: "n.md", hash: contentHash(base), heads: at } }, ctx);
      const merged = A.load<NoteDoc>(A.save(note.doc())).markdown;
      const context = `seed ${seed}: ${JSON.stringify(merged)}`;
      for (const word of [`mk${seed}a`, `mk${seed}b`]) expect(merged.split(word).length, context).toBe(2);
      expect(note.doc().markdown, context).toBe(merged);
      // The entry's heads are where the document holds the file's text, for the file's next edit.
      expect(map[note.url]!.hash, context).toBe(contentHash(text(mine)));
      expect(A.view(note.doc(), decodeHeads(map[note.url]!.heads as UrlHeads)).markdown, context).toBe(text(mine));
      map = await writeDocToFile(note.url, map, ctx);
      expect(folder.disk.get("n.md"), context).toBe(merged);
      expect(map[note.url]!.hash, context).toBe(contentHash(merged));
      await repo.shutdown();
    }
  });

  it("keeps both texts when the map holds no heads and both sides changed", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:n": { relativePath: "n.md" } } };
    const texts = { "automerge:n": "theirs" };
    const { disk, ctx, events } = context(index, texts, { "n.md": "mine" });
    await reconcileWorkspace({ "automerge:n": { path: "n.md", hash: contentHash("base") } }, ctx);
    expect(Object.fromEntries(disk)).toEqual({ "n.md": "mine", "n (conflict).md": "theirs" });
    expect(texts["automerge:n"]).toBe("mine");
    expect(events).toEqual([{ kind: "conflict-copy", path: "n (conflict).md" }]);
  });
});
