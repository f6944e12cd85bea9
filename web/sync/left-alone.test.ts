// Paths in a linked folder that sync cannot take as notes: bytes that are
// not UTF-8 (a note saved by another program in another encoding, a binary
// file named .md), a folder that took a note's place, and notes from
// elsewhere whose file cannot be made here (a file at one of their folders'
// names, a name too long for this file system), a note whose file was made
// read-only. That one path is left as it
// is and the person is told; every other note keeps syncing, the session's
// start included, and what another device writes to such a note is kept
// beside it rather than lost.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { createFileAdapter } from "../library/file-adapter";
import { createNodePort } from "../library/testing/node-port";
import { readLocalNoteTexts } from "./linkinputs";
import { createDevice, folderFiles, goOffline, goOnline, settle, trashedTexts, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-unreadable-");

const NOTE = "# Note\n\nSynced text.\n";
const OTHER = "# Other\n\nFirst line.\n";
const NOT_UTF8 = Buffer.from("# Caf\xe9 cr\xe8me\n\n\xff\xfe\x00binary\n", "latin1");

const shapes: {
  name: string;
  at: string;
  make: (folder: string) => void;
  bytes: (folder: string) => unknown;
  /** What each device's sessions said they leave alone (a's two sessions, b's one). */
  told: { a: [string, string][]; b: [string, string][] };
}[] = [
  {
    name: "a synced note rewritten in another encoding",
    at: "Note.md",
    make: (folder) => writeFileSync(join(folder, "Note.md"), NOT_UTF8),
    bytes: (folder) => readFileSync(join(folder, "Note.md")),
    told: { a: [["Note.md", "unreadable"], ["Note.md", "unreadable"]], b: [] },
  },
  {
    name: "a synced note's file replaced by a folder",
    at: "Note.md",
    make: (folder) => {
      rmSync(join(folder, "Note.md"));
      mkdirSync(join(folder, "Note.md"));
      writeFileSync(join(folder, "Note.md", "Inside.md"), "# Inside\n");
    },
    bytes: (folder) => folderFiles(join(folder, "Note.md")),
    told: { a: [], b: [["Note.md/Inside.md", "blocked"]] },
  },
  {
    name: "a new file named .md that is not UTF-8",
    at: "Binary.md",
    make: (folder) => writeFileSync(join(folder, "Binary.md"), NOT_UTF8),
    bytes: (folder) => readFileSync(join(folder, "Binary.md")),
    told: { a: [["Binary.md", "unreadable"], ["Binary.md", "unreadable"]], b: [] },
  },
];

const filesHolding = (d: TestDevice, text: string) =>
  Object.entries(folderFiles(d.folder))
    .filter(([, held]) => held === text)
    .map(([path]) => path);

describe("a path in the folder that cannot be read as a note", () => {
  for (const [n, shape] of shapes.entries()) {
    it(`${shape.name}: stays as it is while the rest syncs`, async () => {
      const workspace = await setup.owner.account.api.workspaces.create({ name: `Unreadable ${n}` });
      setup.service.controls.addMember(workspace.id, setup.member.email);
      const a = createDevice(setup.temp, `u${n}-a`, setup.owner.account);
      const b = createDevice(setup.temp, `u${n}-b`, setup.member.account);
      writeFileSync(join(a.folder, "Note.md"), NOTE);
      writeFileSync(join(a.folder, "Other.md"), OTHER);
      await goOnline(setup.service, a, workspace);
      await goOnline(setup.service, b, workspace);
      await settle(a, b, "the first sync");

      shape.make(a.folder);
      const before = shape.bytes(a.folder);
      const edited = `${OTHER}\nTyped on a.\n`;
      writeFileSync(join(a.folder, "Other.md"), edited);
      a.session!.notifyExternalChange();
      await until(() => folderFiles(b.folder)["Other.md"] === edited, "the other note's edit on b");

      // The session starts again with the path still there.
      await goOffline(a);
      await goOnline(setup.service, a, workspace);
      const again = `${edited}\nTyped on b.\n`;
      writeFileSync(join(b.folder, "Other.md"), again);
      b.session!.notifyExternalChange();
      await until(() => folderFiles(a.folder)["Other.md"] === again, "b's edit on a after a's restart");

      // An edit from elsewhere of the note at that path: kept beside it on a.
      const fromB = `${NOTE}\nEdited on b.\n`;
      writeFileSync(join(b.folder, "Note.md"), fromB);
      b.session!.notifyExternalChange();
      if (shape.at === "Note.md") await until(() => filesHolding(a, fromB).length > 0, "b's edit of the note on a");
      else await until(() => folderFiles(a.folder)["Note.md"] === fromB, "b's edit of the note on a");
      // Everything else, conflict copies included, is the same on both.
      const besides = (d: TestDevice) =>
        Object.fromEntries(Object.entries(folderFiles(d.folder)).filter(([path]) => path !== shape.at && !path.startsWith(`${shape.at}/`)));
      await until(() => JSON.stringify(besides(a)) === JSON.stringify(besides(b)), "the rest equal on both");
      expect(b.logs.filter((line) => line.includes("failed"))).toEqual([]);

      expect(shape.bytes(a.folder)).toEqual(before);
      expect(folderFiles(b.folder)["Note.md"]).toBe(fromB);
      expect(a.logs.filter((line) => line.includes("failed"))).toEqual([]);
      expect(existsSync(join(b.folder, "Binary.md"))).toBe(false);
      expect({ a: a.notSynced, b: b.notSynced }).toEqual(shape.told);
      expect([...trashedTexts(a), ...trashedTexts(b)]).toEqual([]);
      await goOffline(a);
      await goOffline(b);
    }, 60_000);
  }
});

describe("a note whose file cannot be read, deleted or taken over on another device", () => {
  it("keeps its file as it is, and the rest syncs", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Deleted unreadable" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "d-a", setup.owner.account);
    const b = createDevice(setup.temp, "d-b", setup.member.account);
    writeFileSync(join(a.folder, "Note.md"), NOTE);
    writeFileSync(join(a.folder, "Other.md"), OTHER);
    await goOnline(setup.service, a, workspace);
    await goOnline(setup.service, b, workspace);
    await settle(a, b, "the first sync");
    writeFileSync(join(a.folder, "Note.md"), NOT_UTF8);
    a.session!.notifyExternalChange();
    await until(() => a.notSynced.length > 0, "a's scan of the file");
    await b.session!.deleteNote("Note.md");
    const edited = `${OTHER}\nTyped on b.\n`;
    writeFileSync(join(b.folder, "Other.md"), edited);
    b.session!.notifyExternalChange();
    await until(() => folderFiles(a.folder)["Other.md"] === edited, "b's edit on a");
    // A note from elsewhere renamed onto the name of a file here that cannot be read: that file stays too.
    await b.session!.renameNote("Other.md", "Note.md");
    await until(() => Object.values(folderFiles(a.folder)).filter((text) => text === edited).length === 1 && folderFiles(a.folder)["Other.md"] === undefined, "the rename on a");
    await goOffline(a);
    await goOnline(setup.service, a, workspace);
    expect(readFileSync(join(a.folder, "Note.md"))).toEqual(NOT_UTF8);
    expect(trashedTexts(a)).toEqual([]);
    expect(a.logs.filter((line) => line.includes("failed"))).toEqual([]);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("a note from elsewhere whose file cannot be made here", () => {
  it("a name too long for this file system is left out here, told once a start, while the rest syncs", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Unwritable" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "w-a", setup.owner.account);
    writeFileSync(join(a.folder, "Other.md"), OTHER);
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the note on the service");
    // 270 bytes in UTF-8: a name another system allows, longer than a name may be here.
    const long = `${"長".repeat(90)}.md`;
    setup.service.controls.createNote(workspace.id, long, "# Long\n");
    setup.service.controls.createNote(workspace.id, "Short.md", "# Short\n");
    await until(() => folderFiles(a.folder)["Short.md"] === "# Short\n", "the short note on a");
    const edited = `${OTHER}\nTyped on a.\n`;
    writeFileSync(join(a.folder, "Other.md"), edited);
    a.session!.notifyExternalChange();
    await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.markdown === edited), "a's edit on the service");
    await goOffline(a);
    await goOnline(setup.service, a, workspace);
    expect(a.notSynced).toEqual([
      [long, "unwritable"],
      [long, "unwritable"],
    ]);
    expect(Object.keys(folderFiles(a.folder)).sort()).toEqual(["Other.md", "Short.md"]);
    expect(a.logs.filter((line) => line.includes("failed"))).toEqual([]);
    await goOffline(a);
  }, 60_000);

  it("a rename into a folder whose name is a file here leaves the note at its name, still syncing", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Rename blocked" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "r-a", setup.owner.account);
    const b = createDevice(setup.temp, "r-b", setup.member.account);
    writeFileSync(join(a.folder, "Note.md"), NOTE);
    writeFileSync(join(a.folder, "Other.md"), OTHER);
    writeFileSync(join(b.folder, "Archive"), "not a note\n");
    await goOnline(setup.service, a, workspace);
    await goOnline(setup.service, b, workspace);
    await until(() => folderFiles(b.folder)["Other.md"] === OTHER, "the notes on b");

    await a.session!.renameNote("Note.md", "Archive/Note.md");
    await a.session!.renameNote("Other.md", "Renamed.md");
    await until(() => folderFiles(b.folder)["Renamed.md"] === OTHER, "the other rename on b");
    const edited = `${NOTE}\nTyped on a.\n`;
    writeFileSync(join(a.folder, "Archive/Note.md"), edited);
    a.session!.notifyExternalChange();
    await until(() => folderFiles(b.folder)["Note.md"] === edited, "the edit on b, at the old name");
    await goOffline(b);
    await goOnline(setup.service, b, workspace);
    expect(folderFiles(b.folder)).toEqual({ Archive: "not a note\n", "Note.md": edited, "Renamed.md": OTHER });
    expect(b.notSynced).toEqual([
      ["Archive/Note.md", "blocked"],
      ["Archive/Note.md", "blocked"],
    ]);
    expect(b.logs.filter((line) => line.includes("failed"))).toEqual([]);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("a note whose file was made read-only", () => {
  it("keeps its file as it is through edits from elsewhere and a restart, told once a start, while the rest syncs", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Read-only" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "ro-a", setup.owner.account);
    const b = createDevice(setup.temp, "ro-b", setup.member.account);
    writeFileSync(join(a.folder, "Note.md"), NOTE);
    writeFileSync(join(a.folder, "Other.md"), OTHER);
    await goOnline(setup.service, a, workspace);
    await goOnline(setup.service, b, workspace);
    await settle(a, b, "the first sync");
    chmodSync(join(a.folder, "Note.md"), 0o444);

    const edit = async (d: TestDevice, path: string, text: string, what: string) => {
      writeFileSync(join(d.folder, path), text);
      d.session!.notifyExternalChange();
      await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.markdown === text), what);
    };
    await edit(b, "Note.md", `${NOTE}\nEdited on b.\n`, "b's first edit on the service");
    const fromB = `${NOTE}\nEdited on b.\nAnd again.\n`;
    await edit(b, "Note.md", fromB, "b's second edit on the service");
    const other = `${OTHER}\nTyped on b.\n`;
    await edit(b, "Other.md", other, "b's other edit on the service");
    await until(() => folderFiles(a.folder)["Other.md"] === other && a.notSynced.length > 0, "the other note's edit on a");

    // The start goes on past the note, and so do later changes.
    await goOffline(a);
    await goOnline(setup.service, a, workspace);
    const again = `${other}\nTyped on a.\n`;
    await edit(a, "Other.md", again, "a's edit after its restart");
    await until(() => folderFiles(b.folder)["Other.md"] === again, "a's edit on b");
    expect(readFileSync(join(a.folder, "Note.md"), "utf8")).toBe(NOTE);
    expect(statSync(join(a.folder, "Note.md")).mode & 0o7777).toBe(0o444);
    expect(a.notSynced).toEqual([
      ["Note.md", "readOnly"],
      ["Note.md", "readOnly"],
    ]);
    expect(a.logs.filter((line) => line.includes("failed") && !line.includes("is not written here"))).toEqual([]);
    expect(Object.keys(folderFiles(a.folder)).sort()).toEqual(["Note.md", "Other.md"]);

    // Made writable again, the note gets what was edited elsewhere meanwhile.
    await goOffline(a);
    chmodSync(join(a.folder, "Note.md"), 0o644);
    await goOnline(setup.service, a, workspace);
    await until(() => folderFiles(a.folder)["Note.md"] === fromB, "b's edits on a");
    expect(folderFiles(b.folder)["Note.md"]).toBe(fromB);
    expect([...trashedTexts(a), ...trashedTexts(b)]).toEqual([]);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("a note whose file was made read-only, deleted or renamed on another device", () => {
  it("keeps its file and name here until it is writable again; the rest, and the person's own changes, go ahead", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Read-only moves" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "rom-a", setup.owner.account);
    const b = createDevice(setup.temp, "rom-b", setup.member.account);
    const notes = { "Deleted.md": "# Deleted\n", "Deleted offline.md": "# Offline\n", "Renamed.md": "# Renamed\n", "Mine.md": "# Mine\n", "Other.md": OTHER };
    for (const [path, text] of Object.entries(notes)) writeFileSync(join(a.folder, path), text);
    await goOnline(setup.service, a, workspace);
    await goOnline(setup.service, b, workspace);
    await settle(a, b, "the first sync");
    const locked = ["Deleted.md", "Deleted offline.md", "Renamed.md", "Mine.md"];
    for (const path of locked) chmodSync(join(a.folder, path), 0o444);
    const untouched = () => {
      for (const path of locked.filter((path) => path !== "Mine.md")) {
        expect(readFileSync(join(a.folder, path), "utf8")).toBe(notes[path as keyof typeof notes]);
        expect(statSync(join(a.folder, path)).mode & 0o7777).toBe(0o444);
      }
      expect(trashedTexts(a)).toEqual([]);
    };
    const told = () => a.notSynced.map(([path, reason]) => `${path} ${reason}`).sort();

    await b.session!.deleteNote("Deleted.md");
    await b.session!.renameNote("Renamed.md", "Archive/Renamed elsewhere.md");
    await b.session!.renameNote("Other.md", "Other renamed.md");
    await until(() => folderFiles(a.folder)["Other renamed.md"] === OTHER, "the writable note's rename on a");
    await until(() => a.notSynced.length === 2, "both left alone on a");
    await goOffline(a);
    await b.session!.deleteNote("Deleted offline.md");
    await until(() => !b.pending, "the second deletion on the service");
    await goOnline(setup.service, a, workspace);
    untouched();
    expect(told()).toEqual(["Deleted offline.md readOnly", "Deleted.md readOnly", "Deleted.md readOnly", "Renamed.md readOnly", "Renamed.md readOnly"]);

    // What the person does to such a note here is theirs to do.
    await a.session!.renameNote("Mine.md", "Mine, moved.md");
    expect(statSync(join(a.folder, "Mine, moved.md")).mode & 0o7777).toBe(0o444);
    await until(() => folderFiles(b.folder)["Mine, moved.md"] === "# Mine\n", "a's own rename on b");
    untouched();

    // Made writable, the changes made elsewhere arrive.
    await goOffline(a);
    for (const path of ["Deleted.md", "Deleted offline.md", "Renamed.md"]) chmodSync(join(a.folder, path), 0o644);
    await goOnline(setup.service, a, workspace);
    const files = await settle(a, b, "both folders to settle equal");
    expect(files).toEqual({ "Archive/Renamed elsewhere.md": "# Renamed\n", "Mine, moved.md": "# Mine\n", "Other renamed.md": OTHER });
    expect(trashedTexts(a).sort()).toEqual(["# Deleted\n", "# Offline\n"]);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("a folder compared with a workspace before it is linked", () => {
  it("is compared without the notes that cannot be read, instead of failing", async () => {
    const root = join(setup.temp, "compare");
    mkdirSync(join(root, "notes", "Folder.md"), { recursive: true });
    writeFileSync(join(root, "notes", "Latin.md"), NOT_UTF8);
    writeFileSync(join(root, "notes", "Note.md"), NOTE);
    const adapter = createFileAdapter(createNodePort({ appDataDir: join(root, "app"), trashDir: join(root, "Trash") }));
    const texts = await readLocalNoteTexts(adapter, { id: "c", path: join(root, "notes"), kind: "folder", name: "notes" });
    expect(texts.map((text) => [text.path, text.text])).toEqual([["Note.md", NOTE]]);
  });
});
