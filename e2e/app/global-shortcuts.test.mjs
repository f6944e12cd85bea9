// Global shortcuts in the real app under Xvfb: a pair stored for a note is
// registered at start-up, and pressing its keys on the X display (XTest)
// brings the note up; a pair with the "left-half" position puts the window
// on the left half of the monitor's work area. The shell refuses a hot key
// it already holds and an unknown key code, and lets the page's hot keys go
// when the page is replaced.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { reloadPage } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function press(app, ...keysyms) {
  execFileSync(pressKeys, keysyms, { env: app.appEnv });
}

describe("global shortcuts in the real app", () => {
  let opened;
  let app;
  let notes;
  let sourceId;

  before(async () => {
    opened = await openNoteInApp({
      files: { "Plan.md": "# Plan\n\nFirst line.\n", "Zoo.md": "# Zoo\n\nAnimals.\n" },
      shows: "First line.",
      tools: [pressKeys],
    });
    ({ app, folder: notes } = opened);
    sourceId = await app.execute("return JSON.parse(localStorage.getItem('tarnel.library')).sources[0].id");
  });

  after(() => opened?.stop());

  it("opens a note from anywhere with its stored pair, and places the window on the left half", async () => {
    const pairs = [
      { id: "zoo", accelerator: "Control+Alt+KeyJ", action: "open-note", sourceId, relativePath: "Zoo.md", label: "Notes / Zoo.md" },
      {
        id: "plan",
        accelerator: "Control+Alt+KeyL",
        action: "open-note",
        sourceId,
        relativePath: "Plan.md",
        label: "Notes / Plan.md",
        position: "left-half",
      },
    ];
    await app.execute("localStorage.setItem('tarnel.shortcuts', JSON.stringify({ version: 1, filePairs: arguments[0] }))", pairs);
    // The new page registers the stored pairs at its start; the old page's hot keys went with it.
    await reloadPage(app);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Plan'", { timeout: 15000 });
    const held = async (shortcut) => (await app.invoke("plugin:global-shortcut|is_registered", { shortcut })).value;
    // The last pair is registered last.
    const until = Date.now() + 10000;
    while (!(await held("Control+Alt+KeyL")) && Date.now() < until) await sleep(100);
    assert.equal(await held("Control+Alt+KeyL"), true, app.stderr().slice(-3000));
    assert.equal(await held("Control+Alt+KeyJ"), true);

    press(app, "Control_L", "Alt_L", "j");
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Zoo'", { timeout: 10000 });

    const monitor = (await app.invoke("plugin:window|current_monitor")).value;
    const scale = monitor.scaleFactor;
    const area = {
      x: monitor.workArea.position.x / scale,
      y: monitor.workArea.position.y / scale,
      width: monitor.workArea.size.width / scale,
      height: monitor.workArea.size.height / scale,
    };
    press(app, "Control_L", "Alt_L", "l");
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Plan'", { timeout: 10000 });
    const expected = { x: area.x, y: area.y, width: Math.round(area.width / 2), height: Math.round(area.height) };
    let rect;
    const placed = Date.now() + 5000;
    do {
      const position = (await app.invoke("plugin:window|outer_position")).value;
      const size = (await app.invoke("plugin:window|inner_size")).value;
      rect = { x: position.x / scale, y: position.y / scale, width: size.width / scale, height: size.height / scale };
      if (JSON.stringify(rect) === JSON.stringify(expected)) break;
      await sleep(100);
    } while (Date.now() < placed);
    assert.deepEqual(rect, expected);
    const driverRect = await app.webdriver("GET", "/window/rect");
    assert.deepEqual({ x: driverRect.x, y: driverRect.y }, { x: expected.x, y: expected.y });
    captureScreen(join(repoRoot, "build/app-left-half-light.png"), app.appEnv);
  });

  it("refuses a hot key the shell already holds, and an unknown key code", async () => {
    const again = await app.invoke("plugin:global-shortcut|register", { shortcut: "Control+Alt+KeyJ" });
    assert.deepEqual(again, { ok: false, error: "Shortcut Control+Alt+KeyJ is already registered" });
    const unknown = await app.invoke("plugin:global-shortcut|register", { shortcut: "Control+Alt+Hyper" });
    assert.deepEqual(unknown, { ok: false, error: 'Unknown key code "Hyper" in shortcut Control+Alt+Hyper' });
  });
});
