// Two devices of one account; on the first, the folder of the open note is
// renamed outside the app (as a file manager does). The open note follows
// it, what is typed next lands in the moved file, and both disks end with
// the new folder only: nothing written back under the old name.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchStandIn } from "../service/launch.mjs";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey } from "../lib/long-note.mjs";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

const PLAN = "# Plan\n\nFirst step.\n\nLast step.\n";
const NOTES = { "Shared/Plan.md": PLAN, "Shared/Inner/Other.md": "# Other\n", "Top.md": "# Top\n" };

const read = (folder, path) => {
  try {
    return readFileSync(join(folder, path), "utf8");
  } catch {
    return undefined;
  }
};

describe("a folder renamed outside the app while a note in it is open", () => {
  let service;
  let one;
  let two;
  const email = `folder-moved-${Date.now()}@example.test`;
  const password = "correct horse battery";

  before(async () => {
    service = await launchStandIn();
    [one, two] = await Promise.all([launchSyncedApp({ service, onboard: true }), launchSyncedApp({ service, onboard: true })]);
    for (const [path, text] of Object.entries(NOTES)) {
      mkdirSync(join(one.folder, path, ".."), { recursive: true });
      writeFileSync(join(one.folder, path), text);
    }
  });
  after(async () => {
    await Promise.all([one?.stop(), two?.stop()]);
    await service?.close();
  });

  const typeOn = (device, text) =>
    device.app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });

  it("moves the note on both devices, with what is typed after, and leaves nothing under the old name", async () => {
    await one.run("await A.adding.addPaths(args[0]);", [one.folder]);
    assert.equal(await one.run("return A.signUpAndSync(args[0], args[1]);", email, password), "signed-in");
    const workspaceId = await one.run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync.workspaceId;`);
    await until(async () => (await service.control("notes", workspaceId)).length === 3, "the notes in the workspace", 60000);
    await two.run("await A.adding.addPaths(args[0]);", [two.folder]);
    await two.run("await A.signInAndSync(args[0], args[1]);", email, password);
    await two.run(
      `const source = A.libraryStore.sources()[0];
       const workspace = (await A.refreshWorkspaces()).find((candidate) => candidate.id === args[0]);
       const items = await A.compareLink(source, workspace);
       await A.confirmLink(source, { kind: "connect", workspaceId: workspace.id }, items, "cloud");`,
      workspaceId,
    );
    await until(() => Object.entries(NOTES).every(([path, text]) => read(two.folder, path) === text), "the notes on the second device", 60000);

    await one.run(
      `const source = A.libraryStore.sources()[0];
       await A.persistence.openNote(source, A.libraryStore.notesFor(source.id).find((note) => note.relativePath === "Shared/Plan.md"));`,
    );
    await one.app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === 'Plan'", { timeout: 30000 }, VISUAL_EDITOR);

    renameSync(join(one.folder, "Shared"), join(one.folder, "Moved"));
    await until(async () => (await one.run("return A.activeNote()?.note.relativePath;")) === "Moved/Plan.md", "the open note following its folder", 30000);
    assert.equal(await one.run("return A.persistence.missingFileNotice();"), false);

    await one.app.execute("document.querySelector(arguments[0]).focus();", VISUAL_EDITOR);
    await pressKey(one.app, "End", ["Control"]);
    await one.app.waitFor("return getSelection().anchorNode?.parentElement?.closest('p')?.textContent === 'Last step.'", { timeout: 15000 });
    const typed = " Typed after the move.";
    await typeOn(one, typed);

    const expected = { "Moved/Plan.md": PLAN.replace("Last step.", `Last step.${typed}`), "Moved/Inner/Other.md": "# Other\n", "Top.md": "# Top\n" };
    for (const device of [one, two]) {
      await until(() => Object.entries(expected).every(([path, text]) => read(device.folder, path) === text), "the moved notes with the typing", 60000);
    }
    for (const device of [one, two]) {
      assert.equal(existsSync(join(device.folder, "Shared")), false, "nothing under the old name");
      const listed = await device.run("return A.libraryStore.notesFor(A.libraryStore.sources()[0].id).map((note) => note.relativePath).sort();");
      assert.deepEqual(listed, Object.keys(expected).sort());
    }
    const paths = (await service.control("notes", workspaceId)).map((note) => note.path).sort();
    assert.deepEqual(paths, Object.keys(expected).sort());
  });
});
