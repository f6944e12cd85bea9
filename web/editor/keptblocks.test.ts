// @vitest-environment jsdom
/**
 * Kept-source blocks under input: an opaque block selected by a click is
 * never replaced by what is typed, pasted, composed or dropped; the text
 * goes into a new paragraph after it. A range spread over text is replaced
 * whole, kept blocks and all, in one step Undo takes back. Removing a
 * block stays an explicit, undoable action, and Undo never reaches back
 * over text loaded from outside.
 */
import { join } from "node:path";
import { tests as commonMarkExamples } from "commonmark-spec";
import { diffLines } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { GapCursor } from "@milkdown/kit/prose/gapcursor";
import { AllSelection, NodeSelection, TextSelection, type Selection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createDialectPipeline, mountEditor, positionOfText, stubEditorPage, unmountEditors } from "./testkit";
import { realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";

beforeAll(() => stubEditorPage());

afterEach(unmountEditors);

/** The note in a mounted editor; `whole` opens all of it at once rather than screen by screen. */
const mount = (value: string, whole = false) => mountEditor(value, { whole });

/** Positions and nodes of the document's kept-source blocks, at any depth. */
function keptBlocks(doc: ProseNode): Array<{ pos: number; node: ProseNode }> {
  const found: Array<{ pos: number; node: ProseNode }> = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "tarnel_opaque") found.push({ pos, node });
    return !node.isTextblock;
  });
  return found;
}

function selectKept(view: EditorView, index = 0): { pos: number; node: ProseNode } {
  const block = keptBlocks(view.state.doc)[index];
  if (!block) throw new Error(`no kept-source block ${index}`);
  view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, block.pos)));
  return block;
}

/** The block right after the one at `pos` (of `size`). */
function nodeAfter(view: EditorView, pos: number, size: number): ProseNode | null | undefined {
  return view.state.doc.resolve(pos + size).nodeAfter;
}

function keyPress(view: EditorView, text: string): KeyboardEvent {
  const event = new KeyboardEvent("keypress", { key: text, charCode: text.codePointAt(0), bubbles: true, cancelable: true });
  view.dom.dispatchEvent(event);
  return event;
}

function beforeInput(view: EditorView, inputType: string, data: string | null, cancelable = true): InputEvent {
  const event = new InputEvent("beforeinput", { inputType, data, bubbles: true, cancelable });
  view.dom.dispatchEvent(event);
  return event;
}

function withData<T extends Event>(event: T, key: "clipboardData" | "dataTransfer", data: Record<string, string>): T {
  Object.defineProperty(event, key, {
    value: { getData: (type: string) => data[type] ?? "", types: Object.keys(data), files: [], items: [] },
  });
  return event;
}

const NOTE = "Intro\n\nA note[^1] on <b>this</b>.\n\n[^1]: The note.\n\nOutro\n";

type Input = readonly [string, (view: EditorView) => void, string];

/** Ways text arrives that both tables of input below take, each with the text it brings. */
const TEXT_EVENTS: ReadonlyArray<Input> = [
  ["an input event", (view) => void beforeInput(view, "insertText", "y"), "y"],
  ["a spelling replacement", (view) => void beforeInput(view, "insertReplacementText", "word"), "word"],
  [
    "WebKit's text input event",
    (view) => {
      const event = new Event("textInput", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "data", { value: "z" });
      view.dom.dispatchEvent(event);
    },
    "z",
  ],
];
const PASTE: Input = [
  "a paste",
  (view) => {
    const paste = withData(new Event("paste", { bubbles: true, cancelable: true }), "clipboardData", { "text/plain": "pasted" });
    view.dom.dispatchEvent(paste);
  },
  "pasted",
];

// Each way text reaches a selected block, and the text it should leave in the new paragraph after it.
const INPUTS: ReadonlyArray<Input> = [
  ["a key press", (view) => void keyPress(view, "x"), "x"],
  ["a key outside the Basic Multilingual Plane", (view) => void keyPress(view, "😀"), "😀"],
  ...TEXT_EVENTS,
  [
    "Enter",
    (view) => void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 13, bubbles: true })),
    "",
  ],
  [
    "a composition starting",
    (view) => void view.dom.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true })),
    "",
  ],
  [
    "an input method taking the key",
    (view) => void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Process", keyCode: 229, bubbles: true })),
    "",
  ],
  ["an uncancelable composition input", (view) => void beforeInput(view, "insertCompositionText", "か", false), ""],
  PASTE,
];

describe("a selected kept-source block", () => {
  it.each(INPUTS)("keeps its source under %s, which goes into a new paragraph after it", async (_name, input, text) => {
    const { view, controller } = await mount(NOTE);
    const before = keptBlocks(view.state.doc).map(({ node }) => node.attrs.value);
    const { pos, node } = selectKept(view);
    input(view);
    expect(keptBlocks(view.state.doc).map(({ node: kept }) => kept.attrs.value)).toEqual(before);
    const next = nodeAfter(view, pos, node.nodeSize);
    expect(next?.type.name).toBe("paragraph");
    expect(next?.textContent).toBe(text);
    // The caret is in that paragraph, at the end of what went there.
    expect(view.state.selection).toBeInstanceOf(TextSelection);
    expect(view.state.selection.from).toBe(pos + node.nodeSize + 1 + text.length);
    expect(controller.getMarkdown()).toContain(String(node.attrs.value));
  });

  it("leaves the file as it was but for the new paragraph with the typed letter", async () => {
    const { view, controller, changes } = await mount(NOTE);
    selectKept(view);
    keyPress(view, "x");
    const written = controller.getMarkdown();
    expect(changes.at(-1) ?? written).toBe(written);
    const changed = diffLines(NOTE, written).filter((part) => part.added || part.removed);
    expect(changed.every((part) => part.added && /^(?:x\n|\n)+$/.test(part.value))).toBe(true);
    expect(written).toBe("Intro\n\nA note[^1] on <b>this</b>.\n\nx\n\n[^1]: The note.\n\nOutro\n");
  });

  it("takes typed text after it without the space it began with", async () => {
    const { view, controller } = await mount(NOTE);
    const { pos, node } = selectKept(view);
    keyPress(view, " ");
    // The browser types the rest into the new paragraph, where the caret now is.
    view.dispatch(view.state.tr.insertText("(private)"));
    expect(nodeAfter(view, pos, node.nodeSize)?.textContent).toBe("(private)");
    const written = controller.getMarkdown();
    expect(written).toContain("A note[^1] on <b>this</b>.\n\n(private)\n");
    expect(written).not.toContain("&#x20;");
  });

  it("takes words typed with the caret between it and the next block into a paragraph there, without the leading space", async () => {
    const { view, controller } = await mount(NOTE);
    const [first, second] = keptBlocks(view.state.doc);
    if (!first || !second) throw new Error("two kept-source blocks expected");
    const gap = first.pos + first.node.nodeSize;
    view.dispatch(view.state.tr.setSelection(new GapCursor(view.state.doc.resolve(gap))));
    keyPress(view, " ");
    view.dispatch(view.state.tr.insertText("(private)"));
    expect(controller.getMarkdown()).toBe("Intro\n\nA note[^1] on <b>this</b>.\n\n(private)\n\n[^1]: The note.\n\nOutro\n");
  });

  it("keeps its source when text is dropped on it", async () => {
    const { view, controller } = await mount(NOTE);
    const { pos } = selectKept(view);
    view.posAtCoords = () => ({ pos, inside: -1, affinity: 0 });
    const drop = new DragEvent("drop", { bubbles: true, cancelable: true });
    view.dom.dispatchEvent(withData(drop, "dataTransfer", { "text/plain": "dropped" }));
    const written = controller.getMarkdown();
    expect(written).toContain("A note[^1] on <b>this</b>.");
    expect(written).toContain("dropped");
    // The drop indicator hides itself a moment later; the editor must still be there then.
    await new Promise((resolve) => setTimeout(resolve, 50));
  });

  it("is removed by Backspace or Delete, and Undo brings it back byte for byte", async () => {
    for (const key of [
      { key: "Backspace", keyCode: 8 },
      { key: "Delete", keyCode: 46 },
    ]) {
      const { view, controller } = await mount(NOTE);
      selectKept(view);
      view.dom.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }));
      expect(controller.getMarkdown()).toBe("Intro\n\n[^1]: The note.\n\nOutro\n");
      expect(controller.runCommand({ type: "undo" })).toBe(true);
      expect(controller.getMarkdown()).toBe(NOTE);
    }
  });

  it("refuses any other change that puts typed text in its place", async () => {
    const { view, controller } = await mount(NOTE);
    selectKept(view);
    // The engine's own default for a key typed over a node selection.
    view.dispatch(view.state.tr.insertText("x"));
    view.dispatch(view.state.tr.replaceSelectionWith(view.state.schema.text("y")));
    expect(controller.getMarkdown()).toBe(NOTE);
  });
});

// Ranges a person spreads over text, and each way text arrives over one: it replaces the range, kept blocks and all.
const RANGE_NOTE = "First words\n\n<!-- kept -->\n\nA note[^1].\n\n[^1]: The note.\n\nLast words\n";
const RANGES: ReadonlyArray<readonly [string, (view: EditorView) => Selection, string, string]> = [
  ["select all", (view) => new AllSelection(view.state.doc), "", "\n"],
  ["a range from one paragraph into another", (view) => textRange(view, "First words", 3, "Last words", 4), "Fir", " words\n"],
  ["a range from a paragraph's start to the note's end", (view) => textRange(view, "First words", 0, "Last words", 10), "", "\n"],
];

function textRange(view: EditorView, from: string, fromOffset: number, to: string, toOffset: number): Selection {
  const start = positionOfText(view.state.doc, from);
  const end = positionOfText(view.state.doc, to);
  if (start === undefined || end === undefined) throw new Error("text not in the note");
  return TextSelection.create(view.state.doc, start + fromOffset, end + toOffset);
}

const TYPED: ReadonlyArray<Input> = [
  ["a key press", (view) => void keyPress(view, "x"), "x"],
  ...TEXT_EVENTS,
  [
    "a composition",
    (view) => {
      view.dom.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
      // What the input method commits lands at the caret, as the browser puts it.
      view.dispatch(view.state.tr.insertText("か"));
    },
    "か",
  ],
  PASTE,
];

describe("a range over text holding kept-source blocks", () => {
  const cases = RANGES.flatMap(([range, select, before, after]) =>
    TYPED.map(([input, type, text]) => [range, input, select, type, `${before}${text}${after}`] as const),
  );
  it.each(cases)("under %s is replaced by %s, and one Undo brings the note back byte for byte", async (_range, _input, select, type, expected) => {
    const { view, controller } = await mount(RANGE_NOTE);
    view.dispatch(view.state.tr.setSelection(select(view)));
    type(view);
    expect(controller.getMarkdown()).toBe(expected);
    expect(keptBlocks(view.state.doc)).toEqual([]);
    expect(controller.runCommand({ type: "undo" })).toBe(true);
    expect(controller.getMarkdown()).toBe(RANGE_NOTE);
  });

  it("is replaced as Backspace and then the letter would replace it", async () => {
    const typed = await mount(RANGE_NOTE);
    typed.view.dispatch(typed.view.state.tr.setSelection(textRange(typed.view, "First words", 2, "Last words", 3)));
    keyPress(typed.view, "x");
    const erased = await mount(RANGE_NOTE);
    erased.view.dispatch(erased.view.state.tr.setSelection(textRange(erased.view, "First words", 2, "Last words", 3)));
    erased.view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", keyCode: 8, bubbles: true, cancelable: true }));
    // The browser types the letter at the caret left in a paragraph.
    erased.view.dispatch(erased.view.state.tr.insertText("x"));
    expect(typed.controller.getMarkdown()).toBe("Fixt words\n");
    expect(erased.controller.getMarkdown()).toBe(typed.controller.getMarkdown());
  });
});

describe("select all in a long note drawn in parts", () => {
  // A real README with kept blocks, repeated until most of it starts undrawn.
  const readme = systemDocNotes().find(({ name }) => name === "apt/README.md.gz") ?? realMarkdownNotes(join(process.cwd(), "node_modules")).find(({ text }) => /<\/?[a-z]/.test(text));
  const long = Array.from({ length: 6 }, () => readme?.text.trimEnd() ?? "").join("\n\n") + "\n";

  it.each([
    ["a typed letter", (view: EditorView) => void keyPress(view, "x"), "x\n"],
    ["Backspace", (view: EditorView) => void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", keyCode: 8, bubbles: true, cancelable: true })), "\n"],
  ])("takes the whole note away under %s, and Undo brings it back byte for byte", async (_name, input, expected) => {
    const { view, controller } = await mount(long);
    expect(keptBlocks(view.state.doc).length).toBeGreaterThan(0);
    let undrawn = 0;
    view.state.doc.forEach((node) => void (node.type.name === "tarnel_undrawn" && undrawn++));
    expect(undrawn).toBeGreaterThan(0);
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "a", keyCode: 65, ctrlKey: true, bubbles: true, cancelable: true }));
    input(view);
    expect(controller.getMarkdown()).toBe(expected);
    expect(controller.runCommand({ type: "undo" })).toBe(true);
    expect(controller.getMarkdown()).toBe(long);
  });
});

describe("kept-source blocks of real notes", () => {
  it("keep their source when each is selected and a letter typed", async () => {
    const random = seededRandom(35);
    // Notes with footnotes, HTML, full references or definitions: the blocks the editor keeps as source.
    const kept = /\[\^|<\/?[a-z]|\]\[|^\[[^\]\n]+\]:/im;
    const notes = realMarkdownNotes(join(process.cwd(), "node_modules")).filter(({ text }) => kept.test(text));
    const picked = notes.filter(() => random() < 0.25).slice(0, 12);
    expect(picked.length).toBeGreaterThan(5);
    for (const { name, text } of picked) {
      const { view, controller } = await mount(text, true);
      const count = keptBlocks(view.state.doc).length;
      for (let index = 0; index < Math.min(count, 6); index++) {
        const { pos, node } = selectKept(view, Math.floor(random() * count));
        // After the selection: the kit adds its trailing empty paragraph with the first change of any kind.
        const before = view.state.doc;
        keyPress(view, "k");
        const next = nodeAfter(view, pos, node.nodeSize);
        expect([name, next?.textContent]).toEqual([name, "k"]);
        // The document is the one before with that one paragraph more.
        const without = view.state.tr.delete(pos + node.nodeSize, pos + node.nodeSize + (next?.nodeSize ?? 0)).doc;
        expect([name, without.eq(before)]).toEqual([name, true]);
      }
      expect(controller.getMarkdown().length).toBeGreaterThan(0);
      await controller.destroy();
    }
  }, 120_000);
});

interface PlainParagraph {
  /** Where its text starts in the document and in the file. */
  readonly pos: number;
  readonly byte: number;
  readonly length: number;
  /** Index among the document's top-level blocks. */
  readonly index: number;
}

/** Top-level paragraphs of bare text that stands once in the file, at a line's start: positions there map to bytes. */
function plainParagraphs(doc: ProseNode, text: string): PlainParagraph[] {
  const found: PlainParagraph[] = [];
  doc.forEach((node, offset, index) => {
    const child = node.firstChild;
    if (node.type.name !== "paragraph" || node.childCount !== 1 || !child?.isText || child.marks.length > 0) return;
    const content = child.text ?? "";
    const byte = text.indexOf(content);
    if (content.length < 2 || byte === -1 || text.indexOf(content, byte + 1) !== -1) return;
    if (byte > 0 && text[byte - 1] !== "\n") return;
    found.push({ pos: offset + 1, byte, length: content.length, index });
  });
  return found;
}

describe("ranges over real notes with kept-source blocks", () => {
  it("typed over, leave the text before the range, the letter and the text after it, and Undo brings the bytes back", async () => {
    const random = seededRandom(77);
    const kept = /\[\^|<\/?[a-z]|\]\[|^\[[^\]\n]+\]:/im;
    const notes = [...realMarkdownNotes(join(process.cwd(), "node_modules")), ...systemDocNotes()].filter(({ text }) => kept.test(text));
    const picked = notes.filter(() => random() < 0.05).slice(0, 24);
    let ranges = 0;
    for (const { name, text } of picked) {
      const { view, controller } = await mount(text, true);
      const blocks = keptBlocks(view.state.doc).map(({ pos }) => view.state.doc.resolve(pos).index(0));
      const plain = plainParagraphs(view.state.doc, text);
      // Pairs of paragraphs with a kept-source block between them.
      const pairs = plain.flatMap((a) => plain.filter((b) => blocks.some((block) => a.index < block && block < b.index)).map((b) => [a, b] as const));
      for (let round = 0; round < 4 && pairs.length > 0; round++) {
        const [a, b] = pairs[Math.floor(random() * pairs.length)] ?? [];
        if (!a || !b) continue;
        // Ends at a paragraph's edges or inside it: whole and part blocks.
        const at = (length: number): number => [0, length, Math.floor(random() * (length + 1))][Math.floor(random() * 3)] ?? 0;
        const fromOffset = at(a.length);
        const toOffset = at(b.length);
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, a.pos + fromOffset, b.pos + toOffset)));
        if (round % 2 === 0) keyPress(view, "k");
        else beforeInput(view, "insertText", "k");
        const expected = `${text.slice(0, a.byte + fromOffset)}k${text.slice(b.byte + toOffset)}`;
        expect([name, controller.getMarkdown()]).toEqual([name, expected]);
        expect(controller.runCommand({ type: "undo" })).toBe(true);
        expect([name, controller.getMarkdown()]).toEqual([name, text]);
        ranges++;
      }
      await controller.destroy();
    }
    expect(ranges).toBeGreaterThan(20);
  }, 120_000);
});

// The last paragraph's gap before the block after it, and a first paragraph the note wrote directly above a heading.
const FOLLOWERS: ReadonlyArray<readonly [string, string]> = [
  ["a fence", "```\ncode\n```\n"],
  ["an indented code block", "    code\n"],
  ["a table", "| a | b |\n| - | - |\n| 1 | 2 |\n"],
  ["a rule", "---\n"],
  ["a list", "- one\n- two\n"],
  ["a quote", "> quoted\n"],
];
const JOINS = [
  ...FOLLOWERS.map(([name, block]) => [`a blank line before ${name}`, `First words\n# Head\n\nLast words\n\n${block}`] as const),
  ["no blank line before a fence the note wrote directly below", "First words\n\nMid\n\nLast words\n```\ncode\n```\n"] as const,
].flatMap(([name, note]) => [[name, "LF", note] as const, [name, "CRLF", note.replace(/\n/g, "\r\n")] as const]);

const backspace = (view: EditorView): void =>
  void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", keyCode: 8, bubbles: true, cancelable: true }));

describe("a range from inside one paragraph to inside a later one, typed over or deleted", () => {
  it.each(JOINS)("keeps the line breaks the last paragraph had after it: %s (%s)", async (_name, _endings, note) => {
    for (const [typed, put] of [["k", (view: EditorView) => void keyPress(view, "k")], ["", backspace]] as const) {
      const { view, controller } = await mount(note, true);
      view.dispatch(view.state.tr.setSelection(textRange(view, "First words", 3, "Last words", 4)));
      put(view);
      const from = note.indexOf("First words") + 3;
      const to = note.indexOf("Last words") + 4;
      expect([typed, controller.getMarkdown()]).toEqual([typed, `${note.slice(0, from)}${typed}${note.slice(to)}`]);
      expect(controller.runCommand({ type: "undo" })).toBe(true);
      expect(controller.getMarkdown()).toBe(note);
      await controller.destroy();
    }
  });
});

describe("a note loaded from outside", () => {
  const line = "A line in the middle, with words.";
  it.each([
    ["before an insertion", 3, 6, "-more", 3],
    ["at an insertion", 6, 6, "-more", 6],
    ["after an insertion", 10, 6, "-more", 15],
    ["at the end, text appended", line.length, line.length, " Added.", line.length],
  ])("keeps a caret %s in its own paragraph of a short note where it was in the text", async (_name, caretAt, insertAt, inserted, expected) => {
    const { view, controller } = await mount(`First\n\n${line}\n\nLast\n`);
    let start = -1;
    view.state.doc.descendants((node, pos) => void (node.isText && node.text === line ? (start = pos) : undefined));
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start + caretAt)));
    const changed = `${line.slice(0, insertAt)}${inserted}${line.slice(insertAt)}`;
    controller.replaceMarkdown(`First\n\n${changed}\n\nLast\n`);
    const $caret = view.state.doc.resolve(view.state.selection.head);
    expect([view.state.selection.empty, $caret.parent.textContent, $caret.parentOffset]).toEqual([true, changed, expected]);
  });

  it("may put text where a kept-source block was", async () => {
    const { view, controller } = await mount(NOTE);
    const reloaded = "Intro\n\nA note on this, rewritten on disk.\n\nOutro\n";
    controller.replaceMarkdown(reloaded);
    expect(keptBlocks(view.state.doc)).toEqual([]);
    expect(controller.getMarkdown()).toBe(reloaded);
  });

  it.each([
    ["another text", "Changed on disk\n\nBeta\n\nGamma\n"],
    ["the same document written otherwise", "Alpha text typed\n\n\n\nBeta\n"],
  ])("starts the undo history anew: Undo after a reload of %s does not step back across it", async (_name, reloaded) => {
    const { view, controller } = await mount("Alpha text\n\nBeta\n");
    view.dispatch(view.state.tr.insertText(" typed", "Alpha text".length + 1));
    expect(controller.getMarkdown()).toBe("Alpha text typed\n\nBeta\n");
    controller.replaceMarkdown(reloaded);
    expect(controller.getMarkdown()).toBe(reloaded);
    controller.runCommand({ type: "undo" });
    expect(controller.getMarkdown()).toBe(reloaded);
    // Edits after the reload are undone as usual, back to the reloaded text and no further.
    view.dispatch(view.state.tr.insertText("More ", 1));
    expect(controller.runCommand({ type: "undo" })).toBe(true);
    expect(controller.getMarkdown()).toBe(reloaded);
    controller.runCommand({ type: "undo" });
    expect(controller.getMarkdown()).toBe(reloaded);
  });
});

describe("a note that starts with a kept-source block", () => {
  const ajv = realMarkdownNotes(join(process.cwd(), "node_modules")).find((note) => note.text.startsWith("<img align=\"right\" alt=\"Ajv logo\""));
  const NOTES: ReadonlyArray<readonly [string, string]> = [
    ["an HTML image, a real README", ajv?.text.slice(0, 4000) ?? "<img align=\"right\" alt=\"logo\" src=\"x.svg\">\n\n# Title\n\nText.\n"],
    ["an HTML comment", "<!-- generated -->\n\n# Title\n\nText.\n"],
    ["a paragraph of reference links", "See [the docs][d].\n\nText.\n\n[d]: https://example.com\n"],
  ];
  const press = (view: EditorView, key: string, ctrlKey = false) =>
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true, cancelable: true }));

  it.each(NOTES)("opens with %s first not selected, its caret before it, where Backspace and typing keep it", async (_name, text) => {
    for (const whole of [true, false]) {
      const { view, controller } = await mount(text, whole);
      expect(view.state.doc.firstChild?.type.name).toBe("tarnel_opaque");
      // Selected, the block shows as selected on opening, and Delete would remove it.
      expect([view.state.selection instanceof NodeSelection, view.state.selection.from]).toEqual([false, 0]);
      press(view, "Backspace");
      expect(controller.getMarkdown()).toBe(text);
      keyPress(view, "x");
      view.dispatch(view.state.tr.insertText("yz"));
      expect(controller.getMarkdown()).toBe(`xyz\n\n${text}`);
    }
  });

  it("puts the caret there, not on the block, with Ctrl+Home from the note's end", async () => {
    const { view } = await mount(NOTES[1]![1], true);
    view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
    press(view, "Home", true);
    expect([view.state.selection instanceof NodeSelection, view.state.selection.from]).toEqual([false, 0]);
  });
});

describe("a note short enough to open in one piece, with shortcut references to its own definitions", () => {
  const definitionExamples = commonMarkExamples.filter(({ markdown }) => /^ {0,3}\[[^\]\n]+\]:/m.test(markdown));

  it("opens each CommonMark example holding a definition as the parser reads the whole text", async () => {
    const pipeline = await createDialectPipeline();
    try {
      const differ: string[] = [];
      for (const { markdown, number } of definitionExamples) {
        const { view } = await mount(markdown, true);
        const opened = view.state.doc.toString().replace(/, paragraph\)$/, ")");
        const read = pipeline.parse(splitNoteText(markdown).body).toString();
        if (opened !== read) differ.push(`example ${number}: ${JSON.stringify(markdown)}\n  opened ${opened}\n  read   ${read}`);
        await unmountEditors();
      }
      expect(definitionExamples.length).toBeGreaterThan(20);
      expect(differ).toEqual([]);
    } finally {
      await pipeline.destroy();
    }
  });

  it.each([
    ["defined after it", "See [docs] here.\n\nOther words.\n\n[docs]: https://example.org/docs\n"],
    ["defined before it", "[Docs]: https://example.org/docs\n\nSee [docs] here.\n\nOther words.\n"],
    ["an image, defined after it", "See ![docs] here.\n\nOther words.\n\n[docs]: logo.png \"Logo\"\n"],
    ["defined after it, the destination on the next line", "See [docs] here.\n\nOther words.\n\n[docs]:\n  https://example.org/docs\n"],
  ])("keeps the reference's bytes and writes a label typed elsewhere as text (%s)", async (_where, note) => {
    const { view, controller } = await mount(note);
    expect(keptBlocks(view.state.doc).map(({ node }) => String(node.attrs.value))).toContain(
      note.split("\n\n").find((block) => block.startsWith("See ")),
    );
    const at = positionOfText(view.state.doc, "Other words");
    if (at === undefined) throw new Error("no paragraph to type in");
    view.dispatch(view.state.tr.insertText(" [docs]", at + "Other words".length));
    const written = controller.getMarkdown();
    expect(written).toBe(note.replace("Other words.", String.raw`Other words \[docs].`));
  });
});
