// The app starts with stored credentials and a linked folder while the
// service is out of reach: the person stays signed in, the folder reads as
// offline, and once the service is back its sync starts by itself and a note
// edited meanwhile reaches the service.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchSyncedApp, until as waitUntil } from "../lib/sync-app.mjs";

const until = (condition, what, timeout = 60000) => waitUntil(condition, what, timeout);
const OFFLINE_TEXT = "Offline · changes stay local";

describe("a start without the service", () => {
  let setup;
  let service;
  let folder;
  let run;

  before(async () => {
    setup = await launchSyncedApp({ notes: { "plan.md": "# Plan\n\nfirst\n" }, onboard: true });
    ({ service, folder, run } = setup);
  });

  after(async () => {
    await service?.control("goOffline", false).catch(() => undefined);
    await setup?.stop();
  });

  it("stays signed in, shows the folder offline and starts its sync once the service answers", async () => {
    const address = `start-offline-${Date.now()}@example.test`;
    await run("await A.adding.addPaths(args[0]);", [folder]);
    assert.equal(await run("return A.signUpAndSync(args[0], args[1]);", address, "correct horse battery"), "signed-in");
    const binding = await run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync;`);
    const status = () => run("return A.syncStatuses().get(A.libraryStore.sources()[0].id) ?? null;");
    await until(async () => (await status()) === "online", "the folder online");
    const notes = () => service.control("notes", binding.workspaceId);
    const listed = await until(async () => (await notes()).find((note) => note.path === "plan.md"), "the note in the workspace");
    // The session writes out its map and documents, as a quit does.
    await run("await A.syncWiring.stopAllSync();");

    await service.control("goOffline", true);
    // The test hooks come last in the start-up: the account's start has run by then.
    await setup.restartApp();

    // What the person sees: signed in, not the sign-in form; the folder offline.
    await run("A.openSettings('account');");
    await until(() => setup.app.execute("return document.querySelector('.tarnel-auth-identity') !== null;"), "the identity on the Account tab", 10000);
    assert.equal(await setup.app.execute("return document.querySelector('.tarnel-auth-card');"), null);
    await run("A.openSettings('library');");
    await until(() => setup.app.execute("return document.body.innerText.includes(arguments[0]);", OFFLINE_TEXT), "the offline text");
    assert.equal(await status(), null, "no folder started while the service is out of reach");

    const edited = "# Plan\n\nfirst\n\nwritten while offline\n";
    writeFileSync(join(folder, "plan.md"), edited);

    await service.control("goOffline", false);
    await until(async () => (await notes()).some((note) => note.docId === listed.docId && note.markdown === edited), "the offline edit in the service");
    assert.equal(await run("return A.email();"), address);
    await until(async () => (await status()) === "online", "the folder online again");
    await until(() => setup.app.execute("return !document.body.innerText.includes(arguments[0]);", OFFLINE_TEXT), "the offline text gone");
    assert.deepEqual(readdirSync(folder).sort(), ["plan.md"]);

    await run("await A.signOutAndStopSync();");
  });
});
