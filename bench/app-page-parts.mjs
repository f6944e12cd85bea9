// Where the web process's memory above the bare window goes, taken apart in
// the real engine: the app is started once on a 10,000-note library (as in
// bench/app-start.mjs) to copy its document as drawn at idle and note which
// scripts it loaded; then the bare window (bench/bare-window.c) loads, from a
// local copy of the built page, in turns:
//  - blank: a one-line page, the baseline;
//  - sheets: the app's style sheets over an empty document;
//  - document: the copied document without its style sheets;
//  - drawn: the copied document with them (style, layout, fonts, icons);
//  - compiled: that and the app's scripts fetched and compiled, not run;
// and beside them the app itself, and the app with the script engine's
// compilers off (what they hold at the time of the sample).
// Printed: private dirty memory of the web process (the steady figure on a
// shared machine) and PSS of the whole tree, medians over the turns.
// A profiling aid for one person at a time, not part of `make bench`.
// Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-page-parts.mjs
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { serveDist } from "../e2e/lib/static-server.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, median, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const IDLE_MS = 8000;

/** The app's document 5 s after its note is editable, and the scripts the shell served it. */
async function idleDocument(sandbox) {
  const app = await launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TRACE: "1" }, home: sandbox.home });
  try {
    await app.waitFor(`return performance.getEntriesByName("tarnel:editable").length > 0 || null`, { timeout: 120_000 });
    await sleep(5000);
    const html = await app.waitFor("return document.documentElement.outerHTML", { timeout: 30_000 });
    const scripts = [...app.stderr().matchAll(/^TARNEL_TRACE served (\/assets\/\S+\.js) /gm)].map((m) => m[1]);
    return { html, scripts: [...new Set(scripts)] };
  } finally {
    await app.stop();
  }
}

/** The page variants, written beside a copy of the built page. */
function writeVariants(root, { html, scripts }) {
  const index = readFileSync(join(root, "index.html"), "utf8");
  const sheets = [...index.matchAll(/<link rel="stylesheet"[^>]*>/g)].map((m) => m[0]).join("");
  const still = "<!doctype html>" + html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "");
  const preloads = scripts.map((src) => `<link rel="modulepreload" href="${src}">`).join("");
  const variants = {
    blank: "<!doctype html><p>Tarnel</p>",
    sheets: `<!doctype html><html><head>${sheets}</head><body><div id="root"></div></body></html>`,
    document: still.replace(/<link rel="stylesheet"[^>]*>/g, ""),
    drawn: still,
    compiled: still.replace("</head>", `${preloads}</head>`),
  };
  for (const [name, text] of Object.entries(variants)) writeFileSync(join(root, `parts-${name}.html`), text);
  return Object.keys(variants);
}

const mb = (kib) => (kib / 1024).toFixed(1);
const webProcess = (memory) => memory.processes.find((p) => p.name.startsWith("WebKitWebProces"))?.privateDirty ?? 0;

const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
const root = mkdtempSync(join(tmpdir(), "tarnel-parts-"));
let server;
try {
  buildBareWindow();
  const folder = join(sandbox.home, "Big");
  generateLibrary(folder, NOTES);
  await prepareLibraryStart(sandbox, folder);
  cpSync(join(repoRoot, "dist"), root, { recursive: true });
  const captured = await idleDocument(sandbox);
  const pages = writeVariants(root, captured);
  server = await serveDist(root);

  const runs = [
    ...pages.map((name) => ({ name, env: { ...bareSandbox.env, BARE_URI: `${server.url}/parts-${name}.html` }, binary: bareWindow, marker: "BARE_PAGE_LOADED" })),
    { name: "app", env: sandbox.env, binary: appBinary, marker: "TARNEL_FRONTEND_READY" },
    { name: "app, no JIT", env: { ...sandbox.env, JSC_useJIT: "false" }, binary: appBinary, marker: "TARNEL_FRONTEND_READY" },
  ];
  const figures = new Map(runs.map((run) => [run.name, []]));
  // Taken in turns, so a change in the machine's load touches every figure alike.
  for (let round = 0; round < ROUNDS; round++) {
    for (const run of runs) {
      const { child, ready } = startProgram(run.env, run.binary, run.marker);
      await ready;
      await sleep(IDLE_MS);
      figures.get(run.name).push(treeMemory(child.pid));
      await stopProgram(child);
    }
  }
  console.log(`${NOTES}-note library; ${captured.scripts.length} scripts loaded at idle; ${IDLE_MS / 1000} s after each load, medians of ${ROUNDS}:`);
  const base = median(figures.get("blank").map(webProcess));
  for (const [name, samples] of figures) {
    const web = samples.map(webProcess);
    console.log(
      `  ${name.padEnd(12)} web process private dirty ${mb(median(web)).padStart(6)} MB (+${mb(median(web) - base)} over blank; ${web.map(mb).join(", ")}), ` +
        `tree PSS ${mb(median(samples.map((m) => m.pss)))} MB`,
    );
  }
} finally {
  await server?.close();
  rmSync(root, { recursive: true, force: true });
  sandbox.cleanup();
  bareSandbox.cleanup();
}
