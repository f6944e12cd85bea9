// Notes as files in the real app: a note is created from the shell's
// new-note request (the chooser, then the folder's new-note row), typed in,
// renamed from its title, deleted from the top bar's menu and brought back
// with the toast's Undo; the folder on disk is checked after each step.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFiles, writeFiles } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

const SOURCE = "textarea.tarnel-source-editor";

describe("note commands in the real app", () => {
  let app;
  let sandbox;
  let notes;

  before(async () => {
    sandbox = isolatedEnv();
    notes = writeFiles(join(sandbox.home, "Notes"), {
      "Alpha.md": "First line.\n",
    });
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, notes);
    await app.waitFor(
      "return document.querySelector('.filename-button')?.textContent === 'Notes / Alpha.md'",
      { timeout: 15000 },
    );
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  const listing = () => readdirSync(notes).sort();
  const failure = async (error) => {
    const page = await app
      .execute(
        `return { title: document.querySelector('.topbar')?.textContent, notice: document.querySelector('.error-notice')?.textContent,
        toasts: [...document.querySelectorAll("[data-scope='toast'][data-part='root']")].map((t) => t.textContent),
        active: document.activeElement?.outerHTML.slice(0, 200) }`,
      )
      .catch(String);
    error.message += `\nthe page: ${JSON.stringify(page)}\nthe folder: ${listing()}\nthe app's error output:\n${app.stderr().slice(-3000)}`;
    return error;
  };
  const step = async (run) => {
    try {
      await run();
    } catch (error) {
      throw await failure(error);
    }
  };

  /** Types into the focused element, as the keyboard would. */
  const typeKeys = async (text) => {
    const active = await app.webdriver("GET", "/element/active");
    await app.webdriver("POST", `/element/${Object.values(active)[0]}/value`, {
      text,
    });
  };

  it("creates a note in the chosen folder, renames it from its title, deletes it and undoes the delete", async () => {
    await step(async () => {
      // The shell's new-note request: the chooser lists the folder, choosing it opens its new-note row.
      await app.execute(
        `window.__TARNEL_INTERNALS__.dispatch("tarnel://new-note", "null")`,
      );
      await app.click(
        "//*[contains(@class,'new-note-chooser')]//button[contains(., 'Notes')]",
        "xpath",
      );
      await app.waitFor(
        `return document.activeElement?.getAttribute("aria-label") === "New note name"`,
      );
      assert.deepEqual(
        await app.execute(
          "const f = document.activeElement; return [f.value, f.selectionStart, f.selectionEnd];",
        ),
        ["Untitled", 0, 8],
      );
      await typeKeys("Groceries\uE007");
      await app.waitFor(
        "return document.querySelector('.filename-button')?.textContent === 'Notes / Groceries.md'",
      );
      assert.deepEqual(listing(), ["Alpha.md", "Groceries.md"]);
      assert.equal(readFileSync(join(notes, "Groceries.md"), "utf8"), "");
    });

    await step(async () => {
      // Typed text, then a rename from the title: the text goes with the note.
      await app.click(".mode-toggle");
      await app.waitFor(
        `return document.querySelector(arguments[0]) !== null`,
        {},
        SOURCE,
      );
      await app.click(SOURCE);
      await typeKeys("Milk and bread.");
      await app.click(".filename-button");
      await app.waitFor(
        `return document.activeElement?.classList.contains("filename-input")`,
      );
      assert.equal(
        await app.execute(
          "const f = document.activeElement; return f.value.slice(f.selectionStart, f.selectionEnd);",
        ),
        "Groceries",
      );
      await typeKeys("Shopping\uE007");
      await app.waitFor(
        "return document.querySelector('.filename-button')?.textContent === 'Notes / Shopping.md'",
      );
      assert.deepEqual(listing(), ["Alpha.md", "Shopping.md"]);
      assert.equal(
        readFileSync(join(notes, "Shopping.md"), "utf8"),
        "Milk and bread.",
      );
      await app.waitFor("return document.fonts.status === 'loaded'");
      captureScreen(
        join(repoRoot, "build/app-note-renamed-light.png"),
        app.appEnv,
      );
    });

    await step(async () => {
      // Delete from the top bar's menu: the file goes to the Trash, the next note opens, the toast offers Undo.
      await app.click(".topbar-kebab");
      await app.click(
        "//*[@role='menuitem'][normalize-space(.)='Delete']",
        "xpath",
      );
      await app.waitFor(
        "return document.querySelector('.filename-button')?.textContent === 'Notes / Alpha.md'",
      );
      assert.deepEqual(listing(), ["Alpha.md"]);
      const trashed = join(
        sandbox.home,
        "data",
        "Trash",
        "files",
        "Shopping.md",
      );
      assert.equal(existsSync(trashed), true);
      await app.waitFor(
        `return [...document.querySelectorAll("[data-scope='toast']")].some((t) => t.textContent.includes("Moved to Trash"))`,
      );
      captureScreen(
        join(repoRoot, "build/app-note-deleted-light.png"),
        app.appEnv,
      );
      // The toast slides in and the stack settles its place after measuring it: a click
      // while the button still moves presses it and lets go elsewhere, so no click fires.
      await app.waitFor(`
        const button = [...document.querySelectorAll("[data-scope='toast'] button")]
          .find((b) => b.textContent.trim() === "Undo");
        if (!button) return false;
        const toast = button.closest("[data-scope='toast']");
        if (toast.getAnimations({ subtree: true }).some((a) => a.playState === "running")) return false;
        const at = JSON.stringify(button.getBoundingClientRect());
        const still = window.__undoButtonAt === at;
        window.__undoButtonAt = at;
        return still;
      `);
      await app.click(
        "//*[@data-scope='toast']//button[normalize-space(.)='Undo']",
        "xpath",
      );
      await app.waitFor(
        `return [...document.querySelectorAll(".tree-row, [role=treeitem], .note-list button")].some((row) => row.textContent.includes("Shopping.md"))`,
      );
      assert.deepEqual(listing(), ["Alpha.md", "Shopping.md"]);
      assert.equal(
        readFileSync(join(notes, "Shopping.md"), "utf8"),
        "Milk and bread.",
      );
      // The copy in the Trash stays there.
      assert.equal(existsSync(trashed), true);
      assert.equal(
        await app.execute(
          "return document.querySelector('.error-notice')?.textContent ?? null",
        ),
        null,
      );
    });
  });
});
