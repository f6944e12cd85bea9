// Cut and paste with the keys in the real app: a note holding a README,
// longer than its first screen, selected with Ctrl+A, cut with Ctrl+X and
// pasted back with Ctrl+V leaves
// the file on disk as it was, byte for byte, although the editor would
// write its fences, escapes and separators otherwise. A 1 MB paste lands
// whole on disk, shown in about the time opening the same text takes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote, pressKey } from "../lib/long-note.mjs";
import { pasteBench, START_NOTE, START_TEXT } from "../lib/long-paste.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const README = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules", "js-tokens", "README.md"), "utf8");
const ORIGINAL = [
  "# Tokens",
  "",
  "``` javascript",
  "let a = 1;",
  "```",
  "",
  "*1: not a list",
  "",
  "1.  first",
  "2.  second",
  "",
  README.trimEnd(),
  "",
  "Last words.",
  "",
].join("\n");

describe("cut and paste in the real app", () => {
  let opened;
  let app;
  let note;

  before(async () => {
    opened = await openNoteInApp({ name: "Tokens.md", text: ORIGINAL, shows: "not a list", folderName: "Docs" });
    ({ app, file: note } = opened);
  });

  after(() => opened?.stop());

  it("gives the file's bytes back after Ctrl+X and Ctrl+V at the same place", async () => {
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    await pressKey(app, "a", ["Control"]);
    await sleep(100);
    await pressKey(app, "x", ["Control"]);
    const cut = await readFileWhen(note, (text) => !text.includes("let a = 1;"), { timeout: 10000, every: 50 });
    assert.ok(!cut.includes("let a = 1;"), "the cut reaches the file");
    await pressKey(app, "v", ["Control"]);
    const back = await readFileWhen(note, (text) => text === ORIGINAL, { timeout: 10000, every: 50 });
    assert.equal(back, ORIGINAL);
  });
});

describe("a long paste in the real app", () => {
  const text = longNote(1024 * 1024);
  let bench;

  before(async () => {
    bench = await pasteBench({ file: "Long.md", text });
  });

  after(() => bench?.stop());

  it("lands whole on disk, shown in about the time the same text takes to open", async () => {
    const opened = await bench.open(LONG_NOTE_TITLE);
    assert.ok(opened.shownMs !== undefined, "the long note opens");
    const pasted = await bench.paste(LONG_NOTE_TITLE, { plain: text });
    assert.ok(pasted.shownMs !== undefined, "the paste is shown");
    const written = await readFileWhen(join(bench.folder, START_NOTE), (file) => file.includes(LAST_WORDS), { timeout: 60_000, every: 100 });
    assert.equal(written, `${START_TEXT}\n${text}`);
    // Loose: a paste that lays out every block at once took twenty times as long.
    const bound = 10 * Math.max(opened.shownMs, 500);
    assert.ok(pasted.shownMs <= bound, `paste shown after ${pasted.shownMs} ms, opening took ${opened.shownMs} ms`);
    assert.ok(pasted.longestFrameGapMs <= bound, `the page went ${pasted.longestFrameGapMs} ms without a frame`);
  });
});
