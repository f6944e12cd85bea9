// The keys that move through the whole note, pressed on the X display while
// the caret is in a code block of a long note: Ctrl+End takes the caret to
// the note's last words, Ctrl+Home to its title, and Page Down a page on
// with the caret still on screen, each with the keys going on into the
// note (not back into the block), and a letter typed after each is the
// only change on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const TEXT = longNote(200 * 1024);

/** Where the caret is: in a code block or the note's editor, the text of its block, and whether it is on screen. */
const CARET = `
  const selection = getSelection();
  const focused = document.activeElement;
  const inCode = !!focused?.closest(".cm-content");
  const block = selection.anchorNode && (selection.anchorNode.nodeType === 1 ? selection.anchorNode : selection.anchorNode.parentElement);
  const rect = selection.rangeCount ? selection.getRangeAt(0).getBoundingClientRect() : undefined;
  return {
    inCode,
    inNote: !inCode && !!focused?.matches(arguments[0]),
    text: block?.closest("p, h1, h2, h3, li, .cm-line")?.textContent ?? "",
    onScreen: !!rect && rect.height > 0 && rect.top >= 0 && rect.bottom <= innerHeight,
  };`;

describe("the note's own moving keys from inside a code block", () => {
  let opened;
  let app;
  let file;
  let expected = TEXT;

  const keys = (...names) => execFileSync(pressKeys, names, { env: app.appEnv });
  const caret = () => app.execute(CARET, VISUAL_EDITOR);

  /** Clicks, on the X display, into the code block holding `code`, brought on screen first. */
  async function clickInCode(code) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const block = [...document.querySelectorAll(arguments[0] + " .milkdown-code-block")].find((e) => e.textContent.includes(arguments[1]));
       // Blocks far from the view are not drawn: the note's top, where the blocks asked for are.
       if (!block) { document.scrollingElement.scrollTop = 0; return false; }
       const box = block.getBoundingClientRect();
       if (box.top < 60 || box.bottom > innerHeight - 60) { block.scrollIntoView({ block: "center" }); return false; }
       // Its editor is made once it is on screen.
       const line = block.querySelector(".cm-line");
       if (!line) return false;
       const r = line.getBoundingClientRect();
       return { x: r.x + 30, y: r.y + r.height / 2, scale: devicePixelRatio };`,
      {},
      VISUAL_EDITOR,
      code,
    );
    execFileSync(
      pointer,
      ["click", String(origin.x + Math.round(point.x * point.scale)), String(origin.y + Math.round(point.y * point.scale)), "1"],
      { env: app.appEnv },
    );
    await app.waitFor(`return (() => { ${CARET} })().inCode`, { timeout: 5000 }, VISUAL_EDITOR);
  }

  /** Types one letter and waits until the file on disk changed from `expected`; returns what it holds. */
  async function typeAndRead(letter) {
    keys(letter);
    return readFileWhen(file, (written) => written !== expected);
  }

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text: TEXT, shows: LONG_NOTE_TITLE, tools: [pointer, pressKeys] });
    ({ app, file } = opened);
  });
  after(() => opened?.stop());

  it("takes the caret to the title on Ctrl+Home and types there", async () => {
    await clickInCode("const value8 = 8;");
    keys("Control_L", "Home");
    await app.waitFor(`const c = (() => { ${CARET} })(); return c.inNote && c.text === arguments[1] && c.onScreen`, { timeout: 10000 }, VISUAL_EDITOR, LONG_NOTE_TITLE);
    const written = await typeAndRead("w");
    expected = expected.replace(`# ${LONG_NOTE_TITLE}`, `# w${LONG_NOTE_TITLE}`);
    assert.equal(written, expected);
  });

  it("moves the view a page on with the caret on Page Down, the caret left in sight and in the note", async () => {
    await clickInCode("const value12 = 12;");
    const before = await app.execute("return document.scrollingElement.scrollTop");
    keys("Next");
    await app.waitFor(`return document.scrollingElement.scrollTop > arguments[0]`, { timeout: 5000 }, before);
    // Settled: the caret where the page put it, in sight.
    await sleep(500);
    const at = await caret();
    assert.ok(at.inNote && at.onScreen, JSON.stringify(at));
    const written = await typeAndRead("z");
    // One letter more, where the caret was.
    assert.equal(written.length, expected.length + 1);
    let i = 0;
    while (written[i] === expected[i]) i++;
    assert.equal(written[i], "z");
    assert.equal(written.slice(0, i) + written.slice(i + 1), expected);
    expected = written;
  });
  it("takes the caret to the note's end on Ctrl+End and types there", async () => {
    await clickInCode("const value16 = 16;");
    keys("Control_L", "End");
    const at = await app.waitFor(`const c = (() => { ${CARET} })(); return c.inNote && c.text === arguments[1] && c.onScreen && c`, { timeout: 10000 }, VISUAL_EDITOR, LAST_WORDS);
    assert.ok(at);
    const written = await typeAndRead("q");
    expected = expected.replace(LAST_WORDS, `${LAST_WORDS}q`);
    assert.equal(written, expected);
  });
});
