// @vitest-environment jsdom
/**
 * Write-back on real notes: hundreds of Markdown files from the installed
 * packages (every other one of them), each opened and written back unedited (never rewritten) and
 * with seeded one-word edits. No edit may be lost or land elsewhere, and
 * an edit may rewrite lines outside its own top-level block in at most 1%
 * of the edits.
 */
import { dirname, join } from "node:path";
import { diffLines } from "diff";
import { fileURLToPath } from "node:url";
import { remarkCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { realMarkdownNotes, seededRandom, systemDocNotes, type RealNote } from "./realnotes";
import { createDialectPipeline, documentSaying, edited, type DialectPipeline } from "./testkit";
import { patchEditedBody, writeBackSerialization, writeBackWholeTexts, type WriteBackState } from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
const EDITS_PER_NOTE = Number(process.env.REAL_NOTE_EDITS ?? 4);

interface WordSpot {
  readonly from: number;
  readonly to: number;
  readonly node: ProseNode;
}

/** Every word of three letters or more in the document's text. */
function wordSpots(doc: ProseNode): WordSpot[] {
  const spots: WordSpot[] = [];
  const word = /[A-Za-z]{3,}/g;
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const text = node.text ?? "";
    for (let m = word.exec(text); m; m = word.exec(text)) {
      spots.push({ from: pos + m.index, to: pos + m.index + m[0].length, node });
    }
    return false;
  });
  return spots;
}

/** Line ranges [first, last] (0-based) of the top-level blocks of a body. */
function blockLineRanges(body: string): Array<readonly [number, number]> {
  const tree = pipeline.editor.ctx.get(remarkCtx).parse(body) as {
    children: Array<{ position?: { start: { line: number }; end: { line: number } } }>;
  };
  return tree.children.flatMap((child) =>
    child.position ? [[child.position.start.line - 1, child.position.end.line - 1] as const] : [],
  );
}

/** Lines without the trailing blank ones, which an edited body collapses to one line feed. */
function contentLines(text: string): string[] {
  const lines = text.split("\n");
  while (lines.length > 0 && /^[ \t]*$/.test(lines[lines.length - 1] ?? "")) lines.pop();
  return lines;
}

/** The lines of `before` that `after` changed: [first, end) after equal leading and trailing lines. */
function changedRange(before: string, after: string): readonly [number, number] | undefined {
  const a = contentLines(before);
  const b = contentLines(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  if (head === a.length && head === b.length) return undefined;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return [head, a.length - tail];
}

interface Tally {
  notes: number;
  edits: number;
  wider: number;
  /** Edits the line patch found no place for, so their blocks were written anew. */
  rewritten: number;
  faults: string[];
  widerExamples: string[];
}

/**
 * Whether a written body reads as the edited document, whose serialisation
 * is `baseline`: written as the serialiser writes it again, or else saying
 * the same (`documentSaying`: a table whose rows keep the file's padding,
 * a space an edit put at a paragraph's start).
 */
function readsAsEdited(body: string, baseline: string): boolean {
  const readBack = pipeline.serialize(pipeline.parse(body));
  if (readBack === baseline || readBack === pipeline.serialize(pipeline.parse(baseline))) return true;
  return documentSaying(pipeline.parse(body)) === documentSaying(pipeline.parse(baseline));
}

/**
 * Opens a note, checks that it is written back unchanged, then makes the
 * seeded edits one after another, each written back into the text the
 * previous one left. The body must keep every edit (checked after each),
 * and read back at the end as the last edited document.
 */
function tryNote(note: RealNote, tally: Tally): void {
  const envelope = splitNoteText(note.text);
  let doc = pipeline.parse(envelope.body);
  let state: WriteBackState = { fileText: note.text, envelope, baseline: pipeline.serialize(doc) };
  tally.notes++;
  if (writeBackSerialization(state, pipeline.serialize(doc)).fileText !== note.text) {
    tally.faults.push(`${note.name}: rewritten without an edit`);
  }

  const random = seededRandom(note.text.length);
  let ranges = blockLineRanges(envelope.body);
  for (let n = 0; n < EDITS_PER_NOTE; n++) {
    const spots = wordSpots(doc);
    const spot = spots[Math.floor(random() * spots.length)];
    if (!spot) break;
    const replacement = `Zq${n}x${spot.from.toString(36)}`;
    doc = edited(doc, (tr) => tr.replaceWith(spot.from, spot.to, pipeline.schema.text(replacement, spot.node.marks)));
    const previous = state.envelope.body;
    const next = pipeline.serialize(doc);
    if (patchEditedBody(state.baseline, next, previous) === undefined) tally.rewritten++;
    const whole = writeBackWholeTexts(state, next);
    state = writeBackSerialization(state, next);
    if (state.fileText !== whole.fileText) tally.faults.push(`${note.name}: edit ${n} differs from the rule on whole texts`);
    tally.edits++;
    const body = state.envelope.body;
    if (!body.includes(replacement)) tally.faults.push(`${note.name}: edit ${n} at ${spot.from} was lost`);
    const changed = changedRange(previous, body);
    if (changed && !ranges.some(([first, last]) => changed[0] >= first && changed[1] - 1 <= last)) {
      tally.wider++;
      tally.widerExamples.push(`${note.name}: edit ${n} changed lines ${changed[0]}-${changed[1]}`);
    }
    if (contentLines(previous).length !== contentLines(body).length) ranges = blockLineRanges(body);
  }
  if (!readsAsEdited(state.envelope.body, state.baseline)) {
    tally.faults.push(`${note.name}: the written note reads back differently from the edited document`);
  }
}

describe("real notes", () => {
  it("keep every edit in place and rewrite no more than the edited block", () => {
    // Every other file: hundreds of notes still, at half the time beside the other test files.
    const notes = realMarkdownNotes(nodeModules).filter((_note, index) => index % 2 === 0);
    expect(notes.length).toBeGreaterThan(200);
    const tally: Tally = { notes: 0, edits: 0, wider: 0, rewritten: 0, faults: [], widerExamples: [] };
    for (const note of notes) tryNote(note, tally);
    const percent = (count: number) => `${((100 * count) / tally.edits).toFixed(2)}%`;
    console.log(
      `real notes: ${tally.notes} notes, ${tally.edits} one-word edits, ${tally.rewritten} rewrote their block (${percent(tally.rewritten)}), ` +
        `${tally.wider} rewrote more than their block (${percent(tally.wider)})`,
    );
    if (process.env.DUMP_WIDER) console.log(tally.widerExamples.join("\n"));
    // Every case, when there are few enough to read.
    if (tally.wider / tally.edits > 0.01) console.log(tally.widerExamples.slice(0, 40).join("\n"));
    expect(tally.faults).toEqual([]);
    expect(tally.wider / tally.edits).toBeLessThanOrEqual(0.01);
  }, 600_000);
});

/** The note's text with its line breaks in one of the forms notes come in, and blank lines at its end or not. */
function variant(text: string, kind: number): string {
  const ended = kind % 2 === 1 ? `${text.replace(/\n*$/, "")}\n\n\n` : text;
  if (kind === 2 || kind === 3) return ended.replace(/\r?\n/g, "\r\n");
  // Lone carriage returns: the editor reads them as line breaks, and the note keeps them.
  if (kind === 4) return ended.replace(/\r?\n/g, "\r");
  return ended;
}

/** The line breaks of a text, by kind. */
function breaksOf(text: string): { crlf: number; lf: number; cr: number } {
  const crlf = text.split("\r\n").length - 1;
  return { crlf, lf: text.split("\n").length - 1 - crlf, cr: text.split("\r").length - 1 - crlf };
}

type MixedEdit = "type" | "delete" | "split" | "remove block";

/** One seeded edit of a kind: where it is made (the top-level block) and the document after it. */
function mixedEdit(doc: ProseNode, kind: MixedEdit, random: () => number): { block: number; doc: ProseNode } | undefined {
  const spots: Array<{ pos: number; node: ProseNode; block: number }> = [];
  doc.forEach((child, offset, block) => {
    child.descendants((node, pos) => {
      if (node.isText && (node.text ?? "").length > 2) spots.push({ pos: offset + 1 + pos, node, block });
      return true;
    });
  });
  if (kind === "remove block") {
    if (doc.childCount < 3) return undefined;
    const block = Math.floor(random() * doc.childCount);
    let from = 0;
    for (let k = 0; k < block; k++) from += doc.child(k).nodeSize;
    return { block, doc: edited(doc, (tr) => tr.delete(from, from + doc.child(block).nodeSize)) };
  }
  const spot = spots[Math.floor(random() * spots.length)];
  if (!spot) return undefined;
  const at = spot.pos + 1 + Math.floor(random() * ((spot.node.text ?? "").length - 2));
  if (kind === "type") return { block: spot.block, doc: edited(doc, (tr) => tr.insert(at, pipeline.schema.text("Zq", spot.node.marks))) };
  if (kind === "delete") return { block: spot.block, doc: edited(doc, (tr) => tr.delete(at, at + 1)) };
  const $at = doc.resolve(at);
  if ($at.parent.type.name !== "paragraph" || $at.depth !== 1) return undefined;
  return { block: spot.block, doc: edited(doc, (tr) => tr.split(at)) };
}

describe("real notes in every line-break form", () => {
  it("keep their line breaks, their end and the bytes outside each edit, and read as the edited document", () => {
    const notes = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((_note, index) => index % 10 === 0);
    expect(notes.length).toBeGreaterThan(50);
    const kinds: MixedEdit[] = ["type", "delete", "split", "remove block"];
    const faults: string[] = [];
    let edits = 0;
    let wider = 0;
    notes.forEach((note, index) => {
      const fileText = variant(note.text, index % 5);
      const envelope = splitNoteText(fileText);
      let doc = pipeline.parse(envelope.body);
      let state: WriteBackState = { fileText, envelope, baseline: pipeline.serialize(doc) };
      const random = seededRandom(index + 1);
      let endTouched = false;
      const before = breaksOf(fileText);
      for (let n = 0; n < 3; n++) {
        const kind = kinds[Math.floor(random() * kinds.length)] ?? "type";
        const edit = mixedEdit(doc, kind, random);
        if (!edit) continue;
        endTouched ||= edit.block >= doc.childCount - 1;
        const previous = state.fileText;
        const ranges = blockLineRanges(splitNoteText(previous).body.replace(/\r\n?/g, "\n"));
        doc = edit.doc;
        state = writeBackSerialization(state, pipeline.serialize(doc));
        edits++;
        // The lines outside the edited block and the blank lines around it keep their bytes.
        const changed = changedRange(previous.replace(/\r\n?/g, "\n"), state.fileText.replace(/\r\n?/g, "\n"));
        const offset = splitNoteText(previous).prefix.split("\n").length - 1;
        const lowest = offset + (ranges[edit.block - 1]?.[1] ?? -1) + 1;
        const highest = offset + (ranges[edit.block + 1]?.[0] ?? Infinity);
        if (changed && ranges[edit.block] && (changed[0] < lowest || changed[1] > highest)) {
          wider++;
          if (process.env.DUMP_WIDER) {
            const lf = (text: string) => text.replace(/\r\n?/g, "\n");
            console.log(kind, note.name, JSON.stringify(diffLines(lf(previous), lf(state.fileText)).filter((part) => part.added || part.removed).map((part) => (part.added ? "+" : "-") + part.value.slice(0, 300))));
          }
        }
      }
      const after = breaksOf(state.fileText);
      const name = `${note.name} (form ${index % 5})`;
      // No line break of a kind the note did not have.
      if ((before.crlf === 0 && after.crlf > 0) || (before.lf === 0 && after.lf > 0) || (before.cr === 0 && after.cr > 0)) {
        faults.push(`${name}: line breaks ${JSON.stringify(before)} became ${JSON.stringify(after)}`);
      }
      const ending = (text: string) => /(?:\r\n|\r|\n)*$/.exec(text)?.[0] ?? "";
      if (!endTouched && ending(state.fileText) !== ending(fileText)) faults.push(`${name}: the note's end changed`);
      const body = state.envelope.body;
      if (!readsAsEdited(body, state.baseline)) {
        faults.push(`${name}: reads back otherwise than the edited document`);
      }
    });
    console.log(`mixed edits: ${notes.length} notes, ${edits} edits, ${wider} changed lines beyond their block and its blank lines`);
    expect(faults).toEqual([]);
    // A block removed from between two lists makes them neighbours, and the second is then
    // written with the other marker, or the two would read as one list.
    expect(wider / edits).toBeLessThanOrEqual(0.04);
  }, 600_000);
});

/** The lengths of the start and the end two texts share, together no longer than the shorter text. */
function equalEnds(a: string, b: string): { head: number; tail: number } {
  const shorter = Math.min(a.length, b.length);
  let head = 0;
  while (head < shorter && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < shorter - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return { head, tail };
}

/** Whether `b` is `a` with `by` characters inserted at one place (or, negative, deleted at one place). */
function onlyChangedBy(a: string, b: string, by: number): boolean {
  const { head, tail } = equalEnds(a, b);
  return b.length === a.length + by && head + tail === Math.min(a.length, b.length);
}

const asRead = (text: string) => text.replace(/\0/g, "\uFFFD");

// U+0000 most often, which the reader shows as U+FFFD; the others it shows as they are.
const SPRINKLED = ["\0", "\0", "\0", "\uFFFD", "\t", "\u00A0", "\u2028", "\u0007", "\u3000"];

/**
 * The note with such characters put between two letters on about every
 * fifth line that has them, and a tab for the space after about every
 * third heading or list marker.
 */
function sprinkled(text: string, random: () => number): string {
  return text
    .split("\n")
    .map((line) => (random() < 0.3 ? line.replace(/^([ \t]*(?:[-+*]|[0-9]{1,9}[.)]|#{1,6})) (?=\S)/, "$1\t") : line))
    .map((line) => {
      const spots = [...line.matchAll(/[a-z](?=[a-z])/g)];
      const spot = spots[Math.floor(random() * spots.length)];
      if (!spot || random() > 0.2) return line;
      const at = (spot.index ?? 0) + 1;
      return line.slice(0, at) + (SPRINKLED[Math.floor(random() * SPRINKLED.length)] ?? "\0") + line.slice(at);
    })
    .join("\n");
}

describe("real notes holding characters the reader shows otherwise", () => {
  it("keep them on the edited line: only the typed or deleted character changes", () => {
    const notes = realMarkdownNotes(nodeModules).filter((_note, index) => index % 8 === 0);
    const faults: string[] = [];
    let edits = 0;
    let rewritten = 0;
    notes.forEach((note, index) => {
      const random = seededRandom(index + 7);
      const fileText = sprinkled(note.text, random);
      const envelope = splitNoteText(fileText);
      let doc = pipeline.parse(envelope.body);
      let state: WriteBackState = { fileText, envelope, baseline: pipeline.serialize(doc) };
      for (let n = 0; n < 3; n++) {
        // A text the reader showed a U+0000 in (or the note's own U+FFFD), edited at a seeded place.
        const spots: Array<{ pos: number; node: ProseNode }> = [];
        doc.descendants((node, pos) => {
          if (node.isText && (node.text ?? "").includes("\uFFFD") && (node.text ?? "").length > 1) spots.push({ pos, node });
          return true;
        });
        const spot = spots[Math.floor(random() * spots.length)];
        if (!spot) break;
        const length = (spot.node.text ?? "").length;
        const at = spot.pos + Math.floor(random() * length);
        const typing = random() < 0.5;
        doc = edited(doc, (tr) => (typing ? tr.insert(at, pipeline.schema.text("Zq", spot.node.marks)) : tr.delete(at, at + 1)));
        const previous = state;
        const next = pipeline.serialize(doc);
        state = writeBackSerialization(previous, next);
        edits++;
        if (state.fileText !== writeBackWholeTexts(previous, next).fileText) faults.push(`${note.name}: edit ${n} differs from the rule on whole texts`);
        if (patchEditedBody(previous.baseline, next, previous.envelope.body) === undefined) {
          rewritten++;
          continue;
        }
        // Where the serialisation changes only by the edit (a bare address that becomes a link
        // is written anew), the note changes only by it too.
        if (!onlyChangedBy(asRead(previous.baseline), asRead(next), typing ? 2 : -1)) continue;
        const before = previous.fileText;
        const after = state.fileText;
        const kept = onlyChangedBy(before, after, typing ? 2 : -1);
        const { head, tail } = equalEnds(before, after);
        if (!kept) faults.push(`${note.name}: edit ${n} changed ${JSON.stringify(before.slice(head, before.length - tail).slice(0, 120))} to ${JSON.stringify(after.slice(head, after.length - tail).slice(0, 120))}`);
      }
      // A block the editor holds as the note wrote it (a callout) serialises U+0000 as it is.
      const readBack = asRead(pipeline.serialize(pipeline.parse(state.envelope.body)));
      if (readBack !== asRead(state.baseline) && readBack !== asRead(pipeline.serialize(pipeline.parse(state.baseline)))) {
        faults.push(`${note.name}: reads back otherwise than the edited document`);
      }
    });
    console.log(`notes with U+0000: ${notes.length} notes, ${edits} edits on such lines, ${rewritten} rewrote their block`);
    expect(edits).toBeGreaterThan(100);
    expect(faults).toEqual([]);
    // A block is written anew only where the note writes it otherwise than the serialiser in a
    // way the patch cannot follow (a padded table, typing into a line's indentation), as without
    // such characters.
    expect(rewritten / edits).toBeLessThanOrEqual(0.05);
  }, 600_000);
});
