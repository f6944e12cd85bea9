// The editor host in the running app's WebKitGTK page, as the shell mounts
// it (bench/editor-host.page.ts): typing into a 150 KB note, keystroke to
// the next paint, beside a plain text area with the same note; flushValue
// right after a keystroke; switching visual → source → visual, each way to
// the next paint, beside a text area with the note shown and removed and a
// bare mount of the host. Prints figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/editor-host.mjs
// (BENCH_KEYSTROKES=0 measures only the switching and its baselines.)
// BENCH_TYPING_ONLY=1 profiles typing alone: each keystroke split into the
// editor's state, its view update, the rest of the script, layout and the
// frame, beside an empty note and a plain editable element with the note's
// lines, with the time of every listener, observer, frame callback, timer
// and plugin it ran; BENCH_STYLE="css" (or "drop-has", the page's :has()
// rules taken out) is then tried on and off by turns in the same editor.
import { join } from "node:path";
import solid from "vite-plugin-solid";
import { build } from "vite";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";

const SIZE = Number(process.env.BENCH_NOTE_KB ?? 150) * 1024;
const KEYSTROKES = Number(process.env.BENCH_KEYSTROKES ?? 200);
const SWITCHES = Number(process.env.BENCH_SWITCHES ?? 10);

// The app's page has no math style sheet of its own yet: the host is given
// the page's own sheet in its place, so a note with math mounts as it will.
const pageSheet = {
  name: "tarnel-bench-page-sheet",
  enforce: "pre",
  resolveId: (id) => (id.includes("katex.min.css") ? "\0page-sheet" : undefined),
  load: (id) =>
    id === "\0page-sheet" ? "export default document.querySelector('link[rel=stylesheet]')?.href ?? '';" : undefined,
};

async function pageBundle() {
  const [output] = await build({
    configFile: false,
    logLevel: "error",
    plugins: [pageSheet, solid()],
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      write: false,
      minify: false,
      target: "es2022",
      lib: { entry: join(repoRoot, "bench/editor-host.page.ts"), formats: ["iife"], name: "__tarnelHostBench" },
    },
  });
  const chunk = output.output.find((file) => file.type === "chunk");
  return `${chunk.code}\nwindow.__tarnelHostBench = __tarnelHostBench;\nreturn true;`;
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const f = (values) => values.length === 0 ? "not measured" : `median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms`;
// The first keystrokes warm the engine up; they are left out of the figures.
const warm = (values) => values.slice(10);

const mean = (values) => values.reduce((sum, value) => sum + value, 0) / Math.max(1, values.length);
/** The mean of each step of the warm keystrokes. */
const stepsLine = (steps) => {
  const names = ["state", "view update", "other script", "style+layout", "paint+frame"];
  return names.map((name, i) => `${name} ${mean(warm(steps).map((s) => s[i])).toFixed(1)}`).join(", ") + " (means, ms)";
};

const code = await pageBundle();
const sandbox = isolatedEnv();
const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
try {
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  // The welcome screen's modal dialog would otherwise take the focus back from the editor on every keystroke.
  await passOnboarding(app);
  await app.execute(code);
  if (process.env.BENCH_TYPING_ONLY) {
    // A style sheet to try on the page (BENCH_STYLE="css text"), for comparing runs.
    if (process.env.BENCH_STYLE) await app.execute("window.__benchStyle = arguments[0]; return null;", process.env.BENCH_STYLE);
    await app.execute(
      `const [size, keystrokes] = arguments;
       window.__benchResult = undefined;
       window.__tarnelHostBench.profileTyping(size, keystrokes).then(
         (value) => (window.__benchResult = value),
         (error) => (window.__benchResult = { error: String(error && error.stack || error) }));
       return null;`,
      SIZE,
      KEYSTROKES,
    );
    const p = await app.waitFor("return window.__benchResult", { timeout: 600_000 });
    if (p.error) throw new Error(p.error);
    console.log(`typing profile (WebKitGTK, the app's page; ${(p.bytes / 1024).toFixed(0)} KB note, keystroke to next paint):`);
    console.log(`  the host with the note: ${f(warm(p.host))}; ${stepsLine(p.hostSteps)}`);
    console.log(`  baseline, the host with an empty note: ${f(warm(p.empty))}; ${stepsLine(p.emptySteps)}`);
    console.log(`  baseline, a plain editable element with the note's lines: ${f(warm(p.editable))}; ${stepsLine(p.editableSteps)}`);
    if (p.withStyle.length > 0) console.log(`  with the style sheet tried: ${f(p.withStyle)}; without it, by turns: ${f(p.withoutStyle)}`);
    console.log("  of the host's keystrokes, time per keystroke by piece of work (ms, nested pieces counted in each) and its number of runs:");
    for (const [name, ms, count] of p.work) console.log(`    ${ms.toFixed(2).padStart(7)}  ${String(count).padStart(5)}×  ${name}`);
  } else {
    await app.execute(
      `const [size, keystrokes, switches] = arguments;
       window.__benchResult = undefined;
       window.__tarnelHostBench.measureHost(size, keystrokes, switches).then(
         (value) => (window.__benchResult = value),
         (error) => (window.__benchResult = { error: String(error && error.stack || error) }));
       return null;`,
      SIZE,
      KEYSTROKES,
      SWITCHES,
    );
    const r = await app.waitFor("return window.__benchResult", { timeout: 600_000 });
    if (r.error) throw new Error(r.error);
    console.log(`editor host (WebKitGTK, the app's page; ${(r.bytes / 1024).toFixed(0)} KB note, whole note shown):`);
    console.log(`  typing, keystroke to next paint: ${f(warm(r.typing))} over ${r.typing.length - 10} letters (two halves, before and after the kit baselines)`);
    console.log(`    baseline, a plain text area with the same note: ${f(warm(r.textareaTyping))}`);
    console.log(`    baseline, the editor kit with the dialect alone (no host, no controller): ${f(warm(r.kitTyping))}`);
    console.log(`    the same with the editor's own plugins (popups, task items, callouts, sessions): ${f(warm(r.kitWithPluginsTyping))}`);
    console.log(`    the kit alone with its virtual cursor off: ${f(warm(r.kitWithoutVirtualCursorTyping))}`);
    console.log(`  flushValue right after a keystroke (keystroke to written-back text): ${f(warm(r.flush))}`);
    console.log(`  visual → source: ${f(r.toSource)}; source → visual: ${f(r.toVisual)} (${r.toSource.length} switches each way)`);
    console.log(`    visual → source until the whole text is in the text area and painted: ${f(r.sourceWhole)}`);
    console.log(`    of visual → source, flushValue ${f(r.toSourceSteps.map((s) => s[0]))}, the rest of the script ${f(r.toSourceSteps.map((s) => s[1]))}, layout ${f(r.toSourceSteps.map((s) => s[2]))}`);
    console.log(`    of source → visual, script ${f(r.toVisualSteps.map((s) => s[0]))}, layout ${f(r.toVisualSteps.map((s) => s[1]))}`);
    console.log(`    source → visual after one letter typed in source: ${f(r.toVisualEdited)}`);
    console.log(`    baseline, a text area with the note shown: ${f(r.textareaShow)}, removed: ${f(r.textareaHide)}`);
    console.log(`    baseline, the visual editor scrolled from its top back to where it was read (what the switch back does): ${f(r.scrollBack)}`);
    console.log(`    baseline, a bare mount of the host on an empty note: ${f(r.bareMount)}`);
    if (process.env.BENCH_RAW) console.log(JSON.stringify({ toSource: r.toSource, whole: r.sourceWhole, toVisual: r.toVisual }));
    console.log(`  texts written by switching without typing: ${r.writtenBySwitching}`);
  }
} finally {
  await app.stop();
  sandbox.cleanup();
}
