// Another program changing the open note while it is shown in source mode in
// the real app: the caret keeps its place in the text (moved by what was
// added before it, left by what changed after it), and the text area's
// scroll stays where the person had it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { openNoteInApp } from "../lib/note-app.mjs";

const AREA = ".tarnel-source-editor";
const TITLE = "Source note";
const lines = Array.from({ length: 200 }, (_, n) => `Line ${n + 1} of the note, with a few words on it.`);
const TEXT = `# ${TITLE}\n\n${lines.join("\n\n")}\n`;
const STATE = `const area = document.querySelector(arguments[0]); return { text: area.value, start: area.selectionStart, end: area.selectionEnd, top: area.scrollTop, focused: document.activeElement === area };`;

describe("a change from another program to a note in source mode in the real app", () => {
  let opened;
  let app;
  let note;

  before(async () => {
    opened = await openNoteInApp({ name: "Source.md", text: TEXT, shows: TITLE });
    ({ app, file: note } = opened);
  });
  after(() => opened?.stop());

  it("keeps the caret, the selection and the scroll, focused or not", async () => {
    await app.click(".mode-toggle");
    await app.waitFor(`const area = document.querySelector(arguments[0]); return area !== null && !area.readOnly && area.value.length > 1000`, { timeout: 30_000 }, AREA);
    // The caret in line 100, that line in the middle of the view.
    const at = TEXT.indexOf("Line 100 ") + 5;
    await app.execute(
      `const area = document.querySelector(arguments[0]);
       area.focus();
       area.setSelectionRange(arguments[1], arguments[1]);
       area.scrollTop = (area.scrollHeight - area.clientHeight) / 2;`,
      AREA,
      at,
    );
    const before = await app.execute(STATE, AREA);
    assert.ok(before.top > 0, "the text area scrolls");
    const added = "A line added at the top by another program.\n\n";
    const steps = [
      // Text, what the caret then is, whether the area is focused.
      [TEXT.replace("\n\nLine 1 ", `\n\n${added}Line 1 `), at + added.length, true],
      [TEXT.replace("\n\nLine 1 ", `\n\n${added}Line 1 `).replace("Line 180 of", "Line 180, changed, of"), at + added.length, true],
      [TEXT.replace("Line 180 of", "Line 180, changed, of"), at, false],
    ];
    for (const [text, caret, focused] of steps) {
      if (!focused) await app.execute(`document.querySelector(arguments[0]).blur();`, AREA);
      writeFileSync(note, text);
      await app.waitFor(`return document.querySelector(arguments[0]).value === arguments[1]`, { timeout: 20_000 }, AREA, text);
      const state = await app.execute(STATE, AREA);
      assert.deepEqual([state.start, state.end, state.focused], [caret, caret, focused]);
      // The added line is a few pixels against half a 200-line note: the view does not jump.
      assert.ok(Math.abs(state.top - before.top) < 60, `scrolled from ${before.top} to ${state.top}`);
    }
  });
});
