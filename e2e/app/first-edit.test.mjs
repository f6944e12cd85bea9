// The first letters typed into a long note right after it opens, in the
// running app: a note of several MB of installed READMEs and change logs,
// read beside the page while the letter is typed at the end of its first
// paragraph, and a note over the bound past which a note is read only where
// it is drawn, typed into at its end after Ctrl+End. Each letter reaches the
// file within a bound a slow machine meets, and the file changes by the
// letters alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { caretAtEndOfFirstParagraph, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { JOINED_FIRST_WORDS, JOINED_LAST_WORDS, joinedNotes, pressKey } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

/** How long a letter may take to reach the file here, on a shared machine: only a write-back that reads the whole note fails it. */
const ON_DISK_MS = 20000;
const nodeModules = join(repoRoot, "node_modules");

/** Types `letters` through the real keyboard path of the app. */
function type(app, letters) {
  const actions = [...letters].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  return app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

describe("the first letter typed into a note of several MB right after it opens", () => {
  // Under 8 MB of body, so read whole beside the page while the letter is typed.
  const text = joinedNotes(nodeModules, 7 * 1024 * 1024);
  let opened;

  before(async () => {
    opened = await openNoteInApp({ name: "Joined.md", text, shows: JOINED_FIRST_WORDS, timeout: 30000 });
  });
  after(() => opened?.stop());

  it("is on disk in seconds, the only change to the file", async () => {
    const { app, file } = opened;
    await caretAtEndOfFirstParagraph(app);
    await type(app, "Z");
    const written = await readFileWhen(file, (onDisk) => onDisk !== text, { timeout: ON_DISK_MS });
    assert.equal(written, text.replace(`${JOINED_FIRST_WORDS}\n`, `${JOINED_FIRST_WORDS}Z\n`));
  });
});

describe("letters typed at the end of a note over the read-ahead bound, after Ctrl+End", () => {
  // Past 8 MB of body a note is read only where it is drawn.
  const text = joinedNotes(nodeModules, 8.5 * 1024 * 1024);
  let opened;

  before(async () => {
    opened = await openNoteInApp({ name: "Over.md", text, shows: JOINED_FIRST_WORDS, timeout: 30000 });
  });
  after(() => opened?.stop());

  it("are on disk in seconds, the only change to the file", async () => {
    const { app, file } = opened;
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    await pressKey(app, "End", ["Control"]);
    await app.waitFor(
      `const selection = getSelection();
       return selection.isCollapsed && selection.focusNode?.textContent.endsWith(arguments[0]) && selection.focusOffset === selection.focusNode.textContent.length`,
      { timeout: 20000 },
      JOINED_LAST_WORDS,
    );
    await type(app, "zq");
    const written = await readFileWhen(file, (onDisk) => onDisk !== text && onDisk.endsWith("q\n"), { timeout: ON_DISK_MS });
    assert.equal(written, text.replace(`${JOINED_LAST_WORDS}\n`, `${JOINED_LAST_WORDS}zq\n`));
    // The page still answers.
    assert.equal(await app.execute("return 1 + 1"), 2);
  });
});
