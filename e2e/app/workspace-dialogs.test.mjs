// The workspace's own dialogs as a person meets them in the real app: the
// note chooser of a link that matches two notes opens the note chosen in it,
// the chooser and the image viewer give the focus back to what opened them
// however they are closed, the date-shortcut hint shows as the alert it is,
// and with no note open the empty state offers a new note. Screenshots of the
// hint and the empty state, light and dark, go to build/.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchMounted, openFiles, writeFiles, VISUAL_EDITOR as VISUAL } from "../lib/app-process.mjs";
import { captureScreen, showScheme } from "../lib/screen.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

// A 2×2 PNG.
const DOT_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
const ESCAPE = "\uE00C";
const CONTROL = "\uE009";

describe("the workspace's dialogs in the real app", () => {
  let app;
  let sandbox;

  const keys = (...sequence) =>
    app.webdriver("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [...sequence.map((value) => ({ type: "keyDown", value })), ...sequence.reverse().map((value) => ({ type: "keyUp", value }))],
        },
      ],
    });
  const typeKeys = (text) =>
    app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const waitForNote = (title) =>
    explained(() => app.waitFor("return document.querySelector('.topbar .filename')?.textContent === arguments[0]", { timeout: 15000 }, title));
  const focused = () =>
    app.execute(`const el = document.activeElement;
      return { tag: el?.tagName, label: el?.getAttribute("aria-label"), inEditor: !!el?.closest(".tarnel-milkdown-root"),
        image: el?.getAttribute("data-tarnel-image") ?? null, text: el?.textContent.trim().slice(0, 40) };`);
  const pageErrors = () => app.execute("return window.__pageErrors");
  /** Runs `step`; its failure also says where the focus was and what the page threw. */
  const explained = async (step) => {
    try {
      return await step();
    } catch (error) {
      error.message += `\n${JSON.stringify({ focused: await focused(), errors: await pageErrors() })}\n${app.stderr().slice(-1500)}`;
      throw error;
    }
  };
  const screenshot = (name) => captureScreen(join(repoRoot, `build/${name}.png`), app.appEnv);
  const inBothSchemes = async (name) => {
    await app.waitFor("return document.fonts.status === 'loaded'");
    for (const scheme of ["light", "dark"]) {
      await showScheme(app, scheme);
      await new Promise((resolve) => setTimeout(resolve, 300));
      screenshot(`${name}-${scheme}`);
    }
    await showScheme(app, "light");
  };
  const clickLink = (label) => app.click(`//*[@data-tarnel-wiki-label and normalize-space(.)='${label}']`, "xpath");
  const openFromList = async (name) => {
    await app.execute(
      `[...document.querySelectorAll(".sidebar button")].find((el) => el.textContent.trim() === arguments[0])?.click()`,
      name,
    );
  };

  before(async () => {
    sandbox = isolatedEnv();
    const files = {
      "Index.md": "# Index\n\nSee [[Zoo]] here.\n\n![Dot](img/dot.png)\n",
      "A/Zoo.md": "# Zoo in A\n",
      "B/Zoo.md": "# Zoo in B\n",
      "Long.md": `# Long title\n\nDue\n\n${Array.from({ length: 200 }, (_, i) => `Paragraph ${i + 1} of a long note.`).join("\n\n")}\n`,
    };
    // Enough notes that the library's list scrolls far.
    for (let i = 0; i < 300; i++) files[`n${String(i).padStart(3, "0")}.md`] = `# N${i}\n`;
    const notes = writeFiles(join(sandbox.home, "Notes"), files);
    writeFiles(join(notes, "img"), { "dot.png": Buffer.from(DOT_PNG, "base64") });
    app = await launchMounted(sandbox, { onboard: true });
    await app.execute(`
      const errors = (window.__pageErrors = []);
      const keep = (text) => errors.length < 50 && errors.push(String(text).slice(0, 300));
      addEventListener("error", (event) => keep(event.message));
      addEventListener("unhandledrejection", (event) => keep(event.reason?.stack ?? event.reason));`);
    await openFiles(app, notes);
    // The folder opens at its first note in path order.
    await waitForNote("Zoo in A");
    await openFromList("Index.md");
    await waitForNote("Index");
    await app.waitFor("return document.querySelector(arguments[0])?.innerText.includes('See')", { timeout: 15000 }, VISUAL);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("opens the note chosen for a link that matches two notes", async () => {
    await clickLink("Zoo");
    const options = await explained(() =>
      app.waitFor(`const options = [...document.querySelectorAll(".destination-chooser [role=option]")];
        return options.length > 0 && options.map((option) => option.textContent);`),
    );
    assert.deepEqual(options, ["ZooA/Zoo.md", "ZooB/Zoo.md"]);
    assert.deepEqual((await focused()).text, "ZooA/Zoo.md");
    await app.click(`//*[contains(@class,'destination-chooser')]//*[@role='option'][2]`, "xpath");
    await waitForNote("Zoo in B");
    assert.equal(await app.execute("return document.querySelector('.destination-chooser')"), null);
    assert.deepEqual(await pageErrors(), []);
    await openFromList("Index.md");
    await waitForNote("Index");
  });

  // [how the dialog is closed]
  for (const how of ["×", "Escape"]) {
    it(`gives the focus back to the link when the note chooser is closed with ${how}`, async () => {
      await clickLink("Zoo");
      await app.waitFor("return document.querySelector('.destination-chooser') !== null");
      if (how === "×") await app.click("[aria-label='Close note chooser']");
      else await keys(ESCAPE);
      await app.waitFor("return document.querySelector('.destination-chooser') === null");
      await explained(() => app.waitFor("return document.activeElement?.closest('.tarnel-milkdown-root') != null", { timeout: 3000 }));
      assert.equal(await app.execute("return document.querySelector('.topbar .filename').textContent"), "Index");
      assert.deepEqual(await pageErrors(), []);
    });

    it(`gives the focus back to the picture when the image viewer is closed with ${how}`, async () => {
      await app.waitFor("return document.querySelector('[data-tarnel-image=\"resolved\"] img')?.complete", { timeout: 10000 });
      await app.click("[data-tarnel-image='resolved']");
      await app.waitFor("return document.querySelector('.image-viewer') !== null");
      await explained(() => app.waitFor("return document.activeElement?.getAttribute('aria-label') === 'Close image preview'", { timeout: 3000 }));
      if (how === "×") await app.click("[aria-label='Close image preview']");
      else await keys(ESCAPE);
      await app.waitFor("return document.querySelector('.image-viewer') === null");
      await explained(() => app.waitFor("return document.activeElement?.getAttribute('data-tarnel-image') === 'resolved'", { timeout: 3000 }));
      assert.deepEqual(await pageErrors(), []);
    });
  }

  it("opens a long note at its top, after a short note and after another long one scrolled down", async () => {
    const opened = () =>
      app.execute(`const title = document.querySelector(".tarnel-milkdown-root h1");
        const bar = document.querySelector(".topbar").getBoundingClientRect().bottom;
        return { scrollY, titleShown: !!title && title.getBoundingClientRect().top >= bar };`);
    // [how far the note open before was scrolled]: Index first, then Long itself.
    for (const scrolled of [0, 2000]) {
      await app.execute("window.scrollTo(0, arguments[0])", scrolled);
      await openFromList("Index.md");
      await waitForNote("Index");
      await openFromList("Long.md");
      await waitForNote("Long title");
      await app.waitFor("return document.querySelectorAll('.tarnel-milkdown-root p').length > 20", { timeout: 10000 });
      // The rest of the note comes in turns after the first screen: none of them may move the page.
      for (let i = 0; i < 5; i++) {
        assert.deepEqual(await opened(), { scrollY: 0, titleShown: true }, `scrolled ${scrolled} before`);
        await new Promise((resolve) => setTimeout(resolve, 150));
      }
    }
  });

  it("shows the date-shortcut hint as an alert above the note", async () => {
    await app.execute(
      `const paragraph = [...document.querySelectorAll(arguments[0] + " p")].find((p) => p.textContent === "Due");
       const range = document.createRange();
       range.selectNodeContents(paragraph);
       range.collapse(false);
       paragraph.closest("[contenteditable]").focus();
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
      VISUAL,
    );
    await typeKeys(" @today ");
    const hint = await explained(() =>
      app.waitFor(`const hint = document.querySelector(".feature-hint");
        if (!hint) return null;
        const style = getComputedStyle(hint);
        return { background: style.backgroundColor, border: style.borderTopWidth, radios: hint.querySelectorAll("input[type=radio]").length,
          labels: [...hint.querySelectorAll("[data-part=item-text]")].map((item) => item.textContent),
          checked: hint.querySelector("input[type=radio]:checked")?.value };`, { timeout: 10000 }),
    );
    // Styled as the kit's alert, its choice as the kit's segmented control, not bare radio buttons.
    assert.notEqual(hint.background, "rgba(0, 0, 0, 0)");
    assert.deepEqual(hint.labels, ["Off", "Plain text", "Formatted"]);
    assert.equal(hint.radios, 3);
    await inBothSchemes("app-date-hint");
    // Scrolled to the end of the note while it shows, the library still reaches from the top bar to the window's foot.
    await app.execute("window.scrollTo(0, document.documentElement.scrollHeight)");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const layout = await app.execute(`const sidebar = document.querySelector(".sidebar").getBoundingClientRect();
      return { scrolled: scrollY > 0, sidebarTop: sidebar.top, sidebarBottom: sidebar.bottom, innerHeight,
        wider: document.documentElement.scrollWidth > innerWidth };`);
    // The note's height may end in a fraction of a pixel while the page scrolls by whole ones: at the very
    // end the library may stand that fraction higher, which nobody sees.
    const within = (value, expected) => Math.abs(value - expected) < 1;
    assert.deepEqual(
      { ...layout, sidebarTop: within(layout.sidebarTop, 48), sidebarBottom: within(layout.sidebarBottom, layout.innerHeight) },
      { scrolled: true, sidebarTop: true, sidebarBottom: true, innerHeight: layout.innerHeight, wider: false },
    );
    await app.execute("window.scrollTo(0, 0)");
    await app.click("[aria-label='Close date shortcuts guidance']");
    await app.waitFor("return document.querySelector('.feature-hint') === null");
  });

  it("offers a new note in the empty state, and its name field takes the keys in view", async () => {
    await keys(CONTROL, "w");
    await explained(() => app.waitFor("return document.querySelector('.empty-state') !== null", { timeout: 10000 }));
    const texts = await app.execute("return [...document.querySelectorAll('.empty-state p, .empty-state button')].map((el) => el.textContent)");
    assert.deepEqual(texts, ["No note open.", "New note"]);
    await inBothSchemes("app-empty-state");
    // The library's list scrolled to its end: the new note's row is at its top, far above.
    // The list grows as it nears its end: scrolled again until it is far down.
    await app.waitFor(
      `const rows = document.querySelectorAll(".sidebar .tree-row");
       rows[rows.length - 1].scrollIntoView();
       return document.querySelector(".sidebar .note-list").scrollTop > 2000;`,
      { timeout: 10000 },
    );
    await app.click("//*[contains(@class,'empty-state')]//button[normalize-space(.)='New note']", "xpath");
    const field = await explained(() =>
      app.waitFor(`const el = document.activeElement;
        if (el?.getAttribute("aria-label") !== "New note name") return null;
        const box = el.getBoundingClientRect();
        return { value: el.value, visible: box.top >= 0 && box.bottom <= innerHeight };`, { timeout: 5000 }),
    );
    assert.deepEqual(field, { value: "Untitled", visible: true });
    await keys(ESCAPE);
    await app.waitFor("return document.querySelector('.new-note-row') === null");
    assert.deepEqual(await pageErrors(), []);
  });
});
