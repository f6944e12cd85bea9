// The editor's popups, callout view and task items in Chromium, on a real
// editor with the dialect and the kit's features as the editor host adds
// them: keys, rows, commits, focus and what the note's text becomes. The
// clock and time zone are fixed where dates appear.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { build } from "vite";
import { launchChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { repoRoot } from "../lib/env.mjs";

const outDir = join(repoRoot, "build/editor-popups-fixture");
// Thursday 2024-05-02, 09:30 in Berlin.
const NOW = new Date("2024-05-02T07:30:00Z");

const person = (name, path, extra = {}) => ({ id: `s:${path}`, path, name, aliases: [], person: true, ...extra });
const note = (name, path, extra = {}) => ({ id: `s:${path}`, path, name, aliases: [], person: false, ...extra });

let browser;
let server;

before(async () => {
  await build({
    configFile: false,
    root: join(repoRoot, "e2e/page/editor-popups-fixture"),
    logLevel: "error",
    build: { outDir, emptyOutDir: true, target: "es2022" },
  });
  // The application's built main sheet, with the fonts it refers to.
  const assets = join(repoRoot, "dist/assets");
  const files = readdirSync(assets);
  const sheet = files.find((file) => file.startsWith("app-entry-") && file.endsWith(".css"));
  if (!sheet) throw new Error("dist/ holds no built main sheet; run `npm run build` first");
  for (const file of files) if (/\.(woff2?|ttf)$/.test(file)) copyFileSync(join(assets, file), join(outDir, "assets", file));
  copyFileSync(join(assets, sheet), join(outDir, "assets/main.css"));
  server = await serveDist(outDir);
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** A page with a mounted note, the clock fixed at NOW in Berlin. */
async function open(markdown, options = {}, { scheme = "light", width = 1000, height = 800 } = {}) {
  const context = await browser.newContext({ timezoneId: "Europe/Berlin", viewport: { width, height } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.clock.install({ time: NOW });
  await page.clock.pauseAt(NOW);
  await page.goto(`${server.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => typeof window.__mount === "function");
  await page.evaluate(([markdown, options]) => window.__mount(markdown, options), [markdown, options]);
  return page;
}

/** Puts the cursor at the end of the first text block that contains `text`. */
async function cursorAfter(page, text) {
  await page.evaluate((text) => {
    const view = window.__view();
    let target;
    view.state.doc.descendants((node, pos) => {
      if (target === undefined && node.isTextblock && node.textContent.includes(text)) {
        target = pos + 1 + node.textContent.indexOf(text) + text.length;
      }
    });
    if (target === undefined) throw new Error(`no text ${text}`);
    const Selection = view.state.selection.constructor;
    view.focus();
    view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, target)));
  }, text);
}

const popupRows = (page, selector) =>
  page.$$eval(`${selector} [role=option]`, (rows) =>
    rows.map((row) => ({ text: row.textContent, selected: row.getAttribute("aria-selected"), id: row.id })),
  );

describe("the editor's own plugins", () => {
  it("see a key after the kit's features and before its input rules and key bindings, in their fixed order", async () => {
    const page = await open("Hello\n");
    const order = await page.evaluate(() => window.__pluginOrder());
    const ours = order.findIndex((entry) => entry.includes("views:list_item")) - 1;
    assert.deepEqual(order.slice(ours, ours + 7), [
      "plugin keydown",
      "plugin views:list_item",
      "plugin keydown",
      "plugin views:tarnel_callout",
      "tarnel-date-shortcuts keydown",
      "tarnel-wiki-suggestions keydown",
      "tarnel-tag-suggestions keydown",
    ]);
    // Every feature plugin that handles keys comes before them; after them
    // only the kit's input rules and, last, its one keymap see a key.
    const before = order.slice(0, ours).filter((entry) => entry.includes("keydown"));
    assert.ok(before.length > 0, order.join("\n"));
    const later = order.slice(ours + 7).filter((entry) => entry.includes("keydown"));
    assert.deepEqual(later, ["MILKDOWN_CUSTOM_INPUTRULES keydown", "plugin keydown"]);
    assert.equal(order.at(-1), "plugin keydown");
    await page.context().close();
  });
});
