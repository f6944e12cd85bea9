// A paragraph the visual editor keeps as source (a reference link, a
// footnote) in the real app: clicked, it is selected whole; a letter typed
// then goes into a new paragraph after it, and the file on disk is the
// note as it was with just that paragraph more, after the save delay.
// Words typed with the caret right after it, space first, do not start
// with a written space. Select all and a letter replace all the editor
// shows, kept paragraphs and all, and one Undo writes it back as it was.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { pressKey } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const ORIGINAL = [
  "# Widget",
  "",
  "Install it with [npm][npm-link] or read the docs.",
  "",
  "The options[^1] are listed below.",
  "",
  "<!-- The list is generated. -->",
  "",
  "Last words.",
  "",
  "[npm-link]: https://www.npmjs.com/package/widget",
  "[^1]: All of them optional.",
  "",
].join("\n");

/** Types text as key presses, one key down and up per character. */
function typeKeys(app, text) {
  const actions = [...text].flatMap((key) => [
    { type: "keyDown", value: key },
    { type: "keyUp", value: key },
  ]);
  return app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

async function waitForFile(path, text, timeout = 8000) {
  assert.equal(await readFileWhen(path, (written) => written === text, { timeout, every: 50 }), text);
}

describe("a kept-source paragraph in the real app", () => {
  let opened;
  let app;
  let note;

  before(async () => {
    opened = await openNoteInApp({ name: "Widget.md", text: ORIGINAL, shows: "Install it with", folderName: "Docs" });
    ({ app, file: note } = opened);
  });

  after(() => opened?.stop());

  it("is not replaced by a letter typed after a click on it: the letter is saved as a new paragraph after it", async () => {
    const kept = `//pre[@data-tarnel-opaque='true'][starts-with(normalize-space(.), 'Install it with')]`;
    await app.click(kept, "xpath");
    await app.waitFor(
      "return document.querySelector(arguments[0] + ' pre.ProseMirror-selectednode')?.textContent.startsWith('Install')",
      {},
      VISUAL_EDITOR,
    );
    await typeKeys(app, "x");
    await waitForFile(note, ORIGINAL.replace("read the docs.\n", "read the docs.\n\nx\n"));
    const shown = await app.execute(
      "return [...document.querySelector(arguments[0]).children].map((block) => block.textContent)",
      VISUAL_EDITOR,
    );
    const at = shown.indexOf("Install it with [npm][npm-link] or read the docs.");
    assert.deepEqual(shown.slice(at, at + 3), [
      "Install it with [npm][npm-link] or read the docs.",
      "x",
      "The options[^1] are listed below.",
    ]);
  });

  it("takes words typed with the caret right after it, space first, as a paragraph of their own without a written space", async () => {
    const before = readFileSync(note, "utf8");
    await app.click(`//pre[@data-tarnel-opaque='true'][starts-with(normalize-space(.), 'The options')]`, "xpath");
    await app.waitFor(
      "return document.querySelector(arguments[0] + ' pre.ProseMirror-selectednode')?.textContent.startsWith('The options')",
      {},
      VISUAL_EDITOR,
    );
    // The caret between it and the comment after it.
    await typeKeys(app, "\uE014");
    await app.waitFor("return document.querySelector(arguments[0] + ' .ProseMirror-gapcursor') !== null", {}, VISUAL_EDITOR);
    await typeKeys(app, " (private)");
    await waitForFile(note, before.replace("are listed below.\n", "are listed below.\n\n(private)\n"));
  });

  it("replaces all it shows, kept paragraphs and all, by a letter typed after select all, and Undo writes it back", async () => {
    const before = readFileSync(note, "utf8");
    await app.click(`//div[contains(@class, 'ProseMirror')]//p[starts-with(normalize-space(.), 'Last words')]`, "xpath");
    await pressKey(app, "a", ["Control"]);
    await typeKeys(app, "x");
    // The definitions block at the end is the file's, set apart from what the editor shows: it stays.
    await waitForFile(note, `x${before.slice(before.indexOf("\n\n[npm-link]: "))}`);
    await pressKey(app, "z", ["Control"]);
    await waitForFile(note, before);
  });
});
