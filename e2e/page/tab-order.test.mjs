// The whole app by Tab and Shift+Tab alone, in Chromium with the fake shell,
// as a keyboard-only person goes round it: from the open note's heading Tab
// leaves the text, goes round every control of the window (a library of
// forty notes being one stop, its focus ring shown) and comes back to the
// text; Shift+Tab goes the same way back; the note's file never changes;
// in a narrow window the closed drawer is no stop.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";

const NOTE = "/home/user/Notes/Alpha.md";
const TEXT = "# Alpha\n\nFirst note.\n\n- one\n- two\n";

describe("the Tab order through the app", () => {
  const site = servedInChromium();

  async function open(scheme, width = 1200) {
    const page = await openBuiltApp(site, {
      viewport: { width, height: 800 },
      scheme,
      seed: ([path, text]) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        const fs = window.__tarnelFakeShell.facilities.fs;
        const write = (file, body) => fs.writeBytes(file, new TextEncoder().encode(body));
        fs.mkdir("/home/user/Notes/Projects/Old", true);
        write(path, text);
        for (let i = 1; i <= 40; i++) write(`/home/user/Notes/${i % 3 === 0 ? "Projects/" : i % 5 === 0 ? "Projects/Old/" : ""}Note ${i}.md`, `Note ${i}.\n`);
      },
      arg: [NOTE, TEXT],
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    if (width < 1000) await page.getByRole("button", { name: "Open library" }).click();
    await page.locator(".tree-row", { hasText: "Alpha.md" }).click();
    if (width < 1000) await page.keyboard.press("Escape");
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("First note.").waitFor();
    return page;
  }

  /** What has the focus, in words, with whether it is a tree row and whether its focus ring shows. */
  const focused = (page) =>
    page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return { name: "nothing" };
      const style = getComputedStyle(e);
      return {
        name: e.matches("[contenteditable='true']") ? "the note's text" : (e.getAttribute("aria-label") ?? e.textContent.trim()).slice(0, 40),
        row: e.matches(".tree-row"),
        ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      };
    });

  /** Presses `key` until the note's text has the focus again; the places passed, in order. */
  async function goRound(page, key) {
    const stops = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press(key);
      const at = await focused(page);
      if (at.name === "the note's text") return stops;
      stops.push(at);
    }
    assert.fail(`${key} never came back to the note: ${JSON.stringify(stops.map((stop) => stop.name))}`);
  }

  for (const scheme of ["light", "dark"]) {
    it(`goes round the window and back to the note with Tab, and the same way back with Shift+Tab (${scheme})`, async () => {
      const page = await open(scheme);
      await page.locator(".tarnel-milkdown-root h1").click({ position: { x: 1, y: 8 } });

      const forward = await goRound(page, "Tab");
      const names = forward.map((stop) => stop.name);
      // The forty notes and two folders are one stop, held by the open note's row.
      assert.deepEqual(forward.filter((stop) => stop.row).map((stop) => stop.name), ["Alpha.md"], JSON.stringify(names));
      assert.ok(forward.length < 20, JSON.stringify(names));
      assert.ok(names.includes("Settings") && names.includes("Open library") === false, JSON.stringify(names));
      // Every stop shows where the focus is.
      assert.deepEqual(forward.filter((stop) => !stop.ring).map((stop) => stop.name), [], JSON.stringify(forward));

      // Before the window's first control the browser's own controls come (the focus is on nothing in the page).
      const back = (await goRound(page, "Shift+Tab")).filter((stop) => stop.name !== "nothing");
      assert.deepEqual(back.map((stop) => stop.name), [...names].reverse());

      // Neither way wrote anything into the note.
      await page.keyboard.type("Z");
      await page.waitForFunction((path) => window.__tarnelFakeShell.facilities.fs.text(path).includes("Z"), NOTE, { timeout: 10000 });
      const written = await page.evaluate((path) => window.__tarnelFakeShell.facilities.fs.text(path), NOTE);
      assert.equal(written.replace("Z", ""), TEXT);
      assert.doesNotMatch(written, /&#x20;/);
      await page.close();
    });
  }

  it("passes a closed drawer by in a narrow window, and reaches it through the library button", async () => {
    const page = await open("light", 800);
    await page.locator(".tarnel-milkdown-root h1").click({ position: { x: 1, y: 8 } });
    const names = (await goRound(page, "Tab")).map((stop) => stop.name);
    assert.equal(names[0], "Open library", JSON.stringify(names));
    assert.ok(!names.includes("Alpha.md") && !names.includes("Settings"), JSON.stringify(names));
    await page.close();
  });
});
