// Cut and paste with the keys in the real app: a note holding a README,
// longer than its first screen, selected with Ctrl+A, cut with Ctrl+X and
// pasted back with Ctrl+V leaves
// the file on disk as it was, byte for byte, although the editor would
// write its fences, escapes and separators otherwise.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey } from "../lib/long-note.mjs";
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
