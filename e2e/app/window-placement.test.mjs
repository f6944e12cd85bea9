// Window placements of global-shortcut pairs in the real app under Xvfb,
// each pair run by pressing its keys (XTest) and the window's rectangle read
// through the window facility and WebDriver: fullscreen (maximised) and a
// half after it, centred, and top fit, whose height follows the note's
// content until the user resizes the window. Xvfb has no window manager: a
// stand-in answers the maximise requests.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { caretAtEndOfFirstParagraph, launchMounted, openFolderAndWait, reloadPage, VISUAL_EDITOR, writeFiles } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const maximizeStandIn = join(repoRoot, "build/cmake/tarnel_maximize_standin");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The main window's smallest height: a smaller size set leaves it there.
const minHeight = JSON.parse(readFileSync(join(repoRoot, "config/app.json"), "utf8")).windows[0].minHeight;

describe("window placements in the real app", () => {
  let app;
  let sandbox;
  let area;
  let standIn;

  const press = (...keysyms) => execFileSync(pressKeys, keysyms, { env: app.appEnv });
  /** The window's frame in logical pixels, as the window facility reports it. */
  const windowRect = async () => {
    const scale = (await app.invoke("plugin:window|scale_factor")).value;
    const position = (await app.invoke("plugin:window|outer_position")).value;
    const size = (await app.invoke("plugin:window|inner_size")).value;
    return { x: position.x / scale, y: position.y / scale, width: size.width / scale, height: size.height / scale };
  };
  /** Polls until the window's frame is `expected` (an object or a function of the frame); returns the last frame. */
  const waitForRect = async (expected, timeout = 5000) => {
    const matches =
      typeof expected === "function" ? expected : (rect) => JSON.stringify(rect) === JSON.stringify(expected);
    const until = Date.now() + timeout;
    let rect;
    do {
      rect = await windowRect();
      if (matches(rect)) return rect;
      await sleep(100);
    } while (Date.now() < until);
    return rect;
  };
  const openedNote = (name) =>
    app.waitFor(
      "return document.querySelector('.topbar .filename')?.textContent === arguments[0]",
      { timeout: 10000 },
      name,
    );
  const contentHeight = () => app.execute("return document.querySelector('.editor-canvas').scrollHeight");

  before(async () => {
    for (const tool of [pressKeys, maximizeStandIn]) {
      if (!existsSync(tool)) throw new Error(`No ${tool}: build it first (make build).`);
    }
    standIn = spawn(maximizeStandIn, [], { stdio: ["pipe", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
      standIn.stdout.once("data", resolve);
      standIn.once("exit", (code) => reject(new Error(`the maximise stand-in exited with ${code}`)));
    });
    sandbox = isolatedEnv();
    const notes = writeFiles(join(sandbox.home, "Notes"), {
      "Plan.md": "# Plan\n\nFirst line.\n",
      "Zoo.md": "# Zoo\n\nAnimals.\n",
    });
    // A first start on a busy machine can take longer than the usual wait.
    app = await launchMounted(sandbox, { env: { TARNEL_TEST_HOOKS: "1" }, timeout: 30000, onboard: true });
    await openFolderAndWait(app, notes, "First line.");
    const sourceId = await app.execute("return JSON.parse(localStorage.getItem('tarnel.library')).sources[0].id");
    const pair = (id, key, relativePath, position) => ({
      id,
      accelerator: `Control+Alt+${key}`,
      action: "open-note",
      sourceId,
      relativePath,
      label: `Notes / ${relativePath}`,
      position,
    });
    const pairs = [
      pair("full", "KeyF", "Zoo.md", "fullscreen"),
      pair("left", "KeyL", "Plan.md", "left-half"),
      pair("centered", "KeyC", "Zoo.md", "centered"),
      pair("top", "KeyT", "Plan.md", "top-fit"),
    ];
    await app.execute(
      "localStorage.setItem('tarnel.shortcuts', JSON.stringify({ version: 1, filePairs: arguments[0] }))",
      pairs,
    );
    await reloadPage(app);
    for (const shortcut of pairs.map((p) => p.accelerator)) {
      assert.deepEqual(await app.invoke("plugin:global-shortcut|is_registered", { shortcut }), {
        ok: true,
        value: true,
      });
    }
    const monitor = (await app.invoke("plugin:window|current_monitor")).value;
    const scale = monitor.scaleFactor;
    area = {
      x: monitor.workArea.position.x / scale,
      y: monitor.workArea.position.y / scale,
      width: monitor.workArea.size.width / scale,
      height: monitor.workArea.size.height / scale,
    };
  });

  after(async () => {
    standIn?.stdin.end();
    await app?.stop();
    sandbox?.cleanup();
  });

  it("maximises the window for fullscreen, and a later half unmaximises it first", async () => {
    const maximized = async () => (await app.invoke("plugin:window|is_maximized")).value;
    press("Control_L", "Alt_L", "f");
    await openedNote("Zoo");
    const until = Date.now() + 5000;
    while (!(await maximized()) && Date.now() < until) await sleep(100);
    assert.equal(await maximized(), true);
    const whole = { x: area.x, y: area.y, width: area.width, height: area.height };
    assert.deepEqual(await waitForRect(whole), whole);

    press("Control_L", "Alt_L", "l");
    await openedNote("Plan");
    const half = { x: area.x, y: area.y, width: Math.round(area.width / 2), height: Math.round(area.height) };
    assert.deepEqual(await waitForRect(half), half);
    assert.equal(await maximized(), false);
  });

  it("centres the window: at most 800 wide, 80% of the work area high", async () => {
    press("Control_L", "Alt_L", "c");
    await openedNote("Zoo");
    const width = Math.min(800, area.width);
    const height = Math.round(0.8 * area.height);
    const expected = {
      x: Math.round(area.x + (area.width - width) / 2),
      y: Math.round(area.y + (area.height - 0.8 * area.height) / 2),
      width,
      height,
    };
    assert.deepEqual(await waitForRect(expected), expected);
    const driverRect = await app.webdriver("GET", "/window/rect");
    assert.deepEqual(driverRect, { x: expected.x, y: expected.y, width: expected.width, height: expected.height });
  });

  it("fits the window to the note at the top, follows the note's growth, and stops after the user's resize", async () => {
    press("Control_L", "Alt_L", "t");
    await openedNote("Plan");
    const width = Math.min(800, area.width);
    const x = Math.round(area.x + (area.width - width) / 2);
    const y = Math.round(area.y + 24);
    // The height the note asks for, never below the window's own minimum.
    const fitted = (content) =>
      Math.max(minHeight, Math.max(200, Math.min(Math.ceil(content + 72), 0.8 * area.height)));
    /** Polls until the window fits the content as it is then; returns the frame and the content's height. */
    const waitForFit = async (accept = () => true) => {
      const until = Date.now() + 5000;
      let rect;
      let content;
      do {
        rect = await windowRect();
        content = await contentHeight();
        if (rect.height === Math.round(fitted(content)) && accept(rect)) break;
        await sleep(100);
      } while (Date.now() < until);
      return { rect, content };
    };

    // A short note: the window's minimum height, and it stays that way.
    let { rect, content } = await waitForFit((r) => r.x === x && r.y === y && r.width === width);
    await sleep(500);
    assert.deepEqual(await windowRect(), rect);
    assert.deepEqual(rect, { x, y, width, height: Math.round(fitted(content)) }, `content ${content} px`);
    assert.equal(rect.height, minHeight);
    captureScreen(join(repoRoot, "build/app-top-fit-light.png"), app.appEnv);

    // Typing lines grows the window with the note.
    await caretAtEndOfFirstParagraph(app);
    const lines = (count) =>
      Array.from({ length: count }, () => [
        { type: "keyDown", value: "\uE007" },
        { type: "keyUp", value: "\uE007" },
        { type: "keyDown", value: "x" },
        { type: "keyUp", value: "x" },
      ]).flat();
    await app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: lines(8) }] });
    ({ rect, content } = await waitForFit((r) => r.height > minHeight));
    assert.ok(rect.height > minHeight, `${rect.height} px for ${content} px of content`);
    assert.deepEqual(rect, { x, y, width, height: Math.round(fitted(content)) }, `content ${content} px`);
    captureScreen(join(repoRoot, "build/app-top-fit-grown-light.png"), app.appEnv);

    // The user drags the window's edge: the follow ends, and more lines no
    // longer resize it.
    const dragged = { x, y, width, height: rect.height + 40 };
    await app.webdriver("POST", "/window/rect", dragged);
    assert.deepEqual(await waitForRect(dragged), dragged);
    await app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: lines(4) }] });
    await app.waitFor("return document.querySelectorAll(arguments[0] + ' p').length >= 13", {}, VISUAL_EDITOR);
    await sleep(600);
    assert.deepEqual(await windowRect(), dragged);
  });
});
