// Runs the loopback stand-in of the sync service in its own process, for
// real-app tests that cannot load TypeScript themselves. The process writes
// one JSON line {"origin": ...} when it listens and stops when its standard
// input closes or it receives SIGTERM. `launchStandIn` starts it and drives
// the controls through the loopback control route.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";

const here = fileURLToPath(new URL(".", import.meta.url));
const repoRoot = resolve(here, "../..");

async function runStandIn(options) {
  const { createServer, createServerModuleRunner } = await import("vite");
  const vite = await createServer({
    configFile: false,
    root: repoRoot,
    logLevel: "silent",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  const runner = createServerModuleRunner(vite.environments.ssr, { hmr: false });
  const { startStandIn } = await runner.import("/e2e/service/standin.ts");
  const standIn = await startStandIn({ ...options, controlRoute: true });
  process.stdout.write(`${JSON.stringify({ origin: standIn.origin })}\n`);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await standIn.close();
    await runner.close();
    await vite.close();
    process.exit(0);
  };
  process.stdin.on("end", stop);
  process.stdin.on("close", stop);
  process.stdin.resume();
  process.on("SIGTERM", stop);
}

/**
 * Starts the stand-in in a child process (`nodeArgs` go to its Node, e.g. a
 * profiler's flags). Resolves with its origin, its process id, a
 * `control(name, ...args)` call and `close()`.
 */
export async function launchStandIn(options = {}, nodeArgs = []) {
  const child = spawn(process.execPath, [...nodeArgs, fileURLToPath(import.meta.url), JSON.stringify(options)], {
    cwd: repoRoot,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolveExit) => child.once("exit", resolveExit));
  const origin = await new Promise((resolveOrigin, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      try {
        resolveOrigin(JSON.parse(line).origin);
      } catch (error) {
        reject(error);
      }
    });
    child.once("exit", (code) => reject(new Error(`The stand-in exited early with status ${code}`)));
  });
  return {
    origin,
    /** The child's process id, for measuring its CPU time. */
    pid: child.pid,
    async control(name, ...args) {
      const response = await fetch(`${origin}/__control/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args),
      });
      const body = await response.json();
      if (!response.ok) throw new Error(body?.message ?? `Control ${name} failed with ${response.status}`);
      return body;
    },
    /** Stops the stand-in; one that has not ended after ten seconds is killed, saying so. */
    async close() {
      child.stdin.end();
      let timer;
      const late = new Promise((resolveLate) => (timer = setTimeout(resolveLate, 10000, "late")));
      if ((await Promise.race([exited, late])) === "late") {
        process.stderr.write("The stand-in did not stop within 10 s of its input closing; killed.\n");
        child.kill("SIGKILL");
        await exited;
      }
      clearTimeout(timer);
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  runStandIn(process.argv[2] ? JSON.parse(process.argv[2]) : {}).catch((error) => {
    process.stderr.write(`${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
    process.exit(1);
  });
}
