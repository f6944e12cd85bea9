// The settings screen in Chromium with the fake shell: opening it on a tab
// and keeping the tab when it is open, the tabs by keyboard, the focus kept
// inside and given back, Escape, and each control changing what a person
// sees (the editor's text size, spell checking, the theme and scheme).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the settings screen", () => {
  const site = servedInChromium();

  /** The app past its first start with one open note; `stored` goes into local storage first. */
  async function open(stored = {}) {
    const page = await openBuiltApp(site, {
      viewport: { width: 1200, height: 800 },
      seed: (entries) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
        const fs = window.__tarnelFakeShell.facilities.fs;
        fs.mkdir("/home/user/Notes", true);
        fs.writeBytes("/home/user/Notes/Alpha.md", new TextEncoder().encode("# Alpha\n\nFirst note.\n"));
      },
      arg: stored,
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("First note.").waitFor();
    return page;
  }

  const requestSettings = (page, tab) =>
    page.evaluate((payload) => window.__tarnelFakeShell.emit("tarnel://open-settings", payload), tab);
  const screen = (page) => page.locator(".settings-screen");
  const currentTab = (page) => page.locator(".settings-screen-nav button[aria-current='true']").getAttribute("id");
  const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? "");
  const stored = (page, key, value) =>
    page.waitForFunction(([k, v]) => localStorage.getItem(k) === v, [key, value], { timeout: 5000 });
  const editorFontSize = (page) =>
    page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".tarnel-milkdown-root .ProseMirror p")).fontSize));

  it("opens on the asked tab, keeps the tab when asked without one, and gives the focus back on Escape", async () => {
    const page = await open();
    const editor = page.locator(".tarnel-milkdown-root [contenteditable='true']");
    await editor.getByText("First note.").click();

    // A request without a tab opens Library; focus goes to the current tab's button.
    await requestSettings(page, null);
    await screen(page).waitFor();
    assert.equal(await currentTab(page), "settings-tab-library");
    await page.waitForFunction(() => document.activeElement?.id === "settings-tab-library");
    assert.equal(await page.locator(".settings-screen h1").textContent(), "Settings");
    assert.deepEqual(await page.locator(".settings-screen-nav button").allTextContents(), [
      "Appearance",
      "Editor",
      "Library",
      "Account",
      "Shortcuts",
      "Updates",
    ]);

    // An open screen switches to a named tab, and stays put without one (or with an unknown one).
    await requestSettings(page, "shortcuts");
    await page.locator("#settings-heading-shortcuts").waitFor();
    await requestSettings(page, null);
    await requestSettings(page, "nonsense");
    assert.equal(await currentTab(page), "settings-tab-shortcuts");
    assert.equal(await page.locator(".shortcuts-settings .settings-hint").first().textContent(), "No global shortcuts yet.");

    // Sections by keyboard: one Tab stop, the arrows move along the buttons, Enter opens one.
    await page.locator("#settings-tab-appearance").focus();
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedId(page), "settings-tab-editor");
    await page.keyboard.press("Tab");
    assert.ok(!(await focusedId(page)).startsWith("settings-tab-"), await focusedId(page));
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedId(page), "settings-tab-editor");
    await page.keyboard.press("Enter");
    await page.locator("#settings-heading-editor").waitFor();
    assert.equal(await currentTab(page), "settings-tab-editor");

    // The focus stays inside the screen however far one tabs.
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => document.querySelector(".settings-screen").contains(document.activeElement)), `tab ${i}`);
    }

    // Escape closes it; the editor has the focus again. The tab survives for the next request.
    await page.keyboard.press("Escape");
    await screen(page).waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.closest(".tarnel-milkdown-root") != null);
    await requestSettings(page, null);
    assert.equal(await currentTab(page), "settings-tab-library");
    await page.getByRole("button", { name: "Close settings" }).click();
    await screen(page).waitFor({ state: "detached" });
    await page.close();
  });

  it("changes the editor's text size, spell checking and date shortcuts, and stores them", async () => {
    const page = await open();
    const medium = await editorFontSize(page);
    await requestSettings(page, "editor");
    await page.locator("#settings-heading-editor").waitFor();
    const preview = page.locator(".text-size-preview p").last();
    const previewMedium = parseFloat(await preview.evaluate((el) => getComputedStyle(el).fontSize));

    await page.locator(".editor-settings").getByText("Extra large").click();
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--tl-editor-font-scale")), "1.25");
    await stored(page, "tarnel.textSize", "xl");
    assert.ok(Math.abs((await editorFontSize(page)) - medium * 1.25) < 0.5, "the editor's text grows by the scale");
    const previewLarge = parseFloat(await preview.evaluate((el) => getComputedStyle(el).fontSize));
    assert.ok(Math.abs(previewLarge - previewMedium * 1.25) < 0.5, "the preview grows with it");

    const spelling = page.getByRole("switch", { name: "Check spelling while typing" });
    assert.equal(await spelling.isChecked(), true);
    await page.locator(".editor-settings").getByText("Check spelling while typing").click();
    await stored(page, "tarnel.spellcheck", "false");
    assert.equal(await spelling.isChecked(), false);
    // The editing element inherits the setting (its `spellcheck` property is the effective one).
    assert.equal(await page.locator(".tarnel-milkdown-root [contenteditable='true']").evaluate((el) => el.spellcheck), false);

    await page.locator(".editor-settings").getByText("Formatted", { exact: true }).click();
    await stored(page, "tarnel.featureHint.dateShortcuts.v1", "seen");
    assert.deepEqual(
      await page.evaluate(() => [
        localStorage.getItem("tarnel.dateShortcuts.mode"),
        localStorage.getItem("tarnel.featureHint.dateShortcuts.v1"),
      ]),
      ["formatted", "seen"],
    );

    // Kept across a reload.
    await page.reload();
    await page.waitForSelector("main.app-shell");
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--tl-editor-font-scale")), "1.25");
    await page.close();
  });

  it("switches the theme and the colour scheme from the Appearance tab", async () => {
    const page = await open();
    await requestSettings(page, "appearance");
    await page.locator("#settings-heading-appearance").waitFor();
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await page.locator(".appearance-settings").getByText("Light", { exact: true }).click();
    const light = await background();
    await page.locator(".appearance-settings").getByText("Dark", { exact: true }).click();
    await page.waitForFunction((before) => getComputedStyle(document.body).backgroundColor !== before, light);
    await stored(page, "tarnel.colorScheme", "dark");

    const cards = page.locator(".theme-card");
    const second = cards.nth(1);
    await second.click();
    assert.equal(await second.getAttribute("aria-checked"), "true");
    await page.close();
  });

  it("keeps the shortcut form's choices when the tab is left and shown again", async () => {
    const page = await open();
    await requestSettings(page, "shortcuts");
    const form = page.locator(".shortcut-form");
    await form.locator("select").first().selectOption("new-note");
    await form.locator("select").nth(2).selectOption({ label: "Notes" });
    await form.locator("select").nth(1).selectOption("left-half");
    await page.locator("#settings-tab-editor").click();
    await page.locator("#settings-heading-editor").waitFor();
    await page.locator("#settings-tab-shortcuts").click();
    // Each select shows the kept choice, its options being built after the value was set.
    assert.deepEqual(await form.locator("select").evaluateAll((selects) => selects.map((select) => select.selectedOptions[0]?.textContent)), [
      "New note in folder",
      "Left half",
      "Notes",
    ]);
    await form.getByRole("button", { name: "Add" }).click();
    assert.equal(await form.locator(".input-error").textContent(), "Record a shortcut first.");
    await page.close();
  });

  it("shows the version and the updater's state on the Updates tab", async () => {
    const page = await open({ "tarnel.autoUpdateCheck": "nonsense" });
    await requestSettings(page, "updates");
    await page.locator("#settings-heading-updates").waitFor();
    const auto = page.getByRole("switch", { name: "Check for updates automatically" });
    // Any stored text other than "true" is off.
    assert.equal(await auto.isChecked(), false);
    await page.locator(".updates-settings").getByText("Check for updates automatically").click();
    await stored(page, "tarnel.autoUpdateCheck", "true");
    assert.match(await page.locator(".updates-settings .settings-source-path").textContent(), /^Version \S+/);
    assert.equal(await page.getByRole("button", { name: "Check for Updates" }).isEnabled(), true);
    await page.close();
  });

  it("shows an action's error over the screen, readable in both schemes, and still in the pane once it closes", async () => {
    for (const scheme of ["light", "dark"]) {
      const page = await open({ "tarnel.colorScheme": scheme });
      await requestSettings(page, "library");
      await page.locator(".settings-screen .settings-section").first().waitFor();
      // Adding a folder fails while the screen is open: the picker cannot be shown.
      await page.evaluate(() =>
        window.__tarnelFakeShell.handle("plugin:dialog|open", () => {
          throw new Error("No folder picker here.");
        }),
      );
      await page.locator(".settings-screen").getByRole("button", { name: "Add folder", exact: true }).click();

      const notice = page.locator(".settings-screen [role='alert'].error-notice");
      await notice.waitFor();
      const message = (await notice.textContent()).trim();
      assert.match(message, /No folder picker here\./);
      const hit = await notice.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const text = getComputedStyle(element.querySelector("span"));
        return { topmost: element.contains(top), height: box.height, color: text.color, background: getComputedStyle(element).backgroundColor };
      });
      assert.ok(hit.topmost, "the notice is the topmost element at its centre");
      assert.ok(hit.height > 0);
      assert.notEqual(hit.color, hit.background);
      await page.screenshot({ path: join(repoRoot, `build/settings-error-notice-${scheme}.png`) });

      // Closing the screen leaves the same error in the document pane.
      await page.getByRole("button", { name: "Close settings" }).click();
      await screen(page).waitFor({ state: "detached" });
      assert.equal((await page.locator(".document-pane .error-notice").textContent()).trim(), message);
      await page.close();
    }
  });
});
