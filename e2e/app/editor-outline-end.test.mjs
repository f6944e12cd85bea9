// The end of a long outline in the real app: a note that is one long nested
// list made of the list lines of installed READMEs, ending with the list.
// Ctrl+End puts the caret at the end of the last item and shows it, also
// after going to the top and back, and the letters typed then are the only change on disk,
// at the end of that item. Items holding what the editor keeps as source are
// left out, so the outline is drawn as a list.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey, WATCH_JUMP } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const TITLE = "Outline of installed READMEs";
const LAST_ITEM = "the last point of the outline";

/**
 * About `size` characters of list items taken from the READMEs of the
 * installed packages, in path order, nested as each README nests them.
 */
function readmeOutline(size) {
  const root = join(import.meta.dirname, "..", "..", "node_modules");
  const readmes = readdirSync(root)
    .sort()
    .map((name) => join(root, name, "README.md"))
    .flatMap((path) => {
      try {
        return [readFileSync(path, "utf8")];
      } catch {
        return [];
      }
    });
  const lines = [`- ${TITLE}`];
  let length = 0;
  let depth = 0;
  for (const text of readmes) {
    for (const m of text.matchAll(/^( *)[-*+] +(\S[^\n]*)$/gm)) {
      // Lines with what the editor keeps as source (raw HTML, references, footnotes, comments,
      // highlights, in code too) would keep the whole outline so.
      if (KEPT_RE.test(m[2])) continue;
      // One level deeper than the line before at most, as a list nests.
      depth = Math.min(depth + 1, Math.floor(m[1].length / 2));
      const line = `${"  ".repeat(depth)}- ${m[2].trimEnd()}`;
      lines.push(line);
      length += line.length + 1;
      if (length > size) break;
    }
    if (length > size) break;
  }
  lines.push(`  - ${LAST_ITEM}`);
  return `${lines.join("\n")}\n`;
}

const KEPT_RE = /<\/?[A-Za-z!]|\]\[|\[\^|%%|==|\s\^[\w-]+\s*$/;

const TEXT = readmeOutline(300 * 1024);
/** Words of an item far down the outline, for the find: one of plain words, shown as written. */
const FAR_WORDS = TEXT.split("\n")
  .slice(Math.floor(TEXT.split("\n").length * 0.8))
  .find((line) => /^ *- [A-Za-z][A-Za-z ,]{24,}$/.test(line))
  .replace(/^ *- /, "")
  .slice(0, 24);
/** How long a jump may take to show its target here, on a shared machine: only a freeze fails it. */
const WATCH_MS = 5000;

describe("the end of a long outline in the real app", () => {
  let opened;
  let app;
  let note;

  before(async () => {
    opened = await openNoteInApp({ name: "Outline.md", text: TEXT, shows: TITLE });
    ({ app, file: note } = opened);
  });
  after(() => opened?.stop());

  it("is drawn as a list", async () => {
    await app.waitFor("return document.querySelector(arguments[0] + ' > ul') !== null", { timeout: 15000 }, VISUAL_EDITOR);
    const kept = await app.execute("return document.querySelectorAll(arguments[0] + ' pre[data-tarnel-opaque]').length", VISUAL_EDITOR);
    assert.equal(kept, 0);
  });

  /** Does `action` and resolves with the watch's record once it is over (see WATCH_JUMP). */
  async function jump(action, target) {
    const { modifiers = [], ...inPage } = action;
    await app.execute(WATCH_JUMP, inPage, target, WATCH_MS, LAST_ITEM, TITLE);
    if (action.key) await pressKey(app, action.key, modifiers);
    return app.waitFor("const j = window.__tarnelJump; return (j.shownMs !== undefined || j.done) && j", { timeout: WATCH_MS + 10000 });
  }

  it("shows drawn items where the scroll bar is dragged, a page on with the caret on Page Down and Up, and finds words never drawn", async () => {
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    const end = await jump({ key: "End", modifiers: ["Control"] }, "end");
    assert.notEqual(end.shownMs, undefined, "the outline's end was not on screen with the caret");
    // An item's words across the middle of the view, not an undrawn stretch inside the items.
    const itemsInMiddle = `const editor = document.querySelector(arguments[0]);
      const { left, right } = editor.getBoundingClientRect();
      return [0.3, 0.5, 0.7].some((x) => {
        const element = document.elementFromPoint(left + (right - left) * x, innerHeight / 2);
        return !!element && editor.contains(element) && !!element.closest("p") && !element.closest(".tarnel-undrawn");
      })`;
    for (const scroll of [0.5, 0.25]) {
      await jump({ scroll }, "middle");
      await app.waitFor(itemsInMiddle, { timeout: 15000 }, VISUAL_EDITOR);
    }
    for (const key of ["PageDown", "PageDown", "PageUp"]) {
      const page = await jump({ key }, "page");
      assert.notEqual(page.shownMs, undefined, `${key}: no page on with the caret`);
    }
    await jump({ key: "Home", modifiers: ["Control"] }, "start");
    const found = await jump({ find: FAR_WORDS }, "found");
    assert.equal(found.found, true);
    assert.notEqual(found.shownMs, undefined, "the words found were not drawn on screen");
  });

  it("types at the end of the last item after Ctrl+End, and writes only those letters", async () => {
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    // The caret at the end of the last item, and that line on screen.
    const caretAtLastItem = `const selection = getSelection();
      const block = selection.focusNode?.parentElement?.closest("li, p, pre, td");
      const caret = selection.rangeCount > 0 ? selection.getRangeAt(0).getBoundingClientRect() : undefined;
      const line = caret && caret.height > 0 ? caret : block?.getBoundingClientRect();
      return selection.isCollapsed && block?.textContent.endsWith(arguments[0]) && selection.focusOffset === selection.focusNode.textContent.length
        && !!line && line.top >= 0 && line.bottom <= innerHeight`;
    // Back and forth, as a person goes: the first jump's own step may add the empty line below the list.
    await pressKey(app, "End", ["Control"]);
    await app.waitFor(caretAtLastItem, { timeout: 15000 }, LAST_ITEM);
    await pressKey(app, "Home", ["Control"]);
    await app.waitFor("return document.scrollingElement.scrollTop === 0 && getSelection().focusNode?.textContent.includes(arguments[0])", { timeout: 15000 }, TITLE);
    await pressKey(app, "End", ["Control"]);
    await app.waitFor(caretAtLastItem, { timeout: 15000 }, LAST_ITEM);
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: ["z", "q"].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
    const written = await readFileWhen(note, (text) => text.includes(`${LAST_ITEM}zq`));
    assert.equal(written, `${TEXT.trimEnd()}zq\n`);
  });
});
