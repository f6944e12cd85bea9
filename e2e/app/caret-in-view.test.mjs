// The caret in the real app stays clear of the window's bars: a line typed
// at the foot of the view does not go under the status bar, and a line
// reached at its head does not go under the top bar (or the notice bar
// beneath it). The keys go through the app's real keyboard path.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey } from "../lib/long-note.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const TITLE = "Bars note";
// Many one-line paragraphs: several screens tall, each line easy to place.
const NOTE = [`# ${TITLE}`, "", ...Array.from({ length: 120 }, (_, n) => `Paragraph ${n} of the note.\n`)].join("\n");

describe("the caret beside the window's bars", () => {
  let opened;
  let app;

  before(async () => {
    opened = await openNoteInApp({ name: "Bars.md", text: NOTE, shows: TITLE });
    ({ app } = opened);
  });
  after(() => opened?.stop());

  const type = (text) =>
    app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });

  /**
   * Scrolls paragraph `n` so that its `edge` ("top" or "bottom") stands
   * `gap` px inside the window's part left clear by `bar`, and puts the
   * caret at its `end` ("start" or "end"), the focus in the editor.
   */
  const place = (n, edge, bar, gap, end) =>
    app.execute(
      `const [n, edge, bar, gap, end, editor] = arguments;
       const paragraph = [...document.querySelectorAll(editor + " p")].find((p) => p.textContent === "Paragraph " + n + " of the note.");
       const barRect = document.querySelector(bar).getBoundingClientRect();
       const rect = paragraph.getBoundingClientRect();
       document.scrollingElement.scrollTop += edge === "bottom" ? rect.bottom - (barRect.top - gap) : rect.top - (barRect.bottom + gap);
       const range = document.createRange();
       range.selectNodeContents(paragraph);
       range.collapse(end === "start");
       paragraph.closest("[contenteditable]").focus();
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
      n,
      edge,
      bar,
      gap,
      end,
      VISUAL_EDITOR,
    );
  /** The caret's and `bar`'s edges in the window, once a frame has drawn the last key. */
  const caretBeside = (bar) =>
    app.executeAsync(
      `const [bar, done] = arguments;
       requestAnimationFrame(() => requestAnimationFrame(() => {
         const range = getSelection().getRangeAt(0).cloneRange();
         const rects = range.getClientRects();
         const caret = rects.length > 0 ? rects[rects.length - 1] : range.startContainer.parentElement.getBoundingClientRect();
         const barRect = document.querySelector(bar).getBoundingClientRect();
         done({ caretTop: caret.top, caretBottom: caret.bottom, barTop: barRect.top, barBottom: barRect.bottom });
       }));`,
      bar,
    );

  for (const [what, n, bar, act, clear] of [
    [
      "a new line typed at the foot of the view stays above the status bar",
      40,
      ".statusbar",
      async () => {
        await type("\uE007Typed at the foot");
      },
      (seen) => seen.caretBottom <= seen.barTop,
    ],
    [
      "a line reached with Up at the head of the view stays below the top bar",
      60,
      ".topbar",
      async () => {
        await pressKey(app, "\uE013");
      },
      (seen) => seen.caretTop >= seen.barBottom,
    ],
  ]) {
    it(what, async () => {
      const atFoot = bar === ".statusbar";
      await place(n, atFoot ? "bottom" : "top", bar, 4, atFoot ? "end" : "start");
      await act();
      const seen = await caretBeside(bar);
      assert.ok(clear(seen), `caret and bar: ${JSON.stringify(seen)}`);
    });
  }
});
