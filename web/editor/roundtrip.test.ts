// @vitest-environment jsdom
/**
 * The byte-exact round trip: every CommonMark example and the fixture notes
 * are opened, serialised and written back with no edit (they must come back
 * byte for byte) and with one scripted edit (only the edited lines change,
 * and the written file reads back as the edited document).
 */
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import { diffArrays } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createDialectPipeline, edited, type DialectPipeline } from "./testkit";
import {
  mergeTaskStatusChange,
  patchEditedBody,
  writeBackSerialization,
  type WriteBackState,
} from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

interface Opened {
  readonly state: WriteBackState;
  readonly doc: ProseNode;
}

function open(fileText: string): Opened {
  const envelope = splitNoteText(fileText);
  const doc = pipeline.parse(envelope.body);
  return { doc, state: { fileText, envelope, baseline: pipeline.serialize(doc) } };
}

type Edit = (doc: ProseNode) => ProseNode;

/** One edit per text node that holds a word: its first word becomes "edited". */
function wordEdits(doc: ProseNode): Edit[] {
  const edits: Edit[] = [];
  doc.descendants((node, pos) => {
    const m = node.isText ? /[A-Za-z]{3,}/.exec(node.text ?? "") : null;
    if (!m) return true;
    const from = pos + m.index;
    const to = from + m[0].length;
    const replacement = m[0] === "edited" ? "changed" : "edited";
    const text = pipeline.schema.text(replacement, node.marks);
    edits.push((d) => edited(d, (tr) => tr.replaceWith(from, to, text)));
    return true;
  });
  return edits;
}

/** One edit per task item: its state toggles between " " and "x". */
function taskToggles(doc: ProseNode): Edit[] {
  const edits: Edit[] = [];
  doc.descendants((node, pos) => {
    const status: unknown = node.attrs.tarnelTaskStatus;
    if (typeof status !== "string") return true;
    const toggled = status === " " ? "x" : " ";
    edits.push((d) => edited(d, (tr) => tr.setNodeMarkup(pos, undefined, { ...node.attrs, tarnelTaskStatus: toggled })));
    return true;
  });
  return edits;
}

function appendParagraph(doc: ProseNode): ProseNode {
  const paragraph = pipeline.schema.nodes.paragraph?.create(null, pipeline.schema.text("Added at the end."));
  return paragraph ? edited(doc, (tr) => tr.insert(doc.content.size, paragraph)) : doc;
}

function lines(text: string): string[] {
  return text === "" ? [] : text.replace(/\n$/, "").split("\n");
}

/** Lines without the trailing blank ones, which an edited body collapses to one line feed. */
function contentLines(text: string): string[] {
  const out = lines(text);
  while (out.length > 0 && /^[ \t]*$/.test(out[out.length - 1] ?? "")) out.pop();
  return out;
}

function changedLines(before: string, after: string): { removed: string[]; added: string[] } {
  const removed: string[] = [];
  const added: string[] = [];
  // Blank lines are left out: the envelope moves leading ones into the
  // prefix and collapses trailing ones.
  const isText = (line: string) => !/^[ \t]*$/.test(line);
  for (const part of diffArrays(contentLines(before), contentLines(after))) {
    if (part.removed) removed.push(...part.value.filter(isText));
    if (part.added) added.push(...part.value.filter(isText));
  }
  return { removed: removed.sort(), added: added.sort() };
}

type Outcome = "applied" | "fallback" | "task" | "unchanged";

/**
 * An edited body loses its trailing empty lines, also those inside a code
 * block the note leaves open at its end; such lines are not a fault here.
 */
function endOfOpenCode(serialised: string): string {
  return serialised.replace(/(?:\n[ \t]*)+\n(`{3,}|~{3,})\n$/, "\n$1\n");
}

/**
 * Writes one edit back and checks it. A task state must change one
 * character; a line patch that applied must change exactly the lines the
 * serialisation changed, and the written body must read back as the edited
 * document. A body whose changed blocks were written anew must read back
 * as the edited document too.
 */
function checkEdit(opened: Opened, edit: Edit): { outcome: Outcome; fault?: string } {
  const { state, doc } = opened;
  const next = pipeline.serialize(edit(doc));
  if (next === state.baseline) return { outcome: "unchanged" };
  const result = writeBackSerialization(state, next);

  if (mergeTaskStatusChange(state.baseline, next, state.fileText) !== undefined) {
    const before = [...state.fileText];
    const after = [...result.fileText];
    const differing = after.filter((ch, i) => ch !== before[i]).length;
    return before.length === after.length && differing === 1
      ? { outcome: "task" }
      : { outcome: "task", fault: `the task path changed more than one character:\n${result.fileText}` };
  }
  const outcome = patchEditedBody(state.baseline, next, state.envelope.body) === undefined ? "fallback" : "applied";
  const body = result.envelope.body;
  const readBack = endOfOpenCode(pipeline.serialize(pipeline.parse(body)));
  if (readBack !== endOfOpenCode(next) && readBack !== endOfOpenCode(pipeline.serialize(pipeline.parse(next)))) {
    return { outcome, fault: `the written body reads back differently:\n${body}` };
  }
  // Blocks written anew are the serialiser's text and are not compared line by line.
  if (outcome === "fallback") return { outcome };
  // A changed line keeps the spaces the file gives its edges, its quote markers and the marker
  // of its item or heading, and the markers it leaves out of a lazy line, where the serialiser
  // writes others.
  const text = (line: string) =>
    line
      .replace(/^(?:[ \t]*>)*/, "")
      .trim()
      .replace(/^([-+*]|[0-9]{1,9}[.)]|#{1,6})[ \t]+/, "$1 ");
  const edgeless = ({ removed, added }: { removed: string[]; added: string[] }) =>
    JSON.stringify([removed.map(text).sort(), added.map(text).sort()]);
  const inFile = changedLines(state.envelope.body, body);
  const inSerialisation = changedLines(state.baseline, next);
  if (edgeless(inFile) !== edgeless(inSerialisation)) {
    return { outcome: "applied", fault: `other lines changed: ${JSON.stringify(inFile)} for ${JSON.stringify(inSerialisation)}` };
  }
  return { outcome: "applied" };
}

interface Failure {
  readonly input: string;
  readonly reason: string;
}

function smallest(failures: readonly Failure[]): string {
  const first = [...failures].sort((a, b) => a.input.length - b.input.length)[0];
  return first ? `${failures.length} failing; the smallest input:\n${JSON.stringify(first.input)}\n${first.reason}` : "";
}

describe("CommonMark examples", () => {
  it("come back byte for byte when nothing was edited, and an edit changes only its lines", async () => {
    const failures: Failure[] = [];
    const counts = { examples: 0, word: { applied: 0, fallback: 0, none: 0 }, append: { applied: 0, fallback: 0 } };
    for (const example of commonMarkExamples) {
      const input = example.markdown.replace(/→/g, "\t");
      counts.examples++;
      let opened: Opened;
      try {
        opened = open(input);
      } catch (error) {
        failures.push({ input, reason: `parsing threw ${String(error)}` });
        continue;
      }
      const again = pipeline.serialize(opened.doc);
      const unedited = writeBackSerialization(opened.state, again);
      if (again !== opened.state.baseline || unedited.fileText !== input) {
        failures.push({ input, reason: `not written back unchanged:\n${unedited.fileText}` });
        continue;
      }

      const [wordEdit] = wordEdits(opened.doc);
      if (wordEdit) {
        const word = checkEdit(opened, wordEdit);
        if (word.fault) failures.push({ input, reason: `word edit: ${word.fault}` });
        else if (word.outcome === "fallback") counts.word.fallback++;
        else counts.word.applied++;
      } else counts.word.none++;

      const append = checkEdit(opened, appendParagraph);
      if (append.fault) failures.push({ input, reason: `paragraph added: ${append.fault}` });
      else if (append.outcome === "fallback") counts.append.fallback++;
      else counts.append.applied++;
    }
    console.log(`CommonMark round trip: ${JSON.stringify(counts)}`);
    if (process.env.DUMP_FAILURES) (await import("node:fs")).writeFileSync(process.env.DUMP_FAILURES, JSON.stringify(failures, null, 1));
    expect(failures, smallest(failures)).toEqual([]);
  }, 120_000);
});

const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
const fixtures = readdirSync(fixtureDir)
  .filter((name) => name.endsWith(".md"))
  .flatMap((name) => {
    const text = readFileSync(join(fixtureDir, name), "utf8");
    return [
      [name, text],
      [`${name} with CRLF`, text.replace(/\n/g, "\r\n")],
    ] as const;
  });

describe.each(fixtures)("fixture %s", (_name, fileText) => {
  it("comes back byte for byte when nothing was edited", () => {
    const opened = open(fileText);
    expect(pipeline.serialize(opened.doc)).toBe(opened.state.baseline);
    expect(writeBackSerialization(opened.state, opened.state.baseline).fileText).toBe(fileText);
  });

  it("changes only the edited lines for every word edit whose line the serialiser writes as the file does", () => {
    const opened = open(fileText);
    const bodyLines = new Set(lines(opened.state.envelope.body));
    const failures: Failure[] = [];
    let applied = 0;
    for (const edit of wordEdits(opened.doc)) {
      const { outcome, fault } = checkEdit(opened, edit);
      const next = pipeline.serialize(edit(opened.doc));
      if (fault) failures.push({ input: next, reason: fault });
      else if (outcome === "fallback") {
        // A fallback is right only when an edited line is written differently in the file.
        const { removed } = changedLines(opened.state.baseline, next);
        if (removed.every((line) => bodyLines.has(line))) failures.push({ input: next, reason: "fell back needlessly" });
      } else applied++;
    }
    expect(failures, smallest(failures)).toEqual([]);
    expect(applied).toBeGreaterThan(0);
  });

  it("patches a toggled task state as one character in the body", () => {
    const opened = open(fileText);
    const toggles = taskToggles(opened.doc);
    expect(toggles.length).toBeGreaterThan(0);
    for (const toggle of toggles) expect(checkEdit(opened, toggle)).toEqual({ outcome: "task" });
  });

  it("adds a paragraph at the end without touching the rest", () => {
    const opened = open(fileText);
    const { outcome, fault } = checkEdit(opened, appendParagraph);
    expect(fault).toBeUndefined();
    expect(outcome).toBe("applied");
    const result = writeBackSerialization(opened.state, pipeline.serialize(appendParagraph(opened.doc)));
    const eol = fileText.includes("\r\n") ? "\r\n" : "\n";
    const { suffix } = opened.state.envelope;
    const withoutSuffix = fileText.slice(0, fileText.length - suffix.length);
    const trimmed = withoutSuffix.replace(/(\r?\n)*$/, "");
    const ending = suffix === "" ? withoutSuffix.slice(trimmed.length) : "";
    expect(result.fileText).toBe(`${trimmed}${eol}${eol}Added at the end.${ending === "" ? "" : eol}${suffix}`);
  });
});

/** A small seeded generator, so a failing note can be rebuilt from its seed. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pieces a real note mixes, chosen for the ways they can trip the write-back:
// task markers in every style, quotes, callouts, code holding task lines,
// odd spacing, unsupported syntax and the product's inline tokens.
const PIECES = [
  "Plain words in a paragraph.",
  "Due @date(2024-05-01) for [[Plan|the plan]] #work",
  "- [ ] open task\n- [x] done task",
  "+  [X] plus marker\n+  [/] in progress",
  "1) [-] dropped\n2) [?] unknown",
  "> - [ ] quoted task",
  "> [!note] Title\n> Body of the callout",
  "> [!tip]- Folded\n> Holds [[Plan]]",
  "```\n- [ ] not a task in code\n```",
  "Two  spaces   inside and a hard break  \nnext line",
  "<div>raw html</div>",
  "A ==highlight== and a footnote[^1]",
  "Price $5 and $10",
  "![[photo.png|200]] and [file](a.pdf)",
  "# Heading",
  "* bullet one\n* bullet two",
  "\n\n",
  "Setext heading\n===",
  "| a | b |\n|---|:-:|\n| 1 | 2 |",
  "- outer\n\t- [ ] tab-indented task\n  lazy continuation",
  "* item\n\n  > [!warning] Nested callout\n  > in a list",
  "> quote line\nlazy line",
  "```\nunclosed fence at the end",
];

function randomNote(seed: number): string[] {
  const next = random(seed);
  const count = 2 + Math.floor(next() * 8);
  const parts: string[] = [];
  if (next() < 0.3) parts.push(`${next() < 0.3 ? "\uFEFF" : ""}---\ntitle: x\nlist:\n- [ ] yaml line\n---`);
  for (let i = 0; i < count; i++) parts.push(PIECES[Math.floor(next() * PIECES.length)] ?? "");
  if (next() < 0.2) parts.push("See [ref][r].\n\n[r]: https://example.com");
  return parts;
}

function assemble(parts: readonly string[], seed: number): string {
  const text = parts.join(seed % 3 === 0 ? "\n" : "\n\n");
  const withEnding = seed % 5 === 0 ? text : `${text}\n`;
  return seed % 4 === 0 ? withEnding.replace(/\n/g, "\r\n") : withEnding;
}

/** Every fault of the write-back on one note: none expected. */
function faultsOf(fileText: string): string[] {
  const opened = open(fileText);
  const faults: string[] = [];
  if (writeBackSerialization(opened.state, pipeline.serialize(opened.doc)).fileText !== fileText) {
    faults.push("not written back unchanged");
  }
  const edits = [...wordEdits(opened.doc).slice(0, 3), ...taskToggles(opened.doc), appendParagraph];
  for (const edit of edits) {
    const { fault } = checkEdit(opened, edit);
    if (fault) faults.push(fault);
  }
  return faults;
}

describe("random notes made of risky pieces", () => {
  it("keep their bytes and change only edited lines", () => {
    const failures: Failure[] = [];
    for (let seed = 1; seed <= Number(process.env.ROUNDTRIP_SEEDS ?? 150); seed++) {
      let parts = randomNote(seed);
      let faults = faultsOf(assemble(parts, seed));
      if (faults.length === 0) continue;
      // Shrink: drop pieces while the note still fails.
      for (let i = parts.length - 1; i >= 0; i--) {
        const fewer = parts.filter((_, j) => j !== i);
        const fewerFaults = faultsOf(assemble(fewer, seed));
        if (fewerFaults.length > 0) {
          parts = fewer;
          faults = fewerFaults;
        }
      }
      failures.push({ input: assemble(parts, seed), reason: `seed ${seed}: ${faults.join("; ")}` });
    }
    expect(failures, smallest(failures)).toEqual([]);
  }, 600_000);
});

describe("typing into a line the note writes otherwise than the serialiser would", () => {
  /** Types `typed` right after the first `word`, writes it back and gives the file text. */
  const typeAfter = (fileText: string, word: string, typed: string) => {
    const opened = open(fileText);
    let at = -1;
    opened.doc.descendants((node, pos) => {
      const index = at === -1 && node.isText ? (node.text ?? "").indexOf(word) : -1;
      if (index !== -1) at = pos + index + word.length;
      return at === -1;
    });
    expect(at).toBeGreaterThan(-1);
    const next = pipeline.serialize(edited(opened.doc, (tr) => tr.insert(at, pipeline.schema.text(typed))));
    const written = writeBackSerialization(opened.state, next).fileText;
    // Whatever the bytes, the note reads as the edited document.
    expect(pipeline.serialize(pipeline.parse(splitNoteText(written).body))).toBe(next);
    return written;
  };

  it.each([
    ["an address between references", "Write to &lt;me@example.com&gt; today.\n", "today", "Write to &lt;me@example.com&gt; todayX.\n"],
    ["a web address between references", "See &lt;https://example.com&gt; now.\n", "now", "See &lt;https://example.com&gt; nowX.\n"],
    ["references in a paragraph of two lines", "Write to &lt;email&gt; today\nand tomorrow.\n", "today", "Write to &lt;email&gt; todayX\nand tomorrow.\n"],
    ["references on the second line", "Line one\nWrite &amp; &lt;b&gt; here.\n", "here", "Line one\nWrite &amp; &lt;b&gt; hereX.\n"],
    ["references in a quote of two lines", "> Line one\n> Write to &lt;email&gt; today.\n", "today", "> Line one\n> Write to &lt;email&gt; todayX.\n"],
    ["references in a list item's second line", "- Line one\n  Write to &lt;email&gt; today.\n", "today", "- Line one\n  Write to &lt;email&gt; todayX.\n"],
    ["a space ending the line before", "Line one \nWrite to &lt;email&gt; today.\n", "today", "Line one \nWrite to &lt;email&gt; todayX.\n"],
    // A quote's lazy lines and its own spacing of quote markers stay, wherever in the quote the edit is.
    ["lazy lines, typing in another paragraph of the quote", "> first line\nlazy line\n>\n>second para\n", "second", "> first line\nlazy line\n>\n>secondX para\n"],
    ["lazy lines, typing in the first line", ">  first line\nlazy line\n", "first", ">  firstX line\nlazy line\n"],
    ["lazy lines, typing in one of them", "> first line\nlazy line\nmore lazy\n", "lazy", "> first line\nlazyX line\nmore lazy\n"],
    ["lazy lines of a nested quote", "> > first line\n> lazy line\n\nAfter.\n", "lazy", "> > first line\n> lazyX line\n\nAfter.\n"],
    ["lazy lines of a quote in a list", "- a\n\n  > q\n  lazy\n", "lazy", "- a\n\n  > q\n  lazyX\n"],
    // Typed against the address: it is no longer read as far as it was, and is written as a link.
    ["a letter typed before the address", "To &lt;me@example.com&gt; now.\n", "To <", "To &lt;X<me@example.com>&gt; now.\n"],
  ])("keeps %s", (_name, file, word, expected) => {
    expect(typeAfter(file, word, "X")).toBe(expected);
  });
});
