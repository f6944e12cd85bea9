// The library drawer and the status bar of the built app in Chromium with
// the fake shell: a folder's notes as a tree (folders first, indented by
// level, closed and opened by their rows and by the source's title), the
// keyboard path through rows and their menus, the hints that tell sources
// of the same name apart, an empty and a missing source, the drawer's width
// at 1000 and 999 px, and the status line with the body's word count.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

const SOURCES = [
  { id: "work", path: "/x/Work/Notes", kind: "folder", name: "Notes" },
  { id: "home", path: "/y/Home/Notes", kind: "folder", name: "Notes" },
  { id: "top", path: "/Notes", kind: "folder", name: "Notes" },
  { id: "gone", path: "/y/Gone.md", kind: "file", name: "Gone.md" },
  { id: "pinned", path: "/y/Pinned.md", kind: "file", name: "Pinned.md" },
];

describe("the library drawer", () => {
  const site = servedInChromium();

  async function open({ width = 1200, scheme = "light", sources = SOURCES } = {}) {
    const page = await openBuiltApp(site, {
      viewport: { width, height: 760 },
      scheme,
      seed: (stored) => {
        localStorage.setItem("tarnel.library", JSON.stringify({ version: 3, sources: stored, expanded: {} }));
        const fs = window.__tarnelFakeShell.facilities.fs;
        const write = (path, text) => fs.writeBytes(path, new TextEncoder().encode(text));
        for (const dir of ["/x/Work/Notes/A", "/x/Work/Notes/B", "/y/Home/Notes", "/Notes"]) fs.mkdir(dir, true);
        write("/x/Work/Notes/a.md", "Alpha.\n");
        write("/x/Work/Notes/b.md", "Beta.\n");
        write("/x/Work/Notes/B/c.md", "Gamma.\n");
        write("/x/Work/Notes/A/d.md", "---\ntitle: four words of metadata\ntags: [x]\n---\nOne two three.\n");
        write("/Notes/z.md", "Zed.\n");
        // Names whose direction controls would reorder what is shown of them.
        fs.mkdir("/Odd/Plans\u2067", true);
        write("/Odd/é\u200B\u202Egnp.md", "Faked.\n");
        write("/Odd/\u202Dabc\u202C.md", "Overridden.\n");
        write("/Odd/Plans\u2067/\u202Etxt.exe.md", "Nested.\n");
        write("/y/Pinned.md", "---\nicon: 📌\n---\nPinned.\n");
        // A folder 200 levels deep.
        const deep = `/Deep/${Array.from({ length: 200 }, (_, i) => `Level ${i + 1}`).join("/")}`;
        fs.mkdir(deep, true);
        write(`${deep}/Deepest.md`, "At the bottom.\n");
        // Grants persist across runs: the library is listed before they are given again.
        for (const source of stored) window.__tarnelFakeShell.facilities.scope.grant(source.path);
      },
      arg: sources,
    });
    if (sources.length > 0) await page.locator(".tree-row").first().waitFor({ state: "attached" });
    return page;
  }

  const section = (page, id) => page.locator(`.source-section[data-source-id="${id}"]`);
  const rowsOf = (page, id) =>
    section(page, id)
      .locator(".tree-row")
      .evaluateAll((rows) => rows.map((row) => `${row.dataset.level}:${row.textContent}`));

  it("shows a folder's notes as a tree, folders first, closed and opened by their rows and by the source's title", async () => {
    const page = await open();
    // Each source is listed on its own: the first row drawn may be another source's.
    await page.waitForFunction(() => document.querySelectorAll('[data-source-id="work"] .tree-row').length >= 6);
    assert.deepEqual(await rowsOf(page, "work"), ["1:A", "2:d.md", "1:B", "2:c.md", "1:a.md", "1:b.md"]);
    const folderA = section(page, "work").getByRole("button", { name: "A", exact: true });
    assert.equal(await folderA.getAttribute("aria-expanded"), "true");
    await folderA.click();
    assert.equal(await folderA.getAttribute("aria-expanded"), "false");
    assert.equal(await folderA.locator(".tree-chevron.collapsed").count(), 1);
    assert.deepEqual(await rowsOf(page, "work"), ["1:A", "1:B", "2:c.md", "1:a.md", "1:b.md"]);

    // The source's title collapses the whole source, and the library keeps it collapsed.
    const title = section(page, "work").locator("button.source-title");
    await title.click();
    assert.equal(await title.getAttribute("aria-expanded"), "false");
    assert.deepEqual(await rowsOf(page, "work"), []);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("tarnel.library")).expanded.work === false);
    await title.click();
    // Folder rows are open again: their state belongs to the rows, made anew.
    assert.equal((await rowsOf(page, "work")).length, 6);
    await page.close();
  });

  it("tells same-named sources apart by their parent folder and shows empty, missing and pinned sources", async () => {
    const page = await open();
    const hints = await page.locator(".source-section").evaluateAll((sections) =>
      sections.map((el) => el.querySelector(".source-hint")?.textContent ?? null),
    );
    assert.deepEqual(hints, ["Work", "Home", null, null, null]);
    assert.equal(await section(page, "home").locator(".empty-sidebar").textContent(), "No Markdown files");
    assert.equal(await section(page, "top").getAttribute("class"), "source-section");

    const gone = section(page, "gone");
    await gone.locator(".source-missing").waitFor();
    assert.equal(await gone.getAttribute("class"), "source-section unavailable");
    assert.equal(await gone.locator(".source-missing").textContent(), "Not found on disk");
    assert.equal(await gone.locator("button.source-title").isDisabled(), true);
    // The source's actions show while its header is hovered or holds the focus.
    await gone.locator(".source-header").hover();
    assert.equal(await gone.getByRole("button", { name: "Retry" }).getAttribute("title"), "Retry loading this source");
    // The file appears; Retry lists it again and its row is enabled.
    await page.evaluate(() => window.__tarnelFakeShell.facilities.fs.writeBytes("/y/Gone.md", new TextEncoder().encode("Back.\n")));
    await gone.getByRole("button", { name: "Retry" }).click();
    await page.waitForFunction(() => !document.querySelector('[data-source-id="gone"]').classList.contains("unavailable"));
    assert.equal(await gone.locator("button.source-title").isDisabled(), false);

    const pinned = section(page, "pinned").locator("button.source-title");
    assert.equal(await pinned.textContent(), "◆📌Pinned.md");
    assert.equal(await pinned.getAttribute("title"), "/y/Pinned.md");
    await pinned.click();
    await page.waitForFunction(() => document.querySelector('[data-source-id="pinned"] .source-title.selected'));
    await page.close();
  });

  it("opens a note from the keyboard, opens its menu with the first action highlighted, and gives the focus back", async () => {
    const page = await open();
    assert.equal(await page.locator(".status-copy").textContent(), "No note");
    assert.equal(await page.locator(".status-words").count(), 0);

    const d = section(page, "work").getByRole("button", { name: "d.md" });
    await d.focus();
    await page.keyboard.press("Enter");
    await page.locator(".editor-canvas").getByText("One two three.").waitFor();
    await page.waitForFunction(() => document.querySelector(".status-copy").textContent === "Saved");
    // Front matter is not the note's body: only its three words count.
    assert.equal(await page.locator(".status-words").textContent(), "3 words");
    assert.equal(await d.getAttribute("aria-current"), "page");
    assert.equal(await d.getAttribute("title"), "A/d.md");
    assert.equal(await page.locator(".tarnel-sync-indicator").count(), 0);

    // The arrows walk the rows in order; the tree is one Tab stop, so Tab goes on to the next source, and Shift+Tab comes back to the row left.
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "B");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".source-section")?.dataset.sourceId), "home");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "B");

    const a = section(page, "work").getByRole("button", { name: "a.md" });
    await a.focus();
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu", { name: "Actions for a.md" });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["Rename", "Delete", "Export", "Show in Files"]);
    await page.waitForFunction(() => document.querySelector("[role=menu] [role=menuitem]")?.hasAttribute("data-highlighted"));
    assert.equal(await menu.getByRole("menuitem", { name: "Delete" }).getAttribute("data-tone"), "danger");
    await page.keyboard.press("ArrowDown");
    assert.equal(await menu.locator("[data-highlighted]").textContent(), "Delete");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.textContent === "a.md");

    // A folder row's menu offers a new note there.
    await section(page, "work").getByRole("button", { name: "B", exact: true }).click({ button: "right" });
    const folderMenu = page.getByRole("menu", { name: "Actions for B" });
    // Placed where the row was clicked.
    const [menuBox, rowBox] = [await folderMenu.boundingBox(), await section(page, "work").getByRole("button", { name: "B", exact: true }).boundingBox()];
    assert.ok(Math.abs(menuBox.y - (rowBox.y + rowBox.height / 2)) < 8 && Math.abs(menuBox.x - (rowBox.x + rowBox.width / 2)) < 8, JSON.stringify([menuBox, rowBox]));
    assert.deepEqual(await folderMenu.getByRole("menuitem").allTextContents(), ["New note here"]);
    await page.keyboard.press("Escape");

    // The header's library actions.
    await page.getByRole("button", { name: "Library actions" }).click();
    const actions = page.getByRole("menu", { name: "Library actions" });
    assert.deepEqual(await actions.getByRole("menuitem").allTextContents(), ["Add folder", "Add file"]);
    await page.keyboard.press("Escape");
    await page.close();
  });

  it("shows names with direction controls spelled out, in the order they are stored", async () => {
    const page = await open({ sources: [{ id: "odd", path: "/Odd", kind: "folder", name: "Odd\u202E" }] });
    // Each shown name, and the horizontal place of each of its visible characters.
    const shown = await page.locator(".source-section .tree-name").evaluateAll((names) =>
      names.map((name) => {
        const text = name.querySelector("bdi")?.firstChild;
        const lefts = [];
        for (let i = 0; text && i < text.data.length; i++) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) lefts.push(box.left);
        }
        return { text: name.textContent, inOrder: lefts.every((left, i) => i === 0 || left > lefts[i - 1]) };
      }),
    );
    assert.deepEqual(shown, [
      { text: "Odd⟨U+202E⟩", inOrder: true },
      { text: "Plans⟨U+2067⟩", inOrder: true },
      { text: "⟨U+202E⟩txt.exe.md", inOrder: true },
      { text: "⟨U+202D⟩abc⟨U+202C⟩.md", inOrder: true },
      { text: "é\u200B⟨U+202E⟩gnp.md", inOrder: true },
    ]);
    await page.close();
  });

  it("keeps every row's name in view at any depth, indenting ordinary depths 14 px a level", async () => {
    for (const scheme of ["light", "dark"]) {
      const page = await open({ scheme, sources: [{ id: "deep", path: "/Deep", kind: "folder", name: "Deep" }] });
      // The note's row is listed once the list is scrolled near its end.
      await page.locator(".note-list").evaluate((list) => list.scrollTo(0, list.scrollHeight));
      const deepest = section(page, "deep").getByRole("button", { name: "Deepest.md" });
      await deepest.click();
      await page.locator(".editor-canvas").getByText("At the bottom.").waitFor();
      assert.equal(await deepest.getAttribute("aria-current"), "page");
      // Each row's level, its left padding, and how much of its name shows inside the sidebar.
      const rows = await section(page, "deep")
        .locator(".tree-row")
        .evaluateAll((all) => {
          const list = document.querySelector(".note-list").getBoundingClientRect();
          return all.map((row) => {
            const name = row.querySelector(".tree-name").getBoundingClientRect();
            const shown = Math.min(name.right, list.right) - Math.max(name.left, list.left);
            return {
              level: Number(row.dataset.level),
              padding: parseFloat(getComputedStyle(row).paddingLeft),
              text: row.textContent,
              shown,
              needed: Math.min(row.querySelector(".tree-name").scrollWidth, 60),
            };
          });
        });
      assert.equal(rows.length, 201);
      assert.deepEqual(
        rows.slice(0, 6).map((row) => `${row.level}:${row.padding}`),
        ["1:22", "2:36", "3:50", "4:64", "5:78", "6:92"],
      );
      const hidden = rows.filter((row) => row.shown < row.needed - 0.5);
      assert.deepEqual(hidden.map((row) => row.text), []);
      // The deepest rows share one indent, no wider than half the row.
      assert.equal(rows.at(-1).padding, rows.at(-100).padding);
      await page.locator("aside.sidebar").screenshot({ path: join(repoRoot, `build/sidebar-deep-${scheme}.png`) });
      await page.close();
    }
  });

  it("shows an empty library's text and 'No sources'", async () => {
    const page = await open({ sources: [] });
    assert.equal(await page.locator(".status-copy").textContent(), "No sources");
    assert.equal(
      await page.locator("nav.note-list").textContent(),
      "Nothing here yet. Add a folder or file, or drop them onto the window.",
    );
    assert.equal(await page.getByRole("button", { name: "New note", exact: true }).count(), 0);
    await page.close();
  });

  it("is a 248 px column at 1000 px and a 280 px drawer with its close button at 999 px", async () => {
    const wide = await open({ width: 1000 });
    const box = (page) => page.locator("aside.sidebar").evaluate((el) => el.getBoundingClientRect().width);
    assert.equal(await box(wide), 248);
    assert.equal(await wide.locator(".sidebar-close").isVisible(), false);
    await wide.locator("aside.sidebar").screenshot({ path: join(repoRoot, "build/sidebar-light.png") });
    await wide.close();

    const narrow = await open({ width: 999, scheme: "dark" });
    await narrow.locator(".menu-trigger").click();
    await narrow.waitForFunction(() => document.activeElement?.classList.contains("sidebar"));
    // Once its slide has ended.
    await narrow.waitForFunction(() => document.querySelector("aside.sidebar").getAnimations().length === 0);
    assert.equal(await box(narrow), 280);
    await narrow.screenshot({ path: join(repoRoot, "build/sidebar-drawer-dark.png") });
    await narrow.getByRole("button", { name: "Close library" }).click();
    assert.equal(await narrow.evaluate(() => document.activeElement?.classList.contains("menu-trigger")), true);
    await narrow.close();
  });
});
