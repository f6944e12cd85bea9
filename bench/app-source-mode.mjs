// Source mode on a long note in the running app, beside a 2 KB note of the
// same run: letters typed into the source (keys through XTEST, 150 ms
// apart) from the key's event to the first frame after the letter is in
// the text area, the time from the last key until the file on disk holds
// the typed text, and switching back to the visual editor (the toggle to
// the first frame after it, and whether the note was drawn whole).
// The key → frame figure is taken in the page (the text area has no line to
// watch the ink of), so it leaves out the paint itself; the same for both notes.
//
// Prints figures, asserts nothing.
// Run: scripts/headless.sh node bench/app-source-mode.mjs   (needs `make build`)
// BENCH_ROUNDS (3) rounds of BENCH_LETTERS (20) letters per note.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, openFiles, passOnboarding, VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { longNote } from "../e2e/lib/long-note.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const LETTERS = Number(process.env.BENCH_LETTERS ?? 20);
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const AREA = ".tarnel-source-editor";
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const f0 = (ms) => (Number.isFinite(ms) ? ms.toFixed(0) : "—");

// In the page: each key's event time, and the first frame after the input it made.
const WATCH_KEYS = `
  const area = document.querySelector(arguments[0]);
  const keys = (window.__sourceKeys = []);
  area.addEventListener("keydown", (event) => keys.push({ down: event.timeStamp, shown: NaN }));
  area.addEventListener("input", () => {
    const key = keys.at(-1);
    if (key) requestAnimationFrame((frame) => (key.shown = frame - key.down));
  });`;

async function openInSource(app, path, title) {
  await openFiles(app, path);
  await app.waitFor("return document.querySelector(arguments[0])?.querySelector('h1')?.textContent === arguments[1]", { timeout: 60_000 }, VISUAL_EDITOR, title);
  await sleep(3000);
  await app.click(".mode-toggle");
  await app.waitFor("const area = document.querySelector(arguments[0]); return !!area && !area.readOnly && area.getAttribute('aria-busy') === null", { timeout: 60_000 }, AREA);
  // The view in the middle of the note (a long note's text area holds only the lines around the view), then the
  // caret in the middle of the text area, at a line's start, in view.
  await app.execute(
    `const area = document.querySelector(arguments[0]);
     const scroller = area.closest(".tarnel-source-scroller") ?? area;
     scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;`,
    AREA,
  );
  await sleep(1000);
  await app.execute(
    `const area = document.querySelector(arguments[0]);
     const at = area.value.indexOf("\\n", Math.floor(area.value.length / 2)) + 1;
     area.focus();
     area.setSelectionRange(at, at);
     area.blur();
     area.focus();`,
    AREA,
  );
  await app.execute(WATCH_KEYS, AREA);
  await sleep(2000);
}

async function measureNote(app, path, title) {
  await openInSource(app, path, title);
  const before = readFileSync(path, "utf8");
  const shown = [];
  const saves = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < LETTERS; i++) {
      execFileSync(pressKeys, ["x"], { env: app.appEnv });
      await sleep(150);
    }
    const lastKey = Date.now();
    // Every letter typed so far is in the file, one after the other at the caret.
    const typed = "x".repeat(LETTERS * (round + 1));
    const until = lastKey + 60_000;
    const written = () => {
      const text = readFileSync(path, "utf8");
      return text.length === before.length + typed.length && text.includes(typed);
    };
    while (!written() && Date.now() < until) await sleep(20);
    saves.push(Date.now() - lastKey);
    shown.push(...(await app.execute("const keys = window.__sourceKeys.splice(0); return keys.map((key) => key.shown);")).slice(2));
    await sleep(1000);
  }
  // Back to the visual editor: the toggle to the first frame after it.
  const back = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const started = performance.now();
     document.querySelector(".mode-toggle").click();
     requestAnimationFrame((frame) => setTimeout(() => done({ ms: frame - started,
       undrawn: document.querySelectorAll(".tarnel-undrawn").length,
       height: document.querySelector(arguments[0])?.getBoundingClientRect().height ?? 0 })));`,
    VISUAL_EDITOR,
  ).catch(() => ({ ms: NaN, undrawn: -1, height: 0 }));
  return { shown: shown.filter(Number.isFinite), saves, back };
}

const describe = ({ shown, saves, back }) =>
  `key → frame median ${f0(percentile(shown, 50))} ms, p95 ${f0(percentile(shown, 95))} ms, max ${f0(Math.max(...shown))} ms; ` +
  `last key → on disk ${saves.map(f0).join(", ")} ms; back to visual ${f0(back.ms)} ms (${back.undrawn} undrawn stretches, ${f0(back.height)} px tall)`;

const sandbox = isolatedEnv();
try {
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const long = longNote(1024 * 1024).replace("# Long note", "# A long note");
  const short = longNote(2 * 1024).replace("# Long note", "# A short note");
  writeFileSync(join(folder, "Long.md"), long);
  writeFileSync(join(folder, "Short.md"), short);
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await passOnboarding(app);
    const shortFigures = await measureNote(app, join(folder, "Short.md"), "A short note");
    const longFigures = await measureNote(app, join(folder, "Long.md"), "A long note");
    console.log(`source mode in the running app (${ROUNDS} rounds of ${LETTERS} letters, 150 ms apart):`);
    console.log(`  ${(short.length / 1024).toFixed(0)} KB note (baseline): ${describe(shortFigures)}`);
    console.log(`  ${(long.length / 1024).toFixed(0)} KB note: ${describe(longFigures)}`);
  } finally {
    await app.stop();
  }
} finally {
  sandbox.cleanup();
}
