// Long outlines in the running app: a note that is one big nested list
// (its items the lines of the installed READMEs' text, nested up to three
// deep), 200 KB and 1 MB (BENCH_OUTLINE_KB, "200,1024"), each beside a prose
// note of the same size as the baseline of the same run (the long note of
// the jump tests). Per note: the click on it in the library until its
// title and its first block (the outline's first item) are painted; Ctrl+End
// until its last words and the caret are on screen; letters typed at the
// end, each from its key until a frame shows it (median and the longest).
// The notes are opened in turn in one app start, prose and outline
// interleaved, and each figure is the median over BENCH_RUNS starts (3).
// BENCH_OUTLINE_ROOT=1 adds the same outline under one root item (its
// title the root's text, every line below it indented). Asserts nothing.
//
// Run: scripts/headless.sh node bench/app-outline-open.mjs   (needs `make build`)
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFiles } from "../e2e/lib/app-process.mjs";
import { isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote, pressKey, WATCH_JUMP } from "../e2e/lib/long-note.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SIZES = (process.env.BENCH_OUTLINE_KB ?? "200,1024").split(",").map(Number);
const LETTERS = "outline";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Lines of plain text from the READMEs under node_modules, without their Markdown. */
function realLines() {
  const lines = [];
  const modules = join(repoRoot, "node_modules");
  for (const name of readdirSync(modules).sort()) {
    let text;
    try {
      text = readFileSync(join(modules, name, "README.md"), "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n")) {
      const plain = line.replace(/[`*_#>|<[\]()!\\=%^~$:{}]/g, "").replace(/^[-+ 0-9.]*/, "").trim();
      if (plain.length > 20 && plain.length < 160 && /^[A-Za-z]/.test(plain)) lines.push(plain);
    }
    if (lines.length > 20000) break;
  }
  return lines;
}

/** A note of about `size` characters: a title, then one list of the lines nested under each other, then the last words. */
function outline(title, size, lines) {
  const out = [`# ${title}`, ""];
  let length = 0;
  for (let n = 0; length < size; n++) {
    const line = lines[n % lines.length];
    // Items at the top, and two levels under them, as an outline of notes goes.
    const depth = n % 7 === 0 ? 0 : n % 3 === 0 ? 2 : 1;
    const item = `${"  ".repeat(depth)}- ${line}`;
    out.push(item);
    length += item.length + 1;
  }
  out.push(`- ${LAST_WORDS}`, "");
  return out.join("\n");
}

/** The outline with its list under one root item, the title its text. */
function underOneRoot(text) {
  const [title, , ...rest] = text.split("\n");
  return `- ${title.slice(2)}\n${rest.map((line) => (line === "" ? line : `  ${line}`)).join("\n")}`;
}

// In the page: clicks the note's row in the library and resolves once a frame shows
// its title (an h1 of the visual editor) and its first block after the title.
const openTimes = `
  const [row, title, done] = arguments;
  const begun = performance.now();
  const times = {};
  const check = () => {
    const surface = document.querySelector(".tarnel-milkdown-root [contenteditable='true']");
    const ready = !document.querySelector(".editor-canvas.loading") && surface;
    // The title: a heading, or the text of the root item an outline under one root starts with.
    const heading = ready && (surface.querySelector("h1") ?? surface.querySelector("li .content-dom > p"));
    if (times.title === undefined && heading?.textContent === title) times.title = performance.now() - begun;
    const next = heading?.nextElementSibling;
    if (times.title !== undefined && times.first === undefined && next && !next.classList.contains("tarnel-undrawn") && next.textContent.length > 0) {
      times.first = performance.now() - begun;
    }
    if (times.first !== undefined) done(times);
    else requestAnimationFrame(check);
  };
  [...document.querySelectorAll(".tree-row")].find((element) => element.textContent === row).click();
  requestAnimationFrame(check);`;

// In the page: from the next keydown of the letter until a frame shows the text typed so far at the caret.
const watchLetter = `
  const [letter, typed] = arguments;
  const result = { done: false, shownMs: undefined };
  window.__tarnelLetter = result;
  let begun;
  const check = () => {
    const node = getSelection()?.focusNode;
    const text = (node?.nodeType === 1 ? node : node?.parentElement)?.textContent ?? "";
    if (text.includes(typed)) {
      result.shownMs = performance.now() - begun;
      result.done = true;
    } else if (performance.now() - begun > 5000) result.done = true;
    else requestAnimationFrame(check);
  };
  const onKey = (event) => {
    if (event.key !== letter) return;
    removeEventListener("keydown", onKey, { capture: true });
    begun = performance.now();
    requestAnimationFrame(check);
  };
  addEventListener("keydown", onKey, { capture: true });`;

const lines = realLines();
const notes = [];
for (const kb of SIZES) {
  const size = kb * 1024;
  notes.push({ name: `Prose ${kb}.md`, title: LONG_NOTE_TITLE, kind: "prose", kb, text: longNote(size) });
  notes.push({ name: `Outline ${kb}.md`, title: `Outline ${kb}`, kind: "outline", kb, text: outline(`Outline ${kb}`, size, lines) });
  if (process.env.BENCH_OUTLINE_ROOT) {
    notes.push({ name: `Root ${kb}.md`, title: `Root ${kb}`, kind: "one-root outline", kb, text: underOneRoot(outline(`Root ${kb}`, size, lines)), root: true });
  }
}
const figures = new Map(notes.map((note) => [note.name, { title: [], first: [], end: [], keyMedian: [], keyLongest: [] }]));

for (let run = 0; run < RUNS; run++) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder);
  writeFileSync(join(folder, "A start.md"), "# A start\n\nA short note, opened first so the editor is loaded.\n");
  for (const note of notes) writeFileSync(join(folder, note.name), note.text);
  const app = await launchMounted(sandbox, { onboard: true });
  try {
    await openFiles(app, folder);
    await app.waitFor("return [...document.querySelectorAll('.tree-row')].length > 2", { timeout: 15000 });
    await app.executeAsync(openTimes, "A start.md", "A start");
    // Prose and outline in turn, in another order each run.
    const order = run % 2 === 0 ? notes : [...notes].reverse();
    for (const note of order) {
      const figure = figures.get(note.name);
      const opened = await app.executeAsync(openTimes, note.name, note.title);
      figure.title.push(opened.title);
      figure.first.push(opened.first);
      await app.execute("document.querySelector(\".tarnel-milkdown-root [contenteditable='true']\").focus()");
      await app.execute(WATCH_JUMP, { key: "End" }, "end", 1500, LAST_WORDS, note.title);
      await pressKey(app, "End", ["Control"]);
      const end = await app.waitFor("return window.__tarnelJump.done && window.__tarnelJump", { timeout: 60_000 });
      figure.end.push(end.shownMs ?? Number.POSITIVE_INFINITY);
      const keys = [];
      for (let i = 0; i < LETTERS.length; i++) {
        await app.execute(watchLetter, LETTERS[i], LETTERS.slice(0, i + 1));
        await pressKey(app, LETTERS[i]);
        const shown = await app.waitFor("return window.__tarnelLetter.done && window.__tarnelLetter", { timeout: 20_000 });
        keys.push(shown.shownMs ?? Number.POSITIVE_INFINITY);
      }
      figure.keyMedian.push(median(keys));
      figure.keyLongest.push(Math.max(...keys));
    }
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

const ms = (xs) => `${median(xs).toFixed(0)} ms`;
for (const note of notes) {
  const f = figures.get(note.name);
  console.log(
    `app outline open: ${note.kb} KB ${note.kind}${note.kind === "prose" ? " (baseline)" : ""}: ` +
      `click to title painted ${ms(f.title)}, to first block painted ${ms(f.first)}, ` +
      `Ctrl+End to the end shown ${ms(f.end)}, per key typed at the end ${ms(f.keyMedian)} (longest ${ms(f.keyLongest)})`,
  );
}
