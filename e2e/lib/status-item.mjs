// The stand-in StatusNotifierWatcher (tests/tools/sni_probe.cpp) for the
// real-app tests: it lets the app's status item register on the test's bus,
// then reads and clicks the item's menu over DBusMenu.
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { appBinary } from "./env.mjs";

/** Starts the stand-in on the bus `env` names; its answers are JSON lines, awaited with `next(key)`. */
export function startProbe(env) {
  const probe = spawn(join(dirname(appBinary), "tarnel_sni_probe"), [], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: probe.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    const index = waiters.findIndex((w) => w.key in message);
    if (index < 0) {
      lines.push(message);
      return;
    }
    const [waiter] = waiters.splice(index, 1);
    waiter.resolve(message[waiter.key]);
  });
  const next = (key) => {
    const index = lines.findIndex((m) => key in m);
    if (index >= 0) return Promise.resolve(lines.splice(index, 1)[0][key]);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${key}" from the probe`)), 10000);
      waiters.push({ key, resolve: (v) => (clearTimeout(timer), resolve(v)) });
    });
  };
  return {
    next,
    async layout() {
      probe.stdin.write("layout\n");
      return next("layout");
    },
    async click(id) {
      probe.stdin.write(`click ${id}\n`);
      return next("clicked");
    },
    stop: () => probe.kill(),
  };
}

/** The menu's rows as their labels, separators as "---". */
export const menuLabels = (layout) => layout.map((row) => (row.type === "separator" ? "---" : row.label));
