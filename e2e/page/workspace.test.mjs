// The workspace in Chromium with the fake shell: the drop overlay and a
// dropped folder, the empty states, and the library drawer of a narrow
// window (999 px and less) against a wide one, and the note list of a large
// folder growing as it is scrolled, the open note's row listed wherever it is.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the workspace layout", () => {
  const site = servedInChromium();

  /** The app past its first start, with a folder of two notes on the fake disk. */
  async function open(width, scheme = "light") {
    const page = await openBuiltApp(site, {
      viewport: { width, height: 700 },
      scheme,
      seed: () => {
        const fs = window.__tarnelFakeShell.facilities.fs;
        fs.mkdir("/home/user/Notes", true);
        fs.writeBytes("/home/user/Notes/Alpha.md", new TextEncoder().encode("# Alpha\n\nFirst note.\n"));
        fs.writeBytes("/home/user/Notes/Beta.md", new TextEncoder().encode("Second note.\n"));
        fs.writeBytes("/home/user/photo.png", new Uint8Array([1]));
      },
    });
    return page;
  }

  it("introduces an empty library, then adds a dropped folder and opens its first note", async () => {
    const page = await open(1200);
    const empty = page.locator(".empty-state");
    assert.match(await empty.textContent(), /Add Markdown folders or files to build your library/);
    assert.deepEqual(await empty.locator("button").allTextContents(), ["Add folder", "Add file"]);

    await page.evaluate(() => window.__tarnelFakeShell.emit("tarnel://drag-drop", { type: "enter", paths: [], position: { x: 1, y: 1 } }));
    assert.equal(await page.locator(".drop-overlay.visible").count(), 1);
    assert.equal(await page.locator(".drop-overlay").textContent(), "Drop Markdown files or folders to add them");
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes", "/home/user/photo.png"]));
    const visual = page.locator(".editor-canvas .tarnel-milkdown-root [contenteditable='true']");
    await visual.getByText("First note.").waitFor();
    assert.equal(await page.locator(".drop-overlay.visible").count(), 0);
    assert.equal(await visual.locator("h1").textContent(), "Alpha");
    assert.equal(await page.locator(".topbar .filename").textContent(), "Alpha");
    // Opening the note clears the notice; the toast still tells what was left out.
    await page.getByText("Ignored 1 item — only Markdown files and folders can be added.").waitFor();
    await page.screenshot({ path: join(repoRoot, "build/workspace-light.png") });

    // Another note replaces the canvas.
    await page.getByRole("button", { name: "Beta.md" }).click();
    await visual.getByText("Second note.").waitFor();
    assert.equal(await visual.locator("h1").count(), 0);
    assert.equal(await page.locator(".topbar .filename").textContent(), "Notes / Beta.md");
    assert.equal(await page.locator(".status-copy").textContent(), "Saved");

    // A save gives the note a new record of its metadata; its row stays the element it was, so the
    // focus on it, or a click pressed on it while the save ends, is not lost.
    const rows = page.locator(".note-list .tree-row");
    await rows.evaluateAll((elements) => elements.forEach((row) => (row.dataset.seen = row.textContent)));
    await visual.getByText("Second note.").click();
    await page.keyboard.press("End");
    await page.keyboard.type(" More.");
    await page.waitForFunction(() => document.querySelector(".status-copy").textContent === "Edited");
    await page.waitForFunction(() => document.querySelector(".status-copy").textContent === "Saved");
    assert.deepEqual(await rows.evaluateAll((elements) => elements.map((row) => [row.dataset.seen, row.textContent])), [
      ["Alpha.md", "Alpha.md"],
      ["Beta.md", "Beta.md"],
    ]);
    await page.getByRole("button", { name: "Alpha.md" }).click();
    await visual.getByText("First note.").waitFor();
    await page.close();
  });

  it("keeps the sidebar in place and reachable in a window 1000 px wide", async () => {
    const page = await open(1000, "dark");
    const sidebar = page.locator("aside.sidebar");
    assert.equal(await sidebar.evaluate((el) => el.inert), false);
    assert.equal(await sidebar.evaluate((el) => getComputedStyle(el).visibility), "visible");
    assert.equal(await page.locator(".drawer-backdrop").evaluate((el) => getComputedStyle(el).display), "none");
    await page.screenshot({ path: join(repoRoot, "build/workspace-empty-dark.png") });
    await page.close();
  });

  it("makes the closed drawer inert at 999 px; the menu opens and focuses it, the backdrop closes it", async () => {
    const page = await open(999);
    const sidebar = page.locator("aside.sidebar");
    assert.equal(await sidebar.evaluate((el) => el.inert), true);
    await page.locator(".menu-trigger").click();
    await page.waitForFunction(() => document.activeElement?.classList.contains("sidebar"));
    assert.equal(await sidebar.evaluate((el) => el.inert), false);
    assert.equal(await page.locator(".drawer-backdrop.visible").count(), 1);
    await page.locator(".drawer-backdrop").click({ position: { x: 900, y: 300 } });
    assert.equal(await sidebar.evaluate((el) => el.classList.contains("open")), false);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("menu-trigger")), true);
    assert.equal(await sidebar.evaluate((el) => el.inert), true);

    // Escape closes an open drawer too.
    await page.locator(".menu-trigger").click();
    await page.keyboard.press("Escape");
    assert.equal(await sidebar.evaluate((el) => el.classList.contains("open")), false);
    await page.close();
  });

  it("lists a large folder a step at a time and lists more as it is scrolled", async () => {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 700 },
      seed: () => {
        const fs = window.__tarnelFakeShell.facilities.fs;
        fs.mkdir("/home/user/Many", true);
        for (let i = 0; i < 450; i++) {
          fs.writeBytes(`/home/user/Many/Note ${String(i).padStart(3, "0")}.md`, new TextEncoder().encode(`# Note ${i}\n`));
        }
      },
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Many"]));
    const visual = page.locator(".editor-canvas .tarnel-milkdown-root [contenteditable='true']");
    await visual.locator("h1", { hasText: "Note 0" }).waitFor();
    const rows = page.locator(".note-list .tree-row");
    const selected = page.locator(".note-list .tree-row.selected");
    // The drawer lists the folder after the note shows; its first listing is 60 rows, which the count after
    // the next note (61, not 261) shows it kept without a scroll.
    await page.waitForFunction(() => document.querySelectorAll(".note-list .tree-row").length >= 60);
    assert.equal(await rows.count(), 60);
    assert.equal(await selected.textContent(), "Note 000.md");
    // A note opened from elsewhere, far past the rows listed so far, still has its row, once.
    await page.evaluate(() => window.__tarnelFakeShell.emit("tarnel://open-files", ["/home/user/Many/Note 420.md"]));
    await visual.locator("h1", { hasText: "Note 420" }).waitFor();
    await page.waitForFunction(() => document.querySelector(".note-list .tree-row.selected")?.textContent === "Note 420.md");
    assert.equal(await rows.count(), 61);
    assert.equal(await selected.getAttribute("aria-current"), "page");
    // The open note's row stays on its own until the list grows past it.
    for (const expected of [261, 450]) {
      await page.locator(".note-list").evaluate((list) => list.scrollTo(0, list.scrollHeight));
      await page.waitForFunction((count) => document.querySelectorAll(".note-list .tree-row").length === count, expected);
    }
    assert.equal(await page.locator(".note-list-end").count(), 0);
    assert.deepEqual(await selected.allTextContents(), ["Note 420.md"]);
    assert.equal(await rows.nth(420).textContent(), "Note 420.md");
    await page.getByRole("button", { name: "Note 449.md" }).click();
    await visual.locator("h1", { hasText: "Note 449" }).waitFor();
    await page.waitForFunction(() => document.querySelector(".note-list .tree-row.selected")?.textContent === "Note 449.md");
    assert.deepEqual(await page.locator(".note-list .tree-row.selected").allTextContents(), ["Note 449.md"]);
    await page.close();
  });
});
