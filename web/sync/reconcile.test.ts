// What each device ends with after one of them changed its folder while sync
// was not running and the other changed the workspace meanwhile, against the
// stand-in service with folders of a realistic size.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Workspace } from "./records";
import { materializedMapLocation } from "./session";
import { createNodePort } from "../library/testing/node-port";
import { createDevice, folderFiles, goOffline, goOnline, settle, trashedTexts, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-reconcile-");

let count = 0;
async function pair(notes: number, extra: Record<string, string> = {}): Promise<{ workspace: Workspace; a: TestDevice; b: TestDevice }> {
  count += 1;
  const workspace = await setup.owner.account.api.workspaces.create({ name: `Pair ${count}` });
  setup.service.controls.addMember(workspace.id, setup.member.email);
  const a = createDevice(setup.temp, `a${count}`, setup.owner.account);
  const b = createDevice(setup.temp, `b${count}`, setup.member.account);
  for (let n = 0; n < notes; n += 1) writeFileSync(join(a.folder, `n${String(n).padStart(3, "0")}.md`), noteText(n));
  for (const [path, text] of Object.entries(extra)) writeFileSync(join(a.folder, path), text);
  await goOnline(setup.service, a, workspace);
  await until(() => !a.pending, "the first device's notes on the service");
  await goOnline(setup.service, b, workspace);
  const total = notes + Object.keys(extra).length;
  await until(() => Object.keys(folderFiles(b.folder)).length === total && !b.pending, "the notes on the second device", 30_000);
  return { workspace, a, b };
}

function noteText(n: number): string {
  return `# Note ${n}\n\nfirst paragraph\n\nmiddle paragraph\n\nlast paragraph\n`;
}

const settled = (a: TestDevice, b: TestDevice) => settle(a, b, "both folders to settle equal");

describe("a file edited while sync was not running", () => {
  for (const notes of [1, 150]) {
    it(`keeps the edit another device made meanwhile, with ${notes} notes`, async () => {
      const { workspace, a, b } = await pair(notes);
      await goOffline(b);
      writeFileSync(join(b.folder, "n000.md"), noteText(0).replace("last paragraph", "last paragraph from b"));
      await a.session!.updateNoteContent("n000.md", noteText(0).replace("first paragraph", "first paragraph from a"));
      await until(() => !a.pending, "the service to hold the first device's edit");
      await goOnline(setup.service, b, workspace);
      const files = await settled(a, b);
      expect(files["n000.md"]).toBe(noteText(0).replace("first paragraph", "first paragraph from a").replace("last paragraph", "last paragraph from b"));
      expect(Object.keys(files)).toHaveLength(notes);
      await goOffline(a);
      await goOffline(b);
    }, 60_000);
  }
});

/** Some turns of the event loop with reconciles asked for, as the autosaves of an open note would. */
async function autosaves(d: TestDevice, times = 4): Promise<void> {
  for (let n = 0; n < times; n += 1) {
    d.session!.notifyExternalChange();
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}

describe("a new note at the name of a deleted one", () => {
  for (const [deleted, created] of [
    ["Untitled.md", "Untitled.md"],
    ["todo.md", "TODO.md"],
  ] as const) {
    it(`is a new note: ${deleted}, then ${created}`, async () => {
      const { a, b } = await pair(100, { [deleted]: "# Old\n" });
      await a.session!.deleteNote(deleted);
      await until(() => !existsSync(join(b.folder, deleted)), "the delete on the other device");
      writeFileSync(join(a.folder, created), "# New\n");
      await autosaves(a);
      const files = await settled(a, b);
      expect(files[created]).toBe("# New\n");
      expect(a.session!.docIdForPath(created)).toBeDefined();
      expect(trashedTexts(a)).toEqual(["# Old\n"]);
      expect(trashedTexts(b)).toEqual(["# Old\n"]);
      expect(a.events.filter((event) => event.kind === "trashed")).toEqual([{ kind: "trashed", path: deleted }]);
      await goOffline(a);
      await goOffline(b);
    }, 60_000);
  }
});

describe("two devices that create a note at one name", () => {
  it("keep both texts, and the history says so", async () => {
    const { workspace, a, b } = await pair(100);
    await goOffline(b);
    writeFileSync(join(b.folder, "2026-12-24.md"), "# Daily\n\nwritten on b\n");
    writeFileSync(join(a.folder, "2026-12-24.md"), "# Daily\n\nwritten on a\n");
    a.session!.notifyExternalChange();
    await until(() => a.session!.docIdForPath("2026-12-24.md") !== undefined && !a.pending, "the note on the service");
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    expect(files["2026-12-24.md"]).toBe("# Daily\n\nwritten on b\n");
    expect(files["2026-12-24 (conflict).md"]).toBe("# Daily\n\nwritten on a\n");
    expect(b.events).toContainEqual({ kind: "conflict-copy", path: "2026-12-24 (conflict).md" });
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("a note renamed elsewhere onto a file this device never synced", () => {
  it("keeps both as notes of their own, and the folder stops changing", async () => {
    const { workspace, a, b } = await pair(100, { "a.md": "# A\n" });
    await goOffline(b);
    writeFileSync(join(b.folder, "b.md"), "# Untracked\n");
    await a.session!.renameNote("a.md", "b.md");
    await until(() => !a.pending, "the rename on the service");
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    expect(Object.keys(files)).toHaveLength(102);
    expect(Object.values(files).filter((text) => text === "# A\n" || text === "# Untracked\n").sort()).toEqual(["# A\n", "# Untracked\n"]);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(folderFiles(b.folder)).toEqual(files);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});

describe("what another device deleted or changed while this one was stopped", () => {
  it("keeps a deleted note's file that holds edits this device never synced, as a conflict copy", async () => {
    const { workspace, a, b } = await pair(100);
    await goOffline(b);
    writeFileSync(join(b.folder, "n005.md"), `${noteText(5)}\nunsynced on b\n`);
    await a.session!.deleteNote("n005.md");
    await until(() => !a.pending, "the delete on the service");
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    expect(files["n005 (conflict).md"]).toBe(`${noteText(5)}\nunsynced on b\n`);
    expect(files["n005.md"]).toBeUndefined();
    expect(trashedTexts(b)).toEqual([]);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);

  it("reconciles by merge or conflict copies, never by overwriting a note, when its map cannot be read", async () => {
    const { workspace, a, b } = await pair(100);
    await goOffline(b);
    writeFileSync(join(b.folder, "n003.md"), noteText(3).replace("last paragraph", "last paragraph from b"));
    await a.session!.updateNoteContent("n003.md", noteText(3).replace("first paragraph", "first paragraph from a"));
    await a.session!.updateNoteContent("n004.md", noteText(4).replace("first paragraph", "first paragraph from a"));
    await until(() => !a.pending, "the edits on the service");
    const { file } = await materializedMapLocation(createNodePort({ appDataDir: join(b.root, "app"), trashDir: b.trashDir }), workspace.id);
    writeFileSync(file, '{"automerge:');
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    expect(files["n004.md"]).toBe(noteText(4).replace("first paragraph", "first paragraph from a"));
    const all = Object.values(files).join("\n");
    expect(all).toContain("last paragraph from b");
    expect(all).toContain("# Note 3\n\nfirst paragraph from a");
    expect(trashedTexts(b)).toEqual([]);
    expect(Object.keys(files).length).toBeLessThanOrEqual(101);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});
