// Another program changing the open 1 MB note in the real app: a change far
// from the view, in the middle and at the end, or in the caret's own
// paragraph, reads again only that part of the note; what is drawn stays
// what was drawn, the caret stays where it was in its text, the view does
// not move, and a letter typed then is the only change
// the write-back makes to the new text on disk.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const TEXT = longNote(1024 * 1024);
const DRAWN_BLOCKS = `return document.querySelector(".tarnel-milkdown-root .ProseMirror").querySelectorAll(":scope > :not(.tarnel-undrawn)").length`;
const CARET = `const s = getSelection(); return s.anchorNode ? [s.anchorNode.parentElement.closest("p")?.textContent.slice(0, 20), s.anchorOffset] : null`;

describe("a change from another program to the open long note in the real app", () => {
  let opened;
  let app;
  let note;

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text: TEXT, shows: LONG_NOTE_TITLE });
    ({ app, file: note } = opened);
  });
  after(() => opened?.stop());

  it("reads again only the part changed, keeps the drawn blocks, the caret and the view, and writes back only a letter typed then", async () => {
    // The caret in the first section's second paragraph.
    await app.execute(
      `const p = [...document.querySelectorAll(".ProseMirror p")].find((e) => e.textContent.startsWith("Paragraph 1b"));
       document.querySelector(".ProseMirror").focus();
       getSelection().collapse(p.firstChild, 5);`,
    );
    await app.waitFor(`const c = (() => { ${CARET} })(); return c && c[1] === 5 && c[0].startsWith("Paragraph 1b")`);
    // The rest of the note read beside the page first: only then can a part of it be read again alone.
    await sleep(6000);
    const drawnBefore = await app.execute(DRAWN_BLOCKS);
    const scrollBefore = await app.execute("return document.scrollingElement.scrollTop");
    const middle = TEXT.replace("Paragraph 700b has nothing special", "Paragraph 700b has something new");
    const appended = `${middle}Appended by another program.\n`;
    // Text put into the caret's own paragraph after the caret leaves it where it is; text before it moves it along.
    const ownParagraph = appended.replace("end of section 1.\n", "end of section 1, and words added after the caret.\n");
    const changes = [
      [middle, "Paragraph 700b has something new", ["Paragraph 1b has not", 5]],
      [appended, "Appended by another program.", ["Paragraph 1b has not", 5]],
      [ownParagraph, "words added after the caret", ["Paragraph 1b has not", 5]],
      [ownParagraph.replace("Paragraph 1b has", "Now Paragraph 1b has"), "Now Paragraph 1b", ["Now Paragraph 1b has", 9]],
    ];
    for (const [text, words, caret] of changes) {
      writeFileSync(note, text);
      // The stretches hold their parts' text unseen, the new words too.
      await app.waitFor(`return document.querySelector(".ProseMirror").textContent.includes(${JSON.stringify(words)})`, { timeout: 20000 });
      const drawn = await app.execute(DRAWN_BLOCKS);
      assert.ok(drawn <= drawnBefore + 40, `drawn after the change: ${drawn}, before: ${drawnBefore}`);
      assert.deepEqual(await app.execute(CARET), caret);
      assert.equal(await app.execute("return document.scrollingElement.scrollTop"), scrollBefore);
    }
    const current = changes[changes.length - 1][0];
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "z" }, { type: "keyUp", value: "z" }] }],
    });
    const written = await readFileWhen(note, (text) => text !== current);
    assert.equal(written, current.replace("Paragraph 1b", "Paragzraph 1b"));
  });
});
