// Typing in the running app, from the key on the X display to the letter on
// the screen: a 1 MB note and, as the baseline of the same run, a 2 KB note,
// each opened from the library as a person opens it and made whole in the
// editor (Ctrl+End), then letters typed into new paragraphs at its end
// (each round after an Enter, on a line of its own).
// bench/key-probe.c sends the keys through XTEST and watches the line being
// typed on: a letter is on the screen once the line's ink reaches past the
// middle of the letter's box (the boxes are read from the page afterwards).
// The caret is hidden while typing, so its blinking is not taken for a
// letter; its work still runs.
//
// Two rhythms per note: letters 150 ms apart (a steady typist; median and
// 95th percentile of key → painted), and a burst of letters 12 ms apart
// (until all are shown). Between rounds the app is left alone for a while,
// so what it does once typing pauses (the change report, the save) falls
// between them; in the steady rhythm a slow page makes the pauses itself.
// A letter that had not shown 4 s after the last key counts as not matched.
//
// Prints figures, asserts nothing.
// Run: scripts/headless.sh node bench/app-keystroke.mjs   (needs `make build`)
// BENCH_ROUNDS (4) rounds of BENCH_LETTERS (30) letters per rhythm and note.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, openFiles, passOnboarding, VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { treeMemory } from "./start-lib.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 4);
const LETTERS = Number(process.env.BENCH_LETTERS ?? 30);
const probe = `${repoRoot}/build/bench-key-probe`;
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const LAST_LINE = "Typed here:";

function buildProbe() {
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "x11", "xtst"], { encoding: "utf8" });
  const cc = spawnSync("cc", ["-O2", "-o", probe, `${repoRoot}/bench/key-probe.c`, ...flags.stdout.trim().split(/\s+/)], {
    stdio: "inherit",
  });
  if (cc.status !== 0) throw new Error("the key probe did not build");
}

/** A stretch of an ordinary note: prose with the product's constructs here and there. */
function section(n) {
  const prose =
    "The meeting went through the plan step by step, and everyone agreed that the next version " +
    "should keep the simple layout while the numbers are checked once more by the team.";
  const day = String((n % 28) + 1).padStart(2, "0");
  return [
    `## Section ${n}`,
    "",
    `${prose} Follow-up ${n} is due @date(2024-05-${day}) with [[Project ${n % 50}|the project]] #team/core.`,
    `${prose} A second line of paragraph ${n} with **bold** words and a [sheet](files/s${n}.xlsx).`,
    "",
    `- [ ] open task ${n}`,
    `- [x] done task ${n}`,
    "",
    ...(n % 3 === 0 ? [`> [!note] Callout ${n}`, `> Body of callout ${n} with $x_${n}$ and $5 and $10.`, ""] : []),
    ...(n % 4 === 0 ? ["```js", `const value${n} = ${n};`, "```", ""] : []),
    ...(n % 6 === 0 ? ["| Item | Owner | Due |", "| --- | --- | --- |", `| Part ${n} | Sam | soon |`, ""] : []),
  ].join("\n");
}

function note(title, size) {
  const parts = [`# ${title}`, ""];
  let length = 0;
  for (let n = 1; length < size; n++) {
    const s = section(n);
    parts.push(s);
    length += s.length + 1;
  }
  parts.push(`${LAST_LINE}`, "");
  return parts.join("\n");
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

// In the page: the caret at the end of the note's last paragraph (Ctrl+End
// put it there), the line's rectangle on the screen and the room to its right.
const caretLine = `
  const selection = getSelection();
  if (!selection.rangeCount) return null;
  const range = selection.getRangeAt(0).cloneRange();
  const node = range.startContainer;
  const paragraph = (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement)?.closest("p");
  if (!paragraph || !paragraph.textContent.startsWith(arguments[0]) || paragraph.nextElementSibling) return null;
  const caret = [...range.getClientRects()].at(-1) ?? paragraph.getBoundingClientRect();
  const box = paragraph.getBoundingClientRect();
  if (caret.bottom > innerHeight || caret.top < 0) return null;
  return { left: Math.floor(caret.left) - 2, top: Math.ceil(caret.top) + 1, right: Math.floor(box.right), bottom: Math.floor(caret.bottom) - 1,
    length: paragraph.textContent.length, text: paragraph.textContent };`;

// In the page: the middle of each of the last `count` letters of the paragraph, in page pixels.
const letterMiddles = `
  const [count] = arguments;
  const paragraph = getSelection().getRangeAt(0).startContainer.parentElement.closest("p");
  const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  const middles = [];
  for (let t = texts.length - 1; t >= 0 && middles.length < count; t--) {
    for (let i = texts[t].data.length - 1; i >= 0 && middles.length < count; i--) {
      const range = document.createRange();
      range.setStart(texts[t], i);
      range.setEnd(texts[t], i + 1);
      const r = range.getBoundingClientRect();
      middles.unshift((r.left + r.right) / 2);
    }
  }
  return middles;`;

/** Letters without narrow glyphs, whose ink always covers the middle of their box. */
const WIDE = "abcdeghkmnopqsuvwxyz";

/**
 * One round: `count` letters `interval` ms apart at the caret. Gives each
 * letter's key → painted time and the time from the first key until all showed.
 */
async function typeRound(app, origin, interval, count) {
  // Each round on a line of its own: a paragraph begun at the end of the note.
  execFileSync(pressKeys, ["Return"], { env: app.appEnv });
  // In the middle of the pane, clear of the status bar below.
  await app.execute(
    "const node = getSelection().anchorNode; (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement).closest('p').scrollIntoView({ block: 'center' });",
  );
  await untilIdle(app);
  const line = await app.waitFor(caretLine, { timeout: 10_000 }, "");
  const letters = Array.from({ length: count }, (_, i) => WIDE[i % WIDE.length]).join("");
  const rect = { x: origin.x + line.left, y: origin.y + line.top, width: line.right - line.left, height: Math.max(4, line.bottom - line.top) };
  const out = spawnSync(probe, [rect.x, rect.y, rect.width, rect.height, interval, 4000, letters].map(String), {
    env: app.appEnv,
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
  if (out.status !== 0) throw new Error(`key-probe failed: ${out.stderr}`);
  const keys = [];
  const frames = [];
  for (const row of out.stdout.trim().split("\n")) {
    const [kind, at, column] = row.split(" ");
    if (kind === "k") keys.push(Number(at));
    else frames.push({ at: Number(at), column: Number(column) });
  }
  // Letters still on their way after the probe gave up are waited for (and count as not matched).
  const shown = await app.waitFor(
    `const line = function () { ${caretLine} }.apply(null, arguments); return line && line.length >= arguments[1] ? line : null;`,
    { timeout: 60_000 },
    "",
    line.length + count,
  );
  if (shown.length !== line.length + count) throw new Error(`typed ${count} letters, the line grew by ${shown.length - line.length}: ${JSON.stringify(shown.text)}; focus on ${await app.execute("return document.activeElement?.outerHTML.slice(0, 200)")}; ${out.stdout.split("\n").filter((l) => l.startsWith("k")).length} keys sent; end of the note ${JSON.stringify(await app.execute("return document.querySelector(arguments[0]).innerText.slice(-300)", VISUAL_EDITOR))}`);
  const middles = (await app.execute(letterMiddles, count)).map((x) => origin.x + x - rect.x);
  const latencies = middles.map((middle, i) => {
    const frame = frames.find((f) => f.at >= keys[i] && f.column >= middle);
    return frame ? frame.at - keys[i] : NaN;
  });
  const last = frames.find((f) => f.column >= middles.at(-1));
  return { latencies, all: last ? last.at - keys[0] : NaN };
}

/** Opens `path` as a person opens a file from outside, makes it whole (Ctrl+End) and hides the caret. */
async function openWhole(app, path, title) {
  await openFiles(app, path);
  await app.waitFor(
    "return document.querySelector(arguments[0])?.querySelector('h1')?.textContent === arguments[1]",
    { timeout: 60_000 },
    VISUAL_EDITOR,
    title,
  );
  await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
  execFileSync(pressKeys, ["Control_L", "End"], { env: app.appEnv });
  // The caret's line in the middle of the editor's pane, whatever the jump left in view.
  await app.waitFor(
    "const node = getSelection().anchorNode; if (!node?.textContent.startsWith(arguments[0])) return false; node.parentElement.scrollIntoView({ block: 'center' }); return true;",
    { timeout: 120_000 },
    LAST_LINE,
  );
  await app.waitFor(caretLine, { timeout: 10_000 }, LAST_LINE).catch(async (error) => {
    const s = await app.execute("const s = getSelection(); const r = s.rangeCount ? s.getRangeAt(0) : null; return [s.anchorNode?.nodeName, s.anchorNode?.textContent?.slice(0, 40), r && JSON.stringify(r.getBoundingClientRect()), innerHeight]");
    throw new Error(`the caret is not at the end of the note: ${JSON.stringify(s)}`, { cause: error });
  });
  await untilIdle(app);
}

/**
 * Until the page has run no task longer than 150 ms for 2 s: the rest of a
 * note being mounted, its first reports and saves are over. (A caret blink
 * in a long note costs the page about 100 ms.)
 */
async function untilIdle(app) {
  await app.execute(
    `let last = performance.now();
     window.__benchQuietSince = last;
     const tick = () => {
       const now = performance.now();
       if (now - last > 150) window.__benchQuietSince = now;
       last = now;
       if (now - window.__benchQuietSince < 2000) setTimeout(tick, 10);
     };
     setTimeout(tick, 10);`,
  );
  await app.waitFor("return performance.now() - window.__benchQuietSince >= 2000", { timeout: 300_000 });
}

const HIDE_CARET = `
  const style = document.createElement("style");
  style.textContent = ".ProseMirror { caret-color: transparent !important } .prosemirror-virtual-cursor { visibility: hidden !important } .milkdown .crepe-placeholder::before { content: none !important }";
  document.head.append(style);`;

/**
 * Reads the open note through as a person does: from the title to the end,
 * a few screens at a time with a rest now and then; the caret stays where it
 * was. Gives the most top-level blocks drawn at a rest, and how many once idle after it.
 */
async function readThrough(app) {
  // The element the editor scrolls in: its nearest ancestor that scrolls, or the page.
  const scroller = `
    let page = document.querySelector(arguments[0]).parentElement;
    while (page && !(/auto|scroll/.test(getComputedStyle(page).overflowY) && page.scrollHeight > page.clientHeight)) page = page.parentElement;
    page ??= document.scrollingElement;`;
  await app.execute(`${scroller} page.scrollTop = 0;`, VISUAL_EDITOR);
  const drawn = () => app.execute("return document.querySelector(arguments[0]).querySelectorAll(':scope > :not(.tarnel-undrawn)').length", VISUAL_EDITOR);
  let most = 0;
  for (let done = false; !done; ) {
    done = await app.executeAsync(
      `const finish = arguments[arguments.length - 1];
       ${scroller}
       (async () => {
         for (let step = 0; step < 10; step++) {
           page.scrollTop += 3 * page.clientHeight;
           await new Promise((resolve) => setTimeout(resolve, 50));
           if (page.scrollTop + page.clientHeight >= page.scrollHeight - 2) return true;
         }
         return false;
       })().then(finish);`,
      VISUAL_EDITOR,
    );
    most = Math.max(most, await drawn());
    await new Promise((resolve) => setTimeout(resolve, 900));
  }
  await untilIdle(app);
  return { most, idle: await drawn() };
}

async function measureNote(app, origin, path, title) {
  await openWhole(app, path, title);
  return typeRounds(app, origin);
}

async function typeRounds(app, origin) {
  const steady = [];
  const bursts = [];
  for (let round = 0; round < ROUNDS; round++) {
    steady.push(...(await typeRound(app, origin, 150, LETTERS)).latencies.slice(2));
    await untilIdle(app);
    const burst = await typeRound(app, origin, 12, LETTERS);
    bursts.push(burst.all);
    await untilIdle(app);
  }
  return { steady, bursts };
}

const f0 = (ms) => (Number.isFinite(ms) ? ms.toFixed(0) : "—");
const describe = ({ steady, bursts }) => {
  const missed = steady.filter((ms) => !Number.isFinite(ms)).length;
  const seen = steady.filter(Number.isFinite);
  return (
    `key → painted median ${f0(percentile(seen, 50))} ms, p95 ${f0(percentile(seen, 95))} ms, max ${f0(Math.max(...seen))} ms` +
    `${missed ? ` (${missed} not matched)` : ""}; ${LETTERS} letters 12 ms apart all shown after ${bursts.map(f0).join(", ")} ms`
  );
};

buildProbe();
const sandbox = isolatedEnv();
try {
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const long = note("A long note", 1024 * 1024);
  const short = note("A short note", 2 * 1024);
  writeFileSync(join(folder, "Long.md"), long);
  writeFileSync(join(folder, "Short.md"), short);
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await passOnboarding(app);
    await app.execute(HIDE_CARET);
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    // PSS of every app process once each note's rounds are over and the page is idle.
    const pss = () => `PSS ${(treeMemory(app.pid).pss / 1024).toFixed(0)} MB`;
    const shortFigures = await measureNote(app, origin, join(folder, "Short.md"), "A short note");
    const shortMemory = pss();
    const longFigures = await measureNote(app, origin, join(folder, "Long.md"), "A long note");
    const longMemory = pss();
    const drawnAfterReading = await readThrough(app);
    const readFigures = await typeRounds(app, origin);
    const readMemory = pss();
    console.log(`typing in the running app, key on the X display → letter painted (${ROUNDS} rounds of ${LETTERS} letters, 150 ms apart):`);
    console.log(`  ${(short.length / 1024).toFixed(0)} KB note (baseline): ${describe(shortFigures)}; ${shortMemory}`);
    console.log(`  ${(long.length / 1024).toFixed(0)} KB note: ${describe(longFigures)}; ${longMemory}`);
    console.log(
      `  ${(long.length / 1024).toFixed(0)} KB note after reading it through (at most ${drawnAfterReading.most} blocks drawn, then ${drawnAfterReading.idle}): ${describe(readFigures)}; ${readMemory}`,
    );
  } finally {
    await app.stop();
  }
} finally {
  sandbox.cleanup();
}
