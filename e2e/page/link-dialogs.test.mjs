// The editor's link and date dialogs as a person meets them: titles and
// fields, what Apply sends, the validation text under the date field, and
// every way of closing that cancels and gives the focus back.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import solid from "vite-plugin-solid";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";

const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("link-dialogs-fixture", { plugins: [solid()] })));

async function open(kind, session, initialValue, { scheme = "light" } = {}) {
  const page = await site.browser.newPage({ viewport: { width: 900, height: 700 } });
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  await page.evaluate(([kind, session, initialValue]) => window.__open(kind, session, initialValue), [kind, session, initialValue]);
  await page.getByRole("dialog").waitFor();
  return page;
}

const calls = (page) => page.evaluate(() => window.__calls);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id);
/** Waits for the focus to come back to the element the edit began on. */
const focusReturns = (page) => page.waitForFunction(() => document.activeElement?.id === "opener", null, { timeout: 2000 });

describe("the note link dialog", () => {
  const session = { id: "w1", source: "[[Alpha#Intro|intro]]", target: "Alpha#Intro", label: "intro" };

  it("starts from the link, trims what it sends and drops a blank label", async () => {
    const page = await open("wiki", session);
    const dialog = page.getByRole("dialog", { name: "Edit note link" });
    assert.match(await dialog.textContent(), /Choose the note or heading this link opens, and optionally change its visible text\./);
    const target = dialog.getByLabel("Note or heading");
    assert.equal(await target.inputValue(), "Alpha#Intro");
    assert.equal(await target.evaluate((input) => input === document.activeElement), true);
    assert.equal(await dialog.locator(".secondary-copy").textContent(), "(optional)");
    await target.fill("  Beta#Plan ");
    await dialog.getByLabel(/Label/).fill("   ");
    await dialog.getByRole("button", { name: "Apply" }).click();
    assert.deepEqual(await calls(page), [{ id: "w1", target: "Beta#Plan" }]);
    await page.close();
  });

  it("disables Apply while the target is blank, and Enter sends nothing then", async () => {
    const page = await open("wiki", session);
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("Note or heading").fill("   ");
    assert.equal(await dialog.getByRole("button", { name: "Apply" }).isDisabled(), true);
    await dialog.getByLabel("Note or heading").press("Enter");
    await dialog.getByLabel("Note or heading").fill("Gamma");
    await dialog.getByLabel("Note or heading").press("Enter");
    assert.deepEqual(await calls(page), [{ id: "w1", target: "Gamma", label: "intro" }]);
    await page.close();
  });

  // Every way of closing other than Apply cancels and gives the focus back to the link.
  for (const [how, close] of [
    ["Cancel", (page) => page.getByRole("button", { name: "Cancel" }).click()],
    ["Escape", (page) => page.keyboard.press("Escape")],
    ["a click outside", (page) => page.mouse.click(5, 5)],
  ]) {
    it(`cancels on ${how}`, async () => {
      const page = await open("wiki", session);
      await close(page);
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.deepEqual(await calls(page), ["cancel"]);
      await focusReturns(page);
      await page.close();
    });
  }
});

describe("the date dialog", () => {
  for (const [kind, title, label, type, value] of [
    ["date", "Edit date", "Date", "date", "2024-05-01"],
    ["time", "Edit time", "Time", "time", "09:30"],
    ["datetime", "Edit datetime", "Date and time", "datetime-local", "2024-05-01T09:30"],
  ]) {
    it(`edits a ${kind} in a ${type} input`, async () => {
      const page = await open("date", { id: "d1", kind, value, source: `@${kind}(${value})` }, value);
      const dialog = page.getByRole("dialog", { name: title });
      assert.match(await dialog.textContent(), /Change the date or time shown in this note\./);
      const input = dialog.getByLabel(label, { exact: true });
      assert.equal(await input.getAttribute("type"), type);
      assert.equal(await input.inputValue(), value);
      assert.equal(await focusedId(page), await input.getAttribute("id"));
      await dialog.getByRole("button", { name: "Apply" }).click();
      assert.deepEqual(await calls(page), [value]);
      await page.close();
    });
  }

  it("shows the answer's error under the field until the input changes; Apply stays enabled", async () => {
    const page = await open("date", { id: "d1", kind: "datetime", value: "x", source: "@datetime(x)" }, "");
    await page.evaluate(() => (window.__answer = "Enter a valid date and time."));
    const dialog = page.getByRole("dialog");
    const apply = dialog.getByRole("button", { name: "Apply" });
    assert.equal(await apply.isDisabled(), false);
    await apply.click();
    const input = dialog.getByLabel("Date and time");
    assert.equal(await dialog.getByText("Enter a valid date and time.").isVisible(), true);
    assert.equal(await input.getAttribute("aria-invalid"), "true");
    await input.fill("2024-05-01T09:30");
    assert.equal(await dialog.getByText("Enter a valid date and time.").count(), 0);
    assert.deepEqual(await calls(page), [""]);
    // The dialog stays: only the caller closes it.
    assert.equal(await dialog.isVisible(), true);
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.deepEqual(await calls(page), ["", "cancel"]);
    await focusReturns(page);
    await page.close();
  });
});
