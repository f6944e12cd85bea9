// Folders renamed or moved outside the app (a file manager, `mv`, a branch
// checked out) in a linked folder: the other device gets the new names only,
// the same bytes, nothing written back under the old names, nothing
// duplicated, and an edit made meanwhile on the other device is kept.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { realMarkdownNotes } from "../editor/realnotes";
import type { Workspace } from "./records";
import { createDevice, folderFiles, goOffline, goOnline, settle, trashedTexts, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-folders-");

let count = 0;
async function pair(notes: Record<string, string>): Promise<{ workspace: Workspace; a: TestDevice; b: TestDevice }> {
  count += 1;
  const workspace = await setup.owner.account.api.workspaces.create({ name: `Folders ${count}` });
  setup.service.controls.addMember(workspace.id, setup.member.email);
  const a = createDevice(setup.temp, `a${count}`, setup.owner.account);
  const b = createDevice(setup.temp, `b${count}`, setup.member.account);
  for (const [path, text] of Object.entries(notes)) put(a, path, text);
  await goOnline(setup.service, a, workspace);
  await until(() => !a.pending, "the first device's notes on the service");
  await goOnline(setup.service, b, workspace);
  await settle(a, b, "the notes on both devices");
  return { workspace, a, b };
}

function put(d: TestDevice, path: string, text: string): void {
  mkdirSync(dirname(join(d.folder, path)), { recursive: true });
  writeFileSync(join(d.folder, path), text);
}

/** `mv from to` inside the device's folder, told to its session as the watcher would. */
function move(d: TestDevice, from: string, to: string): void {
  mkdirSync(dirname(join(d.folder, to)), { recursive: true });
  renameSync(join(d.folder, from), join(d.folder, to));
  d.session?.notifyExternalChange();
}

/** `path` after the file or folder `from` became `to`. */
const movedPath = (path: string, from: string, to: string) => (path === from ? to : path.startsWith(`${from}/`) ? to + path.slice(from.length) : path);

const renamed = (files: Record<string, string>, from: string, to: string) =>
  Object.fromEntries(Object.entries(files).map(([path, text]) => [movedPath(path, from, to), text]));

const NOTES = {
  "Old/Plan.md": "# Plan\n\nFirst step.\n",
  "Old/Empty.md": "",
  "Old/Also empty.md": "",
  "Old/Deeper/Inner/Note.md": "# Inner\r\n\r\nCRLF text.\r\n",
  "Old/Deeper/Same.md": "# Plan\n\nFirst step.\n",
  "Other.md": "# Other\n",
};

async function done(a: TestDevice, b: TestDevice): Promise<void> {
  expect([...trashedTexts(a), ...trashedTexts(b)]).toEqual([]);
  expect([...a.events, ...b.events].filter((event) => event.kind !== "merged")).toEqual([]);
  await goOffline(a);
  await goOffline(b);
}

/** Every folder below the device's folder. */
function foldersOf(d: TestDevice): string[] {
  return readdirSync(d.folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => relative(d.folder, join(entry.parentPath, entry.name)))
    .sort();
}

/** The folders the notes' paths go through. */
const foldersFor = (files: Record<string, string>) =>
  [...new Set(Object.keys(files).flatMap((path) => path.split("/").slice(0, -1).map((_, n, parts) => parts.slice(0, n + 1).join("/"))))].sort();

/** The service's notes as path -> document id: a note that moved keeps its document and history. */
async function serviceNotes(workspace: Workspace): Promise<Record<string, string>> {
  const notes = await setup.service.controls.notes(workspace.id);
  return Object.fromEntries(notes.map((note) => [note.path, note.docId]));
}


describe("a folder renamed outside the app", () => {
  it.each([
    ["to a new name", "Old", "New"],
    ["only in letter case", "Old", "old"],
    ["into another folder", "Old", "Archive/2026/Old"],
    ["nested, inside it", "Old/Deeper", "Old/Moved deeper"],
    ["out to the top", "Old/Deeper", "Deeper"],
    ["a note alone, in its folder", "Old/Plan.md", "Old/Renamed plan.md"],
    ["an empty note alone, to another folder", "Old/Empty.md", "Other/Empty.md"],
  ])("%s: the other device ends with the new names only, byte for byte", async (_, from, to) => {
    const { workspace, a, b } = await pair(NOTES);
    const ids = await serviceNotes(workspace);
    move(a, from, to);
    const files = await settle(a, b, "both folders to settle equal");
    expect(files).toEqual(renamed(NOTES, from, to));
    expect(await serviceNotes(workspace)).toEqual(renamed(ids, from, to));
    // No folder is left behind empty under the old name (taken away after the notes moved out of it).
    const folders = foldersFor(files);
    await until(() => JSON.stringify(foldersOf(b)) === JSON.stringify(folders), "the emptied folders to go on b");
    expect(foldersOf(b)).toEqual(folders);
    await done(a, b);
  }, 60_000);

  it("a folder on the other device that holds more than notes stays, with what else it holds", async () => {
    const { a, b } = await pair(NOTES);
    put(b, "Old/Deeper/picture.png", "not a note");
    move(a, "Old", "New");
    const files = renamed(NOTES, "Old", "New");
    const listed = (held: Record<string, string>) => JSON.stringify(Object.entries(held).sort());
    const expected = listed({ ...files, "Old/Deeper/picture.png": "not a note" });
    await until(() => !a.pending && !b.pending && listed(folderFiles(b.folder)) === expected, "the notes moved on b");
    expect(folderFiles(a.folder)).toEqual(files);
    const folders = [...foldersFor(files), "Old", "Old/Deeper"].sort();
    await until(() => JSON.stringify(foldersOf(b)) === JSON.stringify(folders), "the emptied folders to go on b");
    expect(foldersOf(b)).toEqual(folders);
    await done(a, b);
  }, 60_000);

  it("while the app was closed: the next start moves the notes instead of writing them back", async () => {
    const { workspace, a, b } = await pair(NOTES);
    await goOffline(a);
    move(a, "Old", "New");
    await goOnline(setup.service, a, workspace);
    expect(await settle(a, b, "both folders to settle equal")).toEqual(renamed(NOTES, "Old", "New"));
    await done(a, b);
  }, 60_000);

  it("with a note in it edited after the move, before sync looked: the edit goes into the moved note", async () => {
    const { workspace, a, b } = await pair(NOTES);
    const ids = await serviceNotes(workspace);
    renameSync(join(a.folder, "Old"), join(a.folder, "New"));
    const edited = "# Inner\r\n\r\nCRLF text, edited after the move.\r\n";
    writeFileSync(join(a.folder, "New/Deeper/Inner/Note.md"), edited);
    a.session!.notifyExternalChange();
    const expected = { ...renamed(NOTES, "Old", "New"), "New/Deeper/Inner/Note.md": edited };
    expect(await settle(a, b, "both folders to settle equal")).toEqual(expected);
    expect(await serviceNotes(workspace)).toEqual(renamed(ids, "Old", "New"));
    await done(a, b);
  }, 60_000);
});

describe("a library of real notes whose folder is renamed outside the app", () => {
  it("reaches the other device under the new names only, each note keeping its document, repeated names and texts included", async () => {
    // Installed packages' notes under their own folders: hundreds of them, many named README.md,
    // some texts standing twice and some notes empty, so that pairing by text alone cannot do.
    const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
    const real = realMarkdownNotes(nodeModules)
      .filter(({ name }) => !name.split("/").some((part) => part === "node_modules" || part.startsWith(".")))
      .filter((_note, index) => index % 3 === 0)
      .slice(0, 240);
    const notes: Record<string, string> = { "Kept.md": "# Kept\n" };
    for (const { name, text } of real) notes[`Docs/${name}`] = text;
    for (const [k, { name, text }] of real.slice(0, 20).entries()) notes[`Docs/copies/${String(k)}/${name.split("/").pop()!}`] = text;
    for (let k = 0; k < 10; k++) notes[`Docs/empty/${String(k)}/README.md`] = "";
    expect(Object.keys(notes).filter((path) => path.endsWith("/README.md")).length).toBeGreaterThan(50);
    const { workspace, a, b } = await pair(notes);
    const ids = await serviceNotes(workspace);
    move(a, "Docs", "Manual");
    const files = await settle(a, b, "both folders to settle equal");
    expect(files).toEqual(renamed(notes, "Docs", "Manual"));
    expect(await serviceNotes(workspace)).toEqual(renamed(ids, "Docs", "Manual"));
    await done(a, b);
  }, 240_000);
});

describe("a folder deleted outside the app", () => {
  it("is written back from the workspace, with what the other device edited meanwhile", async () => {
    const { workspace, a, b } = await pair(NOTES);
    rmSync(join(a.folder, "Old"), { recursive: true });
    const edited = "# Plan\n\nFirst step, edited on b.\n";
    writeFileSync(join(b.folder, "Old/Plan.md"), edited);
    b.session!.notifyExternalChange();
    await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.markdown === edited), "b's edit on the service");
    a.session!.notifyExternalChange();
    expect(await settle(a, b, "both folders to settle equal")).toEqual({ ...NOTES, "Old/Plan.md": edited });
    await done(a, b);
  }, 60_000);
});

describe("a branch checked out that renames a folder and edits a note in it", () => {
  it("moves the notes and takes the edit in, on both devices, and back again", async () => {
    const { a, b } = await pair(NOTES);
    // The repository is kept beside the folder, so that the folders compared hold only the notes.
    const env = { ...process.env, GIT_DIR: join(a.root, "repository.git"), GIT_WORK_TREE: a.folder };
    const git = (...args: string[]) =>
      execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@example.test", ...args], { cwd: a.folder, env, stdio: "pipe" });
    git("init", "-q", "-b", "main");
    git("add", "-A");
    git("commit", "-qm", "notes");
    git("checkout", "-q", "-b", "reorganised");
    git("mv", "Old", "New");
    const edited = "# Plan\n\nFirst step, on the branch.\n";
    writeFileSync(join(a.folder, "New/Plan.md"), edited);
    git("commit", "-qam", "reorganised");
    git("checkout", "-q", "main");
    a.session!.notifyExternalChange();
    expect(await settle(a, b, "both folders back on main")).toEqual(NOTES);
    git("checkout", "-q", "reorganised");
    a.session!.notifyExternalChange();
    expect(await settle(a, b, "both folders on the branch")).toEqual({ ...renamed(NOTES, "Old", "New"), "New/Plan.md": edited });
    git("checkout", "-q", "main");
    a.session!.notifyExternalChange();
    expect(await settle(a, b, "both folders back on main")).toEqual(NOTES);
    expect(git("status", "--porcelain").toString()).toBe("");
    await done(a, b);
  }, 60_000);
});

describe("a folder renamed outside the app while the other device edits a note in it", () => {
  const edited = "# Plan\n\nFirst step, edited on b.\n";

  it("online: the edit arriving before the move was looked at lands in the moved file", async () => {
    const { workspace, a, b } = await pair(NOTES);
    // The folder is renamed, and the edit from elsewhere arrives before this device's watcher reports it.
    renameSync(join(a.folder, "Old"), join(a.folder, "New"));
    writeFileSync(join(b.folder, "Old/Plan.md"), edited);
    b.session!.notifyExternalChange();
    await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.markdown === edited), "b's edit on the service");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(Object.keys(folderFiles(join(a.folder, "Old")))).toEqual([]);
    a.session!.notifyExternalChange();
    expect(await settle(a, b, "both folders to settle equal")).toEqual({ ...renamed(NOTES, "Old", "New"), "New/Plan.md": edited });
    await done(a, b);
  }, 60_000);

  it("offline: the edit made meanwhile is kept under the new name", async () => {
    const { workspace, a, b } = await pair(NOTES);
    await goOffline(b);
    put(b, "Old/Plan.md", edited);
    move(a, "Old", "New");
    await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.path === "New/Plan.md"), "the move on the service");
    await until(() => !a.pending, "the move on the service");
    await goOnline(setup.service, b, workspace, false, { delayMs: 300 });
    expect(await settle(a, b, "both folders to settle equal")).toEqual({ ...renamed(NOTES, "Old", "New"), "New/Plan.md": edited });
    await done(a, b);
  }, 60_000);
});

/** A small seeded generator, so that a failing sequence can be run again. */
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

describe("a seeded run of folders and notes renamed and moved outside the app on both devices", () => {
  it.each([1, 2])("seed %i: after each step both folders hold exactly what was moved and edited, once", async (seed) => {
    const next = random(seed);
    const pick = <T>(items: T[]): T => items[Math.floor(next() * items.length)]!;
    const model: Record<string, string> = {
      "Projects/Alpha/Plan.md": "# Alpha\n\nplan\n",
      "Projects/Alpha/Notes.md": "",
      "Projects/Beta/Plan.md": "# Beta\n\nplan\n",
      "Projects/Beta/Deep/Log.md": "log\r\n",
      "Journal/2026-12-24.md": "",
      "Journal/Caf\u00e9.md": "# Café\n",
      "Inbox.md": "# Inbox\n",
    };
    const { workspace, a, b } = await pair(model);
    const names = ["Renamed", "Archive", "Ünïcødé folder", "with space", "2027"];
    let made = 0;
    for (let step = 0; step < 10; step += 1) {
      const [d, other] = next() < 0.5 ? [a, b] : [b, a];
      const folders = [...new Set(Object.keys(model).flatMap((path) => path.split("/").slice(0, -1).map((_, n, parts) => parts.slice(0, n + 1).join("/"))))];
      const kind = pick(["folder", "folder", "case", "note"]);
      let from: string;
      let to: string;
      if (kind === "note" || folders.length === 0) {
        from = pick(Object.keys(model));
        const into = pick(["", ...folders]);
        to = `${into ? `${into}/` : ""}moved ${(made += 1)} ${from.split("/").at(-1)}`;
      } else if (kind === "case") {
        from = pick(folders);
        const name = from.split("/").at(-1)!;
        const flipped = name === name.toUpperCase() ? name.toLowerCase() : name.toUpperCase();
        to = `${from.slice(0, from.length - name.length)}${flipped}`;
        if (to === from) continue;
      } else {
        from = pick(folders);
        const into = pick(["", ...folders.filter((folder) => folder !== from && !folder.startsWith(`${from}/`))]);
        to = `${into ? `${into}/` : ""}${pick(names)} ${(made += 1)}`;
      }
      // Now and then the other device edits a note being moved, before the move reaches it.
      const touched = Object.keys(model).filter((path) => movedPath(path, from, to) !== path);
      const edit = next() < 0.4 ? pick(touched) : undefined;
      move(d, from, to);
      if (edit !== undefined) {
        const text = `${model[edit]}edited on ${other.name} at step ${step}\n`;
        writeFileSync(join(other.folder, edit), text);
        other.session!.notifyExternalChange();
        model[edit] = text;
      }
      for (const [path, text] of Object.entries(model)) {
        delete model[path];
        model[movedPath(path, from, to)] = text;
      }
      const files = await settle(a, b, `step ${step}: ${d.name} moved ${from} to ${to}${edit ? `, ${other.name} edited ${edit}` : ""}`);
      expect({ step, files }).toEqual({ step, files: model });
    }
    expect(Object.keys(await serviceNotes(workspace)).sort()).toEqual(Object.keys(model).sort());
    await done(a, b);
  }, 120_000);
});
