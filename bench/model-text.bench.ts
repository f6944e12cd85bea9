/**
 * Timings of the note text model on large inputs. Prints figures, asserts
 * nothing. Run: npx vitest bench --run bench/model-text.bench.ts
 *
 * - splitting and joining a 10 MB note (LF and CRLF, with front matter and a
 *   trailing block of reference definitions);
 * - resolving 10,000 links against a 10,000-note index, through a prepared
 *   lookup and, for a sample, against the bare entry list.
 */

import { bench, describe } from "vitest";

import {
  createNoteLookup,
  joinNoteText,
  type NoteIndexEntry,
  noteNameFromPath,
  parseWikiLink,
  resolveWikiLink,
  searchNoteIndex,
  splitNoteText,
  type WikiLink,
} from "../web/model/index";

const TEN_MB = 10 * 1024 * 1024;

function bigNote(eol: string): string {
  const paragraph = [
    "## Section heading with [[Some note]] and #tag/nested",
    "",
    "Lorem ipsum dolor sit amet, [a reference][ref] consectetur adipiscing elit, sed do eiusmod",
    "tempor incididunt ut labore et dolore magna aliqua. --- Ut enim ad minim veniam, quis",
    "- [ ] a task with @date(2024-05-01) in it",
    "",
  ].join(eol);
  const head = `\uFEFF---${eol}icon: "🌱"${eol}aliases: [Big]${eol}---${eol}${eol}`;
  const tail = `${eol}${eol}[ref]: https://example.com/ref "Title"${eol}`;
  const count = Math.ceil((TEN_MB - head.length - tail.length) / (paragraph.length + eol.length));
  return head + Array.from({ length: count }, () => paragraph).join(eol) + tail;
}

function entries(count: number): NoteIndexEntry[] {
  const list: NoteIndexEntry[] = [];
  for (let i = 0; i < count; i++) {
    const path = `Folder ${i % 97}/Note ${i}.md`;
    list.push({ id: `src:${path}`, path, name: noteNameFromPath(path), aliases: [`Alias ${i}`], person: i % 50 === 0 });
  }
  return list;
}

function links(count: number): WikiLink[] {
  const list: WikiLink[] = [];
  for (let i = 0; i < count; i++) {
    const text =
      i % 4 === 0
        ? `[[note ${i}]]`
        : i % 4 === 1
          ? `[[Folder ${i % 97}/Note ${i}.md#Heading|label]]`
          : i % 4 === 2
            ? `[[ALIAS ${i}]]`
            : `[[Missing ${i}]]`;
    const link = parseWikiLink(text);
    if (link) list.push(link);
  }
  return list;
}

function report(label: string, ms: number, extra = ""): void {
  console.log(`${label.padEnd(52)} ${ms.toFixed(1).padStart(9)} ms${extra}`);
}

function timeOnce(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

const lfNote = bigNote("\n");
const crlfNote = bigNote("\r\n");
const index = entries(10_000);
const manyLinks = links(10_000);

// One plain pass of each, so the figures appear even without the bench table.
for (const [label, note] of [
  ["LF", lfNote],
  ["CRLF", crlfNote],
] as const) {
  const mb = note.length / (1024 * 1024);
  const splitMs = timeOnce(() => splitNoteText(note));
  const envelope = splitNoteText(note);
  // Reading a character forces the engine to flatten the concatenated result.
  const joinMs = timeOnce(() => void joinNoteText(envelope, envelope.body).charCodeAt(note.length >> 1));
  report(`split ${mb.toFixed(1)} MB ${label} note`, splitMs, `  (${(mb / (splitMs / 1000)).toFixed(0)} MB/s)`);
  report(`join ${mb.toFixed(1)} MB ${label} note`, joinMs, `  (${(mb / (joinMs / 1000)).toFixed(0)} MB/s)`);
}
{
  const lookupMs = timeOnce(() => createNoteLookup(index));
  const lookup = createNoteLookup(index);
  const allMs = timeOnce(() => {
    for (const link of manyLinks) resolveWikiLink(link, lookup);
  });
  report("build lookup of 10,000 notes", lookupMs);
  report("resolve 10,000 links through the lookup", allMs);
  const sample = manyLinks.slice(0, 200);
  const listMs = timeOnce(() => {
    for (const link of sample) resolveWikiLink(link, index);
  });
  report("resolve 200 links against the bare list", listMs, `  (~${((listMs / 200) * 10_000).toFixed(0)} ms per 10,000)`);
  report("search 10,000 notes for one query", timeOnce(() => searchNoteIndex(index, "note 12")));
}

describe("note envelope, 10 MB note", () => {
  const lfEnvelope = splitNoteText(lfNote);
  const crlfEnvelope = splitNoteText(crlfNote);
  const options = { iterations: 5, time: 0, warmupIterations: 1 };
  bench("split LF", () => void splitNoteText(lfNote), options);
  bench("join LF", () => void joinNoteText(lfEnvelope, lfEnvelope.body).charCodeAt(lfNote.length >> 1), options);
  bench("split CRLF", () => void splitNoteText(crlfNote), options);
  bench("join CRLF", () => void joinNoteText(crlfEnvelope, crlfEnvelope.body).charCodeAt(crlfNote.length >> 1), options);
});

describe("note links, 10,000 notes", () => {
  const options = { iterations: 5, time: 0, warmupIterations: 1 };
  bench(
    "build lookup and resolve 10,000 links",
    () => {
      const lookup = createNoteLookup(index);
      for (const link of manyLinks) resolveWikiLink(link, lookup);
    },
    options,
  );
});
