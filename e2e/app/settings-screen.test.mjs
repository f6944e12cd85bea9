// The settings screen in the real app: the shell's open-settings event shows
// it on the asked tab, the text size changes the editor's computed font size
// in WebKitGTK, and Escape closes it. Each tab is captured in light and dark
// under build/ for a person to look at.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const TABS = ["appearance", "editor", "library", "account", "shortcuts", "updates"];

describe("the settings screen in the real app", () => {
  let opened;
  let app;

  before(async () => {
    opened = await openNoteInApp({ name: "Plan.md", text: "# Plan\n\nFirst line.\n", shows: "First line." });
    ({ app } = opened);
  });

  after(() => opened?.stop());

  const openSettings = (tab) =>
    app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify(arguments[0]))`, tab);
  const editorFontSize = () =>
    app.execute(`return parseFloat(getComputedStyle(document.querySelector("${VISUAL} p")).fontSize)`);

  it("scales the editor's text with the chosen size and closes on Escape", async () => {
    const medium = await editorFontSize();
    await openSettings("editor");
    await app.waitFor("return document.querySelector('#settings-heading-editor') !== null");
    await app.click("//*[contains(@class,'editor-settings')]//label[normalize-space(.)='Extra large']", "xpath");
    await app.waitFor("return localStorage.getItem('tarnel.textSize') === 'xl'");
    const large = await editorFontSize();
    assert.ok(Math.abs(large - medium * 1.25) < 0.5, `${medium} px × 1.25 ≠ ${large} px`);
    await app.click("//*[contains(@class,'editor-settings')]//label[normalize-space(.)='Medium']", "xpath");
    await app.waitFor("return localStorage.getItem('tarnel.textSize') === 'm'");

    await app.execute(`document.querySelector("#settings-tab-editor").focus()`);
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
    });
    await app.waitFor("return document.querySelector('.settings-screen') === null");
  });

  for (const scheme of ["light", "dark"]) {
    it(`shows every tab in the ${scheme} scheme`, async () => {
      await app.execute(`localStorage.setItem("tarnel.colorScheme", arguments[0])`, scheme);
      await openSettings("appearance");
      await app.waitFor("return document.querySelector('#settings-heading-appearance') !== null");
      const label = scheme === "light" ? "Light" : "Dark";
      await app.click(`//*[contains(@class,'appearance-settings')]//label[normalize-space(.)='${label}']`, "xpath");
      await app.waitFor(`return document.documentElement.dataset.scheme === "${scheme}"`);
      await app.waitFor("return document.fonts.status === 'loaded'");
      for (const tab of TABS) {
        await openSettings(tab);
        await app.waitFor(`return document.querySelector("#settings-tab-${tab}")?.getAttribute("aria-current") === "true"`);
        // The screen's entrance animation lasts 0.14 s.
        await new Promise((resolve) => setTimeout(resolve, 300));
        captureScreen(join(repoRoot, `build/app-settings-${tab}-${scheme}.png`), app.appEnv);
      }
      await app.click(".settings-close");
      await app.waitFor("return document.querySelector('.settings-screen') === null");
    });
  }
});
