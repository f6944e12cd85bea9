// The quick switcher over a 10,000-note library (bench/library-fixture.mjs)
// in the running app: from a keystroke in its search field until the list
// shows the new results, typing a query one character at a time and then
// erasing it again.
//
// Each keystroke is a real key press (WebDriver key actions, through the
// window as a typed key arrives), timed in the page from its keydown:
// "handled" until the input event has been handled (the results ranked and
// the list and status line changed, which happens before the event's
// dispatch ends), "frame" until the frame after it has been produced.
// Baseline, in the same page and started the same way: the same key presses
// in a plain focused text field that nothing listens to, with the switcher
// closed. Each query is typed in the switcher and then in the plain field.
// Typing starts once the dialog's opening animation has ended.
// Also timed: opening the switcher (Ctrl+K until the dialog shows its
// results) once the library is listed; and the ranking alone in the page,
// the ranking module loaded on its own over notes named like the
// library's, each key of the same queries ranked by the switcher's
// keystroke ranker and, beside it, by a fresh ranking of every note, a
// keystroke's time apart. Medians and 95th percentiles over BENCH_RUNS
// starts (3), and the ranking's means (the page's clock counts whole
// milliseconds). Asserts nothing.
//
// The keys are typed, not written into the field's value: in WebKitGTK
// without compositing, a script setting the value of a focused text field
// repaints the whole view (about 30 ms in a window of this size under Xvfb,
// any field in any page), which typing does not.
//
// Run: scripts/headless.sh node bench/quick-switcher.mjs   (needs `make build`)
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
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

// In the page: times each key press that ends in an input event on the
// focused field. The window's listeners run around the page's own: keydown
// first (capture), input last (bubbling, after the document's delegated
// handlers).
const timeKeys = `
  const nextFrame = () =>
    new Promise((resolve) => requestAnimationFrame(() => { const channel = new MessageChannel(); channel.port1.onmessage = resolve; channel.port2.postMessage(0); }));
  const timings = (window.__benchKeys = []);
  let begun;
  window.addEventListener("keydown", () => (begun = performance.now()), true);
  window.addEventListener("input", () => {
    const handled = performance.now() - begun;
    nextFrame().then(() => timings.push({ handled, frame: performance.now() - begun, results: document.querySelector(".switcher-live-region")?.textContent }));
  });`;

const plainField = `
  let field = document.querySelector(".bench-plain-field");
  if (!field) {
    field = document.createElement("input");
    field.className = "bench-plain-field";
    field.style.cssText = "position: fixed; left: 0; top: 0; width: 10em";
    document.body.append(field);
  }
  field.focus();
  return document.activeElement === field;`;

const BACKSPACE = "\uE003";

/** Types `query` a key at a time and erases it, each key once the frame after the previous one is out. */
async function typeAndErase(app, query) {
  const keys = [...query, ...[...query].map(() => BACKSPACE)];
  const before = await app.execute("return window.__benchKeys.length");
  for (const [index, key] of keys.entries()) {
    await app.webdriver("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: key },
            { type: "keyUp", value: key },
          ],
        },
      ],
    });
    await app.waitFor("return window.__benchKeys.length >= arguments[0]", { timeout: 60_000 }, before + index + 1);
  }
  await app.webdriver("DELETE", "/actions");
  return app.execute("return window.__benchKeys.slice(arguments[0])", before);
}

// In the page, with the ranking module loaded as window.__switcherRanking: ranks each key of
// the queries both ways, interleaved, 20 ms apart.
const timeRanking = `
  const done = arguments[2];
  const [notes, queries] = [arguments[0], arguments[1]];
  const ranking = window.__switcherRanking;
  const folders = Math.min(50, notes);
  const source = { id: "bench", path: "/bench/Library", kind: "folder", name: "Library" };
  const listing = [];
  for (let f = 0; f < folders; f++) {
    for (let i = f; i < notes; i += folders) {
      const tagged = i % 3 === 0 ? { icon: "📘", tags: ["project", "p" + (i % 17)] } : {};
      listing.push({ name: "Note " + i + ".md", relativePath: "Area " + f + "/Note " + i + ".md", ...tagged });
    }
  }
  const items = ranking.prepareSwitcherItems([source], () => listing);
  const keys = [];
  for (const query of queries) {
    const typed = [...query].map((_, k) => query.slice(0, k + 1));
    // The switcher opens on the empty query (not timed), then the query is typed and erased.
    keys.push(["", ...typed, ...typed.slice(0, -1).reverse(), ""]);
  }
  const times = { ranker: [], fresh: [] };
  let ranker;
  const steps = keys.flatMap((sequence) => sequence.map((query, k) => ({ query, first: k === 0 })));
  const step = (index) => {
    if (index === steps.length) return done(times);
    const { query, first } = steps[index];
    if (first) ranker = ranking.createSwitcherRanker(items);
    const order = index % 2 ? ["fresh", "ranker"] : ["ranker", "fresh"];
    for (const way of order) {
      const begun = performance.now();
      if (way === "ranker") ranker(query);
      else ranking.rankSwitcherItems(items, query);
      if (!first) times[way].push(performance.now() - begun);
    }
    setTimeout(() => step(index + 1), 20);
  };
  step(0);`;

const all = { open: [], handled: [], frame: [], bareHandled: [], bareFrame: [], ranker: [], fresh: [] };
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
    await app.execute(timeKeys);
    for (const [index, query] of QUERIES.entries()) {
      if (index > 0) await app.executeAsync(timeOpening);
      await app.waitFor("return document.activeElement?.classList.contains('switcher-input')");
      // The dialog's opening animation repaints it every frame: keys typed during it would time that
      // (the editor caret's endless blink is left out).
      await app.executeAsync(`const ending = document.getAnimations().filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime));
       Promise.all(ending.map((a) => a.finished.catch(() => {}))).then(() => arguments[0]());`);
      const typed = await typeAndErase(app, query);
      all.handled.push(...typed.map((key) => key.handled));
      all.frame.push(...typed.map((key) => key.frame));
      if (index === 0) lastResults = typed.map((key) => key.results);
      await app.execute(closing);
      await app.waitFor("return document.querySelector('.switcher-dialog') === null", { timeout: 60_000 });
      await app.waitFor(plainField);
      const plain = await typeAndErase(app, query);
      all.bareHandled.push(...plain.map((key) => key.handled));
      all.bareFrame.push(...plain.map((key) => key.frame));
      await app.execute("document.querySelector('.bench-plain-field').remove()");
    }
    await app.execute(await pageBundle(join(repoRoot, "web/app/switcher/ranking.ts"), "__switcherRanking"));
    const ranked = await app.executeAsync(timeRanking, NOTES, QUERIES);
    all.ranker.push(...ranked.ranker);
    all.fresh.push(...ranked.fresh);
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

const typed = QUERIES.reduce((sum, query) => sum + 2 * query.length, 0);
console.log(
  `quick switcher, ${NOTES} notes, ${RUNS} starts, ${typed} keystrokes each (${QUERIES.map((q) => JSON.stringify(q)).join(", ")}, typed and erased):`,
);
console.log(`quick switcher: keystroke until the list is updated: ${ms(all.handled)}; plain field (baseline) ${ms(all.bareHandled)}`);
console.log(`quick switcher: keystroke until the next frame: ${ms(all.frame)}; plain field (baseline) ${ms(all.bareFrame)}`);
console.log(`quick switcher: Ctrl+K until the results show: ${ms(all.open)}`);
const mean = (xs) => (xs.reduce((sum, x) => sum + x, 0) / xs.length).toFixed(2);
console.log(
  `quick switcher: ranking alone per key: keystroke ranker ${ms(all.ranker)}, mean ${mean(all.ranker)} ms; fresh ranking (baseline) ${ms(all.fresh)}, mean ${mean(all.fresh)} ms`,
);
console.log(`quick switcher: results along the last run's first query: ${lastResults.slice(0, QUERIES[0].length).join(", ")}`);
