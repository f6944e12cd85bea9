// Two devices of one account, each the real app with its own home and
// keyring: the devices list names each device and its platform, marks only
// the device itself as this one, and a device removed from the list on the
// other is signed out and told so, its notes left as they were.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { hostname } from "node:os";
import { join } from "node:path";
import { launchStandIn } from "../service/launch.mjs";
import { captureScreen, showScheme } from "../lib/screen.mjs";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

const shots = process.env.TARNEL_SHOTS;

async function shot(setup, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const scheme of ["light", "dark"]) {
    await showScheme(setup.app, scheme);
    // Screens and toasts slide in: the capture waits until they stand still.
    await setup.app.waitFor(
      "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity)",
      { timeout: 5000 },
    );
    // Both windows share the display: the one captured comes to the front first.
    await setup.app.executeAsync(
      "const done = arguments[arguments.length - 1]; window.__TARNEL_INTERNALS__.invoke('focus_main_window', {}).then(done, done);",
    );
    await setup.app.executeAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    captureScreen(join(shots, `${name}-${scheme}.png`), setup.app.appEnv);
  }
}

const deviceRows = (setup) =>
  setup.app.execute(`return [...document.querySelectorAll(".settings-source-list .settings-source-row")].map((row) => [
    row.querySelector(".tree-name").textContent,
    row.querySelector(".settings-source-path").textContent.replace(/ · seen .*/, " · seen"),
    row.querySelector("button")?.textContent ?? null,
  ])`);

describe("the devices of an account", () => {
  let service;
  let one;
  let two;
  const plan = "# Plan\n\nFirst line.\r\nSecond line with ünïcödé.\n";
  const email = `devices-${Date.now()}@example.test`;
  const password = "correct horse battery";

  before(async () => {
    service = await launchStandIn();
    [one, two] = await Promise.all([
      launchSyncedApp({ notes: { "Plan.md": plan }, service, onboard: true }),
      launchSyncedApp({ service, onboard: true }),
    ]);
  });
  after(async () => {
    await Promise.all([one?.stop(), two?.stop()]);
    await service?.close();
  });

  it("lists each device by its own name and platform, and signs out a device removed elsewhere", async () => {
    await one.run("await A.adding.addPaths(args[0]);", [one.folder]);
    assert.equal(await one.run("return A.signUpAndSync(args[0], args[1]);", email, password), "signed-in");
    const workspaceId = await one.run(`
      const source = A.libraryStore.sources()[0];
      await A.confirmLink(source, { kind: "create" }, [], "cloud");
      return A.libraryStore.sources()[0].sync.workspaceId;`);
    await until(async () => (await service.control("notes", workspaceId)).some((note) => note.markdown === plan), "the note in the workspace");

    // The second device was named by its person; the first goes by its host name.
    await two.run("A.accountService.setDeviceName('Laptop');");
    await two.run("await A.adding.addPaths(args[0]);", [two.folder]);
    await two.run("await A.signInAndSync(args[0], args[1]);", email, password);
    await two.run(
      `const source = A.libraryStore.sources()[0];
       const workspace = (await A.refreshWorkspaces()).find((candidate) => candidate.id === args[0]);
       const items = await A.compareLink(source, workspace);
       await A.confirmLink(source, { kind: "connect", workspaceId: workspace.id }, items, "cloud");`,
      workspaceId,
    );
    const onTwo = join(two.folder, "Plan.md");
    await until(() => {
      try {
        return readFileSync(onTwo, "utf8") === plan;
      } catch {
        return false;
      }
    }, "the note on the second device");

    await one.run("await A.refreshWorkspaces();");
    await one.app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify("account"))`);
    await one.app.waitFor("return document.querySelectorAll('.settings-source-list .settings-source-row').length === 2");
    assert.deepEqual(await deviceRows(one), [
      [`${hostname()} (this device)`, "Linux · seen", "Revoke"],
      ["Laptop", "Linux · seen", "Revoke"],
    ]);
    await shot(one, "devices");

    await one.app.click("//div[contains(@class,'settings-source-row')][.//span[normalize-space(.)='Laptop']]//button", "xpath");
    await one.app.waitFor("return document.querySelectorAll('.settings-source-row button').length === 1", { timeout: 15000 });
    assert.deepEqual((await deviceRows(one))[1], ["Laptop", "Linux · revoked", null]);

    // The removed device: signed out, told why, its folder and note as they were.
    await two.app.waitFor("return document.body.textContent.includes('This computer was signed out')", { timeout: 30000 });
    assert.equal(await two.run("return A.email();"), null);
    assert.match(
      await two.app.execute("return document.body.textContent"),
      /removed from your account on another device, so sync stopped here\. Your notes on this computer are unchanged\./,
    );
    assert.equal(readFileSync(onTwo, "utf8"), plan);
    assert.equal(await two.run("return A.libraryStore.sources()[0].sync.workspaceId;"), workspaceId);
    await shot(two, "signed-out");
    // The first device syncs on.
    assert.equal(await one.run("return A.email();"), email);
  });
});
