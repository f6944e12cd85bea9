// Global shortcuts where the desktop offers none (a Wayland session, or a
// build without keybinder), in the real app: the test hooks make the shell
// take the hot keys as in a session without X11. Every pair fails to
// register with the reason, shown under the pair in the Shortcuts tab, and
// the rest of the app works as before.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { caretAtEndOfFirstParagraph, reloadPage, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { captureScreen, showScheme } from "../lib/screen.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const reason = (accelerator) => `Cannot register ${accelerator}: global shortcuts need an X11 session`;

describe("global shortcuts without X11", () => {
  let opened;
  let app;
  let notes;

  before(async () => {
    opened = await openNoteInApp({
      files: { "Plan.md": "# Plan\n\nFirst line.\n", "Zoo.md": "# Zoo\n\nAnimals.\n" },
      shows: "First line.",
      env: { TARNEL_TEST_HOOKS: "1", TARNEL_TEST_NO_X11: "1" },
      // A first start on a busy machine can take longer than the usual wait.
      timeout: 30000,
    });
    ({ app, folder: notes } = opened);
  });

  after(() => opened?.stop());

  it("shows each pair's registration failure in the Shortcuts tab, and the app still works", async () => {
    const sourceId = await app.execute("return JSON.parse(localStorage.getItem('tarnel.library')).sources[0].id");
    const pair = (id, accelerator, relativePath) => ({
      id,
      accelerator,
      action: "open-note",
      sourceId,
      relativePath,
      label: `Notes / ${relativePath}`,
    });
    const pairs = [pair("zoo", "Control+Alt+KeyJ", "Zoo.md"), pair("plan", "Control+Alt+KeyL", "Plan.md")];
    await app.execute(
      "localStorage.setItem('tarnel.shortcuts', JSON.stringify({ version: 1, filePairs: arguments[0] }))",
      pairs,
    );
    await reloadPage(app);
    await app.waitFor(
      "return document.querySelector(arguments[0])?.innerText.includes('First line.')",
      { timeout: 15000 },
      VISUAL_EDITOR,
    );

    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify("shortcuts"))`);
    const warnings = () =>
      app.execute(
        "return [...document.querySelectorAll('.shortcut-pair-row')].map((row) => [...row.querySelectorAll('.shortcut-warning')].map((w) => w.textContent))",
      );
    const expected = [[reason("Control+Alt+KeyJ")], [reason("Control+Alt+KeyL")]];
    const until = Date.now() + 10000;
    while (JSON.stringify(await warnings()) !== JSON.stringify(expected) && Date.now() < until) await sleep(100);
    assert.deepEqual(await warnings(), expected);
    for (const accelerator of ["Control+Alt+KeyJ", "Control+Alt+KeyL"]) {
      assert.deepEqual(
        await app.invoke("plugin:global-shortcut|is_registered", {
          shortcut: accelerator,
        }),
        { ok: true, value: false },
      );
    }
    for (const scheme of ["dark", "light"]) {
      await showScheme(app, scheme);
      await sleep(300);
      captureScreen(join(repoRoot, `build/app-shortcut-unavailable-${scheme}.png`), app.appEnv);
    }
    await app.click(".settings-close");
    await app.waitFor("return document.querySelector('.settings-screen') === null");

    // Editing and the in-window keys are untouched: type, save with Ctrl+S.
    await caretAtEndOfFirstParagraph(app);
    const keys = (text) =>
      [...text].flatMap((value) => [
        { type: "keyDown", value },
        { type: "keyUp", value },
      ]);
    await app.webdriver("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            ...keys(" Still here."),
            { type: "keyDown", value: "\uE009" },
            ...keys("s"),
            { type: "keyUp", value: "\uE009" },
          ],
        },
      ],
    });
    const saved = await readFileWhen(join(notes, "Plan.md"), (text) => text.includes("First line. Still here."), { timeout: 10000 });
    assert.match(saved, /First line\. Still here\./);
  });
});
