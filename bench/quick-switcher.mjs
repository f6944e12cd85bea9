// The quick switcher over a 10,000-note library (bench/library-fixture.mjs)
// in the running app: from a keystroke in its search field until the list
// shows the new results, typing a query one character at a time and then
// erasing it again.
//
// Each keystroke is an input event dispatched on the field, as the browser
// sends one for a key typed: "handled" is the time until the event has been
// handled (the results ranked and the list and status line changed, which
// happens before the dispatch returns), "frame" until the frame after it
// has been produced. Baseline, in the same page and alternating with it: the
// same events on a bare text field that nothing listens to. Also timed:
// opening the switcher (Ctrl+K until the dialog shows its results) once the
// library is listed. Medians and 95th percentiles over BENCH_RUNS starts (3).
// Asserts nothing.
//
// Run: scripts/headless.sh node bench/quick-switcher.mjs   (needs `make build`)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { generateLibrary } from "./library-fixture.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
// A note's label reads "Area 7 / Note 1234.md"; a tag term filters first.
const QUERIES = ["note 1234", "area 7 / 99", "#project note 5"];

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const ms = (xs) => `median ${quantile(xs, 0.5).toFixed(2)} ms, p95 ${quantile(xs, 0.95).toFixed(2)} ms`;

// In the page: Ctrl+K as the window receives it, then the time until the
// dialog's status line counts its results.
const timeOpening = `
  const done = arguments[0];
  const begun = performance.now();
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true, bubbles: true, cancelable: true }));
  const shown = () => /^\\d+ results$/.test(document.querySelector(".switcher-live-region")?.textContent ?? "");
  const check = () => (shown() ? done(performance.now() - begun) : requestAnimationFrame(check));
  check();`;

const closing = `window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", code: "KeyK", ctrlKey: true, bubbles: true, cancelable: true }));`;

// In the page: types each query into the switcher's field and into a bare
// field, a keystroke in each by turns, then erases both; resolves with the
// timings of every keystroke.
const timeTyping = `
  const [queries, done] = arguments;
  const field = document.querySelector(".switcher-input");
  const bare = document.createElement("input");
  bare.style.cssText = "position: fixed; left: 0; top: 0; width: 10em";
  document.body.append(bare);
  const nextFrame = () =>
    new Promise((resolve) => requestAnimationFrame(() => { const channel = new MessageChannel(); channel.port1.onmessage = resolve; channel.port2.postMessage(0); }));
  const figures = { handled: [], frame: [], bareHandled: [], bareFrame: [], results: [] };
  async function keystroke(target, value, handled, frame) {
    await nextFrame();
    const begun = performance.now();
    target.value = value;
    target.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText" }));
    handled.push(performance.now() - begun);
    await nextFrame();
    frame.push(performance.now() - begun);
  }
  (async () => {
    for (const query of queries) {
      const steps = [];
      for (let i = 1; i <= query.length; i++) steps.push(query.slice(0, i));
      for (let i = query.length - 1; i >= 0; i--) steps.push(query.slice(0, i));
      for (const value of steps) {
        await keystroke(field, value, figures.handled, figures.frame);
        figures.results.push(document.querySelector(".switcher-live-region").textContent);
        await keystroke(bare, value, figures.bareHandled, figures.bareFrame);
      }
    }
    bare.remove();
    done(figures);
  })();`;

const all = { open: [], handled: [], frame: [], bareHandled: [], bareFrame: [] };
let lastResults = [];

for (let run = 0; run < RUNS; run++) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Library");
  mkdirSync(folder);
  generateLibrary(folder, NOTES);
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.querySelector('.onboarding-continue') !== null", { timeout: 120_000 });
    await passOnboarding(app);
    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-files", JSON.stringify([arguments[0]]))`, folder);
    await app.waitFor("return document.querySelector('.tarnel-milkdown-root [contenteditable=\"true\"], .tarnel-source-editor') !== null", {
      timeout: 300_000,
    });
    // The switcher, opened once, tells when the last note of the library is listed.
    await app.executeAsync(timeOpening);
    await app.execute(
      `const field = document.querySelector(".switcher-input");
       field.value = arguments[0];
       field.dispatchEvent(new InputEvent("input", { bubbles: true }));`,
      `note ${NOTES - 1}`,
    );
    await app.waitFor(
      `const field = document.querySelector(".switcher-input");
       field.dispatchEvent(new InputEvent("input", { bubbles: true }));
       return document.querySelector(".switcher-live-region").textContent !== "0 results";`,
      { timeout: 300_000 },
    );
    await app.execute(closing);
    await app.waitFor("return document.querySelector('.switcher-dialog') === null", { timeout: 60_000 });
    all.open.push(await app.executeAsync(timeOpening));
    // A loaded machine can take longer than the driver's 30 s for a script.
    await app.webdriver("POST", "/timeouts", { script: 600_000 });
    for (const [index, query] of QUERIES.entries()) {
      const figures = await app.executeAsync(timeTyping, [query]);
      for (const key of ["handled", "frame", "bareHandled", "bareFrame"]) all[key].push(...figures[key]);
      if (index === 0) lastResults = figures.results;
    }
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

const typed = QUERIES.reduce((sum, query) => sum + 2 * query.length, 0);
console.log(`quick switcher, ${NOTES} notes, ${RUNS} starts, ${typed} keystrokes each (${QUERIES.map((q) => JSON.stringify(q)).join(", ")}, typed and erased):`);
console.log(`quick switcher: keystroke until the list is updated: ${ms(all.handled)}; bare field (baseline) ${ms(all.bareHandled)}`);
console.log(`quick switcher: keystroke until the next frame: ${ms(all.frame)}; bare field (baseline) ${ms(all.bareFrame)}`);
console.log(`quick switcher: Ctrl+K until the results show: ${ms(all.open)}`);
console.log(`quick switcher: results along the last run's first query: ${lastResults.slice(0, QUERIES[0].length).join(", ")}`);
