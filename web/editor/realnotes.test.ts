// @vitest-environment jsdom
/**
 * Write-back on real notes: hundreds of Markdown files from the installed
 * packages (every other one of them), each opened and written back unedited (never rewritten) and
 * with seeded one-word edits. No edit may be lost or land elsewhere, and
 * an edit may rewrite lines outside its own top-level block in at most 1%
 * of the edits.
 */
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { remarkCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { realMarkdownNotes, seededRandom, type RealNote } from "./realnotes";
import { createDialectPipeline, edited, type DialectPipeline } from "./testkit";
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
  const readBack = pipeline.serialize(pipeline.parse(state.envelope.body));
  if (readBack !== state.baseline && readBack !== pipeline.serialize(pipeline.parse(state.baseline))) {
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
