// The reopened note's first screen in Chromium with the fake shell, while
// the visual editor's code is held back: the note's leading text shown as
// text in the editor's place (nothing from the file run as markup), a click
// and the keys typed on it then landing in the note where it was clicked
// once the editor is ready, with the focus in the editor.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";

const NOTE = "/home/user/Notes/Plan.md";
const TEXT = [
  "# Plans for the week",
  "",
  "The first line.",
  "",
  'A line with markup <img src="x" onerror="window.__ran = true"> in it.',
  "",
  "The end of the plan.",
  "",
].join("\n");

describe("the reopened note's first screen", () => {
  const site = servedInChromium();

  it("shows the note's text before the editor, and what is typed on it then lands in the note", async () => {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 760 },
      seed: ([path, text]) => {
        const { fs, scope } = window.__tarnelFakeShell.facilities;
        fs.put(path, text);
        // The shell keeps its grants from one start to the next; the fake one starts afresh with each page.
        scope.grant(path.slice(0, path.lastIndexOf("/")));
      },
      arg: [NOTE, TEXT],
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("The first line.").waitFor();

    // Started again with the editor's code held back until the typing is done.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(/\/assets\/markdowneditor-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.reload();
    const screen = page.locator(".tarnel-first-screen");
    await screen.waitFor();
    const shown = await screen.evaluate((element) =>
      [...element.querySelectorAll(".milkdown > .ProseMirror *")].map((node) => `${node.tagName} ${node.textContent}`),
    );
    // It ends before the paragraph holding markup, which is never made into elements.
    assert.deepEqual(shown, ["H1 Plans for the week", "P The first line."]);
    assert.equal(await page.locator(".document-pane img").count(), 0);
    assert.equal(await page.locator(".tarnel-milkdown-root [contenteditable='true']").count(), 0, "the editor was already there");

    // A click past the end of the first line, then typing, while the editor is still missing.
    const line = page.locator(".tarnel-first-screen p").first();
    const box = await line.boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.keyboard.type(" Typed early");
    await page.keyboard.press("Enter");
    await page.keyboard.type("A new line");
    release();

    const editor = page.locator(".tarnel-milkdown-root [contenteditable='true']");
    await editor.getByText("A new line").waitFor();
    assert.equal(await page.locator(".tarnel-first-screen").count(), 0);
    const blocks = await editor.evaluate((element) =>
      [...element.querySelectorAll(":scope > h1, :scope > p")].slice(0, 3).map((node) => node.textContent),
    );
    assert.deepEqual(blocks, ["Plans for the week", "The first line. Typed early", "A new line"]);
    // The focus is in the editor, after what was typed.
    await page.keyboard.type("!");
    await editor.getByText("A new line!").waitFor();
    const saved = await page.waitForFunction(
      (path) => {
        const text = window.__tarnelFakeShell.facilities.fs.text(path);
        return text.includes("A new line!") && text;
      },
      NOTE,
      { timeout: 10000 },
    );
    assert.equal(
      await saved.jsonValue(),
      TEXT.replace("The first line.\n", "The first line. Typed early\n\nA new line!\n"),
    );
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });

  it("puts what is typed on it into the note's source when the editor's code cannot be loaded, and says so", async () => {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 760 },
      seed: ([path, text]) => {
        const { fs, scope } = window.__tarnelFakeShell.facilities;
        fs.put(path, text);
        scope.grant(path.slice(0, path.lastIndexOf("/")));
      },
      arg: [NOTE, TEXT],
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("The first line.").waitFor();

    let fail;
    const held = new Promise((resolve) => (fail = resolve));
    await page.route(/\/assets\/markdowneditor-[^/]*\.js$/, async (route) => {
      await held;
      await route.abort();
    });
    await page.reload();
    const line = page.locator(".tarnel-first-screen p").first();
    await line.waitFor();
    const box = await line.boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.keyboard.type(" Kept *as typed*");
    fail();

    const source = page.locator(".tarnel-source-editor");
    await source.waitFor();
    const expected = TEXT.replace("The first line.\n", "The first line. Kept *as typed*\n");
    assert.equal(await source.inputValue(), expected);
    await page.getByRole("alert").getByText("What you typed while it was loading is in the note, as you typed it.", { exact: false }).waitFor();
    const saved = await page.waitForFunction(
      (path) => {
        const text = window.__tarnelFakeShell.facilities.fs.text(path);
        return text.includes("Kept") && text;
      },
      NOTE,
      { timeout: 10000 },
    );
    assert.equal(await saved.jsonValue(), expected);
    await page.close();
  });

  it("puts keys that arrive ahead of the click they followed after it", async () => {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 760 },
      seed: ([path, text]) => {
        const { fs, scope } = window.__tarnelFakeShell.facilities;
        fs.put(path, text);
        scope.grant(path.slice(0, path.lastIndexOf("/")));
      },
      arg: [NOTE, TEXT],
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("The first line.").waitFor();

    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(/\/assets\/markdowneditor-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.reload();
    const line = page.locator(".tarnel-first-screen p").first();
    await line.waitFor();
    const box = await line.boundingBox();
    // As a busy engine hands them over: the keys first, then the click pressed before them.
    await page.evaluate(
      ({ x, y }) => {
        const at = (event, time) => (Object.defineProperty(event, "timeStamp", { value: time }), event);
        const now = performance.now();
        for (const [i, key] of [..."ab"].entries()) {
          document.body.dispatchEvent(at(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }), now + 1 + i));
        }
        const target = document.elementFromPoint(x, y);
        target.dispatchEvent(at(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }), now));
      },
      { x: box.x + box.width - 4, y: box.y + box.height / 2 },
    );
    await page.keyboard.type("c");
    release();

    const editor = page.locator(".tarnel-milkdown-root [contenteditable='true']");
    await editor.getByText("The first line.abc").waitFor();
    const saved = await page.waitForFunction(
      (path) => {
        const text = window.__tarnelFakeShell.facilities.fs.text(path);
        return text.includes("abc") && text;
      },
      NOTE,
      { timeout: 10000 },
    );
    assert.equal(await saved.jsonValue(), TEXT.replace("The first line.\n", "The first line.abc\n"));
    await page.close();
  });
});
