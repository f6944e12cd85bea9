// The parts the editor's controller is built from, on a real editor with the
// dialect and the kit's features as the editor host adds them: the kit's
// controls named and reachable from the keyboard, Tab leaving the editor,
// note links styled from the note index, images resolved through the host,
// edit-session commits, formatting commands, link clicks and copy as
// Markdown — checked by what a person sees, hears or gets in the note.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";


const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("editor-host-fixture")));

async function open(markdown, options = {}, { scheme = "light", width = 1000, height = 800 } = {}) {
  const context = await site.browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => typeof window.__mount === "function");
  await page.evaluate(([markdown, options]) => window.__mount(markdown, options), [markdown, options]);
  return page;
}

/** Selects from the start of `fromText` to the end of `toText` (each inside one text node). */
async function select(page, fromText, toText = fromText) {
  await page.evaluate(
    ([fromText, toText]) => {
      const view = window.__view();
      const find = (text, end) => {
        let at;
        view.state.doc.descendants((node, pos) => {
          if (at === undefined && node.isText && node.text.includes(text)) at = pos + node.text.indexOf(text) + (end ? text.length : 0);
        });
        if (at === undefined) throw new Error(`no text ${text}`);
        return at;
      };
      const Selection = view.state.selection.constructor;
      view.focus();
      view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, find(fromText, false), find(toText, true))));
    },
    [fromText, toText],
  );
}

/**
 * Brings the pointer over `selector` as a person's does, in several moves:
 * the first one into a fresh editor builds its popups, and the block handle
 * takes its place from the moves after that.
 */
async function pointerOver(page, selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
}

/** Puts the caret right before `text`. */
async function caretAt(page, text) {
  await select(page, text);
  await page.evaluate(() => {
    const view = window.__view();
    const Selection = view.state.selection.constructor;
    view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, view.state.selection.from)));
  });
  // The formatting toolbar the selection showed hides a moment after it collapses; until then Tab may go to it.
  await page.waitForFunction(() => document.querySelector(".milkdown-toolbar[data-show='true']") === null);
}

const text = (page) => page.evaluate(() => window.__fileText());
const note = (name, path, extra = {}) => ({ id: `s:${path}`, path, name, aliases: [], person: false, ...extra });

describe("accessibility of the kit's controls", () => {
  it("names the six toolbar items and reports bold as pressed once it is applied", async () => {
    const page = await open("Some words here\n");
    await select(page, "words");
    await page.waitForSelector(".milkdown-toolbar[data-show='true'] .toolbar-item");
    const names = await page.$$eval(".milkdown-toolbar .toolbar-item", (items) => items.map((item) => item.getAttribute("aria-label")));
    assert.deepEqual(names, ["Bold", "Italic", "Strikethrough", "Inline code", "Inline math", "Link"]);
    const surfaces = await page.evaluate(() => [
      document.querySelector(".ProseMirror").getAttribute("aria-label"),
      document.querySelector(".milkdown-toolbar").getAttribute("role"),
      document.querySelector(".milkdown-toolbar").getAttribute("aria-label"),
    ]);
    assert.deepEqual(surfaces, ["Markdown editor", "toolbar", "Formatting"]);
    await page.click(".milkdown-toolbar .toolbar-item[aria-label='Bold']");
    await page.waitForFunction(() => document.querySelector(".toolbar-item[aria-label='Bold']")?.getAttribute("aria-pressed") === "true");
    assert.equal(await text(page), "Some **words** here\n");
    await page.context().close();
  });

  it("builds the popups on the editor's first use, not at its start; a first click finds them in place, with what it selected", async () => {
    const page = await open("Intro\n");
    const early = await page.evaluate(async () => {
      await window.__mount("Some words here\n");
      const builtAtMount = document.querySelector(".milkdown-toolbar") !== null;
      const view = window.__view();
      const Selection = view.state.selection.constructor;
      view.focus();
      view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, 6, 11)));
      view.dom.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
      return { builtAtMount, builtOnClick: document.querySelector(".milkdown-toolbar") !== null };
    });
    assert.deepEqual(early, { builtAtMount: false, builtOnClick: true });
    await page.waitForSelector(".milkdown-toolbar[data-show='true'] .toolbar-item");
    await page.click(".milkdown-toolbar .toolbar-item[aria-label='Bold']");
    assert.equal(await text(page), "Some **words** here\n");

    // Left alone, the editor builds none of them, however long it is shown; the pointer moving over it builds them.
    await page.evaluate(() => window.__mount("Alone\n"));
    const idle = await page.evaluate(async () => {
      for (let frame = 0; frame < 10; frame++) await new Promise(requestAnimationFrame);
      await new Promise((done) => setTimeout(done, 1200));
      return document.querySelectorAll(".milkdown-toolbar, .milkdown-block-handle, .milkdown-slash-menu").length;
    });
    assert.equal(idle, 0);
    await pointerOver(page, ".ProseMirror p");
    await page.waitForSelector(".milkdown-toolbar", { state: "attached" });
    await page.waitForSelector(".milkdown-block-handle[data-show='true']");
    await page.context().close();
  });

  it("moves Tab out of a paragraph, keeps it inside a list item", async () => {
    const page = await open("Para with [a link](https://example.com) in it\n\n- item\n");
    await caretAt(page, "Para");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "after");
    await caretAt(page, "Para");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "before");

    await caretAt(page, "item");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("ProseMirror")), true);
    await page.context().close();
  });

  it("takes the block handle's items out of the tab order in a narrow window and adds a block with Enter", async () => {
    const page = await open("First\n\nSecond\n");
    await pointerOver(page, ".ProseMirror p >> nth=1");
    await page.waitForSelector(".milkdown-block-handle[data-show='true']");
    const items = () => page.$$eval(".milkdown-block-handle .operation-item", (els) => els.map((el) => [el.getAttribute("aria-label"), el.tabIndex]));
    assert.deepEqual(await items(), [["Add block", 0], ["Move or open block actions", 0]]);
    await page.setViewportSize({ width: 700, height: 800 });
    await page.waitForFunction(() => document.querySelector(".operation-item")?.tabIndex === -1);
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction(() => document.querySelector(".operation-item")?.tabIndex === 0);

    const blocks = () => page.evaluate(() => window.__view().state.doc.childCount);
    const before = await blocks();
    await page.focus(".milkdown-block-handle .operation-item[aria-label='Add block']");
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => window.__view().state.doc.childCount > n, before);
    await page.context().close();
  });
});

describe("note links styled from the note index", () => {
  it("shows a person's icon, announces the link kind and turns resolved when the note appears", async () => {
    const page = await open("Ask [[Ann]] about [[Plan]] and [[Later]]\n", {
      notes: [note("Ann", "People/Ann.md", { person: true, icon: "🦊" }), note("Plan", "A/Plan.md"), note("Plan", "B/Plan.md")],
    });
    const shown = () =>
      page.$$eval("[data-tarnel-wiki-link]", (links) =>
        links.map((link) => {
          const label = link.querySelector("[data-tarnel-wiki-label]");
          return [label.textContent, label.getAttribute("aria-label"), getComputedStyle(link).textDecorationStyle];
        }),
      );
    const [ann, plan, later] = await shown();
    assert.deepEqual(ann.slice(0, 2), ["🦊 Ann", "Ann, link to person note"]);
    assert.deepEqual(plan.slice(0, 2), ["Plan", "Plan, ambiguous note link"]);
    assert.deepEqual(later.slice(0, 2), ["Later", "Later, unresolved note link"]);
    const before = await text(page);
    await page.evaluate(() => window.__host.setNotes([{ id: "s:Later.md", path: "Later.md", name: "Later", aliases: [], person: false }]));
    const [, , laterNow] = await shown();
    assert.deepEqual(laterNow.slice(0, 2), ["Later", "Later, note link"]);
    assert.notEqual(laterNow[2], later[2], "an unresolved link must look different from a resolved one");
    assert.equal(await text(page), before, "restyling never changes the note");
    await page.context().close();
  });
});

describe("images resolved through the host", () => {
  it("shows the picture as a focusable button, and the path when it fails to load", async () => {
    const page = await open("![A cat](pics/cat.png)\n\n![Gone](pics/gone.png)\n");
    const picture = await page.evaluate(() => window.__host.picture());
    await page.evaluate(
      ([picture]) =>
        window.__mount("![A cat](pics/cat.png)\n\n![Again](pics/cat.png)\n\n![Gone](pics/gone.png)\n", {
          answers: { "pics/cat.png": { state: "resolved", url: picture }, "pics/gone.png": { state: "resolved", url: "/no-such.png" } },
        }),
      [picture],
    );
    await page.waitForFunction(() => document.querySelectorAll("[data-tarnel-image='resolved'] img").length === 2);
    await page.waitForFunction(() => [...document.querySelectorAll("[data-tarnel-image='resolved'] img")].every((img) => img.complete && img.naturalWidth > 0));
    await page.waitForFunction(() => document.querySelector("[data-tarnel-image='missing']"));
    const images = await page.$$eval("[data-tarnel-image]", (els) =>
      els.map((el) => [el.getAttribute("data-tarnel-image"), el.tabIndex, el.getAttribute("role"), el.getAttribute("aria-label"), el.textContent]),
    );
    assert.deepEqual(images, [
      ["resolved", 0, "button", "A cat. Open full-size image.", ""],
      ["resolved", 0, "button", "Again. Open full-size image.", ""],
      ["missing", -1, "img", "Gone. Image unavailable.", "Image unavailable: pics/gone.png"],
    ]);
    assert.deepEqual(await page.evaluate(() => window.__host.resolverCalls), [["pics/cat.png", false], ["pics/gone.png", false]]);
    await page.context().close();
  });
});

describe("images added or changed while editing", () => {
  it("are resolved as they appear and again when their path changes", async () => {
    const page = await open("Text\n", { answers: { "a.png": { state: "missing" }, "b.png": { state: "missing" } } });
    await page.evaluate(() => {
      const view = window.__view();
      const image = view.state.schema.nodes.tarnel_image.create({ source: "![](a.png)", path: "a.png", alt: "", width: null, remote: false });
      view.dispatch(view.state.tr.insert(1, image));
    });
    await page.waitForFunction(() => document.querySelector("[data-tarnel-image='missing']")?.textContent === "Image not found: a.png");
    await page.evaluate(() => {
      const view = window.__view();
      let pos = -1;
      view.state.doc.descendants((node, at) => {
        if (node.type.name === "tarnel_image") pos = at;
      });
      view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { source: "![](b.png)", path: "b.png", alt: "", width: null, remote: false }));
    });
    await page.waitForFunction(() => document.querySelector("[data-tarnel-image='missing']")?.textContent === "Image not found: b.png");
    assert.deepEqual(await page.evaluate(() => window.__host.resolverCalls), [["a.png", false], ["b.png", false]]);
    await page.context().close();
  });
});

describe("revealing a heading", () => {
  it("focuses the first heading with that text, letter case and spaces aside", async () => {
    const page = await open("# Intro\n\nText\n\n## Next Steps\n\nMore\n\n## Next steps\n");
    const found = await page.evaluate(() => [window.__host.revealHeading("  next STEPS "), document.activeElement?.tagName, document.activeElement?.tabIndex]);
    assert.deepEqual(found, [true, "H2", -1]);
    assert.equal(await page.evaluate(() => window.__host.revealHeading("Missing")), false);
    await page.context().close();
  });
});

describe("edit-session commits in the editor", () => {
  it("points a created note's link at it after text was typed before the link", async () => {
    const page = await open("See [[Ann#Intro|her]] soon\n");
    await page.evaluate(() => {
      const view = window.__view();
      let pos = -1;
      view.state.doc.descendants((node, at) => {
        if (node.type.name === "tarnel_wiki_link") pos = at;
      });
      window.__host.sessions.registerTransientSession(view, { id: "c1", kind: "create-link", pos, source: "[[Ann#Intro|her]]", stale: false });
    });
    await caretAt(page, "See");
    await page.keyboard.type("Please ");
    const result = await page.evaluate(() => window.__host.sessions.commitCreatedNoteLink(window.__view(), "c1", "People/Ann Smith"));
    assert.deepEqual(result, { state: "success" });
    assert.equal(await text(page), "Please See [[People/Ann Smith#Intro|her]] soon\n");
    await page.keyboard.press("Control+z");
    assert.equal(await text(page), "Please See [[Ann#Intro|her]] soon\n", "one undo takes the commit back whole");
    await page.context().close();
  });
});

describe("activations that open a host dialog", () => {
  it("records a date chip's edit, which a later commit with a new value completes", async () => {
    const page = await open("Due @date(2024-05-02) ok\n");
    await page.click("[data-tarnel-temporal]");
    const [edit] = await page.evaluate(() => window.__host.edits);
    assert.deepEqual({ ...edit, id: typeof edit.id }, { id: "string", kind: "date", value: "2024-05-02", source: "@date(2024-05-02)" });
    const results = await page.evaluate((id) => {
      const { commitDateTokenEdit } = window.__host.sessions;
      return [commitDateTokenEdit(window.__view(), id, "tomorrow"), commitDateTokenEdit(window.__view(), id, "2024-06-30")];
    }, edit.id);
    assert.deepEqual(results, [{ state: "invalid", reason: "Enter a valid date and time." }, { state: "success" }]);
    assert.equal(await text(page), "Due @date(2024-06-30) ok\n");
    await page.context().close();
  });

  it("gives an unresolved note link a create-link session and a resolved one none", async () => {
    const page = await open("[[Ann#Intro|her]] and [[Plan]]\n", { notes: [note("Plan", "Plan.md")] });
    await page.click("[data-source='[[Ann#Intro|her]]'] [data-tarnel-wiki-label]");
    await page.click("[data-source='[[Plan]]'] [data-tarnel-wiki-label]");
    const [ann, plan] = await page.evaluate(() => window.__host.activations);
    assert.equal(ann.resolution.state, "unresolved");
    assert.equal(typeof ann.sessionId, "string");
    assert.equal(plan.resolution.state, "resolved");
    assert.equal("sessionId" in plan, false);
    const result = await page.evaluate((id) => window.__host.sessions.commitCreatedNoteLink(window.__view(), id, "People/Ann"), ann.sessionId);
    assert.deepEqual(result, { state: "success" });
    assert.equal(await text(page), "[[People/Ann#Intro|her]] and [[Plan]]\n");
    await page.context().close();
  });

  it("records a note link's edit from its Edit button, which a commit with a new target completes", async () => {
    const page = await open("Call [[Ann|A]] now\n");
    await page.hover("[data-tarnel-wiki-link]");
    await page.click("[data-tarnel-wiki-edit]");
    const [edit] = await page.evaluate(() => window.__host.edits);
    assert.deepEqual({ ...edit, id: typeof edit.id }, { id: "string", source: "[[Ann|A]]", target: "Ann", label: "A" });
    const result = await page.evaluate((id) => window.__host.sessions.commitWikiLinkEdit(window.__view(), id, "Bea", "  "), edit.id);
    assert.deepEqual(result, { state: "success" });
    assert.equal(await text(page), "Call [[Bea]] now\n");
    await page.context().close();
  });
});

describe("formatting commands", () => {
  it("makes a paragraph an open task, a done task open and an unknown state done", async () => {
    const page = await open("Buy milk\n\n# Later\n\n- [X] Done\n- [?] Maybe\n");
    await select(page, "milk");
    assert.equal(await page.evaluate(() => window.__host.run({ type: "task" })), true);
    await select(page, "Done");
    await page.evaluate(() => window.__host.run({ type: "task" }));
    await select(page, "Maybe");
    await page.evaluate(() => window.__host.run({ type: "task" }));
    assert.match(await text(page), /^[-*] \[ \] Buy milk\n\n# Later\n\n[-*] \[ \] Done\n[-*] \[x\] Maybe\n$/);
    await page.context().close();
  });
});

describe("link clicks", () => {
  it("hands on web, note and relative links, and never a javascript address", async () => {
    const page = await open(
      "[web](https://example.com) [plan](Plan.md#Intro) [proto](//example.com/x) [bad](javascript:alert(1)) [page](help/topics)\n",
      { notes: [note("Plan", "Plan.md")] },
    );
    for (const label of ["web", "plan", "proto", "bad", "page"]) await page.click(`.ProseMirror a:text("${label}")`, { modifiers: ["Control"] });
    const activations = await page.evaluate(() =>
      window.__host.activations.map((a) => (a.kind === "wiki" ? ["wiki", a.source, a.link.heading, a.resolution.state] : ["external", a.url, a.requiresConfirmation])),
    );
    assert.deepEqual(activations, [
      ["external", "https://example.com", false],
      ["wiki", "Plan.md#Intro", "Intro", "resolved"],
      ["external", "https://example.com/x", false],
      ["external", "help/topics", true],
    ]);
    assert.equal(new URL(page.url()).pathname, "/", "no click navigated the page");
    await page.context().close();
  });
});

describe("copy as Markdown", () => {
  const copy = (page) =>
    page.evaluate(() => {
      const data = new DataTransfer();
      const event = new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true });
      window.__view().dom.dispatchEvent(event);
      return { types: [...data.types], plain: data.getData("text/plain"), markdown: data.getData("text/markdown") };
    });

  it("puts a note link's and a tag's source on the clipboard, one line per block, as plain text and Markdown only", async () => {
    const page = await open("Call [[Ann]] today #work\n\n- next\n");
    await select(page, "Call", "next");
    const copied = await copy(page);
    assert.deepEqual(copied.types.sort(), ["text/markdown", "text/plain"]);
    assert.equal(copied.plain, "Call [[Ann]] today #work\nnext");
    assert.equal(copied.markdown, copied.plain);
    await page.context().close();
  });

  it("leaves text without atoms to the kit's own copy", async () => {
    const page = await open("# Title\n\nSome *text*\n");
    await select(page, "Title", "text");
    const copied = await copy(page);
    assert.ok(copied.types.includes("text/html"), copied.types.join());
    assert.equal(copied.plain.trim(), "# Title\n\nSome *text*");
    await page.context().close();
  });
});

describe("the math style sheet", () => {
  it("is added once, loads with its fonts and gives every caller the same promise", async () => {
    const page = await open("Euler $e^{i\\pi}=-1$\n");
    const loaded = await page.evaluate(async () => {
      const first = window.__host.loadLatexStyles();
      const same = first === window.__host.loadLatexStyles();
      await first;
      const links = [...document.querySelectorAll("link[rel=stylesheet]")].filter((link) => link.href.includes("katex"));
      const rules = [...links[0].sheet.cssRules].map((rule) => rule.cssText);
      return { same, count: links.length, fontFaces: rules.filter((rule) => rule.startsWith("@font-face")).length };
    });
    assert.equal(loaded.same, true);
    assert.equal(loaded.count, 1);
    assert.ok(loaded.fontFaces > 0, "the sheet brings KaTeX's fonts");
    const family = await page.$eval(".katex", (el) => getComputedStyle(el).fontFamily);
    assert.match(family, /KaTeX_Main/);
    await page.context().close();
  });
});
