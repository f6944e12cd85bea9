// The process tree of an app: the shell and the web processes it started.
import { readdirSync, readFileSync } from "node:fs";

/** `root` and every process below it, parents before children. */
export function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // ended while we looked
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

/** PSS in MiB of `root` and every process it started. */
export function treePss(root) {
  let kib = 0;
  for (const pid of descendants(root)) {
    try {
      kib += Number(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
    } catch {
      // The process ended in between.
    }
  }
  return kib / 1024;
}

/** Kills a process and everything it started (SIGKILL, children first). */
export function killTree(root) {
  for (const pid of descendants(root).reverse()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}
