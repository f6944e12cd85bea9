// The real app beside the loopback stand-in of the service and an unlocked
// keyring, as the sync tests start it, with the test hooks that point the
// app at the stand-in and give the tests its application object.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchStandIn } from "../service/launch.mjs";
import { launchApp, passOnboarding, startSessionBus } from "./app-process.mjs";
import { appBinary, isolatedEnv } from "./env.mjs";

/** Polls `condition` every 100 ms until it gives a truthy value, which it answers. */
export async function until(condition, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Runs an async function body in the page with `A`, the app object, and `args`; answers its value. */
export async function runInApp(app, body, ...args) {
  const answer = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     const A = window.__tarnelApp;
     (async () => { ${body} })().then((value) => done({ value }), (e) => done({ error: String((e && e.message) || e) }));`,
    ...args,
  );
  assert.equal(answer.error, undefined, answer.error);
  return answer.value;
}

/**
 * Writes `notes` (name → text) into a notes folder of a fresh home, starts a
 * session bus with an unlocked keyring (it holds the session token and the
 * device secret), the stand-in (with `standIn` options) and the app, passes
 * the welcome screen when `onboard` is set (its dialog would hold keys typed
 * into the editor), and points the app at the stand-in, reloading it once.
 * With `service` (a running stand-in) the app uses that one, as a second
 * device of the same account does, and leaves it running when it stops.
 */
export async function launchSyncedApp({ notes = {}, standIn = {}, onboard = false, service: given } = {}) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(notes)) writeFileSync(join(folder, name), text);
  const bus = await startSessionBus(sandbox.home);
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...sandbox.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("tarnel-test");
  const [service, app] = await Promise.all([
    given ?? launchStandIn(standIn),
    launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home, bus }),
  ]);
  const appEnv = { ...sandbox.env, TARNEL_TEST_HOOKS: "1" };
  const setup = {
    sandbox,
    folder,
    bus,
    service,
    app,
    run: (body, ...args) => runInApp(setup.app, body, ...args),
    /**
     * Ends the app's process and starts it again in the same home, bus and
     * keyring: it starts with the credentials and the links of the last run.
     */
    async restartApp() {
      await setup.app.stop();
      setup.app = await launchApp({ binary: appBinary, env: appEnv, home: sandbox.home, bus });
      await setup.app.waitFor("return window.__tarnelApp !== undefined", { timeout: 30000 });
      return setup.app;
    },
    async stop() {
      await setup.app.stop();
      if (!given) await service.close();
      keyring.kill("SIGTERM");
      await bus.stop();
      sandbox.cleanup();
    },
  };
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'", { timeout: 30000 });
    if (onboard) await passOnboarding(app);
    // The test hooks point the app at the stand-in from the next load on.
    await app.execute(
      "localStorage.setItem('tarnel.test.apiOrigin', arguments[0]); setTimeout(() => location.reload(), 0);",
      service.origin,
    );
    await app.waitFor("return window.__tarnelApp !== undefined", { timeout: 30000 });
  } catch (error) {
    await setup.stop();
    throw error;
  }
  return setup;
}
