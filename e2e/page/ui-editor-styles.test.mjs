// The editor style sheet in Chromium on fixture markup: task rows and
// checkboxes, callouts, note links, the title's size on narrow windows and
// the block handle's visibility.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveFixtures } from "../lib/fixture-server.mjs";

const site = servedInChromium(serveFixtures);

async function open({ width = 1200, theme = "editorial" } = {}) {
  const page = await site.browser.newPage({ viewport: { width, height: 900 } });
  await page.goto(`${site.url}/fixtures/editor.html?theme=${theme}&scheme=light`);
  return page;
}

const style = (page, id, property, pseudo = null) =>
  page.evaluate(([id, property, pseudo]) => getComputedStyle(document.getElementById(id), pseudo).getPropertyValue(property), [
    id,
    property,
    pseudo,
  ]);
const box = (page, id) => page.evaluate((id) => document.getElementById(id).getBoundingClientRect().toJSON(), id);

describe("editor styles", () => {
  // The label cell is one line high: font size × scale × task line height.
  for (const [theme, expected] of [
    ["mono", 15 * (1.72 + 0.06)],
    ["editorial", 16 * (1.7 + 0.04)],
  ]) {
    it(`makes a task row's label cell one line high in the ${theme} theme`, async () => {
      const page = await open({ theme });
      const { height } = await box(page, "task-label");
      assert.ok(Math.abs(height - expected) < 0.05, `${height} ≈ ${expected}`);
      await page.evaluate(() => document.documentElement.style.setProperty("--tl-editor-font-scale", "1.25"));
      const scaled = (await box(page, "task-label")).height;
      assert.ok(Math.abs(scaled - expected * 1.25) < 0.05, `${scaled} ≈ ${expected * 1.25}`);
      await page.close();
    });
  }

  it("gives the task checkbox a 44px hit area around a 19px box that a disabled control never grows", async () => {
    const page = await open();
    const hit = await box(page, "task-todo");
    assert.equal(hit.width, 44);
    assert.equal(hit.height, 44);
    assert.equal(await style(page, "task-todo", "width", "::before"), "19px");
    await page.hover("#task-todo");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("task-todo"), "::before").scale === "1.06", null, {
      timeout: 5000,
    });
    await page.hover("#task-disabled", { force: true });
    await page.waitForTimeout(250);
    assert.equal(await style(page, "task-disabled", "scale", "::before"), "none");
    assert.equal(await style(page, "task-disabled", "opacity"), "0.55");
    await page.close();
  });

  it("shows an unknown task state's own character in the checkbox", async () => {
    const page = await open();
    assert.equal(await style(page, "task-unknown", "content", "::after"), '"~"');
    assert.equal(await style(page, "task-unknown", "border-top-style", "::before"), "dashed");
    await page.close();
  });

  it("leaves room for the fold button only on foldable callouts and shows titles by state", async () => {
    const page = await open();
    const em = Number.parseFloat(await style(page, "callout-plain", "font-size"));
    assert.equal(await style(page, "callout-plain", "padding-left"), `${2.4 * em}px`);
    assert.equal(await style(page, "callout-fold", "padding-left"), `${3.65 * em}px`);
    assert.equal(await style(page, "callout-plain", "border-left-width"), "4px");
    // Expanded without an authored title, or with an empty first line: the type's default title.
    assert.equal(await style(page, "plain-default-title", "display"), "block");
    assert.equal(await style(page, "fold-default-title", "display"), "block");
    assert.equal(await style(page, "fold-collapsed-title", "display"), "none");
    // Collapsed: only the collapsed title.
    assert.equal(await style(page, "collapsed-default-title", "display"), "none");
    assert.equal(await style(page, "collapsed-title", "display"), "block");
    const [warning, info] = await page.evaluate(() =>
      ["callout-plain", "callout-fold"].map((id) => getComputedStyle(document.getElementById(id)).borderLeftColor),
    );
    assert.notEqual(warning, info);
    await page.close();
  });

  it("draws a person link as a pill without underline and fades an unresolved link", async () => {
    const page = await open();
    assert.equal(await style(page, "person", "text-decoration-line"), "none");
    assert.equal(await style(page, "person", "border-top-left-radius"), "999px");
    assert.equal(await style(page, "unresolved", "opacity"), "0.58");
    assert.equal(await style(page, "unresolved", "text-decoration-style"), "dashed");
    await page.close();
  });

  // The title shrinks with the window: 10.5vw, never below 34px nor above the theme's title size (54px).
  for (const [width, expected] of [
    [400, "42px"],
    [300, "34px"],
    [800, "54px"],
  ]) {
    it(`sets the editorial title at ${expected} in a ${width}px window`, async () => {
      const page = await open({ width });
      assert.equal(await style(page, "title", "font-size"), expected);
      await page.close();
    });
  }

  it("lays out the page with the handle's lane and drops it on narrow windows", async () => {
    const wide = await open();
    assert.equal(await style(wide, "page", "padding-left"), "136px");
    assert.equal(await style(wide, "page", "padding-right"), "56px");
    assert.equal(await style(wide, "surface", "padding-top"), "0px");
    await wide.close();
    const narrow = await open({ width: 720 });
    assert.equal(await style(narrow, "page", "padding-left"), "22px");
    assert.equal(await style(narrow, "handle", "display"), "none");
    await narrow.close();
  });

  it("keeps no gap after a note link for its hidden Edit button and shows the button beside the link", async () => {
    const page = await open();
    await page.evaluate(() => document.fonts.ready);
    const [label, after] = [await box(page, "note-link-label"), await box(page, "after-link")];
    assert.ok(Math.abs(after.left - label.right) < 0.5, `text follows the link at once: ${label.right} → ${after.left}`);
    assert.equal(await style(page, "note-link-edit", "visibility"), "hidden");
    await page.hover("#note-link-label");
    // Hovering scrolls the link into view: measure everything again.
    const [label2, edit, after2] = [await box(page, "note-link-label"), await box(page, "note-link-edit"), await box(page, "after-link")];
    assert.equal(await style(page, "note-link-edit", "visibility"), "visible");
    assert.ok(edit.left >= label2.right && edit.left - label2.right < 8, `button beside the link: ${label2.right} → ${edit.left}`);
    const middle = (b) => (b.top + b.bottom) / 2;
    assert.ok(Math.abs(middle(edit) - middle(label2)) < 1, `centred on the link's line: ${middle(edit)} vs ${middle(label2)}`);
    assert.equal(after2.left, after.left, "nothing moves when it shows");
    await page.close();
  });

  it("hides the block handle at once while any dialog is open", async () => {
    const page = await open();
    assert.equal(await style(page, "handle", "display"), "flex");
    await page.evaluate(() => {
      const dialog = document.getElementById("dialog");
      dialog.hidden = false;
      dialog.dataset.state = "open";
    });
    assert.equal(await style(page, "handle", "display"), "none");
    await page.evaluate(() => (document.getElementById("dialog").dataset.state = "closed"));
    assert.equal(await style(page, "handle", "display"), "flex");
    await page.close();
  });
});
