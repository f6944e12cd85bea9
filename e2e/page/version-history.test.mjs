// The status bar's sync indicator and the version-history dialog in
// Chromium on the product's style sheet, with a fake version service: the
// aggregated indicator per folder states, the version list's texts and
// paging, a hostile version shown read-only with nothing fetched, run or
// opened, and the two-step restore with its focus moves and failure.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import solid from "vite-plugin-solid";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { repoRoot } from "../lib/env.mjs";

const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("version-history-fixture", { plugins: [solid()] })));

async function open({ scheme = "light", width = 1100, height = 760 } = {}) {
  const context = await site.browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  const requests = [];
  page.on("request", (request) => requests.push(request.url()));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  return { page, requests };
}

const HOSTILE = [
  "# Old plan",
  "",
  '<img src="x" onerror="window.__ran = true">',
  "",
  '<script>window.__ran = true</script>',
  "",
  "See [the secret](file:///etc/passwd), [[Other note]] and ![photo](./private/photo.png).",
  "",
].join("\n");

const version = (versionId, origin, sizeBytes, createdAt = "2026-11-30T09:15:00Z") => ({ versionId, origin, sizeBytes, createdAt });

describe("the status bar's sync indicator", () => {
  it("shows the aggregated state of the folders, and none without a connection status", async () => {
    const { page } = await open();
    const indicator = page.locator(".statusbar .tarnel-sync-indicator");
    const cases = [
      // [connection statuses, unconfirmed changes, text]
      [{ a: "online", b: "connecting" }, { a: false }, "◍ Connecting…"],
      [{ a: "online", b: "offline", c: "error" }, { a: false }, "△ Sync error"],
      [{ a: "online" }, { a: true }, "◍ Syncing…"],
      [{ a: "online" }, {}, "◍ Syncing…"],
      [{ a: "online", b: "online" }, { a: false, b: false }, "● Synced"],
      [{ a: "offline", b: "connecting" }, {}, "○ Offline"],
    ];
    for (const [statuses, pending, text] of cases) {
      await page.evaluate(([s, p]) => window.__status(s, p, 12), [statuses, pending]);
      assert.equal(await indicator.textContent(), text, JSON.stringify(statuses));
    }
    assert.deepEqual(await page.locator(".statusbar > *").allTextContents(), ["Saved", "12 words", "○ Offline"]);
    assert.equal(await indicator.getAttribute("data-status"), "offline");
    await page.evaluate(() => window.__status({}));
    assert.equal(await indicator.count(), 0);
    assert.deepEqual(await page.locator(".statusbar > *").allTextContents(), ["Saved"]);
    // The separator after the status shows only while something follows it.
    const separator = () => page.evaluate(() => getComputedStyle(document.querySelector(".status-copy"), "::after").content);
    assert.equal(await separator(), "none");
    await page.evaluate(() => window.__status({ a: "offline" }, {}, 12));
    assert.equal(await separator(), '"·"');
    await page.context().close();
  });
});

describe("the version-history dialog", () => {
  it("lists versions with origin and size, pages on, and previews a hostile version read-only with nothing fetched, run or opened", async () => {
    const { page, requests } = await open();
    await page.evaluate(() => {
      window.__opened = [];
      window.open = (...args) => void window.__opened.push(args);
    });
    await page.evaluate(
      ([hostile, pages]) => window.__history({ pages, texts: { v1: hostile, v2: "Second.\n", v3: "Third.\n" }, restoreFails: false }),
      [HOSTILE, [{ versions: [version("v1", "checkpoint", 3000), version("v2", "auto", 1)], nextCursor: 1 }, { versions: [version("v3", "auto", 1025)] }]],
    );
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Old plan").waitFor();
    assert.equal(await dialog.getByRole("heading", { name: "Version history" }).count(), 1);
    assert.equal(await dialog.locator("header p").textContent(), "Journal/2026.md");
    const list = dialog.getByRole("list", { name: "Versions" });
    assert.deepEqual(await list.locator("li small").allTextContents(), ["Saved · 3 KB", "Automatic · 1 KB"]);
    assert.equal(await list.locator("button.active").count(), 1);
    assert.match(await list.locator("button.active time").textContent(), /2026/);

    // The version's text is the editor's, read-only, and none of it is markup or a live link.
    const preview = dialog.locator(".version-history-preview");
    assert.equal(await preview.locator("[contenteditable='true']").count(), 0);
    assert.equal(await preview.locator("[contenteditable='false']").count() > 0, true);
    assert.equal(await preview.locator("img[src='x'], [onerror], script").count(), 0);
    assert.equal(await preview.locator("img").evaluateAll((images) => images.filter((img) => /private|file:/.test(img.src)).length), 0);
    await preview.getByText("the secret").click();
    await preview.getByText("the secret").click({ modifiers: ["Control"] });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(await page.evaluate(() => window.__opened), []);
    assert.equal(await page.evaluate(() => location.pathname), "/");
    assert.deepEqual(requests.filter((url) => /\/x$|photo\.png|passwd/.test(url)), []);
    await page.screenshot({ path: join(repoRoot, "build/version-history-light.png") });

    await dialog.getByRole("button", { name: "Load more" }).click();
    await list.getByText("Automatic · 2 KB").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Load more" }).count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__calls.list), [null, 1]);
    await page.context().close();
  });

  it("asks before restoring, moves the focus between the steps, shows a failed restore, and restores the previewed text", async () => {
    const { page } = await open({ scheme: "dark" });
    await page.focus("#opener");
    await page.evaluate(() =>
      window.__history({
        pages: [{ versions: [{ versionId: "v1", origin: "auto", sizeBytes: 10, createdAt: "2026-11-30T09:15:00Z" }, { versionId: "v2", origin: "checkpoint", sizeBytes: 10, createdAt: "2026-11-29T09:15:00Z" }] }],
        texts: { v1: "First.\n", v2: "Second.\n" },
        restoreFails: true,
      }),
    );
    const dialog = page.getByRole("dialog");
    await dialog.getByText("First.").waitFor();
    const restore = dialog.getByRole("button", { name: "Restore this version" });
    await restore.click();
    assert.equal(await dialog.locator(".version-history-confirm").textContent(), "Restore this version? Your current note will be saved in version history first.");
    await page.waitForFunction(() => document.activeElement?.textContent === "Cancel");
    await page.screenshot({ path: join(repoRoot, "build/version-history-confirm-dark.png") });

    // Escape leaves the step, not the dialog.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.activeElement?.textContent === "Restore this version");
    assert.equal(await dialog.count(), 1);

    // Selecting another version leaves the step too.
    await restore.click();
    await dialog.getByRole("button", { name: /Saved/ }).click();
    await dialog.getByText("Second.").waitFor();
    assert.equal(await dialog.locator(".version-history-confirm").count(), 0);

    await restore.click();
    await dialog.getByRole("button", { name: "Restore", exact: true }).click();
    await dialog.getByRole("alert").filter({ hasText: "Couldn’t restore this version. Your note was not changed." }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__calls.restore.map((r) => [r.version.versionId, r.markdown])), [["v2", "Second.\n"]]);

    // The step stays after a failure; Escape leaves it, and outside it closes the dialog, the focus back on the opener.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.activeElement?.textContent === "Restore this version");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__calls.closed), 1);
    await page.waitForFunction(() => document.activeElement?.id === "opener");
    await page.context().close();
  });
});
