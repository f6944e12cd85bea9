// A 1 MB note edited in source mode in the real app: letters typed there
// reach the file soon after typing pauses, byte for byte, and switching
// back to the visual editor opens the note at the place read in the
// source, with the caret where it was, without drawing the whole note.
// The source view holds only the lines near the view in its text area:
// Select All and copy still take the whole note, and a mouse drag selects
// on past those lines.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const AREA = ".tarnel-source-editor";
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const TYPED = "Typed in the long source.";
// In the page: whether section `arguments[1]`'s heading is in the source's text area; if not, the view is moved towards it.
const BRING_SECTION = `
  const area = document.querySelector(arguments[0]);
  const scroller = area.closest(".tarnel-source-scroller");
  const sections = [...area.value.matchAll(/^## Section (\\d+)$/gm)].map((found) => Number(found[1]));
  if (sections.includes(arguments[1]) && sections.at(-1) > arguments[1] + 2) return true;
  const first = sections[0] ?? 0;
  const last = sections.at(-1) ?? first;
  const perSection = area.offsetHeight / Math.max(1, last - first + 1);
  scroller.scrollTop += (arguments[1] - (first + last) / 2) * perSection;
  return false;`;

describe("a long note in source mode in the real app", () => {
  let opened;
  let app;
  let note;
  const original = longNote(1024 * 1024);

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text: original, shows: LONG_NOTE_TITLE });
    ({ app, file: note } = opened);
  });

  after(() => opened?.stop());

  it("writes letters typed in the middle to the file soon after typing pauses, exactly as typed", async () => {
    await app.click(".mode-toggle");
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly && area.closest(".tarnel-source-scroller") !== null`, { timeout: 30_000 }, AREA);
    // The view scrolled to a section in the middle (nudged until its lines are in the text area), the caret at its start.
    await app.waitFor(BRING_SECTION, { timeout: 30_000 }, AREA, 2000);
    await app.execute(
      `const area = document.querySelector(arguments[0]);
       const at = area.value.indexOf("\\n## Section 2000\\n") + 1;
       area.focus();
       area.setSelectionRange(at, at);
       // Its line near the top of the view (where its line falls in the text area is known from the share of text before it).
       const scroller = area.closest(".tarnel-source-scroller");
       scroller.scrollTop += area.getBoundingClientRect().top - scroller.getBoundingClientRect().top + (at / area.value.length) * area.offsetHeight - 60;`,
      AREA,
    );
    const at = original.indexOf("\n## Section 2000\n") + 1;
    await app.webdriver("POST", `/element/${Object.values(await app.webdriver("POST", "/element", { using: "css selector", value: AREA }))[0]}/value`, { text: `${TYPED}\uE007\uE007` });
    const typedAt = Date.now();
    const expected = `${original.slice(0, at)}${TYPED}\n\n${original.slice(at)}`;
    // The save waits for a pause in typing and the save delay; a page busy with the whole note took ten seconds and more.
    const written = (await readFileWhen(note, (text) => text === expected, { timeout: 8000, every: 50 })) === expected;
    const text = readFileSync(note, "utf8");
    const area = await app.execute("const area = document.querySelector(arguments[0]); return { at: area.value.indexOf(arguments[1]), length: area.value.length, top: area.value.slice(0, 40), status: document.querySelector('.status-copy')?.textContent };", AREA, TYPED);
    assert.ok(written, `the file did not get the typed text within 8 s (${Date.now() - typedAt} ms): typed at ${text.indexOf(TYPED)} of ${text.length} in the file, ${JSON.stringify(area)} in the area, expected at ${at}, first difference at ${[...expected].findIndex((c, i) => c !== text[i])}: ${JSON.stringify(text.slice(at - 20, at + 60))}, ${expected.length} expected`);
  });

  it("opens the visual editor at the place read in the source, the caret kept, the note not drawn whole", async () => {
    // Typing kept the caret in view: it is on the heading of section 2000, after the typed paragraph.
    const topSection = 2000;
    const started = Date.now();
    await app.click(".mode-toggle");
    await app.waitFor("return document.querySelector(arguments[0]) === null", { timeout: 30_000 }, AREA);
    const seen = await app.waitFor(
      `const surface = document.querySelector(arguments[0]);
       const band = surface.closest(".document-pane")?.getBoundingClientRect() ?? { top: 0 };
       let top = null;
       let block = null;
       for (let y = Math.max(0, band.top) + 4; !block && y < Math.max(0, band.top) + 200; y += 8) {
         top = document.elementFromPoint(surface.getBoundingClientRect().left + 40, y);
         block = top?.closest(".ProseMirror > *") ?? null;
       }
       const selection = getSelection();
       const caretBlock = selection.anchorNode && (selection.anchorNode.nodeType === 1 ? selection.anchorNode : selection.anchorNode.parentElement).closest(".ProseMirror > *");
       const caret = selection.rangeCount ? selection.getRangeAt(0).getBoundingClientRect() : null;
       if (!block || !caretBlock) { window.__why = { top: top?.outerHTML.slice(0, 200), anchor: selection.anchorNode?.nodeName, text: selection.anchorNode?.textContent?.slice(0, 80), scroll: document.querySelector('.document-pane')?.scrollTop, undrawn: surface.querySelectorAll(".tarnel-undrawn").length, first: surface.firstElementChild?.outerHTML.slice(0, 200) }; return null; }
       let heading = block;
       while (heading && !/^H[1-6]$/.test(heading.tagName)) heading = heading.previousElementSibling;
       return { top: block.textContent.slice(0, 80), section: Number(/Section (\\d+)/.exec(heading?.textContent ?? "")?.[1] ?? -1), caret: caretBlock.textContent, caretShown: !!caret && caret.bottom > 0 && caret.top < innerHeight,
         undrawn: surface.querySelectorAll(".tarnel-undrawn").length, height: surface.getBoundingClientRect().height };`,
      { timeout: 30_000 },
      VISUAL,
    ).catch(async (error) => {
      throw new Error(`${error.message}\n${JSON.stringify(await app.execute("return window.__why"))}`);
    });
    const took = Date.now() - started;
    // Near the section the source showed at its top (the source's lines wrap, so its place is near, not exact).
    assert.ok(Math.abs(seen.section - topSection) <= 2, `the view shows ${JSON.stringify(seen)}, the source showed section ${topSection} at its top`);
    assert.equal(seen.caret, "Section 2000");
    assert.ok(seen.caretShown, "the caret is not on screen");
    assert.ok(seen.undrawn > 0, "the whole note was drawn");
    assert.ok(took < 10_000, `the switch back took ${took} ms`);
    // And nothing was written for the switch itself.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    assert.equal(readFileSync(note, "utf8"), `${original.slice(0, original.indexOf("\n## Section 2000\n") + 1)}${TYPED}\n\n${original.slice(original.indexOf("\n## Section 2000\n") + 1)}`);
  });

  it("copies the whole note after Select All, though its text area holds only the lines near the view", async () => {
    await app.click(".mode-toggle");
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly`, { timeout: 30_000 }, AREA);
    const text = readFileSync(note, "utf8");
    await app.execute(
      `const area = document.querySelector(arguments[0]);
       window.__copied = null;
       document.addEventListener("copy", (event) => (window.__copied = event.clipboardData.getData("text/plain")), { once: true });
       area.focus();
       area.setSelectionRange(10, 10);`,
      AREA,
    );
    const windowed = await app.execute("return document.querySelector(arguments[0]).value.length", AREA);
    assert.ok(windowed < text.length / 10, `the text area holds ${windowed} of ${text.length} characters`);
    execFileSync(pressKeys, ["Control_L", "a"], { env: app.appEnv });
    execFileSync(pressKeys, ["Control_L", "c"], { env: app.appEnv });
    const copied = await app.waitFor("return window.__copied", { timeout: 10_000 });
    assert.equal(copied.length, text.length);
    assert.ok(copied === text, "the copy is not the note's text");
  });

  it("selects on with a mouse drag held below the view, past the lines in the text area, and copy takes all it selected", async () => {
    if (!(await app.execute("return document.querySelector(arguments[0]) !== null", AREA))) await app.click(".mode-toggle");
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly`, { timeout: 30_000 }, AREA);
    await app.execute("document.querySelector(arguments[0]).focus()", AREA);
    const text = readFileSync(note, "utf8");
    const env = { env: app.appEnv };
    execFileSync(pressKeys, ["Control_L", "Home"], env);
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area.selectionEnd === 0 && area.closest(".tarnel-source-scroller").scrollTop === 0`, { timeout: 10_000 }, AREA);
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const box = await app.execute(
      `const area = document.querySelector(arguments[0]);
       const view = area.closest(".tarnel-source-scroller").getBoundingClientRect();
       const shown = area.getBoundingClientRect();
       window.__copied = null;
       // What the copy put on the clipboard: the page's own text, or else the text area's selection.
       document.addEventListener("copy", (event) => (window.__copied = event.defaultPrevented ? event.clipboardData.getData("text/plain") : area.value.slice(area.selectionStart, area.selectionEnd)), { once: true });
       return { left: shown.left, top: Math.max(shown.top, view.top), bottom: view.bottom, viewHeight: innerHeight, scale: devicePixelRatio };`,
      AREA,
    );
    const at = (x, y) => [String(origin.x + Math.round(x * box.scale)), String(origin.y + Math.round(y * box.scale))];
    // The first section in the text area's lines.
    const FIRST_SECTION = "return Number(/^## Section (\\d+)$/m.exec(document.querySelector(arguments[0]).value)?.[1] ?? 0)";
    execFileSync(pointer, ["press", ...at(box.left + 40, box.top + 80), "1"], env);
    let pressed;
    try {
      pressed = await app.waitFor("const area = document.querySelector(arguments[0]); return area.selectionStart > 0 ? area.selectionStart : null", { timeout: 10_000 }, AREA);
      // Moved down through the text and held just below the view (still over the page: the engine stops
      // scrolling once the pointer leaves it), the pointer has the engine scroll on, and the selection with it,
      // until the text area's lines are far past the line it was pressed on.
      for (let y = box.top + 100; y < box.bottom; y += 40) execFileSync(pointer, ["move", ...at(box.left + 40, y)], env);
      execFileSync(pointer, ["move", ...at(box.left + 40, Math.min(box.bottom + 34, box.viewHeight - 2))], env);
      await app.waitFor(`return (${FIRST_SECTION.replace("return ", "")}) >= 40`, { timeout: 60_000 }, AREA).catch(async (error) => {
        throw new Error(`${error.message}: the text area starts at section ${await app.execute(FIRST_SECTION, AREA)}`);
      });
      execFileSync(pointer, ["move", ...at(box.left + 40, box.bottom - 60)], env);
    } finally {
      execFileSync(pointer, ["release", "1"], env);
    }
    execFileSync(pressKeys, ["Control_L", "c"], env);
    const copied = await app.waitFor("return window.__copied", { timeout: 10_000 });
    const through = Number(/## Section (\d+)\n(?![\s\S]*## Section)/.exec(copied)?.[1] ?? 0);
    assert.ok(through >= 40, `the copy ends at section ${through}: ${copied.length} characters`);
    assert.ok(text.slice(pressed, pressed + copied.length) === copied, `the copy is not the note's text from the pressed place on: ${JSON.stringify(copied.slice(0, 80))}`);
  });

  it("selects the whole note with the context menu's Select All, and copy takes it", async () => {
    if (!(await app.execute("return document.querySelector(arguments[0]) !== null", AREA))) await app.click(".mode-toggle");
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly`, { timeout: 30_000 }, AREA);
    const text = readFileSync(note, "utf8");
    const env = { env: app.appEnv };
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    // The view in the note's middle: the text area holds neither its start nor its end.
    execFileSync(pressKeys, ["Control_L", "End"], env);
    await app.waitFor(BRING_SECTION, { timeout: 30_000 }, AREA, 2000);
    const box = await app.execute(
      `const area = document.querySelector(arguments[0]);
       const view = area.closest(".tarnel-source-scroller").getBoundingClientRect();
       window.__copied = null;
       document.addEventListener("copy", (event) => (window.__copied = event.defaultPrevented ? event.clipboardData.getData("text/plain") : area.value.slice(area.selectionStart, area.selectionEnd)), { once: true });
       return { x: area.getBoundingClientRect().left + 60, y: view.top + view.height / 2, scale: devicePixelRatio };`,
      AREA,
    );
    const popups = () => Number(execFileSync(pointer, ["popups"], env).toString().trim());
    execFileSync(pointer, ["click", String(origin.x + Math.round(box.x * box.scale)), String(origin.y + Math.round(box.y * box.scale)), "3"], env);
    const until = Date.now() + 10_000;
    while (popups() === 0) {
      if (Date.now() > until) assert.fail("the context menu did not open");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // Its Select All, by its mnemonic.
    execFileSync(pressKeys, ["a"], env);
    await app.waitFor("const area = document.querySelector(arguments[0]); return area.selectionStart === 0 && area.selectionEnd === area.value.length", { timeout: 10_000 }, AREA);
    execFileSync(pressKeys, ["Control_L", "c"], env);
    const copied = await app.waitFor("return window.__copied", { timeout: 10_000 });
    assert.equal(copied.length, text.length);
    assert.ok(copied === text, "the copy is not the note's text");
  });
});
