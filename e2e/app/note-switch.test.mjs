// A long note and another in the real app, with the pointer as a person
// moves it (XTest): the long note renamed from its row's menu, by a field
// that stays until the name is typed, keeps its bytes; and going from far
// down it to the other note shows the other note's text with the top bar
// and the library in view, nothing left of the long note keeping the page
// taller than the note shown.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { launchMounted, openFolderAndWait, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";
import { LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const OTHER_TITLE = "Other note";
// Taller than the window, far shorter than the long note.
const OTHER = [`# ${OTHER_TITLE}`, "", ...Array.from({ length: 40 }, (_, n) => `Line ${n} of the other note, with a few plain words in it.\n`)].join("\n");

describe("another note opened from far down a long note", () => {
  let app;
  let sandbox;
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
    if (!existsSync(pointer)) throw new Error(`No ${pointer}: build it first (make build).`);
    sandbox = isolatedEnv();
    folder = join(sandbox.home, "Notes");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "Long.md"), text);
    writeFileSync(join(folder, "Other.md"), OTHER);
    app = await launchMounted(sandbox, { onboard: true });
    await openFolderAndWait(app, folder, LONG_NOTE_TITLE);
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("renames the long note from its row's menu with a field that waits for the new name", async () => {
    await click(".tree-row", "Long.md", 3);
    await click("[role=menu] [role=menuitem]", "Rename");
    const field = "return document.activeElement?.classList.contains('filename-input')";
    await app.waitFor(field, { timeout: 5000 });
    // The menu is gone by now, and whatever it did on closing has been done.
    await app.waitFor("return document.querySelector('[role=menu]') === null", { timeout: 5000 });
    await sleep(300);
    assert.equal(await app.execute(field), true, "the rename field lost the focus before a name was typed");
    await app.execute("const input = document.activeElement; input.select();");
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [..."Renamed.md", "\uE007"].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
    const renamed = join(folder, "Renamed.md");
    await app.waitFor("return [...document.querySelectorAll('.tree-row')].some((row) => row.textContent.includes('Renamed.md'))", { timeout: 10000 });
    assert.equal(existsSync(join(folder, "Long.md")), false);
    assert.equal(readFileSync(renamed, "utf8"), text);
  });

  it("shows the other note's text with the top bar and the library in view", async () => {
    await app.execute("document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight * 0.6");
    // A click in the text there, which also shows the block handle beside it.
    await click(`${VISUAL_EDITOR} p`, "has nothing special");
    await click(".tree-row", "Other.md");
    await app.waitFor("return document.querySelector(arguments[0] + ' h1')?.textContent === arguments[1]", { timeout: 15000 }, VISUAL_EDITOR, OTHER_TITLE);
    const seen = await app.execute(
      `const inView = (e) => { const r = e?.getBoundingClientRect(); return !!r && r.bottom > 0 && r.top < innerHeight; };
       return {
         topBar: inView(document.querySelector(".topbar")),
         library: inView(document.querySelector(".sidebar")),
         text: [...document.querySelectorAll(arguments[0] + " > *")].some(inView),
         pageHeight: document.scrollingElement.scrollHeight,
         noteHeight: document.querySelector(arguments[0]).getBoundingClientRect().height,
       };`,
      VISUAL_EDITOR,
    );
    assert.ok(seen.topBar && seen.library && seen.text, `seen: ${JSON.stringify(seen)}`);
    assert.ok(seen.pageHeight < seen.noteHeight + 2000, `the page is ${seen.pageHeight} px tall for a note of ${seen.noteHeight} px`);
  });
});
