// @vitest-environment jsdom
/**
 * Keys on real notes, through the editor's own key handling: a word typed,
 * Enter, Backspace at a block's start, Delete at its end, Tab and Shift+Tab,
 * each at a seeded place of a README, change log or CommonMark example. The
 * word lands in the file, its headings read back as shown, Undo gives the
 * file's bytes back and Redo the edited ones.
 *
 * Set KEY_EDIT_NOTES to try more notes (0 for all).
 */
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { AllSelection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { realMarkdownNotes, seededRandom, systemDocNotes, type RealNote } from "./realnotes";
import { splitNoteText } from "../model/envelope";
import { createDialectPipeline, fakeClipboard, fireClipboardEvent, mountEditor, positionOfText, stubEditorPage, unmountEditors, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubEditorPage();
  pipeline = await createDialectPipeline();
});
afterAll(() => pipeline.destroy());
afterEach(unmountEditors);

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
const SAMPLE = Number(process.env.KEY_EDIT_NOTES ?? 24);

/** A key pressed in the editor; whether a handler took it. */
function press(view: EditorView, key: string, { ctrl = false, shift = false } = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, ctrlKey: ctrl, shiftKey: shift, bubbles: true, cancelable: true });
  view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

/** Text typed key by key, through the input rules as the page's text input goes. */
function type(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const insert = () => view.state.tr.insertText(ch, from, to);
    if (!view.someProp("handleTextInput", (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
  }
}

/** The document's headings, level and text, as a person reads them. */
function headings(doc: ProseNode): string[] {
  const found: string[] = [];
  doc.descendants((node) => {
    if (node.type.name === "heading") found.push(`${String(node.attrs.level)} ${node.textContent.replace(/\s+/g, " ").trim()}`);
    return !node.isTextblock;
  });
  return found;
}

function textblocks(doc: ProseNode): Array<{ start: number; end: number; name: string }> {
  const found: Array<{ start: number; end: number; name: string }> = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    found.push({ start: pos + 1, end: pos + 1 + node.content.size, name: `${doc.resolve(pos).parent.type.name} > ${node.type.name}` });
    return false;
  });
  return found;
}

type Action = "type" | "enter" | "backspace at start" | "delete at end" | "tab" | "shift+tab";
const ACTIONS: readonly Action[] = ["type", "enter", "backspace at start", "delete at end", "tab", "shift+tab"];

/** Does `action` at `at`; false when no handler took the key (nothing changed). */
function act(view: EditorView, action: Action, word: string): boolean {
  switch (action) {
    case "type":
      type(view, word);
      return true;
    case "enter":
      return press(view, "Enter");
    case "backspace at start":
      return press(view, "Backspace");
    case "delete at end":
      return press(view, "Delete");
    case "tab":
      return press(view, "Tab");
    case "shift+tab":
      return press(view, "Tab", { shift: true });
  }
}

/** Whether `at` is in a list item or in code, where Tab is the text's (it moves the item, or indents). */
function tabBelongsToText(view: EditorView, at: number): boolean {
  const $at = view.state.doc.resolve(at);
  for (let depth = $at.depth; depth > 0; depth--) {
    const name = $at.node(depth).type.name;
    if (name === "list_item" || name === "code_block") return true;
  }
  return $at.marks().some((mark) => mark.type.name === "inlineCode");
}

/** How many spaces or tabs the text writes as character references. */
const spaceReferences = (text: string) => text.match(/&#(?:x20|32|x9|9);/gi)?.length ?? 0;

/** Seeded key edits on one note, each undone and redone; what went wrong, in words. */
async function tryNote(note: RealNote, edits: number): Promise<string[]> {
  const faults: string[] = [];
  const { view, controller } = await mountEditor(note.text, { whole: true });
  const random = seededRandom(note.text.length);
  const readHeadings = (text: string) => headings(pipeline.parse(splitNoteText(text).body)).join("\n");
  // Notes whose headings the opening reads otherwise than the parser alone are checked for their bytes only.
  const checkHeadings = readHeadings(note.text) === headings(view.state.doc).join("\n");
  for (let n = 0; n < edits && faults.length === 0; n++) {
    const blocks = textblocks(view.state.doc);
    const block = blocks[Math.floor(random() * blocks.length)];
    const action = ACTIONS[Math.floor(random() * ACTIONS.length)];
    if (!block || !action) break;
    const at =
      action === "backspace at start" ? block.start : action === "delete at end" ? block.end : block.start + Math.floor(random() * (block.end - block.start + 1));
    const tab = action === "tab" || action === "shift+tab";
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    const before = controller.getMarkdown();
    const word = `Zq${n}w`;
    const docBefore = view.state.doc;
    const textOwnsTab = tab && tabBelongsToText(view, at);
    // A key that only moves the selection (onto a block beside) leaves nothing to undo.
    if (!act(view, action, word) || view.state.doc.eq(docBefore)) continue;
    const where = `${note.name}: ${action} in ${block.name} at ${at}`;
    const after = controller.getMarkdown();
    if (tab && !textOwnsTab) faults.push(`${where}: Tab changed the text outside lists and code`);
    if (tab && spaceReferences(after) > spaceReferences(before)) faults.push(`${where}: Tab wrote a space the file shows as a character reference`);
    if (action === "type" && !after.includes(word)) faults.push(`${where}: the word is not in the file`);
    if (checkHeadings && readHeadings(after) !== headings(view.state.doc).join("\n")) faults.push(`${where}: the headings read back otherwise`);
    press(view, "z", { ctrl: true });
    if (controller.getMarkdown() !== before) faults.push(`${where}: Undo does not give the bytes back`);
    press(view, "z", { ctrl: true, shift: true });
    if (controller.getMarkdown() !== after) faults.push(`${where}: Redo does not give the edited bytes back`);
  }
  await unmountEditors();
  return faults;
}

function sample<T>(items: readonly T[], count: number, seed: number): T[] {
  if (count === 0) return [...items];
  const random = seededRandom(seed);
  const chosen = [...items];
  for (let i = chosen.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [chosen[i], chosen[j]] = [chosen[j] as T, chosen[i] as T];
  }
  return chosen.slice(0, count);
}

describe("keys on real notes", () => {
  it("land in the file, keep its headings as shown, and Undo and Redo give each side's bytes back", async () => {
    const notes = sample([...realMarkdownNotes(nodeModules), ...systemDocNotes()], SAMPLE, 7);
    const examples = sample(
      commonMarkExamples.map((example) => ({ name: `CommonMark example ${example.number}`, text: `Intro line.\n\n${example.markdown}\nLast line.\n` })),
      SAMPLE === 0 ? 0 : SAMPLE * 4,
      11,
    );
    const faults: string[] = [];
    for (const note of notes) faults.push(...(await tryNote(note, 8)));
    for (const note of examples) faults.push(...(await tryNote(note, 3)));
    expect(faults).toEqual([]);
  }, 600_000);

  it.each([
    ["a setext heading", "Intro\n\nTitle:\n------\nNext line\n", "Title:"],
    ["an ATX heading", "Intro\n\n# Title\nNext line\n", "Title"],
    ["a paragraph", "Intro\n\nSome words\n- an item\n", "Some words"],
  ])("Undo of Enter at the end of %s written directly above the next block gives the bytes back", async (_name, text, anchor) => {
    const { view, controller } = await mountEditor(text, { whole: true });
    const at = (positionOfText(view.state.doc, anchor) ?? 0) + anchor.length;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    press(view, "Enter");
    expect(controller.getMarkdown()).not.toBe(text);
    press(view, "z", { ctrl: true });
    expect(controller.getMarkdown()).toBe(text);
  });
});

describe("a heading of level 3 and below", () => {
  it.each([
    ["Backspace at the start of the lines below it", "### Title\n\nfirst line\nsecond line\n\nEnd.\n", "first line", 0, "Backspace", "### Titlefirst line second line\n\nEnd.\n"],
    ["Delete at its end, before lines", "#### pushNode(node)\n\nMove a node to the end.  (That is,\npull it out.)\n\nEnd.\n", "pushNode(node)", 14, "Delete", "#### pushNode(node)Move a node to the end.  (That is, pull it out.)\n\nEnd.\n"],
    ["Backspace at the start of a code block below it", "### Use\n\n```js\nimport a from 'a'\nimport b from 'b'\n```\n\nEnd.\n", "import a", 0, "Backspace", "### Useimport a from 'a' import b from 'b'\n\nEnd.\n"],
    ["Shift+Enter in it", "###### Title here\n\nEnd.\n", "Title", 5, "Enter", "###### Title here\n\nEnd.\n"],
  ])("takes in no line break from %s: the file holds what it shows", async (_name, text, anchor, offset, key, expected) => {
    const { view, controller } = await mountEditor(text, { whole: true });
    const at = (positionOfText(view.state.doc, anchor) ?? 0) + offset;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    press(view, key, { shift: key === "Enter" });
    const heading = view.state.doc.firstChild;
    expect({ file: controller.getMarkdown(), shown: heading?.textContent }).toEqual({
      file: expected,
      shown: /^#+ (.*)$/m.exec(expected)?.[1],
    });
    press(view, "z", { ctrl: true });
    expect(controller.getMarkdown()).toBe(text);
  });

  it("leaves the lines of a heading underlined alone", async () => {
    const text = "Title\nsecond line\n=====\n\nEnd.\n";
    const { view, controller } = await mountEditor(text, { whole: true });
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1)));
    type(view, "A ");
    expect(controller.getMarkdown()).toBe("A Title\nsecond line\n=====\n\nEnd.\n");
  });
});

describe("a line taken out of a list or quote", () => {
  it.each([
    ["Shift+Tab on a list item over a rule", "Intro line.\n\n- foo\n-----\n\nLast line.\n", "foo", 0, "Tab", true, "Intro line.\n\nfoo\n\n-----\n\nLast line.\n"],
    ["Delete before a quote over a rule", "Intro line.\n\n> Foo\n---\n\nLast line.\n", "Intro line.", 11, "Delete", false, "Intro line.\n\nFoo\n\n---\n\nLast line.\n"],
  ])("is not read as a heading with the rule below it: %s", async (_name, text, anchor, offset, key, shift, expected) => {
    const { view, controller } = await mountEditor(text, { whole: true });
    const at = (positionOfText(view.state.doc, anchor) ?? 0) + offset;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    press(view, key, { shift });
    expect(controller.getMarkdown()).toBe(expected);
    expect(headings(pipeline.parse(controller.getMarkdown()))).toEqual([]);
  });
});

describe("a note with front matter and definitions after its text, cut whole", () => {
  const BODY = [
    "# Odd bytes",
    "",
    "A line with a tab\there and an NBSP\u00a0there.  ",
    "After a hard break.",
    "",
    '<div align="center">',
    "  <b>kept html</b>",
    "</div>",
    "",
    "Text with a footnote[^1] and a [ref link][r].",
    "",
    "- item one",
    "- item two",
    "  - nested",
    "",
    "| a | b |",
    "|---|---|",
    "| 1 | 2 |",
    "",
    "[^1]: The footnote.",
    '[r]: https://example.com "Title"',
    "",
  ].join("\n");
  const FRONT = "---\ntitle: Odd bytes\n---\n";
  const FORMS = [
    ["LF", FRONT + BODY],
    ["CRLF with a byte-order mark", `\uFEFF${FRONT}${BODY}`.replace(/\n/g, "\r\n")],
    ["a blank line after the front matter", `${FRONT}\n${BODY}`],
  ] as const;
  const DEFINITIONS = ["[^1]: The footnote.", '[r]: https://example.com "Title"'];

  /** The note mounted with everything in it cut, and the cut written to the file. */
  async function cutWhole(text: string) {
    const mounted = await mountEditor(text, { whole: true });
    mounted.view.dispatch(mounted.view.state.tr.setSelection(new AllSelection(mounted.view.state.doc)));
    const board = fakeClipboard();
    fireClipboardEvent(mounted.view, "cut", board);
    expect(mounted.controller.getMarkdown()).toContain(DEFINITIONS[0]);
    return { ...mounted, board };
  }

  it.each(FORMS)("in %s, keeps its definitions when new words are typed", async (_form, text) => {
    const { view, controller } = await cutWhole(text);
    type(view, "New words");
    const written = controller.getMarkdown();
    expect(written).toContain("New words");
    for (const definition of DEFINITIONS) expect(written).toContain(definition);
  });

  it.each(FORMS)("in %s, is given back byte for byte when pasted back", async (_form, text) => {
    const { view, controller, board } = await cutWhole(text);
    fireClipboardEvent(view, "paste", board);
    expect(controller.getMarkdown()).toBe(text);
  });
});

describe("a note that starts with a byte-order mark, in the visual editor", () => {
  const NOTES = [
    ["a heading first", "\uFEFF# Title\n\nBody text.\n"],
    ["front matter first, CRLF", "\uFEFF---\r\ntitle: T\r\n---\r\n# Title\r\n\r\nBody.\r\n"],
    ["a paragraph first, with definitions after the text", "\uFEFFPlain words first.\n\nA [link][r].\n\n[r]: https://example.com\n"],
  ] as const;
  const atStart = (view: EditorView) => view.dispatch(view.state.tr.setSelection(TextSelection.atStart(view.state.doc)));
  const selectAll = (view: EditorView) => view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc)));
  const marks = (text: string) => text.split("\uFEFF").length - 1;

  it.each(NOTES)("with %s, keeps the mark first, and only there, whatever is typed or pasted where", async (_name, text) => {
    const { view, controller } = await mountEditor(text, { whole: true });
    const board = fakeClipboard();
    board.setData("text/plain", "Pasted words");
    // Each step, and words the note holds after it.
    const steps: Array<[string, () => void, string]> = [
      ["typed at the start", () => (atStart(view), type(view, "Typed ")), "Typed"],
      ["pasted at the start", () => (atStart(view), fireClipboardEvent(view, "paste", board)), "Pasted wordsTyped"],
      // One key: the whole selection stays with the transaction a bare insertion makes here.
      ["typed over everything", () => (selectAll(view), type(view, "N")), "N"],
      ["pasted over everything", () => (selectAll(view), fireClipboardEvent(view, "paste", board)), "Pasted words"],
      ["everything deleted", () => (selectAll(view), press(view, "Backspace")), ""],
      ["typed into the emptied note", () => type(view, "Again"), "Again"],
    ];
    for (const [step, act, words] of steps) {
      act();
      const written = controller.getMarkdown();
      expect(written).toContain(words);
      expect([step, written.startsWith("\uFEFF"), marks(written)]).toEqual([step, true, 1]);
    }
  });
});
