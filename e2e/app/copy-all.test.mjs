// Copy all of a long note in the real app, with the keys, and paste it into
// an empty note: the second file gets the first one's Markdown, byte for
// byte (headings, links, lists, fences and the dialect's atoms as written),
// within a loose bound; a short note beside it for the figures.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { LONG_NOTE_TITLE, longNote, pressKey } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const LONG = longNote(1024 * 1024);
const SHORT = longNote(2 * 1024);
/** What the pasted note holds: the copied body up to its last line, an empty note having no final line break. */
const pasted = (text) => text.replace(/\n+$/, "");

describe("copy all and paste into another note in the real app", () => {
  let opened;
  let app;
  let folder;

  before(async () => {
    opened = await openNoteInApp({
      name: "A long note.md",
      text: LONG,
      files: { "B short note.md": SHORT, "C empty.md": "", "D empty too.md": "" },
      shows: LONG_NOTE_TITLE,
      folderName: "Copies",
    });
    ({ app, folder } = opened);
  });
  after(() => opened?.stop());

  /** Opens the note `name` from its row and waits until the editor shows what `shown` says. */
  async function openNote(name, shown) {
    await app.execute(`[...document.querySelectorAll(".tree-row")].find((row) => row.textContent.includes(arguments[0])).click()`, name);
    await app.waitFor(`const editor = document.querySelector(arguments[0]); return !!editor && (${shown})(editor);`, { timeout: 20000 }, VISUAL_EDITOR);
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    await sleep(100);
  }

  /** Ctrl+A and Ctrl+C in the note shown, then Ctrl+V in the empty note `into`: the milliseconds from Ctrl+V to the file holding the text. */
  async function copyAllInto(text, into) {
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    await pressKey(app, "a", ["Control"]);
    const copyStart = Date.now();
    await pressKey(app, "c", ["Control"]);
    const copyMs = Date.now() - copyStart;
    await openNote(into, "(editor) => editor.textContent.trim() === ''");
    const pasteStart = Date.now();
    await pressKey(app, "v", ["Control"]);
    const file = await readFileWhen(join(folder, into), (seen) => seen === pasted(text), { timeout: 30000, every: 50 });
    return { file, copyMs, pasteMs: Date.now() - pasteStart };
  }

  it("writes the long note's Markdown into the empty one within 30 s", async (t) => {
    const long = await copyAllInto(LONG, "C empty.md");
    assert.equal(long.file.length, pasted(LONG).length, "the pasted note's length");
    assert.equal(long.file, pasted(LONG));
    // The first note is as it was.
    assert.equal(readFileSync(join(folder, "A long note.md"), "utf8"), LONG);

    await openNote("B short note.md", "(editor) => editor.textContent.includes('Section 1') && !editor.textContent.includes('Section 9')");
    const short = await copyAllInto(SHORT, "D empty too.md");
    assert.equal(short.file, pasted(SHORT));
    t.diagnostic(`1 MB note: Ctrl+C answered in ${long.copyMs} ms, Ctrl+V to disk ${long.pasteMs} ms; 2 KB note: ${short.copyMs} ms, ${short.pasteMs} ms`);
  });
});
