// Starts the real app as a child of the test (so its exit status and error
// output are the test's to read), on a D-Bus session of its own (so its
// single-instance guard never meets another test's app), and attaches
// WebKitWebDriver to it through the web inspector's port.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary } from "./env.mjs";
import { CALL_LIMIT_MS, freePort, request } from "./http.mjs";

/** Starts a private session bus; resolves with its address and a stop function. */
export async function startSessionBus(dir) {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1", `--address=unix:path=${join(dir, "bus")}`], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    daemon.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    daemon.once("exit", (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return {
    address,
    stop: () => endProcess(daemon),
  };
}

/**
 * Ends `child` with `signal` and resolves once it has exited, whether it
 * had ended already (by a signal too) or not. A child that is still there
 * after `graceMs` gets SIGKILL: a test's clean-up must not wait on a
 * process that hangs.
 */
export async function endProcess(child, { signal = "SIGTERM", graceMs = 5000 } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill(signal);
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, graceMs, "late")));
  if ((await Promise.race([exited, late])) === "late") {
    child.kill("SIGKILL");
    await exited;
  }
  clearTimeout(timer);
}

/**
 * Launches `binary --automation ...args` with `env` (plus a private bus) and
 * opens a WebDriver session on it. The returned object runs scripts in the
 * page and exposes the process: `stderr()`, `exited` (resolves with
 * `{ code, signal }`), `signal(name)`, and `appEnv` (the environment the app
 * runs with, for a second launch). Pass `bus` (from `startSessionBus`) to
 * start the app on a bus the test has prepared; the test then stops it.
 * `startedAt` is the wall-clock time (ms since the epoch) of the exec, for
 * comparing with the page's own timeline.
 */
export async function launchApp({ binary, env, home, args = [], bus: givenBus }) {
  // A missing program would leave WebKitWebDriver waiting for an inspector
  // that never comes.
  if (!existsSync(binary)) throw new Error(`No app at ${binary}: build it first (make build).`);
  const bus = givenBus ?? (await startSessionBus(home));
  const inspectorPort = await freePort();
  const appEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const startedAt = performance.timeOrigin + performance.now();
  const app = spawn(binary, ["--automation", ...args], {
    env: { ...appEnv, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  app.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));

  const driverPort = await freePort();
  let driverLog = "";
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspectorPort}`], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => (driverLog += d));
  driver.stderr.on("data", (d) => (driverLog += d));
  const base = `http://127.0.0.1:${driverPort}`;

  const stopAll = async () => {
    await Promise.all([endProcess(driver), endProcess(app, { signal: "SIGKILL" })]);
    if (!givenBus) await bus.stop();
  };

  let s;
  // Calls of the page wait as long as a script the test allows more time.
  let callLimit = CALL_LIMIT_MS;
  const call = (method, path, body) => request(base, method, path, body, callLimit);
  const openSession = async () => {
    const until = Date.now() + 60000;
    for (;;) {
      // An app that ended at its start leaves the driver waiting on its
      // inspector; one that is slow to start leaves it waiting a while.
      if (app.exitCode !== null || app.signalCode !== null) {
        await stopAll();
        throw new Error(`the app exited (${app.exitCode ?? app.signalCode}) before a WebDriver session opened:\n${stderr}`);
      }
      try {
        const session = await Promise.race([
          request(base, "POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } } }, Math.max(1000, until - Date.now())),
          exited.then(() => undefined),
        ]);
        if (session === undefined) continue;
        s = `/session/${session.sessionId}`;
        return;
      } catch (error) {
        if (Date.now() > until) {
          await stopAll();
          throw new Error(`no WebDriver session: ${error}\n${driverLog}\n${stderr}`);
        }
        await sleep(100);
      }
    }
  };
  await openSession();
  const api = {
    pid: app.pid,
    startedAt,
    appEnv,
    stderr: () => stderr,
    exited,
    signal: (name) => app.kill(name),
    execute: (script, ...scriptArgs) => call("POST", `${s}/execute/sync`, { script, args: scriptArgs }),
    executeAsync: (script, ...scriptArgs) => call("POST", `${s}/execute/async`, { script, args: scriptArgs }),
    url: () => call("GET", `${s}/url`),
    /** Any other WebDriver call of the session (`path` after the session's own). */
    async webdriver(method, path, body) {
      const value = await call(method, `${s}${path}`, body);
      if (path === "/timeouts" && typeof body?.script === "number") callLimit = Math.max(CALL_LIMIT_MS, body.script + 30000);
      return value;
    },
    /** A new session, for when the page's process ended and took the last one with it. */
    async reconnect() {
      await request(base, "DELETE", s, undefined, 15000).catch(() => {});
      await openSession();
    },
    /**
     * Clicks the element `selector` finds, once it is there. The library is
     * listed after the reopened note shows, and lists re-render rows when the
     * library changes under them (a save updates a note's row), so a row may
     * not be there yet or may be gone a moment after it was found: it is
     * looked up again then.
     */
    async click(selector, using = "css selector", { timeout = 10000 } = {}) {
      const start = Date.now();
      for (;;) {
        try {
          const found = await api.webdriver("POST", "/element", { using, value: selector });
          await api.webdriver("POST", `/element/${Object.values(found)[0]}/click`, {});
          return;
        } catch (error) {
          const missing = /stale element reference|no such element/.test(String(error.message));
          if (!missing || Date.now() - start > timeout) throw error;
          await sleep(50);
        }
      }
    },
    /** Polls `script` (given `scriptArgs`) in the page until it returns a truthy value. */
    async waitFor(script, { timeout = 10000 } = {}, ...scriptArgs) {
      const start = Date.now();
      for (;;) {
        const value = await api.execute(script, ...scriptArgs);
        if (value) return value;
        if (Date.now() - start > timeout) throw new Error(`timed out waiting for: ${script}`);
        await sleep(50);
      }
    },
    /** Calls a shell command from the page; resolves with { ok, value } or { ok: false, error }. */
    invoke: (cmd, cmdArgs = {}) =>
      api.executeAsync(
        `const [cmd, args, done] = arguments;
         window.__TARNEL_INTERNALS__.invoke(cmd, args).then(
           (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
        cmd,
        cmdArgs,
      ),
    /**
     * Ends the driver and the app. No session DELETE: the driver would ask
     * the app to close its view and wait for that, and the app only hides.
     */
    stop: stopAll,
  };
  return api;
}

/**
 * Launches the built app in `sandbox` (from `isolatedEnv`), with `env` added
 * to its environment, and resolves once the page has mounted the
 * application (within `timeout` ms); with `onboard`, past the welcome screen
 * too. `args` and `bus` go to `launchApp`.
 */
export async function launchMounted(sandbox, { env = {}, args, bus, timeout = 10000, onboard = false } = {}) {
  const app = await launchApp({ binary: appBinary, env: { ...sandbox.env, ...env }, home: sandbox.home, args, bus });
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'", { timeout });
  if (onboard) await passOnboarding(app);
  return app;
}

/** Writes `files` (relative path to text) under `folder`, making the folders they need, and returns `folder`. */
export function writeFiles(folder, files) {
  mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    writeFileSync(join(folder, name), text);
  }
  return folder;
}

/** Leaves the welcome screen of a first start, whose modal dialog would otherwise hold the keys and hide the rest. */
export async function passOnboarding(app) {
  await app.waitFor("return document.querySelector('.onboarding-continue') !== null");
  await app.execute("document.querySelector('.onboarding-continue').click()");
  await app.waitFor("return document.querySelector('.onboarding-screen') === null");
}

/**
 * Reloads the page and resolves once the new page has said it is ready
 * (the shell's ready marker on standard error): its start-up listeners and
 * global shortcuts are in place by then. The old page answers scripts until
 * it is gone, so its own marks would not tell.
 */
export async function reloadPage(app, { timeout = 15000 } = {}) {
  const ready = () => app.stderr().split("\n").filter((line) => line === "TARNEL_FRONTEND_READY").length;
  const before = ready();
  await app.execute("location.reload()");
  const until = Date.now() + timeout;
  while (ready() === before) {
    if (Date.now() > until) throw new Error(`the reloaded page did not get ready:\n${app.stderr().slice(-2000)}`);
    await sleep(50);
  }
}

/** The visual editor's editable root. */
export const VISUAL_EDITOR = ".tarnel-milkdown-root [contenteditable='true']";

/** Hands `path` to the app as a file or folder opened from outside (the shell's open-files event). */
export function openFiles(app, path) {
  return app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-files", JSON.stringify([arguments[0]]))`, path);
}

/**
 * Hands a folder to the app as files opened from outside, and waits until
 * the note it opens shows `text` in the visual editor.
 */
export async function openFolderAndWait(app, folder, text) {
  await openFiles(app, folder);
  await app.waitFor(
    "return document.querySelector(arguments[0])?.innerText.includes(arguments[1])",
    { timeout: 15000 },
    VISUAL_EDITOR,
    text,
  );
}

/** Puts the caret at the end of the open note's first paragraph, with the focus in the editor. */
export function caretAtEndOfFirstParagraph(app) {
  return app.execute(
    `const paragraph = document.querySelector(arguments[0] + " p");
     const range = document.createRange();
     range.selectNodeContents(paragraph);
     range.collapse(false);
     paragraph.closest("[contenteditable]").focus();
     getSelection().removeAllRanges();
     getSelection().addRange(range);`,
    VISUAL_EDITOR,
  );
}
