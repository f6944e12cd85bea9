// What the start-up benches share: the bare WebKitGTK window they compare
// against, starting a program until it prints its marker, and the memory of
// a process tree.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { repoRoot } from "../e2e/lib/env.mjs";
import { descendants } from "../e2e/lib/processes.mjs";

export const bareWindow = `${repoRoot}/build/bench-bare-window`;

export function buildBareWindow() {
  const flags = spawnSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], { encoding: "utf8" });
  const cc = spawnSync("cc", ["-O2", "-o", bareWindow, `${repoRoot}/bench/bare-window.c`, ...flags.stdout.trim().split(/\s+/)], {
    stdio: "inherit",
  });
  if (cc.status !== 0) throw new Error("the bare window did not build");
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

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
