// Two devices of one account with the same note open: the first renames it
// from its title while the second types at the end of a paragraph. The
// second's open note follows the rename, and both disks end with the
// renamed file holding what was typed, once, and nothing at the old name.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchStandIn } from "../service/launch.mjs";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey } from "../lib/long-note.mjs";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

const PLAN = "# Plan\n\nFirst step.\n\nLast step.\n";
const OLD = "Shared/Plan.md";
const NEW = "Shared/Renamed plan.md";

const read = (folder, path) => {
  try {
    return readFileSync(join(folder, path), "utf8");
  } catch {
    return undefined;
  }
};
const count = (text, part) => (text ?? "").split(part).length - 1;

describe("a note renamed on one device while the other types in it", () => {
  let service;
  let one;
  let two;
  const email = `rename-${Date.now()}@example.test`;
  const password = "correct horse battery";

  before(async () => {
    service = await launchStandIn();
    [one, two] = await Promise.all([launchSyncedApp({ service, onboard: true }), launchSyncedApp({ service, onboard: true })]);
    mkdirSync(join(one.folder, "Shared"));
    writeFileSync(join(one.folder, OLD), PLAN);
  });
  after(async () => {
    await Promise.all([one?.stop(), two?.stop()]);
    await service?.close();
  });

  const typeOn = (device, text) =>
    device.app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const openPlan = (device) =>
    device.run(
      `const source = A.libraryStore.sources()[0];
       await A.persistence.openNote(source, A.libraryStore.notesFor(source.id).find((note) => note.relativePath === args[0]));`,
      OLD,
    );

  it("ends with the renamed file on both disks holding the second device's typing once", async () => {
    await one.run("await A.adding.addPaths(args[0]);", [one.folder]);
    assert.equal(await one.run("return A.signUpAndSync(args[0], args[1]);", email, password), "signed-in");
    const workspaceId = await one.run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync.workspaceId;`);
    await until(async () => (await service.control("notes", workspaceId)).some((note) => note.markdown === PLAN), "the note in the workspace", 60000);
    await two.run("await A.adding.addPaths(args[0]);", [two.folder]);
    await two.run("await A.signInAndSync(args[0], args[1]);", email, password);
    await two.run(
      `const source = A.libraryStore.sources()[0];
       const workspace = (await A.refreshWorkspaces()).find((candidate) => candidate.id === args[0]);
       const items = await A.compareLink(source, workspace);
       await A.confirmLink(source, { kind: "connect", workspaceId: workspace.id }, items, "cloud");`,
      workspaceId,
    );
    await until(() => read(two.folder, OLD) === PLAN, "the note on the second device", 60000);
    await until(() => two.run("return A.libraryStore.notesFor(A.libraryStore.sources()[0].id).some((note) => note.relativePath === args[0]);", OLD), "the note listed on the second device");

    await Promise.all([openPlan(one), openPlan(two)]);
    for (const device of [one, two]) {
      await device.app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === 'Plan'", { timeout: 30000 }, VISUAL_EDITOR);
    }
    await two.app.execute("window.__planEditor = document.querySelector(arguments[0]); window.__planEditor.focus();", VISUAL_EDITOR);
    await pressKey(two.app, "End", ["Control"]);
    await two.app.waitFor("return getSelection().anchorNode?.parentElement?.closest('p')?.textContent === 'Last step.'", { timeout: 15000 });

    // The first device renames from the title while the second types.
    await one.app.click(".filename-button");
    await one.app.waitFor(`return document.activeElement?.classList.contains("filename-input")`);
    const typed = " Typed on two.";
    await Promise.all([
      typeOn(two, typed),
      (async () => {
        const active = await one.app.webdriver("GET", "/element/active");
        await one.app.webdriver("POST", `/element/${Object.values(active)[0]}/value`, { text: "Renamed plan\uE007" });
      })(),
    ]);

    const expected = PLAN.replace("Last step.", `Last step.${typed}`);
    for (const device of [one, two]) {
      await until(() => read(device.folder, NEW) === expected, `the typing in the renamed file on ${device === one ? "the first" : "the second"} device`, 60000);
    }
    assert.equal(await two.run("return A.activeNote()?.note.relativePath;"), NEW);
    assert.equal(await two.run("return A.persistence.missingFileNotice();"), false);
    const sharedNotes = () =>
      two.run("return A.libraryStore.notesFor(A.libraryStore.sources()[0].id).map((note) => note.relativePath).filter((path) => path.startsWith('Shared/'));");
    await until(async () => JSON.stringify(await sharedNotes()) === JSON.stringify([NEW]), "the renamed note alone in the second device's tree");
    // The same editor, not one mounted again for the new name.
    assert.equal(await two.app.execute("return window.__planEditor === document.querySelector(arguments[0]);", VISUAL_EDITOR), true);

    // Typing afterwards on the second device reaches both files too.
    const later = " And later.";
    await typeOn(two, later);
    const final = expected.replace(typed, `${typed}${later}`);
    for (const device of [one, two]) await until(() => read(device.folder, NEW) === final, "the later typing in both renamed files", 60000);
    for (const device of [one, two]) {
      assert.equal(existsSync(join(device.folder, OLD)), false);
      assert.equal(count(read(device.folder, NEW), typed.trim()), 1);
      assert.equal(await device.run("return A.editorText();"), final);
    }
  });
});
