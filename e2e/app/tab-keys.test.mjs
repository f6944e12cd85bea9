// Tab in an open note, pressed through XTest as a keyboard-only person
// presses it: at a heading's start it leaves the editor for the page's
// controls (round to the first, the editor being the page's last) and
// writes nothing; in a list item it moves the item in and in a code block
// it indents the line, and Escape then Tab leaves them too.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const HEADING = "Alpha and the rest";
const TEXT = `# ${HEADING}\n\nSome words.\n\n- one\n- two\n\n\`\`\`js\nlet a = 1;\n\`\`\`\n`;

describe("Tab in an open note", () => {
  let opened;
  let app;
  let file;

  before(async () => {
    opened = await openNoteInApp({ name: "Tabs.md", text: TEXT, shows: HEADING, tools: [pointer, pressKeys] });
    ({ app, file } = opened);
  });
  after(() => opened?.stop());

  const keys = (...names) => execFileSync(pressKeys, names, { env: app.appEnv });
  const focusInEditor = () => app.execute("return document.activeElement?.matches(arguments[0]) ?? false", VISUAL_EDITOR);

  /** Clicks on the X display at the start (or just past the end) of the text of the block `selector` finds holding `text`. */
  async function clickText(selector, text, where) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const block = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
       if (!block) return null;
       const range = document.createRange();
       range.selectNodeContents(block);
       const rects = [...range.getClientRects()];
       const first = rects[0], last = rects[rects.length - 1];
       return arguments[2] === "start"
         ? { x: first.left + 1, y: first.top + first.height / 2, scale: devicePixelRatio }
         : { x: last.right + 12, y: last.top + last.height / 2, scale: devicePixelRatio };`,
      { timeout: 10000 },
      `${VISUAL_EDITOR} ${selector}`,
      text,
      where,
    );
    execFileSync(pointer, ["click", String(origin.x + Math.round(point.x * point.scale)), String(origin.y + Math.round(point.y * point.scale)), "1"], {
      env: app.appEnv,
    });
    await app.waitFor("return document.activeElement?.matches(arguments[0]) && getSelection().anchorNode?.textContent === arguments[1]", { timeout: 5000 }, VISUAL_EDITOR, text);
  }

  it("leaves a heading's start for the page's first control and writes nothing", async () => {
    await clickText("h1", HEADING, "start");
    keys("Tab");
    const focused = await app.waitFor(
      `const e = document.activeElement;
       return e && !e.matches(arguments[0]) && e !== document.body && { cls: e.className, text: e.textContent.trim().slice(0, 40) };`,
      { timeout: 5000 },
      VISUAL_EDITOR,
    );
    const first = await app.execute(
      `const all = [...document.querySelectorAll("button:not([disabled]), [tabindex]:not([tabindex='-1']), a[href], input:not([disabled])")]
         .filter((e) => e.getClientRects().length > 0 && !e.closest("[inert]") && getComputedStyle(e).visibility !== "hidden");
       return all[0] === document.activeElement;`,
    );
    assert.ok(first, `focus went to ${JSON.stringify(focused)}, not the page's first control`);
    // Back in the heading (at its end: a second click at its start would make a double click), a
    // letter typed is the only change on disk.
    await clickText("h1", HEADING, "end");
    keys("x");
    assert.equal(await readFileWhen(file, (text) => text !== TEXT), TEXT.replace(`# ${HEADING}`, `# ${HEADING}x`));
  });

  it("moves a list item in with Tab, and leaves the list with Escape then Tab", async () => {
    const before = await readFileWhen(file, () => true);
    await clickText("li p", "two", "end");
    keys("Tab");
    const sunk = before.replace("- two", "  - two");
    assert.equal(await readFileWhen(file, (text) => text === sunk), sunk);
    assert.equal(await focusInEditor(), true);
    keys("Escape");
    keys("Tab");
    await app.waitFor("return !document.activeElement?.matches(arguments[0])", { timeout: 5000 }, VISUAL_EDITOR);
  });

  it("indents a code block's line with Tab, and leaves the code with Escape then Tab", async () => {
    const before = await readFileWhen(file, () => true);
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const line = document.querySelector(".cm-line");
       if (!line) return null;
       const r = line.getBoundingClientRect();
       return { x: r.x + 30, y: r.y + r.height / 2, scale: devicePixelRatio };`,
      { timeout: 10000 },
    );
    execFileSync(pointer, ["click", String(origin.x + Math.round(point.x * point.scale)), String(origin.y + Math.round(point.y * point.scale)), "1"], {
      env: app.appEnv,
    });
    await app.waitFor("return document.activeElement?.matches('.cm-content') ?? false", { timeout: 5000 });
    keys("Tab");
    const indented = await readFileWhen(file, (text) => text !== before);
    assert.match(indented, /\n +let a = 1;\n/);
    assert.equal(indented.replace(/\n +let a/, "\nlet a"), before);
    assert.equal(await app.execute("return document.activeElement?.matches('.cm-content') ?? false"), true);
    keys("Escape");
    keys("Tab");
    await app.waitFor("return !document.activeElement?.closest('.tarnel-milkdown-root [contenteditable]')", { timeout: 5000 });
  });
});
