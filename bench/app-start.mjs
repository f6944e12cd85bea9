// Exec to an editable note in the real app: the last opened note of a
// 10,000-note library (bench/library-fixture.mjs), beside a bare WebKitGTK
// window loading a one-line page (bench/bare-window.c), in the same run.
//
// A first start adds the folder, opens its first note and quits, so the app
// keeps the library, its metadata and the open note. Then, in turns with the
// bare window:
//  - plain starts (as a person starts the app): exec until the page reports
//    ready to the shell, which it does after reopening the last note; in the
//    first three, the memory (PSS per process) after 5 s idle and again at
//    20 s, once the engine's compiler threads have ended (they stop after
//    about 10 s idle and hand back what they held, 7-27 MB here);
//  - starts under WebDriver (which only attaches to the running page): exec
//    until the note is editable (its editing element in the document), from
//    the page's own start-up marks ("tarnel:*" on its performance timeline),
//    split into shell (exec to the page's navigation; the shell's own marks,
//    TARNEL_TRACE=1, split it further), page (boot page and
//    the application bundle until it runs), mount (texts and first render),
//    note read and editor mount, with the library (stored library, listing
//    and metadata of every note) running beside the last two.
// Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-start.mjs
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, describeTree, markedStart, median, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const RUNS = 6;

/** One plain start: ms from the exec to the ready report, and with `memory`, the memory after 5 s and after 20 s idle. */
async function plainStart(env, binary, marker, memory) {
  const { child, ready } = startProgram(env, binary, marker);
  const ms = await ready;
  const samples = {};
  if (memory) {
    await sleep(5000);
    samples.early = treeMemory(child.pid);
    await sleep(15_000);
    samples.settled = treeMemory(child.pid);
  }
  await stopProgram(child);
  return { ms, ...samples };
}

const MEMORY_RUNS = 3;

/** The sample of median PSS among `samples`. */
const medianByPss = (samples) => [...samples].sort((a, b) => a.pss - b.pss)[Math.floor(samples.length / 2)];

const f0 = (ms) => ms.toFixed(0);
const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
try {
  buildBareWindow();
  const folder = join(sandbox.home, "Big");
  generateLibrary(folder, NOTES);
  const kept = await prepareLibraryStart(sandbox, folder);

  // Taken in turns, so a change in the machine's load touches every figure alike.
  const bare = { times: [], early: [], settled: [] };
  const app = { times: [], early: [], settled: [] };
  const marked = [];
  for (let run = 0; run < RUNS; run++) {
    const memory = run < MEMORY_RUNS;
    const b = await plainStart(bareSandbox.env, bareWindow, "BARE_PAGE_LOADED", memory);
    const a = await plainStart(sandbox.env, appBinary, "TARNEL_FRONTEND_READY", memory);
    bare.times.push(b.ms);
    app.times.push(a.ms);
    for (const [kept, start] of [
      [bare, b],
      [app, a],
    ]) {
      if (!memory) continue;
      kept.early.push(start.early);
      kept.settled.push(start.settled);
    }
    if (run > 0) marked.push(await markedStart(sandbox));
  }

  const bareWarm = median(bare.times.slice(1));
  const appWarm = median(app.times.slice(1));
  const at = (name) => median(marked.map((m) => m[name] ?? NaN));
  // The last note is read and mounted while the library is listed: the
  // library step runs beside "note read" and "editor mount", from "start".
  const steps = [
    ["shell", "navigation"],
    ["page", "app-loaded"],
    ["mount", "start"],
    ["note read", "editor"],
    ["editor mount", "editable"],
  ];
  const breakdown =
    steps.map(([label, mark], i) => `${label} ${f0(at(mark) - (i === 0 ? 0 : at(steps[i - 1][1])))}`).join(", ") +
    `; beside them library ${f0(at("library") - at("start"))} (listed and indexed at ${f0(at("library"))}); ` +
    `the visual editor's code loaded at ${f0(at("editor-chunk"))}`;
  console.log(`start with a ${NOTES}-note library, last opened note ${kept.active} (${kept.notes} notes' metadata kept):`);
  console.log(
    `  bare window, exec to page loaded: cold ${f0(bare.times[0])} ms, warm median ${f0(bareWarm)} ms (${bare.times.slice(1).map(f0).join(", ")})`,
  );
  console.log(
    `  app, exec to ready with the note open: cold ${f0(app.times[0])} ms, warm median ${f0(appWarm)} ms (${app.times.slice(1).map(f0).join(", ")}); ` +
      `+${f0(appWarm - bareWarm)} ms over the bare window`,
  );
  console.log(
    `  app under WebDriver, exec to editable note: median ${f0(at("editable"))} ms (${marked.map((m) => f0(m.editable)).join(", ")}); ` +
      `+${f0(at("editable") - bareWarm)} ms over the bare window's warm median`,
  );
  console.log(`  where it goes (medians, ms): ${breakdown}; the start-up step reopening it done at ${f0(at("last-note"))}`);
  // The shell's part: the program and its libraries loaded, the application
  // registered and the display opened, the view asked to load (its web
  // process started); the rest until the navigation is the engine's own start.
  console.log(
    `  the shell's part (medians, ms after the exec): main ${f0(at("shell:main"))}, application started ${f0(at("shell:startup"))}, ` +
      `load asked ${f0(at("shell:load-uri"))}, window shown ${f0(at("shell:window"))}, set-up done ${f0(at("shell:setup"))}, ` +
      `the engine's load started ${f0(at("shell:load-started"))}, page navigation ${f0(at("navigation"))}`,
  );
  console.log(
    `  sent as the page's entry ran (${f0(at("app-loaded"))}): the library's watch answered at ${f0(at("early-watch"))}, the note read at ${f0(at("early-read"))}; ` +
      `the app rendered at ${f0(at("rendered"))}`,
  );
  console.log(`  the note's first screen, before the editor: drawn at ${f0(at("first-screen"))}, in a frame at ${f0(at("first-screen-painted"))}`);
  const mb = (kib) => (kib / 1024).toFixed(1);
  for (const [when, key] of [
    ["5 s", "early"],
    ["20 s", "settled"],
  ]) {
    const ratio = (field) => median(app[key].map((m, i) => m[field] / bare[key][i][field])).toFixed(2);
    console.log(
      `  memory ${when} after the start (${MEMORY_RUNS} starts in turns, medians): app PSS ${ratio("pss")}x the bare window's ` +
        `(${app[key].map((m) => mb(m.pss)).join(", ")} MB beside ${bare[key].map((m) => mb(m.pss)).join(", ")}), ` +
        `private dirty ${ratio("privateDirty")}x`,
    );
    console.log(`  app\n${describeTree(medianByPss(app[key]))}`);
    console.log(`  bare window\n${describeTree(medianByPss(bare[key]))}`);
  }
} finally {
  sandbox.cleanup();
  bareSandbox.cleanup();
}
