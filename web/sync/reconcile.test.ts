// What each device ends with after one of them changed its folder while sync
// was not running and the other changed the workspace meanwhile, against the
// stand-in service with folders of a realistic size.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import type { Workspace } from "./records";
import { createDevice, folderFiles, goOffline, goOnline, signUpAccount, until, type TestAccount, type TestDevice } from "./testing/devices";

let service: StandIn;
let temp: string;
let owner: TestAccount;
let member: TestAccount;

beforeAll(async () => {
  service = await startStandIn();
  temp = mkdtempSync(join(tmpdir(), "tarnel-reconcile-"));
  owner = await signUpAccount(service);
  member = await signUpAccount(service);
});
afterAll(async () => {
  await service.close();
  rmSync(temp, { recursive: true, force: true });
});

let count = 0;
async function pair(notes: number): Promise<{ workspace: Workspace; a: TestDevice; b: TestDevice }> {
  count += 1;
  const workspace = await owner.account.api.workspaces.create({ name: `Pair ${count}` });
  service.controls.addMember(workspace.id, member.email);
  const a = createDevice(temp, `a${count}`, owner.account);
  const b = createDevice(temp, `b${count}`, member.account);
  for (let n = 0; n < notes; n += 1) writeFileSync(join(a.folder, `n${String(n).padStart(3, "0")}.md`), noteText(n));
  await goOnline(service, a, workspace);
  await until(() => !a.pending, "the first device's notes on the service");
  await goOnline(service, b, workspace);
  await until(() => Object.keys(folderFiles(b.folder)).length === notes && !b.pending, "the notes on the second device", 30_000);
  return { workspace, a, b };
}

function noteText(n: number): string {
  return `# Note ${n}\n\nfirst paragraph\n\nmiddle paragraph\n\nlast paragraph\n`;
}

/** Both devices online and idle, their folders equal. */
async function settled(a: TestDevice, b: TestDevice): Promise<Record<string, string>> {
  let last = "";
  let stable = 0;
  await until(
    () => {
      const now = JSON.stringify([folderFiles(a.folder), folderFiles(b.folder)]);
      const same = JSON.stringify(folderFiles(a.folder)) === JSON.stringify(folderFiles(b.folder));
      stable = now === last && same && !a.pending && !b.pending ? stable + 1 : 0;
      last = now;
      return stable >= 8;
    },
    "both folders to settle equal",
    30_000,
  );
  return folderFiles(a.folder);
}

describe("a file edited while sync was not running", () => {
  for (const notes of [1, 150]) {
    it(`keeps the edit another device made meanwhile, with ${notes} notes`, async () => {
      const { a, b } = await pair(notes);
      await goOffline(b);
      writeFileSync(join(b.folder, "n000.md"), noteText(0).replace("last paragraph", "last paragraph from b"));
      await a.session!.updateNoteContent("n000.md", noteText(0).replace("first paragraph", "first paragraph from a"));
      await until(() => !a.pending, "the service to hold the first device's edit");
      await goOnline(service, b, (await owner.account.api.workspaces.list()).find((w) => w.name === `Pair ${count}`)!);
      const files = await settled(a, b);
      expect(files["n000.md"]).toBe(noteText(0).replace("first paragraph", "first paragraph from a").replace("last paragraph", "last paragraph from b"));
      expect(Object.keys(files)).toHaveLength(notes);
      await goOffline(a);
      await goOffline(b);
    }, 60_000);
  }
});
