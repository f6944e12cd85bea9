// @vitest-environment jsdom
/**
 * Copying a whole note, short or long, drawn or not: the clipboard holds
 * the note's own bytes, a paste of it into an empty note writes exactly
 * those bytes, and a cut of it with a paste back gives the file again.
 * Over installed READMEs joined into long notes.
 */
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { AllSelection, Selection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { UNDRAWN, type OpeningOptions } from "./opening";
import { readMarkdown } from "./reading";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { createDialectPipeline, fakeClipboard, fireClipboardEvent, mountEditor, stubEditorPage, unmountEditors, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubEditorPage();
  pipeline = await createDialectPipeline();
});
afterEach(unmountEditors);

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");

/** Installed READMEs one after the other, up to about `size` characters. */
function joinedReadmes(size: number, skip = 0): string {
  const texts: string[] = [];
  let length = 0;
  for (const note of realMarkdownNotes(nodeModules).slice(skip)) {
    const body = splitNoteText(note.text).body.replace(/\r\n?/g, "\n").trimEnd();
    texts.push(body);
    length += body.length;
    if (length > size) break;
  }
  return `${texts.join("\n\n")}\n`;
}

/** CommonMark examples of the sections whose blocks end at a blank line and a paragraph, each after its number. */
function commonMarkNote(): string {
  const sections = new Set(["ATX headings", "Setext headings", "Thematic breaks", "Block quotes", "List items", "Lists", "Links", "Emphasis and strong emphasis", "Paragraphs", "Hard line breaks"]);
  return `${commonMarkExamples
    .filter((example) => sections.has(example.section) && !/```|~~~|<|\t/.test(example.markdown))
    .map((example) => `Example ${example.number}.\n\n${example.markdown.trimEnd()}`)
    .join("\n\n")}\n`;
}

/** The text a copy of the whole body gives: from its first line that is not blank to the end of its last such line. */
const wholeCopy = (body: string) => body.replace(/^(?:[ \t]*\n)*/, "").replace(/(?:\n[ \t]*)*$/, "");

/** A text selection from the first caret place in top-level block `first` to the last in block `last`. */
function selectBlocks(view: EditorView, first: number, last: number): void {
  const { doc } = view.state;
  let start = 0;
  for (let k = 0; k < first; k++) start += doc.child(k).nodeSize;
  let end = start;
  for (let k = first; k <= last; k++) end += doc.child(k).nodeSize;
  const from = Selection.findFrom(doc.resolve(start), 1, true)?.from ?? start;
  const to = Selection.findFrom(doc.resolve(end), -1, true)?.to ?? end;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, Math.min(from, to), Math.max(from, to))));
}

function copy(view: EditorView, type: "copy" | "cut" = "copy"): DataTransfer & { readonly data: Record<string, string> } {
  const board = fakeClipboard();
  fireClipboardEvent(view, type, board);
  return board;
}

/** What an empty note holds on disk after `board` is pasted into it. */
async function pastedIntoEmptyNote(board: DataTransfer): Promise<string> {
  const target = await mountEditor("");
  fireClipboardEvent(target.view, "paste", board);
  return target.controller.getMarkdown();
}

const ctrlEnd = (view: EditorView) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));

/**
 * The notes, how they are opened, and whether a paste of their blocks is
 * written as pasted: the examples hold blocks the writer cannot write
 * alone, and it then writes the whole note anew (their copy is exact).
 */
const NOTES: ReadonlyArray<readonly [string, () => string, OpeningOptions | undefined, boolean]> = [
  ["a short README", () => joinedReadmes(6_000), undefined, true],
  ["READMEs joined, 300 KB", () => joinedReadmes(300_000, 40), undefined, true],
  ["CommonMark examples", commonMarkNote, undefined, false],
  // A note past the read-ahead bound is read only where it is drawn: the copy reads none of the rest.
  ["READMEs joined, read only where drawn", () => joinedReadmes(200_000, 90), { readAheadLength: 64 * 1024 }, true],
];

describe("whole blocks copied give the note's own bytes", { timeout: 240_000 }, () => {
  it.each(NOTES)("%s: Ctrl+A copies the body, and a paste of it into an empty note writes it", async (_name, make, opening, pastesExactly) => {
    const body = make();
    const source = await mountEditor(body, opening ? { opening } : {});
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    const board = copy(source.view);
    expect(board.getData("text/plain")).toBe(wholeCopy(body));
    expect(board.getData("text/markdown")).toBe(wholeCopy(body));
    if (pastesExactly) expect(await pastedIntoEmptyNote(board)).toBe(wholeCopy(body));
    // The same once the end is drawn and the middle is not.
    ctrlEnd(source.view);
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    expect(copy(source.view).getData("text/plain")).toBe(wholeCopy(body));
  });

  it.each(NOTES)("%s: Ctrl+A and Ctrl+X with the middle undrawn empties the note, and a paste gives the file back", async (_name, make, opening, pastesExactly) => {
    const body = make();
    const source = await mountEditor(body, opening ? { opening } : {});
    ctrlEnd(source.view);
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    const board = copy(source.view, "cut");
    expect(board.getData("text/plain")).toBe(wholeCopy(body));
    expect(source.controller.getMarkdown().trim()).toBe("");
    fireClipboardEvent(source.view, "paste", board);
    if (pastesExactly) expect(source.controller.getMarkdown()).toBe(body);
  });
});

describe("runs of blocks copied give the body's lines of them", { timeout: 240_000 }, () => {
  it.each(NOTES)("%s: across what is not drawn, as copy, paste and cut", async (_name, make, opening, pastesExactly) => {
    const body = make();
    const drawn = await mountEditor(body, { whole: true });
    const whole = drawn.view.state.doc;
    // The body's blocks where the syntax tree has them, one for each block of the editor.
    const read = readMarkdown(body).children.map((child) => ({ from: child.position!.start.offset!, to: child.position!.end.offset! }));
    expect(read.length).toBe(whole.childCount - (whole.lastChild?.isTextblock && whole.lastChild.content.size === 0 ? 1 : 0));
    const linesOf = (first: number, last: number) => {
      const from = body.lastIndexOf("\n", read[first]!.from - 1) + 1;
      const end = body.indexOf("\n", read[last]!.to);
      return body.slice(from, end === -1 ? body.length : end);
    };
    const source = await mountEditor(body, opening ? { opening } : {});
    ctrlEnd(source.view);
    const doc = source.view.state.doc;
    const random = seededRandom(body.length);
    // Top-level blocks of the editor before its first stretch and after its last, and where each stands
    // in the note drawn whole, counted from its start or from its end.
    const places: Array<{ at: number; inWhole: number }> = [];
    const stretches: number[] = [];
    doc.forEach((node, _pos, index) => void (node.type.name === UNDRAWN && stretches.push(index)));
    const firstStretch = stretches[0] ?? doc.childCount;
    const lastStretch = stretches[stretches.length - 1] ?? doc.childCount;
    doc.forEach((node, _pos, index) => {
      if (node.isTextblock && node.content.size === 0 && index === doc.childCount - 1) return;
      // A selection of text starts and ends in text: a block with none (kept source, a rule) is taken only between others.
      let text = node.isTextblock;
      node.descendants((child) => !(text ||= child.isTextblock));
      if (!text) return;
      if (index < firstStretch) places.push({ at: index, inWhole: index });
      else if (index > lastStretch) places.push({ at: index, inWhole: whole.childCount - (doc.childCount - index) });
    });
    // The editors' schemas are their own: the blocks are compared as JSON.
    const same = (a: ProseNode, b: ProseNode) => JSON.stringify(a.toJSON()) === JSON.stringify(b.toJSON());
    for (const place of places) expect(same(doc.child(place.at), whole.child(place.inWhole))).toBe(true);
    let checked = 0;
    for (let round = 0; round < 8; round++) {
      const a = places[Math.floor(random() * places.length)];
      const b = places[Math.floor(random() * places.length)];
      if (!a || !b) continue;
      const [first, last] = a.at <= b.at ? [a, b] : [b, a];
      const expected = { text: linesOf(first.inWhole, last.inWhole) };
      selectBlocks(source.view, first.at, last.at);
      const board = copy(source.view);
      expect(board.getData("text/plain")).toBe(expected.text);
      if (pastesExactly) expect(await pastedIntoEmptyNote(board)).toBe(expected.text);
      checked++;
    }
    expect(checked).toBeGreaterThan(0);

    // A cut from the first screen to the end takes those lines out, and a paste where they were gives the file back.
    const from = places.find((place) => place.at > 0 && place.at < firstStretch);
    const to = places.filter((place) => place.at > lastStretch).at(-2);
    if (!from || !to) return;
    selectBlocks(source.view, from.at, to.at);
    const board = copy(source.view, "cut");
    const cut = linesOf(from.inWhole, to.inWhole);
    expect(board.getData("text/plain")).toBe(cut);
    const start = body.lastIndexOf("\n", read[from.inWhole]!.from - 1) + 1;
    const squeezed = (text: string) => text.replace(/\n(?:[ \t]*\n)+/g, "\n\n").trimEnd();
    expect(squeezed(source.controller.getMarkdown())).toBe(squeezed(body.slice(0, start) + body.slice(start + cut.length)));
    fireClipboardEvent(source.view, "paste", board);
    if (pastesExactly) expect(source.controller.getMarkdown()).toBe(body);
  });
});

describe("all of a long note copied after an edit", { timeout: 120_000 }, () => {
  it("gives the body as written back now, and a paste of it writes it", async () => {
    const body = joinedReadmes(600_000, 10);
    const source = await mountEditor(body);
    let at = -1;
    source.view.state.doc.descendants((node, pos) => (at < 0 && node.isTextblock && node.content.size > 0 ? ((at = pos + 1), false) : at < 0));
    source.view.dispatch(source.view.state.tr.insertText("Edited ", at));
    ctrlEnd(source.view);
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    const board = copy(source.view);
    const written = splitNoteText(source.controller.getMarkdown()).body;
    expect(written).toContain("Edited ");
    expect(board.getData("text/plain")).toBe(wholeCopy(written));
    expect(await pastedIntoEmptyNote(board)).toBe(wholeCopy(written));
  });
});

describe("a long Markdown text pasted with no HTML", { timeout: 120_000 }, () => {
  it("writes the text's own bytes, as from source mode", async () => {
    const text = joinedReadmes(150_000, 20);
    const board = fakeClipboard();
    board.setData("text/plain", `\n${text.replace(/\n/g, "\r\n")}`);
    expect(await pastedIntoEmptyNote(board)).toBe(wholeCopy(text));
  });
});
