// Global shortcuts made the way a person makes them, in the real app under
// Xvfb: the Shortcuts tab's recorder hears real key presses (XTest), Escape
// cancels the recording without closing the settings screen, a taken
// combination is refused with its reason, and the recorded pair then works
// from anywhere. The status item lists the first five pairs (read over
// DBusMenu from a stand-in watcher) and choosing a row opens its note.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFolderAndWait, reloadPage, startSessionBus } from "../lib/app-process.mjs";
import { captureScreen, showScheme } from "../lib/screen.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";
import { menuLabels, startProbe } from "../lib/status-item.mjs";

const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const RECORDER = ".settings-screen .shortcut-recorder-button";

describe("global shortcuts recorded in the Shortcuts tab and listed in the status item", () => {
  let app;
  let sandbox;
  let bus;
  let probe;
  let sourceId;
  let notes;

  const press = (...keysyms) => execFileSync(pressKeys, keysyms, { env: app.appEnv });
  const openNote = () => app.execute("return document.querySelector('.topbar .filename')?.textContent");
  const recorder = () =>
    app.execute(
      `const button = document.querySelector(arguments[0]);
       return { text: button?.textContent, pressed: button?.getAttribute("aria-pressed"),
                error: document.querySelector(".settings-screen .shortcut-inline-error")?.textContent ?? null,
                open: document.querySelector(".settings-screen") !== null };`,
      RECORDER,
    );
  const waitForRecorder = async (expected) => {
    const until = Date.now() + 10000;
    let seen;
    while (Date.now() < until) {
      seen = await recorder();
      if (Object.entries(expected).every(([key, value]) => seen[key] === value)) return;
      await sleep(50);
    }
    assert.deepEqual(seen, { ...seen, ...expected });
  };
  const held = async (shortcut) => (await app.invoke("plugin:global-shortcut|is_registered", { shortcut })).value;
  const waitHeld = async (shortcut) => {
    const until = Date.now() + 10000;
    while (!(await held(shortcut)) && Date.now() < until) await sleep(100);
    assert.equal(await held(shortcut), true, app.stderr().slice(-3000));
  };
  const shortcutRows = async () => {
    const layout = await probe.layout();
    const start = layout.findIndex((row) => row.type === "separator");
    return layout.slice(
      start + 1,
      layout.findLastIndex((row) => row.type === "separator"),
    );
  };

  before(async () => {
    if (!existsSync(pressKeys)) throw new Error(`No ${pressKeys}: build it first (make build).`);
    sandbox = isolatedEnv();
    notes = join(sandbox.home, "Notes");
    mkdirSync(notes);
    for (const name of ["Plan", "Zoo", "Ant", "Bee", "Cat"]) {
      writeFileSync(join(notes, `${name}.md`), `# ${name}\n\nAbout ${name}.\n`);
    }
    bus = await startSessionBus(sandbox.home);
    const env = { ...sandbox.env, TARNEL_TEST_HOOKS: "1" };
    probe = startProbe({ ...env, DBUS_SESSION_BUS_ADDRESS: bus.address });
    await probe.next("watching");
    // A first start on a busy machine can take longer than the usual wait.
    app = await launchMounted(sandbox, { env, bus, timeout: 30000, onboard: true });
    await openFolderAndWait(app, notes, "About");
    sourceId = await app.execute("return JSON.parse(localStorage.getItem('tarnel.library')).sources[0].id");
    await probe.next("registered");
  });

  after(async () => {
    probe?.stop();
    await app?.stop();
    await bus?.stop();
    sandbox?.cleanup();
  });

  it("records a pair from real key presses, refuses taken ones, and the pair then opens its note from anywhere", async () => {
    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify("shortcuts"))`);
    await app.waitFor("return document.querySelector('#settings-heading-shortcuts') !== null");
    await app.execute(
      `const select = [...document.querySelectorAll(".shortcut-form select")].find((s) => s.closest("label").textContent.startsWith("Note"));
       select.value = arguments[0];
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      `${sourceId}\u0000Zoo.md`,
    );

    // Escape ends the recording, not the settings screen.
    await app.click(RECORDER);
    await waitForRecorder({ pressed: "true", text: "Press shortcut" });
    press("Escape");
    await waitForRecorder({ pressed: "false", text: "Record", open: true });
    await sleep(300);
    assert.equal((await recorder()).open, true);

    // A standard shortcut's combination and one without Control, Alt or
    // Super are refused, and the recorder keeps listening.
    await app.click(RECORDER);
    await waitForRecorder({ pressed: "true" });
    press("Control_L", "s");
    await waitForRecorder({ pressed: "true", error: "Already used by Save." });
    // For a person to look at; the recording goes on meanwhile.
    for (const scheme of ["dark", "light"]) {
      await showScheme(app, scheme);
      await sleep(300);
      captureScreen(join(repoRoot, `build/app-shortcut-recording-${scheme}.png`), app.appEnv);
    }
    press("Shift_L", "k");
    await waitForRecorder({
      pressed: "true",
      error: "Use Control, Alt, or Super.",
    });
    press("Control_L", "Alt_L", "j");
    await waitForRecorder({
      pressed: "false",
      text: "Ctrl+Alt+J",
      error: null,
    });
    await app.click("//*[contains(@class,'shortcut-add-row')]//button[normalize-space(.)='Add']", "xpath");
    await app.waitFor("return document.querySelector('.shortcut-pair-row') !== null");
    assert.deepEqual(
      await app.execute(
        "return [...document.querySelectorAll('.shortcut-pair-row .shortcut-main > *')].map((e) => e.textContent)",
      ),
      ["Ctrl+Alt+J", "Open Notes / Zoo.md"],
    );
    const stored = await app.execute("return JSON.parse(localStorage.getItem('tarnel.shortcuts'))");
    assert.deepEqual(
      stored.filePairs.map(({ accelerator, action, sourceId: id, relativePath, label }) => ({
        accelerator,
        action,
        id,
        relativePath,
        label,
      })),
      [
        {
          accelerator: "Control+Alt+KeyJ",
          action: "open-note",
          id: sourceId,
          relativePath: "Zoo.md",
          label: "Notes / Zoo.md",
        },
      ],
    );
    await waitForRecorder({ text: "Record" });

    await waitHeld("Control+Alt+KeyJ");
    await app.click(".settings-close");
    await app.waitFor("return document.querySelector('.settings-screen') === null");
    assert.notEqual(await openNote(), "Zoo");
    press("Control_L", "Alt_L", "j");
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Zoo'", { timeout: 10000 });
  });

  it("lists the first five pairs in the status item, and choosing a row opens its note", async () => {
    const pair = (id, accelerator, relativePath, extra = {}) => ({
      id,
      accelerator,
      action: "open-note",
      sourceId,
      relativePath,
      label: `Notes / ${relativePath}`,
      ...extra,
    });
    const pairs = [
      pair("ant", "Control+Alt+KeyA", "Ant.md", { position: "centered" }),
      pair("gone", "Control+Alt+KeyG", "Gone.md"),
      // A key the shell has no name for fails to register.
      pair("odd", "Control+Alt+Hyper", "Bee.md"),
      pair("cat", "Control+Alt+KeyC", "Cat.md"),
      pair("plan", "Control+Alt+KeyP", "Plan.md"),
      pair("zoo", "Control+Alt+KeyZ", "Zoo.md"),
      // Past the fifth: not in the status item, run by its keys below.
      pair("new", "Control+Alt+KeyN", "", { action: "new-note", label: "Notes / Untitled", position: "top-fit" }),
    ];
    await app.execute(
      "localStorage.setItem('tarnel.shortcuts', JSON.stringify({ version: 1, filePairs: arguments[0] }))",
      pairs,
    );
    await reloadPage(app);
    await waitHeld("Control+Alt+KeyN");

    let rows;
    const until = Date.now() + 10000;
    do {
      rows = await shortcutRows();
      if (rows.at(-1)?.label === "Edit Shortcuts...") break;
      await sleep(100);
    } while (Date.now() < until);
    assert.deepEqual(
      rows.map(({ label, enabled }) => [label, enabled]),
      [
        ["Open Notes / Ant.md - Centered    Ctrl+Alt+A", true],
        ["Open Notes / Gone.md (missing)    Ctrl+Alt+G", false],
        ["Open Notes / Bee.md (unavailable)    Ctrl+Alt+Hyper", false],
        ["Open Notes / Cat.md    Ctrl+Alt+C", true],
        ["Open Notes / Plan.md    Ctrl+Alt+P", true],
        ["Edit Shortcuts...", true],
      ],
    );
    assert.equal(menuLabels(await probe.layout()).at(-1), "Quit Tarnel");

    await probe.click(rows.find((row) => row.label.startsWith("Open Notes / Cat.md")).id);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Cat'", { timeout: 10000 });

    // A disabled row does nothing, even when a click reaches it.
    await probe.click(rows.find((row) => row.label.startsWith("Open Notes / Gone.md")).id);
    await sleep(500);
    assert.equal(await openNote(), "Cat");

    await probe.click(rows.at(-1).id);
    await app.waitFor(
      "return document.querySelector('#settings-tab-shortcuts')?.getAttribute('aria-current') === 'true'",
    );
    await app.waitFor("return document.querySelectorAll('.shortcut-pair-row').length === 7");
    const warnings = await app.execute(
      "return [...document.querySelectorAll('.shortcut-pair-row')].map((row) => [...row.querySelectorAll('.shortcut-warning')].map((w) => w.textContent))",
    );
    assert.deepEqual(warnings, [
      [],
      ["Missing target"],
      ['Unknown key code "Hyper" in shortcut Control+Alt+Hyper'],
      [],
      [],
      [],
      [],
    ]);
    await app.click(".settings-close");
    await app.waitFor("return document.querySelector('.settings-screen') === null");
  });

  it("creates an untitled note with a new-note pair and fits the window to it; a pair whose note is gone says so", async () => {
    press("Control_L", "Alt_L", "n");
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent.includes('Untitled')", {
      timeout: 10000,
    });
    assert.equal(readFileSync(join(notes, "Untitled.md"), "utf8"), "");
    const created = await openNote();
    // Placed at the top of the work area, 800 wide.
    const monitor = (await app.invoke("plugin:window|current_monitor")).value;
    const scale = monitor.scaleFactor;
    const position = (await app.invoke("plugin:window|outer_position")).value;
    const size = (await app.invoke("plugin:window|inner_size")).value;
    assert.deepEqual(
      { y: position.y / scale, width: size.width / scale },
      { y: monitor.workArea.position.y / scale + 24, width: Math.min(800, monitor.workArea.size.width / scale) },
    );

    press("Control_L", "Alt_L", "g");
    await app.waitFor(
      "return document.body.innerText.includes('Shortcut target not found') && document.body.innerText.includes('Notes / Gone.md')",
    );
    assert.equal(await openNote(), created);
  });
});
