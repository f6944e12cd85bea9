// Two devices of one workspace through the stand-in service, changing the
// same notes in the ways people do: names that differ only in case or in
// Unicode form, names with spaces and emoji, renames and deletions on one
// while the other edits, the same paragraph edited offline on both, and
// many small notes made quickly on both. After each, both folders hold the
// same bytes and nothing either side wrote is gone.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Workspace } from "./records";
import { createDevice, folderFiles, goOffline, goOnline, settle, trashedTexts, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-names-");

let count = 0;
async function pair(notes: Record<string, string>): Promise<{ workspace: Workspace; a: TestDevice; b: TestDevice }> {
  count += 1;
  const workspace = await setup.owner.account.api.workspaces.create({ name: `Names ${count}` });
  setup.service.controls.addMember(workspace.id, setup.member.email);
  const a = createDevice(setup.temp, `a${count}`, setup.owner.account);
  const b = createDevice(setup.temp, `b${count}`, setup.member.account);
  for (const [path, text] of Object.entries(notes)) put(a, path, text);
  await goOnline(setup.service, a, workspace);
  await until(() => !a.pending, "the first device's notes on the service");
  await goOnline(setup.service, b, workspace);
  await until(() => Object.keys(folderFiles(b.folder)).length === Object.keys(notes).length && !b.pending, "the notes on the second device", 30_000);
  return { workspace, a, b };
}

function put(d: TestDevice, path: string, text: string): void {
  mkdirSync(dirname(join(d.folder, path)), { recursive: true });
  writeFileSync(join(d.folder, path), text);
}

const settled = (a: TestDevice, b: TestDevice) => settle(a, b, "both folders to settle equal");

async function done(a: TestDevice, b: TestDevice): Promise<void> {
  await goOffline(a);
  await goOffline(b);
}

describe("names", () => {
  it("carries names with spaces, emoji and both Unicode forms byte for byte", async () => {
    const notes = {
      "My notes/🌱 Idea 1.md": "# Idea\n",
      "Caf\u00e9 composed.md": "# composed\n",
      "Cafe\u0301 decomposed.md": "# decomposed\n",
      " leading space.md": "lead\n",
      "Ω/Ünïcødé – dash.md": "dash\r\n",
    };
    const { a, b } = await pair(notes);
    expect(await settled(a, b)).toEqual(notes);
    await done(a, b);
  }, 60_000);

  it("a rename that changes only the letters' case moves the note on the other device, once", async () => {
    const { a, b } = await pair({ "Plan.md": "# Plan\n\nbody\n" });
    await a.session!.renameNote("Plan.md", "plan.md");
    await until(() => folderFiles(b.folder)["plan.md"] !== undefined, "the new name on the second device");
    expect(await settled(a, b)).toEqual({ "plan.md": "# Plan\n\nbody\n" });
    await done(a, b);
  }, 60_000);

  it("a note made offline on each device under one name in two Unicode forms keeps both texts", async () => {
    const { workspace, a, b } = await pair({ "start.md": "start\n" });
    await goOffline(a);
    await goOffline(b);
    put(a, "R\u00e9sum\u00e9.md", "composed on a\n");
    put(b, "Re\u0301sume\u0301.md", "decomposed on b\n");
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the first device's note on the service");
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    // Two names one folder could hold, but not two notes of one workspace: the later is a plain conflict copy.
    const composed = Object.fromEntries(Object.entries(files).map(([path, text]) => [path.normalize("NFC"), text]));
    // Which of the two keeps the name goes by the documents' ids.
    expect(Object.keys(composed).sort()).toEqual(["R\u00e9sum\u00e9 (conflict).md", "R\u00e9sum\u00e9.md", "start.md"]);
    expect(Object.values(composed).sort()).toEqual(["composed on a\n", "decomposed on b\n", "start\n"]);
    await done(a, b);
  }, 60_000);
});

describe("concurrent changes", () => {
  it("the same paragraph edited on both while offline keeps both edits", async () => {
    const text = "# Shared\n\nThe one paragraph both change.\n\nAfter.\n";
    const { workspace, a, b } = await pair({ "Shared.md": text });
    await goOffline(a);
    await goOffline(b);
    put(a, "Shared.md", text.replace("The one paragraph", "The first device's paragraph"));
    put(b, "Shared.md", text.replace("both change.", "both change, from the second."));
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the first device's edit on the service");
    await goOnline(setup.service, b, workspace);
    const files = await settled(a, b);
    expect(files).toEqual({ "Shared.md": "# Shared\n\nThe first device's paragraph both change, from the second.\n\nAfter.\n" });
    expect([a.events, b.events]).toEqual([[{ kind: "merged", path: "Shared.md" }], [{ kind: "merged", path: "Shared.md" }]]);
    await done(a, b);
  }, 60_000);

  // Over a slow network the service's index reaches a starting device only
  // after it has looked at its folder: what was deleted or moved elsewhere
  // meanwhile must still count as concurrent with this device's edits.
  it.each([
    ["before", true],
    ["after", false],
  ])("a note deleted on one device while the other edits it offline (%s the deletion) is kept as a conflict copy", async (_, editFirst) => {
    const text = "# Going\n\nbody\n";
    const { workspace, a, b } = await pair({ "Going.md": text, "Other.md": "other\n" });
    await goOffline(b);
    const edited = `${text}\nedited on b\n`;
    if (editFirst) put(b, "Going.md", edited);
    await a.session!.deleteNote("Going.md");
    await until(() => !a.pending, "the deletion on the service");
    if (!editFirst) put(b, "Going.md", edited);
    await goOnline(setup.service, b, workspace, false, { delayMs: 300 });
    expect(await settled(a, b)).toEqual({ "Going (conflict).md": edited, "Other.md": "other\n" });
    expect(trashedTexts(b)).toEqual([]);
    await done(a, b);
  }, 60_000);

  it("a note renamed on one device while the other edits it offline has the edit under its new name only", async () => {
    const text = "# Moving\n\nbody\n";
    const { workspace, a, b } = await pair({ "Moving.md": text });
    await goOffline(b);
    await a.session!.renameNote("Moving.md", "Archive/Moved here.md");
    await until(() => !a.pending, "the rename on the service");
    put(b, "Moving.md", `${text}\nedited on b\n`);
    await goOnline(setup.service, b, workspace, false, { delayMs: 300 });
    expect(await settled(a, b)).toEqual({ "Archive/Moved here.md": `${text}\nedited on b\n` });
    await done(a, b);
  }, 60_000);

  it("many small notes made quickly on both devices all reach both", async () => {
    const { a, b } = await pair({ "seed.md": "seed\n" });
    const made: Record<string, string> = { "seed.md": "seed\n" };
    for (let n = 0; n < 40; n += 1) {
      for (const d of [a, b]) {
        const path = `quick/${d.name.slice(0, 1)}-${n}.md`;
        made[path] = `# ${path}\n`;
        put(d, path, made[path]);
        if (n % 5 === 0) d.session!.notifyExternalChange();
      }
    }
    a.session!.notifyExternalChange();
    b.session!.notifyExternalChange();
    expect(await settled(a, b)).toEqual(made);
    await done(a, b);
  }, 90_000);
});
