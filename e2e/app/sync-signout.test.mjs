// Signing out of the real app while a linked folder syncs, against the
// loopback stand-in of the service and an unlocked keyring: the Account
// panel's button stops the session and shows the sign-in form, the notes
// stay on disk as they were, the keyring no longer holds the account's
// secrets, and a change made in the service afterwards stays there.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

describe("signing out of sync in the app", () => {
  let setup;
  let app;
  let bus;
  let sandbox;
  let service;
  let folder;
  let run;

  /** The keyring's items of the app's keychain service, asked over the session bus. */
  const keyringItems = async () => {
    const { stdout } = await promisify(execFile)(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
        "--method", "org.freedesktop.Secret.Service.SearchItems", "{'service': 'app.tarnel'}"],
      { env: { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address } },
    );
    return stdout.match(/'\/org\/freedesktop\/secrets\/[^']+'/g) ?? [];
  };

  const filesOnDisk = () => Object.fromEntries(readdirSync(folder).sort().map((name) => [name, readFileSync(join(folder, name), "utf8")]));

  before(async () => {
    setup = await launchSyncedApp({ notes: { "plan.md": "# Plan\n", "ideas.md": "- one idea\n" }, onboard: true });
    ({ app, bus, sandbox, service, folder, run } = setup);
  });

  after(async () => {
    await setup?.stop();
  });

  it("stops the folder's session, forgets the account and leaves the notes as they are", async () => {
    await run("await A.adding.addPaths(args[0]);", [folder]);
    assert.equal(await run("return A.signUpAndSync(args[0], args[1]);", `out-${Date.now()}@example.test`, "correct horse battery"), "signed-in");
    const { workspaceId } = await run(`
      await A.confirmLink(A.libraryStore.sources()[0], { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync;`);
    await until(() => run("const id = A.libraryStore.sources()[0].id; return A.syncStatuses().get(id) === 'online' && A.syncWiring.pendingChanges().get(id) === false;"), "the folder synced");
    const plan = await until(async () => (await service.control("notes", workspaceId)).find((note) => note.path === "plan.md"), "the note in the workspace");
    assert.equal((await keyringItems()).length, 3, "the session token and the device credential in the keyring");
    const before = filesOnDisk();

    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify("account"))`);
    await app.click("//*[contains(@class,'tarnel-auth-identity')]//button[normalize-space(.)='Sign out']", "xpath");
    await app.waitFor("return document.querySelector('.tarnel-auth-card form') !== null && document.querySelector('.tarnel-auth-identity') === null", { timeout: 15000 });

    assert.deepEqual(
      await run("return { email: A.email() ?? null, sessions: A.syncWiring.sessionSourceIds().size, statuses: A.syncStatuses().size, binding: A.libraryStore.sources()[0].sync?.workspaceId };"),
      { email: null, sessions: 0, statuses: 0, binding: workspaceId },
    );
    assert.deepEqual(await keyringItems(), []);
    assert.deepEqual(filesOnDisk(), before);

    // The service's change stays there: nothing syncs into the folder any more.
    await service.control("updateText", workspaceId, plan.docId, "# Plan\n\nchanged after sign-out\n");
    assert.ok((await service.control("notes", workspaceId)).some((note) => note.docId === plan.docId && note.markdown.includes("after sign-out")));
    await sleep(2000);
    assert.deepEqual(filesOnDisk(), before);
  });
});
