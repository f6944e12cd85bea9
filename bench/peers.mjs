// The app beside the Linux editors people use, opening the same files in the
// same run, taken in turns: Debian's ghostwriter, GNOME Text Editor and
// Apostrophe (a WebKitGTK app too), with the bare WebKitGTK window
// (bench/bare-window.c) as the floor.
//  - exec → the window drawn as it stays, for a note of about 2 KB: the
//    top-left 1180×760 of the screen (where every window opens under the
//    bench's window-manager-less X server) is watched by
//    bench/paint-probe.c; the moment counts of its last change larger than
//    a caret's blink, within 4 s;
//  - PSS of the program and every process it started, 5 s after a 1 MB note
//    is shown.
// The app reopens its last note, as a person starts it; the peers are given
// the file. With BENCH_PEERS=install the peers are installed from Debian
// first (apt-get, which needs root); otherwise, and when that cannot be
// done, the peers that are installed are measured and the rest named.
// Prints figures, asserts nothing.
//
// Run: BENCH_PEERS=install scripts/headless.sh node bench/peers.mjs
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, buildProbe, ended, installed, median, noteText, PEERS, probe, treeMemory } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
/** How long a start is watched: what shows at the end of it is the settled picture. */
const WATCH_MS = 4000;
/**
 * Changes of at most this many pixels are a caret blinking or fading, not
 * the window still drawing (a fading caret with its anti-aliased edges
 * changes up to about 2,500 at a time).
 */
const CARET_PIXELS = 3000;
const MEMORY_AFTER_MS = 5000;
const RECT = { x: 0, y: 0, width: 1180, height: 760 };

const packageInstalled = (pkg) => spawnSync("dpkg-query", ["-W", "-f=${Status}", pkg], { encoding: "utf8" }).stdout.includes("ok installed");

/** Installs the missing peers when asked and allowed; says what it could not do. */
function ensurePeers() {
  const missing = PEERS.filter((peer) => !installed(peer.bin) || !(peer.extra ?? []).every(packageInstalled));
  if (missing.length === 0 || process.env.BENCH_PEERS !== "install") return;
  const packages = missing.flatMap((peer) => [peer.pkg, ...(peer.extra ?? [])]);
  if (process.getuid?.() !== 0) {
    console.log(`peers: installing ${packages.join(", ")} needs root (apt-get); measuring the peers that are installed`);
    return;
  }
  console.log(`peers: installing ${packages.join(", ")} from Debian`);
  const env = { ...process.env, DEBIAN_FRONTEND: "noninteractive" };
  const run = spawnSync("apt-get", ["install", "-y", "--no-install-recommends", ...packages], { env, encoding: "utf8" });
  if (run.status !== 0) {
    console.log(`peers: apt-get could not install them (${(run.stderr || run.stdout).trim().split("\n").at(-1)}); measuring the peers that are installed`);
  }
}

/**
 * One start: ms from the exec until the watched rectangle first shows a
 * picture it still shows near the end; with `memoryAfter`, the PSS of the
 * program's processes that long after that moment.
 */
async function watchedStart({ bin, args, env }, memoryAfter) {
  const watcher = spawn(probe, [RECT.x, RECT.y, RECT.width, RECT.height].map(String), { env, stdio: ["ignore", "pipe", "inherit"] });
  let seen = "";
  watcher.stdout.on("data", (d) => (seen += d));
  await sleep(150);
  const started = process.hrtime.bigint();
  const startedMs = Number(started) / 1e6;
  // A group of its own: a peer's helper processes outlive it when it alone is stopped.
  const child = spawn(bin, args, { env, stdio: ["ignore", "ignore", "ignore"], detached: true });
  let exited = false;
  child.once("exit", () => (exited = true));
  await sleep(WATCH_MS);
  await ended(watcher);
  const changes = seen
    .trim()
    .split("\n")
    .filter(Boolean)
    .map((line) => line.split(" "))
    .map(([at, , , pixels]) => ({ at: Number(at) - startedMs, pixels: Number(pixels) }));
  // The last change larger than a caret's blink or fade.
  const shown = changes.filter((change) => change.at > 0 && change.pixels > CARET_PIXELS).at(-1)?.at ?? NaN;
  const endedEarly = exited;
  let pss;
  if (memoryAfter && !exited) {
    await sleep(Math.max(0, memoryAfter - (Number.isFinite(shown) ? WATCH_MS - shown : 0)));
    pss = treeMemory(child.pid).pss;
  }
  await ended(child);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // every one of them ended
  }
  return { shown, pss, exited: endedEarly };
}

const f0 = (ms) => (Number.isFinite(ms) ? ms.toFixed(0) : "—");
const mb = (kib) => (kib === undefined ? "—" : `${(kib / 1024).toFixed(0)} MB`);

ensurePeers();
const peers = PEERS.filter((peer) => installed(peer.bin));
const absent = PEERS.filter((peer) => !installed(peer.bin));
const small = isolatedEnv();
const large = isolatedEnv();
const plain = isolatedEnv();
try {
  buildBareWindow();
  buildProbe();
  // The app's two libraries: each a folder holding the note, reopened at every start.
  const prepare = async (sandbox, length) => {
    const folder = join(sandbox.home, "Notes");
    mkdirSync(folder, { recursive: true });
    const file = join(folder, "A short note.md");
    writeFileSync(file, noteText(length));
    await prepareLibraryStart(sandbox, folder);
    return file;
  };
  const smallFile = await prepare(small, 2000);
  const largeFile = await prepare(large, 1024 * 1024);

  const programs = [
    { name: "bare WebKitGTK window", bin: bareWindow, args: () => [], env: () => plain.env },
    { name: "Tarnel", bin: appBinary, args: () => [], env: (file) => (file === largeFile ? large.env : small.env) },
    ...peers.map((peer) => ({ ...peer, env: () => ({ ...plain.env, ...peer.env }) })),
  ];
  const results = new Map(programs.map((program) => [program.name, { times: [], pss: undefined, failed: 0 }]));
  for (let run = 0; run < RUNS; run++) {
    for (const program of programs) {
      const result = results.get(program.name);
      const start = await watchedStart({ bin: program.bin, args: program.args(smallFile), env: program.env(smallFile) });
      if (start.exited || !Number.isFinite(start.shown)) result.failed += 1;
      else result.times.push(start.shown);
    }
  }
  for (const program of programs) {
    if (program.bin === bareWindow) continue;
    const start = await watchedStart({ bin: program.bin, args: program.args(largeFile), env: program.env(largeFile) }, MEMORY_AFTER_MS);
    results.get(program.name).pss = start.pss;
  }

  console.log(`beside the peers, same run, ${RUNS} starts each in turns (medians; the first start of each included):`);
  const bare = median(results.get("bare WebKitGTK window").times);
  for (const program of programs) {
    const { times, pss, failed } = results.get(program.name);
    const over = program.bin === bareWindow ? "" : ` (+${f0(median(times) - bare)} ms over the bare window)`;
    console.log(
      `  ${program.name.padEnd(22)} exec → a 2 KB note shown, settled: ${f0(median(times))} ms${over} [${times.map(f0).join(", ")}]` +
        `${failed ? `, ${failed} starts without a settled window` : ""}` +
        (program.bin === bareWindow ? "" : `; PSS of all its processes 5 s after a 1 MB note is shown: ${mb(pss)}`),
    );
  }
  if (absent.length > 0) {
    console.log(`  not installed: ${absent.map((peer) => `${peer.name} (${peer.pkg})`).join(", ")}; BENCH_PEERS=install installs them from Debian`);
  }
} finally {
  small.cleanup();
  large.cleanup();
  plain.cleanup();
}
