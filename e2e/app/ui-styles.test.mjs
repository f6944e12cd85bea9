// The real app's web view renders the style sheet's newer features the same
// way Chromium does: cascade layers (an application class beats a recipe),
// `:has` (the block handle hides while a dialog is open) and `color-mix`
// (tinted backgrounds); and its interface text is drawn in the bundled
// Inter. Markup is put into the app's own page, which has the built main
// sheet.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "../lib/webdriver.mjs";
import { passOnboarding } from "../lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../lib/env.mjs";

const FIXTURE = `
  <div class="dialog__content dialog__content--size_md settings-screen" id="kit-part"></div>
  <div class="dialog__content dialog__content--size_md" id="bare-part"></div>
  <div class="editor-canvas"><div class="tarnel-milkdown-root"><div class="milkdown">
    <div class="milkdown-block-handle" data-show="true" id="handle"></div>
    <div class="ProseMirror"><p><span class="tarnel-wiki-link tarnel-person-link" id="person">Ada</span></p></div>
  </div></div></div>
  <div role="dialog" data-state="closed" id="probe-dialog"></div>
  <div class="drop-overlay visible" id="drop"></div>
`;

describe("style sheet in the desktop web view", () => {
  let app;
  let sandbox;

  before(async () => {
    sandbox = isolatedEnv();
    app = await startApp({ binary: appBinary, env: sandbox.env });
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await passOnboarding(app);
    await app.execute(
      `const host = document.createElement("div"); host.id = "ui-fixture"; host.innerHTML = arguments[0]; document.body.append(host);`,
      FIXTURE,
    );
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("lets an application class outrank the dialog recipe's stacking level", async () => {
    const levels = await app.execute(
      `return ["kit-part", "bare-part"].map((id) => getComputedStyle(document.getElementById(id)).zIndex);`,
    );
    assert.deepEqual(levels, ["71", "1400"]);
  });

  it("hides the block handle while a dialog is open", async () => {
    const handle = `return getComputedStyle(document.getElementById("handle")).display;`;
    assert.equal(await app.execute(handle), "flex");
    await app.execute(`document.getElementById("probe-dialog").dataset.state = "open";`);
    assert.equal(await app.execute(handle), "none");
    await app.execute(`document.getElementById("probe-dialog").dataset.state = "closed";`);
    assert.equal(await app.execute(handle), "flex");
  });

  it("draws the interface text in the bundled Inter, not the system's sans-serif", async () => {
    const drawn = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const probe = (family) => {
        const span = document.createElement("span");
        span.textContent = "Quiet notes, kept local 0123";
        span.style.cssText = "font-size: 40px; white-space: nowrap";
        if (family) span.style.fontFamily = family;
        document.getElementById("ui-fixture").append(span);
        span.getBoundingClientRect();
        return span;
      };
      const spans = { ui: probe(""), inter: probe('"Inter Variable"'), fallback: probe("sans-serif") };
      document.fonts.ready.then(() => {
        const width = (name) => Math.round(spans[name].getBoundingClientRect().width * 100) / 100;
        const loaded = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded");
        done({ ui: width("ui"), inter: width("inter"), fallback: width("fallback"), loadedInterFaces: loaded.length });
      });
    `);
    assert.equal(drawn.ui, drawn.inter, JSON.stringify(drawn));
    assert.notEqual(drawn.ui, drawn.fallback, JSON.stringify(drawn));
    assert.ok(drawn.loadedInterFaces > 0, JSON.stringify(drawn));
  });

  it("mixes tinted backgrounds from the current colours", async () => {
    const values = await app.execute(`
      const style = (id) => getComputedStyle(document.getElementById(id));
      return { person: style("person").backgroundColor, drop: style("drop").backgroundColor };
    `);
    // Both are partly transparent colours, which only a working color-mix yields.
    for (const [name, colour] of Object.entries(values)) {
      assert.match(colour, /^(rgba\(|color\(srgb )/, `${name}: ${colour}`);
      assert.notEqual(colour, "rgba(0, 0, 0, 0)", name);
    }
  });
});
