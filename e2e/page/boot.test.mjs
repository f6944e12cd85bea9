// The built page in Chromium with the fake shell: the boot script mounts the
// application and reports ready.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchChromium, pageWithFakeShell } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the start page", () => {
  let browser;
  let server;

  before(async () => {
    server = await serveDist(join(repoRoot, "dist"));
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("mounts the application and reports ready to the shell", async () => {
    const page = await pageWithFakeShell(browser);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${server.url}/`);
    await page.waitForSelector("[data-testid=placeholder]");
    assert.equal(await page.title(), "Tarnel");
    assert.equal(await page.getAttribute("meta[name=theme-color]", "content"), "#ede9e3");
    const calls = await page.evaluate(() => window.__tarnelFakeShell.calls.map((c) => c.cmd));
    assert.deepEqual(calls, ["frontend_ready"]);
    assert.deepEqual(errors, []);
  });

  it("applies the stored theme and its tokens before the app draws", async () => {
    const page = await pageWithFakeShell(browser);
    await page.addInitScript(() => {
      localStorage.setItem("tarnel.editorTheme", "mono");
      localStorage.setItem("tarnel.colorScheme", "dark");
    });
    await page.goto(`${server.url}/`);
    await page.waitForSelector("[data-testid=placeholder]");
    const state = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      scheme: document.documentElement.dataset.scheme,
      canvas: getComputedStyle(document.documentElement).getPropertyValue("--tl-color-background-canvas").trim(),
      themeColor: document.querySelector("meta[name=theme-color]").getAttribute("content"),
    }));
    assert.equal(state.theme, "mono");
    assert.equal(state.scheme, "dark");
    assert.notEqual(state.canvas, "");
    assert.notEqual(state.themeColor, "#ede9e3");
  });

  it("serves the page for client-side routes", async () => {
    const page = await pageWithFakeShell(browser);
    await page.goto(`${server.url}/settings/appearance`);
    await page.waitForSelector("[data-testid=placeholder]");
  });
});
