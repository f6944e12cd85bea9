// Idle with the caret shown, beside the Linux editors people use, in the
// same run: the app reopening a 2 KB note and the peers given the same file
// (ghostwriter, GNOME Text Editor, Apostrophe where installed), taken in
// turns. Each program is started, left to settle, clicked into the note's
// text (the caret put there as a person puts it) and then left alone. Over
// two stretches after the click (0–10 s, while a caret may still blink, and
// 10–20 s) two figures: the CPU all of its processes used (utime + stime,
// as % of one core) and how often the window's picture changed on the
// screen (bench/paint-probe.c reading the window every millisecond), per
// second. The first stretch also counts what the click and the pointer's
// leaving start in each toolkit (the engine's overlay scroll bar fading out
// at the window's right edge for about 2 s, as GTK's does in Apostrophe).
// Each figure is the median of BENCH_RUNS rounds (3); BENCH_PROGRAMS
// (a pattern of program names) picks programs; BENCH_DEBUG prints each
// screen change (ms after the first stretch began : pixels changed). Prints
// figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-idle.mjs   (needs `make build`)
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { descendants } from "../e2e/lib/processes.mjs";
import { prepareLibraryStart } from "./library-fixture.mjs";
import { buildProbe, ended, installed, median, noteText, PEERS, probe } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const SETTLE_MS = 6000;
const STRETCH_MS = 10_000;
const RECT = { x: 0, y: 0, width: 1180, height: 760 };
/** Where the click lands: inside the note's first paragraphs in every program's window. */
const CLICK = { x: 420, y: 260 };
const TICKS_PER_S = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);

/** CPU ticks (user + system) of `root` and every process it started, the ones that ended since left out. */
function treeTicks(root) {
  let ticks = 0;
  for (const pid of descendants(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended while we looked
    }
  }
  return ticks;
}

function xdotool(env, ...args) {
  const run = spawnSync("xdotool", args, { env, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${run.stderr}`);
}

/** One start of a program: its CPU and screen changes in each stretch after the click. */
async function idleRun({ bin, args, env }) {
  const child = spawn(bin, args, { env, stdio: ["ignore", "ignore", "ignore"], detached: true });
  try {
    await sleep(SETTLE_MS);
    if (child.exitCode !== null) throw new Error(`${bin} ended before it was clicked`);
    // With no window manager a click gives no window the keyboard, and a window without it shows no caret.
    const window = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(child.pid)], { env, encoding: "utf8" }).stdout.trim().split("\n")[0];
    if (!window) throw new Error(`${bin} showed no window`);
    xdotool(env, "windowfocus", "--sync", window);
    xdotool(env, "mousemove", String(CLICK.x), String(CLICK.y), "click", "1");
    // Off the window's text, so no hover effect follows the pointer.
    xdotool(env, "mousemove", String(RECT.width + 100), String(RECT.height + 50));
    const watcher = spawn(probe, [RECT.x, RECT.y, RECT.width, RECT.height].map(String), { env, stdio: ["ignore", "pipe", "inherit"] });
    let seen = "";
    watcher.stdout.on("data", (d) => (seen += d));
    await sleep(100);
    const stretches = [];
    for (let i = 0; i < 2; i++) {
      const from = Number(process.hrtime.bigint()) / 1e6;
      const ticks = treeTicks(child.pid);
      await sleep(STRETCH_MS);
      const to = Number(process.hrtime.bigint()) / 1e6;
      stretches.push({ from, to, cpu: ((treeTicks(child.pid) - ticks) / TICKS_PER_S / ((to - from) / 1000)) * 100 });
    }
    await ended(watcher);
    const lines = seen.trim().split("\n").filter(Boolean);
    const changes = lines.map((line) => Number(line.split(" ")[0]));
    if (process.env.BENCH_DEBUG) {
      // When each change came after the first stretch began, and how many pixels it changed.
      const begin = stretches[0].from;
      console.log(`  ${bin}: ${lines.map((line) => `${(Number(line.split(" ")[0]) - begin).toFixed(0)}:${line.split(" ")[3]}`).join(" ")}`);
    }
    return stretches.map(({ from, to, cpu }) => ({
      cpu,
      repaints: changes.filter((at) => at >= from && at < to).length / ((to - from) / 1000),
    }));
  } finally {
    await ended(child);
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // every one of them ended
    }
  }
}

const PICK = new RegExp(process.env.BENCH_PROGRAMS ?? ".", "i");
const peers = PEERS.filter((peer) => installed(peer.bin) && PICK.test(peer.name));
const tarnel = isolatedEnv();
const plain = isolatedEnv();
try {
  buildProbe();
  const folder = join(tarnel.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "A short note.md");
  writeFileSync(file, noteText(2000));
  await prepareLibraryStart(tarnel, folder);
  const programs = [
    ...(PICK.test("Tarnel") ? [{ name: "Tarnel", bin: appBinary, args: [], env: tarnel.env }] : []),
    ...peers.map((peer) => ({ name: peer.name, bin: peer.bin, args: peer.args(file), env: { ...plain.env, ...peer.env } })),
  ];
  const results = new Map(programs.map((program) => [program.name, []]));
  for (let run = 0; run < RUNS; run++) {
    for (const program of programs) {
      try {
        results.get(program.name).push(await idleRun(program));
      } catch (error) {
        console.log(`  ${program.name}: ${error.message}`);
      }
    }
  }
  const f1 = (value) => (Number.isFinite(value) ? value.toFixed(1) : "—");
  console.log(`idle with the caret in a 2 KB note, after a click into its text (median of ${RUNS}; CPU as % of one core, screen changes per s):`);
  for (const program of programs) {
    const runs = results.get(program.name);
    const stretch = (i) =>
      `CPU ${f1(median(runs.map((r) => r[i].cpu)))}%, ${f1(median(runs.map((r) => r[i].repaints)))} changes/s`;
    console.log(`  ${program.name.padEnd(18)} 0–10 s: ${runs.length ? stretch(0) : "—"}; 10–20 s: ${runs.length ? stretch(1) : "—"}`);
  }
  const absent = PEERS.filter((peer) => !installed(peer.bin));
  if (absent.length > 0) console.log(`  not installed: ${absent.map((peer) => peer.name).join(", ")}`);
} finally {
  tarnel.cleanup();
  plain.cleanup();
}
