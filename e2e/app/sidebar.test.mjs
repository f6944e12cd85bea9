// The library drawer in the real app: an added folder shows as a tree,
// folders first; a note in a subfolder opens from its row and the status
// bar counts the words of its body; a folder row closes and opens; a
// secondary click on a note opens its actions menu; screenshots in light
// and dark.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchMounted, openFiles, writeFiles } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

const rowTexts = (app) =>
  app.execute("return [...document.querySelectorAll('.note-list .tree-row')].map((row) => row.textContent)");

describe("the library drawer in the real app", () => {
  let app;
  let sandbox;
  let notes;

  before(async () => {
    sandbox = isolatedEnv();
    notes = writeFiles(join(sandbox.home, "Notes"), {
      "Top.md": "# Top\n\nFirst line.\n",
      "Inbox/Idea.md": "---\ntitle: not counted at all\n---\nThree body words.\n",
    });
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, notes);
    await app.waitFor("return document.querySelectorAll('.note-list .tree-row').length === 3", { timeout: 15000 });
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("lists the folder as a tree, opens a nested note from its row and counts its body's words", async () => {
    assert.deepEqual(await rowTexts(app), ["Inbox", "Idea.md", "Top.md"]);
    await app.click("//button[contains(@class,'tree-row')][normalize-space(.)='Idea.md']", "xpath");
    await app.waitFor("return document.querySelector('.tarnel-milkdown-root')?.innerText.includes('Three body words.')", { timeout: 15000 });
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'");
    assert.equal(await app.execute("return document.querySelector('.status-words').textContent"), "3 words");
    assert.equal(await app.execute("return document.querySelector('.tree-row.selected').title"), "Inbox/Idea.md");
    await app.waitFor("return document.fonts.status === 'loaded'");
    captureScreen(join(repoRoot, "build/app-sidebar-light.png"), app.appEnv);
  });

  it("closes and opens a folder row, and opens a note's actions menu on a secondary click", async () => {
    await app.click("//button[contains(@class,'tree-directory')][normalize-space(.)='Inbox']", "xpath");
    assert.deepEqual(await rowTexts(app), ["Inbox", "Top.md"]);
    await app.click("//button[contains(@class,'tree-directory')][normalize-space(.)='Inbox']", "xpath");
    assert.deepEqual(await rowTexts(app), ["Inbox", "Idea.md", "Top.md"]);

    await app.execute(`
      const row = [...document.querySelectorAll('.tree-row')].find((el) => el.textContent === 'Top.md');
      const box = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 10, clientY: box.top + 5, button: 2 }));`);
    await app.waitFor("return document.querySelector('[role=menu][aria-label=\"Actions for Top.md\"]') !== null");
    const items = await app.execute("return [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((item) => item.textContent)");
    assert.deepEqual(items.slice(0, 3), ["Rename", "Delete", "Export"]);
    await app.execute("document.documentElement.dataset.scheme = 'dark'");
    captureScreen(join(repoRoot, "build/app-sidebar-menu-dark.png"), app.appEnv);
    await app.execute("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await app.waitFor("return document.querySelector('[role=menu][data-state=open]') === null");
  });
});
