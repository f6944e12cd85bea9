// The memory of the app's processes over the first seconds after a start
// that reopens a 1 MB note, beside Apostrophe (a WebKitGTK editor too)
// opening the same file in the same run, in turns: PSS of all processes and
// the web process's private dirty memory, sampled every 250 ms, with the
// web process's thread count (the tokenizer workers are threads of it).
// Printed: the peak, the figure 5 s after the app said its page was ready
// (the peers' bench takes 5 s after the note is shown), and at the end of
// the watch; medians over BENCH_RUNS turns (3). BENCH_NOTE=peers (the
// default) is the peers' bench's note of prose and short lists,
// BENCH_NOTE=long the jump tests' note of sections, tasks, quotes, code and
// tables. BENCH_BINARIES (paths, comma-separated) measures several builds
// of the app in turns, the built one by default, and BENCH_VARIANTS each
// under several environments (see `appVariants`). A profiling aid, not part
// of `make bench`; asserts nothing.
//
// Run: scripts/headless.sh node bench/app-note-memory.mjs   (needs `make build`)
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { longNote } from "../e2e/lib/long-note.mjs";
import { prepareLibraryStart } from "./library-fixture.mjs";
import { appVariants, median, noteText, processMemory, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const WATCH_MS = Number(process.env.BENCH_WATCH_MS ?? 15_000);
const SAMPLE_MS = 250;
const AFTER_READY_MS = 5000;
const mb = (kib) => (kib / 1024).toFixed(0);

function threadsOf(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/^Threads:\s+(\d+)/m)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** Samples the tree of `pid` until `watchMs` after `from`; `ready` is when the page said it was ready. */
async function watch(pid, from, watchMs) {
  const samples = [];
  for (let at = 0; at < watchMs; at = performance.now() - from) {
    const tree = treeMemory(pid);
    const web = tree.processes.find((process) => process.name.startsWith("WebKitWebProces"));
    samples.push({ at, pss: tree.pss, web: web ? processMemory(web.pid).privateDirty : 0, threads: web ? threadsOf(web.pid) : 0 });
    await sleep(SAMPLE_MS);
  }
  return samples;
}

const near = (samples, at) => samples.reduce((best, sample) => (Math.abs(sample.at - at) < Math.abs(best.at - at) ? sample : best));

const note = process.env.BENCH_NOTE === "long" ? longNote(1024 * 1024) : noteText(1024 * 1024);
const sandbox = isolatedEnv();
const plain = isolatedEnv();
const variants = appVariants(appBinary);
const figures = { apostrophe: [], ...Object.fromEntries(variants.map((variant) => [variant.name, []])) };
try {
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const file = join(folder, "Note.md");
  writeFileSync(file, note);
  await prepareLibraryStart(sandbox, folder);
  const apostrophe = spawnSync("sh", ["-c", "command -v apostrophe"]).status === 0;
  for (let run = 0; run < RUNS; run++) {
    for (const variant of variants) await watchApp(variant);
    if (apostrophe) await watchApostrophe();
  }
  const m = (list, field) => mb(median(list.map((entry) => entry[field])));
  console.log(`1 MB note (${process.env.BENCH_NOTE ?? "peers"}), medians of ${RUNS} starts in turns:`);
  for (const { name } of variants) {
    const app = figures[name];
    console.log(
      `  ${name}: exec → ready ${median(app.map((entry) => entry.readyAt)).toFixed(0)} ms; PSS peak ${m(app, "peak")} MB, 5 s after ready ${m(app, "settled")} MB, at ${WATCH_MS / 1000} s ${m(app, "last")} MB;` +
        ` web process private dirty peak ${m(app, "webPeak")}, 5 s after ready ${m(app, "webSettled")}, at the end ${m(app, "webLast")} MB`,
    );
  }
  if (apostrophe) console.log(`  Apostrophe: PSS peak ${m(figures.apostrophe, "peak")} MB, 8 s after exec ${m(figures.apostrophe, "settled")} MB`);
  else console.log("  Apostrophe is not installed");

  async function watchApp({ name, binary, env }) {
    const from = performance.now();
    const { child, ready } = startProgram({ ...sandbox.env, ...env }, binary, "TARNEL_FRONTEND_READY");
    try {
      const readyAt = await ready.then(() => performance.now() - from);
      const samples = await watch(child.pid, from, Math.max(WATCH_MS, readyAt + AFTER_READY_MS + SAMPLE_MS));
      const peak = samples.reduce((best, sample) => (sample.pss > best.pss ? sample : best));
      const webPeak = Math.max(...samples.map((sample) => sample.web));
      const settled = near(samples, readyAt + AFTER_READY_MS);
      const last = samples.at(-1);
      figures[name].push({ readyAt, peak: peak.pss, webPeak, settled: settled.pss, webSettled: settled.web, last: last.pss, webLast: last.web });
      if (process.env.BENCH_TRACE) {
        for (const sample of samples) console.log(`    ${(sample.at / 1000).toFixed(2)} s PSS ${mb(sample.pss)} MB, web private ${mb(sample.web)} MB, ${sample.threads} threads`);
      }
    } finally {
      await stopProgram(child);
    }
  }

  async function watchApostrophe() {
    const peerFrom = performance.now();
    // A group of its own: its helper processes outlive it when it alone is stopped.
    const peer = spawn("apostrophe", [file], { env: plain.env, stdio: "ignore", detached: true });
    try {
      // Its window is up and the note read well within 3 s here; measured 5 s after that, as the app is.
      const samples = await watch(peer.pid, peerFrom, 3000 + AFTER_READY_MS + SAMPLE_MS);
      figures.apostrophe.push({ peak: Math.max(...samples.map((sample) => sample.pss)), settled: samples.at(-1).pss });
    } finally {
      const exited = new Promise((resolve) => (peer.exitCode !== null ? resolve() : peer.once("exit", resolve)));
      process.kill(-peer.pid, "SIGTERM");
      await Promise.race([exited, sleep(3000)]);
      try {
        process.kill(-peer.pid, "SIGKILL");
      } catch {
        // every one of them ended
      }
    }
  }
} finally {
  sandbox.cleanup();
  plain.cleanup();
}
