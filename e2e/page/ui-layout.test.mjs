// Layout values of the application and screen style sheets, measured in
// Chromium on fixture markup with the built main sheet: drawer mode around
// the 999px breakpoint, tree indentation, the editor canvas width, stacking
// of kit parts with application classes, dialog sizes, theme cards and the
// start page's failure panel.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveFixtures } from "../lib/fixture-server.mjs";

const site = servedInChromium(serveFixtures);

async function open(fixture, { width = 1200, height = 800, query = "", reducedMotion } = {}) {
  const page = await site.browser.newPage({ viewport: { width, height }, reducedMotion });
  await page.goto(`${site.url}/fixtures/${fixture}${query}`);
  return page;
}

/** Computed values of the elements named by id: { id: { property: value } }. */
function computed(page, wanted) {
  return page.evaluate((wanted) => {
    const out = {};
    for (const [id, props] of Object.entries(wanted)) {
      const el = document.getElementById(id);
      const style = getComputedStyle(el);
      const rect = el.getBoundingClientRect();
      out[id] = Object.fromEntries(
        props.map((p) => [p, p in rect.toJSON() ? Math.round(rect[p] * 100) / 100 : style.getPropertyValue(p)]),
      );
    }
    return out;
  }, wanted);
}

describe("application shell", () => {
  it("keeps the sidebar as a 248px column at 1000px and makes it a hidden 280px drawer at 999px", async () => {
    const wide = await open("shell.html", { width: 1000 });
    const w = await computed(wide, { sidebar: ["width", "position", "visibility"], statusbar: ["left"], "menu-trigger": ["display"] });
    assert.deepEqual(w.sidebar, { width: 248, position: "sticky", visibility: "visible" });
    assert.equal(w.statusbar.left, 248);
    assert.equal(w["menu-trigger"].display, "none");
    await wide.close();

    const narrow = await open("shell.html", { width: 999 });
    const n = await computed(narrow, {
      sidebar: ["width", "position", "visibility", "z-index", "right"],
      statusbar: ["left"],
      "menu-trigger": ["display", "width"],
      backdrop: ["z-index", "opacity"],
    });
    assert.equal(n.sidebar.width, 280);
    assert.equal(n.sidebar.position, "fixed");
    assert.equal(n.sidebar.visibility, "hidden");
    assert.equal(n.sidebar["z-index"], "50");
    assert.ok(n.sidebar.right <= 0, "moved out to the left");
    assert.equal(n.statusbar.left, 0);
    assert.deepEqual(n["menu-trigger"], { display: "flex", width: 48 });
    assert.deepEqual(n.backdrop, { "z-index": "45", opacity: "0" });
    await narrow.close();
  });

  it("slides an open drawer in and keeps a closing one visible until its slide has ended", async () => {
    const page = await open("shell.html", { width: 800 });
    await page.evaluate(() => document.getElementById("sidebar").classList.add("open"));
    // The slide runs on the compositor's clock; wait for its end rather than
    // for a fixed time a busy machine may not keep.
    await page.waitForFunction(() => document.getElementById("sidebar").getBoundingClientRect().left === 0, null, {
      timeout: 5000,
    });
    const opened = await computed(page, { sidebar: ["visibility", "left"] });
    assert.deepEqual(opened.sidebar, { visibility: "visible", left: 0 });
    // Read in the same task as the change, so a slow machine cannot let the
    // slide finish before the first look.
    const closing = await page.evaluate(() => {
      const sidebar = document.getElementById("sidebar");
      sidebar.classList.remove("open");
      return getComputedStyle(sidebar).visibility;
    });
    assert.equal(closing, "visible");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("sidebar")).visibility === "hidden", null, {
      timeout: 5000,
    });
    await page.close();
  });

  it("indents a tree row by 14px per level and turns a collapsed chevron back", async () => {
    const page = await open("shell.html");
    const values = await computed(page, { row0: ["padding-left"], row3: ["padding-left"], chevron: ["transform"] });
    assert.equal(values.row0["padding-left"], "8px");
    assert.equal(values.row3["padding-left"], "50px");
    assert.equal(values.chevron.transform, "matrix(1, 0, 0, 1, 0, 0)");
    await page.close();
  });

  // Window width → editor canvas width (the pane is the window minus the 248px sidebar above 999px).
  for (const [width, expected] of [
    [1248, 880],
    [1008, 760],
    [700, 700],
  ]) {
    it(`draws the editor canvas ${expected}px wide in a ${width}px window`, async () => {
      const page = await open("shell.html", { width });
      const { canvas } = await computed(page, { canvas: ["width"] });
      assert.equal(canvas.width, expected);
      await page.close();
    });
  }

  it("wraps a notice's long path inside the note's pane, clear of the drawer", async () => {
    const page = await open("shell.html", { width: 1200 });
    const box = await page.evaluate(() => {
      const pane = document.getElementById("pane");
      const notice = document.createElement("div");
      notice.className = "notice error-notice";
      notice.innerHTML = `<span>This note's name is too long for the Trash. (/home/me/Notes/${"L".repeat(250)}.md)</span>`;
      pane.prepend(notice);
      const text = notice.firstElementChild.getBoundingClientRect();
      const limits = pane.getBoundingClientRect();
      return { left: text.left, right: text.right, paneLeft: limits.left, paneRight: limits.right, overflow: notice.scrollWidth - notice.clientWidth };
    });
    assert.ok(box.left >= box.paneLeft && box.right <= box.paneRight, JSON.stringify(box));
    assert.equal(box.overflow, 0);
    await page.close();
  });

  it("colours sync dots by status, grey when offline", async () => {
    const page = await open("shell.html");
    const colours = await page.evaluate(() => {
      const probe = (value) => {
        const el = document.createElement("span");
        el.style.color = `var(${value})`;
        document.body.append(el);
        const colour = getComputedStyle(el).color;
        el.remove();
        return colour;
      };
      const dot = (id) => getComputedStyle(document.getElementById(id)).backgroundColor;
      return {
        online: [dot("sync-online"), probe("--tl-color-feedback-success")],
        syncing: [dot("sync-syncing"), probe("--tl-color-feedback-warning")],
        connecting: [dot("sync-connecting"), probe("--tl-color-feedback-warning")],
        offline: [dot("sync-offline"), probe("--tl-color-foreground-disabled")],
        error: [dot("sync-error"), probe("--tl-color-feedback-danger")],
      };
    });
    for (const [status, [dot, token]] of Object.entries(colours)) assert.equal(dot, token, status);
    await page.close();
  });

  it("clears the title-bar buttons with 96px only while not full screen", async () => {
    const page = await open("shell.html");
    await page.evaluate(() => document.documentElement.setAttribute("data-mac-overlay", ""));
    assert.equal((await computed(page, { lead: ["padding-left"] })).lead["padding-left"], "96px");
    await page.evaluate(() => document.documentElement.setAttribute("data-fullscreen", ""));
    assert.equal((await computed(page, { lead: ["padding-left"] })).lead["padding-left"], "14px");
    assert.equal((await computed(page, { topbar: ["user-select"] })).topbar["user-select"], "none");
    await page.close();
  });

  it("gives a kit part with an application class the application's stacking level", async () => {
    const page = await open("shell.html");
    const values = await computed(page, { "kit-part": ["z-index"], "bare-part": ["z-index"] });
    assert.equal(values["kit-part"]["z-index"], "71");
    assert.equal(values["bare-part"]["z-index"], "1400");
    await page.close();
  });
});

describe("screens and dialogs", () => {
  it("covers the window with the settings screen whatever the dialog recipe's width", async () => {
    const page = await open("screens.html", { width: 1100, height: 700 });
    await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
    const values = await computed(page, { settings: ["width", "height", "left", "top", "z-index"], "settings-nav": ["width"] });
    assert.deepEqual(values.settings, { width: 1100, height: 700, left: 0, top: 0, "z-index": "71" });
    assert.equal(values["settings-nav"].width, 200);
    await page.close();
  });

  it("appears without the rise when reduced motion is preferred", async () => {
    const page = await open("screens.html", { reducedMotion: "reduce" });
    const { settings } = await computed(page, { settings: ["animation-name", "transform", "opacity"] });
    assert.deepEqual(settings, { "animation-name": "none", transform: "none", opacity: "1" });
    await page.close();
  });

  it("turns the settings navigation into a sideways strip at 720px but not at 721px", async () => {
    const narrow = await open("screens.html", { width: 720 });
    const n = await computed(narrow, { "settings-nav": ["flex-direction", "overflow-x", "width", "border-bottom-width"] });
    assert.deepEqual(n["settings-nav"], { "flex-direction": "row", "overflow-x": "auto", width: 720, "border-bottom-width": "1px" });
    await narrow.close();
    const wide = await open("screens.html", { width: 721 });
    const w = await computed(wide, { "settings-nav": ["flex-direction", "width"] });
    assert.deepEqual(w["settings-nav"], { "flex-direction": "column", width: 200 });
    await wide.close();
  });

  // Window height → version history panel height (the switcher's maximum still applies).
  for (const [height, expected] of [
    [1000, 520],
    [600, 456],
  ]) {
    it(`sizes the version history panel ${expected}px high in a ${height}px window`, async () => {
      const page = await open("screens.html", { width: 1200, height });
      const { history } = await computed(page, { history: ["height", "width"] });
      assert.equal(history.height, expected);
      assert.equal(history.width, 960);
      await page.close();
    });
  }

  it("makes an editor dialog a bottom sheet at 500px and a 30rem dialog on wide windows", async () => {
    const wide = await open("screens.html", { width: 1200 });
    // 30rem wide, still capped by the dialog recipe's md maximum of 28rem.
    assert.equal((await computed(wide, { "editor-dialog": ["width"] }))["editor-dialog"].width, 448);
    await wide.close();
    const page = await open("screens.html", { width: 500, height: 700 });
    const { "editor-dialog": sheet } = await computed(page, {
      "editor-dialog": ["width", "bottom", "border-top-left-radius", "border-bottom-left-radius"],
    });
    assert.equal(sheet.width, 500);
    assert.equal(sheet.bottom, 700);
    assert.equal(sheet["border-top-left-radius"], "12px");
    assert.equal(sheet["border-bottom-left-radius"], "0px");
    await page.close();
  });

  it("draws each theme card in its own theme's paper and heading font", async () => {
    const page = await open("theme-cards.html", { query: "?theme=editorial&scheme=light" });
    const cards = await page.evaluate(() => {
      const of = (id) => {
        const preview = document.querySelector(`#${id} .theme-card-preview`);
        return {
          paper: getComputedStyle(preview).backgroundColor,
          font: getComputedStyle(preview.querySelector(".theme-card-heading")).fontFamily,
        };
      };
      return { tech: of("card-tech"), book: of("card-book"), root: getComputedStyle(document.documentElement).getPropertyValue("--tl-editor-paper").trim() };
    });
    assert.equal(cards.tech.paper, "rgb(17, 17, 17)");
    assert.match(cards.tech.font, /Manrope/);
    assert.notEqual(cards.book.paper, cards.tech.paper);
    assert.equal(cards.root, "#fbf8f3");
    await page.close();
  });

  it("shows the failure panel legibly in the system's colours without the main sheet", async () => {
    const page = await open("startup-failure.html", { query: "?main=0&failure=1" });
    const values = await page.evaluate(() => {
      const s = (id) => getComputedStyle(document.getElementById(id));
      const panel = s("panel");
      const probe = document.createElement("span");
      document.body.append(probe);
      const system = (colour) => {
        probe.style.color = colour;
        return getComputedStyle(probe).color;
      };
      return {
        panelWidth: document.getElementById("panel").getBoundingClientRect().width,
        radius: panel.borderTopLeftRadius,
        border: panel.borderTopColor,
        detail: s("detail").color,
        retryBg: s("retry").backgroundColor,
        retryMinHeight: s("retry").minHeight,
        grayText: system("GrayText"),
        accent: system("AccentColor"),
      };
    });
    assert.equal(values.panelWidth, 440);
    assert.equal(values.radius, "12px");
    assert.equal(values.border, values.grayText);
    assert.equal(values.detail, values.grayText);
    assert.equal(values.retryBg, values.accent);
    assert.equal(values.retryMinHeight, "40px");
    await page.close();
  });
});
