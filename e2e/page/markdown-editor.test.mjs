// The editor host as the application shell mounts it, with a recording
// stand-in for the shell: switching between the visual and the source
// surface, taking the text with flushValue before and after the editor is
// ready, answering commit requests, a failed mount reaching onError while
// the source surface keeps working, and the math style sheet loaded only
// for notes with math. What is checked is what the shell would receive and
// what the note's file would hold.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import solid from "vite-plugin-solid";
import { lazyEditorFeatures } from "../../scripts/vite-lazy-features.mjs";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";

const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("markdown-editor-fixture", { plugins: [solid(), lazyEditorFeatures()] })));

/** A page with the host mounted on `value`; waits until the visual editor is ready unless told not to. */
async function open(value, initial = {}, { waitReady = true, route, beforeOpen } = {}) {
  const context = await site.browser.newContext({ viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  if (route) await page.route(route.pattern, route.handler);
  await page.goto(site.url);
  await page.waitForFunction(() => typeof window.__open === "function");
  if (beforeOpen) await page.evaluate(beforeOpen);
  await page.evaluate(([value, initial]) => window.__open(value, initial), [value, initial]);
  if (waitReady) await page.waitForFunction(() => window.__shell.ready === 1);
  return page;
}

const shell = (page) => page.evaluate(() => ({ ...window.__shell, handle: undefined }));
const set = (page, patch) => page.evaluate((patch) => window.__set(patch), patch);
const flush = (page) => page.evaluate(() => window.__shell.handle.flushValue());
/** Longer than the editor's own change report (200 ms after the last change), measured in the page. */
const pastChangeReport = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 400)));

async function caretAfter(page, text) {
  await page.evaluate((text) => {
    const walker = document.createTreeWalker(document.querySelector(".tarnel-milkdown-root .ProseMirror"), NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      // A part of a long note not drawn yet holds its text only for the page's find.
      const at = node.parentElement.closest(".tarnel-undrawn") ? -1 : node.data.indexOf(text);
      if (at >= 0) {
        const range = document.createRange();
        range.setStart(node, at + text.length);
        range.collapse(true);
        node.parentElement.closest("[contenteditable='true']").focus();
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return;
      }
    }
    throw new Error(`no text ${text}`);
  }, text);
}

// Written the way the editor's serialiser would not write it: setext
// heading, "*" bullets, "+" bullets, a hard-wrapped paragraph, CRLF lines.
const UNUSUAL = "---\r\ntitle: Plans\r\n---\r\nPlans\r\n=====\r\n\r\n* one\r\n* two\r\n\r\n+ three\r\n\r\nA line\r\nwrapped here \\\r\nand *there*.\r\n";

describe("the caret", () => {
  it("is shown once in the focused note, drawn, the engine's own unseen; code blocks keep theirs", async () => {
    const page = await open("# Caret\n\nSome words here.\n\n```js\nconst a = 1;\n```\n");
    await caretAfter(page, "Some words");
    await page.waitForFunction(() => document.querySelector(".prosemirror-virtual-cursor")?.getBoundingClientRect().height > 0);
    const carets = await page.evaluate(() => {
      const drawn = getComputedStyle(document.querySelector(".prosemirror-virtual-cursor"));
      return {
        engine: getComputedStyle(document.querySelector(".tarnel-milkdown-root .ProseMirror")).caretColor,
        drawn: [drawn.borderLeftWidth, drawn.borderLeftStyle, drawn.visibility],
      };
    });
    assert.equal(carets.engine, "rgba(0, 0, 0, 0)", "the engine's caret shows beside the drawn one");
    assert.deepEqual(carets.drawn, ["2px", "solid", "visible"]);
    // In a code block the block's editor draws the caret, or the engine's shows.
    await page.click(".tarnel-milkdown-root .cm-line");
    const code = await page.waitForFunction(() => {
      const cursor = document.querySelector(".tarnel-milkdown-root .cm-cursor");
      const content = document.querySelector(".tarnel-milkdown-root .cm-content");
      const drawnHeight = cursor?.getBoundingClientRect().height ?? 0;
      return content && (drawnHeight > 0 || getComputedStyle(content).caretColor !== "rgba(0, 0, 0, 0)");
    }, null, { timeout: 5000 }).then(() => true, () => false);
    assert.ok(code, "no caret in the code block");
    await page.context().close();
  });
});

describe("visual and source modes", () => {
  it("shows the source surface with the file's text and back, and writes nothing when nothing was typed", async () => {
    const page = await open(UNUSUAL);
    const frame = await page.evaluate(() => {
      const frame = document.querySelector(".tarnel-editor");
      return { children: [...frame.children].map((c) => c.className), spellcheck: frame.getAttribute("spellcheck") };
    });
    assert.deepEqual(frame, { children: ["tarnel-milkdown-root"], spellcheck: "true" });
    assert.equal(await flush(page), UNUSUAL);

    await set(page, { mode: "source" });
    const source = await page.evaluate(() => {
      const area = document.querySelector(".tarnel-editor > textarea.tarnel-source-editor");
      return {
        text: area.value,
        lineEnding: area.dataset.lineEnding,
        label: area.getAttribute("aria-label"),
        rootHidden:
          document.querySelector(".tarnel-milkdown-root").classList.contains("hidden") &&
          document.querySelector(".tarnel-milkdown-root").getAttribute("aria-hidden") === "true" &&
          document.querySelector(".tarnel-milkdown-root").getBoundingClientRect().height === 0 &&
          // Nothing of the visual editor can be seen or hit below the source text.
          !document.querySelector(".tarnel-milkdown-root").contains(document.elementFromPoint(500, area.getBoundingClientRect().bottom + 20)),
        order: [...document.querySelector(".tarnel-editor").children].map((c) => c.classList[0]),
      };
    });
    assert.deepEqual(source, {
      text: UNUSUAL.replaceAll("\r\n", "\n"),
      lineEnding: "crlf",
      label: "Markdown source",
      rootHidden: true,
      order: ["tarnel-source-editor", "tarnel-milkdown-root"],
    });
    assert.equal(await flush(page), UNUSUAL);

    await set(page, { mode: "visual" });
    assert.equal(await page.$(".tarnel-source-editor"), null);
    await pastChangeReport(page);
    assert.equal(await flush(page), UNUSUAL);
    assert.deepEqual((await shell(page)).changes, [], "nothing was reported in either mode");
    await page.context().close();
  });

  it("keeps a CRLF note's line endings when typed into in source mode, and the visual editor shows the edit", async () => {
    const page = await open(UNUSUAL, { mode: "source" });
    const area = page.locator(".tarnel-source-editor");
    await area.focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("Last\nline");
    const changes = (await shell(page)).changes;
    assert.equal(changes.at(-1), `${UNUSUAL}Last\r\nline`);
    assert.ok(changes.every((text) => !/[^\r]\n/.test(text)), "every reported text has CRLF line breaks only");
    assert.equal(await flush(page), `${UNUSUAL}Last\r\nline`);
    assert.equal((await shell(page)).changes.length, changes.length, "a flush right after typing reports nothing new");

    await set(page, { mode: "visual" });
    await page.waitForFunction(() => document.querySelector(".tarnel-milkdown-root .ProseMirror").textContent.includes("Last"));
    await pastChangeReport(page);
    assert.equal(await flush(page), `${UNUSUAL}Last\r\nline`);
    assert.equal((await shell(page)).changes.length, changes.length, "loading the source edit into the editor reports nothing");
    await page.context().close();
  });

  it("writes back a visual edit through the shell: only the edited line changes, line endings kept", async () => {
    const page = await open(UNUSUAL);
    await caretAfter(page, "three");
    // One input, so a busy machine cannot space the keys past the change report's delay.
    await page.keyboard.insertText(" and four");
    // Taken before the editor's own change report: the written-back text, reported once.
    const flushed = await flush(page);
    assert.equal(flushed, UNUSUAL.replace("+ three", "+ three and four"));
    await pastChangeReport(page);
    assert.deepEqual((await shell(page)).changes, [flushed]);
    await page.context().close();
  });
});

describe("unmounting", () => {
  it("while the editor is still mounting destroys it once created and never reports it ready", async () => {
    const page = await open("Unused\n");
    await page.evaluate(() => {
      window.__open("Closed at once\n");
      window.__close();
    });
    await pastChangeReport(page);
    const after = await page.evaluate(() => ({
      ready: window.__shell.ready,
      errors: window.__shell.errors,
      handle: window.__shell.handle === undefined,
      editors: document.querySelectorAll(".ProseMirror").length,
    }));
    assert.deepEqual(after, { ready: 0, errors: [], handle: true, editors: 0 });
    await page.context().close();
  });
});

describe("text changed elsewhere", () => {
  /**
   * Tag names and text of the editor's blocks, what a reader sees of the document; without the empty
   * paragraph the kit adds after a last block that is not one once the document changes.
   */
  const blocks = (page) =>
    page.evaluate(() => {
      const shown = [...document.querySelector(".tarnel-milkdown-root .ProseMirror").children].map((b) => `${b.tagName}:${b.textContent}`);
      return shown.at(-1) === "P:" ? shown.slice(0, -1) : shown;
    });

  // Each: the text the editor holds, the text loaded in its place.
  const cases = [
    ["a block of a repeated run removed", "Same\n\nSame\n\nSame\n", "Same\n\nSame\n"],
    ["a block of a repeated run added", "Same\n\nSame\n", "Same\n\nSame\n\nSame\n"],
    ["a word changed in the middle", "One\n\nTwo words\n\nThree\n", "One\n\nTwo new words\n\nThree\n"],
    ["a heading's level", "# Title\n\nBody\n", "## Title\n\nBody\n"],
    ["a list item split", "- one two\n- three\n", "- one\n- two\n- three\n"],
    ["everything", "Old text\n", "> New\n\n1. list\n"],
  ];

  it("loads into the editor exactly the document a fresh open of the new text gives, reporting nothing", async () => {
    for (const [name, held, loaded] of cases) {
      const fresh = await open(loaded);
      const expected = await blocks(fresh);
      await fresh.context().close();

      const page = await open(held);
      await set(page, { value: loaded });
      assert.deepEqual(await blocks(page), expected, name);
      await pastChangeReport(page);
      assert.equal(await flush(page), loaded, name);
      assert.deepEqual((await shell(page)).changes, [], name);
      await page.context().close();
    }
  });
});

describe("flushValue before the editor is ready", () => {
  it("returns the shell's current text and reports nothing; the editor then shows that text", async () => {
    const page = await open("Unused\n");
    // Mounted and asked in one task: the editor cannot be ready yet.
    const early = await page.evaluate(() => {
      window.__open("First text\n");
      const first = window.__shell.handle.flushValue();
      window.__set({ value: "Replaced while mounting\n" });
      const second = window.__shell.handle.flushValue();
      return { first, second, ready: window.__shell.ready, changes: window.__shell.changes.length };
    });
    assert.deepEqual(early, { first: "First text\n", second: "Replaced while mounting\n", ready: 0, changes: 0 });
    await page.waitForFunction(() => window.__shell.ready === 1);
    await page.waitForFunction(() => document.querySelector(".ProseMirror").textContent.includes("Replaced while mounting"));
    await pastChangeReport(page);
    assert.equal(await flush(page), "Replaced while mounting\n");
    assert.deepEqual((await shell(page)).changes, []);
    await page.context().close();
  });
});

describe("commit requests", () => {
  it("answers a request made while mounting with unmounted, then commits a note-link edit from its Edit button", async () => {
    const page = await open("Unused\n");
    await page.evaluate(() => {
      window.__open("Call [[Ann|A]] now\n");
      window.__set({ wikiLinkCommit: { id: "early", target: "Bea" } });
    });
    await page.waitForFunction(() => window.__shell.ready === 1);

    await page.hover("[data-tarnel-wiki-link]");
    await page.click("[data-tarnel-wiki-edit]");
    const edit = (await shell(page)).events.at(-1);
    assert.equal(edit.source, "[[Ann|A]]");
    // Each request is a new value; the shell clears it after the answer.
    const requests = [
      { id: "unknown", target: "Bea" },
      { id: edit.id, target: "" },
      { id: edit.id, target: "Bea", label: "B" },
      { id: edit.id, target: "Cy" },
    ];
    for (const request of requests) {
      await set(page, { wikiLinkCommit: request });
      await set(page, { wikiLinkCommit: undefined });
    }
    const { commits } = await shell(page);
    assert.deepEqual(
      commits.map(({ id, action, result }) => [id, action, result.state]),
      [
        ["early", "wiki-edit", "unmounted"],
        ["unknown", "wiki-edit", "stale"],
        [edit.id, "wiki-edit", "invalid"],
        [edit.id, "wiki-edit", "success"],
        [edit.id, "wiki-edit", "stale"],
      ],
    );
    assert.equal(await flush(page), "Call [[Bea|B]] now\n");
    await page.context().close();
  });

  it("answers each kind of request with its own action", async () => {
    const page = await open("Plain words\n");
    await set(page, {
      createdNoteLinkCommit: { id: "c", target: "New" },
      dateTokenCommit: { id: "d", value: "2026-01-02" },
      dateShortcutDecision: { id: "s", mode: "formatted" },
    });
    const { commits } = await shell(page);
    assert.deepEqual(
      commits.map(({ id, action, result }) => [id, action, result.state]).sort(),
      [["c", "create-link", "stale"], ["d", "date-token", "stale"], ["s", "date-conversion", "stale"]],
    );
    await page.context().close();
  });
});

describe("a failed mount", () => {
  it("reaches onError from every stage, never calls onReady and keeps the text", async () => {
    const page = await open("x\n");
    for (const stage of ["factory", "listeners", "create"]) {
      const result = await page.evaluate((stage) => window.__failingMount(stage), stage);
      const expected = { factory: "the factory broke", listeners: "the listeners broke", create: "the engine broke" }[stage];
      assert.deepEqual(result, { errors: [expected], ready: false, text: "Kept text\n" }, stage);
    }
    await page.context().close();
  });

  it("in an editor kept from the last note: its elements leave the root and the next note gets a new editor", async () => {
    const page = await open("x\n");
    const result = await page.evaluate(() => window.__failingKeptMount());
    assert.deepEqual(result, {
      errors: ["the read-only switch broke"],
      ready: ["First\n", "Third\n"],
      children: [1, 0, 1],
      built: 2,
      shown: "Third",
    });
    await page.context().close();
  });

  it("when the math style sheet fails to load: the error reaches the shell and source mode still edits the note", async () => {
    const note = "Euler $e^{i\\pi}=-1$\n";
    const page = await open(note, {}, { waitReady: false, route: { pattern: /katex.*\.css/, handler: (route) => route.abort() } });
    await page.waitForFunction(() => window.__shell.errors.length > 0);
    const { errors, ready } = await shell(page);
    assert.equal(ready, 0);
    assert.match(errors[0], /math style sheet/);
    assert.equal(await flush(page), note, "the visual surface gives the shell's text");

    await set(page, { mode: "source" });
    await page.locator(".tarnel-source-editor").focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("More");
    assert.equal((await shell(page)).changes.at(-1), `${note}More`);
    await page.context().close();
  });

  it("shows and edits a note with code when the code block chunk fails to load", async () => {
    const note = "Intro\n\n```js\nlet a = 1;\n```\n";
    const page = await open(note, {}, { route: { pattern: /codeblocks-.*\.js/, handler: (route) => route.abort() } });
    const { errors, ready } = await shell(page);
    assert.deepEqual({ errors, ready }, { errors: [], ready: 1 });
    assert.match(await page.locator(".tarnel-milkdown-root").innerText(), /let a = 1;/);
    assert.equal(await flush(page), note);
    await page.context().close();
  });
});

describe("the math style sheet", () => {
  const katexLinks = (page) =>
    page.evaluate(() => [...document.querySelectorAll("link[rel=stylesheet]")].filter((link) => link.href.includes("katex")).length);

  it("is never loaded for a note without math, and is in place before a note with math is shown", async () => {
    const plain = await open("Costs $5 and `$x$` in code\n\n```\n$$\na\n$$\n```\n");
    assert.equal(await katexLinks(plain), 0);
    await plain.context().close();

    const withMath = await open("Euler $e^{i\\pi}=-1$\n", {}, { waitReady: false });
    await withMath.waitForFunction(() => document.querySelector(".katex") !== null);
    const atFirstRendering = await withMath.evaluate(() => ({
      links: [...document.querySelectorAll("link[rel=stylesheet]")].filter((link) => link.href.includes("katex") && link.sheet).length,
      family: getComputedStyle(document.querySelector(".katex")).fontFamily,
    }));
    assert.equal(atFirstRendering.links, 1);
    assert.match(atFirstRendering.family, /KaTeX_Main/);
    await withMath.context().close();
  });

  it("starts loading when a note gains its first formula in source mode", async () => {
    const page = await open("No formulas\n", { mode: "source" });
    await page.locator(".tarnel-source-editor").focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("$a+b$");
    assert.equal(await katexLinks(page), 0, "nothing loads while the visual editor is not shown");
    await set(page, { mode: "visual" });
    await page.waitForFunction(() => document.querySelector(".katex") !== null);
    assert.equal(await katexLinks(page), 1);
    await page.context().close();
  });
});

describe("code block and formula features", () => {
  /** Which of the two lazily loaded chunks the page has fetched. */
  const loaded = (page) =>
    page.evaluate(() => {
      const names = performance.getEntriesByType("resource").map((entry) => entry.name);
      return { code: names.some((name) => /\/codeblocks-[^/]*\.js$/.test(name)), math: names.some((name) => /\/katex-[^/]*\.js$/.test(name)) };
    });
  const PLAIN = "# Plain\n\nNo code, costs $5 and $10.\n";
  const CODE = "Code:\n\n```js\nlet a = 1;\n```\n\n~~~\nplain\n~~~\n";

  /** Counts code blocks shown, even for a moment, without their line numbers (the set-up not yet there). */
  const watchBareCodeBlocks = () => {
    window.__bareCodeBlocks = 0;
    new MutationObserver(() => {
      if (document.querySelector(".cm-editor:not(:has(.cm-gutters))")) window.__bareCodeBlocks++;
    }).observe(document.body, { childList: true, subtree: true });
  };
  /** Waits for both code blocks of CODE (the kit sets them up when they come into view) and tells whether any showed bare. */
  const codeBlocksShown = async (page) => {
    await page.waitForFunction(() => document.querySelectorAll(".ProseMirror .milkdown-code-block .cm-editor .cm-gutters").length === 2);
    return page.evaluate(() => window.__bareCodeBlocks);
  };

  it("a note without them opens without them; one with a fence has its blocks set up when first shown, in a new or a kept editor", async () => {
    const page = await open(PLAIN);
    assert.deepEqual(await loaded(page), { code: false, math: false });
    assert.equal(await flush(page), PLAIN);

    await page.evaluate(watchBareCodeBlocks);
    await page.evaluate((next) => {
      window.__shell.handle.flushValue();
      window.__open(next);
    }, CODE);
    await page.waitForFunction(() => window.__shell.ready === 1);
    assert.equal(await codeBlocksShown(page), 0, "line numbers from the first rendering");
    assert.deepEqual(await loaded(page), { code: true, math: false });
    assert.equal(await flush(page), CODE);
    await page.context().close();

    const fresh = await open(CODE, {}, { beforeOpen: watchBareCodeBlocks });
    assert.equal(await codeBlocksShown(fresh), 0);
    assert.equal(await flush(fresh), CODE);
    await fresh.context().close();
  });

  it("typing a fence or a formula into a plain note loads and shows them", async () => {
    const page = await open(PLAIN);
    await caretAfter(page, "10.");
    await page.keyboard.press("Enter");
    await page.keyboard.type("```js ");
    await page.waitForSelector(".ProseMirror .milkdown-code-block .cm-gutters");
    assert.equal(await page.locator(".ProseMirror .milkdown-code-block .language-button").count(), 1, "with its language picker");
    await page.keyboard.type("let b = 2;");
    assert.deepEqual(await loaded(page), { code: true, math: false });
    assert.equal(await flush(page), "# Plain\n\nNo code, costs $5 and $10.\n\n```js\nlet b = 2;\n```\n");
    await page.context().close();

    const math = await open(PLAIN);
    await caretAfter(math, "10.");
    await math.keyboard.type(" Then $a+b$");
    await math.waitForSelector(".ProseMirror .katex");
    assert.equal(await math.locator(".ProseMirror .katex").first().getAttribute("class"), "katex");
    assert.deepEqual(await loaded(math), { code: false, math: true });
    assert.match(await flush(math), / Then \$a\+b\$\n$/);
    await math.context().close();
  });
});

describe("a code block's colours", () => {
  // CodeMirror's own gutter and active-line colours are made for a light
  // page: in the dark scheme they showed a white line-number box.
  for (const scheme of ["light", "dark"]) {
    it(`shows its line numbers on the block's own background, readable, in the ${scheme} scheme`, async () => {
      const page = await open("```js\nlet a = 1;\n```\n");
      await page.evaluate((scheme) => (document.documentElement.dataset.scheme = scheme), scheme);
      await page.waitForSelector(".milkdown-code-block .cm-activeLineGutter");
      const seen = await page.evaluate(() => {
        const rgb = (value) => value.match(/[\d.]+/g).map(Number);
        const shownBehind = (el) => {
          for (let node = el; node; node = node.parentElement) {
            const [r, g, b, a = 1] = rgb(getComputedStyle(node).backgroundColor);
            if (a > 0) return [r, g, b];
          }
          return [255, 255, 255];
        };
        const luminance = ([r, g, b]) =>
          [r, g, b].map((c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)).reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
        const ratio = (x, y) => {
          const [hi, lo] = [luminance(x), luminance(y)].sort((a, b) => b - a);
          return (hi + 0.05) / (lo + 0.05);
        };
        const number = document.querySelector(".milkdown-code-block .cm-activeLineGutter");
        const block = document.querySelector(".milkdown-code-block");
        return {
          sameBackground: shownBehind(number).join() === shownBehind(block).join(),
          contrast: ratio(rgb(getComputedStyle(number).color).slice(0, 3), shownBehind(number)),
        };
      });
      assert.equal(seen.sameBackground, true, "the number sits on the block's background");
      assert.ok(seen.contrast >= 3, `line number contrast ${seen.contrast.toFixed(2)}`);
      await page.context().close();
    });
  }
});

describe("the hidden visual editor", () => {
  it("takes no focus in source mode: Tab from the source text goes past it, a script's focus lands on the source text", async () => {
    const page = await open(UNUSUAL, { mode: "source" });
    await page.evaluate(() => document.body.insertAdjacentHTML("beforeend", '<button id="after-editor">After</button>'));
    await page.locator(".tarnel-source-editor").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "after-editor");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.className), "tarnel-source-editor");
    await page.evaluate(() => document.querySelector(".tarnel-milkdown-root [contenteditable='true']").focus());
    assert.equal(await page.evaluate(() => document.activeElement?.className), "tarnel-source-editor");
    await page.keyboard.type("!");
    const { changes } = await shell(page);
    assert.equal(changes.length, 1);
    assert.equal(changes[0].replace("!", ""), UNUSUAL, "the letter went into the source text, line endings kept");
    await page.context().close();
  });
});

describe("a long note, opened a screen at a time", () => {
  // About 200 KB: far more than the first screen, so most blocks are still to come when the editor is ready.
  const sections = Array.from({ length: 2000 }, (_, n) => `## Part ${n}\n\nWords of part ${n} link [[Note ${n}]] and *stay* as written.\n`);
  const LONG = `---\r\ntitle: Long\r\n---\r\n${sections.join("\n")}`.replaceAll(/(?<!\r)\n/g, "\r\n");

  it("is never rewritten by opening, revealing a heading at its end or taking its text", async () => {
    const page = await open(LONG);
    const shown = await page.evaluate(() => document.querySelectorAll(".ProseMirror h2").length);
    assert.ok(shown < 2000, `only part of the note is shown at first (${shown} headings)`);
    assert.equal(await flush(page), LONG);

    await set(page, { headingReveal: { heading: "  PART 1999 ", id: "1" } });
    await page.waitForFunction(() => {
      const heading = [...document.querySelectorAll(".ProseMirror h2")].find((h) => h.textContent === "Part 1999");
      const top = heading?.getBoundingClientRect().top;
      return top >= 0 && top < innerHeight;
    });
    await pastChangeReport(page);
    assert.equal(await flush(page), LONG);
    assert.deepEqual((await shell(page)).changes, []);
    await page.context().close();
  });

  it("shows its source through a window of its lines at once, typing landing in the whole note; the visual editor comes back where it was read", async () => {
    const page = await open(LONG);
    const wholeArea = LONG.replaceAll("\r\n", "\n");
    await page.waitForFunction(() => document.documentElement.scrollHeight > innerHeight + 3000);
    const readAt = await page.evaluate(() => {
      scrollTo(0, 3000);
      return scrollY;
    });
    const atSwitch = await page.evaluate(() => {
      window.__set({ mode: "source" });
      const area = document.querySelector(".tarnel-source-editor");
      return { shown: area.value, readOnly: area.readOnly, caret: area.selectionEnd, flushed: window.__shell.handle.flushValue() };
    });
    assert.ok(atSwitch.shown.length > 0 && atSwitch.shown.length < LONG.length / 4, `a window of lines only (${atSwitch.shown.length} characters)`);
    assert.ok(wholeArea.startsWith(atSwitch.shown), "the window is not the note's first lines");
    assert.deepEqual([atSwitch.readOnly, atSwitch.caret], [false, 0]);
    assert.equal(atSwitch.flushed, LONG, "the text taken is the whole note");

    await set(page, { mode: "visual" });
    assert.equal(await page.evaluate(() => scrollY), readAt);

    await set(page, { mode: "source" });
    await page.locator(".tarnel-source-editor").focus();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\nEnd");
    assert.equal(await flush(page), `${LONG}\r\nEnd`);
    const { changes } = await shell(page);
    assert.equal(changes.at(-1), `${LONG}\r\nEnd`);
    assert.ok(changes.every((text) => text.startsWith(LONG) && !/[^\r]\n/.test(text)), "only the typing was reported");
    await page.context().close();
  });

  it("styles the note links of blocks shown later against the note index, without touching the note", async () => {
    const noteIndex = [0, 1999].map((n) => ({ id: `s:Note ${n}.md`, path: `Note ${n}.md`, name: `Note ${n}`, aliases: [], person: false }));
    const page = await open(LONG, { noteIndex });
    const state = (n) =>
      page.evaluate((n) => document.querySelector(`[data-tarnel-wiki-link][data-source="[[Note ${n}]]"]`)?.getAttribute("data-tarnel-wiki-link"), n);
    assert.equal(await state(0), "resolved");
    assert.equal(await state(1), "unresolved");
    await set(page, { headingReveal: { heading: "Part 1999", id: "2" } });
    await page.waitForFunction(() => document.querySelector('[data-source="[[Note 1999]]"]') !== null);
    assert.equal(await state(1999), "resolved");
    assert.equal(await state(1998), "unresolved");
    await pastChangeReport(page);
    assert.deepEqual((await shell(page)).changes, []);
    await page.context().close();
  });

  it("reports the typed text once typing pauses, each time, with the rest of the note as it was", async () => {
    const page = await open(LONG);
    await set(page, { headingReveal: { heading: "Part 1999", id: "3" } });
    await page.waitForFunction(() => document.querySelector('[data-source="[[Note 1999]]"]') !== null);
    // Only the part of a long note with the heading revealed is drawn: the one typed into is revealed too.
    await set(page, { headingReveal: { heading: "Part 1500", id: "4" } });
    await page.waitForFunction(() => document.querySelector('[data-source="[[Note 1500]]"]') !== null);
    await caretAfter(page, "Words of part 1500");
    await page.keyboard.type("ab");
    await caretAfter(page, "Words of part 7");
    await page.keyboard.type("c");
    await pastChangeReport(page);
    const first = LONG.replace("Words of part 1500 ", "Words of part 1500ab ").replace("Words of part 7 ", "Words of part 7c ");
    assert.equal((await shell(page)).changes.at(-1), first, "reported without being asked for");

    // Again after the first report: the blocks it wrote are written the same way, the changed ones anew.
    await caretAfter(page, "Words of part 1500ab");
    await page.keyboard.press("Backspace");
    // Far from the view since, and never edited, its part may have gone back into a stretch: revealed again.
    await set(page, { headingReveal: { heading: "Part 1999", id: "5" } });
    await page.waitForFunction(() => document.querySelector('[data-source="[[Note 1999]]"]') !== null);
    await caretAfter(page, "Words of part 1999");
    await page.keyboard.type("d");
    await pastChangeReport(page);
    const second = first.replace("Words of part 1500ab ", "Words of part 1500a ").replace("Words of part 1999 ", "Words of part 1999d ");
    const { changes } = await shell(page);
    assert.equal(changes.at(-1), second);
    assert.equal(await flush(page), second);
    assert.ok(changes.every((text) => !/[^\r]\n/.test(text)), "every reported text keeps the note's CRLF line breaks");
    await page.context().close();
  });

  it("keeps every block still to come when the first screen is edited, and takes a new front matter without a reload", async () => {
    const page = await open(LONG);
    await caretAfter(page, "Words of part 1");
    await page.keyboard.type("1");
    const edited = LONG.replace("Words of part 1 ", "Words of part 11 ");
    assert.equal(await flush(page), edited);

    // The file changed on disk only in its front matter: the editor keeps its document and the new envelope.
    const retitled = edited.replace("title: Long", "title: Longer");
    await set(page, { value: retitled });
    await caretAfter(page, "Words of part 2");
    await page.keyboard.type("2");
    await pastChangeReport(page);
    const { changes } = await shell(page);
    assert.equal(changes.at(-1), retitled.replace("Words of part 2 ", "Words of part 22 "));
    await page.context().close();
  });
});

describe("opening another note in the editor the last one used", () => {
  /**
   * Opens `next` the way the shell does when another note is chosen: takes the
   * open note's text, then makes a new host. Returns what the old host reported
   * from then on (it must be nothing) and the new host's first state.
   */
  async function switchTo(page, next) {
    await page.evaluate((next) => {
      window.__shell.handle.flushValue();
      window.__previous = window.__shell;
      document.querySelector(".ProseMirror").__kept = true;
      window.__open(next);
    }, next);
    await page.waitForFunction(() => window.__shell.ready === 1);
    return page.evaluate(() => ({ reused: document.querySelector(".ProseMirror").__kept === true }));
  }

  /**
   * Elements of the editor outside its text: toolbars, handles, popups. The
   * slash menu counts as one: while hidden it holds the items of its last
   * filter, which depend on when it was built.
   */
  const chromeCount = () =>
    [...document.querySelectorAll(".tarnel-milkdown-root *")].filter(
      (e) => !e.closest(".ProseMirror") && (e.closest(".milkdown-slash-menu") ?? e) === e,
    ).length;
  const chrome = (page) => page.evaluate(chromeCount);

  it("keeps a pending edit in its own note and gives the next note a fresh history and write-back", async () => {
    const page = await open("# Alpha\n\nfirst note\n");
    // The kit's popups are built on the editor's first use.
    await page.hover(".ProseMirror p");
    await page.waitForFunction(() =>
      [".milkdown-toolbar", ".milkdown-slash-menu", ".milkdown-block-handle", ".milkdown-link-edit", ".milkdown-latex-inline-edit"].every(
        (popup) => document.querySelector(`.tarnel-milkdown-root ${popup}`),
      ),
    );
    const around = await chrome(page);
    await caretAfter(page, "first note");
    await page.keyboard.type(" typed");
    // Within the editor's own change report: the edit is still pending when the note changes.
    const { reused } = await switchTo(page, "Beta   text\n\n* kept bullets\n");
    assert.equal(reused, true, "the editor was taken over, not built again");
    // The kit renders its menus a moment later; they settle at the count they had.
    await page.waitForFunction(`(${chromeCount})() === ${around}`, undefined, { timeout: 5000 }).catch(async () => {
      assert.equal(await chrome(page), around, "nothing of the editor's own elements is left twice or lost");
    });
    assert.deepEqual(await page.evaluate(() => window.__previous.changes), ["# Alpha\n\nfirst note typed\n"]);
    assert.equal(await page.locator(".ProseMirror").textContent(), "Beta   text•kept bullets");

    await pastChangeReport(page);
    assert.deepEqual((await shell(page)).changes, [], "opening a note reports nothing");
    assert.equal(await flush(page), "Beta   text\n\n* kept bullets\n");

    await caretAfter(page, "kept bullets");
    await page.keyboard.type("!");
    assert.equal(await flush(page), "Beta   text\n\n* kept bullets!\n");
    for (let i = 0; i < 4; i++) await page.keyboard.press("Control+z");
    await pastChangeReport(page);
    assert.equal(await flush(page), "Beta   text\n\n* kept bullets\n", "undo stops at the note as opened");
    assert.ok((await shell(page)).changes.every((text) => text.startsWith("Beta   text") && !text.includes("Alpha")));
    assert.deepEqual(await page.evaluate(() => window.__previous.changes), ["# Alpha\n\nfirst note typed\n"], "the old host stays silent");
    await page.context().close();
  });

  it("closes an open popup: Enter in the next note adds a line, not the old suggestion", async () => {
    const page = await open("Link to here\n");
    await caretAfter(page, "Link to ");
    await page.keyboard.type("[[Pla");
    await page.waitForSelector("[role='listbox']");
    await switchTo(page, "Plain\n");
    assert.equal(await page.locator("[role='listbox']").count(), 0);
    assert.equal(await page.locator(".tarnel-milkdown-root [data-show='true']").count(), 0);
    await caretAfter(page, "Plain");
    await page.keyboard.press("Enter");
    await page.keyboard.type("next");
    await pastChangeReport(page);
    assert.equal(await flush(page), "Plain\n\nnext\n");
    await page.context().close();
  });

  it("closes the kit's own menu: the slash menu open in one note is not shown in the next", async () => {
    const page = await open("First\n\nSecond\n");
    await caretAfter(page, "Second");
    await page.keyboard.press("Enter");
    await page.keyboard.type("/");
    await page.waitForSelector(".milkdown-slash-menu[data-show='true']");
    await switchTo(page, "Other\n");
    await page.waitForFunction(() => document.querySelector(".milkdown-slash-menu")?.dataset.show !== "true");
    await caretAfter(page, "Other");
    await page.keyboard.press("Enter");
    await pastChangeReport(page);
    assert.equal(await flush(page), "Other\n");
    await page.context().close();
  });

  it("never writes back a document that is not the note's: an editor emptied under the note reports no text for it", async () => {
    const page = await open("Unused\n");
    const note = "---\ntitle: Kept\n---\n# Kept\n\nKept text\n";
    const seen = await page.evaluate((note) => window.__emptiedUnderNote(note), note);
    assert.deepEqual(seen.changes, [], "nothing typed into the emptied editor is reported as the note");
    assert.equal(seen.flushed, note);
    assert.equal(seen.replaced, `${note}More\n`, "a text given while it does not show stays the note's text");
    assert.deepEqual(seen.errors, ["The visual editor no longer shows this note; its text was kept as it was."]);
    await page.context().close();
  });

  it("leaves the old note's edit sessions behind: a commit for one is stale and changes nothing", async () => {
    const note = "Due @date(2024-05-02) ok\n";
    const page = await open(note);
    await page.click("[data-tarnel-temporal]");
    const { id } = (await shell(page)).events.at(-1);
    // The same token at the same place in the next note.
    await switchTo(page, note);
    await set(page, { dateTokenCommit: { id, value: "2024-06-30" } });
    const { commits } = await shell(page);
    assert.deepEqual(commits.map(({ result }) => result.state), ["stale"]);
    await pastChangeReport(page);
    assert.equal(await flush(page), note);
    assert.deepEqual((await shell(page)).changes, []);
    await page.context().close();
  });
});
