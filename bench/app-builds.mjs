// The memory of several builds of the app beside the bare WebKitGTK window,
// in turns in one run: each start reopens the last note of a 10,000-note
// library (as in bench/app-start.mjs) and is sampled 20 s after it reports
// ready, once the engine's compiler threads have ended. For telling what a
// change to the page costs or saves: build each variant, copy its
// build/cmake/tarnel aside, and pass the copies.
// Printed per build: private dirty memory of the whole tree and of the web
// process, and PSS, medians over the rounds.
// A profiling aid, not part of `make bench`. Prints figures, asserts nothing.
//
// Engine settings need no build: BENCH_VARIANTS (see `appVariants`) runs the
// app under each environment in turn. BENCH_SETTLE_MS moves the sample.
//
// Run: BENCH_BINARIES=/tmp/a/tarnel,/tmp/b/tarnel scripts/headless.sh node bench/app-builds.mjs
//  or: BENCH_VARIANTS="as is;no FTL:JSC_useFTLJIT=false" scripts/headless.sh node bench/app-builds.mjs
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { appVariants, bareWindow, buildBareWindow, median, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const VARIANTS = appVariants(appBinary);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS ?? 20_000);

async function sampledStart(env, binary, marker) {
  const { child, ready } = startProgram(env, binary, marker);
  await ready;
  await sleep(SETTLE_MS);
  const memory = treeMemory(child.pid);
  await stopProgram(child);
  const web = memory.processes.find((m) => m.name.startsWith("WebKitWebProces"));
  return { pss: memory.pss, privateDirty: memory.privateDirty, webDirty: web?.privateDirty ?? 0 };
}

const mb = (kib) => (kib / 1024).toFixed(1);
const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
try {
  buildBareWindow();
  const folder = join(sandbox.home, "Big");
  generateLibrary(folder, NOTES);
  await prepareLibraryStart(sandbox, folder);
  const runs = new Map([["bare window", []], ...VARIANTS.map((variant) => [variant.name, []])]);
  for (let round = 0; round < ROUNDS; round++) {
    runs.get("bare window").push(await sampledStart(bareSandbox.env, bareWindow, "BARE_PAGE_LOADED"));
    for (const { name, binary, env } of VARIANTS) {
      runs.get(name).push(await sampledStart({ ...sandbox.env, ...env }, binary, "TARNEL_FRONTEND_READY"));
    }
  }
  const bare = runs.get("bare window");
  for (const [name, samples] of runs) {
    const at = (field) => median(samples.map((s) => s[field]));
    const ratio = median(samples.map((s, i) => s.pss / bare[i].pss)).toFixed(2);
    console.log(
      `${name}: private dirty ${mb(at("privateDirty"))} MB (web process ${mb(at("webDirty"))} MB: ` +
        `${samples.map((s) => mb(s.webDirty)).join(", ")}), PSS ${mb(at("pss"))} MB, ${ratio}x the bare window's PSS`,
    );
  }
} finally {
  sandbox.cleanup();
  bareSandbox.cleanup();
}
