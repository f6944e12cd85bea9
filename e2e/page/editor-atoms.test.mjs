// The dialect's atoms as Chromium renders them inside a real editor: labels
// from the kept source, and activation events that bubble with their detail.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { servedInChromium } from "../lib/chromium.mjs";
import { buildFixture } from "../lib/fixture-build.mjs";
import { serveDist } from "../lib/static-server.mjs";

describe("editor atoms in Chromium", () => {
  const site = servedInChromium(async () => serveDist(await buildFixture("editor-fixture")));
  let page;

  before(async () => {
    page = await site.browser.newPage();
    page.on("pageerror", (e) => console.error("page error:", e.message));
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.__ready === true);
  });

  it("labels atoms from their source text", async () => {
    const atoms = await page.evaluate(() => ({
      temporal: document.querySelector("[data-tarnel-temporal]")?.getAttribute("data-source"),
      wiki: document.querySelector("[data-tarnel-wiki-label]")?.textContent,
      tag: document.querySelector("[data-tarnel-tag]")?.textContent,
      dollars: document.querySelectorAll("[data-tarnel-literal-dollar]").length,
    }));
    assert.equal(atoms.temporal, "@date(2024-05-01)");
    assert.equal(atoms.wiki, "the plan");
    assert.match(atoms.tag ?? "", /project\/alpha/);
    assert.ok(atoms.dollars >= 1, JSON.stringify(atoms));
  });

  it("bubbles activation events with their detail to the document", async () => {
    await page.evaluate(() => (window.__events = []));
    await page.click("[data-tarnel-temporal]");
    await page.click("[data-tarnel-wiki-label]");
    await page.click("[data-tarnel-tag]");
    const events = await page.evaluate(() => window.__events);
    const types = events.map((e) => e.type);
    assert.ok(types.includes("tarnel-temporal-activate"), JSON.stringify(events));
    assert.ok(types.includes("tarnel-wiki-activate"), JSON.stringify(events));
    assert.ok(types.includes("tarnel-tag-activate"), JSON.stringify(events));
    const temporal = events.find((e) => e.type === "tarnel-temporal-activate");
    assert.deepEqual(temporal.detail, { source: "@date(2024-05-01)" });
  });
});
