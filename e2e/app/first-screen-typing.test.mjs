// The reopened note's first screen in the running app, clicked and typed on
// at once through XTest while the page is busy: the engine holds the click
// back behind the pointer's move until the page takes it, but sends the
// keys on, so they reach the page before the click they followed. The
// letters must still land where the click put the caret, in order, none
// lost, and the file on disk change by them alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const LINE = "Tomorrow the plan is walked through once more";
const TEXT = ["# The plan for the week", "", LINE, "", "Then it is put away until the next time.", "", "- a list ends the first screen", ""].join("\n");
const TYPED = "andagain";
/** How long the page is held busy once the first screen is seen: the click and keys are sent meanwhile. */
const BUSY_MS = 500;

describe("the first screen, clicked and typed on at once at start-up", () => {
  let opened;
  let app;
  let file;

  before(async () => {
    opened = await openNoteInApp({ name: "Plan.md", text: TEXT, shows: LINE, tools: [pointer] });
    ({ app, file } = opened);
  });
  after(() => opened?.stop());

  /**
   * Reloads the page (a start of its own, which reopens the note) and, in the
   * task that first sees the new page's first screen, holds the page busy
   * for a moment. The point past the end of the line's text, or undefined
   * when the editor came before the first screen was seen.
   */
  async function firstScreenHeldBusy() {
    await app.execute("window.__tarnelOldPage = true; location.reload()");
    return app.waitFor(
      `if (window.__tarnelOldPage || document.documentElement.dataset.tarnelMounted !== "true") return null;
       const line = [...document.querySelectorAll(".tarnel-first-screen p")].find((p) => p.textContent === arguments[0]);
       if (!line) return document.querySelector(arguments[1]) ? { missed: true } : null;
       const text = document.createRange();
       text.selectNodeContents(line);
       const r = text.getBoundingClientRect();
       setTimeout(() => { const until = performance.now() + arguments[2]; while (performance.now() < until); }, 0);
       return { x: r.right + 12, y: r.top + r.height / 2, scale: devicePixelRatio };`,
      { timeout: 20000 },
      LINE,
      VISUAL_EDITOR,
      BUSY_MS,
    );
  }

  it("puts the letters where the click put the caret, in order, and changes nothing else", async () => {
    let point;
    for (let attempt = 0; attempt < 8 && !point; attempt++) {
      const seen = await firstScreenHeldBusy();
      if (!seen.missed) point = seen;
    }
    assert.ok(point, "the first screen was never seen before the editor came");
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const x = origin.x + Math.round(point.x * point.scale);
    const y = origin.y + Math.round(point.y * point.scale);
    execFileSync(pointer, ["click", String(x), String(y), "1", TYPED], { env: app.appEnv });

    const expected = TEXT.replace(LINE, LINE + TYPED);
    const onDisk = await readFileWhen(file, (text) => text === expected);
    assert.equal(onDisk, expected);
    // The focus is in the editor.
    await app.waitFor("return document.activeElement?.closest(arguments[0]) !== null", {}, VISUAL_EDITOR);
  });
});
