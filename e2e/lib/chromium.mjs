// Debian's Chromium, headless, driven by playwright-core (never a
// downloaded browser), with the fake shell injected in place of the real one.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { repoRoot } from "./env.mjs";
import { serveDist } from "./static-server.mjs";

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", "--disable-quic",
    ],
  });
}

/** A new page whose window has the fake shell before any page script runs. */
export async function pageWithFakeShell(browser) {
  const page = await browser.newPage();
  await page.addInitScript({ content: readFileSync(join(repoRoot, "build/injected/fake-shell.js"), "utf8") });
  return page;
}

/**
 * Before the calling suite's tests, starts the server `serve` resolves with
 * (by default one for the built dist/) and Chromium; after them, ends both.
 * The returned object holds `browser` and the server's `url` from then on.
 */
export function servedInChromium(serve = () => serveDist(join(repoRoot, "dist"))) {
  const site = {};
  let server;
  before(async () => {
    server = await serve();
    site.url = server.url;
    site.browser = await launchChromium();
  });
  after(async () => {
    await site.browser?.close();
    await server?.close();
  });
  return site;
}

/**
 * A page of the built app (served by `site`) with the fake shell, past its
 * first start: `viewport` and the colour `scheme` set, `seed(arg)` run in
 * the window before any page script, and resolved once `ready` shows. The
 * page's uncaught errors go to the test's error output.
 */
export async function openBuiltApp(site, { viewport, scheme, seed, arg, ready = "main.app-shell .empty-state" } = {}) {
  const page = await pageWithFakeShell(site.browser);
  page.on("pageerror", (error) => console.error("page error:", error.message));
  if (viewport) await page.setViewportSize(viewport);
  if (scheme) await page.emulateMedia({ colorScheme: scheme });
  await page.addInitScript(() => localStorage.setItem("tarnel.onboarded", "true"));
  if (seed) await page.addInitScript(seed, arg);
  await page.goto(`${site.url}/`);
  await page.waitForSelector(ready);
  return page;
}
