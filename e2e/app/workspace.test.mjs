// The application as a person uses it: the first start shows the welcome
// screen, a theme is chosen, a folder is added, a note is opened in the
// visual editor and typed in, and the file on disk gets the new text, its
// line endings and front matter unchanged, after the save delay and before
// the app exits on quit. Switching to the source and back writes nothing;
// typing in the source keeps the note's line endings; opening another note
// right after typing keeps each edit in its own file. Edits recovered after
// a kill survive typing under their notice and an outside change of the
// file: Restore keeps the file's newer text until Keep mine.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, launchMounted, openFolderAndWait, VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../lib/env.mjs";

const ORIGINAL = "---\r\ntitle: Plan\r\ntags: [work]\r\n---\r\n# Plan\r\n\r\nFirst line.\r\n";
// A 2×2 PNG.
const DOT_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function element(app, selector, using = "css selector") {
  return app.webdriver("POST", "/element", { using, value: selector }).then((found) => Object.values(found)[0]);
}

const click = (app, selector, using) => app.click(selector, using);

async function type(app, selector, text) {
  await app.webdriver("POST", `/element/${await element(app, selector)}/value`, { text });
}

/** Types at the end of the visual editor's last block, as a person clicking there would. */
async function typeInVisualEditor(app, text) {
  await explained(app, () => app.execute(`
    const surface = document.querySelector(arguments[0]);
    surface.focus();
    const walker = document.createTreeWalker(surface.lastElementChild, NodeFilter.SHOW_TEXT);
    let last = null;
    while (walker.nextNode()) last = walker.currentNode;
    const range = document.createRange();
    range.setStart(last, last.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`, VISUAL));
  await type(app, VISUAL, text);
}

/**
 * What the page shows of the open note, for a failure's message: the note
 * named in the top bar, the mode, the status, any toast, and the visual
 * editor's blocks.
 */
const editorState = (app) =>
  app.execute(`
    const root = document.querySelector(".tarnel-milkdown-root");
    const surface = root?.querySelector("[contenteditable='true']");
    return {
      note: document.querySelector(".topbar .filename")?.textContent ?? null,
      hidden: root?.classList.contains("hidden") ?? null,
      source: document.querySelector(".tarnel-source-editor") !== null,
      status: document.querySelector(".status-copy")?.textContent ?? null,
      toasts: [...document.querySelectorAll("[data-scope='toast'][data-part='root']")].map((toast) => toast.textContent),
      roots: document.querySelectorAll(".tarnel-milkdown-root").length,
      editors: document.querySelectorAll(".tarnel-milkdown-root [contenteditable='true']").length,
      loading: document.querySelector(".editor-canvas")?.classList.contains("loading") ?? null,
      blocks: surface ? [...surface.children].map((block) => block.outerHTML.slice(0, 200)) : null,
      errors: window.__pageErrors ?? null,
    };`);

/** Keeps the page's uncaught errors and console errors, for a failure's message. */
const recordPageErrors = (app) =>
  app.execute(`
    const errors = (window.__pageErrors = []);
    const keep = (text) => errors.length < 50 && errors.push(String(text).slice(0, 500));
    addEventListener("error", (event) => keep(event.message));
    addEventListener("unhandledrejection", (event) => keep(event.reason?.stack ?? event.reason));
    const error = console.error.bind(console);
    console.error = (...args) => {
      keep(args.map((arg) => arg?.stack ?? arg).join(" "));
      error(...args);
    };`);

/** Runs `step`; its failure also says what the editor showed and what the app wrote to its error output. */
async function explained(app, step) {
  try {
    return await step();
  } catch (error) {
    const state = await editorState(app).catch((reason) => String(reason));
    error.message += `\nthe editor: ${JSON.stringify(state, null, 1)}\nthe app's error output:\n${app.stderr().slice(-4000)}`;
    throw error;
  }
}

const waitForEditor = (app, script, options, ...args) => explained(app, () => app.waitFor(script, options, ...args));

const visualText = (app) => app.execute("return document.querySelector(arguments[0])?.innerText ?? null", VISUAL);
const status = (app) => app.execute("return document.querySelector('.status-copy').textContent");

describe("the workspace in the real app", () => {
  let app;
  let sandbox;
  let notes;
  let note;

  before(async () => {
    sandbox = isolatedEnv();
    notes = join(sandbox.home, "Notes");
    mkdirSync(notes);
    note = join(notes, "Plan.md");
    writeFileSync(note, ORIGINAL);
    // A second note showing a picture of the folder (listed after Plan.md, so Plan.md opens first).
    mkdirSync(join(notes, "img"));
    writeFileSync(join(notes, "img", "dot.png"), Buffer.from(DOT_PNG, "base64"));
    writeFileSync(join(notes, "Zoo.md"), "# Zoo\n\n![A dot](img/dot.png)\n");
    app = await launchMounted(sandbox);
    await recordPageErrors(app);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("welcomes a first start, keeps the chosen theme and scheme and leaves on Continue", async () => {
    await app.waitFor("return document.querySelector('.onboarding-screen') !== null");
    await app.waitFor("return document.fonts.status === 'loaded'");
    captureScreen(join(repoRoot, "build/app-onboarding-light.png"), app.appEnv);
    await click(app, ".onboarding-screen .theme-card:nth-child(2)");
    await click(app, "//*[contains(@class,'onboarding-screen')]//label[normalize-space(.)='Dark']", "xpath");
    await click(app, ".onboarding-continue");
    await app.waitFor("return document.querySelector('.onboarding-screen') === null");
    const state = await app.execute(`return {
      onboarded: localStorage.getItem("tarnel.onboarded"),
      scheme: document.documentElement.dataset.scheme,
      theme: document.documentElement.dataset.theme,
      chosen: localStorage.getItem("tarnel.editorTheme"),
      intro: document.querySelector(".empty-state")?.textContent ?? "" }`);
    assert.equal(state.onboarded, "true");
    assert.equal(state.scheme, "dark");
    assert.equal(state.theme, state.chosen);
    assert.match(state.intro, /Add Markdown folders or files/);
  });

  it("opens the first note of an added folder in the visual editor and saves typed text after the delay", async () => {
    // The shell's event for paths the system opened with the app (a folder here).
    await openFolderAndWait(app, notes, "First line.");
    assert.equal(await app.execute("return document.querySelector('.topbar .filename').textContent"), "Plan");
    await typeInVisualEditor(app, "Typed here.");
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Edited'");
    // Not at once: the save waits for a pause in typing.
    assert.equal(readFileSync(note, "utf8"), ORIGINAL);
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'", { timeout: 5000 });
    assert.equal(readFileSync(note, "utf8"), ORIGINAL.replace("First line.", "First line.Typed here."));
    await app.waitFor("return document.fonts.status === 'loaded'");
    captureScreen(join(repoRoot, "build/app-visual-editor-dark.png"), app.appEnv);
  });

  it("writes nothing when the note is switched to its source and back", async () => {
    const before = { bytes: readFileSync(note), mtime: statSync(note).mtimeMs };
    const shown = await visualText(app);
    await click(app, ".mode-toggle");
    await app.waitFor("return document.querySelector('.tarnel-source-editor') !== null");
    // Only the source shows; the visual editor waits, hidden, with its document as it was.
    assert.deepEqual(
      await app.execute(`const root = document.querySelector('.tarnel-milkdown-root');
        return { height: root.getBoundingClientRect().height, ariaHidden: root.getAttribute('aria-hidden') };`),
      { height: 0, ariaHidden: "true" },
    );
    captureScreen(join(repoRoot, "build/app-source-mode-dark.png"), app.appEnv);
    await click(app, ".mode-toggle");
    await app.waitFor("return document.querySelector('.tarnel-source-editor') === null");
    assert.equal(await visualText(app), shown);
    // Longer than the save delay: a write would have happened by now.
    const until = Date.now() + 2500;
    while (Date.now() < until) {
      assert.equal(await status(app), "Saved");
      await sleep(100);
    }
    assert.deepEqual({ bytes: readFileSync(note), mtime: statSync(note).mtimeMs }, before);
  });

  it("keeps the note's CRLF line endings for text typed in the source", async () => {
    const before = readFileSync(note, "utf8");
    await click(app, ".mode-toggle");
    await app.waitFor("return document.querySelector('.tarnel-source-editor') !== null");
    // The text area shows plain line breaks; the caret is put at its end, as a person pressing Ctrl+End would.
    assert.equal(
      await app.execute(`const area = document.querySelector('.tarnel-source-editor');
        area.setSelectionRange(area.value.length, area.value.length);
        return area.value;`),
      before.replace(/\r\n/g, "\n"),
    );
    await type(app, ".tarnel-source-editor", "Source line.");
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'", { timeout: 5000 });
    await waitForFile(note, `${before}Source line.`);
    await click(app, ".mode-toggle");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('Source line.')", {}, VISUAL);
  });

  it("shows a picture of the folder in another note, served to the editor from the library", async () => {
    await click(app, "//button[contains(@class,'tree-row')][normalize-space(.)='Zoo.md']", "xpath");
    const image = await app.waitFor(
      `const image = document.querySelector(arguments[0] + " .tarnel-image-node img");
       return image?.complete && image.naturalWidth > 0 && { src: image.src, width: image.naturalWidth };`,
      { timeout: 15000 },
      VISUAL,
    );
    assert.deepEqual(image, { src: `asset://localhost/${encodeURIComponent(join(notes, "img", "dot.png"))}`, width: 2 });
    await click(app, "//button[contains(@class,'tree-row')][normalize-space(.)='Plan.md']", "xpath");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('Source line.')", {}, VISUAL);
  });

  it("keeps each note's edit in its own file when another note is opened right after typing", async () => {
    const zoo = join(notes, "Zoo.md");
    const planBefore = readFileSync(note, "utf8");
    const zooBefore = readFileSync(zoo, "utf8");
    // Not yet saved when the other note opens in the same editor.
    await typeInVisualEditor(app, " Plan words.");
    await click(app, "//button[contains(@class,'tree-row')][normalize-space(.)='Zoo.md']", "xpath");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.querySelector('h1')?.textContent === 'Zoo'", { timeout: 15000 }, VISUAL);
    await app.execute(`
      const heading = document.querySelector(arguments[0]).querySelector("h1");
      heading.closest("[contenteditable='true']").focus();
      getSelection().collapse(heading.firstChild, heading.firstChild.length);`, VISUAL);
    await type(app, VISUAL, " keeper");
    await waitForFile(zoo, zooBefore.replace("# Zoo", "# Zoo keeper"));
    await waitForFile(note, planBefore.replace("Source line.", "Source line. Plan words."));
    await click(app, "//button[contains(@class,'tree-row')][normalize-space(.)='Plan.md']", "xpath");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('Plan words.')", {}, VISUAL);
    assert.ok(!(await visualText(app)).includes("keeper"));
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'", { timeout: 5000 });
    assert.equal(readFileSync(zoo, "utf8"), zooBefore.replace("# Zoo", "# Zoo keeper"));
    assert.equal(readFileSync(note, "utf8"), planBefore.replace("Source line.", "Source line. Plan words."));
  });

  it("writes a pending edit of the visual editor before the app exits on quit", async () => {
    const before = readFileSync(note, "utf8");
    await typeInVisualEditor(app, " Last words.");
    assert.equal(readFileSync(note, "utf8"), before);
    app.signal("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.equal(readFileSync(note, "utf8"), `${before} Last words.`);
  });
});

/** Waits until the file holds `text` (a save runs after the status line says so). */
async function waitForFile(path, text, timeout = 5000) {
  const started = Date.now();
  while (readFileSync(path, "utf8") !== text) {
    if (Date.now() - started > timeout) assert.equal(readFileSync(path, "utf8"), text);
    await sleep(20);
  }
}

/** Every file under `dir`, recursively. */
function filesUnder(dir) {
  try {
    return readdirSync(dir, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isFile())
      .map((entry) => join(entry.parentPath, entry.name));
  } catch {
    return [];
  }
}

describe("recovering edits after the app was killed", () => {
  let app;
  let sandbox;

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("offers the unsaved edits at the next start and Restore gives them back", async () => {
    sandbox = isolatedEnv();
    const notes = join(sandbox.home, "Notes");
    mkdirSync(notes);
    const note = join(notes, "Plan.md");
    writeFileSync(note, ORIGINAL);
    app = await launchMounted(sandbox, { onboard: true });
    await openFolderAndWait(app, notes, "First line.");
    // The note fades in once it is loaded: the picture shows it as a person reads it.
    await app.waitFor("return document.fonts.status === 'loaded' && getComputedStyle(document.querySelector('.editor-canvas')).opacity === '1'");
    captureScreen(join(repoRoot, "build/app-visual-editor-light.png"), app.appEnv);
    await typeInVisualEditor(app, " Not yet saved.");
    // Killed once the snapshot is written (after 1 s) and before the file is (after 1.5 s).
    const recovery = join(sandbox.home, "data");
    const started = Date.now();
    while (!filesUnder(recovery).some((file) => file.includes("/recovery/"))) {
      assert.ok(Date.now() - started < 5000, "no recovery snapshot was written");
      await sleep(10);
    }
    app.signal("SIGKILL");
    await app.exited;
    await app.stop();
    assert.equal(readFileSync(note, "utf8"), ORIGINAL, "the file was saved before the kill; nothing to recover");
    const typed = ORIGINAL.replace("First line.", "First line. Not yet saved.");

    app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
    await app.waitFor("return document.querySelector('.conflict-notice')?.textContent.includes('Recovered unsaved changes.')", {
      timeout: 15000,
    });
    await click(app, "//*[contains(@class,'conflict-notice')]//button[normalize-space(.)='Restore']", "xpath");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('First line. Not yet saved.')", {}, VISUAL);
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'", { timeout: 5000 });
    await waitForFile(note, typed);
  });
});

describe("recovered edits over a file changed outside, typed into before Restore", () => {
  let app;
  let sandbox;

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  /** The texts the note's recovery snapshot holds: what was typed last, and recovered edits still waiting. */
  function snapshotTexts(recovery) {
    const file = filesUnder(recovery).find((path) => path.includes("/recovery/") && path.endsWith("Plan.md.json"));
    if (!file) return [];
    const record = JSON.parse(readFileSync(file, "utf8"));
    return [record.markdown, record.recovered?.markdown].filter((text) => typeof text === "string");
  }

  const noticeText = (app) =>
    app.execute("return [...document.querySelectorAll('.conflict-notice > span')].map((span) => span.textContent)");

  it("keeps the recovered edits, the outside line and the new typing, and writes over the file only on Keep mine", async () => {
    sandbox = isolatedEnv();
    const notes = join(sandbox.home, "Notes");
    mkdirSync(notes);
    const note = join(notes, "Plan.md");
    writeFileSync(note, ORIGINAL);
    const recovery = join(sandbox.home, "data");
    app = await launchMounted(sandbox, { onboard: true });
    await openFolderAndWait(app, notes, "First line.");
    await typeInVisualEditor(app, " Not yet saved.");
    const started = Date.now();
    while (snapshotTexts(recovery).length === 0) {
      assert.ok(Date.now() - started < 5000, "no recovery snapshot was written");
      await sleep(10);
    }
    app.signal("SIGKILL");
    await app.exited;
    await app.stop();
    assert.equal(readFileSync(note, "utf8"), ORIGINAL, "the file was saved before the kill; nothing to recover");
    const recovered = ORIGINAL.replace("First line.", "First line. Not yet saved.");

    // Another program adds a line while the app is not running.
    const outside = `${ORIGINAL}\r\nAdded elsewhere.\r\n`;
    writeFileSync(note, outside);
    app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
    await recordPageErrors(app);
    await app.waitFor("return document.querySelector('.conflict-notice')?.textContent.includes('Recovered unsaved changes.')", {
      timeout: 15000,
    });
    assert.deepEqual(await noticeText(app), ["Recovered unsaved changes. The file has changed since they were made."]);
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('Added elsewhere.')", {}, VISUAL);

    // Typing under the notice is saved as usual and does not answer it.
    await typeInVisualEditor(app, " Typed now.");
    const started2 = Date.now();
    while (!readFileSync(note, "utf8").includes("Added elsewhere. Typed now.")) {
      assert.ok(Date.now() - started2 < 5000, `the typing was not saved: ${JSON.stringify(readFileSync(note, "utf8"))}`);
      await sleep(20);
    }
    const typed = readFileSync(note, "utf8");
    assert.equal(typed, outside.replace("Added elsewhere.", "Added elsewhere. Typed now."));
    await sleep(1000);
    assert.deepEqual(await noticeText(app), ["Recovered unsaved changes. The file has changed since they were made."]);
    assert.ok(snapshotTexts(recovery).includes(recovered), "the recovered edits left the snapshot");

    await click(app, "//*[contains(@class,'conflict-notice')]//button[normalize-space(.)='Restore']", "xpath");
    await waitForEditor(app, "return document.querySelector(arguments[0])?.innerText.includes('First line. Not yet saved.')", {}, VISUAL);
    await app.waitFor("return document.querySelector('.conflict-notice')?.textContent.includes('Restored the recovered changes.')");
    assert.deepEqual(await noticeText(app), [
      "Restored the recovered changes. The file still has its newer text: Reload to go back to it, or Keep mine to save the restored changes over it.",
    ]);
    assert.equal(await status(app), "External change");
    await sleep(2500);
    assert.equal(readFileSync(note, "utf8"), typed, "the file was written over before Keep mine");

    await click(app, "//*[contains(@class,'conflict-notice')]//button[normalize-space(.)='Keep mine']", "xpath");
    await waitForFile(note, recovered);
    await app.waitFor("return document.querySelector('.status-copy').textContent === 'Saved'", { timeout: 5000 });
    assert.equal(await app.execute("return document.querySelector('.conflict-notice')"), null);
  });
});
