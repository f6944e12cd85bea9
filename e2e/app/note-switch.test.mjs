// Going from far down a long note to another note in the real app, with
// the pointer as a person moves it (XTest): the other note shows its text
// with the top bar and the library in view, and nothing left of the long
// note keeps the page taller than the note shown.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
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

  /** Clicks, on the X display, an element on screen that `selector` finds and whose text includes `text`. */
  async function click(selector, text) {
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
    execFileSync(pointer, ["click", String(x), String(y), "1"], { env: app.appEnv });
  }

  before(async () => {
    if (!existsSync(pointer)) throw new Error(`No ${pointer}: build it first (make build).`);
    sandbox = isolatedEnv();
    const folder = join(sandbox.home, "Notes");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "Long.md"), longNote(1024 * 1024));
    writeFileSync(join(folder, "Other.md"), OTHER);
    app = await launchMounted(sandbox, { onboard: true });
    await openFolderAndWait(app, folder, LONG_NOTE_TITLE);
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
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
