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
// Beside it, in the same run, GNOME Text Editor (where installed; bench/peers.mjs
// installs it) typing the same letters into the same two notes after
// Ctrl+End and Enter: the line is found where one letter typed first changed
// the screen, and the letters' middles are read as equal advances (its font
// is monospaced). The same for the floor: the bare WebKitGTK window with the
// app's view settings showing the same lines in a plain contenteditable, so
// the engine's own key → paint cost stands apart from the app's.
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
// BENCH_ROUNDS (4) rounds of BENCH_LETTERS (30) letters per rhythm and note;
// BENCH_LONG_KB (1024) the long note's size.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp, openFiles, passOnboarding, VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { bareWindow, buildBareWindow, buildProbe as buildPaintProbe, ended, installed, probe as paintProbe, PEERS, treeMemory } from "./start-lib.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 4);
const LETTERS = Number(process.env.BENCH_LETTERS ?? 30);
const LONG_KB = Number(process.env.BENCH_LONG_KB ?? 1024);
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
 * Types `letters` `interval` ms apart through the key probe while it watches
 * `rect` on the screen; gives back when each key went out and each change it
 * saw there (with the column the ink reached).
 */
function runKeyProbe(rect, interval, letters, env) {
  const out = spawnSync(probe, [rect.x, rect.y, rect.width, rect.height, interval, 4000, letters].map(String), {
    env,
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
  return { keys, frames };
}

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
  const { keys, frames } = runKeyProbe(rect, interval, letters, app.appEnv);
  // Letters still on their way after the probe gave up are waited for (and count as not matched).
  const shown = await app.waitFor(
    `const line = function () { ${caretLine} }.apply(null, arguments); return line && line.length >= arguments[1] ? line : null;`,
    { timeout: 60_000 },
    "",
    line.length + count,
  );
  if (shown.length !== line.length + count) throw new Error(`typed ${count} letters, the line grew by ${shown.length - line.length}: ${JSON.stringify(shown.text)}; focus on ${await app.execute("return document.activeElement?.outerHTML.slice(0, 200)")}; ${keys.length} keys sent; end of the note ${JSON.stringify(await app.execute("return document.querySelector(arguments[0]).innerText.slice(-300)", VISUAL_EDITOR))}`);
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


const SCREEN = { width: 1400, height: 900 };

/** The whole screen's pixels once, as rgb bytes (bench/paint-probe.c). */
function screenPixels(env) {
  const out = spawnSync(paintProbe, ["0", "0", String(SCREEN.width), String(SCREEN.height), "--dump"], {
    env,
    maxBuffer: 64 << 20,
  });
  if (out.status !== 0) throw new Error(`paint-probe --dump failed: ${out.stderr}`);
  const header = out.stdout.subarray(0, 32).toString("latin1").match(/^P6\n\d+ \d+\n255\n/);
  return out.stdout.subarray(header[0].length);
}

/**
 * The rows and columns where two pictures differ left of `maxX`, in the band
 * of rows that holds most of the differences (a scroll bar fading at the
 * window's edge is right of it).
 */
function changedBand(before, after, maxX) {
  const rows = new Array(SCREEN.height).fill(0);
  const columns = [];
  for (let y = 0; y < SCREEN.height; y++) {
    for (let x = 0; x < maxX; x++) {
      const at = (y * SCREEN.width + x) * 3;
      if (before[at] !== after[at] || before[at + 1] !== after[at + 1] || before[at + 2] !== after[at + 2]) {
        rows[y] += 1;
        columns.push([y, x]);
      }
    }
  }
  let best;
  for (let y = 0; y < SCREEN.height; ) {
    if (rows[y] === 0) {
      y++;
      continue;
    }
    const band = { top: y, bottom: y, count: 0 };
    while (y < SCREEN.height && rows[y] > 0) band.count += rows[y++];
    band.bottom = y - 1;
    if (!best || band.count > best.count) best = band;
  }
  if (!best) return undefined;
  const xs = columns.filter(([y]) => y >= best.top && y <= best.bottom).map(([, x]) => x);
  return { top: best.top, bottom: best.bottom, left: Math.min(...xs), right: Math.max(...xs) };
}

/** One round in the peer: Enter, a first letter to find the line by, then `count` letters `interval` ms apart. */
function peerRound(env, interval, count) {
  execFileSync(pressKeys, ["Return"], { env });
  // Until a scroll bar shown by the view scrolling has faded.
  spawnSync("sleep", ["1.5"]);
  const before = screenPixels(env);
  execFileSync(pressKeys, ["n"], { env });
  spawnSync("sleep", ["0.8"]);
  // The new line starts at the text's left margin.
  const band = changedBand(before, screenPixels(env), 300);
  if (!band) throw new Error("the peer showed no letter typed");
  // The first letter's ink with the caret after it: one advance is at most the band's width.
  const advanceGuess = Math.max(4, band.right - band.left);
  const rect = {
    x: band.left + advanceGuess,
    y: band.top,
    width: Math.min(SCREEN.width - 1 - band.left - advanceGuess, advanceGuess * (count + 4)),
    height: Math.max(4, band.bottom - band.top + 1),
  };
  const letters = Array.from({ length: count }, (_, i) => WIDE[i % WIDE.length]).join("");
  const { keys, frames } = runKeyProbe(rect, interval, letters, env);
  // Monospaced: the letters' advance from where the ink ended, the caret's width left out.
  const reach = Math.max(...frames.map((f) => f.column));
  const advance = reach / count;
  const latencies = keys.map((key, i) => {
    const frame = frames.find((f) => f.at >= key && f.column >= (i + 0.5) * advance);
    return frame ? frame.at - key : NaN;
  });
  const last = frames.find((f) => f.column >= (count - 0.5) * advance);
  return { latencies, all: last ? last.at - keys[0] : NaN };
}

/** A program (`bin` with `args`) showing the note, Ctrl+End, then the same rounds as the app's. */
async function peerFigures(env, { bin, args }, focusesItself = false) {
  const child = spawn(bin, args, { env, stdio: "ignore", detached: true });
  try {
    if (installed("xdotool")) {
      let window;
      for (const until = Date.now() + 30_000; !window && Date.now() < until; await sleep(200)) {
        if (child.exitCode !== null) throw new Error("it ended before it was typed into");
        window = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env, encoding: "utf8" }).stdout.trim().split("\n")[0];
      }
      if (!window) throw new Error("its window did not show");
      // The note loaded and laid out.
      await sleep(5000);
      // The keyboard to its window: with no window manager it is wherever the last window left it.
      execFileSync("xdotool", ["windowfocus", "--sync", window], { env });
      execFileSync("xdotool", ["mousemove", "500", "300", "click", "1"], { env });
      execFileSync("xdotool", ["mousemove", String(SCREEN.width - 5), String(SCREEN.height - 5)], { env });
    } else {
      // Without xdotool only a page that takes the keyboard itself can be typed into.
      if (!focusesItself) throw new Error("xdotool is not installed");
      await sleep(5000);
      if (child.exitCode !== null) throw new Error("it ended before it was typed into");
    }
    execFileSync(pressKeys, ["Control_L", "End"], { env });
    await sleep(3000);
    const steady = [];
    const bursts = [];
    for (let round = 0; round < ROUNDS; round++) {
      steady.push(...peerRound(env, 150, LETTERS).latencies.slice(2));
      await sleep(2000);
      bursts.push(peerRound(env, 12, LETTERS).all);
      await sleep(2000);
    }
    return { steady, bursts };
  } finally {
    await ended(child);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // every one of them ended
    }
  }
}

/**
 * The floor: the bare WebKitGTK window (bench/bare-window.c, the app's view
 * settings) showing the note's lines as paragraphs of a plain contenteditable,
 * no script of ours on the keystroke's way. Monospaced, so that the peer's
 * measure applies; the caret hidden as in the app.
 */
function barePage(text) {
  const escape = (line) => line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const paragraphs = text.split("\n").map((line) => `<p>${escape(line) || "<br>"}</p>`).join("");
  return `<!doctype html><meta charset="utf-8"><style>
body { margin: 0; font: 16px/1.5 monospace; }
[contenteditable] { padding: 24px 32px; outline: none; caret-color: transparent; }
p { margin: 0; }
</style><div contenteditable="true">${paragraphs}</div><script>
const editable = document.querySelector("[contenteditable]");
editable.focus();
getSelection().collapse(editable.lastElementChild, editable.lastElementChild.childNodes.length);
editable.lastElementChild.scrollIntoView({ block: "center" });
</script>`;
}

buildProbe();
const sandbox = isolatedEnv();
try {
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const long = note("A long note", LONG_KB * 1024);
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
  {
    buildPaintProbe();
    buildBareWindow();
    const peer = PEERS.find((p) => p.bin === "gnome-text-editor");
    const programs = [
      { name: "bare WebKitGTK window (plain contenteditable)", program: () => ({ bin: bareWindow, args: [] }), page: true },
      ...(installed(peer.bin) && installed("xdotool") ? [{ name: "GNOME Text Editor", program: (path) => ({ bin: peer.bin, args: peer.args(path) }) }] : []),
    ];
    for (const { name: program, program: command, page } of programs) {
      for (const [name, text] of [["Short", short], ["Long", long]]) {
        // A home of its own for each: the editor reopens the last session's files.
        const peerHome = isolatedEnv();
        try {
          const path = join(peerHome.home, page ? `${name}.html` : `${name}.md`);
          writeFileSync(path, page ? barePage(text) : text);
          const env = page ? { ...peerHome.env, BARE_URI: pathToFileURL(path).href } : peerHome.env;
          const figures = await peerFigures(env, command(path), page).catch((error) => error);
          console.log(
            `  ${program}, same run, ${(text.length / 1024).toFixed(0)} KB note: ${figures instanceof Error ? `not measured (${figures.message})` : describe(figures)}`,
          );
        } finally {
          peerHome.cleanup();
        }
      }
    }
    if (!installed(peer.bin) || !installed("xdotool")) {
      console.log("  GNOME Text Editor (gnome-text-editor, BENCH_PEERS=install node bench/peers.mjs installs it) or xdotool not installed: no peer figures");
    }
  }
} finally {
  sandbox.cleanup();
}
