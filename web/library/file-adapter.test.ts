import { chmod, lstat, mkdir, readdir, readFile, readlink, rm, stat, symlink, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { foldKey } from "../model/notenames";
import { createFileAdapter, emptyListingProblems, type FileAdapter, type WatchEvent } from "./file-adapter";
import type { LibrarySource } from "./state";
import { createTempLibrary, writeTree } from "./testing/node-port";

let lib: Awaited<ReturnType<typeof createTempLibrary>>;
let adapter: FileAdapter;
let folder: LibrarySource;

const pinned = (path: string): LibrarySource => ({ id: "p", path, kind: "file", name: "pinned" });

beforeEach(async () => {
  lib = await createTempLibrary();
  adapter = createFileAdapter(lib.port);
  folder = { id: "f", path: lib.notes, kind: "folder", name: "Notes" };
});
afterEach(() => lib.cleanup());

describe("listNotes", () => {
  it("lists note files depth first without links or skipped folders, in locale order", async () => {
    await writeTree(lib.notes, {
      "c.MD": "c",
      "a.md": "a",
      "B.markdown": "b",
      "d.txt": "d",
      ".hidden.md": "h",
      ".md": "",
      "sub/g.md": "g",
      "sub/deeper/h.md": "h",
      ".git/f.md": "f",
      ".svn/f.md": "f",
      "node_modules/f.md": "f",
      ".GIT/kept.md": "k",
      "folder.md/inside.md": "i",
    });
    await symlink(join(lib.notes, "a.md"), join(lib.notes, "e.md"));
    await symlink(join(lib.notes, "sub"), join(lib.notes, "linked"));
    const notes = await adapter.listNotes(folder);
    expect(notes.map((note) => note.relativePath)).toEqual([
      ".GIT/kept.md",
      ".hidden.md",
      ".md",
      "a.md",
      "B.markdown",
      "c.MD",
      "folder.md/inside.md",
      "sub/deeper/h.md",
      "sub/g.md",
    ]);
    const info = await stat(join(lib.notes, "sub/g.md"));
    expect(notes.find((note) => note.relativePath === "sub/g.md")).toEqual({
      name: "g.md",
      relativePath: "sub/g.md",
      size: 1,
      modifiedAt: info.mtimeMs,
    });
  });

  it("lists a pinned file as one note, and as nothing once it has vanished or a folder took its place", async () => {
    const path = join(lib.root, "Plan.md");
    await writeFile(path, "hello");
    expect(await adapter.listNotes(pinned(path))).toEqual([
      { name: "Plan.md", relativePath: "", size: 5, modifiedAt: (await stat(path)).mtimeMs },
    ]);
    expect(await adapter.listNotes(pinned(join(lib.root, "gone.md")))).toEqual([]);
    await writeTree(lib.root, { "Folder.md/Inside.md": "inside" });
    expect(await adapter.listNotes(pinned(join(lib.root, "Folder.md")))).toEqual([]);
  });

  it("fails the whole listing of a folder that has vanished or cannot be read", async () => {
    await expect(adapter.listNotes({ ...folder, path: join(lib.root, "missing") })).rejects.toThrow(/ENOENT/);
    if (process.getuid?.() === 0) return; // root reads everything
    await writeTree(lib.notes, { "locked/x.md": "x" });
    await chmod(join(lib.notes, "locked"), 0);
    await expect(adapter.listNotes(folder)).rejects.toThrow(/EACCES/);
  });

  describe("with a place to say what it left out", () => {
    /** The port, with reading the folders at these relative paths refused as the system refuses an unreadable one. */
    const refusing = (...relativePaths: string[]) => {
      const refused = new Set(relativePaths.map((path) => join(lib.notes, path)));
      const deny = (path: string) => {
        if (refused.has(path)) throw new Error(`failed to read directory ${path}: Permission denied (os error 13)`);
      };
      return {
        ...lib.port,
        readDir: async (path: string) => (deny(path), lib.port.readDir(path)),
        readDirCounting: async (path: string) => (deny(path), lib.port.readDirCounting!(path)),
      };
    };

    it("lists what it can read and names each folder it could not", async () => {
      await writeTree(lib.notes, { "a.md": "a", "lost+found/x.md": "x", "Work/b.md": "b", "Work/Private/c.md": "c", "Work/Private/deeper/d.md": "d" });
      const port = refusing("lost+found", "Work/Private");
      const problems = emptyListingProblems();
      const notes = await createFileAdapter(port).listNotes(folder, problems);
      expect(notes.map((note) => note.relativePath)).toEqual(["a.md", "Work/b.md"]);
      expect([problems.unreadableFolders.sort(), problems.skippedNames]).toEqual([["Work/Private", "lost+found"], 0]);
      // Listed again after a change inside it: the same.
      const again = emptyListingProblems();
      const relisted = await createFileAdapter(port).relistNotes!(folder, notes, ["Work"], again);
      expect(relisted.map((note) => note.relativePath)).toEqual(["a.md", "Work/b.md"]);
      expect(again.unreadableFolders).toEqual(["Work/Private"]);
    });

    it("still fails for the source's own folder, and without a place to say so for any folder", async () => {
      await writeTree(lib.notes, { "a.md": "a", "locked/x.md": "x" });
      await expect(createFileAdapter(refusing("")).listNotes(folder, emptyListingProblems())).rejects.toThrow(/Permission denied/);
      // Sync lists without one: an unreadable folder's notes must not look deleted to it.
      await expect(createFileAdapter(refusing("locked")).listNotes(folder)).rejects.toThrow(/Permission denied/);
    });

    it("counts the files whose names are not UTF-8, which it leaves out", async () => {
      await writeTree(lib.notes, { "a.md": "a", "sub/b.md": "b" });
      // Latin-1 names, as an old archive or another system leaves them.
      await writeFile(Buffer.concat([Buffer.from(`${lib.notes}/`), Buffer.from([0x4e, 0xe4, 0x63, 0x68, 0x74, 0x2e, 0x6d, 0x64])]), "x");
      await writeFile(Buffer.concat([Buffer.from(`${lib.notes}/sub/`), Buffer.from([0xff, 0x2e, 0x6d, 0x64])]), "y");
      const problems = emptyListingProblems();
      const notes = await adapter.listNotes(folder, problems);
      expect(notes.map((note) => note.relativePath)).toEqual(["a.md", "sub/b.md"]);
      expect(problems).toEqual({ unreadableFolders: [], skippedNames: 2, backslashNames: 0 });
    });

    // Names other programs leave on this system. Every note listed must open,
    // take a write and be renamed; a name the library's paths cannot hold (a
    // backslash, which every note path refuses) is left out and counted, with
    // everything in a folder of such a name, instead of listed and then
    // failing at every action.
    it("lists only notes it can open, and counts the names it cannot use", async () => {
      const usable = [
        "with space.md",
        "new\nline.md",
        "-leading dash.md",
        "emoji 🎉.md",
        "cafe\u0301 nfd.md",
        "caf\u00e9 nfc.md",
        `${"x".repeat(200)}.md`,
        ".hidden.md",
        "colon: \"quoted\" <angle> |pipe| *star?.md",
        "tab\tand\u200bzero width.md",
        "sub dir/inner.md",
      ];
      await writeTree(lib.notes, {
        ...Object.fromEntries(usable.map((name) => [name, `# ${name}\n`])),
        "back\\slash.md": "b",
        "dir\\with\\bs/inside.md": "i",
        "dir\\with\\bs/deeper/more.md": "m",
        "plain\\picture.png": "p",
      });
      const problems = emptyListingProblems();
      const notes = await adapter.listNotes(folder, problems);
      expect(notes.map((note) => note.relativePath).sort()).toEqual([...usable].sort());
      expect(problems).toEqual({ unreadableFolders: [], skippedNames: 0, backslashNames: 2 });
      for (const { relativePath } of notes) {
        expect(await adapter.readNote(folder, relativePath)).toBe(`# ${relativePath}\n`);
        await adapter.writeNote(folder, relativePath, "written");
        await adapter.renameNote(folder, relativePath, `${relativePath}.md`);
        expect(await readFile(join(lib.notes, `${relativePath}.md`), "utf8")).toBe("written");
      }
    });
  });

  it.each([
    ["one by one", { stat: async () => Promise.reject(new Error("EIO")) }],
    ["in one call, answered with an error", { statFiles: async (paths: readonly string[]) => paths.map(() => new Error("EIO")) }],
    ["in one call that failed", { statFiles: async () => Promise.reject(new Error("bridge gone")) }],
  ])("lists a note without size and time when its metadata cannot be read (%s)", async (_case, failing) => {
    await writeTree(lib.notes, { "a.md": "a", "b.md": "bb" });
    const port = { ...lib.port, ...failing };
    expect(await createFileAdapter(port).listNotes(folder)).toEqual([
      { name: "a.md", relativePath: "a.md" },
      { name: "b.md", relativePath: "b.md" },
    ]);
  });

  it("lists with size and time read in one call when the platform can", async () => {
    await writeTree(lib.notes, { "a.md": "a", "sub/b.md": "bb" });
    const asked: string[][] = [];
    const port = {
      ...lib.port,
      stat: async () => Promise.reject(new Error("asked one by one")),
      statFiles: async (paths: readonly string[]) => {
        asked.push([...paths]);
        return Promise.all(paths.map((path) => lib.port.stat(path)));
      },
    };
    const notes = await createFileAdapter(port).listNotes(folder);
    expect(asked).toHaveLength(1);
    expect(notes.map(({ relativePath, size }) => [relativePath, size])).toEqual([
      ["a.md", 1],
      ["sub/b.md", 2],
    ]);
  });
});

describe("reading and writing text", () => {
  const bom = [0xef, 0xbb, 0xbf];
  const utf8 = (text: string) => [...Buffer.from(text, "utf8")];

  // Every one of these comes back byte for byte after a read and a write.
  it.each([
    ["plain UTF-8", utf8("# Plan\n\nÜber 🙂\n")],
    ["a byte-order mark", [...bom, ...utf8("# Plan\r\n")]],
    ["only a byte-order mark", bom],
    ["an empty file", []],
    ["CRLF without a final newline", utf8("a\r\nb")],
  ])("round-trips %s", async (_label, bytes) => {
    await writeFile(join(lib.notes, "n.md"), Uint8Array.from(bytes));
    const text = await adapter.readNote(folder, "n.md");
    expect(text.startsWith("\uFEFF")).toBe(bytes[0] === 0xef);
    await adapter.writeNote(folder, "n.md", text);
    expect([...(await readFile(join(lib.notes, "n.md")))]).toEqual(bytes);
  });

  it("fails a strict read of invalid UTF-8 while a prefix read replaces it", async () => {
    await writeFile(join(lib.notes, "bad.md"), Uint8Array.from([...bom, 0x61, 0xff, 0x62, 0xc3, 0xa9]));
    await expect(adapter.readNote(folder, "bad.md")).rejects.toThrow();
    expect(await adapter.readNotePrefix(folder, "bad.md", 100)).toBe("\uFEFFa\uFFFDbé");
    // Cut inside the two bytes of "é".
    expect(await adapter.readNotePrefix(folder, "bad.md", 7)).toBe("\uFEFFa\uFFFDb\uFFFD");
    expect(await adapter.readNotePrefix(folder, "bad.md", 0)).toBe("");
  });

  it("creates missing parent folders and leaves no temporary file", async () => {
    await adapter.writeNote(folder, "x/y/z.md", "deep");
    expect(await readFile(join(lib.notes, "x/y/z.md"), "utf8")).toBe("deep");
    expect(await readdir(join(lib.notes, "x/y"))).toEqual(["z.md"]);
  });

  it("keeps the mode of a replaced note and writes a linked pinned file at its real path", async () => {
    const real = join(lib.root, "real.md");
    const link = join(lib.root, "link.md");
    await writeFile(real, "old", { mode: 0o604 });
    await symlink(real, link);
    await adapter.writeNote(pinned(link), "", "new");
    expect((await lstat(link)).isSymbolicLink()).toBe(true);
    expect(await readlink(link)).toBe(real);
    expect(await readFile(real, "utf8")).toBe("new");
    expect((await stat(real)).mode & 0o777).toBe(0o604);
  });

  it("fails a write over a folder without leaving a temporary file", async () => {
    await mkdir(join(lib.notes, "dir.md"));
    await expect(adapter.writeNote(folder, "dir.md", "x")).rejects.toThrow();
    expect(await readdir(lib.notes)).toEqual(["dir.md"]);
  });
});

describe("readNotes", () => {
  // The same answers with the platform's batch read and without it (one file after another).
  it.each([["a batch read", true], ["single reads", false]])("answers each note in order through %s", async (_label, batched) => {
    await writeTree(lib.notes, { "a.md": "# A", "Sub/b.md": "\uFEFFb" });
    await writeFile(join(lib.notes, "bad.md"), Uint8Array.from([0x61, 0xff]));
    const port = batched ? lib.port : { ...lib.port, readTextFiles: undefined };
    const answers = await createFileAdapter(port).readNotes!(folder, ["a.md", "../x.md", "missing.md", "bad.md", "Sub/b.md"]);
    expect(answers[0]).toBe("# A");
    expect(answers[1]).toBeInstanceOf(Error);
    expect((answers[1] as Error).message).toMatch(/^Invalid note path "\.\.\/x\.md"/);
    expect(answers[2]).toBeInstanceOf(Error);
    expect(answers[3]).toBeInstanceOf(Error);
    expect(answers[4]).toBe("\uFEFFb");
    expect(await createFileAdapter(port).readNotes!(pinned(join(lib.notes, "a.md")), [""])).toEqual(["# A"]);
  });
});

describe("paths from callers", () => {
  // None of these may reach the file system.
  it.each(["../outside.md", "/etc/passwd", "a//b.md", "a/./b.md", "sub/../../x.md", "a\\b.md", "a\0.md", "", "dir/"])(
    "refuses %j everywhere",
    async (path) => {
      await writeTree(lib.root, { "outside.md": "secret" });
      await expect(adapter.readNote(folder, path)).rejects.toThrow(/Invalid note path/);
      await expect(adapter.readNotePrefix(folder, path, 10)).rejects.toThrow(/Invalid note path/);
      await expect(adapter.writeNote(folder, path, "x")).rejects.toThrow(/Invalid note path/);
      await expect(adapter.createNote(folder, path)).rejects.toThrow(/Invalid note path/);
      await expect(adapter.deleteNote(folder, path)).rejects.toThrow(/Invalid note path/);
      await expect(adapter.renameNote(folder, "a.md", path)).rejects.toThrow(/Invalid note path|Invalid/);
      await expect(adapter.renameNote(folder, path, "b.md")).rejects.toThrow(/Invalid note path/);
      expect(await readFile(join(lib.root, "outside.md"), "utf8")).toBe("secret");
    },
  );
});

describe("createNote", () => {
  it("creates an empty note with its folders, exclusively", async () => {
    await adapter.createNote(folder, "Projects/2025/Plan.md");
    expect(await readFile(join(lib.notes, "Projects/2025/Plan.md"), "utf8")).toBe("");
    await writeTree(lib.notes, { "Inbox.md": "keep" });
    await expect(adapter.createNote(folder, "Inbox.md")).rejects.toThrow("A note named Inbox.md already exists.");
    await expect(adapter.createNote(folder, "Projects/2025/Plan.md")).rejects.toThrow(
      "A note named Projects/2025/Plan.md already exists.",
    );
    expect(await readFile(join(lib.notes, "Inbox.md"), "utf8")).toBe("keep");
  });

  it("never empties a file that appears between the test and the create", async () => {
    const port = {
      ...lib.port,
      exists: async (path: string) => {
        const found = await lib.port.exists(path);
        if (!found) await writeFile(path, "raced");
        return found;
      },
    };
    await expect(createFileAdapter(port).createNote(folder, "race.md")).rejects.toThrow(
      "A note named race.md already exists.",
    );
    expect(await readFile(join(lib.notes, "race.md"), "utf8")).toBe("raced");
  });

  it("refuses a pinned file source", async () => {
    await expect(adapter.createNote(pinned(join(lib.root, "P.md")), "x.md")).rejects.toThrow(
      "Notes can only be created inside folder sources.",
    );
  });
});

describe("renameNote", () => {
  it("renames within a folder, creating target folders, never over another note", async () => {
    await writeTree(lib.notes, { "Plan.md": "plan", "Other.md": "other" });
    await expect(adapter.renameNote(folder, "Plan.md", "Other.md")).rejects.toThrow(
      "A note named Other.md already exists.",
    );
    await expect(adapter.renameNote(folder, "Plan.md", "Plan.md")).rejects.toThrow(
      "A note named Plan.md already exists.",
    );
    expect(await adapter.renameNote(folder, "Plan.md", "Archive/2024/Plan.md")).toBe(
      join(lib.notes, "Archive/2024/Plan.md"),
    );
    expect(await readFile(join(lib.notes, "Archive/2024/Plan.md"), "utf8")).toBe("plan");
    expect(await readFile(join(lib.notes, "Other.md"), "utf8")).toBe("other");
  });

  it("allows a case-only rename that a case-insensitive volume reports as existing", async () => {
    await writeTree(lib.notes, { "Plan.md": "plan" });
    const insensitive = {
      ...lib.port,
      exists: async (path: string) =>
        (await lib.port.exists(path)) || (await readdir(lib.notes)).some((n) => join(lib.notes, n).toLowerCase() === path.toLowerCase()),
    };
    expect(await createFileAdapter(insensitive).renameNote(folder, "Plan.md", "plan.md")).toBe(join(lib.notes, "plan.md"));
    expect(await readdir(lib.notes)).toEqual(["plan.md"]);
  });

  describe("on a volume that ignores letter case and Unicode form, as a Mac's does", () => {
    const nfc = "Caf\u00e9.md";
    const nfd = "Cafe\u0301.md";
    /** Names that fold alike (`foldKey`) are one file there: the volume finds and refuses by that. */
    const foldingPort = () => {
      const holder = async (path: string) => {
        const names = await readdir(lib.notes).catch(() => []);
        return names.map((name) => join(lib.notes, name)).find((held) => foldKey(held) === foldKey(path));
      };
      return {
        ...lib.port,
        exists: async (path: string) => (await lib.port.exists(path)) || (await holder(path)) !== undefined,
        rename: async (from: string, to: string) => {
          const held = await holder(to);
          if (held !== undefined && foldKey(held) !== foldKey(from)) throw new Error(`failed to rename ${from}: File exists (os error 17)`);
          await lib.port.rename(from, to);
        },
      };
    };
    it.each([
      ["case only", "Plan.md", "plan.md", false],
      ["form only", nfc, nfd, false],
      ["case and form", nfc, "CAFE\u0301.md", false],
      ["a free name", "Plan.md", "Done.md", false],
      ["another note's name in another case and form", "Plan.md", "CAFE\u0301.md", true],
    ])("renames a folder note and a pinned file (%s), never onto another note", async (_case, from, to, other) => {
      for (const source of [folder, pinned(join(lib.notes, from))]) {
        await writeTree(lib.notes, { "Plan.md": "plan", [nfc]: "cafe" });
        const renamed = createFileAdapter(foldingPort()).renameNote(source, from, to);
        if (other) {
          await expect(renamed).rejects.toThrow(`A note named ${to} already exists.`);
          expect((await readdir(lib.notes)).sort()).toEqual([nfc, "Plan.md"].sort());
        } else {
          await expect(renamed).resolves.toBe(join(lib.notes, to));
          expect(await readFile(join(lib.notes, to), "utf8")).toBe(from === "Plan.md" ? "plan" : "cafe");
          expect(await readdir(lib.notes)).toHaveLength(2);
        }
        await rm(lib.notes, { recursive: true });
        await mkdir(lib.notes);
      }
    });
  });

  it("renames a pinned file within its folder by name", async () => {
    const path = join(lib.root, "Plan.md");
    await writeTree(lib.root, { "Plan.md": "plan", "Taken.md": "taken" });
    const source = pinned(path);
    await expect(adapter.renameNote(source, "", "Sub/Plan.md")).rejects.toThrow("Rename a pinned file without moving it.");
    await expect(adapter.renameNote(source, "", "Taken.md")).rejects.toThrow("A note named Taken.md already exists.");
    await expect(adapter.renameNote(source, "", "..")).rejects.toThrow(/Invalid note path/);
    expect(await adapter.renameNote(source, "", "Plan.md")).toBe(path);
    expect(await readFile(path, "utf8")).toBe("plan");
    expect(await adapter.renameNote(source, "", "Renamed.md")).toBe(join(lib.root, "Renamed.md"));
    expect(await readFile(join(lib.root, "Renamed.md"), "utf8")).toBe("plan");
  });

  it("refuses the rename when the platform finds a target the test missed", async () => {
    await writeTree(lib.notes, { "a.md": "a", "b.md": "b" });
    const blind = { ...lib.port, exists: async () => false };
    await expect(createFileAdapter(blind).renameNote(folder, "a.md", "b.md")).rejects.toThrow(/EEXIST/);
    expect(await readFile(join(lib.notes, "b.md"), "utf8")).toBe("b");
  });
});

describe("the Trash, stat, pickers and watching", () => {
  it("moves a folder note or the pinned file itself to the Trash", async () => {
    await writeTree(lib.notes, { "sub/Old.md": "old" });
    await adapter.deleteNote(folder, "sub/Old.md");
    const place = lib.port.trashed.get(join(lib.notes, "sub/Old.md"));
    expect(place && (await readFile(place, "utf8"))).toBe("old");
    await writeTree(lib.root, { "P.md": "p" });
    await adapter.deleteNote(pinned(join(lib.root, "P.md")), "ignored");
    expect(lib.port.trashed.has(join(lib.root, "P.md"))).toBe(true);
  });

  it("neither renames nor trashes a note whose path became a folder, which stays with all it holds", async () => {
    await writeTree(lib.notes, { "Plan.md/Inside.md": "inside", "Loose.md/Kept.md": "kept" });
    const refused = /failed to (rename|trash) .*: Is a directory \(os error 21\)/;
    await expect(adapter.renameNote(folder, "Plan.md", "Other.md")).rejects.toThrow(refused);
    await expect(adapter.renameNote(folder, "Plan.md", "Archive/Plan.md")).rejects.toThrow(refused);
    await expect(adapter.deleteNote(folder, "Plan.md")).rejects.toThrow(refused);
    await expect(adapter.renameNote(pinned(join(lib.notes, "Loose.md")), "", "Moved.md")).rejects.toThrow(refused);
    await expect(adapter.deleteNote(pinned(join(lib.notes, "Loose.md")), "")).rejects.toThrow(refused);
    expect(await readFile(join(lib.notes, "Plan.md/Inside.md"), "utf8")).toBe("inside");
    expect(await readFile(join(lib.notes, "Loose.md/Kept.md"), "utf8")).toBe("kept");
    expect((await readdir(lib.notes)).sort()).toEqual(["Loose.md", "Plan.md"]);
    expect(lib.port.trashed.size).toBe(0);
  });

  it("answers nothing from stat for a path it cannot examine", async () => {
    expect(await adapter.stat(lib.notes)).toEqual({ isDirectory: true });
    expect(await adapter.stat(join(lib.notes, "missing"))).toBeUndefined();
  });

  it("opens the pickers with their titles and filter and maps cancel to nothing", async () => {
    lib.port.dialogAnswers.push("/home/me/Notes", null, "/home/me/a.md", ["/x.md", "/y.markdown"], null);
    expect(await adapter.pickFolder()).toBe("/home/me/Notes");
    expect(await adapter.pickFolder()).toBeUndefined();
    expect(await adapter.pickFiles()).toEqual(["/home/me/a.md"]);
    expect(await adapter.pickFiles()).toEqual(["/x.md", "/y.markdown"]);
    expect(await adapter.pickFiles()).toBeUndefined();
    expect(lib.port.dialogs[0]).toEqual({ title: "Add a Markdown folder", directory: true, multiple: false });
    expect(lib.port.dialogs[2]).toEqual({
      title: "Add Markdown files",
      directory: false,
      multiple: true,
      filters: [{ name: "Markdown", extensions: ["md", "markdown"] }],
    });
  });

  it("watches a folder recursively with a 250 ms delay and reports changed paths", async () => {
    await mkdir(join(lib.notes, "sub"));
    const events: WatchEvent[] = [];
    const stop = await adapter.watch(folder, (event) => events.push(event));
    try {
      await writeFile(join(lib.notes, "sub", "new.md"), "x");
      await new Promise((resolve) => setTimeout(resolve, 100));
      expect(events).toEqual([]);
      await expect.poll(() => events.length, { timeout: 3000 }).toBeGreaterThan(0);
      expect(events.flatMap((event) => event.paths)).toContain(join(lib.notes, "sub", "new.md"));
    } finally {
      await stop();
    }
  });
});
