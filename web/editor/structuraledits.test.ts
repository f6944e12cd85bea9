// @vitest-environment jsdom
/**
 * Structural edits on real Markdown: a paragraph inserted before a
 * top-level block, a block deleted, a paragraph split or joined with the
 * next, a task toggled, each followed by Undo. For every edit the written
 * file reads back as the edited document, it loses no word the document
 * did not lose, no line of the file outside the blocks the edit touched
 * changes, and Undo gives the file's bytes back.
 *
 * The notes are a seeded sample of the READMEs and change logs under
 * node_modules and /usr/share/doc, with every CommonMark example; set
 * STRUCTURAL_NOTES to try more of them (0 for all).
 */
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import { diffArrays } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createChangeReports } from "./changereports";
import { realMarkdownNotes, seededRandom, systemDocNotes, type RealNote } from "./realnotes";
import { createDialectPipeline, edited, type DialectPipeline } from "./testkit";
import { tokenizeMarkdown } from "./tokenizer";
import { patchEditedBody, writeBackSerialization } from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const here = dirname(fileURLToPath(import.meta.url));
const nodeModules = join(here, "..", "..", "node_modules");
const SAMPLE = Number(process.env.STRUCTURAL_NOTES ?? 30);
const INSERTED = "Inserted words stand here.";

type Kind = "insert" | "delete" | "split" | "join" | "task";

interface StructuralEdit {
  readonly kind: Kind;
  readonly apply: (doc: ProseNode) => ProseNode;
  /** How many of the file's blocks the edit may touch, beside the blank lines between them. */
  readonly touches: number;
  /** The label of the definition a deletion removes: the blocks using it are written anew, wherever they stand. */
  readonly label?: string;
}

/** Offsets of the document's top-level children. */
function childOffsets(doc: ProseNode): number[] {
  const offsets: number[] = [];
  doc.forEach((_child, offset) => offsets.push(offset));
  return offsets;
}

/** The edits a document offers: at most `perKind` of each kind, chosen by the seeded generator. */
function structuralEdits(doc: ProseNode, random: () => number, perKind: number): StructuralEdit[] {
  const { schema } = pipeline;
  const paragraph = schema.nodes.paragraph;
  if (!paragraph) throw new Error("no paragraph type");
  const offsets = childOffsets(doc);
  const pick = <T,>(items: readonly T[]): T[] => {
    const chosen = [...items];
    for (let i = chosen.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [chosen[i], chosen[j]] = [chosen[j] as T, chosen[i] as T];
    }
    return chosen.slice(0, perKind);
  };
  const edits: StructuralEdit[] = [];

  for (const at of pick(offsets)) {
    edits.push({
      kind: "insert",
      touches: 0,
      apply: (d) => edited(d, (tr) => tr.insert(at, paragraph.create(null, schema.text(INSERTED)))),
    });
  }
  if (doc.childCount > 1) {
    for (const index of pick(offsets.map((_o, i) => i))) {
      const at = offsets[index] ?? 0;
      const child = doc.child(index);
      const size = child.nodeSize;
      const value = child.attrs.tarnelTight === "definition" ? String(child.attrs.value) : "";
      const label = /^ {0,3}\[([^\]]+)\]:/.exec(value)?.[1];
      // Lists brought together take other markers, which is a change of the list after; blocks
      // the file writes so that they would run together (two indented code blocks) are written anew.
      edits.push({
        kind: "delete",
        touches: 3,
        ...(label === undefined ? {} : { label }),
        apply: (d) => edited(d, (tr) => tr.delete(at, at + size)),
      });
    }
  }
  const paragraphs = offsets.flatMap((at, index) => {
    const child = doc.child(index);
    return child.type === paragraph && child.childCount > 0 ? [{ at, index, child }] : [];
  });
  for (const { at, child } of pick(paragraphs)) {
    // At a space between words, as Enter there would split it.
    const text = child.textContent;
    const spaces = [...text.matchAll(/\S (?=\S)/g)].map((m) => m.index + 1);
    const space = spaces[Math.floor(random() * spaces.length)];
    if (space === undefined || child.childCount !== 1 || !child.firstChild?.isText) continue;
    edits.push({
      kind: "split",
      touches: 1,
      apply: (d) => edited(d, (tr) => tr.delete(at + 1 + space, at + 2 + space).split(at + 1 + space)),
    });
  }
  const joinable = paragraphs.filter(({ index }) => doc.maybeChild(index + 1)?.type === paragraph);
  for (const { at, child } of pick(joinable)) {
    edits.push({ kind: "join", touches: 2, apply: (d) => edited(d, (tr) => tr.join(at + child.nodeSize)) });
  }
  const tasks: Array<{ pos: number; node: ProseNode }> = [];
  doc.descendants((node, pos) => {
    if (typeof node.attrs.tarnelTaskStatus === "string") tasks.push({ pos, node });
    return true;
  });
  for (const { pos, node } of pick(tasks)) {
    const status = node.attrs.tarnelTaskStatus === " " ? "x" : " ";
    edits.push({
      kind: "task",
      touches: 1,
      apply: (d) => edited(d, (tr) => tr.setNodeMarkup(pos, undefined, { ...node.attrs, tarnelTaskStatus: status })),
    });
  }
  return edits;
}

function linesOf(text: string): string[] {
  return text === "" ? [] : text.replace(/\n$/, "").split("\n");
}

/**
 * The file's blocks as line ranges [first, last]: top-level blocks, where
 * blocks with no blank line between them count as one (definitions in a
 * row, a heading and its paragraph).
 */
function blockUnits(body: string): Array<[number, number]> {
  const units: Array<[number, number]> = [];
  for (const child of tokenizeMarkdown(body).children) {
    const { position } = child;
    if (!position) continue;
    const first = position.start.line - 1;
    const last = position.end.line - 1;
    const previous = units[units.length - 1];
    if (previous && first <= previous[1] + 1) previous[1] = Math.max(previous[1], last);
    else units.push([first, last]);
  }
  return units;
}

/**
 * The file's blocks that hold a removed or changed line of `before` (blank
 * lines belong to none), found between the equal first and last lines: in a
 * run of equal blocks a diff may pair the lines of blocks apart.
 */
function touchedUnits(before: string, after: string): number[] {
  const units = blockUnits(before);
  const touched = new Set<number>();
  // An edited note ends in one line feed however many blank lines closed the file.
  const [a, b] = [before, after].map((text) => linesOf(text.replace(/\n[ \t\n]*$/, "\n"))) as [string[], string[]];
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  let line = head;
  for (const part of diffArrays(a.slice(head, a.length - tail), b.slice(head, b.length - tail))) {
    if (part.added) continue;
    if (part.removed) {
      for (let i = line; i < line + part.value.length; i++) {
        const unit = units.findIndex(([first, last]) => i >= first && i <= last);
        if (unit !== -1) touched.add(unit);
      }
    }
    line += part.value.length;
  }
  return [...touched].sort((a, b) => a - b);
}

/** Whether a block of the file writes a reference to the label. */
function usesLabel(body: string, unit: number, label: string): boolean {
  const [first, last] = blockUnits(body)[unit] ?? [0, -1];
  const fold = (text: string) => text.replace(/\s+/g, " ").toLowerCase();
  const text = fold(linesOf(body).slice(first, last + 1).join("\n"));
  return !/^ {0,3}\[[^\]]+\]:/.test(text) && text.includes(`[${fold(label)}]`);
}

/** An edited body loses the trailing empty lines of a code block left open at its end. */
function endOfOpenCode(serialised: string): string {
  return serialised.replace(/(?:\n[ \t]*)+\n(`{3,}|~{3,})\n$/, "\n$1\n");
}

/**
 * Whether two texts read as the same document but for which top-level
 * blocks stand on consecutive lines and how characters are written: a blank
 * line more or less between blocks that stay apart either way, "\<" for
 * "<", or the spaces around a line break of a kept-source block, is the
 * file's layout, not its content.
 */
function sameBlocksApart(written: string, expected: string): boolean {
  const shape = (text: string) =>
    JSON.stringify(pipeline.parse(text).toJSON(), (key, value: unknown) => {
      if (WRITTEN_FORMS.has(key)) return undefined;
      // A kept-source block holds its lines as the file indents them.
      return key === "value" && typeof value === "string" ? value.replace(/[ \t]*\n[ \t]*/g, "\n") : value;
    });
  return shape(written) === shape(expected);
}

// What the nodes keep of how the text was written (a character escaped or by its reference,
// brackets plain, an address bare) rather than of what it reads as.
const WRITTEN_FORMS = new Set(["tarnelTight", "tarnelReferences", "tarnelBrackets", "tarnelBare", "tarnelOuter"]);

/** The first lines where two texts differ, for a report that fits on a screen. */
function firstDifference(written: string, expected: string): string {
  const a = linesOf(written);
  const b = linesOf(expected);
  let at = 0;
  while (at < a.length && at < b.length && a[at] === b[at]) at++;
  return `line ${at + 1}: ${JSON.stringify(a.slice(at, at + 3))} where ${JSON.stringify(b.slice(at, at + 3))}`;
}

const WORD_RE = /[\p{L}\p{N}]{2,}/gu;

function countWords(texts: readonly string[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const text of texts) for (const [word] of text.matchAll(WORD_RE)) counts.set(word, (counts.get(word) ?? 0) + 1);
  return counts;
}

/** The words of a document: its text, and what its nodes and marks keep (kept source, addresses, languages). */
function documentWords(doc: ProseNode): Map<string, number> {
  const texts: string[] = [];
  const attrs = (values: Record<string, unknown>) => {
    for (const value of Object.values(values)) if (typeof value === "string") texts.push(value);
  };
  doc.descendants((node) => {
    if (node.isText) texts.push(node.text ?? "");
    attrs(node.attrs);
    for (const mark of node.marks) attrs(mark.attrs);
    return true;
  });
  return countWords(texts);
}

/**
 * Words the file lost beyond those the document lost, of the words the
 * serialiser writes as often as the file holds them (a file can hold words
 * its document never read, "&#10;" or a definition's second copy of a label).
 */
function lostWords(fileText: string, written: string, baseline: string, doc: ProseNode, changed: ProseNode): string[] {
  const inFile = countWords([fileText]);
  const inWritten = countWords([written]);
  const inBaseline = countWords([baseline]);
  const before = documentWords(doc);
  const after = documentWords(changed);
  return [...inFile].flatMap(([word, count]) => {
    if (count > (inBaseline.get(word) ?? 0)) return [];
    const allowed = Math.max(0, (before.get(word) ?? 0) - (after.get(word) ?? 0));
    return count - (inWritten.get(word) ?? 0) > allowed ? [word] : [];
  });
}

interface Tally {
  edits: Record<Kind, number>;
  fallbacks: Record<Kind, number>;
  faults: string[];
}

const noCounts = (): Record<Kind, number> => ({ insert: 0, delete: 0, split: 0, join: 0, task: 0 });

function tryNote(name: string, fileText: string, perKind: number, tally: Tally): void {
  const envelope = splitNoteText(fileText);
  let doc: ProseNode;
  try {
    doc = pipeline.parse(envelope.body);
  } catch {
    return;
  }
  const baseline = pipeline.serialize(doc);
  let baselineStable: boolean | undefined;
  const stable = () => (baselineStable ??= pipeline.serialize(pipeline.parse(baseline)) === baseline);
  const pairedBlocks = tokenizeMarkdown(envelope.body).children.length === tokenizeMarkdown(baseline).children.length;
  const random = seededRandom(fileText.length);
  for (const edit of structuralEdits(doc, random, perKind)) {
    const changed = edit.apply(doc);
    const next = pipeline.serialize(changed);
    if (next === baseline) continue;
    const reports = createChangeReports(fileText);
    reports.mounted(baseline);
    reports.startNotifying();
    reports.serialisationReported(next);
    const written = reports.state;
    tally.edits[edit.kind]++;
    if (patchEditedBody(baseline, next, envelope.body) === undefined) tally.fallbacks[edit.kind]++;
    const fault = (what: string) => {
      // Where the serialiser's own text reads back as another document, no write-back can do better.
      if (stable() && pipeline.serialize(pipeline.parse(next)) === next) tally.faults.push(`${name}: ${edit.kind}: ${what}`);
    };

    const lost = lostWords(fileText, written.fileText, baseline, doc, changed);
    if (lost.length > 0) fault(`lost words outside the edit: ${lost.slice(0, 5).join(", ")}`);
    const readBack = endOfOpenCode(pipeline.serialize(pipeline.parse(written.envelope.body)));
    if (
      readBack !== endOfOpenCode(next) &&
      readBack !== endOfOpenCode(pipeline.serialize(pipeline.parse(next))) &&
      !sameBlocksApart(written.envelope.body, next)
    ) {
      fault(`reads back differently: ${firstDifference(written.envelope.body, next)}`);
    }
    // Where the serialiser writes the note as other blocks than the file holds, blocks do not pair.
    const touched = (pairedBlocks ? touchedUnits(envelope.body, written.envelope.body) : []).filter(
      (unit) => edit.label === undefined || !usesLabel(envelope.body, unit, edit.label),
    );
    const spread = touched.length === 0 ? 0 : (touched[touched.length - 1] ?? 0) - (touched[0] ?? 0) + 1;
    if (spread > Math.max(edit.touches, 1) || touched.length > edit.touches) {
      fault(`changed lines of ${touched.length} blocks (${touched.join(", ")})`);
    }
    reports.serialisationReported(baseline);
    if (reports.state.fileText !== fileText) fault("Undo did not give the file's bytes back");
  }
}

function report(label: string, tally: Tally): void {
  const rates = (Object.keys(tally.edits) as Kind[])
    .map((kind) => `${kind} ${tally.fallbacks[kind]}/${tally.edits[kind]}`)
    .join(", ");
  console.log(`${label}: fell back ${rates}; ${tally.faults.length} faults`);
  if (tally.faults.length > 0) console.log(tally.faults.slice(0, 30).join("\n"));
}

describe("structural edits", () => {
  it("on the CommonMark examples read back, stay in their blocks and undo to the file's bytes", () => {
    const tally: Tally = { edits: noCounts(), fallbacks: noCounts(), faults: [] };
    for (const [index, example] of commonMarkExamples.entries()) {
      tryNote(`example ${index + 1}`, example.markdown.replace(/→/g, "\t"), 2, tally);
    }
    report("CommonMark examples", tally);
    expect(tally.faults).toEqual([]);
  }, 120_000);

  it("toggling tasks on notes with task lists reads back, stays in its item and undoes to the file's bytes", () => {
    // Few of the installed texts hold task lists: every one that does, the notes of the
    // fixtures, and the shapes task lists take in notes (nested, quoted, ordered, other markers).
    const TASK_LINE_RE = /^[ \t>]*(?:[-*+]|[0-9]+[.)])[ \t]+\[[^\]\r\n]\]/m;
    const fixtures = join(here, "fixtures");
    const notes: RealNote[] = [
      ...[...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((note) => TASK_LINE_RE.test(note.text)),
      ...readdirSync(fixtures).map((name) => ({ name, text: readFileSync(join(fixtures, name), "utf8") })),
      { name: "nested", text: "# Plan\n\n- [ ] outer task\n  - [x] inner done\n  - [ ] inner open\n    more words\n- [x] last\n" },
      { name: "quoted", text: "> Todo:\n>\n> * [ ] quoted task\n> * [x] quoted done\n\nAfter.\n" },
      { name: "ordered", text: "Steps\n\n1. [ ] first step\n2. [x] second step\n3) [ ] other list\n" },
      { name: "spread", text: "+ [ ] one\n\n+ [x] two\n\n  with a paragraph\n\n+ [-] dropped\n" },
      { name: "statuses", text: "- [/] half\n- [?] unsure\n- [X] upper\n-   [ ] spaced marker\n" },
    ];
    const tally: Tally = { edits: noCounts(), fallbacks: noCounts(), faults: [] };
    for (const note of notes) tryNote(note.name, note.text, 4, tally);
    report(`notes with task lists (${notes.length})`, tally);
    expect(tally.edits.task).toBeGreaterThan(25);
    expect(tally.faults).toEqual([]);
  }, 120_000);

  it("on real notes read back, stay in their blocks and undo to the file's bytes", () => {
    const all: RealNote[] = [...realMarkdownNotes(nodeModules), ...systemDocNotes()];
    const random = seededRandom(35);
    const notes = SAMPLE === 0 ? all : all.filter(() => random() < SAMPLE / all.length);
    const tally: Tally = { edits: noCounts(), fallbacks: noCounts(), faults: [] };
    for (const note of notes) tryNote(note.name, note.text, 3, tally);
    report(`real notes (${notes.length} of ${all.length})`, tally);
    expect(tally.faults).toEqual([]);
  }, 600_000);
});

describe("the faults these edits once showed", () => {
  it.each([
    // A change log that repeats one entry, and ends in a blank line that the write collapses.
    ["equal paragraphs in a row", "## 1.8.0\n\n" + "Add a `module` field.\n\n".repeat(8) + "## 1.7.5\n\nFixes.\n\n"],
    // Badges by reference, far from their definitions between comments: deleting one writes anew
    // the block that used it, not every block up to it.
    [
      "references far from their definitions",
      "Title\n=====\n\n[![logo]][home]\n[![badge]][ci]\n\nThe home page is [home].\n\nSee [docs] too.\n\n" +
        "<!-- Links -->\n\n[home]:\n    <https://example.com>\n    \"Home\"\n\n[docs]: https://example.com/docs\n\n" +
        "<!-- Badges -->\n\n[logo]:\n    logo.svg\n\n[badge]: https://ci.example.com/badge.svg\n\n[ci]:\n    <https://ci.example.com>\n",
    ],
  ])("on %s reads back, stays in its blocks and undoes to the file's bytes", (name, fileText) => {
    const tally: Tally = { edits: noCounts(), fallbacks: noCounts(), faults: [] };
    tryNote(name, fileText, 20, tally);
    expect(tally.edits.delete + tally.edits.join).toBeGreaterThan(0);
    expect(tally.faults).toEqual([]);
  });

  it("keeps the blank line after a paragraph inserted before a block the file writes otherwise", () => {
    const fileText = "Intro\n\nline one  \nline two\n";
    const state = { fileText, envelope: splitNoteText(fileText), baseline: "Intro\n\nline one\\\nline two\n" };
    expect(writeBackSerialization(state, "Intro\n\nNew words\n\nline one\\\nline two\n").fileText).toBe(
      "Intro\n\nNew words\n\nline one  \nline two\n",
    );
  });

  it.each([
    ["a setext heading", "Intro\n\nTitle\n=====\n\nText &amp; more\n"],
    ["a hard break of two spaces", "Intro\n\nline one  \nline two\n"],
    ["an entity", "Intro\n\nFish &amp; chips\n"],
    ["lists with other bullets around a paragraph", "+ a\n+ b\n\nBetween\n\n-   c\n-   d\n"],
  ])("writes a paragraph inserted before %s so that the file reads back as the edited document", (_name, fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    for (const at of childOffsets(doc)) {
      const paragraph = pipeline.schema.nodes.paragraph?.create(null, pipeline.schema.text(INSERTED));
      if (!paragraph) throw new Error("no paragraph type");
      const next = pipeline.serialize(edited(doc, (tr) => tr.insert(at, paragraph)));
      const written = writeBackSerialization({ fileText, envelope, baseline }, next);
      expect(pipeline.serialize(pipeline.parse(written.envelope.body))).toBe(next);
      // Every line of the file is still there, in order.
      expect(diffArrays(linesOf(fileText), linesOf(written.fileText)).some((part) => part.removed)).toBe(false);
    }
  });

  it("keeps a definition after the body once the last paragraph using it is deleted, through later edits and Undo", () => {
    const fileText = "Intro words here.\n\nSee [the site][site] for more.\n\nLast words.\n\n[site]: https://example.com\n";
    const doc = pipeline.parse(splitNoteText(fileText).body);
    const reports = createChangeReports(fileText);
    reports.mounted(pipeline.serialize(doc));
    reports.startNotifying();
    const offsets = childOffsets(doc);
    const deleted = edited(doc, (tr) => tr.delete(offsets[1] ?? 0, offsets[2] ?? 0));
    reports.serialisationReported(pipeline.serialize(deleted));
    // The definition is bytes the person did not delete; nothing else of the file reads otherwise.
    const written = reports.state.fileText;
    expect(written).toBe("Intro words here.\n\nLast words.\n\n[site]: https://example.com\n");
    const reread = pipeline.parse(splitNoteText(written).body);
    expect(reread.childCount).toBe(deleted.childCount + 1);
    deleted.forEach((child, _offset, index) => expect(reread.child(index).toJSON()).toEqual(child.toJSON()));

    const paragraph = pipeline.schema.nodes.paragraph?.create(null, pipeline.schema.text("Appended."));
    if (!paragraph) throw new Error("no paragraph type");
    const appended = edited(deleted, (tr) => tr.insert(deleted.content.size, paragraph));
    reports.serialisationReported(pipeline.serialize(appended));
    expect(reports.state.fileText).toBe("Intro words here.\n\nLast words.\n\nAppended.\n\n[site]: https://example.com\n");
    reports.serialisationReported(pipeline.serialize(deleted));
    reports.serialisationReported(pipeline.serialize(doc));
    expect(reports.state.fileText).toBe(fileText);
  });

  it("keeps definitions the editor shows in the body there once a reference to them is written above", () => {
    const fileText = "Intro words here.\n\nLast words.\n\n[site]: https://example.com\n";
    const doc = pipeline.parse(splitNoteText(fileText).body);
    const reports = createChangeReports(fileText);
    reports.mounted(pipeline.serialize(doc));
    reports.startNotifying();
    // A pasted kept-source block that holds a full reference.
    const opaque = pipeline.schema.nodes.tarnel_opaque?.create({ value: "See [the site][site] now." });
    const paragraph = pipeline.schema.nodes.paragraph?.create(null, pipeline.schema.text("Appended."));
    if (!opaque || !paragraph) throw new Error("no block types");
    const pasted = edited(doc, (tr) => tr.insert(doc.child(0).nodeSize, opaque));
    reports.serialisationReported(pipeline.serialize(pasted));
    const appended = edited(pasted, (tr) => tr.insert(pasted.content.size, paragraph));
    reports.serialisationReported(pipeline.serialize(appended));
    expect(reports.state.fileText).toBe(
      "Intro words here.\n\nSee [the site][site] now.\n\nLast words.\n\n[site]: https://example.com\n\nAppended.\n",
    );
  });

  it("changes no line outside the edited paragraph when the patch cannot place the edit", () => {
    const fileText = "Contact ada@example.com for access.\n\nSee https://example.com/x and more.\n";
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    const end = doc.child(0).nodeSize - 1;
    const next = pipeline.serialize(edited(doc, (tr) => tr.insert(end, pipeline.schema.text(" Edited."))));
    const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
    expect(written.split("\n")[2]).toBe("See https://example.com/x and more.");
    expect(written.split("\n")[0]).toContain("Edited.");
  });

  it("writes a typed e-mail address without a backslash, and temporal tokens as they were read", () => {
    const doc = pipeline.parse("Mail\n\nDue x@date(2024-05-01) and @time(10:00)\n");
    const typed = pipeline.schema.text("Mail me@example.com or x.y@z.org");
    const written = pipeline.serialize(edited(doc, (tr) => tr.replaceWith(1, 5, typed)));
    expect(written).toBe("Mail me@example.com or x.y@z.org\n\nDue x\\@date(2024-05-01) and @time(10:00)\n");
  });
});
