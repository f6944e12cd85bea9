// A long note and another in the real app, with the pointer as a person
// moves it (XTest): the long note, read far down and typed in, renamed from
// its row's menu by a field that stays until the name is typed, keeps its
// editor (the place read at, the text typed, Undo) and its bytes; and going
// from far down it to the other note shows the other note from its title,
// with the top bar and the library in view, nothing left of the long note
// keeping the page taller than the note shown.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { LONG_NOTE_TITLE, longNote, pressKey } from "../lib/long-note.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const OTHER_TITLE = "Other note";
// Taller than the window, far shorter than the long note.
const OTHER = [`# ${OTHER_TITLE}`, "", ...Array.from({ length: 40 }, (_, n) => `Line ${n} of the other note, with a few plain words in it.\n`)].join("\n");

describe("another note opened from far down a long note", () => {
  let opened;
  let app;
  let folder;
  const text = longNote(1024 * 1024);

  /** Clicks (with `button`), on the X display, an element on screen that `selector` finds and whose text includes `text`. */
  async function click(selector, text, button = 1) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const shown = (r) => r.top >= 48 && r.bottom <= innerHeight - 36;
       const r = [...document.querySelectorAll(arguments[0])]
         .filter((e) => e.textContent.includes(arguments[1]))
         .map((e) => e.getBoundingClientRect())
         .find(shown);
       return r && { x: r.x + Math.min(r.width / 2, 40), y: r.y + r.height / 2, scale: devicePixelRatio };`,
      {},
      selector,
      text,
    );
    const x = origin.x + Math.round(point.x * point.scale);
    const y = origin.y + Math.round(point.y * point.scale);
    execFileSync(pointer, ["click", String(x), String(y), String(button)], { env: app.appEnv });
  }

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text, files: { "Other.md": OTHER }, shows: LONG_NOTE_TITLE, tools: [pointer] });
    ({ app, folder } = opened);
  });
  after(() => opened?.stop());

  /** Types `text` through the real keyboard path of the app. */
  const type = (text) =>
    app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const scrollTop = () => app.execute("return document.scrollingElement.scrollTop");
  /** Waits until the file at `path` holds exactly `expected`. */
  async function waitForFile(path, expected, timeout = 15000) {
    const until = Date.now() + timeout;
    let seen;
    while (Date.now() < until) {
      seen = existsSync(path) ? readFileSync(path, "utf8") : undefined;
      if (seen === expected) return;
      await sleep(100);
    }
    assert.equal(seen?.length, expected.length, "the file's length");
    assert.equal(seen, expected);
  }
  /** Waits until the file at `path` holds `part`; its text. */
  /** Clicks in a plain paragraph of the long note shown, and waits until the caret is in it. */
  async function clickInText() {
    await click(`${VISUAL_EDITOR} p`, "has nothing special");
    await app.waitFor(
      `const p = getSelection().anchorNode?.parentElement?.closest("p");
       return document.activeElement?.matches(arguments[0]) && !!p?.textContent.includes("has nothing special");`,
      { timeout: 5000 },
      VISUAL_EDITOR,
    );
  }
  const TYPED = " Typed far down.";
  const SHOWN_TYPED = `return [...document.querySelectorAll(arguments[0] + " p")].some((p) => p.textContent.includes(arguments[1]))`;

  it("renames the long note read far down and typed in, from its row's menu, and keeps its place, text and Undo", async () => {
    await app.execute("document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight * 0.6");
    await clickInText();
    await type(TYPED);
    await app.waitFor(SHOWN_TYPED, { timeout: 5000 }, VISUAL_EDITOR, TYPED);
    // Saved by now: whatever the rename does, it starts from the typed text on disk.
    const typed = await readFileWhen(join(folder, "Long.md"), (seen) => seen.includes(TYPED));
    assert.equal(typed.replace(TYPED, ""), text);
    const place = await scrollTop();

    await click(".tree-row", "Long.md", 3);
    await click("[role=menu] [role=menuitem]", "Rename");
    const field = "return document.activeElement?.classList.contains('filename-input')";
    await app.waitFor(field, { timeout: 5000 });
    // The menu is gone by now, and whatever it did on closing has been done.
    await app.waitFor("return document.querySelector('[role=menu]') === null", { timeout: 5000 });
    await sleep(300);
    assert.equal(await app.execute(field), true, "the rename field lost the focus before a name was typed");
    await app.execute("const input = document.activeElement; input.select();");
    await type("Renamed.md\uE007");
    const renamed = join(folder, "Renamed.md");
    await app.waitFor("return [...document.querySelectorAll('.tree-row')].some((row) => row.textContent.includes('Renamed.md'))", { timeout: 10000 });
    assert.equal(existsSync(join(folder, "Long.md")), false);
    assert.equal(readFileSync(renamed, "utf8"), typed);
    // Still where it was read, the typed text shown there.
    await sleep(300);
    const after = await scrollTop();
    assert.ok(Math.abs(after - place) < 50, `the note moved from ${place} px to ${after} px down`);
    assert.equal(await app.execute(SHOWN_TYPED, VISUAL_EDITOR, TYPED), true, "the typed text is not shown after the rename");

    // Undo still takes the typed text back, in the file under its new name too.
    await clickInText();
    for (let n = 0; n < 5 && (await app.execute(SHOWN_TYPED, VISUAL_EDITOR, TYPED)); n++) {
      await pressKey(app, "z", ["Control"]);
      await sleep(200);
    }
    assert.equal(await app.execute(SHOWN_TYPED, VISUAL_EDITOR, TYPED), false, "Undo did not take the typed text back");
    await waitForFile(renamed, text);
  });

  it("shows the other note's text with the top bar and the library in view", async () => {
    // The second time both notes are read already and shown at once.
    for (const round of [1, 2]) {
      if (round === 2) {
        // The tooltip of the row just clicked may lie over this one: a click then only puts it away.
        const longShown = "return document.querySelector(arguments[0] + ' h1')?.textContent === arguments[1]";
        for (let tries = 0; tries < 3 && !(await app.execute(longShown, VISUAL_EDITOR, LONG_NOTE_TITLE)); tries++) {
          await click(".tree-row", "Renamed.md");
          await app.waitFor(longShown, { timeout: 10000 }, VISUAL_EDITOR, LONG_NOTE_TITLE).catch(() => undefined);
        }
        await app.waitFor(longShown, { timeout: 20000 }, VISUAL_EDITOR, LONG_NOTE_TITLE);
      }
      await app.execute("document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight * 0.6");
      // A click in the text there, which also shows the block handle beside it.
      await click(`${VISUAL_EDITOR} p`, "has nothing special");
      await click(".tree-row", "Other.md");
      await app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === arguments[1]", { timeout: 15000 }, VISUAL_EDITOR, OTHER_TITLE);
      await sleep(300);
      const seen = await app.execute(
        `const inView = (e) => { const r = e?.getBoundingClientRect(); return !!r && r.bottom > 0 && r.top < innerHeight; };
         return {
           topBar: inView(document.querySelector(".topbar")),
           library: inView(document.querySelector(".sidebar")),
           text: [...document.querySelectorAll(arguments[0] + " > *")].some(inView),
           title: inView(document.querySelector(arguments[0] + " h1")),
           scrollTop: document.scrollingElement.scrollTop,
           pageHeight: document.scrollingElement.scrollHeight,
           noteHeight: document.querySelector(arguments[0]).getBoundingClientRect().height,
         };`,
        VISUAL_EDITOR,
      );
      assert.ok(seen.topBar && seen.library && seen.text && seen.title, `seen: ${JSON.stringify(seen)}`);
      assert.equal(seen.scrollTop, 0, `the other note does not open at its start (time ${round})`);
      assert.ok(seen.pageHeight < seen.noteHeight + 2000, `the page is ${seen.pageHeight} px tall for a note of ${seen.noteHeight} px`);
    }
  });
});
