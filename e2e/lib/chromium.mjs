// Debian's Chromium, headless, driven by playwright-core (never a
// downloaded browser), with the fake shell injected in place of the real one.
import { chromium } from "playwright-core";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./env.mjs";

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
