// The shortcut pieces in Chromium: the window's standard key listener
// acting while a text field has the focus, the Find note hint with this
// platform's combination, and the key recorder taking keys before anything
// else in the page.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { servedInChromium } from "../lib/chromium.mjs";
import { buildSolidFixture } from "../lib/fixture-build.mjs";
import { serveDist } from "../lib/static-server.mjs";

const site = servedInChromium(async () => serveDist(await buildSolidFixture("shortcuts-fixture")));

async function open(scheme = "light") {
  const page = await site.browser.newPage({ viewport: { width: 800, height: 600 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  return { page, errors };
}

const log = (page) => page.evaluate(() => window.__log);
const recorderButton = (page) => page.locator(".shortcut-recorder-button");
const inlineError = (page) => page.locator(".shortcut-inline-error");

describe("standard keys", () => {
  it("act while a text field has the focus, exactly as bound", async () => {
    const { page, errors } = await open();
    await page.focus("#field");
    await page.keyboard.press("Control+s");
    await page.keyboard.press("Control+Shift+s");
    await page.keyboard.press("Control+Shift+m");
    await page.keyboard.press("Control+w");
    assert.deepEqual(await log(page), ["save", "source", "close"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("Ctrl+P shows where Find note went, and OK or Escape closes it", async () => {
    const { page } = await open();
    await page.keyboard.press("Control+p");
    const dialog = page.locator(".shortcut-hint-dialog");
    await dialog.waitFor({ state: "visible" });
    assert.equal(await dialog.locator("h2, [id$=title]").first().textContent(), "Find note moved");
    assert.match(await dialog.textContent(), /Looking for Find note\? Press Ctrl\+K/);
    assert.equal(await page.locator(".settings-backdrop").count(), 1);
    await dialog.getByRole("button", { name: "OK" }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.keyboard.press("Control+p");
    await dialog.waitFor({ state: "visible" });
    // Escape belongs to the dialog once it holds the focus.
    await page.waitForFunction(() =>
      document.querySelector(".shortcut-hint-dialog")?.contains(document.activeElement),
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    // Ctrl+Alt+P is not the print combination.
    await page.keyboard.press("Control+Alt+p");
    assert.equal(await dialog.count(), 0);
    await page.close();
  });
});

describe("key recorder", () => {
  it("keeps recording through refusals, then records a free combination", async () => {
    const { page } = await open();
    const button = recorderButton(page);
    assert.equal(await button.textContent(), "Record");
    await button.click();
    assert.equal(await button.getAttribute("aria-pressed"), "true");
    assert.equal(await button.textContent(), "Press shortcut");
    // Modifiers alone show what is held and keep recording.
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    assert.equal(await button.textContent(), "Ctrl+Shift+");
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
    // [keys, error]; none reaches the application's listener.
    for (const [keys, error] of [
      ["Control+k", "Already used by Find note."],
      ["Control+Comma", "Already used by Settings."],
      ["Control+Alt+a", "Already used by another shortcut."],
      ["Shift+k", "Use Control, Alt, or Super."],
      ["Control+s", "Already used by Save."],
    ]) {
      await page.keyboard.press(keys);
      assert.equal(await inlineError(page).textContent(), error, keys);
      assert.equal(await button.getAttribute("aria-pressed"), "true", keys);
    }
    assert.deepEqual(await log(page), []);
    await page.keyboard.press("Control+Alt+j");
    assert.equal(await button.getAttribute("aria-pressed"), "false");
    assert.equal(await button.textContent(), "Ctrl+Alt+J");
    assert.equal(await inlineError(page).count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__recorded), [
      { ctrl: true, alt: true, shift: false, meta: false, code: "KeyJ" },
    ]);
    // Recording over: the application's keys work again.
    await page.keyboard.press("Control+s");
    assert.deepEqual(await log(page), ["save"]);
    await page.close();
  });

  it("Escape and a second click stop recording without a change", async () => {
    const { page } = await open("dark");
    const button = recorderButton(page);
    await button.click();
    await page.keyboard.press("Escape");
    assert.equal(await button.getAttribute("aria-pressed"), "false");
    await button.click();
    await page.keyboard.press("Shift+k");
    await button.click();
    assert.equal(await button.getAttribute("aria-pressed"), "false");
    assert.equal(await inlineError(page).count(), 1);
    await page.keyboard.press("Control+Alt+j");
    assert.deepEqual(await page.evaluate(() => window.__recorded), []);
    // A new recording clears the error.
    await button.click();
    assert.equal(await inlineError(page).count(), 0);
    await page.close();
  });
});
