// Another program changing the open note in the running app: a 1 MB note
// and, as the baseline of the same run, a 2 KB note, each opened from the
// library and left to read itself whole; then, round after round, one line
// appended to the file on disk, and a word changed in its middle. Per
// change: the time from the file written to the new words in the page, and
// the page's longest gap without a frame meanwhile (from its own frames).
//
// Prints figures, asserts nothing.
// Run: scripts/headless.sh node bench/app-outside-change.mjs   (needs `make build`)
// BENCH_ROUNDS (6) changes of each kind per note.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted, openFolderAndWait } from "../e2e/lib/app-process.mjs";
import { isolatedEnv } from "../e2e/lib/env.mjs";
import { LONG_NOTE_TITLE, longNote } from "../e2e/lib/long-note.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 6);

/** Watches the page's frames from now until `words` are in the note: resolves with [ms until shown, longest frame gap]. */
const WATCH = `
  const [words, finish] = [arguments[0], arguments[arguments.length - 1]];
  const started = performance.now();
  let last = started;
  let gap = 0;
  const root = document.querySelector(".tarnel-milkdown-root .ProseMirror");
  const frame = (now) => {
    gap = Math.max(gap, now - last);
    last = now;
    if (root.textContent.includes(words)) return finish([Math.round(now - started), Math.round(gap)]);
    if (now - started > 20000) return finish([-1, Math.round(gap)]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function measure(name, text) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder, { recursive: true });
  const note = join(folder, "Note.md");
  writeFileSync(note, text);
  const app = await launchMounted(sandbox, { onboard: true });
  try {
    await openFolderAndWait(app, folder, LONG_NOTE_TITLE);
    // Read whole beside the page before the first change.
    await sleep(6000);
    const rows = { append: [], middle: [] };
    let current = text;
    for (let round = 0; round < ROUNDS; round++) {
      for (const kind of ["append", "middle"]) {
        const words = kind === "append" ? `Appended line ${round}.` : `changed word ${round}`;
        current =
          kind === "append"
            ? `${current}${words}\n`
            : current.replace(/Paragraph (\d+)b has (nothing special|changed word \d+)/, (_m, n) => `Paragraph ${n}b has ${words}`);
        const watching = app.executeAsync(WATCH, words);
        await sleep(50);
        writeFileSync(note, current);
        rows[kind].push(await watching);
        await sleep(1200);
      }
    }
    for (const [kind, results] of Object.entries(rows)) {
      const shown = results.map(([ms]) => ms);
      const gaps = results.map(([, gap]) => gap);
      console.log(
        `${name.padEnd(10)} ${kind.padEnd(7)} file → shown median ${median(shown)} ms (max ${Math.max(...shown)}), longest frame gap median ${median(gaps)} ms (max ${Math.max(...gaps)})`,
      );
    }
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
}

await measure("2 KB note", longNote(2 * 1024));
await measure("1 MB note", longNote(1024 * 1024));
