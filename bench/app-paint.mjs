// Exec to the first heading of the last opened note painted on the screen, in
// the real app, beside the bare WebKitGTK window (bench/bare-window.c) painting
// its one line, taken in turns in the same run. The screen is watched by
// bench/paint-probe.c, which reads the rectangle of the heading (of the bare
// window's text) from the X display every millisecond. Two figures: the
// first moment it shows any ink (the heading drawn, perhaps still in a
// fallback face or dimmed while the note is loading), and the first moment it
// shows what it shows once the start has settled.
//
// The library is one folder holding a note of about 2 KB (plus BENCH_NOTES
// other notes, none by default); a first start adds it, opens the note and
// quits, so every measured start reopens it. BENCH_COMPARE names other
// builds of the app (copies of build/cmake/tarnel, separated by ":") to take
// in the same turns. Ghostwriter, when installed (bench/peers.mjs installs
// it), opens the same file in the same turns: its heading is where its
// window differs from one opening a copy whose heading has other words.
// The app's starts run with TARNEL_TRACE=1: where their time goes comes from
// the same starts, from the shell's marks and the page's start-up marks.
// Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-paint.mjs
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, buildProbe, ended, installed, median, PEERS, probe, traceMarks } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const NOTES = Number(process.env.BENCH_NOTES ?? 0);
/** How long a start is watched after its ready report: what shows then is the settled screen. */
const SETTLE_MS = 2500;
const WINDOW = { width: 1180, height: 760 };

const HEADING = "A short note to start with";
/** The same heading with other words of the same lengths after its first three. */
const OTHER_HEADING = "A short note xy quick line";

/** The note: a heading, then paragraphs and a list to about 2 KB. */
function writeNote(folder, heading = HEADING) {
  let text = `# ${heading}\n\n`;
  const line = "The quick brown fox jumps over the lazy dog, and keeps a few notes about it. ";
  for (let i = 0; text.length < 2000; i++) {
    text += i % 4 === 3 ? `- item ${i} of a short list\n\n` : `${line.repeat(3)}\n\n`;
  }
  const file = join(folder, "A short note.md");
  writeFileSync(file, text);
  return file;
}

/** The rectangle's pixels once, as [width, height, rgb bytes]. */
function dump({ x, y, width, height }, env) {
  const out = spawnSync(probe, [x, y, width, height, "--dump"].map(String), { env, maxBuffer: 64 << 20 });
  if (out.status !== 0) throw new Error(`paint-probe --dump failed: ${out.stderr}`);
  const text = out.stdout.subarray(0, 32).toString("latin1");
  const header = text.match(/^P6\n(\d+) (\d+)\n255\n/);
  return out.stdout.subarray(header[0].length);
}

/** The bounding box of the pixels unlike the top-left one in the window, padded by 2 px. */
function inkBox(env) {
  const pixels = dump({ x: 0, y: 0, ...WINDOW }, env);
  const background = pixels.subarray(0, 3);
  let box;
  for (let y = 0; y < WINDOW.height; y++) {
    for (let x = 0; x < WINDOW.width; x++) {
      const at = (y * WINDOW.width + x) * 3;
      if (pixels[at] === background[0] && pixels[at + 1] === background[1] && pixels[at + 2] === background[2]) continue;
      box ??= { x0: x, y0: y, x1: x, y1: y };
      box.x0 = Math.min(box.x0, x);
      box.x1 = Math.max(box.x1, x);
      box.y0 = Math.min(box.y0, y);
      box.y1 = Math.max(box.y1, y);
    }
  }
  if (!box) throw new Error("the bare window showed nothing");
  const x = Math.max(0, box.x0 - 2);
  const y = Math.max(0, box.y0 - 2);
  return { x, y, width: box.x1 + 3 - x, height: box.y1 + 3 - y };
}

/**
 * One start of `binary`, watched: ms from the exec to its `marker` on the
 * error output (a program without one is watched for the settling time
 * from its exec), and to the first moments `rect` showed ink and showed
 * its settled content.
 */
async function watchedStart(env, binary, args, marker, rect) {
  const watcher = spawn(probe, [rect.x, rect.y, rect.width, rect.height].map(String), { env, stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  watcher.stdout.on("data", (d) => (seen += d));
  await sleep(100);
  const started = process.hrtime.bigint();
  const startedMs = Number(started) / 1e6;
  const child = spawn(binary, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  const ready = await new Promise((resolve, reject) => {
    child.stderr.on("data", (d) => {
      err += d;
      if (marker && err.includes(marker)) resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.once("exit", (code) => reject(new Error(`${binary} exited with ${code} before it was ready:\n${err}`)));
    if (!marker) resolve(NaN);
  });
  await sleep(SETTLE_MS + (marker ? 0 : 1500));
  await ended(watcher);
  await ended(child);
  const changes = seen
    .trim()
    .split("\n")
    .map((line) => line.split(" "))
    .map(([at, hash, inked]) => ({ at: Number(at) - startedMs, hash, inked: inked === "1" }));
  const settled = changes.at(-1).hash;
  const after = changes.filter((change) => change.at > 0);
  return {
    ready,
    inked: after.find((change) => change.inked)?.at ?? NaN,
    painted: after.find((change) => change.hash === settled)?.at ?? NaN,
    marks: traceMarks(err, startedMs),
  };
}

/**
 * Where a peer draws the note's heading in its editor: the pixels of its
 * settled window that differ, in every one of a few pictures taken apart
 * (a blinking caret differs in some only), from those of a start opening
 * the other heading, grouped into nearby runs; the leftmost group holding
 * many of them (a preview beside the editor draws the heading again, to its
 * right).
 */
async function peerHeading(env, peer, file, otherFile) {
  const pictures = async (path) => {
    const child = spawn(peer.bin, peer.args(path), { env, stdio: "ignore" });
    await sleep(SETTLE_MS + 2500);
    const taken = [];
    for (let i = 0; i < 4; i++, await sleep(300)) taken.push(dump({ x: 0, y: 0, ...WINDOW }, env));
    await ended(child);
    return taken;
  };
  const [mine, other] = [await pictures(file), await pictures(otherFile)];
  const differs = new Uint8Array(WINDOW.width * WINDOW.height);
  for (let at = 0; at < differs.length; at++) {
    const rgb = (picture) => picture[at * 3] * 65536 + picture[at * 3 + 1] * 256 + picture[at * 3 + 2];
    const a = mine.map(rgb);
    const b = other.map(rgb);
    differs[at] = a.every((v) => v === a[0]) && b.every((v) => v === b[0]) && a[0] !== b[0] ? 1 : 0;
  }
  // Groups: differing pixels within REACH of each other.
  const REACH = 10;
  const group = new Int32Array(differs.length).fill(-1);
  const groups = [];
  for (let start = 0; start < differs.length; start++) {
    if (!differs[start] || group[start] !== -1) continue;
    const box = { x0: Infinity, y0: Infinity, x1: -1, y1: -1, count: 0 };
    const stack = [start];
    group[start] = groups.length;
    while (stack.length > 0) {
      const at = stack.pop();
      const x = at % WINDOW.width;
      const y = (at - x) / WINDOW.width;
      Object.assign(box, { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) });
      box.count += 1;
      for (let ny = Math.max(0, y - REACH); ny <= Math.min(WINDOW.height - 1, y + REACH); ny++) {
        for (let nx = Math.max(0, x - REACH); nx <= Math.min(WINDOW.width - 1, x + REACH); nx++) {
          const near = ny * WINDOW.width + nx;
          if (differs[near] && group[near] === -1) {
            group[near] = groups.length;
            stack.push(near);
          }
        }
      }
    }
    groups.push(box);
  }
  const most = Math.max(0, ...groups.map((box) => box.count));
  const box = groups.filter((candidate) => candidate.count >= most / 4).sort((a, b) => a.x0 - b.x0)[0];
  if (!box) throw new Error(`${peer.name} showed the two headings alike`);
  return { x: box.x0, y: box.y0, width: box.x1 + 1 - box.x0, height: box.y1 + 1 - box.y0 };
}

const f0 = (ms) => (Number.isFinite(ms) ? ms.toFixed(0) : "—");
const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
const peerSandbox = isolatedEnv();
const ghostwriter = PEERS.find((peer) => peer.name === "ghostwriter");
try {
  buildBareWindow();
  buildProbe();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  if (NOTES > 0) generateLibrary(folder, NOTES);
  writeNote(folder);
  // The fixture's first start opens the first note of the listing: the 2 KB note sorts first.
  const kept = await prepareLibraryStart(sandbox, folder);

  // Where the heading is: asked once of a start under WebDriver (the window
  // opens at the top left of the undecorated screen, its page at the window's origin).
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  let heading;
  try {
    heading = await app.waitFor(
      `const h = document.querySelector(".tarnel-milkdown-root h1");
       if (!h || !h.textContent.includes("short note")) return null;
       const r = h.getBoundingClientRect();
       return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) };`,
      { timeout: 60_000 },
    );
  } finally {
    await app.stop();
  }
  // The bare window's line, from a start of its own.
  const bareRun = spawn(bareWindow, [], { env: bareSandbox.env, stdio: ["ignore", "ignore", "pipe"] });
  await new Promise((resolve) => bareRun.stderr.on("data", (d) => String(d).includes("BARE_PAGE_LOADED") && resolve()));
  await sleep(1000);
  const line = inkBox(bareSandbox.env);
  bareRun.kill("SIGTERM");
  await new Promise((resolve) => bareRun.once("exit", resolve));
  // Ghostwriter's heading, from starts opening the note and the one with the other heading.
  const peer = installed(ghostwriter.bin) ? ghostwriter : undefined;
  const peerEnv = { ...peerSandbox.env, ...ghostwriter.env };
  const folderIn = (name) => {
    const path = join(peerSandbox.home, name);
    mkdirSync(path, { recursive: true });
    return path;
  };
  const peerFile = writeNote(folderIn("Notes"));
  const peerRect = peer && (await peerHeading(peerEnv, peer, peerFile, writeNote(folderIn("Other"), OTHER_HEADING)));

  const compare = (process.env.BENCH_COMPARE ?? "").split(":").filter(Boolean);
  const bare = [];
  const tarnel = [];
  const others = compare.map(() => []);
  const tracedEnv = { ...sandbox.env, TARNEL_TRACE: "1" };
  const peerRuns = [];
  for (let run = 0; run < RUNS; run++) {
    bare.push(await watchedStart(bareSandbox.env, bareWindow, [], "BARE_PAGE_LOADED", line));
    tarnel.push(await watchedStart(tracedEnv, appBinary, [], "TARNEL_FRONTEND_READY", heading));
    for (const [i, binary] of compare.entries()) {
      others[i].push(await watchedStart(tracedEnv, binary, [], "TARNEL_FRONTEND_READY", heading));
    }
    if (peer) peerRuns.push(await watchedStart(peerEnv, peer.bin, peer.args(peerFile), undefined, peerRect));
  }
  const figures = (runs, key) => runs.slice(1).map((r) => r[key]);
  const describe = (runs, key) =>
    `cold ${f0(runs[0][key])} ms, warm median ${f0(median(figures(runs, key)))} ms (${figures(runs, key).map(f0).join(", ")})`;
  console.log(`exec to the first heading painted, last note "${kept.active}" (${kept.notes} notes in the library):`);
  const report = (label, runs) =>
    console.log(
      `  ${label}: first ink ${describe(runs, "inked")}; as settled ${describe(runs, "painted")}; ready reported ${describe(runs, "ready")}`,
    );
  const against = (label, runs) =>
    console.log(
      `  ${label} against bare window: heading drawn +${f0(median(figures(runs, "inked")) - median(figures(bare, "inked")))} ms, ` +
        `settled +${f0(median(figures(runs, "painted")) - median(figures(bare, "painted")))} ms`,
    );
  report("bare window, its line", bare);
  report("app, the note's heading", tarnel);
  for (const [i, binary] of compare.entries()) report(`${binary}, the note's heading`, others[i]);
  if (peer) report("ghostwriter, the heading in its editor", peerRuns);
  else console.log("  ghostwriter is not installed (BENCH_PEERS=install node bench/peers.mjs installs it)");
  against("app", tarnel);
  for (const [i, binary] of compare.entries()) against(binary, others[i]);
  if (peer) against("ghostwriter", peerRuns);
  if (peer) {
    const behind = (key) => f0(median(figures(tarnel, key)) - median(figures(peerRuns, key)));
    console.log(`  app against ghostwriter: heading drawn ${behind("inked")} ms, settled ${behind("painted")} ms`);
  }
  console.log(`  (heading at ${JSON.stringify(heading)}${peer ? `; ghostwriter's at ${JSON.stringify(peerRect)}` : ""})`);

  // Where the app's time goes, from the marks of the same warm starts.
  const breakdown = (label, runs) => {
    const at = (name) => median(runs.slice(1).map((r) => r.marks[name] ?? NaN));
    const span = (from, to) => f0(at(to) - at(from));
    console.log(`where the start goes, ${label} (the same warm starts, medians of each mark, ms after the exec):`);
    console.log(
      `  shell ${f0(at("shell:load-started"))}: main ${f0(at("shell:main"))}, application ${f0(at("shell:application"))}, ` +
        `GTK started ${f0(at("shell:startup"))}, web context ${f0(at("shell:web-context"))}, load asked ${f0(at("shell:load-uri"))}, ` +
        `window shown ${f0(at("shell:window"))}, set-up ${f0(at("shell:setup"))}; the engine's load started ${f0(at("shell:load-started"))} ` +
        `(${span("shell:load-uri", "shell:load-started")} in the engine)`,
    );
    console.log(
      `  page ${span("shell:load-started", "early-screen-painted")}: HTML read ${f0(at("nav:domInteractive"))}, ` +
        `boot script run ${f0(at("boot"))}, ` +
        `the note's source watched ${f0(at("shell:call plugin:fs|watch"))}–${f0(at("early-watch"))} and read ` +
        `${f0(at("shell:call plugin:fs|read_text_file"))}–${f0(at("early-read"))} (asked of the shell–answered in the page), ` +
        `first screen drawn ${f0(at("early-screen"))}, in a frame ${f0(at("early-screen-painted"))}`,
    );
    console.log(
      `  library and note: the bundle run ${f0(at("app-loaded"))}, rendered ${f0(at("rendered"))}, ` +
        `the editor's first screen ${f0(at("first-screen"))}; listed ${f0(at("shell:call plugin:fs|read_dir"))}–${f0(at("library"))}, ` +
        `the note's step done ${f0(at("last-note"))}`,
    );
    console.log(
      `  editor ${span("first-screen", "editable")}: its code in ${f0(at("editor-chunk"))}, editable ${f0(at("editable"))}; ` +
        `ready reported ${f0(at("shell:call frontend_ready"))}`,
    );
  };
  breakdown("app", tarnel);
  for (const [i, binary] of compare.entries()) breakdown(binary, others[i]);
} finally {
  sandbox.cleanup();
  bareSandbox.cleanup();
  peerSandbox.cleanup();
}
