// What the start-up benches share: the bare WebKitGTK window they compare
// against, starting a program until it prints its marker, a start's own
// marks, and the memory of a process tree.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, repoRoot } from "../e2e/lib/env.mjs";
import { descendants } from "../e2e/lib/processes.mjs";

export const bareWindow = `${repoRoot}/build/bench-bare-window`;

export function buildBareWindow() {
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" });
  const cc = spawnSync("cc", ["-O2", "-o", bareWindow, `${repoRoot}/bench/bare-window.c`, ...flags.stdout.trim().split(/\s+/)], {
    stdio: "inherit",
  });
  if (cc.status !== 0) throw new Error("the bare window did not build");
}

/** The peers: the Debian package, the program, and the arguments that open one file in a fresh window. */
export const PEERS = [
  // Its preview is a Chromium engine, which refuses to run as root inside its sandbox.
  { name: "ghostwriter", pkg: "ghostwriter", bin: "ghostwriter", args: (file) => [file], env: { QT_QPA_PLATFORM: "xcb", QTWEBENGINE_DISABLE_SANDBOX: "1" } },
  { name: "GNOME Text Editor", pkg: "gnome-text-editor", bin: "gnome-text-editor", args: (file) => ["--standalone", file] },
  // Debian's package leaves out a module it imports at start.
  { name: "Apostrophe", pkg: "apostrophe", bin: "apostrophe", args: (file) => [file], extra: ["python3-chardet"] },
];

export const installed = (bin) => spawnSync("sh", ["-c", `command -v ${bin}`], { encoding: "utf8" }).status === 0;

/** bench/paint-probe.c, which watches a rectangle of the X display. */
export const probe = `${repoRoot}/build/bench-paint-probe`;

export function buildProbe() {
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "x11"], { encoding: "utf8" });
  const cc = spawnSync("cc", ["-O2", "-o", probe, `${repoRoot}/bench/paint-probe.c`, ...flags.stdout.trim().split(/\s+/)], {
    stdio: "inherit",
  });
  if (cc.status !== 0) throw new Error("the paint probe did not build");
}

/** Ends `child` (SIGTERM, then SIGKILL after 3 s) and waits for it. */
export async function ended(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const exit = new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
  if ((await Promise.race([exit.then(() => true), sleep(3000).then(() => false)])) === false) {
    child.kill("SIGKILL");
    await exit;
  }
}

/** Starts `binary`; `ready` resolves with the ms from the exec until `marker` appears on its standard error. */
export function startProgram(env, binary, marker) {
  const started = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const ready = new Promise((resolve, reject) => {
    let err = "";
    child.stderr.on("data", (d) => {
      err += d;
      if (err.includes(marker)) resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.once("exit", (code) => reject(new Error(`${binary} exited with ${code} before it was ready:\n${err}`)));
  });
  return { child, ready };
}

export async function stopProgram(child) {
  child.kill("SIGTERM");
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
}

const FIELDS = { Pss: "pss", Pss_Anon: "anon", Pss_File: "file", Pss_Shmem: "shmem", Private_Dirty: "privateDirty" };

/** smaps_rollup of one process in KiB (pss, anon, file, shmem, privateDirty), with its command name. */
export function processMemory(pid) {
  const memory = { pid, name: "", pss: 0, anon: 0, file: 0, shmem: 0, privateDirty: 0 };
  try {
    memory.name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").split("\n")) {
      const m = line.match(/^(\w+):\s+(\d+) kB/);
      if (m && FIELDS[m[1]]) memory[FIELDS[m[1]]] = Number(m[2]);
    }
  } catch {
    // ended while we looked
  }
  return memory;
}

/**
 * The memory of `root` and every process it started. Private dirty memory
 * is the steadier figure on a shared machine: the file-backed part of PSS
 * shrinks whenever other programs map the same libraries.
 */
export function treeMemory(root) {
  const processes = descendants(root).map(processMemory).filter((m) => m.name !== "");
  const sum = (field) => processes.reduce((total, m) => total + m[field], 0);
  return { processes, pss: sum("pss"), privateDirty: sum("privateDirty") };
}

const mb = (kib) => (kib / 1024).toFixed(1);

/** One line per process: PSS split into anonymous, file-backed and shared memory. */
export function describeTree({ processes, pss, privateDirty }) {
  const lines = processes.map(
    (m) => `    ${m.name.padEnd(18)} PSS ${mb(m.pss).padStart(6)} MB (anon ${mb(m.anon)}, file ${mb(m.file)}, shmem ${mb(m.shmem)}; private dirty ${mb(m.privateDirty)})`,
  );
  return [`  PSS ${mb(pss)} MB (private dirty ${mb(privateDirty)} MB) over ${processes.length} processes:`, ...lines].join("\n");
}

/**
 * The builds and settings a bench compares, in turns: BENCH_BINARIES (paths,
 * comma-separated; the built app by default), each under every entry of
 * BENCH_VARIANTS ("name:KEY=value KEY=value", ";"-separated; a bare "name"
 * keeps the environment as it is). The engine reads its JSC_ options and the
 * C library its MALLOC_ options from the environment the web process
 * inherits, so settings of those need no build of their own.
 */
export function appVariants(defaultBinary) {
  const binaries = (process.env.BENCH_BINARIES ?? defaultBinary).split(",");
  const variants = (process.env.BENCH_VARIANTS ?? "").split(";").filter(Boolean).map((entry) => {
    const [name, settings = ""] = entry.split(":");
    return { name, env: Object.fromEntries(settings.split(/\s+/).filter(Boolean).map((pair) => pair.split("="))) };
  });
  if (variants.length === 0) variants.push({ name: "", env: {} });
  return binaries.flatMap((binary) =>
    variants.map((variant) => ({
      name: [binaries.length > 1 || !variant.name ? binary : "", variant.name].filter(Boolean).join(" "),
      binary,
      env: variant.env,
    })),
  );
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Wall-clock ms of a time on the monotonic clock, the one the shell's start-up marks use. */
function wallClockOf(monotonicMs) {
  return performance.timeOrigin + performance.now() - Number(process.hrtime.bigint()) / 1e6 + monotonicMs;
}

/** The shell's own start-up marks (TARNEL_TRACE=1) as ms after the exec. */
function shellMarks(stderr, startedAt) {
  const marks = {};
  for (const line of stderr.split("\n")) {
    const m = line.match(/^TARNEL_TRACE (\S+) ([\d.]+)$/);
    if (m && !(m[1] in marks)) marks[`shell:${m[1]}`] = wallClockOf(Number(m[2])) - startedAt;
  }
  return marks;
}

/**
 * The marks of a start run with TARNEL_TRACE=1, as ms after `startedMs` (a
 * time on the monotonic clock, as `process.hrtime` gives it): the shell's own
 * ("shell:<label>", each command as "shell:call <command>" and "shell:answer
 * <command>", each page request as "shell:request <path>"), and the page's
 * start-up marks and navigation phases, which the shell prints on the same
 * clock once the page reported ready ("<mark>", "nav:<phase>"). The first of
 * each.
 */
export function traceMarks(stderr, startedMs) {
  const marks = {};
  for (const line of stderr.split("\n")) {
    const m = line.match(/^TARNEL_TRACE (.+) ([\d.]+)$/);
    if (!m) continue;
    const name = m[1].startsWith("page:") ? m[1].slice("page:".length).replace(/^tarnel:/, "") : `shell:${m[1]}`;
    if (!(name in marks)) marks[name] = Number(m[2]) - startedMs;
  }
  return marks;
}

/** One start under WebDriver: the page's start-up marks and the shell's as ms after the exec. */
export async function markedStart(sandbox) {
  const app = await launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TRACE: "1" }, home: sandbox.home });
  try {
    const marks = await app.waitFor(
      `if (["tarnel:editable", "tarnel:last-note"].some((name) => performance.getEntriesByName(name).length === 0)) return null;
       const marks = { navigation: 0 };
       for (const mark of performance.getEntriesByType("mark")) marks[mark.name.replace("tarnel:", "")] = mark.startTime;
       return { origin: performance.timeOrigin, marks };`,
      { timeout: 120_000 },
    );
    return {
      ...Object.fromEntries(Object.entries(marks.marks).map(([name, at]) => [name, marks.origin + at - app.startedAt])),
      ...shellMarks(app.stderr(), app.startedAt),
    };
  } finally {
    await app.stop();
  }
}

/** The peers' note: a heading, then paragraphs and a short list, to about `length` characters. */
export function noteText(length) {
  let text = "# A short note to start with\n\n";
  const line = "The quick brown fox jumps over the lazy dog, and keeps a few notes about it. ";
  for (let i = 0; text.length < length; i++) {
    text += i % 4 === 3 ? `- item ${i} of a short list\n\n` : `${line.repeat(3)}\n\n`;
    if (i % 40 === 39) text += `## Part ${i}\n\n`;
  }
  return text;
}
