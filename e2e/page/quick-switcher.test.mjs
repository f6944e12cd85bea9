// The quick switcher in Chromium with the fake shell: Ctrl+K opens it over
// the open note, the keys move through the results and choose one, the
// status line counts them, closing gives the focus back, a chosen note opens
// with the focus in its editor, and a tag activated in the editor opens it
// already filtered.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the quick switcher", () => {
  const site = servedInChromium();

  /** The app with a folder of four notes and a second one of 55, the first note of the first open. */
  async function open(scheme = "light") {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 760 },
      scheme,
      seed: () => {
        const fs = window.__tarnelFakeShell.facilities.fs;
        const write = (path, text) => fs.writeBytes(path, new TextEncoder().encode(text));
        fs.mkdir("/home/user/Notes", true);
        write("/home/user/Notes/Alpha.md", "# Alpha\n\nFirst note, about #work.\n");
        write("/home/user/Notes/Ideas.md", "---\nicon: 💡\n---\nLoose ideas.\n");
        write("/home/user/Notes/Plan.md", "Plan of the #project.\n");
        write("/home/user/Notes/Planning.md", "Planning for #projects and #work.\n");
        fs.mkdir("/home/user/Many", true);
        for (let i = 0; i < 55; i++) write(`/home/user/Many/Item ${String(i).padStart(2, "0")}.md`, `Item ${i}\n`);
      },
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes", "/home/user/Many"]));
    await page.locator(".topbar .filename", { hasText: "Many / Item 00.md" }).waitFor();
    await page.getByRole("button", { name: "Alpha.md" }).click();
    await page.locator(".editor-canvas [contenteditable='true']").getByText("First note").waitFor();
    return page;
  }

  /** What a person and a screen reader learn of the switcher at this moment. */
  const state = (page) =>
    page.evaluate(() => {
      const input = document.querySelector(".switcher-input");
      const options = [...document.querySelectorAll(".switcher-results [role='option']")];
      return {
        focused: document.activeElement === input,
        query: input.value,
        live: document.querySelector(".switcher-live-region").textContent,
        expanded: input.getAttribute("aria-expanded"),
        activeDescendant: input.getAttribute("aria-activedescendant"),
        active: options.filter((option) => option.classList.contains("active")).map((option) => option.id),
        selected: options.filter((option) => option.getAttribute("aria-selected") === "true").map((option) => option.id),
        names: options.slice(0, 5).map((option) => option.firstElementChild.textContent),
        empty: document.querySelector(".switcher-empty")?.textContent ?? null,
      };
    });
  const editing = (page) =>
    page.evaluate(() => document.activeElement?.closest(".tarnel-milkdown-root") !== null && document.activeElement?.isContentEditable);
  const openTitle = (page) => page.locator(".topbar .filename").textContent();

  it("moves through the results with the keys, counts them, and gives the focus back on Escape", async () => {
    const page = await open();
    const editor = page.locator(".editor-canvas [contenteditable='true']");
    await editor.getByText("First note").click();
    await page.keyboard.press("Control+k");
    const dialog = page.getByRole("dialog", { name: "Find note" });
    await dialog.waitFor();
    assert.equal(await page.getByRole("listbox", { name: "Find note" }).count(), 1);
    assert.equal(await page.locator(".switcher-input").getAttribute("placeholder"), "Search notes");
    // Empty: the first 50 notes in library order, the icon before its note's name.
    assert.deepEqual(await state(page), {
      focused: true,
      query: "",
      live: "50 results",
      expanded: "true",
      activeDescendant: "tarnel-quick-switcher-option-0",
      active: ["tarnel-quick-switcher-option-0"],
      selected: ["tarnel-quick-switcher-option-0"],
      names: ["Alpha.md", "💡 Ideas.md", "Plan.md", "Planning.md", "Item 00.md"],
      empty: null,
    });
    assert.equal(await page.locator(".switcher-results [role='option']").nth(1).locator("[aria-hidden='true']").textContent(), "💡");

    // The keys the list reaches past its visible end keep the active result in view.
    for (let i = 0; i < 30; i++) await page.keyboard.press("ArrowDown");
    assert.equal((await state(page)).activeDescendant, "tarnel-quick-switcher-option-30");
    await page.waitForFunction(() => {
      const list = document.querySelector(".switcher-results").getBoundingClientRect();
      const option = document.querySelector(".switcher-results .active").getBoundingClientRect();
      return option.top >= list.top && option.bottom <= list.bottom;
    });

    // Typing starts over at the first result; the arrows stop at both ends and leave the caret.
    await page.keyboard.type("plan");
    let now = await state(page);
    assert.deepEqual([now.live, now.names, now.activeDescendant], ["2 results", ["Plan.md", "Planning.md"], "tarnel-quick-switcher-option-0"]);
    for (const [key, expected] of [
      ["ArrowDown", 1],
      ["ArrowDown", 1],
      ["ArrowUp", 0],
      ["ArrowUp", 0],
    ]) {
      await page.keyboard.press(key);
      assert.equal((await state(page)).activeDescendant, `tarnel-quick-switcher-option-${expected}`, key);
    }
    assert.deepEqual(await page.locator(".switcher-input").evaluate((input) => [input.selectionStart, input.selectionEnd]), [4, 4]);

    // No results: nothing is active, the arrows keep the index at 0 and Enter does nothing.
    await page.keyboard.type("zzz");
    now = await state(page);
    assert.deepEqual([now.live, now.expanded, now.activeDescendant, now.empty], ["0 results", "false", null, "No matching notes."]);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    assert.equal((await state(page)).activeDescendant, "tarnel-quick-switcher-option-0");
    assert.equal(await openTitle(page), "Alpha");

    await page.screenshot({ path: join(repoRoot, "build/quick-switcher-light.png") });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.isContentEditable);
    assert.equal(await editing(page), true);

    // Every opening starts afresh; Ctrl+K again closes it.
    await page.keyboard.press("Control+k");
    await dialog.waitFor();
    assert.deepEqual([(await state(page)).query, (await state(page)).live], ["", "50 results"]);
    await page.keyboard.press("Control+k");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.isContentEditable);
    await page.close();
  });

  it("draws only the rows in view, and the keys reach every result with the active one in view", async () => {
    const page = await open();
    await page.keyboard.press("Control+k");
    await page.getByRole("dialog", { name: "Find note" }).waitFor();
    /** The active result, whether it is in view, how many rows exist and what they tell a screen reader. */
    const rows = () =>
      page.evaluate(() => {
        const input = document.querySelector(".switcher-input");
        const list = document.querySelector(".switcher-results").getBoundingClientRect();
        const options = [...document.querySelectorAll(".switcher-results [role='option']")];
        const active = document.getElementById(input.getAttribute("aria-activedescendant"));
        const box = active?.getBoundingClientRect();
        return {
          live: document.querySelector(".switcher-live-region").textContent,
          active: active?.id ?? null,
          name: active?.firstElementChild.textContent ?? null,
          position: active ? [active.getAttribute("aria-posinset"), active.getAttribute("aria-setsize")] : null,
          inView: box !== undefined && box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5,
          drawn: options.length,
          ids: new Set(options.map((option) => option.id)).size,
        };
      });
    // ArrowDown to the last result and past it, then back up to the first.
    const seen = [];
    for (const [key, times] of [
      ["ArrowDown", 12],
      ["ArrowDown", 37],
      ["ArrowDown", 2],
      ["ArrowUp", 25],
      ["ArrowUp", 30],
    ]) {
      for (let i = 0; i < times; i++) await page.keyboard.press(key);
      await page.waitForFunction(() => {
        const input = document.querySelector(".switcher-input");
        const active = document.getElementById(input.getAttribute("aria-activedescendant"))?.getBoundingClientRect();
        const list = document.querySelector(".switcher-results").getBoundingClientRect();
        return active !== undefined && active.top >= list.top - 0.5 && active.bottom <= list.bottom + 0.5;
      });
      seen.push(await rows());
    }
    const item = (n) => `Item ${String(n).padStart(2, "0")}.md`;
    assert.deepEqual(
      seen.map((now) => [now.active, now.name, now.position, now.live, now.inView]),
      [
        ["tarnel-quick-switcher-option-12", item(8), ["13", "50"], "50 results", true],
        ["tarnel-quick-switcher-option-49", item(45), ["50", "50"], "50 results", true],
        ["tarnel-quick-switcher-option-49", item(45), ["50", "50"], "50 results", true],
        ["tarnel-quick-switcher-option-24", item(20), ["25", "50"], "50 results", true],
        ["tarnel-quick-switcher-option-0", "Alpha.md", ["1", "50"], "50 results", true],
      ],
    );
    // Far fewer rows than results exist, each once.
    for (const now of seen) {
      assert.ok(now.drawn < 25, `${now.drawn} rows drawn`);
      assert.equal(now.ids, now.drawn);
    }

    // Scrolled away by the wheel, the list draws the rows it shows; the active one stays named and in the document.
    await page.locator(".switcher-results").hover();
    await page.mouse.wheel(0, 1500);
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".switcher-results [role='option']")].some((option) => option.textContent.includes("Item 30.md")),
    );
    const scrolled = await rows();
    assert.deepEqual([scrolled.active, scrolled.name, scrolled.inView], ["tarnel-quick-switcher-option-0", "Alpha.md", false]);
    // Typing brings the list back to its top with the first result active.
    await page.keyboard.type("item 4");
    const typed = await rows();
    assert.deepEqual([typed.active, typed.name, typed.live, typed.inView], ["tarnel-quick-switcher-option-0", "Item 40.md", "15 results", true]);
    await page.close();
  });

  it("opens the chosen note with the focus in its editor, by Enter, by pointer, and from a tag", async () => {
    const page = await open("dark");
    await page.keyboard.press("Control+k");
    await page.keyboard.type("#project");
    // A tag term takes nested tags, not longer ones.
    assert.deepEqual((await state(page)).names, ["Plan.md"]);
    await page.locator(".switcher-input").fill("plan");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Find note" }).waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector(".topbar .filename")?.textContent === "Notes / Planning.md");
    await page.waitForFunction(() => document.activeElement?.isContentEditable);
    assert.equal(await editing(page), true);

    // A tag in the editor opens the switcher already filtered by it.
    await page.locator(".editor-canvas .tarnel-tag", { hasText: "#work" }).click();
    await page.getByRole("dialog", { name: "Find note" }).waitFor();
    const filtered = await state(page);
    assert.deepEqual([filtered.query, filtered.names, filtered.live], ["#work", ["Alpha.md", "Planning.md"], "2 results"]);
    await page.screenshot({ path: join(repoRoot, "build/quick-switcher-dark.png") });

    // The pointer moving onto a result makes it active; a click chooses it.
    const second = await page.locator("#tarnel-quick-switcher-option-1").boundingBox();
    await page.mouse.move(second.x + 20, second.y + second.height / 2, { steps: 4 });
    assert.equal((await state(page)).activeDescendant, "tarnel-quick-switcher-option-1");
    await page.locator("#tarnel-quick-switcher-option-0").click();
    await page.waitForFunction(() => document.querySelector(".topbar .filename")?.textContent === "Alpha");
    await page.waitForFunction(() => document.activeElement?.isContentEditable);
    assert.equal(await page.locator(".switcher-dialog").count(), 0);
    await page.close();
  });
});
