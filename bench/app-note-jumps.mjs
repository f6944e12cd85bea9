// Going anywhere in a long note in the running app, in a 1 MB note
// (BENCH_NOTE_KB): Ctrl+End, Ctrl+Home, the scroll bar dragged to the middle,
// Page Down and Page Up there, pressed through the app's keyboard path (the
// drag is the scroller's position set as a drag sets it), and the engine's
// find of a text near the end. Each is timed in the page from the key (the
// drag, the find) until a frame shows its target on screen: the note's last
// words with the caret, its title with the caret, drawn text across the
// middle of the view, a page on with the caret, the text found (the note
// without the keyboard meanwhile, as while the find bar has it); beside each
// the longest the page went without a frame in the 3 s after. Baseline of
// the same run: the same in source mode (the plain text area holding the
// same text). Also the page's scroll height right after the note shows,
// against the height once it was gone through. Each figure is the median
// of BENCH_RUNS rounds (3). Asserts nothing.
//
// Run: scripts/headless.sh node bench/app-note-jumps.mjs   (needs `make build`)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFolderAndWait, VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { isolatedEnv } from "../e2e/lib/env.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote, pressKey, WATCH_JUMP } from "../e2e/lib/long-note.mjs";

const SIZE = Number(process.env.BENCH_NOTE_KB ?? 1024) * 1024;
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const WATCH_MS = 3000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const text = longNote(SIZE);
// A paragraph near the end, found by its words.
const sections = text.match(/^## Section \d+$/gm)?.length ?? 1;
const FIND = `Paragraph ${sections - 3}b has nothing special`;

const JUMPS = [
  ["Ctrl+End", { key: "End", modifiers: ["Control"] }, "end"],
  ["Ctrl+Home", { key: "Home", modifiers: ["Control"] }, "start"],
  ["scroll bar to the middle", { scroll: 0.5 }, "middle"],
  ["Page Down", { key: "PageDown", modifiers: [] }, "page"],
  ["Page Up", { key: "PageUp", modifiers: [] }, "page"],
  ["find near the end", { find: FIND }, "found"],
];

async function jump(app, action, target) {
  const { modifiers, ...inPage } = action;
  // The find bar takes the keyboard from the note while it finds, and gives it back once closed.
  await app.execute(
    `const surface = document.querySelector("textarea.tarnel-source-editor") ?? document.querySelector(arguments[0]);
     if (arguments[1]) document.activeElement?.blur();
     else if (document.activeElement !== surface) surface.focus();`,
    VISUAL_EDITOR,
    !!action.find,
  );
  await app.execute(WATCH_JUMP, inPage, target, WATCH_MS, LAST_WORDS, LONG_NOTE_TITLE);
  if (action.key) await pressKey(app, action.key, modifiers);
  return app.waitFor("return window.__tarnelJump.done && window.__tarnelJump", { timeout: 60_000 });
}

const sandbox = isolatedEnv();
const folder = join(sandbox.home, "Notes");
mkdirSync(folder);
writeFileSync(join(folder, "Long.md"), text);
const app = await launchMounted(sandbox, { onboard: true });
try {
  await openFolderAndWait(app, folder, LONG_NOTE_TITLE);
  const opened = await app.execute("return { height: document.documentElement.scrollHeight, window: innerHeight }");
  const figures = { visual: {}, source: {} };
  for (const mode of ["visual", "source"]) {
    if (mode === "source") {
      await app.execute("document.querySelector('.mode-toggle').click()");
      await app.waitFor("return document.querySelector('textarea.tarnel-source-editor')");
    }
    await app.execute(
      `const area = document.querySelector("textarea.tarnel-source-editor");
       (area ?? document.querySelector(".tarnel-milkdown-root [contenteditable='true']")).focus();
       if (area) area.setSelectionRange(0, 0);`,
    );
    for (let run = 0; run < RUNS; run++) {
      for (const [name, action, target] of JUMPS) {
        // The find leaves the text selected; the next round starts from the title.
        (figures[mode][name] ??= []).push(await jump(app, action, target));
      }
    }
    if (mode === "visual") figures.endHeight = await app.execute("return document.documentElement.scrollHeight");
  }
  const ms = (value) => (value == null ? "not shown" : `${value.toFixed(0)} ms`);
  const cell = (runs) => {
    const shown = runs.map((r) => r.shownMs);
    const value = shown.some((v) => v == null) ? undefined : median(shown);
    const found = runs.some((r) => r.found === false) ? ", NOT FOUND" : "";
    return `${ms(value)} (longest frame gap ${ms(median(runs.map((r) => r.longestFrameGapMs)))}${found})`;
  };
  console.log(`note jumps (${(SIZE / 1024).toFixed(0)} KB note, until the target is on screen, median of ${RUNS}):`);
  for (const [name] of JUMPS) {
    console.log(`  ${name}: visual editor ${cell(figures.visual[name])}; source mode (baseline) ${cell(figures.source[name])}`);
  }
  console.log(
    `  scroll height right after the note shows ${opened.height} px (window ${opened.window} px); ` +
      `after going through it ${figures.endHeight} px`,
  );
  if (process.env.BENCH_DEBUG) console.log(JSON.stringify(figures));
} finally {
  await app.stop();
  sandbox.cleanup();
}
