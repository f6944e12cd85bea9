// One keystroke in a 150 KB note, from the editor's transaction to the new
// file text, in the running app's WebKitGTK page and, beside it, in
// Chromium: the editor kit with the dialect is bundled and loaded into the
// page, mounted on a visible element with the note, and letters are typed
// into a paragraph in the middle (bench/editor-keystroke.page.ts).
//
// Prints, per engine, the median and 99th percentile of the whole
// keystroke, of the serialisation and of the write-back, and as the
// baseline of the same run the write-back rule worked out on whole texts
// for the same keystrokes. Asserts nothing.
//
// Run: scripts/headless.sh node bench/editor-keystroke.mjs
import { join } from "node:path";
import { build } from "rolldown";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { launchChromium } from "../e2e/lib/chromium.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";

const SIZE = Number(process.env.BENCH_NOTE_KB ?? 150) * 1024;
const KEYSTROKES = Number(process.env.BENCH_KEYSTROKES ?? 300);
const ANCHOR = "paragraph 100 ";

async function pageBundle() {
  const result = await build({
    input: join(repoRoot, "bench/editor-keystroke.page.ts"),
    write: false,
    platform: "browser",
    logLevel: "silent",
    output: { format: "iife", name: "__tarnelKeystroke" },
  });
  return `${result.output[0].code}\nwindow.__tarnelKeystroke = __tarnelKeystroke;\nreturn true;`;
}

// Runs in the page; the result is polled for, the typing outlasts a script timeout.
const measure = `
  const [size, anchor, keystrokes] = arguments;
  const K = window.__tarnelKeystroke;
  window.__benchResult = undefined;
  K.typeIntoNote(K.benchNote(size), anchor, keystrokes).then(
    (value) => (window.__benchResult = value),
    (error) => (window.__benchResult = { error: String(error && error.stack || error) }),
  );
  return null;
`;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function report(engine, r) {
  const f = (values) => `median ${percentile(values, 50).toFixed(1)} ms, p99 ${percentile(values, 99).toFixed(1)} ms`;
  // The first keystrokes warm the engine up; they are left out of the figures.
  const warm = (values) => values.slice(20);
  console.log(`  ${engine}: keystroke to file text ${f(warm(r.total))}`);
  console.log(`    the editor's transaction ${f(warm(r.transaction))} (its state alone ${f(warm(r.stateApply))})`);
  console.log(`    serialisation ${f(warm(r.serialise))}; write-back ${f(warm(r.writeBack))}, of which the envelope ${f(warm(r.envelope))}`);
  console.log(`    baseline, write-back on whole texts: ${f(warm(r.wholeWriteBack))}` +
    (r.agreed ? "" : " (WRITTEN TEXTS DIFFERED)"));
}

async function inWebKit(code) {
  const sandbox = isolatedEnv();
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    // The welcome screen's modal dialog would otherwise cover the editor.
    await passOnboarding(app);
    await app.execute(code);
    await app.execute(measure, SIZE, ANCHOR, KEYSTROKES);
    const result = await app.waitFor("return window.__benchResult", { timeout: 600_000 });
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

async function inChromium(code) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    // A standards-mode page, as the app's is (the math renderer refuses quirks mode).
    await page.setContent("<!doctype html><html><head><meta charset=utf-8></head><body></body></html>");
    await page.evaluate(`(() => { ${code} })()`);
    await page.evaluate(`(() => { ${measure} })()`.replace("const [size, anchor, keystrokes] = arguments;", `const [size, anchor, keystrokes] = [${SIZE}, ${JSON.stringify(ANCHOR)}, ${KEYSTROKES}];`));
    await page.waitForFunction("window.__benchResult !== undefined", null, { timeout: 600_000 });
    const result = await page.evaluate("window.__benchResult");
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await browser.close();
  }
}

const code = await pageBundle();
const webkit = await inWebKit(code);
console.log(`editor keystroke (${(webkit.bytes / 1024).toFixed(0)} KB note, ${webkit.keystrokes} letters typed into one paragraph, first 20 left out):`);
report("WebKitGTK (the app's page)", webkit);
report("Chromium", await inChromium(code));
