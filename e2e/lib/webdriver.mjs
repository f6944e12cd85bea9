// A small WebDriver client for the real application: starts
// WebKitWebDriver, opens a session that launches `tarnel --automation`, and
// runs scripts in the app's page.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { endProcess, startSessionBus } from "./app-process.mjs";
import { freePort, request } from "./http.mjs";
import { killTree } from "./processes.mjs";

/**
 * Starts the app under WebDriver. `env` replaces the environment of the
 * driver and hence of the app (temporary HOME and XDG folders). The app gets
 * a D-Bus session of its own, so that apps of tests running side by side do
 * not meet as first and second launch of one application.
 */
export async function startApp({ binary, env, args = [] }) {
  const busDir = mkdtempSync(join(tmpdir(), "tarnel-bus-"));
  const bus = await startSessionBus(busDir);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const releaseBus = async () => {
    await bus.stop();
    rmSync(busDir, { recursive: true, force: true });
  };
  let log = "";
  driver.stdout.on("data", (d) => (log += d));
  driver.stderr.on("data", (d) => (log += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      await request(base, "GET", "/status");
      break;
    } catch (error) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${error}\n${log}`);
      await sleep(100);
    }
  }
  let sessionId;
  try {
    const session = await request(
      base,
      "POST",
      "/session",
      { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } } },
      60000,
    );
    sessionId = session.sessionId;
  } catch (error) {
    killTree(driver.pid);
    await endProcess(driver, { signal: "SIGKILL" });
    await releaseBus();
    throw new Error(`${error.message}\n${log}`);
  }
  const s = `/session/${sessionId}`;
  return {
    log: () => log,
    /** Runs a function body synchronously in the page; resolves with its return value. */
    execute: (script, ...scriptArgs) => request(base, "POST", `${s}/execute/sync`, { script, args: scriptArgs }),
    /** Runs an async function body; it must call arguments[arguments.length - 1] with the result. */
    executeAsync: (script, ...scriptArgs) => request(base, "POST", `${s}/execute/async`, { script, args: scriptArgs }),
    url: () => request(base, "GET", `${s}/url`),
    title: () => request(base, "GET", `${s}/title`),
    screenshot: () => request(base, "GET", `${s}/screenshot`),
    /** Polls `script` until it returns a truthy value. */
    async waitFor(script, { timeout = 10000, message = script } = {}) {
      const start = Date.now();
      for (;;) {
        const value = await request(base, "POST", `${s}/execute/sync`, { script, args: [] });
        if (value) return value;
        if (Date.now() - start > timeout) throw new Error(`timed out waiting for: ${message}`);
        await sleep(50);
      }
    },
    async stop() {
      try {
        await request(base, "DELETE", s, undefined, 5000);
      } catch {
        // the app may already be gone, or hold on to its hidden window
      }
      // The app is a menu-bar app: closing its window only hides it, so it
      // would outlive the session (and keep the test's pipes open).
      killTree(driver.pid);
      await endProcess(driver, { signal: "SIGKILL" });
      await releaseBus();
    },
  };
}
