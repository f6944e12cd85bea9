// The sync engine in the running app (WebKitGTK) against the loopback
// stand-in of the service, through the shell's file system and WebSocket:
//  - the first sync of a folder of TARNEL_BENCH_NOTES notes (default
//    10,000) into an empty workspace, until the service confirmed them all;
//  - a second, empty device in the same page receiving them all as files;
//  - one note changed on the first device reaching the second one's file,
//    five times, each round listed in turn with when it began, when the
//    first device's push was answered and what crossed meanwhile;
// with TARNEL_BENCH_LONG_MB, a long note of that many megabytes (real
// change logs) beside them, received by the second device as well;
// each with the longest gap of a 1 ms heartbeat timer on the page's main
// thread, beside a baseline from the same run: the same notes written
// through the file adapter; and the resident memory of the app's web
// process, at its peak during each step and at the step's end. The
// sessions run on the page's main thread,
// then in the sync worker (TARNEL_BENCH_SYNC_MODES=page,worker), each
// into a workspace of its own. Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/sync-app.mjs
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
import { launchStandIn } from "../e2e/service/launch.mjs";

const NOTES = Number(process.env.TARNEL_BENCH_NOTES ?? 10_000);
const LONG_MB = Number(process.env.TARNEL_BENCH_LONG_MB ?? 0);
const note = (n) => `# Note ${n}\n\nSome text of note ${n}, with a [[link]] and #tag.\n`;
const mb = ({ startRss, peakRss, endRss }) =>
  `${startRss.toFixed(0)} MB before, peak ${peakRss.toFixed(0)} MB (+${(peakRss - startRss).toFixed(0)}), ${endRss.toFixed(0)} MB at the end (+${(endRss - startRss).toFixed(0)})`;
const fmt = (ms) => (ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(1)} ms`);

/** Where the sessions run: "page" (the page's main thread) and "worker" (the sync worker), each in turn. */
const MODES = (process.env.TARNEL_BENCH_SYNC_MODES ?? "page,worker").split(",");
/** TARNEL_BENCH_PROGRESS: a progress line every that many seconds ("1": every minute). */
const PROGRESS_S = Number(process.env.TARNEL_BENCH_PROGRESS) > 1 ? Number(process.env.TARNEL_BENCH_PROGRESS) : 60;
/** A folder for a CPU profile of the service's process. */
const PROFILE_DIR = process.env.TARNEL_BENCH_PROFILE_DIR;

/** About `LONG_MB` megabytes of real Markdown: change logs under node_modules, joined. */
function longNote() {
  const parts = ["@automerge/automerge-repo", "vite", "vitest", "typescript"].map((name) => {
    try {
      return readFileSync(join(repoRoot, "node_modules", name, "CHANGELOG.md"), "utf8");
    } catch {
      return readFileSync(join(repoRoot, "node_modules", name, "README.md"), "utf8");
    }
  });
  let text = "";
  for (let n = 0; text.length < LONG_MB * 1_000_000; n += 1) text += `${parts[n % parts.length]}\n`;
  return text.slice(0, LONG_MB * 1_000_000);
}

/** Resident memory of the app's web processes in MB (the page and its workers live in one). */
function webProcessRss(appPid) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(entry, stat.slice(stat.indexOf("(") + 1, close));
      const ppid = stat.slice(close + 2).split(" ")[1];
      children.set(ppid, [...(children.get(ppid) ?? []), entry]);
    } catch {
      // The process ended while it was listed.
    }
  }
  let total = 0;
  const visit = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if (names.get(child)?.startsWith("WebKitWebProces")) {
        try {
          const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${child}/status`, "utf8"));
          total += rss ? Number(rss[1]) / 1024 : 0;
        } catch {
          // Ended meanwhile.
        }
      }
      visit(child);
    }
  };
  visit(String(appPid));
  return total;
}

const sandbox = isolatedEnv();
let app;
let service;
try {
  let bundle;
  [service, app, bundle] = await Promise.all([
    launchStandIn({}, PROFILE_DIR ? ["--cpu-prof", `--cpu-prof-dir=${PROFILE_DIR}`] : []),
    launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home }),
    pageBundle(join(repoRoot, "bench/sync-app-page.ts"), "__tarnelSyncBench"),
  ]);
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  await app.execute(bundle);
  const step = async (name, ...args) => {
    const startRss = webProcessRss(app.pid);
    let peakRss = startRss;
    const sampler = setInterval(() => (peakRss = Math.max(peakRss, webProcessRss(app.pid))), 500);
    await app.execute(`window.__tarnelSyncBench.${name}(...arguments)`, ...args);
    // A progress line now and then while a step runs: a slow step and a stuck one look alike otherwise.
    const started = Date.now();
    const ticker = process.env.TARNEL_BENCH_PROGRESS
      ? setInterval(async () => {
          const p = await app.execute("return window.__tarnelSyncBench.progress").catch(() => undefined);
          console.log(`  ${name} after ${((Date.now() - started) / 1000).toFixed(0)} s: ${JSON.stringify(p)}`);
        }, PROGRESS_S * 1000)
      : undefined;
    const figures = await app
      .waitFor(`return window.__tarnelSyncBench.result[${JSON.stringify(name)}]`, { timeout: 1_900_000 })
      .finally(() => {
        clearInterval(ticker);
        clearInterval(sampler);
      });
    if (figures.error) throw new Error(`${name}: ${figures.error}`);
    return { ...figures, startRss, peakRss, endRss: webProcessRss(app.pid) };
  };
  const lines = [];
  let baseline;
  for (const mode of MODES) {
    const dirs = Object.fromEntries(["baseline", "first", "second"].map((name) => [name, join(sandbox.home, mode, name)]));
    for (const dir of Object.values(dirs)) mkdirSync(join(dir, "notes"), { recursive: true });
    for (let n = 0; n < NOTES; n++) writeFileSync(join(dirs.first, "notes", `n${n}.md`), note(n));
    const long = LONG_MB > 0 ? longNote() : undefined;
    if (long !== undefined) writeFileSync(join(dirs.first, "notes", "long.md"), long);
    const files = NOTES + (long === undefined ? 0 : 1);
    const prepared = await app.executeAsync(
      `const [origin, folders, worker, done] = arguments;
       window.__tarnelSyncBench.prepare(origin, folders, worker).then(() => done({}), (e) => done({ error: String(e && e.message || e) }));`,
      service.origin,
      Object.values(dirs),
      mode === "worker",
    );
    if (prepared.error) throw new Error(prepared.error);
    baseline ??= await step("baseline", join(dirs.baseline, "notes"), NOTES);
    const first = await step("first", dirs.first);
    const second = await step("second", dirs.second, files);
    if (readdirSync(join(dirs.second, "notes")).length < files) throw new Error("the second device holds fewer notes than it wrote");
    if (long !== undefined && readFileSync(join(dirs.second, "notes", "long.md"), "utf8") !== long) throw new Error("the second device's long note differs");
    const changes = [];
    for (let round = 0; round < 5; round++) changes.push(await step("change", `changed ${round}\n`));
    const median = [...changes].sort((a, b) => a.ms - b.ms)[Math.floor(changes.length / 2)];
    const worstStall = Math.max(...changes.map((c) => c.stallMs));
    changes.forEach((c, round) => lines.push(`  change ${round + 1}: ${c.ms.toFixed(0)} ms, ${c.detail}`));
    const where = mode === "worker" ? "in the sync worker" : "on the page's thread";
    for (const [name, figures] of [["first sync", first], ["second device", second]]) {
      for (const stall of figures.stalls ?? []) lines.push(`  ${name}: main thread held ${stall.ms} ms at ${(stall.at / 1000).toFixed(1)} s (${new Date(stall.wall).toISOString()}), after ${stall.done}`);
    }
    lines.push(
      `sync ${where}: first sync of ${NOTES} notes${long === undefined ? "" : ` and one of ${LONG_MB} MB`} into an empty workspace (confirmed by the service): ${fmt(first.ms)}, longest main-thread gap ${fmt(first.stallMs)}, web process ${mb(first)}`,
      `sync ${where}: a second device receiving them as files: ${fmt(second.ms)}, longest main-thread gap ${fmt(second.stallMs)}, web process ${mb(second)}`,
      `sync ${where}: one changed note reaching the other device's file: median of ${changes.length} ${fmt(median.ms)} (in turn: ${changes.map((c) => c.ms.toFixed(0)).join(", ")} ms), longest main-thread gap ${fmt(worstStall)}`,
    );
    const stopped = await app.executeAsync(
      `const [done] = arguments; window.__tarnelSyncBench.stop().then(() => done({}), (e) => done({ error: String(e && e.message || e) }));`,
    );
    if (stopped.error) throw new Error(stopped.error);
  }
  lines.push(
    `sync baseline: writing ${NOTES} notes through the file adapter: ${fmt(baseline.ms)}, longest main-thread gap ${fmt(baseline.stallMs)}, web process ${mb(baseline)}`,
  );
  console.log(lines.join("\n"));
} finally {
  await app?.stop();
  await service?.close();
  sandbox.cleanup();
}
