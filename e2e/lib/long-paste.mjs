// A long text pasted into the open note in the real app, and the same text
// opened as a note, timed the same way: shared by the paste test
// (e2e/app/editor-paste.test.mjs) and its bench (bench/app-paste.mjs).
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted, openFiles, VISUAL_EDITOR } from "./app-process.mjs";
import { isolatedEnv } from "./env.mjs";

export const START_NOTE = "Start.md";
export const START_TEXT = "# Start\n\nA small note to paste into.\n";

/**
 * In the page: from now until `probe` is the text of a heading of the
 * editor, one check per frame, then 2 s more; the time it took, and the
 * longest the page went without a frame meanwhile (the page answering).
 * `paste` (plain text and HTML, either may be empty) is pasted at the
 * caret first, as the system's clipboard hands it to the page; without it
 * a click on the library row `row` opens a note.
 */
const WATCH = `
  const [probe, row, plain, html, watchMs] = arguments;
  const result = { shownMs: undefined, longestFrameGapMs: 0, done: false };
  window.__tarnelWatch = result;
  const surface = () => document.querySelector(${JSON.stringify(VISUAL_EDITOR)});
  const shown = () => {
    if (document.querySelector(".editor-canvas.loading")) return false;
    const headings = surface()?.querySelectorAll("h1, h2");
    return !!headings && [...headings].some((heading) => heading.textContent === probe);
  };
  const started = performance.now();
  let last = started;
  let shownAt;
  const frame = (now) => {
    result.longestFrameGapMs = Math.max(result.longestFrameGapMs, now - last);
    last = now;
    if (shownAt === undefined && shown()) result.shownMs = (shownAt = performance.now()) - started;
    if (shownAt !== undefined && now - shownAt > watchMs) result.done = true;
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (row) {
    [...document.querySelectorAll(".tree-row")].find((element) => element.textContent === row).click();
  } else {
    const board = new DataTransfer();
    if (plain) board.setData("text/plain", plain);
    if (html) board.setData("text/html", html);
    surface().dispatchEvent(new ClipboardEvent("paste", { clipboardData: board, bubbles: true, cancelable: true }));
  }`;

/** Runs `WATCH` and waits for it to end (or `giveUpMs`); its figures, and the wall time. */
async function watch(app, args, giveUpMs) {
  const began = Date.now();
  await app.execute(WATCH, ...args);
  let result = {};
  for (;;) {
    // A page busy past the driver's own limit fails the call: it is still busy.
    const asked = app.execute("return window.__tarnelWatch").catch(() => undefined);
    result = (await Promise.race([asked, sleep(5000)])) ?? result;
    if (result.done || Date.now() - began > giveUpMs) break;
    await sleep(100);
  }
  return { ...result, wallMs: Date.now() - began };
}

/**
 * A fresh app on a folder holding the small note and `file` with `text`
 * (whose first heading is `probe`). Resolves with `open()` (a click on
 * `file` until its heading shows), `paste({ plain, html })` (into the small
 * note, the caret at its end, until the pasted heading shows), `written()`
 * (the small note's file) and `stop()`.
 */
export async function pasteBench({ file, text, giveUpMs = 120_000 }) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder);
  writeFileSync(join(folder, file), text);
  writeFileSync(join(folder, START_NOTE), START_TEXT);
  let app;
  try {
    app = await launchMounted(sandbox, { onboard: true, timeout: 30_000 });
    await openFiles(app, folder);
    await app.waitFor("return document.querySelector('.tree-row') !== null", { timeout: 30_000 });
  } catch (error) {
    await app?.stop();
    sandbox.cleanup();
    throw error;
  }
  const openStart = async () => {
    await app.execute(`[...document.querySelectorAll(".tree-row")].find((row) => row.textContent === arguments[0]).click()`, START_NOTE);
    await app.waitFor("return document.querySelector(arguments[0])?.querySelector('h1')?.textContent === 'Start'", { timeout: 60_000 }, VISUAL_EDITOR);
  };
  return {
    app,
    folder,
    open: async (probe) => watch(app, [probe, file, "", "", 2000], giveUpMs),
    paste: async (probe, { plain = "", html = "" }) => {
      await openStart();
      // The caret at the end of the note, in the editor.
      await app.execute(
        `const editor = document.querySelector(arguments[0]);
         const range = document.createRange();
         range.selectNodeContents(editor.lastElementChild);
         range.collapse(false);
         editor.focus();
         getSelection().removeAllRanges();
         getSelection().addRange(range);`,
        VISUAL_EDITOR,
      );
      await sleep(200);
      return watch(app, [probe, "", plain, html, 2000], giveUpMs);
    },
    written: () => readFileSync(join(folder, START_NOTE), "utf8"),
    stop: async () => {
      await app.stop();
      sandbox.cleanup();
    },
  };
}
