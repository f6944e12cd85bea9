// The built page in Chromium with the fake shell: the boot script mounts the
// application, or shows the start-up failure screen when it cannot.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { openBuiltApp, pageWithFakeShell, servedInChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";

describe("the start page", () => {
  const site = servedInChromium();

  /** A page whose application bundle (and, with `css`, its style sheet) fails to load. */
  async function pageWithoutApp({ css = false } = {}) {
    const page = await pageWithFakeShell(site.browser);
    await page.route(/\/assets\/app-entry-[^/]+\.(js|css)$/, (route) =>
      css || route.request().url().endsWith(".js") ? route.fulfill({ status: 404, body: "" }) : route.continue(),
    );
    return page;
  }

  it("mounts the application, reports ready to the shell and takes the opened files", async () => {
    const page = await pageWithFakeShell(site.browser);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(`${site.url}/`);
    await page.waitForSelector("main.app-shell .empty-state");
    assert.equal(await page.title(), "Tarnel");
    await page.waitForFunction(() =>
      window.__tarnelFakeShell.calls.some((c) => c.cmd === "take_pending_open_files"),
    );
    const calls = await page.evaluate(() => window.__tarnelFakeShell.calls.map((c) => c.cmd));
    assert.ok(calls.indexOf("frontend_ready") < calls.indexOf("take_pending_open_files"));
    assert.equal(await page.locator("#root > .startup-failure-shell").count(), 0);
    assert.deepEqual(errors, []);
  });

  it("starts without loading the sync engine, which runs only in the sync worker, or the account's clients", async () => {
    const page = await pageWithFakeShell(site.browser);
    const scripts = [];
    page.on("response", (response) => {
      if (response.url().endsWith(".js")) scripts.push(response.text().then((text) => ({ url: response.url(), text })));
    });
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "take_pending_open_files"));
    const loaded = await Promise.all(scripts);
    assert.ok(loaded.length > 0);
    // Automerge marks its documents with this symbol; its module carries its WebAssembly inline.
    assert.deepEqual(loaded.filter(({ text }) => text.includes("_am_meta")).map(({ url }) => url), []);
    // Nobody is signed in: the service's authentication and procedure clients are not needed yet.
    assert.deepEqual(loaded.filter(({ text }) => /\/api\/(auth|rpc)/.test(text)).map(({ url }) => url), []);
  });

  it("starts without the editor's code and the later screens, and says so in plain words when one cannot be had", async () => {
    const page = await pageWithFakeShell(site.browser);
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    let failing = true;
    const held = [];
    // Neither the editor's chunks nor the screens no start shows: the start must not wait for them.
    await page.route(/\/assets\/(later-screens|markdowneditor|opening|codeblocks|katex)-[^/]+\.js$/, (route) => {
      held.push(route.request().url());
      return failing ? route.fulfill({ status: 404, body: "" }) : route.continue();
    });
    await page.goto(`${site.url}/`);
    await page.waitForSelector("main.app-shell .empty-state");
    await page.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "take_pending_open_files"));
    // Fetched once the start is done, and failing there quietly.
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /later-screens-/.test(e.name)));
    assert.ok(held.some((url) => /later-screens-/.test(url)), held.join("\n"));

    const openSettings = () => page.evaluate(() => window.__tarnelFakeShell.emit("tarnel://open-settings", "appearance"));
    await openSettings();
    const alert = page.locator(".error-notice[role=alert]");
    await alert.waitFor();
    assert.match(await alert.textContent(), /^Tarnel could not load this part of its window \(.+\)\. Your notes are unchanged; try again, or quit Tarnel and open it again\.$/);

    // Asked again once the cause is gone, it opens.
    failing = false;
    await openSettings();
    await page.locator(".settings-screen").waitFor();
    assert.equal(await page.locator(".settings-screen-nav button[aria-current='true']").getAttribute("id"), "settings-tab-appearance");
    assert.deepEqual(errors, []);
  });

  it("draws its first texts without asking for them after the application's code", async () => {
    const page = await pageWithFakeShell(site.browser);
    const asked = [];
    // Were the texts still their own chunks, none of them could be had: every text would show its key.
    await page.route(/\/assets\/(common|desktop)-[^/]+\.js$/, (route) => {
      asked.push(route.request().url());
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${site.url}/`);
    const intro = page.locator("main.app-shell .empty-state p").first();
    await intro.waitFor();
    const texts = JSON.parse(readFileSync(join(repoRoot, "web/locales/en/desktop.json"), "utf8"));
    assert.equal(await intro.textContent(), texts.app.empty.intro);
    assert.deepEqual(asked, []);
    await page.close();
  });

  it("asks for the application's style sheet beside the boot script, not after it has run", async () => {
    const page = await pageWithFakeShell(site.browser);
    let releaseBoot;
    const bootHeld = new Promise((resolve) => (releaseBoot = resolve));
    let sheetAsked = false;
    await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
      await bootHeld;
      await route.continue();
    });
    page.on("request", (request) => {
      if (/\/assets\/app-entry-[^/]+\.css$/.test(request.url())) sheetAsked = true;
    });
    const loaded = page.goto(`${site.url}/`);
    for (let i = 0; i < 100 && !sheetAsked; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    const askedBeforeBoot = sheetAsked;
    releaseBoot();
    await loaded;
    assert.ok(askedBeforeBoot, "the sheet was asked for only once the boot script had run");
    await page.waitForSelector("main.app-shell .empty-state");
    await page.close();
  });

  it("applies the stored theme and its tokens before the app draws", async () => {
    const page = await pageWithFakeShell(site.browser);
    await page.addInitScript(() => {
      localStorage.setItem("tarnel.editorTheme", "mono");
      localStorage.setItem("tarnel.colorScheme", "dark");
    });
    await page.goto(`${site.url}/`);
    await page.waitForSelector("main.app-shell");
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

  it("draws every frame in the stored or the system's dark scheme, however late the early start-up code comes", async () => {
    // The application's style sheet in the head draws the page before any
    // module code has run: a frame drawn then in the light default is a
    // flash for a person who chose dark, or whose system is dark.
    for (const [stored, system] of [["dark", "light"], [null, "dark"], ["auto", "dark"]]) {
      const page = await pageWithFakeShell(site.browser);
      await page.emulateMedia({ colorScheme: system });
      await page.addInitScript((stored) => {
        if (stored) localStorage.setItem("tarnel.colorScheme", stored);
        window.__tarnelFrames = [];
        const record = () => {
          const root = document.documentElement;
          const surface = getComputedStyle(root).getPropertyValue("--tl-color-background-surface").trim();
          window.__tarnelFrames.push({ scheme: root.dataset.scheme ?? "none", surface });
          if (window.__tarnelFrames.length < 400) requestAnimationFrame(record);
        };
        requestAnimationFrame(record);
      }, stored);
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route(/\/assets\/early-[^/]+\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(`${site.url}/`);
      await page.waitForFunction(() => window.__tarnelFrames.length >= 20);
      release();
      await page.waitForSelector("main.app-shell");
      const frames = await page.evaluate(() => window.__tarnelFrames);
      // Frames before the style sheet has come show the start page's own background.
      const drawn = frames.filter((frame) => frame.surface !== "");
      assert.ok(drawn.length > 0);
      assert.deepEqual(drawn.filter((frame) => frame.scheme !== "dark"), [], `stored ${stored}, system ${system}`);
      await page.close();
    }
  });

  it("serves the page for client-side routes", async () => {
    const page = await pageWithFakeShell(site.browser);
    await page.goto(`${site.url}/settings/appearance`);
    await page.waitForSelector("main.app-shell");
  });

  it("shows the failure screen with Retry and Quit when the application bundle is missing", async () => {
    const page = await pageWithoutApp();
    const logged = [];
    page.on("console", (message) => message.type() === "error" && logged.push(message.text()));
    await page.goto(`${site.url}/`);
    const screen = page.locator("#root > main.startup-failure-shell > section.startup-failure[role=alert]");
    await screen.waitFor();
    assert.equal(await screen.getAttribute("aria-labelledby"), "startup-failure-title");
    assert.equal(await page.locator("#startup-failure-title").textContent(), "Tarnel couldn\u2019t start");
    assert.equal(
      await screen.locator("p").textContent(),
      "Your notes are unchanged. Retry startup, or quit Tarnel and open it again.",
    );
    const buttons = await screen.locator("button").evaluateAll((all) =>
      all.map((b) => ({ text: b.textContent, type: b.type, cls: b.className })),
    );
    assert.deepEqual(buttons, [
      { text: "Retry", type: "button", cls: "startup-button startup-button-secondary" },
      { text: "Quit Tarnel", type: "button", cls: "startup-button startup-button-primary" },
    ]);
    assert.ok(logged.some((text) => text.startsWith("Tarnel failed to start.")), logged.join("\n"));

    // Quit goes to the shell at once, although the application never reported ready.
    await page.getByRole("button", { name: "Quit Tarnel" }).click();
    await page.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "confirm_quit"));
    const calls = await page.evaluate(() => window.__tarnelFakeShell.calls.map((c) => c.cmd));
    assert.ok(!calls.includes("frontend_ready"));
  });

  it("keeps the failure screen readable in system colours without the application's style sheet", async () => {
    for (const scheme of ["light", "dark"]) {
      const page = await pageWithoutApp({ css: true });
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${site.url}/`);
      await page.locator(".startup-failure").waitFor();
      const look = await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const panel = style(".startup-failure");
        const primary = style(".startup-button-primary");
        return {
          tokens: getComputedStyle(document.documentElement).getPropertyValue("--tl-color-background-canvas"),
          width: document.querySelector(".startup-failure").getBoundingClientRect().width,
          radius: panel.borderTopLeftRadius,
          text: style(".startup-failure h1").color,
          background: style(".startup-failure-shell").backgroundColor,
          primaryText: primary.color,
          primaryBackground: primary.backgroundColor,
        };
      });
      assert.equal(look.tokens, "", "the design tokens are absent");
      assert.equal(look.width, 440);
      assert.equal(look.radius, "12px");
      assert.notEqual(look.text, look.background, `${scheme}: heading drawn in its own colour`);
      assert.notEqual(look.primaryText, look.primaryBackground, `${scheme}: primary button readable`);
      await page.screenshot({ path: join(repoRoot, `build/startup-failure-${scheme}.png`) });
      await page.close();
    }
  });

  it("asks for the reopened note and its faces while the application bundle is still loading, and reads the note once", async () => {
    const note = "/home/user/Notes/Plan.md";
    const page = await openBuiltApp(site, {
      seed: ([path, text]) => {
        const { fs, scope } = window.__tarnelFakeShell.facilities;
        fs.put(path, text);
        scope.grant(path.slice(0, path.lastIndexOf("/")));
      },
      arg: [note, "# Plans for the week\n\nThe first line.\n"],
    });
    await page.evaluate(() => window.__tarnelFakeShell.facilities.dropFiles(["/home/user/Notes"]));
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("The first line.").waitFor();

    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(/\/assets\/app-entry-[^/]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.reload();
    const reads = () =>
      page.evaluate(
        (path) => window.__tarnelFakeShell.calls.filter((c) => c.cmd === "plugin:fs|read_text_file" && c.args?.path === path).length,
        note,
      );
    await page.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "plugin:fs|read_text_file"));
    const early = await page.evaluate(() => window.__tarnelFakeShell.calls.map((c) => c.cmd));
    // The folder is watched before its note is read, as the library itself does it.
    assert.ok(early.indexOf("plugin:fs|watch") !== -1 && early.indexOf("plugin:fs|watch") < early.indexOf("plugin:fs|read_text_file"));
    assert.equal(await page.locator("main.app-shell").count(), 0, "the application was already mounted");
    // The faces the first screen is drawn in are on their way too: asked for by its first layout, they came late.
    const faces = await page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      const asked = (token) => {
        const family = style.getPropertyValue(token).replace(/"/g, "");
        return [...document.fonts].some((face) => family.includes(face.family.replace(/"/g, "")) && face.status !== "unloaded");
      };
      return ["--tl-typography-interface-body", "--tl-typography-editor-heading", "--tl-typography-editor-body"].map(asked);
    });
    assert.deepEqual(faces, [true, true, true]);
    release();
    await page.locator(".tarnel-milkdown-root [contenteditable='true']").getByText("The first line.").waitFor();
    await page.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "take_pending_open_files"));
    assert.equal(await reads(), 1);
    await page.close();
  });

  it("reloads on Retry and shows the workspace once the cause is gone", async () => {
    const page = await pageWithFakeShell(site.browser);
    let failing = true;
    await page.route(/\/assets\/app-entry-[^/]+\.js$/, (route) =>
      failing ? route.fulfill({ status: 404, body: "" }) : route.continue(),
    );
    await page.goto(`${site.url}/`);
    await page.locator(".startup-failure").waitFor();
    failing = false;
    await page.getByRole("button", { name: "Retry" }).click();
    await page.waitForSelector("main.app-shell");
    assert.equal(await page.locator(".startup-failure").count(), 0);
  });
});
