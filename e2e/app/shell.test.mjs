// The real shell under WebDriver: the ready marker, queued menu actions,
// hiding on close, the permission tables, the bridge's origin check and the
// quit handshake with its exit status.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";

const markers = (app) => app.stderr().split("\n").filter((line) => line === "TARNEL_FRONTEND_READY").length;

// Records shell events in the page so a later check can read them.
const recordEvents = `
  window.__seen = [];
  for (const name of ["tarnel://request-quit", "tarnel://open-settings", "tarnel://new-note", "tarnel://close-note"]) {
    window.__TARNEL_INTERNALS__.listen(name, (e) => window.__seen.push([e.event, e.payload]));
  }`;

async function start() {
  const sandbox = isolatedEnv();
  const app = await launchMounted(sandbox, { env: { TARNEL_TEST_HOOKS: "1" } });
  // The page reports ready itself once it has mounted.
  for (let i = 0; i < 100 && markers(app) < 1; i++) await sleep(50);
  return { app, sandbox };
}

describe("the shell while the page runs", () => {
  let app;
  let sandbox;

  before(async () => {
    ({ app, sandbox } = await start());
    await app.execute(recordEvents);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("writes the ready marker on every frontend_ready and hands queued actions over once", async () => {
    assert.equal(markers(app), 1);
    assert.deepEqual(await app.invoke("frontend_ready"), { ok: true, value: [] });
    assert.equal(markers(app), 2);

    // Without a ready page, menu choices wait in the queue.
    await app.invoke("test_main_window_destroyed");
    await app.invoke("test_menu_event", { id: "tray:new-note" });
    await app.invoke("test_menu_event", { id: "settings" });
    assert.deepEqual(await app.invoke("frontend_ready"), {
      ok: true,
      value: [
        { action: "new-note", value: null },
        { action: "open-settings", value: null },
      ],
    });
    assert.deepEqual(await app.invoke("frontend_ready"), { ok: true, value: [] });
    assert.equal(markers(app), 4);
    assert.deepEqual(await app.execute("return window.__seen"), []);

    // Ready again: the same choices are events now.
    await app.invoke("test_menu_event", { id: "tray:edit-shortcuts" });
    await app.invoke("test_menu_event", { id: "close-note" });
    await app.waitFor("return window.__seen.length === 2");
    assert.deepEqual(await app.execute("return window.__seen"), [
      ["tarnel://open-settings", "shortcuts"],
      ["tarnel://close-note", null],
    ]);
  });

  it("hides the window on close and shows the same page again", async () => {
    await app.execute("window.__samePage = true; window.__seen.length = 0;");
    await app.invoke("test_close_main_window");
    await app.waitFor("return true");
    assert.deepEqual((await app.invoke("test_main_window_state")).value, { exists: true, visible: false });

    await app.invoke("test_menu_event", { id: "tray:settings" });
    assert.deepEqual((await app.invoke("test_main_window_state")).value, { exists: true, visible: true });
    assert.equal(await app.execute("return window.__samePage === true"), true, "the page was not reloaded");
    await app.waitFor("return window.__seen.length === 1");
    assert.deepEqual(await app.execute("return window.__seen"), [["tarnel://open-settings", null]]);

    await app.invoke("test_close_main_window");
    assert.deepEqual(await app.invoke("focus_main_window"), { ok: true, value: null });
    assert.deepEqual((await app.invoke("test_main_window_state")).value, { exists: true, visible: true });
  });

  it("starts without GDK's OpenGL context, which nothing in the shell draws with", () => {
    const maps = readFileSync(`/proc/${app.pid}/maps`, "utf8");
    assert.deepEqual(maps.match(/\S*libGLX_\w+\.so\S*/g) ?? [], []);
  });

  it("answers facility commands through the permission tables", async () => {
    assert.deepEqual(await app.invoke("plugin:fs|copy_file", { fromPath: "/etc/passwd", toPath: "/tmp/x" }), {
      ok: false,
      error: "Command plugin:fs|copy_file not allowed by ACL",
    });
    assert.deepEqual(await app.invoke("Allow_Paths", { paths: [] }), {
      ok: false,
      error: "Command Allow_Paths not found",
    });
    assert.deepEqual(await app.invoke("move_to_trash", { path: 5 }), {
      ok: false,
      error: "invalid args `path` for command `move_to_trash`: invalid type: integer `5`, expected a string",
    });
  });

  it("asks a ready page before quitting and exits with 0 once it confirms", async () => {
    // The page confirms every quit request (nothing to flush yet), so a
    // signal ends in a clean exit; that the shell holds the quit until the
    // confirmation is covered by the shell's unit tests.
    await app.execute("window.__seen.length = 0;");
    app.signal("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });
});

describe("the shell before the page is ready, and other origins", () => {
  let app;
  let sandbox;

  before(async () => {
    ({ app, sandbox } = await start());
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("gives a document from another origin no bridge, then exits at once on a signal", async () => {
    await app.invoke("test_main_window_destroyed");
    const before = markers(app);
    await app.invoke("test_load_foreign_page", {
      html: "<!doctype html><title>elsewhere</title><p>elsewhere</p>",
      base: "http://127.0.0.1:9/",
    });
    await app.waitFor("return location.origin === 'http://127.0.0.1:9' && document.title === 'elsewhere'");
    assert.equal(await app.execute("return typeof window.__TARNEL_INTERNALS__"), "undefined");
    const outcome = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnel;
      if (!handler) return done("no handler");
      const timer = setTimeout(() => done("no answer"), 1500);
      handler.postMessage(JSON.stringify({ cmd: "frontend_ready", args: {} })).then(
        (value) => { clearTimeout(timer); done(typeof value === "string" ? value : "no answer"); },
        () => { clearTimeout(timer); done("no answer"); });
    `);
    // WebKit settles the promise of a message the shell leaves unanswered
    // without a value; a reply would be the shell's JSON text.
    assert.ok(outcome === "no answer" || outcome === "no handler", JSON.stringify(outcome));
    assert.equal(markers(app), before, "the command did not run");

    app.signal("SIGHUP");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });
});
