// Pasting a long text into a note in the running app, beside opening the
// same text as a note in the same run: 1 MB of Markdown (the long note of
// e2e/lib/long-note.mjs) as plain text, and as plain text with HTML
// beside it, pasted at the end of a small note. For each: the time from the
// paste (or the click on the note in the library) until the editor shows
// the text's heading, the longest the page went without a frame from then
// until 2 s after (the page answering), and, for a paste, how long until
// the note's file holds the text's last words. Each figure is the median
// over BENCH_RUNS starts of the app (1); BENCH_PASTE_KB (1024) the size.
// Asserts nothing.
//
// Run: scripts/headless.sh node bench/app-paste.mjs   (needs `make build`)
import { setTimeout as sleep } from "node:timers/promises";
import { LAST_WORDS, LONG_NOTE_TITLE, longNote } from "../e2e/lib/long-note.mjs";
import { pasteBench } from "../e2e/lib/long-paste.mjs";
import { median } from "./start-lib.mjs";

const RUNS = Number(process.env.BENCH_RUNS ?? 1);
const SIZE = Number(process.env.BENCH_PASTE_KB ?? 1024) * 1024;
const text = longNote(SIZE);
const escaped = (line) => line.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
// What a page or another editor puts beside the text: its headings, and its other lines as paragraphs.
const html = text
  .split("\n\n")
  .map((block) => {
    const heading = /^(#{1,6}) (.*)$/.exec(block);
    if (heading) return `<h${heading[1].length}>${escaped(heading[2])}</h${heading[1].length}>`;
    return `<p>${block.split("\n").map(escaped).join("<br>")}</p>`;
  })
  .join("");

const figures = { open: [], plain: [], html: [] };
for (let run = 0; run < RUNS; run++) {
  for (const kind of ["open", "plain", "html"]) {
    const bench = await pasteBench({ file: "Long.md", text });
    try {
      if (kind === "open") {
        figures.open.push(await bench.open(LONG_NOTE_TITLE));
        continue;
      }
      const pasted = await bench.paste(LONG_NOTE_TITLE, kind === "plain" ? { plain: text } : { plain: text, html });
      const began = Date.now();
      while (!bench.written().includes(LAST_WORDS) && Date.now() - began < 60_000) await sleep(50);
      pasted.writtenMs = bench.written().includes(LAST_WORDS) ? pasted.wallMs + Date.now() - began : undefined;
      figures[kind].push(pasted);
    } finally {
      await bench.stop();
    }
  }
}

const ms = (values) => (values.some((v) => v == null) ? "NOT SHOWN" : `${median(values).toFixed(0)} ms`);
const line = (runs) =>
  `${ms(runs.map((r) => r.shownMs))}, longest frame gap ${ms(runs.map((r) => r.longestFrameGapMs))}` +
  (runs[0]?.wallMs !== undefined && runs.some((r) => "writtenMs" in r) ? `, on disk ${ms(runs.map((r) => r.writtenMs))}` : "");
const kb = (text.length / 1024).toFixed(0);
console.log(`app paste: ${kb} KB of Markdown pasted as plain text, paste to shown: ${line(figures.plain)}`);
console.log(`app paste: the same with HTML beside it: ${line(figures.html)}`);
console.log(`app paste:   baseline, the same text opened as a note, click to shown: ${line(figures.open)}`);
