// The first letter typed into a note right after it opens, in the running
// app: from the key (sent through WebDriver) until the file on disk holds
// it, the longest gap between the page's frames meanwhile (and when it
// began; and the longest in the first second, where the change report
// falls), and the memory of the app's processes (the peak PSS, and the PSS
// 5 s after the letter landed). Notes of node_modules READMEs and change
// logs joined under "# Joined\n\nFirst words.\n\n" (`joinedNotes`): a 2 KB
// note with the same head (the baseline of the same run), one of 4 MB (read
// whole beside the page) and one of 10 MB (read only where drawn), the
// letter typed at the end of "First words."; the 10 MB note also after
// Ctrl+End, at the end of its last line. The notes are opened in turns, one
// app start each, BENCH_RUNS times (3); medians printed. Asserts nothing.
//
// BENCH_NOTES (labels, comma-separated: "2 KB", "4 MB", "10 MB", "10 MB after
// Ctrl+End") picks some of the notes; BENCH_LIMIT_MS (120000) is how long a
// letter may take to land; BENCH_WAIT_MS (0) how long after the note is shown the
// letter is typed (the reading beside the page done, say).
//
// Run: scripts/headless.sh node bench/app-first-edit.mjs   (needs `make build`)
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { repoRoot } from "../e2e/lib/env.mjs";
import { JOINED_FIRST_WORDS, JOINED_LAST_WORDS, joinedNotes, pressKey } from "../e2e/lib/long-note.mjs";
import { openNoteInApp } from "../e2e/lib/note-app.mjs";
import { treePss } from "../e2e/lib/processes.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const LIMIT_MS = Number(process.env.BENCH_LIMIT_MS ?? 120_000);
const WAIT_MS = Number(process.env.BENCH_WAIT_MS ?? 0);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const ALL_NOTES = [
  { label: "2 KB", size: 2 * 1024, end: false },
  { label: "4 MB", size: 4 * 1024 * 1024, end: false },
  { label: "10 MB", size: 10 * 1024 * 1024, end: false },
  { label: "10 MB after Ctrl+End", size: 10 * 1024 * 1024, end: true },
];
const chosen = process.env.BENCH_NOTES?.split(",");
const NOTES = ALL_NOTES.filter((note) => !chosen || chosen.includes(note.label)).map((note) => ({
  ...note,
  text:
    note.size < 16 * 1024
      ? `# Joined\n\n${JOINED_FIRST_WORDS}\n\n${"Some words of a short note, and a few more of them.\n\n".repeat(36)}${JOINED_LAST_WORDS}\n`
      : joinedNotes(join(repoRoot, "node_modules"), note.size),
}));

/** Puts the caret at the end of the paragraph "First words." (or the last line), focus in the editor. */
const placeCaret = `
  const [editorSelector, words] = arguments;
  const editor = document.querySelector(editorSelector);
  const paragraph = [...editor.querySelectorAll("p")].find((p) => p.textContent === words);
  if (!paragraph) return false;
  editor.focus();
  const range = document.createRange();
  range.selectNodeContents(paragraph);
  range.collapse(false);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  return true;`;

/** Keeps the longest gap between frames from now on in `window.__tarnelFrames`: how long the page did not answer. */
const watchFrames = `
  const frames = (window.__tarnelFrames = { longest: 0, last: performance.now(), key: 0, from: 0, early: 0 });
  addEventListener("keydown", () => (frames.key ||= performance.now()), true);
  const frame = (now) => {
    if (now - frames.last > frames.longest) frames.from = frames.last - frames.key;
    frames.longest = Math.max(frames.longest, now - frames.last);
    // Within the first second: the change report, before the recovery snapshot and the save.
    if (frames.key && now - frames.key < 1000) frames.early = Math.max(frames.early, now - frames.last);
    frames.last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function once(note) {
  const opened = await openNoteInApp({ name: "Joined.md", text: note.text, shows: JOINED_FIRST_WORDS, timeout: 30000 });
  const { app, file } = opened;
  try {
    const words = note.end ? JOINED_LAST_WORDS : JOINED_FIRST_WORDS;
    if (note.end) {
      await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
      await pressKey(app, "End", ["Control"]);
      await app.waitFor(
        "return [...document.querySelectorAll(arguments[0] + ' p')].some((p) => p.textContent === arguments[1])",
        { timeout: 60000 },
        VISUAL_EDITOR,
        words,
      );
    }
    if (WAIT_MS > 0) await sleep(WAIT_MS);
    if (!(await app.execute(placeCaret, VISUAL_EDITOR, words))) throw new Error(`no paragraph "${words}"`);
    await app.execute(watchFrames);
    const expected = note.text.replace(`${words}\n`, `${words}Z\n`);
    const before = treePss(app.pid);
    let peak = before;
    const started = performance.now();
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "Z" }, { type: "keyUp", value: "Z" }] }],
    });
    let landed;
    let exact = false;
    while (performance.now() - started < LIMIT_MS) {
      peak = Math.max(peak, treePss(app.pid));
      const text = readFileSync(file, "utf8");
      if (text !== note.text) {
        landed = performance.now() - started;
        exact = text === expected;
        break;
      }
      await sleep(50);
    }
    const frames = await app.execute("return window.__tarnelFrames");
    for (let waited = 0; waited < 5000; waited += 250) {
      peak = Math.max(peak, treePss(app.pid));
      await sleep(250);
    }
    return { landed, exact, before, peak, after: treePss(app.pid), longestFrameGap: frames.longest, gapFrom: frames.from, earlyGap: frames.early };
  } finally {
    await opened.stop();
  }
}

const figures = new Map(NOTES.map((note) => [note.label, []]));
for (let run = 0; run < RUNS; run++) {
  for (const note of NOTES) {
    figures.get(note.label).push(await once(note).catch((error) => ({ error: String(error).slice(0, 300) })));
  }
}

const mib = (x) => (x === undefined ? "-" : `${x.toFixed(0)} MB`);
console.log(`First letter after opening, key → on disk (medians of ${RUNS}; PSS of all app processes)`);
for (const note of NOTES) {
  const results = figures.get(note.label);
  const ok = results.filter((r) => r.landed !== undefined);
  const failed = results.filter((r) => r.error).map((r) => r.error);
  const landed = ok.length ? `${median(ok.map((r) => r.landed)).toFixed(0)} ms` : `not on disk within ${LIMIT_MS} ms`;
  const exact = ok.every((r) => r.exact) ? "" : " (file not exactly the letter more!)";
  console.log(
    `  ${note.label.padEnd(22)} ${landed.padStart(10)}${exact}  longest frame gap ${ok.length ? median(ok.map((r) => r.longestFrameGap ?? 0)).toFixed(0) : "-"} ms (from ${ok.length ? median(ok.map((r) => r.gapFrom ?? 0)).toFixed(0) : "-"} ms after the key; ${ok.length ? median(ok.map((r) => r.earlyGap ?? 0)).toFixed(0) : "-"} ms in its first second), PSS before ${mib(median(results.map((r) => r.before ?? 0)))}, peak ${mib(median(results.map((r) => r.peak ?? 0)))}, 5 s after ${mib(median(results.map((r) => r.after ?? 0)))}` +
      (failed.length ? `\n    failed: ${failed.join("; ")}` : ""),
  );
}
