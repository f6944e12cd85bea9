// Opening notes in the editor, in the running app's WebKitGTK page and in
// Chromium beside it. The editor as the host configures it, with the
// dialect, is bundled and loaded into the page, which then opens notes of
// 10 KB, 150 KB and 1 MB (bench/editor-notes.ts):
//  - first screen: from the start until the first screen is painted and the
//    caret placed;
//  - loaded: until the whole note is parsed and held by the editor;
//  - longest stall: the longest the page's thread was busy while loading;
// for the progressive opening (the editor's path), for a reopening of a note
// whose text is kept from before, and for the whole note given to the kit at
// once (the path before), and through the editor controller as the host
// mounts a note, in the editor the last note left (the host keeps it
// between notes; only the first screen is timed there). Baseline of the same run: opening an empty note
// (the editor kit's own start). Each figure is the median of BENCH_RUNS
// openings (3). The cases with workers print how many pieces were built
// from the workers' trees in each opening, and say so when the trees were
// refused and the page read the rest itself. Asserts nothing.
//
// Run: scripts/headless.sh node bench/editor-open.mjs   (needs `make build`)
import { join } from "node:path";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { launchChromium, pageWithFakeShell } from "../e2e/lib/chromium.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
import { serveDist } from "../e2e/lib/static-server.mjs";

// The whole-note path takes about 20 s for 1 MB in WebKitGTK; BENCH_QUICK=1 leaves it out.
const QUICK = process.env.BENCH_QUICK === "1";
// BENCH_CASES=<pattern> runs only the cases whose names match (keep the baseline in it).
const ONLY = new RegExp(process.env.BENCH_CASES ?? "");
const CASES = [
  ["empty note (baseline)", 0, "progressive"],
  ["10 KB", 10, "progressive"],
  ["150 KB", 150, "progressive"],
  ["1 MB", 1024, "progressive"],
  ["150 KB, pieces read in workers", 150, "progressive with workers"],
  ["1 MB, pieces read in workers", 1024, "progressive with workers"],
  ["150 KB reopened", 150, "progressive", "kept-150"],
  ["1 MB reopened", 1024, "progressive", "kept-1024"],
  ["empty note, editor kept from the last note", 0, "kept editor", "kept-0"],
  ["150 KB, editor kept from the last note", 150, "kept editor"],
  ["150 KB reopened, editor kept from the last note", 150, "kept editor", "kept-150"],
  ["1 MB reopened, editor kept from the last note", 1024, "kept editor", "kept-1024"],
  ["150 KB whole (before)", 150, "whole"],
  // An outline: nested items without blank lines, which give the opening no place to cut.
  ["outline 50 KB", 50, "progressive", undefined, "outline"],
  ["outline 200 KB", 200, "progressive", undefined, "outline"],
  ...(QUICK ? [] : [["1 MB whole (before)", 1024, "whole"]]),
];

// The machine is shared: each figure is the median of a few openings.
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Runs every case in order in one page; `run(size, mode, key)` gives the figures of one opening. */
async function runCases(run) {
  const figures = [];
  // The engine's first use of the code is slower than any later one.
  await run(10, "progressive");
  for (const [name, size, mode, key, shape] of CASES.filter(([name]) => ONLY.test(name))) {
    // A reopening is timed on later openings with the key; the first keeps the parse (and the editor).
    if (key || mode === "kept editor") await run(size, mode, key, shape);
    const runs = [];
    // The whole 1 MB note takes half a minute each time.
    for (let i = 0; i < (mode === "whole" && size > 150 ? 1 : RUNS); i++) runs.push(await run(size, mode, key, shape));
    figures.push([
      name,
      {
        ...Object.fromEntries(["firstScreenMs", "loadedMs", "longestStallMs"].map((k) => [k, median(runs.map((r) => r[k]))])),
        readings: runs.map((r) => r.reading).filter(Boolean),
      },
    ]);
  }
  return figures;
}

async function inWebKit(code) {
  const sandbox = isolatedEnv();
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    // The welcome screen's modal dialog would otherwise cover the editor.
    await passOnboarding(app);
    await app.execute(code);
    const figures = await runCases(async (size, mode, key, shape) => {
      await app.execute(
        `const [size, mode, key, shape] = arguments;
         window.__benchResult = undefined;
         window.__tarnelEditorBench.openNote(size, mode, key ?? undefined, shape ?? undefined).then(
           (r) => (window.__benchResult = r), (e) => (window.__benchResult = { error: String(e && e.stack || e) }));
         return null;`,
        size,
        mode,
        key ?? null,
        shape ?? null,
      );
      const result = await app.waitFor("return window.__benchResult", { timeout: 300_000 });
      if (result.error) throw new Error(result.error);
      return result;
    });
    await app.execute(
      `window.__benchResult = undefined;
       window.__tarnelEditorBench.parsePhases(150).then((r) => (window.__benchResult = r), (e) => (window.__benchResult = { error: String(e) }));
       return null;`,
    );
    const phases = await app.waitFor("return window.__benchResult", { timeout: 300_000 });
    return { figures, phases };
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

async function inChromium(code) {
  const server = await serveDist(join(repoRoot, "dist"));
  const browser = await launchChromium();
  try {
    const page = await pageWithFakeShell(browser);
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.goto(`${server.url}/index.html`);
    // The bundle ends as a WebDriver script body does; a page script may not return.
    await page.addScriptTag({ content: code.replace(/\nreturn true;$/, "") });
    const figures = await runCases((size, mode, key, shape) =>
      page.evaluate(([s, m, k, o]) => window.__tarnelEditorBench.openNote(s, m, k ?? undefined, o ?? undefined), [size, mode, key ?? null, shape ?? null]),
    );
    const phases = await page.evaluate(() => window.__tarnelEditorBench.parsePhases(150));
    return { figures, phases };
  } finally {
    await browser.close();
    await server.close();
  }
}

const code = await pageBundle(join(repoRoot, "bench/editor-open-page.ts"), "__tarnelEditorBench");
const { figures: webkit, phases: webkitPhases } = await inWebKit(code);
const { figures: chromium, phases: chromiumPhases } = await inChromium(code);
const ms = (x) => (x === null || Number.isNaN(x) ? "-" : `${x.toFixed(0)} ms`);
// Whether the workers' trees were used, so that a fallback to the page's own reading is never timed unseen.
const trees = (readings) => {
  if (!readings?.length) return "";
  const used = readings.map((r) => `${r.fromTokenizer}/${r.pieces}`).join(", ");
  return ` [pieces from worker trees: ${used}${readings.some((r) => r.tokenizerRefused) ? "; TREES REFUSED, the page read the rest" : ""}]`;
};
console.log(`editor open, medians of ${RUNS} (first screen painted with the caret placed / whole note loaded / longest stall while loading):`);
for (let i = 0; i < webkit.length; i++) {
  const [name, w] = webkit[i];
  const c = chromium[i]?.[1];
  console.log(
    `  ${name}: WebKitGTK ${ms(w.firstScreenMs)} / ${ms(w.loadedMs)} / ${ms(w.longestStallMs)}${trees(w.readings)}` +
      (c ? `; Chromium ${ms(c.firstScreenMs)} / ${ms(c.loadedMs)} / ${ms(c.longestStallMs)}${trees(c.readings)}` : ""),
  );
}
const phases = (p) =>
  `tokenising ${ms(p.tokenizeMs)} (as the workers do: ${ms(p.workerTokenizeMs)}), syntax-tree passes ${ms(p.passesMs)}, building the document ${ms(p.buildMs)}`;
console.log(`  parsing 150 KB piece by piece: WebKitGTK ${phases(webkitPhases)}; Chromium ${phases(chromiumPhases)}`);
