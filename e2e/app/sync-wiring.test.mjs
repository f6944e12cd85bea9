// Sync as the app runs it, against the loopback stand-in of the service and
// an unlocked keyring: sign up through the application object, link a folder
// to a new workspace, edit the open note and find the edit in the service's
// document, then change the document in the service and see the file on
// disk and the open editor follow; restore an older version; sign out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

describe("sync in the app", () => {
  let setup;
  let app;
  let service;
  let folder;
  let run;

  before(async () => {
    setup = await launchSyncedApp({ notes: { "plan.md": "# Plan\n" } });
    ({ app, service, folder, run } = setup);
  });

  after(async () => {
    await setup?.stop();
  });

  it("signs up, links a folder, and carries edits both ways", async () => {
    await run("await A.adding.addPaths(args[0]);", [folder]);
    assert.equal(await run("return A.activeNote()?.note.relativePath;"), "plan.md");
    assert.equal(await run("return A.signUpAndSync(args[0], args[1]);", `app-${Date.now()}@example.test`, "correct horse battery"), "signed-in");

    const binding = await run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync;`);
    assert.equal(binding.workspaceName, "Notes");
    await until(() => run("return A.syncStatuses().get(A.libraryStore.sources()[0].id) === 'online';"), "the folder online");
    const listed = await until(async () => {
      const notes = await service.control("notes", binding.workspaceId);
      return notes.find((note) => note.path === "plan.md" && note.markdown === "# Plan\n");
    }, "the note in the workspace");

    // An edit in the app reaches the service's document, and the file.
    await run("A.persistence.setEditorText(args[0]);", "# Plan\n\nfrom the app\n");
    await until(async () => {
      const notes = await service.control("notes", binding.workspaceId);
      return notes.some((note) => note.docId === listed.docId && note.markdown === "# Plan\n\nfrom the app\n");
    }, "the app's edit in the service");
    await until(() => readFileSync(join(folder, "plan.md"), "utf8") === "# Plan\n\nfrom the app\n", "the saved file");
    await until(() => run("return !A.isDirty();"), "the note saved");

    // A change in the service reaches the file on disk and the open editor.
    await service.control("updateText", binding.workspaceId, listed.docId, "# Plan\n\nfrom the service\n");
    await until(() => readFileSync(join(folder, "plan.md"), "utf8") === "# Plan\n\nfrom the service\n", "the service's change on disk");
    await until(() => run("return A.editorText() === args[0];", "# Plan\n\nfrom the service\n"), "the service's change in the editor");

    // An older version comes back; the text it replaces is kept as a version first.
    await service.control("addVersion", binding.workspaceId, listed.docId, "# Plan\n\nolder\n", "auto");
    const restored = await run(`
      const target = A.versionHistoryTarget();
      const page = await A.versionHistoryService.listVersions(target);
      const older = page.versions.find((version) => version.origin === "auto");
      const { markdown } = await A.versionHistoryService.getVersion(target, older.versionId);
      await A.restoreVersion(target, markdown);
      const after = await A.versionHistoryService.listVersions(target);
      return { markdown, editor: A.editorText(), checkpoints: after.versions.filter((v) => v.origin === "checkpoint").length };`);
    assert.deepEqual(restored, { markdown: "# Plan\n\nolder\n", editor: "# Plan\n\nolder\n", checkpoints: 1 });
    assert.equal(readFileSync(join(folder, "plan.md"), "utf8"), "# Plan\n\nolder\n");
    await until(async () => {
      const notes = await service.control("notes", binding.workspaceId);
      return notes.some((note) => note.docId === listed.docId && note.markdown === "# Plan\n\nolder\n");
    }, "the restored text in the service");

    await run("await A.signOutAndStopSync();");
    assert.equal(await run("return A.syncStatuses().size;"), 0);
    assert.equal(await run("return A.email() ?? null;"), null);
  });
});
