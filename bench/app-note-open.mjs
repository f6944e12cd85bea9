// Opening notes in the running app, as a person does: from a click on the
// note in the library until the editor shows its text, ready for typing.
// The visual editor is loaded on the first open, so that one is timed on its
// own (from the folder arriving until its first note shows); later opens are
// timed for notes of 2 KB, 150 KB and 10 KB, and the 150 KB note opened
// again after them. Baseline of the same app run:
// the same opens in source mode (the plain text area). Memory: PSS of every
// app process 5 s after start with no note open, and 5 s after the notes were
// opened. Each figure is the median over BENCH_RUNS starts of the app (3).
// Asserts nothing.
//
// Run: scripts/headless.sh node bench/app-note-open.mjs   (needs `make build`)
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { treePss } from "../e2e/lib/processes.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function note(title, kilobytes) {
  const paragraph =
    "Some words with **strong** text, a [[Linked note]], a #tag and `code`, long enough to wrap on a line or two. ";
  let text = `# ${title}\n\n`;
  while (text.length < kilobytes * 1024) text += `${paragraph.repeat(3)}\n\n- an item\n- another item\n\n## Part ${text.length}\n\n`;
  return text;
}

const NOTES = [
  ["A.md", "Note A", 2],
  ["B.md", "Note B", 150],
  ["C.md", "Note C", 10],
];

// In the page: opens (the folder's paths arriving, or a click on a note of
// the library), then waits (one check per frame) until the open
// note's text shows in the current mode's surface; resolves with the time.
const timeUntilShown = `
  const [title, action, target, done] = arguments;
  const begun = performance.now();
  const shown = () => {
    const area = document.querySelector(".tarnel-source-editor");
    if (area) return area.value.startsWith("# " + title);
    const surface = document.querySelector(".tarnel-milkdown-root [contenteditable='true']");
    return !document.querySelector(".editor-canvas.loading") && surface?.querySelector("h1")?.textContent === title;
  };
  const check = () => (shown() ? done(performance.now() - begun) : requestAnimationFrame(check));
  if (action === "paths") window.__TARNEL_INTERNALS__.dispatch("tarnel://open-files", JSON.stringify([target]));
  else [...document.querySelectorAll(".tree-row")].find((row) => row.textContent === target).click();
  requestAnimationFrame(check);`;

const figures = { firstOpen: [], idleMiB: [], openedMiB: [] };
const opens = { visual: {}, source: {} };

for (let run = 0; run < RUNS; run++) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder);
  for (const [name, title, size] of NOTES) writeFileSync(join(folder, name), note(title, size));
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await passOnboarding(app);
    await sleep(5000);
    figures.idleMiB.push(treePss(app.pid));
    figures.firstOpen.push(
      await app.executeAsync(timeUntilShown, "Note A", "paths", folder),
    );
    for (const mode of ["visual", "source"]) {
      if (mode === "source") await app.execute("document.querySelector('.mode-toggle').click()");
      // The note shown when the mode changes is shown in the new mode at once: each is opened from another one.
      const order = mode === "visual" ? [NOTES[1], NOTES[2], NOTES[0]] : [NOTES[2], NOTES[1], NOTES[0]];
      for (const [name, title] of order) {
        (opens[mode][name] ??= []).push(await app.executeAsync(timeUntilShown, title, "click", name));
      }
      // Opened before in this mode: its parse is kept, and the editor is the one the last note left.
      (opens[mode].reopened ??= []).push(await app.executeAsync(timeUntilShown, "Note B", "click", "B.md"));
    }
    await sleep(5000);
    figures.openedMiB.push(treePss(app.pid));
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

const ms = (xs) => `${median(xs).toFixed(0)} ms`;
console.log(`app note open: first note after the folder arrives (editor loaded on the way) ${ms(figures.firstOpen)}`);
for (const [name, , size] of [...NOTES.slice(1), NOTES[0]]) {
  console.log(
    `app note open: ${size} KB note, click to text shown: visual editor ${ms(opens.visual[name])}, ` +
      `source mode (baseline) ${ms(opens.source[name])}`,
  );
}
console.log(
  `app note open: 150 KB note opened again, click to text shown: visual editor ${ms(opens.visual.reopened)}, ` +
    `source mode (baseline) ${ms(opens.source.reopened)}`,
);
console.log(
  `app note open: PSS ${median(figures.openedMiB).toFixed(1)} MB with notes opened, ` +
    `${median(figures.idleMiB).toFixed(1)} MB idle before any note (baseline)`,
);
