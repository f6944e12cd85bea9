// Both sides edit one note while the sync socket is down: the app through
// its editor, the service in its document. Once the socket is back, the file
// on disk, the open editor and the service's document hold both edits.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { caretAtEndOfFirstParagraph, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { launchSyncedApp, until as waitUntil } from "../lib/sync-app.mjs";

const until = (condition, what, timeout = 60000) => waitUntil(condition, what, timeout);

describe("sync with the socket down", () => {
  let setup;
  let app;
  let service;
  let folder;
  let run;

  before(async () => {
    setup = await launchSyncedApp({ notes: { "plan.md": "# Plan\n\nfirst\n\nlast\n" }, onboard: true });
    ({ app, service, folder, run } = setup);
  });

  after(async () => {
    await service?.control("refuseSockets", false).catch(() => undefined);
    await setup?.stop();
  });

  it("keeps the app's and the service's edits made while the socket was down", async () => {
    await run("await A.adding.addPaths(args[0]);", [folder]);
    assert.equal(await run("return A.activeNote()?.note.relativePath;"), "plan.md");
    assert.equal(await run("return A.signUpAndSync(args[0], args[1]);", `offline-${Date.now()}@example.test`, "correct horse battery"), "signed-in");
    const binding = await run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync;`);
    const status = () => run("return A.syncStatuses().get(A.libraryStore.sources()[0].id);");
    await until(async () => (await status()) === "online", "the folder online");
    const notes = () => service.control("notes", binding.workspaceId);
    const listed = await until(async () => (await notes()).find((note) => note.path === "plan.md" && note.markdown === "# Plan\n\nfirst\n\nlast\n"), "the note in the workspace");

    await service.control("refuseSockets", true);
    await until(async () => (await status()) !== "online", "the app to notice the socket gone");

    // Typed into the editor: saved to disk and taken into the app's copy of the document.
    await caretAtEndOfFirstParagraph(app);
    const keys = [..." from the app"].flatMap((value) => [
      { type: "keyDown", value },
      { type: "keyUp", value },
    ]);
    await app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
    const typed = "# Plan\n\nfirst from the app\n\nlast\n";
    await until(() => readFileSync(join(folder, "plan.md"), "utf8") === typed, "the typed text on disk");
    await until(() => run("return A.persistence.crdtText() === args[0];", typed), "the typed text in the app's document");

    await service.control("updateText", binding.workspaceId, listed.docId, "# Plan\n\nfirst\n\nlast from the service\n");
    await sleep(1000);
    assert.equal(readFileSync(join(folder, "plan.md"), "utf8"), typed, "nothing reached the app while the socket was down");

    await service.control("refuseSockets", false);
    const both = "# Plan\n\nfirst from the app\n\nlast from the service\n";
    await until(() => readFileSync(join(folder, "plan.md"), "utf8") === both, "both edits on disk");
    await until(() => run("return A.editorText() === args[0];", both), "both edits in the editor");
    await until(
      () => app.execute("const text = document.querySelector(arguments[0]).innerText; return text.includes('first from the app') && text.includes('last from the service');", VISUAL_EDITOR),
      "both edits shown",
    );
    await until(async () => (await notes()).some((note) => note.docId === listed.docId && note.markdown === both), "both edits in the service");
    assert.deepEqual(readdirSync(folder).sort(), ["plan.md"]);
    await until(async () => (await status()) === "online", "the folder online again");

    await run("await A.signOutAndStopSync();");
  });
});
