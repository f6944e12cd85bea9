// What the page's worker pools cost in the running app, and what their
// stops and restarts cost: each worker is a thread of the web process with a
// script engine and heap of its own.
//  - a first open of a 10,000-note folder: the web process's private dirty
//    memory and worker threads when the index is done and a few seconds on;
//  - typing in its note: the same a few seconds after the save (the save's
//    own change notice refreshes the folder);
//  - the tokenizer workers reading a 1 MB note as the editor sends it to
//    them: ms for the whole note with the workers starting, running, and
//    starting again after their idle time; the memory in between.
// Pass TARNEL_BINARY (or BENCH_BINARIES=a,b for several builds in turn).
// A profiling aid, not part of `make bench` (it runs for minutes). Prints
// figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-workers.mjs
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
import { descendants } from "../e2e/lib/processes.mjs";
import { generateLibrary } from "./library-fixture.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const BINARIES = (process.env.BENCH_BINARIES ?? appBinary).split(",");
const EDITING = ".tarnel-source-editor, .tarnel-milkdown-root [contenteditable='true']";

/** The web process's private dirty MB and its worker threads. */
function webProcess(pid) {
  const web = descendants(pid).find((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
  if (!web) return "no web process";
  const dirty = Number(readFileSync(`/proc/${web}/smaps_rollup`, "utf8").match(/^Private_Dirty:\s+(\d+) kB/m)?.[1] ?? 0);
  const names = new Map();
  let workers = 0;
  for (const task of readdirSync(`/proc/${web}/task`)) {
    try {
      const name = readFileSync(`/proc/${web}/task/${task}/comm`, "utf8").trim();
      if (process.env.THREAD_NAMES) names.set(name, (names.get(name) ?? 0) + 1);
      if (name.startsWith("WebCore: Worker")) workers++;
    } catch {
      // ended in between
    }
  }
  return `${(dirty / 1024).toFixed(1)} MB, ${workers} worker threads${names.size ? ` ${JSON.stringify([...names])}` : ""}`;
}

function bigNote(title) {
  const paragraph = "Words with **strong** text, a [[Linked note]], a #tag and `code`, long enough to wrap on a line or two. ";
  let text = `# ${title}\n\n`;
  while (text.length < 1024 * 1024) text += `${paragraph.repeat(3)}\n\n- an item\n- another item\n\n## Part ${text.length}\n\n`;
  return `${text}\n\nEnd of ${title}\n`;
}

async function run(binary) {
  const sandbox = isolatedEnv();
  const lines = [`${binary}:`];
  const at = (label, pid) => lines.push(`  ${label}: ${webProcess(pid)}`);
  try {
    const folder = join(sandbox.home, "Library");
    generateLibrary(folder, NOTES);
    const app = await launchApp({ binary, env: sandbox.env, home: sandbox.home });
    try {
      await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
      await passOnboarding(app);
      await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-files", JSON.stringify([arguments[0]]))`, folder);
      await app.waitFor(`return document.querySelector(${JSON.stringify(EDITING)}) !== null`, { timeout: 300_000 });
      // The index is done once the kept metadata is written, which the app does right after.
      const begun = Date.now();
      await app.waitFor(
        `window.__indexed ??= new Promise((resolve) => {
           const open = indexedDB.open("tarnel-metadata-cache");
           open.onsuccess = () => {
             try {
               const get = open.result.transaction("sources").objectStore("sources").getAll();
               get.onsuccess = () => resolve(get.result.some((record) => record.notes?.length >= ${NOTES}));
               get.onerror = () => resolve(false);
             } catch { resolve(false); }
           };
           open.onerror = () => resolve(false);
         }).then((done) => (window.__indexedDone = done, window.__indexed = done ? window.__indexed : undefined));
         return window.__indexedDone === true;`,
        { timeout: 300_000 },
      );
      at(`first open of ${NOTES} notes, index done (${Date.now() - begun} ms after the note showed)`, app.pid);
      await sleep(5000);
      at("  5 s later", app.pid);
      await sleep(7000);
      at("  12 s later", app.pid);

      await app.webdriver("POST", `/element/${Object.values(await app.webdriver("POST", "/element", { using: "css selector", value: EDITING }))[0]}/value`, { text: "typed " });
      await sleep(3000);
      at("typing, 3 s later (saved, its change notice handled)", app.pid);
      await sleep(9000);
      at("  12 s later", app.pid);

      // The page's tokenizer pool as the editor uses it, fed a 1 MB note in
      // the editor's batches (32 KB, six at a time).
      await app.execute(await pageBundle(join(repoRoot, "web/editor/tokenizer-pool.ts"), "__tarnelTokenizer"));
      const tokenize = () =>
        app.executeAsync(
          `const [text, done] = arguments;
           const tokenize = window.__tarnelTokenizer.desktopTokenizer();
           const pieces = text.split("## Part");
           const batches = [];
           for (let i = 0, length = 0, from = 0; i <= pieces.length; i++) {
             if (i === pieces.length || length >= 32 * 1024) { batches.push(pieces.slice(from, i)); from = i; length = 0; }
             length += pieces[i]?.length ?? 0;
           }
           const begun = performance.now();
           let next = 0;
           const lane = async () => { while (next < batches.length) await tokenize(batches[next++]); };
           Promise.all(Array.from({ length: 6 }, lane)).then(() => done(performance.now() - begun), (error) => done(String(error)));`,
          bigNote("Big"),
        );
      await app.webdriver("POST", "/timeouts", { script: 180_000 });
      const first = await tokenize();
      at(`1 MB note tokenized in ${Number(first).toFixed(0)} ms (first start of the workers), just after`, app.pid);
      const warm = [await tokenize(), await tokenize()];
      // Past the pool's idle time (30 s).
      await sleep(32_000);
      at("  32 s idle later", app.pid);
      const cold = await tokenize();
      lines.push(`  tokenized again after 32 s idle: ${Number(cold).toFixed(0)} ms; at once after another: ${warm.map((ms) => Number(ms).toFixed(0)).join(", ")} ms`);
    } finally {
      await app.stop();
    }
  } finally {
    sandbox.cleanup();
  }
  return lines.join("\n");
}

for (const binary of BINARIES) console.log(await run(binary));
