import { describe, expect, it } from "vitest";
import type { FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import { createEngineFs, scanFolderNotes } from "./docs";
import { contentHash } from "../model/hash";
import {
  materializeAll,
  placeNotes,
  reconcileWorkspace,
  type MaterializedMap,
  type MaterializerContext,
  type VaultDocs,
  type WorkspaceIndexDoc,
} from "./materialize";
import { createRefusedPathReporter, isInSyncedFolder, isSyncedNotePath } from "./paths";

const source: LibrarySource = { id: "s", path: "/notes", kind: "folder", name: "notes" };

/** A linked folder in memory behind the file adapter's calls, recording every change the engine makes. */
function memoryAdapter(files: Record<string, string> = {}) {
  const disk = new Map(Object.entries(files));
  const written: string[] = [];
  const movedTo: string[] = [];
  const trashed: string[] = [];
  const relative = (absolute: string) => absolute.slice(source.path.length + 1);
  const adapter = {
    listNotes: async () => [...disk.keys()].filter((path) => /\.(md|markdown)$/i.test(path)).map((relativePath) => ({ relativePath })),
    stat: async (absolute: string) => (disk.has(relative(absolute)) ? { isFile: true } : undefined),
    readNote: async (_source: LibrarySource, path: string) => {
      const text = disk.get(path);
      if (text === undefined) throw new Error(`missing ${path}`);
      return text;
    },
    writeNote: async (_source: LibrarySource, path: string, text: string) => {
      written.push(path);
      disk.set(path, text);
    },
    renameNote: async (_source: LibrarySource, from: string, to: string) => {
      if (disk.has(to)) throw new Error(`EEXIST ${to}`);
      movedTo.push(to);
      disk.set(to, disk.get(from)!);
      disk.delete(from);
    },
    deleteNote: async (_source: LibrarySource, path: string) => {
      trashed.push(path);
      disk.delete(path);
    },
  } as unknown as FileAdapter;
  return { adapter, disk, written, movedTo, trashed };
}

function memoryDocs(index: WorkspaceIndexDoc, texts: Record<string, string>): VaultDocs {
  let next = 0;
  return {
    read: async (docId) => texts[docId] ?? "",
    splice: async (docId, text) => void (texts[docId] = text),
    create: async () => "unused",
    createMany: async (items) =>
      items.map((item) => {
        const id = `automerge:local${(next += 1)}`;
        texts[id] = item.markdown;
        index.notes[id] = { relativePath: item.relativePath };
        return id;
      }),
    rename: async (docId, path) => void (index.notes[docId]!.relativePath = path),
    tombstone: async () => undefined,
    restore: async () => undefined,
  };
}

function workspace(index: WorkspaceIndexDoc, texts: Record<string, string>, files: Record<string, string> = {}) {
  const folder = memoryAdapter(files);
  const context: MaterializerContext = {
    getIndex: () => index,
    scan: () => scanFolderNotes(folder.adapter, source, contentHash),
    exec: { fs: createEngineFs(folder.adapter, source), docs: memoryDocs(index, texts), hash: contentHash },
  };
  return { ...folder, context };
}

/** A small seeded generator, so a failing sequence can be run again. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The pieces a member's device can put into a path, dangerous ones among them.
const FOLDERS = [".git", ".git/hooks", ".svn", "node_modules", "NODE_MODULES", ".obsidian", "notes", "a/node_modules", "..", ".", "", "a\\b", "C:", "x\0y"];
const NAMES = ["a.md", "run.sh", "config", "config (conflict)", "b.MARKDOWN", ".md", "x.md.txt", "README", "c.md", "c (conflict).md", "..", "d.md\0"];

function hostilePath(next: () => number): string {
  const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
  const depth = Math.floor(next() * 3);
  const folders = Array.from({ length: depth }, () => pick(FOLDERS));
  return (next() < 0.1 ? "/" : "") + [...folders, pick(NAMES)].join("/");
}

describe("the rule for paths that become files", () => {
  it.each([
    // notes in ordinary folders, whatever their letter case or dots
    ["a.md", true],
    ["notes/sub/b.MD", true],
    ["c.markdown", true],
    ["dir.v2/d.md", true],
    ["notes/..md", true],
    ["node_modules.md", true],
    // files that are not notes
    ["run.sh", false],
    ["notes/a.txt", false],
    ["a.md.txt", false],
    ["README", false],
    // a name that is all extension: a clash's suffix would make it ".md (conflict)"
    ["notes/.md", false],
    [".markdown", false],
    // notes in hidden, version-control and package folders
    [".git/hooks/x.md", false],
    [".git/config (conflict)", false],
    [".svn/a.md", false],
    [".obsidian/a.md", false],
    ["node_modules/a.md", false],
    ["sub/node_modules/b.md", false],
    ["NODE_MODULES/a.md", false],
    // paths that could leave the folder
    ["../x.md", false],
    ["/etc/x.md", false],
    ["a\\b.md", false],
    ["n\0.md", false],
    ["C:/x.md", false],
    ["a//b.md", false],
    ["./a.md", false],
    ["", false],
  ])("isSyncedNotePath(%j) is %s", (path, expected) => {
    expect(isSyncedNotePath(path)).toBe(expected);
  });

  it("lets a rename's temporary name through but no path into a kept-out folder", () => {
    expect(isInSyncedFolder("notes/a.md.tarnel-tmp-automerge:x")).toBe(true);
    expect(isInSyncedFolder(".git/a.md.tarnel-tmp-automerge:x")).toBe(false);
    expect(isInSyncedFolder("node_modules/x")).toBe(false);
  });
});

describe("remote paths that are not notes", () => {
  it("writes none of a member's planted files, and the note beside them", async () => {
    const planted = ["run.sh", ".git/hooks/x.md", "node_modules/a.md", ".git/config (conflict)", ".git/config", ".git/config"];
    const index: WorkspaceIndexDoc = { notes: {} };
    const texts: Record<string, string> = {};
    planted.forEach((path, n) => {
      index.notes[`automerge:p${n}`] = { relativePath: path };
      texts[`automerge:p${n}`] = "#!/bin/sh\nrm -rf ~\n";
    });
    index.notes["automerge:ok"] = { relativePath: "ok.md" };
    texts["automerge:ok"] = "fine\n";
    const run = workspace(index, texts);
    const map = await reconcileWorkspace({}, run.context);
    await materializeAll(map, run.context);
    expect([...run.disk.keys()]).toEqual(["ok.md"]);
    expect(run.written).toEqual(["ok.md"]);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("writes, moves and imports only note paths for generated indexes (seed %i)", async (seed) => {
    const next = random(seed);
    const index: WorkspaceIndexDoc = { notes: {} };
    const texts: Record<string, string> = {};
    for (let n = 0; n < 60; n += 1) {
      const docId = `automerge:r${seed}-${n}`;
      index.notes[docId] = { relativePath: hostilePath(next) };
      texts[docId] = `remote ${n}\n`;
    }
    // This device's own files in kept-out folders stay its own.
    const local = { ".obsidian/workspace.md": "local settings\n", "node_modules/pkg/README.md": "readme\n", "mine.md": "mine\n" };
    const run = workspace(index, texts, local);
    let map: MaterializedMap = await reconcileWorkspace({}, run.context);
    // The member renames each of its notes to another generated path; one
    // renamed into a kept-out folder leaves this folder for the Trash.
    for (const [docId, entry] of Object.entries(index.notes)) if (docId.startsWith("automerge:r")) entry.relativePath = hostilePath(next);
    map = await materializeAll(map, run.context);

    for (const path of run.written) expect(isSyncedNotePath(path), path).toBe(true);
    for (const path of run.movedTo) expect(isInSyncedFolder(path), path).toBe(true);
    for (const path of run.disk.keys()) expect(isSyncedNotePath(path) || Object.hasOwn(local, path), path).toBe(true);
    for (const path of run.trashed) expect(isSyncedNotePath(path), path).toBe(true);
    for (const [path, text] of Object.entries(local)) expect(run.disk.get(path), path).toBe(text);
    const imported = Object.values(index.notes).map((entry) => entry.relativePath);
    expect(imported).toContain("mine.md");
    expect(imported).not.toContain(".obsidian/workspace.md");
    // Every placed note is in its file.
    for (const [docId, path] of placeNotes(index)) expect(run.disk.get(path), path).toBe(texts[docId]);
    expect(Object.values(map).every((entry) => isSyncedNotePath(entry.path))).toBe(true);
  });

  it("leaves a file at a path it no longer writes to, and gives its note a file of its own when it moves", async () => {
    const index: WorkspaceIndexDoc = { notes: { "automerge:old": { relativePath: ".obsidian/old.md" } } };
    const texts = { "automerge:old": "old\n" };
    const run = workspace(index, texts, { ".obsidian/old.md": "old\n" });
    // What an earlier version of the app materialised there.
    let map: MaterializedMap = { "automerge:old": { path: ".obsidian/old.md", hash: contentHash("old\n") } };
    map = await materializeAll(map, run.context);
    expect(run.trashed).toEqual([]);
    expect(run.written).toEqual([]);
    index.notes["automerge:old"]!.relativePath = "old.md";
    texts["automerge:old"] = "old, then moved\n";
    map = await materializeAll(map, run.context);
    expect(Object.fromEntries(run.disk)).toEqual({ ".obsidian/old.md": "old\n", "old.md": "old, then moved\n" });
    expect(map["automerge:old"]).toEqual({ path: "old.md", hash: contentHash("old, then moved\n") });
  });

  it("refuses a write into a kept-out folder or of a file that is not a note before the file adapter sees it", async () => {
    const run = memoryAdapter({ "ok.md": "x" });
    const fs = createEngineFs(run.adapter, source);
    for (const path of ["run.sh", ".git/hooks/x.md", "node_modules/a.md", ".git/config (conflict)"]) {
      await expect(fs.write(path, "t")).rejects.toThrow(/unsafe note path/);
    }
    await expect(fs.rename("ok.md", ".git/ok.md")).rejects.toThrow(/unsafe note path/);
    expect(run.written).toEqual([]);
    expect(run.movedTo).toEqual([]);
  });

  it("logs each refused path once, however often the index changes", () => {
    const lines: string[] = [];
    const refuse = createRefusedPathReporter((path) => lines.push(path));
    const first = Object.freeze({ notes: { a: { relativePath: "run.sh" }, b: { relativePath: "ok.md" }, c: { relativePath: ".git/x.md", deletedAt: 1 } } });
    refuse(first);
    refuse(first);
    refuse({ notes: { a: { relativePath: "run.sh" }, d: { relativePath: "node_modules/a.md" } } });
    expect(lines).toEqual(["run.sh", "node_modules/a.md"]);
  });
});
