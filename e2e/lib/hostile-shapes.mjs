// Notes whose shape, not their size, made the editor's cost grow faster
// than the text, and the page script that times one of them opening in the
// running app: shared by the real-app test (e2e/app/hostile-notes.test.mjs)
// and its bench (bench/app-hostile.mjs).

const KB = 1024;
const MB = 1024 * KB;

const words = "plain words of a long line that never ends ";
/** `unit` repeated until the text is `length` characters long. */
const filled = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
/** One line per `n` below `count`. */
const lines = (count, line) => Array.from({ length: count }, (_, n) => line(n)).join("\n") + "\n";

/**
 * Each shape: its file name, its bytes, and what shows once it is open:
 * `probe`, a text the first block of the visual editor (or the source
 * mode's text) begins with or holds, or `notice`, a text the page shows
 * instead of the note. `source`: opened in source mode. `large`: past the
 * real-app test's loose bound (one block of megabytes is read and drawn
 * whole), benched only.
 */
export const HOSTILE_SHAPES = [
  { name: "a one-line list 10,000 levels deep", file: "Deep list.md", text: "- ".repeat(10_000) + "deepest\n", probe: "- - - -" },
  {
    name: "an indented list 2,000 levels deep",
    file: "Indented list.md",
    text: lines(2000, (n) => `${"  ".repeat(n)}- level ${n}`),
    probe: "level 0",
  },
  { name: "a 1 MB single line", file: "One line.md", text: filled(words, MB) + "\n", probe: "plain words of a long line" },
  { name: "10,000 quote markers", file: "Quotes.md", text: "> ".repeat(10_000) + "quoted\n", probe: "> > > >" },
  { name: "100,000 tiny paragraphs", file: "Paragraphs.md", text: lines(100_000, (n) => `p${n}\n`), probe: "p0" },
  { name: "50,000 headings", file: "Headings.md", text: lines(50_000, (n) => `# Heading ${n}\n`), probe: "Heading 0" },
  {
    name: "a 5 MB table",
    file: "Table.md",
    text: "| Item | Owner | Note |\n| --- | --- | --- |\n" + lines(Math.floor((5 * MB) / 40), (n) => `| Part ${n} | Sam | a short note |`),
    probe: "Item",
    large: true,
  },
  { name: "100,000 link definitions", file: "Definitions.md", text: "Words first.\n\n" + lines(100_000, (n) => `[x${n}]: y${n}`), probe: "Words first." },
  { name: "10,000 nested brackets", file: "Brackets.md", text: "[".repeat(10_000) + "x" + "](y)".repeat(10_000) + "\n", probe: "[[[[" },
  { name: "10,000 nested emphasis", file: "Emphasis.md", text: "*_".repeat(5_000) + "x" + "_*".repeat(5_000) + "\n", probe: "x" },
  { name: "a 1 MB line of asterisks", file: "Asterisks.md", text: "a " + "*".repeat(MB) + "\n", probe: "a " },
  { name: "a 1 MB line of backticks", file: "Backticks.md", text: "a " + "`".repeat(MB) + "\n", probe: "a " },
  {
    name: "a 1 MB line in a code block",
    file: "Code line.md",
    text: "```\n" + filled(words, MB) + "\n```\n",
    probe: "plain words of a long line",
  },
  { name: "a 1 MB single line in source mode", file: "Source line.md", text: filled(words, MB) + "\n", probe: "plain words", source: true },
  { name: "1 MB of NUL bytes", file: "Nul.md", text: "\0".repeat(MB), probe: "" },
  {
    name: "1 MB of invalid UTF-8",
    file: "Invalid.md",
    text: Buffer.from(Array.from({ length: MB }, (_, n) => (n % 3 === 0 ? 0xff : 0x61))),
    notice: "is not UTF-8 text",
  },
  { name: "1 MB of CRLF line breaks", file: "Crlf.md", text: "first\r\n" + "\r\n".repeat(MB / 2), probe: "first", large: true },
  { name: "1 MB of CR-only lines", file: "Cr.md", text: lines(MB / 32, (n) => `line ${n} of plain words`).replaceAll("\n", "\r"), probe: "line 0" },
  {
    name: "20,000 images and links",
    file: "Images.md",
    text: lines(20_000, (n) => `![image ${n}](pictures/p${n}.png) and [link ${n}](https://example.org/${n})\n`),
    probe: "and",
  },
  {
    name: "a 1 MB outline (one big list)",
    file: "Outline.md",
    text: lines(MB / 28, (n) => (n % 4 === 0 ? `- Topic ${n} with a few words` : `  ${n % 4 === 3 ? "  " : ""}- Point ${n} under it`)),
    probe: "Topic 0",
    large: true,
  },
  {
    name: "a deep outline under one root item",
    file: "One root.md",
    text: "- Root of the outline\n" + lines(20_000, (n) => (n % 4 === 0 ? `  - Child ${n} with a few words` : `    - Point ${n} under it`)),
    probe: "Root of the outline",
  },
  { name: "a plain 50 MB note", file: "Fifty.md", plainMegabytes: Number(process.env.BENCH_PLAIN_MB ?? 50), probe: "Long note", large: true },
];

/** The shape's bytes, made once. */
export function shapeBytes(shape, longNote) {
  if (shape.plainMegabytes) return Buffer.from(longNote(shape.plainMegabytes * MB));
  return Buffer.isBuffer(shape.text) ? shape.text : Buffer.from(shape.text);
}

/**
 * Page script: opens the note `arguments[0]` (its row in the library, or
 * the open-files event when `arguments[5]` is a path) and times it until a
 * frame shows it: the visual editor's first block holding `arguments[1]`
 * (the source mode's text holding it, with `arguments[3]`), or the page
 * showing `arguments[2]` instead. Keeps in `window.__tarnelOpen` the time to
 * that frame, the longest the page went without a frame and without running
 * a timer, from the click until `arguments[4]` ms after it showed.
 */
export const WATCH_OPEN = `
  const [file, probe, notice, source, watchMs] = arguments;
  const result = { shownMs: undefined, longestFrameGapMs: 0, longestTaskGapMs: 0, done: false, outcome: undefined };
  window.__tarnelOpen = result;
  const title = () => document.querySelector(".topbar .filename")?.textContent;
  const titleBefore = title();
  const shown = () => {
    // A note that cannot be opened leaves the one before it open, the notice above it.
    if (notice) return document.body.textContent.includes(notice) ? "notice" : undefined;
    if (document.querySelector(".editor-canvas.loading") || title() === titleBefore) return undefined;
    if (source) {
      const area = document.querySelector("textarea.tarnel-source-editor");
      return area && area.value.slice(0, 4096).includes(probe) ? "source" : undefined;
    }
    const surface = document.querySelector(".tarnel-milkdown-root [contenteditable='true']");
    // Widgets (the drawn caret) stand among the blocks.
    let first = surface?.firstElementChild;
    while (first?.classList.contains("ProseMirror-widget")) first = first.nextElementSibling;
    if (!first) return undefined;
    // A long block's start is enough; a short one may hold the probe anywhere.
    let text = first.textContent;
    if (text.length > 65536) text = text.slice(0, 4096);
    if (!text.includes(probe)) return undefined;
    return first.matches("pre[data-tarnel-opaque]") ? "kept source" : "shown";
  };
  const started = performance.now();
  let lastFrame = started;
  let lastTask = started;
  let shownAt;
  const finish = () => {
    result.done = true;
  };
  const frame = (now) => {
    result.longestFrameGapMs = Math.max(result.longestFrameGapMs, now - lastFrame);
    lastFrame = now;
    if (shownAt === undefined) {
      const outcome = shown();
      if (outcome) {
        shownAt = performance.now();
        result.shownMs = shownAt - started;
        result.outcome = outcome;
      }
    }
    if (shownAt !== undefined && performance.now() - shownAt > watchMs) return finish();
    requestAnimationFrame(frame);
  };
  const task = () => {
    const now = performance.now();
    result.longestTaskGapMs = Math.max(result.longestTaskGapMs, now - lastTask);
    lastTask = now;
    if (!result.done) setTimeout(task, 4);
  };
  requestAnimationFrame(frame);
  setTimeout(task, 4);
  [...document.querySelectorAll(".tree-row")].find((row) => row.textContent === file).click();`;
