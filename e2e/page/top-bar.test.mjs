// The top bar in Chromium with the fake shell: the title and its rename
// field (what it holds and selects, Enter, Escape, leaving it unchanged),
// a pinned file's marker, the mode button and the actions menu.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openBuiltApp, pageWithFakeShell, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the top bar", () => {
  const site = servedInChromium();

  /** The app with a folder holding ideas/Plan.md and a file Journal.markdown beside it. */
  async function open(scheme = "light") {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 600 },
      scheme,
      seed: () => {
        const fs = window.__tarnelFakeShell.facilities.fs;
        fs.mkdir("/home/user/Notes/ideas", true);
        fs.writeBytes(
          "/home/user/Notes/ideas/Plan.md",
          new TextEncoder().encode("# Weekly review\n\nPlans.\n"),
        );
        fs.writeBytes(
          "/home/user/Journal.markdown",
          new TextEncoder().encode("Dear diary.\n"),
        );
      },
    });
    return page;
  }

  const field = (page) => page.getByRole("textbox", { name: "Rename note" });
  const selected = (page) =>
    page.evaluate(() => {
      const input = document.activeElement;
      return input instanceof HTMLInputElement
        ? input.value.slice(input.selectionStart, input.selectionEnd)
        : undefined;
    });
  const exists = (page, path) =>
    page.evaluate(
      (p) => window.__tarnelFakeShell.facilities.fs.exists(p),
      path,
    );

  it("renames a folder note from its title: the name is selected, Enter then leaving renames once", async () => {
    const page = await open();
    assert.equal(await page.locator(".topbar").textContent(), "No note open");
    assert.equal(await page.locator(".top-actions").count(), 0);

    await page.evaluate(() =>
      window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]),
    );
    // The first heading is the title; the field still holds the path.
    const title = page.locator(".filename-button");
    await page.waitForFunction(
      () =>
        document.querySelector(".filename-button")?.textContent ===
        "Weekly review",
    );
    await title.click();
    assert.equal(await field(page).inputValue(), "ideas/Plan.md");
    assert.equal(await selected(page), "Plan");

    // Escape cancels without renaming.
    await page.keyboard.press("Escape");
    assert.equal(await field(page).count(), 0);
    assert.equal(await exists(page, "/home/user/Notes/ideas/Plan.md"), true);

    await title.click();
    await page.keyboard.type("Goals");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() =>
      window.__tarnelFakeShell.facilities.fs.exists(
        "/home/user/Notes/ideas/Goals.md",
      ),
    );
    assert.equal(await exists(page, "/home/user/Notes/ideas/Plan.md"), false);
    assert.equal(await field(page).count(), 0);
    await page.screenshot({ path: join(repoRoot, "build/top-bar-light.png") });

    // Clicking the title and leaving the field unchanged renames nothing.
    await title.click();
    await page.locator(".editor-canvas").click();
    assert.equal(await field(page).count(), 0);
    assert.equal(await exists(page, "/home/user/Notes/ideas/Goals.md"), true);
    assert.equal(await page.locator(".error-notice").count(), 0);
    await page.close();
  });

  it("shows a pinned file with its marker and renames only its file name", async () => {
    const page = await open("dark");
    await page.evaluate(() =>
      window.__tarnelFakeShell.facilities.dropFiles([
        "/home/user/Journal.markdown",
      ]),
    );
    await page.waitForFunction(
      () => document.querySelector(".filename-pin")?.textContent === " ◆",
    );
    assert.equal(
      await page.locator(".filename-button").textContent(),
      "Journal.markdown ◆",
    );
    await page.locator(".filename-button").click();
    assert.equal(await field(page).inputValue(), "Journal.markdown");
    // No ".md" ending: everything after the last "/" is selected.
    assert.equal(await selected(page), "Journal.markdown");
    await page.keyboard.type("Inbox/Journal");
    await page.keyboard.press("Enter");
    await page
      .getByText("Rename a pinned file without moving it.")
      .first()
      .waitFor();
    assert.equal(await exists(page, "/home/user/Journal.markdown"), true);
    await page.screenshot({ path: join(repoRoot, "build/top-bar-dark.png") });
    await page.close();
  });

  it("names the mode it switches to, in the button and as the menu's first item", async () => {
    const page = await open();
    await page.evaluate(() =>
      window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]),
    );
    const mode = page.locator(".top-actions .mode-toggle");
    await mode.waitFor();
    assert.equal(await mode.getAttribute("aria-label"), "Source mode");
    await mode.click();
    assert.equal(await mode.getAttribute("aria-label"), "Visual mode");
    await page.getByRole("button", { name: "More document actions" }).click();
    const items = page.getByRole("menuitem");
    await items.first().waitFor();
    assert.deepEqual(await items.allTextContents(), [
      "Visual mode",
      "Export",
      "Set icon…",
      "Delete",
    ]);
    assert.equal(
      await page.locator("[role=menuitem][data-tone=danger]").textContent(),
      "Delete",
    );
    await page.screenshot({
      path: join(repoRoot, "build/top-bar-menu-light.png"),
    });
    // Escape closes the menu, the field of a rename closes on its own Escape without reaching the drawer.
    await page.keyboard.press("Escape");
    await page.close();
  });
  it("Escape in the rename field cancels the rename and leaves the library drawer open", async () => {
    const page = await open();
    await page.setViewportSize({ width: 800, height: 600 });
    await page.evaluate(() =>
      window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]),
    );
    await page.locator(".filename-button").waitFor();
    await page.locator(".menu-trigger").click();
    await page.locator(".sidebar.open").waitFor();
    // The drawer lies over the bar here: the rename starts as the tree's "Rename" starts it, with the drawer open.
    await page.locator(".filename-button").evaluate((button) => button.click());
    await field(page).waitFor();
    await page.keyboard.press("Escape");
    assert.equal(await field(page).count(), 0);
    assert.equal(await page.locator(".sidebar.open").count(), 1);
    assert.equal(
      await page.locator(".menu-trigger").getAttribute("aria-expanded"),
      "true",
    );
    await page.close();
  });

  it("offers Save for manual file writes: disabled until an edit, then emphasized, and writes on a click", async () => {
    const page = await pageWithFakeShell(site.browser);
    await page.setViewportSize({ width: 1200, height: 600 });
    await page.addInitScript(() => {
      localStorage.setItem("tarnel.onboarded", "true");
      localStorage.setItem(
        "tarnel.library",
        JSON.stringify({
          version: 3,
          sources: [
            {
              id: "s1",
              path: "/home/user/Notes",
              kind: "folder",
              name: "Notes",
              fileWrites: "manual",
            },
          ],
          active: { sourceId: "s1", relativePath: "Plan.md" },
        }),
      );
      const fs = window.__tarnelFakeShell.facilities.fs;
      fs.mkdir("/home/user/Notes", true);
      fs.writeBytes(
        "/home/user/Notes/Plan.md",
        new TextEncoder().encode("Plans.\n"),
      );
      // Granted at an earlier run, as the shell keeps its grants.
      window.__tarnelFakeShell.facilities.scope.grant("/home/user/Notes");
    });
    await page.goto(`${site.url}/`);
    const save = page.locator(".top-actions .save-action");
    await save.waitFor();
    assert.equal(await save.getAttribute("aria-label"), "Save");
    assert.equal(await save.isDisabled(), true);
    assert.equal(
      await save.evaluate((button) => button.classList.contains("emphasized")),
      false,
    );

    await page.locator(".mode-toggle").click();
    await page.locator("textarea.tarnel-source-editor").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type(" More.");
    await page.waitForFunction(
      () => !document.querySelector(".save-action").disabled,
    );
    assert.equal(
      await save.evaluate((button) => button.classList.contains("emphasized")),
      true,
    );
    // Manual writes: nothing is written until Save.
    await page.waitForTimeout(1800);
    const file = () =>
      page.evaluate(() =>
        window.__tarnelFakeShell.facilities.fs.text("/home/user/Notes/Plan.md"),
      );
    assert.equal(await file(), "Plans.\n");

    await page.getByRole("button", { name: "More document actions" }).click();
    assert.deepEqual(await page.getByRole("menuitem").allTextContents(), [
      "Visual mode",
      "Export",
      "Set icon…",
      "Save",
      "Delete",
    ]);
    await page.keyboard.press("Escape");
    await save.click();
    await page.waitForFunction(
      () => document.querySelector(".save-action").disabled,
    );
    assert.equal(await file(), "Plans.\n More.");
    await page.close();
  });
});
