// Hostile notes in the real app's WebKitGTK page (e2e/lib/hostile-shapes.mjs):
// lists and quotes thousands of levels deep, a 1 MB line, dense brackets,
// 100,000 small blocks, NUL bytes, invalid UTF-8 and more. Each opens (as
// its text, its kept source or the page's notice) within a loose bound of
// the plain note of the same size opened just before it in the same app,
// and its memory grows within a loose bound of that note's; the next note
// opens after it as any other (once, a deep note overflowed the stack and
// left every later note blank), and the file is left as it was. An edit
// beside a long kept line writes only that edit.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { caretAtEndOfFirstParagraph, launchMounted, openFiles, VISUAL_EDITOR as VISUAL, writeFiles } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";
import { HOSTILE_SHAPES, shapeBytes, WATCH_OPEN } from "../lib/hostile-shapes.mjs";
import { LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { treePss } from "../lib/processes.mjs";

const START = "0 Start.md";

const SHAPES = HOSTILE_SHAPES.filter((shape) => !shape.large);
const WATCH_MS = 500;
/** Plain notes stand beside shapes of about their size: one per step of this many bytes. */
const TWIN_STEP = 64 * 1024;
const twinName = (bytes) => `Plain ${Math.ceil(bytes.length / TWIN_STEP)}.md`;
const LINE = "plain words of a long line that never ends ".repeat(24_000);
const EDITED = `# Edited\n\nWords here.\n\n${LINE}\n\nLast words.\n`;

describe("hostile notes in the real app", () => {
  let app;
  let sandbox;
  let folder;
  const bytes = new Map(SHAPES.map((shape) => [shape, shapeBytes(shape, longNote)]));

  const openFromList = (name) =>
    app.execute(`[...document.querySelectorAll(".tree-row")].find((row) => row.textContent === arguments[0]).click()`, name);
  const openStart = async () => {
    await openFromList(START);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Start'", { timeout: 60_000 });
  };
  /** Opens `file` from the library and resolves with the watch's figures and the PSS of all the app's processes then. */
  const timedOpen = async (file, { probe, notice, source }) => {
    await app.execute(WATCH_OPEN, file, probe ?? "", notice ?? "", !!source, WATCH_MS);
    const opened = await app.waitFor("return window.__tarnelOpen.done && window.__tarnelOpen", { timeout: 120_000 });
    return { ...opened, pss: treePss(app.pid) };
  };

  before(async () => {
    sandbox = isolatedEnv();
    const files = { "Edited.md": EDITED };
    for (const [shape, content] of bytes) {
      files[shape.file] = content;
      files[twinName(content)] ??= longNote(content.length);
    }
    folder = writeFiles(join(sandbox.home, "Notes"), files);
    writeFiles(folder, { [START]: "# Start\n\nA small note opened first.\n" });
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, folder);
    await app.waitFor("return document.querySelectorAll('.tree-row').length > 3", { timeout: 30_000 });
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  for (const shape of SHAPES) {
    it(`opens ${shape.name} within a loose bound of a plain note, then the next note`, async () => {
      const content = bytes.get(shape);
      if (shape.source) await app.execute("if (!document.querySelector('textarea.tarnel-source-editor')) document.querySelector('.mode-toggle').click()");
      await openStart();
      const before = treePss(app.pid);
      const plain = await timedOpen(twinName(content), { probe: LONG_NOTE_TITLE, source: shape.source });
      await openStart();
      const hostile = await timedOpen(shape.file, shape);
      const seen = `${shape.name}: ${JSON.stringify(hostile)}; plain note: ${JSON.stringify(plain)}`;
      assert.equal(hostile.outcome === "notice", !!shape.notice, seen);
      // Loosely: each took minutes or gigabytes once; the figures themselves belong to the benchmark.
      assert.ok(hostile.shownMs <= Math.max(10 * plain.shownMs, 15_000), seen);
      assert.ok(hostile.longestFrameGapMs <= Math.max(10 * plain.longestFrameGapMs, 15_000), seen);
      assert.ok(hostile.pss - before <= 10 * Math.max(plain.pss - before, 64), seen);
      await openStart();
      assert.ok(readFileSync(join(folder, shape.file)).equals(content), `${shape.file} was written`);
      if (shape.source) await app.execute("document.querySelector('.mode-toggle').click()");
    });
  }

  it("keeps a note too deep to read as its source, labelled so", async () => {
    await openStart();
    await openFromList("Deep list.md");
    const label = await app.waitFor(
      `const kept = document.querySelector(arguments[0] + " pre[data-tarnel-opaque]");
       return kept?.textContent.endsWith("deepest") && kept.getAttribute("aria-label");`,
      { timeout: 30_000 },
      VISUAL,
    );
    assert.equal(label, "Unsupported Markdown preserved as source");
  });

  it("writes only a letter typed beside a long kept line", async () => {
    await openFromList("Edited.md");
    await app.waitFor("return document.querySelector(arguments[0] + ' p')?.textContent === 'Words here.'", { timeout: 30_000 }, VISUAL);
    await caretAtEndOfFirstParagraph(app);
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "!" }, { type: "keyUp", value: "!" }] }],
    });
    const expected = EDITED.replace("Words here.", "Words here.!");
    const path = join(folder, "Edited.md");
    for (const started = Date.now(); readFileSync(path, "utf8") !== expected; await sleep(50)) {
      if (Date.now() - started > 10_000) assert.equal(readFileSync(path, "utf8").slice(0, 200), expected.slice(0, 200));
    }
  });
});
