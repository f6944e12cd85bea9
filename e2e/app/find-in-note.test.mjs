// Finding text in the open note with the shell's find bar, keys pressed on
// the X display as a person would (XTest): Ctrl+F opens the bar and never
// reaches the page, the engine's find brings a phrase from far down the
// long note (a part not drawn yet, or lines outside the source view's
// window) on screen and selected, Escape closes the bar and the keys go
// back into the note where the caret was, and the note's bytes are
// untouched by finding.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";
import { screenPixels, showScheme } from "../lib/screen.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
// Near the very end of the note, and nowhere else in it.
const PHRASE = "after everything else";

describe("the find bar in a long note", () => {
  let opened;
  let app;
  let file;
  const text = longNote(1024 * 1024);

  /** Presses one key combination on the X display (X key names: "Control_L", "f"). */
  const keys = (...names) => execFileSync(pressKeys, names, { env: app.appEnv });
  /** Types lower-case words on the X display. */
  const typeKeys = (words) => {
    for (const c of words) keys({ " ": "space", ".": "period" }[c] ?? c);
  };

  /** Waits until the visual editor's selection is `PHRASE` (as the bar has it, any case), on screen in a drawn paragraph. */
  const phraseSelected = () =>
    app.waitFor(
      `const selection = getSelection();
       const paragraph = selection.anchorNode?.parentElement?.closest(arguments[0] + " p");
       const rect = selection.rangeCount > 0 ? selection.getRangeAt(0).getBoundingClientRect() : null;
       return selection.toString().toLowerCase() === arguments[1] && !!paragraph && rect.height > 0 && rect.top >= 0 && rect.bottom <= innerHeight;`,
      { timeout: 15000 },
      VISUAL_EDITOR,
      PHRASE,
    );

  /**
   * Waits until the source view's selection is `text` (any case) and its
   * line is on screen: the line's place is measured in a copy of the text
   * area's text up to it, laid out as the text area lays it out.
   */
  const sourceSelectionShown = (area, text) =>
    app.waitFor(
      `const area = document.querySelector(arguments[0]);
       if (area.value.slice(area.selectionStart, area.selectionEnd).toLowerCase() !== arguments[1]) return false;
       const style = getComputedStyle(area);
       const copy = document.createElement("div");
       for (const name of ["font", "lineHeight", "letterSpacing", "tabSize", "whiteSpace", "overflowWrap", "wordBreak", "paddingLeft", "paddingRight", "boxSizing"]) copy.style[name] = style[name];
       copy.style.width = area.clientWidth + "px";
       copy.style.position = "absolute";
       copy.style.visibility = "hidden";
       copy.textContent = area.value.slice(0, area.selectionStart) + ".";
       document.body.append(copy);
       const line = area.getBoundingClientRect().top + copy.offsetHeight - parseFloat(style.lineHeight) / 2;
       copy.remove();
       const view = area.closest(".tarnel-source-scroller").getBoundingClientRect();
       return line > view.top && line < view.bottom;`,
      { timeout: 15000 },
      area,
      text,
    );

  /** The relative luminance of an [red, green, blue] colour. */
  const luminance = (rgb) =>
    rgb.map((c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4)).reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);

  /**
   * The colour most of the selection's box is painted in on the X display,
   * and the paper's beside its paragraph, once the two differ (the engine
   * paints the selection a moment after it is made).
   */
  async function selectionAndPaper() {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const until = Date.now() + 10000;
    for (;;) {
      const box = await app.execute(
        `const range = getSelection().getRangeAt(0);
         const r = range.getBoundingClientRect();
         const p = range.startContainer.parentElement.closest("p").getBoundingClientRect();
         return { x: r.x, y: r.y, width: r.width, height: r.height, paperX: p.left - 16, scale: devicePixelRatio };`,
      );
      const pixels = screenPixels(app.appEnv);
      const at = (x, y) => pixels.at(Math.round(origin.x + x * box.scale), Math.round(origin.y + y * box.scale));
      const counts = new Map();
      for (let y = box.y + 1; y < box.y + box.height - 1; y++) {
        for (let x = box.x + 1; x < box.x + box.width - 1; x++) {
          const key = at(x, y).join(",");
          counts.set(key, (counts.get(key) ?? 0) + 1);
        }
      }
      const selection = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(",").map(Number);
      const paper = at(box.paperX, box.y + box.height / 2);
      if (selection.join() !== paper.join() || Date.now() > until) return { selection, paper };
      await sleep(200);
    }
  }

  /** Clicks, on the X display, inside the note's first paragraph that includes `part`. */
  async function clickIn(part) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const p = [...document.querySelectorAll(arguments[0] + " p")].find((e) => e.textContent.includes(arguments[1]));
       const r = p?.getBoundingClientRect();
       return r && r.top >= 48 && r.bottom <= innerHeight - 36 && { x: r.x + 20, y: r.y + r.height / 2, scale: devicePixelRatio };`,
      {},
      VISUAL_EDITOR,
      part,
    );
    const x = origin.x + Math.round(point.x * point.scale);
    const y = origin.y + Math.round(point.y * point.scale);
    execFileSync(pointer, ["click", String(x), String(y), "1"], { env: app.appEnv });
  }

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text, shows: LONG_NOTE_TITLE, tools: [pointer, pressKeys] });
    ({ app, file } = opened);
  });
  after(() => opened?.stop());

  it("finds a phrase far down, then gives the keys back to the note where the caret was", async () => {
    // The caret in the first section, where the typing after the find must land.
    await clickIn("Paragraph 1b");
    await app.waitFor(
      `const p = getSelection().anchorNode?.parentElement?.closest("p");
       return document.activeElement?.matches(arguments[0]) && !!p?.textContent.includes("Paragraph 1b");`,
      { timeout: 5000 },
      VISUAL_EDITOR,
    );
    const phraseShown = await app.execute(
      `return [...document.querySelectorAll(arguments[0] + " p")].some((p) => p.textContent.includes(arguments[1]))`,
      VISUAL_EDITOR,
      PHRASE,
    );
    assert.equal(phraseShown, false, "the phrase is drawn already: the note is too short to show a find in an undrawn part");
    await app.execute(
      `window.__findKeys = [];
       for (const type of ["keydown", "keyup", "keypress"]) {
         addEventListener(type, (event) => window.__findKeys.push(type + " " + event.key), true);
       }`,
    );

    // Typed at once after Ctrl+F: the bar takes the first letter too.
    keys("Control_L", "f");
    typeKeys(PHRASE);
    // Found as typed, in a part drawn for it: selected where it is shown, not only after another Enter.
    await phraseSelected();
    keys("Return");
    // The only match, found again.
    await phraseSelected();
    // On dark paper the match stands out lighter than the paper, as the theme's selection colour does (the
    // engine painted an opaque one nearly black there).
    const scheme = await app.execute("return document.documentElement.getAttribute('data-scheme')");
    await showScheme(app, "dark");
    try {
      const { selection, paper } = await selectionAndPaper();
      assert.ok(luminance(selection) > luminance(paper) * 1.3, `the match is painted ${selection} on the paper's ${paper}`);
    } finally {
      await showScheme(app, scheme ?? "light");
    }
    // Control itself goes down while the page has the keys, as before any shortcut.
    const reached = (await app.execute("return window.__findKeys")).filter((key) => !key.endsWith(" Control"));
    assert.deepEqual(reached, [], "keys of the find bar reached the page");
    assert.equal(readFileSync(file, "utf8"), text, "finding changed the note's bytes");

    keys("Escape");
    typeKeys("zq");
    const typed = await app.waitFor(
      `const p = [...document.querySelectorAll(arguments[0] + " p")].find((e) => e.textContent.includes("zq"));
       return p?.textContent;`,
      { timeout: 10000 },
      VISUAL_EDITOR,
    );
    assert.match(typed.replace("zq", ""), /Paragraph 1b/, `the typed keys went into another paragraph: ${typed}`);
    assert.ok(!typed.includes(LAST_WORDS), "the typed keys went where the phrase was found");
    // The keys typed at once after closing reach the page, none lost, and nothing of the bar's own.
    assert.deepEqual(
      (await app.execute("return window.__findKeys")).filter((key) => !key.endsWith(" Control")),
      ["keydown z", "keypress z", "keyup z", "keydown q", "keypress q", "keyup q"],
    );
    // Saved as the person typed it, nothing else in the note changed.
    const saved = await readFileWhen(file, (written) => written.includes("zq"));
    assert.equal(saved.replace("zq", ""), text);
  });

  it("finds in the source view too, and gives its caret back", async () => {
    const AREA = ".tarnel-source-editor";
    const before = readFileSync(file, "utf8");
    await app.click(".mode-toggle");
    await app.waitFor(
      `const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly && area.value.includes("Paragraph 2b")`,
      { timeout: 30000 },
      AREA,
    );
    await app.execute(
      `const area = document.querySelector(arguments[0]);
       const at = area.value.indexOf("Paragraph 2b");
       area.focus();
       area.setSelectionRange(at, at);`,
      AREA,
    );
    // Ctrl+F on an open bar's last text selects it: what is typed next replaces it.
    keys("Control_L", "f");
    typeKeys("of section 3.");
    keys("Return");
    await app.waitFor(
      `const area = document.querySelector(arguments[0]);
       return area.value.slice(area.selectionStart, area.selectionEnd).toLowerCase() === arguments[1];`,
      { timeout: 10000 },
      AREA,
      "of section 3.",
    );
    keys("Escape");
    typeKeys("zq");
    const expected = before.replace("Paragraph 2b", "zqParagraph 2b");
    const saved = await readFileWhen(file, (written) => written === expected);
    assert.equal(saved, expected);
  });

  it("finds a phrase far down in the source view, outside the lines it shows, and gives its caret back", async () => {
    const AREA = ".tarnel-source-editor";
    const before = readFileSync(file, "utf8");
    await app.execute(
      `const area = document.querySelector(arguments[0]);
       const at = area.value.indexOf("Paragraph 4b");
       area.focus();
       area.setSelectionRange(at, at);`,
      AREA,
    );
    const shown = await app.execute(`return document.querySelector(arguments[0]).value.includes(arguments[1])`, AREA, PHRASE);
    assert.equal(shown, false, "the phrase is in the source view's window already: the note is too short to show a find outside it");
    keys("Control_L", "f");
    typeKeys(PHRASE);
    await sourceSelectionShown(AREA, PHRASE);
    keys("Return");
    await sourceSelectionShown(AREA, PHRASE);
    assert.equal(readFileSync(file, "utf8"), before, "finding changed the note's bytes");
    keys("Escape");
    typeKeys("zq");
    const expected = before.replace("Paragraph 4b", "zqParagraph 4b");
    const saved = await readFileWhen(file, (written) => written === expected);
    assert.equal(saved, expected);
  });
});
