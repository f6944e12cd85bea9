// Keys typed all at once right after a click in an open note, through XTest
// as a person's hand or a held key sends them: wherever the click put the
// caret (a paragraph, a heading, an empty line, a list item, a note just
// opened or just chosen in the library), the letters land there in the
// order pressed, each once, and the file on disk changes by them alone.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const HEADING = "The week ahead";
const PARAGRAPH = "Tomorrow the plan is walked through once more";
const ITEM = "bring the notes along";
const OTHER_ITEM = "and the pens";
const LAST = "Then it is put away until the next time.";
const TEXT = [`# ${HEADING}`, "", PARAGRAPH, "", `- ${ITEM}`, `- ${OTHER_ITEM}`, "", LAST, ""].join("\n");
const BURST = "abcd";
const OTHER_LINE = "Another note, opened from the library";
const OTHER = `${OTHER_LINE}\n\nWith a second line.\n`;

describe("a burst of keys right after a click", () => {
  let opened;
  let app;
  let file;
  let expected = TEXT;

  before(async () => {
    opened = await openNoteInApp({ name: "Plan.md", text: TEXT, files: { "Second.md": OTHER }, shows: PARAGRAPH, tools: [pointer, pressKeys] });
    ({ app, file } = opened);
  });
  after(() => opened?.stop());

  /** The screen point just past the end of the text of the block `selector` finds holding `text`. */
  async function pointPast(selector, text) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const block = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
       if (!block) return null;
       const range = document.createRange();
       range.selectNodeContents(block);
       const rects = [...range.getClientRects()];
       const r = rects.length ? rects[rects.length - 1] : block.getBoundingClientRect();
       return { x: (rects.length ? r.right : r.left) + 12, y: r.top + Math.max(r.height, 10) / 2, scale: devicePixelRatio };`,
      { timeout: 10000 },
      `${VISUAL_EDITOR} ${selector}`,
      text,
    );
    return { x: origin.x + Math.round(point.x * point.scale), y: origin.y + Math.round(point.y * point.scale) };
  }

  /** Clicks at `point` on the X display and sends the burst at once after it. */
  function clickAndType(point) {
    execFileSync(pointer, ["click", String(point.x), String(point.y), "1", BURST], { env: app.appEnv });
  }

  async function expectOnDisk(next) {
    expected = next;
    const onDisk = await readFileWhen(file, (text) => text === expected);
    assert.equal(onDisk, expected);
  }

  const places = [
    { place: "a paragraph", selector: "p", text: PARAGRAPH, typed: (t) => t.replace(PARAGRAPH, PARAGRAPH + BURST) },
    { place: "a heading", selector: "h1", text: HEADING, typed: (t) => t.replace(`# ${HEADING}`, `# ${HEADING}${BURST}`) },
    { place: "a list item", selector: "li p", text: ITEM, typed: (t) => t.replace(ITEM, ITEM + BURST) },
  ];
  for (const { place, selector, text, typed } of places) {
    it(`lands in order in ${place}`, async () => {
      clickAndType(await pointPast(selector, text));
      await expectOnDisk(typed(expected));
    });
  }

  it("lands in order on an empty line", async () => {
    // An empty line after the last paragraph, made by a paragraph break there.
    const last = await pointPast("p", LAST);
    execFileSync(pointer, ["click", String(last.x), String(last.y), "1"], { env: app.appEnv });
    await app.waitFor(
      "return document.activeElement?.matches(arguments[0]) && getSelection().anchorNode?.textContent === arguments[1]",
      { timeout: 5000 },
      VISUAL_EDITOR,
      LAST,
    );
    execFileSync(pressKeys, ["Return"], { env: app.appEnv });
    await app.waitFor(`return [...document.querySelectorAll(arguments[0] + " p")].some((p) => p.textContent === "")`, { timeout: 5000 }, VISUAL_EDITOR);
    // The caret taken away from it first, so the click moves it there.
    const away = await pointPast("li p", OTHER_ITEM);
    execFileSync(pointer, ["click", String(away.x), String(away.y), "1"], { env: app.appEnv });
    await app.waitFor("return getSelection().anchorNode?.textContent === arguments[0]", { timeout: 5000 }, OTHER_ITEM);
    clickAndType(await pointPast("p", ""));
    await expectOnDisk(expected.replace(LAST, `${LAST}\n\n${BURST}`));
  });

  it("lands in order right after the note opens", async () => {
    // The note changed outside and reopened: a start of the page of its own, clicked the moment the text shows.
    const fresh = TEXT.replace(PARAGRAPH, `${PARAGRAPH} again`);
    writeFileSync(file, fresh);
    await app.execute("window.__tarnelOldPage = true; location.reload()");
    await app.waitFor(
      `return !window.__tarnelOldPage && !!document.querySelector(arguments[0]) &&
         [...document.querySelectorAll(arguments[0] + " p")].some((p) => p.textContent === arguments[1])`,
      { timeout: 20000 },
      VISUAL_EDITOR,
      `${PARAGRAPH} again`,
    );
    clickAndType(await pointPast("p", `${PARAGRAPH} again`));
    await expectOnDisk(fresh.replace(`${PARAGRAPH} again`, `${PARAGRAPH} again${BURST}`));
  });

  it("lands in order in a note just opened from the library", async () => {
    const row = await app.waitFor(
      `const r = [...document.querySelectorAll(".tree-row")].find((e) => e.textContent.includes("Second.md"))?.getBoundingClientRect();
       return r && { x: r.x + Math.min(r.width / 2, 40), y: r.y + r.height / 2, scale: devicePixelRatio };`,
      { timeout: 10000 },
    );
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    execFileSync(pointer, ["click", String(origin.x + Math.round(row.x * row.scale)), String(origin.y + Math.round(row.y * row.scale)), "1"], {
      env: app.appEnv,
    });
    clickAndType(await pointPast("p", OTHER_LINE));
    const other = join(opened.folder, "Second.md");
    const onDisk = await readFileWhen(other, (text) => text !== OTHER);
    assert.equal(onDisk, OTHER.replace(OTHER_LINE, OTHER_LINE + BURST));
    assert.equal(readFileSync(file, "utf8"), expected);
  });
});
