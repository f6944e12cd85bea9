// Right clicks in the real app under Xvfb, made on the X display (XTest) as a
// person's mouse makes them: the web view's own menu (Back, Forward, Stop,
// Reload) never shows, and a note row's own menu still does.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { repoRoot } from "../lib/env.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");

describe("right clicks in the real app", () => {
  let opened;
  let app;

  const popups = () => Number(execFileSync(pointer, ["popups"], { env: app.appEnv }).toString().trim());

  /** Right-clicks the middle of the element `selector` finds (or the point `offset` into it), in screen pixels. */
  async function rightClick(selector, offset) {
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const rect = await app.execute(
      "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, scale: devicePixelRatio };",
      selector,
    );
    const x = origin.x + Math.round((rect.x + (offset?.x ?? rect.width / 2)) * rect.scale);
    const y = origin.y + Math.round((rect.y + (offset?.y ?? rect.height / 2)) * rect.scale);
    execFileSync(pointer, ["click", String(x), String(y), "3"], { env: app.appEnv });
  }

  before(async () => {
    opened = await openNoteInApp({ files: { "Plan.md": "# Plan\n\nFirst line.\n", "Zoo.md": "# Zoo\n" }, shows: "First line.", tools: [pointer] });
    ({ app } = opened);
  });

  after(() => opened?.stop());

  it("shows no menu of the web view's own on the top bar, the sidebar or the status bar, and a note row's menu still opens", async () => {
    assert.equal(popups(), 0);
    // Places with nothing to edit, where the web view's menu held only
    // Back, Forward, Stop and Reload.
    await rightClick(".topbar", { x: 600, y: 20 });
    await rightClick(".sidebar", { x: 120, y: 600 });
    await rightClick(".statusbar", { x: 700, y: 18 });
    // The row's click comes after the others on the display: once its menu
    // shows, any menu those clicks opened would be showing too (and would
    // have taken this click to close itself).
    await rightClick(".tree-row:not(.selected)");
    await app
      .waitFor("return [...document.querySelectorAll('[role=menu] [role=menuitem]')].some((item) => item.textContent.includes('Rename'))", {
        timeout: 5000,
      })
      .catch((error) => assert.fail(`${error.message}; pop-up windows showing: ${popups()}`));
    assert.equal(popups(), 0, "a menu of the web view's own is showing");
    const label = await app.execute("return document.querySelector('[role=menu]').getAttribute('aria-label')");
    assert.match(label, /Zoo/);
  });
});
