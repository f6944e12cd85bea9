// Going anywhere in a 1 MB note in the real app: the scroll bar stands for
// the whole note from the first screen; Ctrl+End shows the note's last words
// with the caret, Ctrl+Home its title with the caret (again and again);
// the scroll bar dragged to the middle shows drawn text there and Page Down
// a page on with the caret; a link to a heading far down that was never
// drawn shows the heading with the caret on it; the engine's find finds
// text far down that was never drawn and shows it; after all of it a letter typed at the end
// changes the file on disk by just that; and once the whole note was
// scrolled through, what is drawn is again only what is near the view, and
// another letter typed is again the only change on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote, pressKey, WATCH_JUMP } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const NOTE = longNote(1024 * 1024);
const SECTIONS = NOTE.match(/^## Section \d+$/gm)?.length ?? 1;
/** A section far down that no other jump here goes near, and a link to it under the title. */
const LINKED = Math.round(SECTIONS * 0.65);
const TEXT = NOTE.replace(`# ${LONG_NOTE_TITLE}\n`, `# ${LONG_NOTE_TITLE}\n\nJump to [that section](#section-${LINKED}).\n`);
/** How long a jump may take to show its target here, on a shared machine: only a freeze fails it. */
const WATCH_MS = 5000;

describe("jumps in a long note in the real app", () => {
  let opened;
  let app;
  let note;

  /** Does `action` and resolves with the watch's record once it is over (see WATCH_JUMP). */
  async function jump(action, target) {
    const { modifiers = [], ...inPage } = action;
    await app.execute(WATCH_JUMP, inPage, target, WATCH_MS, LAST_WORDS, LONG_NOTE_TITLE);
    if (action.key) await pressKey(app, action.key, modifiers);
    // Polled until the target shows; the watch ends once it has, or after its time.
    return app.waitFor(
      "const j = window.__tarnelJump; return (j.shownMs !== undefined || j.done) && j",
      { timeout: WATCH_MS + 10000 },
    );
  }

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text: TEXT, shows: LONG_NOTE_TITLE });
    ({ app, file: note } = opened);
  });
  after(() => opened?.stop());

  it("has a scroll bar for the whole note from the first screen", async () => {
    const height = await app.execute("return document.scrollingElement.scrollHeight");
    // Drawn, the note takes about 0.7 px a character here; only what was drawn was far less than 0.1.
    assert.ok(height > TEXT.length * 0.2, `scroll height ${height} px for ${TEXT.length} characters`);
  });

  it("shows the end with the caret on Ctrl+End and the title with the caret on Ctrl+Home, each time", async () => {
    await app.execute("document.querySelector(arguments[0]).focus()", ".tarnel-milkdown-root [contenteditable='true']");
    for (let round = 0; round < 3; round++) {
      const end = await jump({ key: "End", modifiers: ["Control"] }, "end");
      assert.notEqual(end.shownMs, undefined, `round ${round}: the note's end was not on screen with the caret`);
      const start = await jump({ key: "Home", modifiers: ["Control"] }, "start");
      assert.notEqual(start.shownMs, undefined, `round ${round}: the title was not on screen with the caret`);
      const scrolled = await app.execute("return document.scrollingElement.scrollTop");
      assert.equal(scrolled, 0);
    }
  });

  it("keeps the text shown after Ctrl+End where it is while the text above it is drawn", async () => {
    await jump({ key: "End", modifiers: ["Control"] }, "end");
    const lastWordsTop = `return [...document.querySelectorAll(".ProseMirror p")].find((p) => p.textContent === arguments[0])?.getBoundingClientRect().top`;
    const shownAt = await app.execute(lastWordsTop, LAST_WORDS);
    // Drawn above the view, a screen at least, by the drawing that follows a jump.
    await app.waitFor(
      `return [...document.querySelectorAll(".tarnel-undrawn")].every((stretch) => stretch.getBoundingClientRect().bottom < -innerHeight)`,
      { timeout: 10000 },
    );
    const after = await app.execute(lastWordsTop, LAST_WORDS);
    assert.ok(Math.abs(after - shownAt) < 2, `the last words moved from ${shownAt} to ${after}`);
  });

  it("shows drawn text where the scroll bar is dragged, and a page on with the caret on Page Down and Up", async () => {
    const middle = await jump({ scroll: 0.5 }, "middle");
    assert.notEqual(middle.shownMs, undefined, "no drawn text in the middle of the view");
    // The caret goes where the view is once a page key is pressed.
    for (const key of ["PageDown", "PageDown", "PageUp"]) {
      const page = await jump({ key }, "page");
      assert.notEqual(page.shownMs, undefined, `${key}: no page on with the caret`);
    }
  });

  it("shows a heading far down that was never drawn, with the caret on it, when a link to it is clicked", async () => {
    await jump({ key: "Home", modifiers: ["Control"] }, "start");
    const heading = `Section ${LINKED}`;
    const editable = ".tarnel-milkdown-root [contenteditable='true']";
    const drawn = `return [...document.querySelectorAll(arguments[0] + " h2")].some((h) => h.textContent === arguments[1])`;
    assert.equal(await app.execute(drawn, editable, heading), false);
    await app.click(`.tarnel-milkdown-root a[href='#section-${LINKED}']`);
    const shown = await app
      .waitFor(
        `const h = [...document.querySelectorAll(arguments[0] + " h2")].find((e) => e.textContent === arguments[1]);
         const r = h?.getBoundingClientRect();
         const caret = getSelection();
         return !!r && r.top >= 0 && r.bottom <= innerHeight && caret.isCollapsed && h.contains(caret.anchorNode) && document.activeElement?.matches(arguments[0]) && { top: r.top };`,
        { timeout: WATCH_MS },
        editable,
        heading,
      )
      .catch(async (error) => {
        const state = await app.execute(
          `const h = [...document.querySelectorAll("h2")].find((e) => e.textContent === arguments[0]);
           return { top: h?.getBoundingClientRect().top, caret: getSelection().anchorNode?.parentElement?.outerHTML.slice(0, 80), focused: document.activeElement?.className };`,
          heading,
        );
        error.message += ` ${JSON.stringify(state)}`;
        throw error;
      });
    assert.ok(shown.top < 200, `the heading is ${shown.top} px down the view`);
  });

  it("finds text far down that was never drawn, and shows it", async () => {
    await jump({ key: "Home", modifiers: ["Control"] }, "start");
    // Between the middle and the end, both drawn by now.
    const words = `Paragraph ${Math.round(SECTIONS * 0.8)}b has nothing special`;
    const drawnBefore = await app.execute(
      "return [...document.querySelectorAll(arguments[0] + ' p')].some((p) => p.textContent.includes(arguments[1]))",
      ".tarnel-milkdown-root [contenteditable='true']",
      words,
    );
    assert.equal(drawnBefore, false);
    const found = await jump({ find: words }, "found");
    assert.equal(found.found, true);
    assert.notEqual(found.shownMs, undefined, "the text found was not drawn on screen");
  });

  it("writes back only a letter typed at the end after all the jumps", async () => {
    await jump({ key: "End", modifiers: ["Control"] }, "end");
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "x" }, { type: "keyUp", value: "x" }] }],
    });
    const written = await readFileWhen(note, (text) => text !== TEXT);
    assert.ok(written.startsWith(TEXT.trimEnd()), "the note's text before the letter changed");
    // On the note's last line, as in a short note: no empty paragraph waits after it.
    assert.match(written.slice(TEXT.trimEnd().length), /^x\n?$/);
  });

  it("draws again only what is near the view once the whole note was scrolled through, and writes back only a letter typed then", async () => {
    const before = readFileSync(note, "utf8");
    const drawnBlocks = `return document.querySelector(".tarnel-milkdown-root .ProseMirror").querySelectorAll(":scope > :not(.tarnel-undrawn)").length`;
    // Read through from the title to the end, eight screens a step, resting now and then.
    await app.execute("document.scrollingElement.scrollTop = 0");
    const counts = [];
    for (let done = false; !done; ) {
      done = await app.executeAsync(
        `const finish = arguments[arguments.length - 1];
         const page = document.scrollingElement;
         (async () => {
           for (let step = 0; step < 10; step++) {
             page.scrollTop += 8 * innerHeight;
             await new Promise((resolve) => setTimeout(resolve, 20));
             if (page.scrollTop + innerHeight >= page.scrollHeight - 2) return true;
           }
           return false;
         })().then(finish);`,
      );
      counts.push(await app.execute(drawnBlocks));
      await sleep(900);
    }
    // The parts far from the view went back into stretches at each rest: the count does not grow with what was read.
    const settled = await app.waitFor(`const n = (() => { ${drawnBlocks} })(); return n < 600 && n`, { timeout: 30000 });
    const blocks = TEXT.split(/\n\n+/).length;
    assert.ok(Math.max(...counts) < blocks / 4, `drawn while reading: ${counts.join(", ")} of about ${blocks} blocks`);
    assert.ok(settled < Math.max(...counts), `drawn after reading ${settled}, while reading ${counts.join(", ")}`);
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "y" }, { type: "keyUp", value: "y" }] }],
    });
    const written = await readFileWhen(note, (text) => text !== before);
    assert.equal(written, before.replace(/x(\n?)$/, "xy$1"));
  });
});
