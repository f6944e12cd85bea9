// Links and attachments of the open note in the real app: pictures show from
// the library folder and from nowhere else, a note link opens its note at the
// heading it names, an unresolved link creates its note after a question,
// the link dialog edits the note, and an attached file opens in the default
// application, never in a web view.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFiles, VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { captureScreen } from "../lib/screen.mjs";
import { installFakeOpener } from "../lib/fake-opener.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

// A 2×2 PNG.
const DOT_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
const INDEX =
  "# Index\n\nSee [[Zeta#Deep]] and [[Beta]] on @date(2024-05-01).\n\n" +
  "![In](img/dot.png) ![Out](../Secret/dot.png) ![Linked](linked/dot.png)\n\n![[report.txt]]\n";
const ZETA = `# Zeta\n\n${Array.from({ length: 80 }, (_, i) => `Paragraph ${i + 1}.`).join("\n\n")}\n\n## Deep\n\nBottom.\n`;

describe("links and attachments in the real app", () => {
  let app;
  let sandbox;
  let notes;
  let opened;

  const filename = () => app.execute("return document.querySelector('.topbar .filename')?.textContent ?? null");
  const waitForNote = (name) =>
    app.waitFor("return document.querySelector('.topbar .filename')?.textContent === arguments[0]", { timeout: 15000 }, name);
  /** Opens the note `name` from the library list, the way a person would. */
  const openFromList = async (name) => {
    const rows = await app.execute(
      `const rows = [...document.querySelectorAll(".sidebar button")];
       rows.find((el) => el.textContent.trim() === arguments[0] + ".md")?.click();
       return rows.map((el) => el.textContent.trim() + (el.closest("[inert]") ? " (inert)" : ""));`,
      name,
    );
    await explained(() => waitForNote(name), rows);
  };
  /** Runs `step`; its failure also says where the focus and the headings were, and what the app wrote to its error output. */
  const explained = async (step, more) => {
    try {
      return await step();
    } catch (error) {
      const state = await app.execute(`return {
        focused: document.activeElement?.outerHTML.slice(0, 120),
        note: document.querySelector('.topbar .filename')?.textContent,
        canvas: document.querySelector('.editor-canvas')?.className,
        editors: document.querySelectorAll('.tarnel-milkdown-root').length,
        text: document.querySelector('.tarnel-milkdown-root')?.innerText.slice(0, 200),
        source: document.querySelector('.tarnel-source-editor')?.value.slice(0, 200),
        headings: [...document.querySelectorAll(".tarnel-milkdown-root h1, .tarnel-milkdown-root h2")].map((h) => [h.textContent, Math.round(h.getBoundingClientRect().top)]),
        toasts: [...document.querySelectorAll("[data-scope='toast'][data-part='root']")].map((toast) => toast.textContent),
      }`);
      error.message += `\n${JSON.stringify({ ...state, more: typeof more === "function" ? more() : more })}\n${app.stderr().slice(-2000)}`;
      throw error;
    }
  };
  const screenshot = (name) => captureScreen(join(repoRoot, `build/${name}.png`), app.appEnv);

  before(async () => {
    sandbox = isolatedEnv();
    opened = installFakeOpener(sandbox.env, sandbox.home, ["text/plain"]);
    notes = join(sandbox.home, "Notes");
    const secret = join(sandbox.home, "Secret");
    mkdirSync(join(notes, "img"), { recursive: true });
    mkdirSync(secret);
    writeFileSync(join(notes, "img", "dot.png"), Buffer.from(DOT_PNG, "base64"));
    writeFileSync(join(secret, "dot.png"), Buffer.from(DOT_PNG, "base64"));
    symlinkSync(secret, join(notes, "linked"));
    writeFileSync(join(notes, "report.txt"), "report");
    writeFileSync(join(notes, "Index.md"), INDEX);
    writeFileSync(join(notes, "Zeta.md"), ZETA);
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, notes);
    await waitForNote("Index");
    await app.waitFor("return document.querySelector(arguments[0])?.innerText.includes('See')", { timeout: 15000 }, VISUAL);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("shows a picture of the library folder, and none from outside it", async () => {
    const images = await app.waitFor(
      `const shown = {};
       for (const alt of ["In", "Out", "Linked"]) {
         const holder = document.querySelector('[data-tarnel-image][data-alt="' + alt + '"]');
         // Every picture starts unavailable until the app has resolved its path.
         if (!holder || holder.getAttribute("data-tarnel-image") === "unavailable") return null;
         const img = holder.querySelector("img");
         if (img && !img.complete) return null;
         shown[alt] = { state: holder.getAttribute("data-tarnel-image"), width: img?.naturalWidth ?? 0 };
       }
       return shown;`,
      { timeout: 10000 },
    );
    assert.deepEqual(images, { In: { state: "resolved", width: 2 }, Out: { state: "missing", width: 0 }, Linked: { state: "missing", width: 0 } });
    // Asked for directly, the shell serves no file outside the grants.
    const direct = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = new Image();
       img.onload = () => done(img.naturalWidth);
       img.onerror = () => done("refused");
       img.src = "asset://localhost/" + encodeURIComponent(arguments[0]);`,
      join(sandbox.home, "Secret", "dot.png"),
    );
    assert.equal(direct, "refused");
  });

  it("opens the note a link names, at its heading", async () => {
    await app.click(`//*[@data-tarnel-wiki-label and normalize-space(.)='Zeta']`, "xpath");
    await waitForNote("Zeta");
    await explained(() => app.waitFor(
      `const heading = [...document.querySelectorAll(".tarnel-milkdown-root h2")].find((h) => h.textContent.trim() === "Deep");
       const title = document.querySelector(".tarnel-milkdown-root h1");
       if (!heading || !title) return false;
       // Scrolled down to the heading: the note's title has left the view, the heading is in it.
       const { top, bottom } = heading.getBoundingClientRect();
       return title.getBoundingClientRect().bottom < 0 && top >= 0 && bottom <= innerHeight;`,
      { timeout: 10000 },
    ));
    screenshot("app-links-heading-revealed");
    await openFromList("Index");
  });

  it("creates the note of an unresolved link after asking", async () => {
    await app.waitFor("return document.querySelector('[data-tarnel-wiki-link] [aria-label=\"Beta, unresolved note link\"]') !== null");
    // The label's keyboard activation, as a person tabbing to the link and pressing Enter.
    await app.execute(`const label = document.querySelector('[data-tarnel-wiki-link] [aria-label="Beta, unresolved note link"]');
      label.focus();
      setTimeout(() => label.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })));`);
    let question;
    for (const until = Date.now() + 5000; question === undefined && Date.now() < until; ) {
      question = await app.webdriver("GET", "/alert/text").catch(() => undefined);
    }
    assert.equal(question, "Create \u201cBeta\u201d?");
    await app.webdriver("POST", "/alert/accept", {});
    // An empty note has no title: the top bar names its file.
    await explained(() => app.waitFor("return document.querySelector('.topbar .filename')?.textContent.endsWith('Beta.md')", { timeout: 10000 }), () => ({ created: existsSync(join(notes, "Beta.md")), index: readFileSync(join(notes, "Index.md"), "utf8") }));
    assert.equal(readFileSync(join(notes, "Beta.md"), "utf8"), "");
    // The link already named the new note's path: the note keeps its text.
    assert.match(readFileSync(join(notes, "Index.md"), "utf8"), /\[\[Beta\]\]/);
    await openFromList("Index");
  });

  it("edits a link through its dialog", async () => {
    await app.execute(`document.querySelector("button[data-tarnel-wiki-edit][aria-label='Edit link Zeta']").click()`);
    await app.waitFor("return document.querySelector('.editor-form-dialog') !== null");
    await app.waitFor("return document.fonts.status === 'loaded'");
    screenshot("app-link-dialog-light");
    // The same dialog in the dark scheme.
    await app.execute(`document.documentElement.dataset.scheme = "dark"`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    screenshot("app-link-dialog-dark");
    await app.execute(`document.documentElement.dataset.scheme = "light"`);
    await app.execute(`
      const input = document.activeElement;
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(input, "Zeta#Deep");
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const label = document.querySelectorAll(".editor-form-dialog input")[1];
      set.call(label, "the deep end");
      label.dispatchEvent(new Event("input", { bubbles: true }));`);
    await app.click(`//*[contains(@class,'editor-form-dialog')]//button[normalize-space(.)='Apply']`, "xpath");
    await app.waitFor("return document.querySelector('.editor-form-dialog') === null");
    // Written after the save delay.
    for (const until = Date.now() + 5000; !readFileSync(join(notes, "Index.md"), "utf8").includes("|the deep end") && Date.now() < until; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.match(readFileSync(join(notes, "Index.md"), "utf8"), /\[\[Zeta#Deep\|the deep end\]\]/);
  });

  it("opens an attached file in the default application", async () => {
    await app.waitFor("return document.querySelector('.tarnel-attachment-chip[data-url]') !== null", { timeout: 10000 });
    const before = opened().length;
    await app.click(".tarnel-attachment-chip");
    const until = Date.now() + 5000;
    while (opened().length === before && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual(opened().slice(before), [join(notes, "report.txt")], app.stderr().slice(-1500));
    assert.equal(await app.execute("return location.href"), "tarnel://localhost/index.html");
  });
});
