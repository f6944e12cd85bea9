// The reopened note's first screen as the start page draws it, in Chromium
// with the fake shell, while the application bundle is held back: the
// note's leading text in the workspace's frame, never as markup; the
// editor takes it over in the same place with what was clicked and typed
// on it; a note that begins with what it cannot draw as written gets no
// early screen; a failed start shows its failure screen alone.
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
const EDITOR = ".tarnel-milkdown-root [contenteditable='true']";
const APP_CHUNK = /\/assets\/app-entry-[^/]*\.js$/;
const EDITOR_CHUNK = /\/assets\/markdowneditor-[^/]*\.js$/;

describe("the first screen the start page draws", () => {
  const site = servedInChromium();

  /** A page that has opened the note once (the next start reopens it); the note's text is put again at each load. */
  async function pageThatReopens() {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 760 },
      seed: () => {
        const { fs, scope } = window.__tarnelFakeShell.facilities;
        const { path, text } = JSON.parse(sessionStorage.getItem("note") ?? "null") ?? {};
        if (!path) return;
        fs.put(path, text);
        scope.grant(path.slice(0, path.lastIndexOf("/")));
      },
    });
    await putNote(page, TEXT);
    await page.reload();
    await page.waitForSelector("main.app-shell .empty-state");
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(EDITOR).getByText("The first line.").waitFor();
    return page;
  }

  const putNote = (page, text) => page.evaluate(([path, text]) => sessionStorage.setItem("note", JSON.stringify({ path, text })), [NOTE, text]);

  /** Holds the chunks matching `pattern` until the returned function is called. */
  async function hold(page, pattern) {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(pattern, async (route) => {
      await held;
      await route.continue();
    });
    return release;
  }

  /** Settles once the early read was answered and two frames have passed since. */
  const earlyReadAnswered = (page) =>
    page.waitForFunction(
      () =>
        performance.getEntriesByName("tarnel:early-read").length > 0 &&
        new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))),
    );

  /** The drawn blocks' tags, texts and boxes. */
  const drawnBlocks = (screen) =>
    screen.evaluate((element) =>
      [...element.querySelectorAll(".milkdown > .ProseMirror > *")].map((node) => {
        const { x, y, width, height } = node.getBoundingClientRect();
        return { shown: `${node.tagName} ${node.textContent}`, box: [x, y, width, height] };
      }),
    );

  it("shows the note's leading text before the application runs, and the editor takes it over in place with what was typed", async () => {
    const page = await pageThatReopens();
    // A text size of its own: drawn at the default, the text would grow once the application applied it.
    await page.evaluate(() => localStorage.setItem("tarnel.textSize", "xl"));
    const releaseApp = await hold(page, APP_CHUNK);
    const releaseEditor = await hold(page, EDITOR_CHUNK);
    await page.reload();
    const early = page.locator(".tarnel-early-screen .tarnel-first-screen");
    await early.waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.tarnelMounted), undefined, "the application had already run");
    const before = await drawnBlocks(early);
    // It ends before the paragraph holding markup, which is never made into elements.
    assert.deepEqual(
      before.map((block) => block.shown),
      ["H1 Plans for the week", "P The first line."],
    );
    assert.equal(await page.locator("img").count(), 0);

    // A click past the end of the first line, then typing, before the application has run.
    const line = early.locator("p").first();
    const box = await line.boundingBox();
    await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
    await page.keyboard.type(" Typed early");
    await page.keyboard.press("Enter");
    await page.keyboard.type("A new");

    // The application's first screen is the same text in the same place, the start page's frame gone.
    releaseApp();
    await page.waitForFunction(() => document.documentElement.dataset.tarnelMounted === "true");
    const taken = page.locator("main.app-shell .tarnel-first-screen");
    await taken.waitFor();
    assert.equal(await page.locator(".tarnel-early-screen").count(), 0);
    assert.deepEqual(await drawnBlocks(taken), before);
    await page.keyboard.type(" line");

    releaseEditor();
    const editor = page.locator(EDITOR);
    await editor.getByText("A new line").waitFor();
    assert.equal(await page.locator(".tarnel-first-screen").count(), 0);
    const blocks = await editor.evaluate((element) =>
      [...element.querySelectorAll(":scope > h1, :scope > p")].slice(0, 3).map((node) => node.textContent),
    );
    assert.deepEqual(blocks, ["Plans for the week", "The first line. Typed early", "A new line"]);
    await page.keyboard.type("!");
    const saved = await page.waitForFunction(
      (path) => {
        const text = window.__tarnelFakeShell.facilities.fs.text(path);
        return text.includes("A new line!") && text;
      },
      NOTE,
      { timeout: 10000 },
    );
    assert.equal(await saved.jsonValue(), TEXT.replace("The first line.\n", "The first line. Typed early\n\nA new line!\n"));
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });

  it("draws it where the application's first screen stands, in a narrow window and a wide one, light and dark", async () => {
    const page = await pageThatReopens();
    for (const [width, height, scheme] of [[800, 600, "dark"], [1700, 1000, "light"]]) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      const releaseApp = await hold(page, APP_CHUNK);
      const releaseEditor = await hold(page, EDITOR_CHUNK);
      await page.reload();
      const early = page.locator(".tarnel-early-screen .tarnel-first-screen");
      await early.waitFor();
      const before = await drawnBlocks(early);
      releaseApp();
      const taken = page.locator("main.app-shell .tarnel-first-screen");
      await taken.waitFor();
      assert.equal(await page.locator(".tarnel-early-screen").count(), 0);
      assert.deepEqual(await drawnBlocks(taken), before, `${width}×${height}`);
      releaseEditor();
      await page.locator(EDITOR).getByText("The first line.").waitFor();
      await page.unroute(APP_CHUNK);
      await page.unroute(EDITOR_CHUNK);
    }
    await page.close();
  });

  it("draws nothing early for a note that begins with what it cannot draw as written, and the editor opens it", async () => {
    const page = await pageThatReopens();
    const hostile = [
      // Markup from the file, which must never become elements.
      ['<img src="x" onerror="window.__ran = true">\n\nAfter the markup.\n', "After the markup."],
      ['# <script>window.__ran = true</script>Plans\n\nAfter the heading.\n', "After the heading."],
      // A list nested deeper than anything else.
      [`${"- ".repeat(2000)}deep\n\nAfter the list.\n`, "After the list."],
      // One line longer than a first screen reads.
      [`${"Long words ".repeat(10000)}\n\nAfter the line.\n`, "After the line."],
    ];
    for (const [text, shown] of hostile) {
      await putNote(page, text);
      const releaseApp = await hold(page, APP_CHUNK);
      await page.reload();
      await earlyReadAnswered(page);
      assert.equal(await page.locator(".tarnel-early-screen").count(), 0, `drawn early: ${text.slice(0, 40)}`);
      releaseApp();
      await page.locator(EDITOR).getByText(shown).waitFor();
      await page.unroute(APP_CHUNK);
    }
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });

  it("leaves the failure screen alone when the application cannot be loaded", async () => {
    const page = await pageThatReopens();
    await page.route(APP_CHUNK, (route) => route.fulfill({ status: 404, body: "" }));
    await page.reload();
    await page.locator("#root > main.startup-failure-shell").waitFor();
    await earlyReadAnswered(page);
    assert.equal(await page.locator(".tarnel-early-screen").count(), 0);
    await page.close();
  });
});
