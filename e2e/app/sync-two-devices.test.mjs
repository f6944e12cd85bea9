// Two devices of one account, each the real app with its own home and
// keyring, syncing a long note through the loopback stand-in: what is typed
// on one, through the keyboard, reaches the other's file and editor, and the
// bytes on both disks are the same.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchStandIn } from "../service/launch.mjs";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote, pressKey } from "../lib/long-note.mjs";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

describe("a long note synced between two devices", () => {
  let service;
  let one;
  let two;
  const text = longNote(1024 * 1024);
  const email = `two-${Date.now()}@example.test`;
  const password = "correct horse battery";

  before(async () => {
    service = await launchStandIn();
    [one, two] = await Promise.all([
      launchSyncedApp({ notes: { "Long.md": text }, service, onboard: true }),
      launchSyncedApp({ service, onboard: true }),
    ]);
  });
  after(async () => {
    await Promise.all([one?.stop(), two?.stop()]);
    await service?.close();
  });

  it("carries what is typed on one to the other, byte for byte", async () => {
    await one.run("await A.adding.addPaths(args[0]);", [one.folder]);
    assert.equal(await one.run("return A.signUpAndSync(args[0], args[1]);", email, password), "signed-in");
    const workspaceId = await one.run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync.workspaceId;`);
    await until(async () => (await service.control("notes", workspaceId)).some((note) => note.markdown === text), "the note in the workspace", 60000);

    await two.run("await A.adding.addPaths(args[0]);", [two.folder]);
    await two.run("await A.signInAndSync(args[0], args[1]);", email, password);
    assert.equal(await two.run("return A.email();"), email);
    await two.run(
      `const source = A.libraryStore.sources()[0];
       const workspace = (await A.refreshWorkspaces()).find((candidate) => candidate.id === args[0]);
       const items = await A.compareLink(source, workspace);
       await A.confirmLink(source, { kind: "connect", workspaceId: workspace.id }, items, "cloud");`,
      workspaceId,
    );
    const onTwo = join(two.folder, "Long.md");
    const fileOnTwo = () => {
      try {
        return readFileSync(onTwo, "utf8");
      } catch {
        return undefined;
      }
    };
    await until(() => fileOnTwo() === text, "the note on the second device", 60000);

    // Typed at the end of the note on the first device, through its keyboard.
    await one.app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === arguments[1]", { timeout: 30000 }, VISUAL_EDITOR, LONG_NOTE_TITLE);
    await one.app.execute("document.querySelector(arguments[0]).focus();", VISUAL_EDITOR);
    await pressKey(one.app, "End", ["Control"]);
    await one.app.waitFor(
      "return getSelection().anchorNode?.parentElement?.closest('p')?.textContent.includes(arguments[0])",
      { timeout: 15000 },
      LAST_WORDS,
    );
    const typed = " Typed on the first device.";
    await one.app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...typed].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
    const expected = text.replace(LAST_WORDS, `${LAST_WORDS}${typed}`);
    await until(() => readFileSync(join(one.folder, "Long.md"), "utf8") === expected, "the typed text saved on the first device", 30000);
    await until(() => fileOnTwo() === expected, "the typed text on the second device's disk", 60000);
    assert.equal(readFileSync(join(one.folder, "Long.md"), "utf8"), fileOnTwo());

    // Shown there too once the note is open on the second device.
    await two.run(`
      if (A.activeNote()?.note.relativePath === "Long.md") return;
      const source = A.libraryStore.sources()[0];
      await A.persistence.openNote(source, A.libraryStore.notesFor(source.id).find((note) => note.relativePath === "Long.md"));`);
    await until(() => two.run("return A.editorText() === args[0];", expected), "the typed text in the second device's editor", 30000);
    await two.app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === arguments[1]", { timeout: 30000 }, VISUAL_EDITOR, LONG_NOTE_TITLE);
    await two.app.execute("document.querySelector(arguments[0]).focus();", VISUAL_EDITOR);
    await pressKey(two.app, "End", ["Control"]);
    await two.app.waitFor(
      "return [...document.querySelectorAll(arguments[0] + ' p')].some((p) => p.textContent.includes(arguments[1]))",
      { timeout: 30000 },
      VISUAL_EDITOR,
      typed.trim(),
    );
    assert.equal(fileOnTwo(), expected);
  });
});
