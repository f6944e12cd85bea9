// The editor used by hand in the real app, on READMEs nobody here wrote,
// with the X display's pointer and keys: a link in a README's contents takes
// the caret to its heading, in sight below the top bar, and opens or asks
// nothing; a drag over part of a link's text selects it to be typed over;
// a link's address changed in its editor keeps the link's title; and an
// Undo that takes a code block away leaves the keys in the note, so the
// next Undo goes on. After each, the file holds exactly what was changed.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp, readFileWhen } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const GFM = readFileSync(join(repoRoot, "node_modules/micromark-extension-gfm/readme.md"), "utf8");
const IS_NUMBER = readFileSync(join(repoRoot, "node_modules/is-number/README.md"), "utf8");
const KIND_OF = '[homepage](https://github.com/jonschlinkert/kind-of "Get the native type of a value.")';
// The engine's history takes keys closer together than this as one step.
const HISTORY_STEP_MS = 700;

/** Keysyms for the characters typed here (letters in lower case: the keys are pressed without Shift). */
const KEYSYMS = { "/": "slash", "`": "grave", " ": "space", ".": "period" };

/** Where the caret is: the editable element with the focus and the text of the block holding the caret. */
const CARET = `
  const selection = getSelection();
  const node = selection.anchorNode;
  const element = node && (node.nodeType === 1 ? node : node.parentElement);
  return {
    // A code block's own editor is editable inside the note's too.
    focused: document.activeElement?.closest(".cm-content") ? "code" : document.activeElement?.matches(arguments[0]) ? "note" : document.activeElement?.tagName ?? null,
    block: element?.closest("h1, h2, h3, h4, h5, h6, p, li, .cm-line")?.tagName ?? null,
    text: element?.closest("h1, h2, h3, h4, h5, h6, p, li, .cm-line")?.textContent ?? null,
    offset: selection.anchorOffset,
    collapsed: selection.isCollapsed,
  };`;

describe("the editor used by hand", () => {
  let opened;
  let app;
  let folder;
  const expected = { "gfm.md": GFM, "is-number.md": IS_NUMBER };

  const keys = (...names) => execFileSync(pressKeys, names, { env: app.appEnv });
  const typeText = (text) => {
    for (const ch of text) keys(KEYSYMS[ch] ?? ch);
  };
  const caret = () => app.execute(`return (() => { ${CARET} })()`, VISUAL_EDITOR);
  /** The question the page asked with the engine's own box, if one is open. */
  const question = () => app.webdriver("GET", "/alert/text").catch(() => null);

  /**
   * The screen point `offset` characters into the first text of the note
   * reading `text` (the `nth` such), brought on screen first and read once
   * it has stopped moving (parts below are drawn as they come into view).
   */
  async function screenPoint(text, offset, nth = 0) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const point = await app.waitFor(
      `const [root, text, offset, nth] = arguments;
       const walker = document.createTreeWalker(document.querySelector(root), NodeFilter.SHOW_TEXT);
       let node, seen = 0;
       while ((node = walker.nextNode()) && !(node.data.includes(text) && seen++ === nth));
       if (!node) return null;
       const range = document.createRange();
       range.setStart(node, node.data.indexOf(text) + offset);
       const box = range.getBoundingClientRect();
       // Not laid out yet (a part not drawn): its block is brought into view first.
       if (box.height === 0) {
         node.parentElement.scrollIntoView({ block: "center", behavior: "instant" });
         return null;
       }
       if (box.top < 120 || box.bottom > innerHeight - 120) {
         document.scrollingElement.scrollBy({ top: box.top - innerHeight / 2, behavior: "instant" });
         return null;
       }
       const here = { x: box.left + 1, y: box.top + box.height / 2, scale: devicePixelRatio };
       const last = window.__byHandPoint;
       window.__byHandPoint = here;
       return last && last.x === here.x && last.y === here.y ? here : null;`,
      { timeout: 10000 },
      VISUAL_EDITOR,
      text,
      offset,
      nth,
    );
    return { x: origin.x + Math.round(point.x * point.scale), y: origin.y + Math.round(point.y * point.scale) };
  }

  const click = (point) => execFileSync(pointer, ["click", String(point.x), String(point.y), "1"], { env: app.appEnv });

  /** Clicks `offset` characters into the text `text` until the caret is in its block (a part drawn meanwhile can move it). */
  async function clickInto(text, offset) {
    for (let attempt = 0; ; attempt++) {
      click(await screenPoint(text, offset));
      const at = await caret();
      if (at.focused === "note" && at.text?.includes(text)) return;
      if (attempt === 3) assert.fail(`the click did not reach "${text}": ${JSON.stringify(at)}`);
    }
  }

  /** Waits until `name` on disk is no longer what it was and returns it. */
  const changed = (name) => readFileWhen(join(folder, name), (text) => text !== expected[name]);

  /** Opens `name` from the library as a person would, and waits until the editor shows `shows`. */
  async function openNote(name, shows) {
    await app.click(`//*[contains(@class,'sidebar')]//button[normalize-space(.)='${name}']`, "xpath");
    await app.waitFor("return document.querySelector(arguments[0])?.innerText.includes(arguments[1])", { timeout: 15000 }, VISUAL_EDITOR, shows);
  }

  before(async () => {
    opened = await openNoteInApp({
      files: { "gfm.md": GFM, "is-number.md": IS_NUMBER },
      shows: "micromark-extension-gfm",
      tools: [pointer, pressKeys],
    });
    ({ app, folder } = opened);
    await openNote("gfm.md", "micromark-extension-gfm");
  });
  after(() => opened?.stop());

  it("takes the caret to the heading a contents link names, below the top bar, opening and asking nothing", async () => {
    click(await screenPoint("Install", 2));
    const at = await app.waitFor(
      `const heading = [...document.querySelectorAll(arguments[0] + " h2")].find((h) => h.textContent === "Install");
       const bar = document.querySelector(".topbar").getBoundingClientRect();
       const top = heading?.getBoundingClientRect().top;
       return top >= bar.bottom && top < innerHeight / 2 && top;`,
      { timeout: 5000 },
      VISUAL_EDITOR,
    );
    assert.ok(at);
    assert.deepEqual(await caret(), { focused: "note", block: "H2", text: "Install", offset: 0, collapsed: true });
    assert.equal(await question(), null);
    keys("q");
    assert.equal(await changed("gfm.md"), GFM.replace("\n## Install\n", "\n## qInstall\n"));
    keys("Control_L", "z");
    assert.equal(await readFileWhen(join(folder, "gfm.md"), (text) => text === GFM), GFM);
  });

  it("selects the part of a link's text dragged over, opening nothing, and typing replaces it", async () => {
    const from = await screenPoint("When to use this", 0);
    const to = await screenPoint("When to use this", 9);
    execFileSync(pointer, ["drag", String(from.x), String(from.y), String(to.x), String(to.y)], { env: app.appEnv });
    await app.waitFor("return getSelection().toString() === 'When to u'", { timeout: 5000 });
    assert.equal(await question(), null);
    typeText("how");
    const written = await readFileWhen(join(folder, "gfm.md"), (text) => text.includes("[howse this]"));
    assert.equal(written, GFM.replace("[When to use this](#when-to-use-this)", "[howse this](#when-to-use-this)"));
    for (let i = 0; i < 3; i++) keys("Control_L", "z");
    assert.equal(await readFileWhen(join(folder, "gfm.md"), (text) => text === GFM), GFM);
  });

  it("leaves the keys in the note when an Undo takes a code block away, so the next Undo goes on", async () => {
    await clickInto("Say our document", 0);
    keys("End");
    keys("Return");
    typeText("```");
    await sleep(HISTORY_STEP_MS);
    keys("Return");
    await app.waitFor(`return (() => { ${CARET} })().focused === "code"`, { timeout: 5000 }, VISUAL_EDITOR);
    await sleep(HISTORY_STEP_MS);
    typeText("x");
    assert.match(await readFileWhen(join(folder, "gfm.md"), (text) => text.includes("```\nx\n```")), /contains:\n\n```\nx\n```\n/);
    // The letter, the block, the fence typed and the new line: each its own step.
    for (let i = 0; i < 4; i++) {
      keys("Control_L", "z");
      await sleep(200);
    }
    assert.equal(await readFileWhen(join(folder, "gfm.md"), (text) => text === GFM), GFM);
    assert.equal((await caret()).focused, "note");
  });

  it("keeps a link's title when its address is changed in the link editor", async () => {
    await openNote("is-number.md", "is-number");
    await clickInto("is-number", 3);
    keys("Control_L", "End");
    // The link's preview comes up with the pointer over the link; its Edit button opens the editor.
    const link = await screenPoint("homepage", 2, 3);
    execFileSync(pointer, ["move", String(link.x), String(link.y)], { env: app.appEnv });
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const edit = await app.waitFor(
      `const preview = document.querySelector(".milkdown-link-preview");
       if (preview?.dataset.show !== "true" || !preview.textContent.includes("kind-of")) return null;
       const box = preview.querySelector(".link-edit-button").getBoundingClientRect();
       return { x: box.x + box.width / 2, y: box.y + box.height / 2, scale: devicePixelRatio };`,
      { timeout: 5000 },
    );
    const button = { x: origin.x + Math.round(edit.x * edit.scale), y: origin.y + Math.round(edit.y * edit.scale) };
    execFileSync(pointer, ["move", String(button.x), String(button.y)], { env: app.appEnv });
    click(button);
    await app.waitFor("return document.activeElement?.closest('.milkdown-link-edit') !== null", { timeout: 5000 });
    keys("End");
    typeText("/v2");
    keys("Return");
    const written = await changed("is-number.md");
    assert.equal(written, IS_NUMBER.replace(KIND_OF, KIND_OF.replace("/kind-of ", "/kind-of/v2 ")));
  });
});
