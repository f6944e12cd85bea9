// The quick switcher in the real app: Ctrl+K typed in the editor opens it,
// a typed query and Enter open the note it finds, with the focus in that
// note's editor. Screenshots of the open switcher in light and dark.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const CONTROL = "\uE009";
const ENTER = "\uE007";

describe("the quick switcher in the real app", () => {
  let opened;
  let app;

  before(async () => {
    opened = await openNoteInApp({
      files: {
        "Alpha.md": "# Alpha\n\nFirst note.\n",
        "Beta plan.md": "---\nicon: 📌\n---\n# Beta\n\nThe plan.\n",
        "Gamma.md": "# Gamma\n\nAbout #work.\n",
      },
      shows: "First note.",
      timeout: 60000,
    });
    ({ app } = opened);
  });

  after(() => opened?.stop());

  async function keys(selector, text) {
    const found = await app.webdriver("POST", "/element", { using: "css selector", value: selector });
    await app.webdriver("POST", `/element/${Object.values(found)[0]}/value`, { text });
  }

  it("opens from Ctrl+K in the editor and opens the note found, with the focus in its editor", async () => {
    await keys(VISUAL, `${CONTROL}k${CONTROL}`);
    await app.waitFor("return document.activeElement?.classList.contains('switcher-input')");
    await keys(".switcher-input", "pla");
    await app.waitFor("return document.querySelector('.switcher-live-region')?.textContent === '1 result'");
    await app.waitFor("return document.fonts.status === 'loaded'");
    captureScreen(join(repoRoot, "build/app-quick-switcher-light.png"), app.appEnv);
    await app.execute("document.documentElement.dataset.scheme = 'dark'");
    await keys(".switcher-input", "\uE003\uE003\uE003");
    await app.waitFor("return document.querySelector('.switcher-live-region')?.textContent === '3 results'");
    captureScreen(join(repoRoot, "build/app-quick-switcher-dark.png"), app.appEnv);
    await app.execute("document.documentElement.dataset.scheme = 'light'");

    await keys(".switcher-input", `pla${ENTER}`);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Beta'", { timeout: 15000 });
    await app.waitFor("return document.activeElement?.isContentEditable && document.activeElement.closest('.tarnel-milkdown-root') !== null");
    assert.equal(await app.execute("return document.querySelector('.switcher-dialog')"), null);
  });
});
