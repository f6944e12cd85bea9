// Hostile notes in the running app (e2e/lib/hostile-shapes.mjs: deep lists
// and quotes, a 1 MB line, dense brackets, 100,000 small blocks, NUL bytes,
// invalid UTF-8, ...), each beside a plain note of the same size opened in
// the same way in the same run (e2e/lib/long-note.mjs). For each: the time
// from the click on the note in the library until a frame shows it (its
// text, its kept source, or the page's notice instead), the longest the
// page went without a frame or without running a timer from the click until
// 2 s after it showed (the page answering), the PSS of all the app's
// processes then, and whether the next note still opens and the file was
// left as it was. Every figure comes from a fresh start of the app holding
// only that note and a small one opened first, so the editor is loaded and
// each memory figure is that note's alone. BENCH_SHAPES (a pattern of shape
// names) picks shapes; BENCH_RUNS (1) rounds, the plain note and the
// hostile one taking turns at going first; BENCH_PLAIN_MB (50) the size of
// the plain note timed alone; BENCH_GIVE_UP_MS (120,000) how long an open
// is waited for. Asserts nothing.
//
// Run: scripts/headless.sh node bench/app-hostile.mjs   (needs `make build`)
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted, openFiles } from "../e2e/lib/app-process.mjs";
import { isolatedEnv } from "../e2e/lib/env.mjs";
import { HOSTILE_SHAPES, shapeBytes, WATCH_OPEN } from "../e2e/lib/hostile-shapes.mjs";
import { LONG_NOTE_TITLE, longNote } from "../e2e/lib/long-note.mjs";
import { median, treeMemory } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 1);
const PICK = new RegExp(process.env.BENCH_SHAPES ?? ".", "i");
const WATCH_MS = 2000;
/** Past this the open is reported as not shown; the page may still be busy. */
const GIVE_UP_MS = Number(process.env.BENCH_GIVE_UP_MS ?? 120_000);
const START = "0 Start.md";
const START_TEXT = "# Start\n\nA small note opened first.\n";

/** Opens `file` in a fresh app after the small note; its figures, or why there are none. */
async function measure(file, bytes, { probe, notice, source }) {
  const sandbox = isolatedEnv();
  const folder = join(sandbox.home, "Notes");
  mkdirSync(folder);
  writeFileSync(join(folder, file), bytes);
  writeFileSync(join(folder, START), START_TEXT);
  // The small note is the folder's newest, so adding the folder opens it.
  utimesSync(join(folder, file), new Date(Date.now() - 60_000), new Date(Date.now() - 60_000));
  const app = await launchMounted(sandbox, { onboard: true, timeout: 30_000 });
  const figures = { file };
  try {
    await openFiles(app, folder);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Start'", { timeout: 30_000 });
    if (source) {
      await app.execute("document.querySelector('.mode-toggle').click()");
      await app.waitFor("return document.querySelector('textarea.tarnel-source-editor')");
    }
    const began = Date.now();
    await app.execute(WATCH_OPEN, file, probe ?? "", notice ?? "", !!source, WATCH_MS);
    let result;
    for (;;) {
      // A page busy past the driver's own limit fails the call: it is still busy.
      const asked = app.execute("return window.__tarnelOpen").catch(() => undefined);
      result = (await Promise.race([asked, sleep(5000)])) ?? result ?? {};
      if (result.done || Date.now() - began > GIVE_UP_MS) break;
      await sleep(100);
    }
    Object.assign(figures, result, { wallMs: Date.now() - began });
    figures.pssMiB = treeMemory(app.pid).pss / 1024;
    if (!result.done) return figures;
    const next = Date.now();
    await app.execute(`[...document.querySelectorAll(".tree-row")].find((row) => row.textContent === arguments[0]).click()`, START);
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Start'", { timeout: 60_000 }).then(
      () => (figures.nextMs = Date.now() - next),
      () => (figures.nextMs = undefined),
    );
    figures.bytesKept = readFileSync(join(folder, file)).equals(bytes);
  } catch (error) {
    figures.error = String(error.message).split("\n")[0];
    figures.pssMiB ??= treeMemory(app.pid).pss / 1024;
  } finally {
    await app.stop();
    sandbox.cleanup();
  }
  return figures;
}

const ms = (value) => (value == null ? "NOT SHOWN" : `${value.toFixed(0)} ms`);
function describe(runs) {
  const shown = runs.map((r) => r.shownMs);
  const value = shown.some((v) => v == null) ? undefined : median(shown);
  const notes = [
    ...new Set(runs.map((r) => r.outcome ?? "")),
    ...runs.filter((r) => r.error).map((r) => `error: ${r.error}`),
    ...(runs.some((r) => r.bytesKept === false) ? ["FILE WRITTEN"] : []),
    ...(runs.some((r) => r.done && r.nextMs === undefined) ? ["NEXT NOTE DID NOT OPEN"] : []),
  ].filter(Boolean);
  return (
    `${ms(value)}, longest frame gap ${ms(median(runs.map((r) => r.longestFrameGapMs ?? 0)))}, ` +
    `timer gap ${ms(median(runs.map((r) => r.longestTaskGapMs ?? 0)))}, PSS ${median(runs.map((r) => r.pssMiB ?? 0)).toFixed(0)} MB` +
    (notes.length > 0 ? ` (${notes.join(", ")})` : "")
  );
}

for (const shape of HOSTILE_SHAPES.filter((s) => PICK.test(s.name))) {
  const bytes = shapeBytes(shape, longNote);
  const twin = Buffer.from(longNote(bytes.length));
  const hostile = [];
  const plain = [];
  for (let run = 0; run < RUNS; run++) {
    const order = run % 2 === 0 ? ["plain", "hostile"] : ["hostile", "plain"];
    for (const kind of order) {
      if (kind === "plain" && shape.plainMegabytes) continue;
      if (kind === "plain") plain.push(await measure("Plain twin.md", twin, { probe: LONG_NOTE_TITLE, source: shape.source }));
      else hostile.push(await measure(shape.file, bytes, shape));
    }
  }
  const kb = (bytes.length / 1024).toFixed(0);
  console.log(`app hostile: ${shape.name} (${kb} KB), click to shown: ${describe(hostile)}`);
  if (!shape.plainMegabytes) console.log(`app hostile:   baseline, a plain note of ${kb} KB: ${describe(plain)}`);
}
