// @vitest-environment jsdom
/**
 * The file's own inline forms under editing: a letter typed elsewhere in
 * a block that holds a form the serialiser writes otherwise (a heading's
 * closing hashes, single tildes, a link title in single quotes, padding
 * in a code span, a character written by two references, spaces the
 * serialiser leaves out) changes only that letter on disk, and the file
 * reads back as the editor shows it. Spaces the edit brings beside the
 * file's own are not added to them, and blocks pasted go in as pasted:
 * they have no text in the file to keep.
 */
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Selection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { rewriteChangedBlocks } from "./blockrewrite";
import { realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";
import {
  createDialectPipeline,
  fakeClipboard,
  fireClipboardEvent,
  mountEditor,
  positionOfText,
  stubEditorPage,
  unmountEditors,
  type DialectPipeline,
} from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubEditorPage();
  pipeline = await createDialectPipeline();
});
afterAll(() => pipeline.destroy());
afterEach(unmountEditors);

/** Types `typed` right after the first `text` in the note, or right before it when `text` starts with "^". */
function typeAt(view: EditorView, text: string, typed: string): void {
  const before = text.startsWith("^");
  const word = before ? text.slice(1) : text;
  const at = positionOfText(view.state.doc, word);
  if (at === undefined) throw new Error(`no "${word}" in the note`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, before ? at : at + word.length)).insertText(typed));
}

/** A text selection over the top-level blocks `first` to `last`, from the first caret place to the last. */
function selectBlocks(view: EditorView, first: number, last: number): void {
  const { doc } = view.state;
  let start = 0;
  for (let k = 0; k < first; k++) start += doc.child(k).nodeSize;
  let end = start;
  for (let k = first; k <= last; k++) end += doc.child(k).nodeSize;
  const from = Selection.findFrom(doc.resolve(start), 1, true);
  const to = Selection.findFrom(doc.resolve(end), -1, true);
  if (!from || !to) throw new Error(`no caret place in blocks ${first} to ${last}`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, from.from, to.to)));
}

// Each: the block as the file writes it, where "Q" is typed (after a word, or before one marked "^"),
// and the block as it should be on disk.
const FORMS: ReadonlyArray<readonly [string, string, string, string]> = [
  ["a heading's closing hashes", "## Title here ##", "Title", "## TitleQ here ##"],
  ["closing hashes after a word typed at the end", "### Notes ###", "Notes", "### NotesQ ###"],
  ["spaces after a heading's hashes, typed before its first word", "##   Spaced title", "^Spaced", "##   QSpaced title"],
  ["single tildes", "Some ~struck~ words.", "words", "Some ~struck~ wordsQ."],
  [
    "a link title in single quotes",
    "See [the site](https://example.org 'The site') now.",
    "now",
    "See [the site](https://example.org 'The site') nowQ.",
  ],
  [
    "a link title in parentheses",
    "See [the site](https://example.org (The site)) now.",
    "See",
    "SeeQ [the site](https://example.org (The site)) now.",
  ],
  ["padding in a code span", "Write `` a`b `` here.", "here", "Write `` a`b `` hereQ."],
  ["one character by two references", "One &mdash; two &#8212; three.", "three", "One &mdash; two &#8212; threeQ."],
  ["a space before a fence's info string", "``` javascript\nlet a = 1;\n```", "let", "``` javascript\nletQ a = 1;\n```"],
  ["spaces at a paragraph's end", "Ends with spaces.  ", "Ends", "EndsQ with spaces.  "],
  ["a space written by its reference at a paragraph's end", "Ends with a space&#x20;", "Ends", "EndsQ with a space&#x20;"],
  ["spaces at a paragraph's end, typed right before them", "Ends with spaces.  ", "spaces.", "Ends with spaces.Q  "],
  [
    "several forms in a list item",
    "- A [link](/x 'T') and ~gone~ and `` `x` ``\n- second item",
    "and",
    "- A [link](/x 'T') andQ ~gone~ and `` `x` ``\n- second item",
  ],
];

describe("a letter typed in a block holding the file's own inline forms", () => {
  it.each(FORMS)("changes only that letter beside %s", async (_name, block, where, expected) => {
    const note = `# Note\n\nBefore.\n\n${block}\n\nAfter.\n`;
    const { view, controller } = await mountEditor(note);
    typeAt(view, where, "Q");
    const written = controller.getMarkdown();
    expect(written).toBe(`# Note\n\nBefore.\n\n${expected}\n\nAfter.\n`);
    expect(pipeline.parse(splitNoteText(written).body).textContent).toBe(view.state.doc.textContent);
  });
});

describe("an edited block spliced into the file's text of it", () => {
  it.each([
    // The new serialisation writes a space the file has where the old one had none: once, not twice.
    ["a space before a fence's info string", "```javascript\nlet a = 1;\n```\n", "``` javascript\nlet a = 1;\n```\n", "``` javascript\nlet a = 2;\n```\n", "``` javascript\nlet a = 2;\n```\n"],
    ["spaces at a paragraph's end", "See specifications.\n", "See specifications.  \n", "See the specifications.  \n", "See the specifications.  \n"],
    // Edits apart in one block keep the file's form between them.
    ["two edits around a code span", "Run `mvn test` now and go.\n", "Run ```mvn test``` now and go.\n", "RunZ `mvn test` now and goZ.\n", "RunZ ```mvn test``` now and goZ.\n"],
  ])("keeps the file's text around the edits: %s", (_name, baseline, body, next, expected) => {
    expect(rewriteChangedBlocks(baseline, next, body, () => true)).toBe(expected);
  });

  it("writes a block that is not an edited one, or any block when nobody says which are, as the serialiser does", () => {
    const [baseline, body, next] = ["Some ~~x~~ words.\n", "Some ~x~ words.\n", "Some ~~x~~ words, more.\n"];
    expect(rewriteChangedBlocks(baseline, next, body, () => true)).toBe("Some ~x~ words, more.\n");
    expect(rewriteChangedBlocks(baseline, next, body, () => false)).toBe(next);
    expect(rewriteChangedBlocks(baseline, next, body)).toBe(next);
  });
});

describe("a long stretch typed into a block holding the file's own forms", () => {
  it("keeps the forms around it, and so after more typed elsewhere in the block", async () => {
    const note = "Intro.\n\n## Some ~struck~ and [link](/x 'T') words ##\n\nAfter.\n";
    const { view, controller } = await mountEditor(note);
    const long = ` ${"typed ".repeat(120)}end`;
    typeAt(view, "words", long);
    typeAt(view, "^Some", "Q");
    expect(controller.getMarkdown()).toBe(`Intro.\n\n## QSome ~struck~ and [link](/x 'T') words${long} ##\n\nAfter.\n`);
  });
});

// Blocks a note writes otherwise than the serialiser, pasted: they have no text in the file to keep
// around an edit, so they go in as the pasted bytes, and stay so while the person types elsewhere.
const PASTED: ReadonlyArray<readonly [string, string]> = [
  ["a paragraph ending in two spaces", "Patch the syntax with data from CSS specifications.  "],
  ["a space before a fence's info string", "``` javascript\nlet a = 1;\n```"],
  ["double tildes where the note writes single ones", "Some ~~x~~ words, more."],
  ["several blocks", "See specifications.  \n\n``` javascript\nlet a = 1;\n```\n\n## Title ##"],
];

describe("blocks pasted whose text the serialiser writes otherwise", () => {
  const blockCount = (markdown: string) => pipeline.parse(markdown).childCount;

  it.each(PASTED)("%s: cut and pasted back, the note's bytes", async (_name, blocks) => {
    const note = `# Note\n\n${blocks}\n\nAfter.\n`;
    const { view, controller } = await mountEditor(note, { whole: true });
    selectBlocks(view, 1, blockCount(blocks));
    const board = fakeClipboard();
    fireClipboardEvent(view, "cut", board);
    fireClipboardEvent(view, "paste", board);
    expect(controller.getMarkdown()).toBe(note);
    typeAt(view, "After", "Q");
    expect(controller.getMarkdown()).toBe(note.replace("After.", "AfterQ."));
  });

  it.each(PASTED)("%s: pasted over a paragraph of another note, the pasted bytes", async (_name, blocks) => {
    const source = await mountEditor(`# Source\n\n${blocks}\n\nEnd.\n`, { whole: true });
    selectBlocks(source.view, 1, blockCount(blocks));
    const board = fakeClipboard();
    fireClipboardEvent(source.view, "copy", board);
    const target = await mountEditor("# Target\n\nSome ~x~ words.\n\nAfter.\n", { whole: true });
    selectBlocks(target.view, 1, 1);
    fireClipboardEvent(target.view, "paste", board);
    expect(target.controller.getMarkdown()).toBe(`# Target\n\n${blocks}\n\nAfter.\n`);
    typeAt(target.view, "After", "Q");
    expect(target.controller.getMarkdown()).toBe(`# Target\n\n${blocks}\n\nAfterQ.\n`);
  });
});

describe("a deletion in a block holding the file's own inline forms", () => {
  const note = "Intro.\n\n## Some ~struck~ and [link](/x 'T') words ##\n\nAfter.\n";
  const cut = (view: EditorView, text: string) => {
    const at = positionOfText(view.state.doc, text);
    if (at === undefined) throw new Error(`no "${text}" in the note`);
    view.dispatch(view.state.tr.delete(at, at + text.length));
  };

  it("keeps the forms it did not reach", async () => {
    const { view, controller } = await mountEditor(note);
    cut(view, " words");
    expect(controller.getMarkdown()).toBe("Intro.\n\n## Some ~struck~ and [link](/x 'T') ##\n\nAfter.\n");
  });

  it("writes the block so that it reads as shown where it takes a form away", async () => {
    const { view, controller } = await mountEditor(note);
    cut(view, "struck");
    const written = controller.getMarkdown();
    expect(pipeline.parse(splitNoteText(written).body).textContent).toBe(view.state.doc.textContent);
    expect(written).toContain("[link](/x 'T') words ##");
  });
});

const nodeModules = join(import.meta.dirname, "..", "..", "node_modules");
const SAMPLE = Number(process.env.INLINE_NOTES ?? 40);

// A plain word between spaces: a letter typed against a delimiter run can make it read otherwise.
const WORD_RE = /(?<=^|\s)[A-Za-z]{4,}(?=$|\s|[.,;:!?](?:\s|$))/g;

/** Where `after` is `before` with `typed` put in at one place, that place; -1 otherwise. */
function insertedAt(before: string, after: string, typed: string): number {
  if (after.length !== before.length + typed.length) return -1;
  let prefix = 0;
  while (prefix < before.length && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  for (let at = Math.max(0, prefix - typed.length); at <= prefix; at++) {
    if (after.slice(at, at + typed.length) === typed && after.slice(0, at) + after.slice(at + typed.length) === before) return at;
  }
  return -1;
}

function withoutBlankLines(text: string): string {
  return text
    .split("\n")
    .filter((line) => line.trim() !== "")
    .join("\n");
}

/** The lines where two texts first differ, for a fault's message. */
function changedLines(before: string, after: string): string {
  const [a, b] = [before.split("\n"), after.split("\n")];
  let at = 0;
  while (at < a.length && a[at] === b[at]) at++;
  return JSON.stringify({ was: a.slice(at, at + 3), now: b.slice(at, at + 3) });
}

describe("letters typed beside the inline forms of real notes", () => {
  const random = seededRandom(39);
  const all = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((note) => note.text.length < 60_000);
  const shuffled = all.map((note) => ({ note, key: random() })).sort((a, b) => a.key - b.key).map(({ note }) => note);

  /** The lines of a note's body the serialiser writes otherwise (not in a table, whose padding is another matter). */
  const linesWrittenOtherwise = (text: string): string[] => {
    const body = splitNoteText(text).body;
    const written = new Set(pipeline.serialize(pipeline.parse(body)).split("\n"));
    return body.split("\n").filter((line) => line.trim() !== "" && !written.has(line) && !line.includes("|"));
  };

  it("change only the typed bytes and read back as shown", async () => {
    const faults: string[] = [];
    let [tried, notes] = [0, 0];
    for (const note of shuffled) {
      if (notes >= (SAMPLE === 0 ? Infinity : SAMPLE) || faults.length > 0) break;
      const own = linesWrittenOtherwise(note.text);
      if (own.length === 0) continue;
      notes++;
      const { view, controller } = await mountEditor(note.text, { whole: true });
      const pick = seededRandom(note.text.length);
      const shown = view.state.doc.textContent;
      // Read as the editor shows it: the same blocks, text and marks (the editor's trailing paragraph aside).
      const tree = (doc: ProseNode) => doc.toString().replace(/, paragraph\)$/, ")");
      const readsAsShown = (text: string) => tree(pipeline.parse(splitNoteText(text).body)) === tree(view.state.doc);
      // Notes the page reads whole otherwise than in pieces are another matter.
      if (!readsAsShown(controller.getMarkdown())) {
        await unmountEditors();
        continue;
      }
      // A word of its own on such a line, once in the file and once in what is shown.
      const words = own
        .flatMap((line) => [...line.matchAll(WORD_RE)].map((match) => match[0]))
        .filter((word) => note.text.split(word).length === 2 && shown.split(word).length === 2);
      for (let n = 0; n < 3 && words.length > 0; n++) {
        const word = words.splice(Math.floor(pick() * words.length), 1)[0] ?? "";
        const at = positionOfText(view.state.doc, word);
        if (at === undefined) continue;
        const before = controller.getMarkdown();
        // Before the word, right after it, and a space and letters after it (beside the line's own spaces, perhaps).
        const typed = [`Zq${n}`, `Zq${n}`, ` Zq${n}`][n] ?? "";
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, n === 0 ? at : at + word.length)).insertText(typed));
        const after = controller.getMarkdown();
        // Where the serialiser's own writing of the note loses what is shown, no keeping mends that.
        if (!readsAsShown(pipeline.serialize(view.state.doc))) continue;
        tried++;
        const where = `${note.name}: "${typed}" ${n === 0 ? "before" : "after"} "${word}"`;
        // The blank lines between blocks are the write-back's spacing, which its own tests hold to the note's.
        const [was, now] = [withoutBlankLines(before), withoutBlankLines(after)];
        if (insertedAt(was, now, typed) === -1) faults.push(`${where}: more than the typed bytes changed: ${changedLines(was, now)}`);
        if (!readsAsShown(after)) faults.push(`${where}: the file reads otherwise than shown`);
      }
      await unmountEditors();
    }
    expect(faults).toEqual([]);
    expect(tried).toBeGreaterThan(20);
  }, 240_000);
});
