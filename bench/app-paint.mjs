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
// in the same turns.
// Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-paint.mjs
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, median } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const NOTES = Number(process.env.BENCH_NOTES ?? 0);
/** How long a start is watched after its ready report: what shows then is the settled screen. */
const SETTLE_MS = 2500;
const probe = `${repoRoot}/build/bench-paint-probe`;
const WINDOW = { width: 1180, height: 760 };

function buildProbe() {
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "x11"], { encoding: "utf8" });
  const cc = spawnSync("cc", ["-O2", "-o", probe, `${repoRoot}/bench/paint-probe.c`, ...flags.stdout.trim().split(/\s+/)], {
    stdio: "inherit",
  });
  if (cc.status !== 0) throw new Error("the paint probe did not build");
}

/** The note: a heading, then paragraphs and a list to about 2 KB. */
function writeNote(folder) {
  let text = "# A short note to start with\n\n";
  const line = "The quick brown fox jumps over the lazy dog, and keeps a few notes about it. ";
  for (let i = 0; text.length < 2000; i++) {
    text += i % 4 === 3 ? `- item ${i} of a short list\n\n` : `${line.repeat(3)}\n\n`;
  }
  writeFileSync(join(folder, "A short note.md"), text);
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
 * error output, and to the first moment `rect` showed its settled content.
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
      if (err.includes(marker)) resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.once("exit", (code) => reject(new Error(`${binary} exited with ${code} before it was ready:\n${err}`)));
  });
  await sleep(SETTLE_MS);
  watcher.kill("SIGTERM");
  await new Promise((resolve) => (watcher.exitCode !== null ? resolve() : watcher.once("exit", resolve)));
  child.kill("SIGTERM");
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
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
  };
}

const f0 = (ms) => ms.toFixed(0);
const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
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

  const compare = (process.env.BENCH_COMPARE ?? "").split(":").filter(Boolean);
  const bare = [];
  const tarnel = [];
  const others = compare.map(() => []);
  for (let run = 0; run < RUNS; run++) {
    bare.push(await watchedStart(bareSandbox.env, bareWindow, [], "BARE_PAGE_LOADED", line));
    tarnel.push(await watchedStart(sandbox.env, appBinary, [], "TARNEL_FRONTEND_READY", heading));
    for (const [i, binary] of compare.entries()) {
      others[i].push(await watchedStart(sandbox.env, binary, [], "TARNEL_FRONTEND_READY", heading));
    }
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
  against("app", tarnel);
  for (const [i, binary] of compare.entries()) against(binary, others[i]);
  console.log(`  (heading at ${JSON.stringify(heading)})`);
} finally {
  sandbox.cleanup();
  bareSandbox.cleanup();
}
