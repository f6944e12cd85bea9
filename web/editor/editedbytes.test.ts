// @vitest-environment jsdom
// Edits made as a person makes them (Enter, a letter, Backspace), in paragraphs, headings, items,
// quotes, marked text and table cells, and the file they leave: every line outside the block
// edited keeps its bytes, the file reads back as the edited document, and no space the edit put
// at a block's edge is written as a character reference the file did not have.
import { join } from "node:path";
import { tests as commonMarkExamples } from "commonmark-spec";
import { editorViewCtx, parserCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createChangeReports } from "./changereports";
import { openNoteProgressively } from "./opening";
import { realMarkdownNotes, seededRandom, seededSample, systemDocNotes } from "./realnotes";
import { createDialectBuilder, documentSaying as saying, positionOfText, stubEditorPage } from "./testkit";
import { tokenizeMarkdown } from "./tokenizer";

beforeAll(() => stubEditorPage());
afterAll(() => document.body.replaceChildren());

interface OpenNote {
  readonly view: EditorView;
  /** The file's text as the write-back holds it now. */
  written(): string;
  /** A Markdown body read as the editor reads a note. */
  parse(body: string): ProseNode;
  close(): Promise<void>;
}

/** The note opened in the editor, its changes written back as the controller writes them. */
async function openNote(fileText: string): Promise<OpenNote> {
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root);
  const { body } = splitNoteText(fileText);
  const opening = openNoteProgressively(builder.editor, body, { drawNearView: false, firstScreenLength: Number.MAX_SAFE_INTEGER });
  await builder.create();
  const reports = createChangeReports(fileText);
  reports.mounted(body);
  reports.startNotifying();
  return {
    view: builder.editor.ctx.get(editorViewCtx),
    written: () => {
      reports.serialisationReported(opening.writtenBody());
      return reports.state.fileText;
    },
    parse: (text) => builder.editor.ctx.get(parserCtx)(text),
    close: async () => {
      await builder.destroy();
      root.remove();
    },
  };
}

type Edit = "Enter" | "Backspace" | string;

/** A key pressed, or text typed, with the caret at `pos`, as the engine takes them from the keyboard. */
function press(view: EditorView, pos: number, edit: Edit): void {
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
  if (edit === "Enter" || edit === "Backspace") {
    const event = new KeyboardEvent("keydown", { key: edit, bubbles: true, cancelable: true });
    if (view.someProp("handleKeyDown", (f) => f(view, event))) return;
    // Backspace inside text is the browser's own.
    if (edit === "Backspace") view.dispatch(view.state.tr.delete(pos - 1, pos));
    return;
  }
  const handled = view.someProp("handleTextInput", (f) => f(view, pos, pos, edit, () => view.state.tr.insertText(edit, pos, pos)));
  if (!handled) view.dispatch(view.state.tr.insertText(edit, pos, pos));
}

const SPACE_REFERENCE_RE = /&#(?:x0*(?:20|9)|0*(?:32|9));/gi;

/**
 * What is wrong with the file written after an edit: lines changed outside
 * one top-level block of the file, a file that reads otherwise than the
 * edited document, or a space written as a reference the file lacked.
 */
function faultOf(note: OpenNote, fileText: string, written: string): string | undefined {
  const [was, now] = [fileText.split("\n"), written.split("\n")];
  let head = 0;
  while (head < was.length && head < now.length && was[head] === now[head]) head++;
  let tail = 0;
  while (tail < was.length - head && tail < now.length - head && was[was.length - 1 - tail] === now[now.length - 1 - tail]) tail++;
  const [first, last] = [head, was.length - 1 - tail];
  if (first <= last) {
    const blocks = tokenizeMarkdown(fileText).children.flatMap((child) => (child.position ? [[child.position.start.line - 1, child.position.end.line - 1]] : []));
    if (!blocks.some(([from, to]) => from! <= first && last <= to!)) {
      return `lines ${first + 1}-${last + 1} changed, more than one block: ${JSON.stringify(now.slice(head, now.length - tail).join("\n").slice(0, 200))}`;
    }
  }
  if (saying(note.parse(splitNoteText(written).body)) !== saying(note.view.state.doc)) {
    return `reads otherwise than the edited document: ${JSON.stringify(now.slice(head, now.length - tail).join("\n").slice(0, 200))}`;
  }
  const references = (text: string) => (text.match(SPACE_REFERENCE_RE) ?? []).length;
  if (references(written) > references(fileText)) return `a space written as a reference: ${JSON.stringify(now.slice(head, now.length - tail).join("\n").slice(0, 200))}`;
  return undefined;
}

describe("edits in notes that showed a fault", { timeout: 60_000 }, () => {
  // [what, file, text the caret goes before, the edit, the file expected]
  it.each([
    ["Enter before a space", "# T\n\nHello world again.\n\nNext.\n", " world", "Enter", "# T\n\nHello\n\nworld again.\n\nNext.\n"],
    ["Enter before a tab", "Hello\tworld again.\n", "\tworld", "Enter", "Hello\n\nworld again.\n"],
    ["Enter before two spaces", "Hello  world again.\n\nNext.\n", "  world", "Enter", "Hello\n\nworld again.\n\nNext.\n"],
    ["Enter before a space in a heading", "# Title words\n\nNext.\n", " words", "Enter", "# Title\n\n# words\n\nNext.\n"],
    ["Enter before a space in an item", "- item one two\n- next\n", " two", "Enter", "- item one\n- two\n- next\n"],
    ["Enter before a space in a quote", "> quote one two\n", " two", "Enter", "> quote one\n>\n> two\n"],
    // The dash is escaped so that the new paragraph does not open a list.
    ["Enter before a space and a dash", "Hello - world again.\n", " - world", "Enter", "Hello\n\n\\- world again.\n"],
    ["a letter beside a link over bold text and more", "Before [**bold** rest](https://u.example) after.\n\nOther.\n", "after", "Zq", "Before [**bold** rest](https://u.example) Zqafter.\n\nOther.\n"],
    ["a letter beside a link over two marks", "Before [*a* **b**](https://u.example) after.\n", "after", "Zq", "Before [*a* **b**](https://u.example) Zqafter.\n"],
    ["a letter in a link over bold text", "Before [**bold** rest](https://u.example) after.\n", "rest", "Zq", "Before [**bold** Zqrest](https://u.example) after.\n"],
    ["a letter beside emphasis over a link and more", "Before *[a](https://u.example) b* after.\n", "after", "Zq", "Before *[a](https://u.example) b* Zqafter.\n"],
    [
      "a letter widening a column of a table padded by hand",
      "Intro.\n\n| Name  | Value |\n| ----- | ----- |\n| a     | b     |\n| cc    | dd    |\n\nEnd.\n",
      "cc",
      "Zqqqqqq",
      "Intro.\n\n| Name  | Value |\n| ----- | ----- |\n| a     | b     |\n| Zqqqqqqcc | dd    |\n\nEnd.\n",
    ],
    [
      "a letter in a table without outer pipes",
      "Intro.\n\nName | Value\n--- | ---\na | b\ncc | dd\n\nEnd.\n",
      "dd",
      "Zq",
      "Intro.\n\nName | Value\n--- | ---\na | b\ncc | Zqdd\n\nEnd.\n",
    ],
  ])("%s", async (_what, fileText, before, edit, expected) => {
    const note = await openNote(fileText);
    const { undo } = await import("@milkdown/kit/prose/history");
    try {
      press(note.view, positionOfText(note.view.state.doc, before)!, edit);
      const written = note.written();
      expect(written).toBe(expected);
      expect(faultOf(note, fileText, written)).toBeUndefined();
      undo(note.view.state, note.view.dispatch);
      expect(note.written()).toBe(fileText);
    } finally {
      await note.close();
    }
  });
});

interface Place {
  readonly pos: number;
  readonly edit: Edit;
  readonly kind: string;
}

const WORD_CHAR = /[A-Za-z0-9]/;

/** Seeded places of each kind in the document's text blocks (code aside). */
function placesIn(doc: ProseNode, random: () => number): Place[] {
  const places: Place[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (node.type.spec.code) return false;
    const $start = doc.resolve(pos + 1);
    const path = Array.from({ length: $start.depth }, (_, d) => $start.node(d + 1).type.name).join(" > ");
    const inTable = path.includes("table");
    if (inTable && node.content.size > 0) places.push({ pos: pos + 1 + node.content.size, edit: "Zq", kind: `${path}, end` });
    node.forEach((child, offset) => {
      if (!child.isText) return;
      const text = child.text ?? "";
      const at = pos + 1 + offset;
      if (child.marks.length > 0 && text.length >= 3) places.push({ pos: at + 1 + Math.floor(random() * (text.length - 2)), edit: "Zq", kind: `${path}, in ${child.marks.map((mark) => mark.type.name).join("+")}` });
      if (child.marks.length > 0 || inTable) return;
      for (let k = 1; k + 1 < text.length; k++) {
        if (text[k] !== " " || !WORD_CHAR.test(text[k - 1]!) || !WORD_CHAR.test(text[k + 1]!) || random() > 0.2) continue;
        const edit = (["Enter", "Enter", "Backspace", "Zq"] as const)[Math.floor(random() * 4)]!;
        const after = random() < 0.5;
        places.push({ pos: at + k + (after ? 1 : 0), edit, kind: `${path}, ${edit} ${after ? "after" : "before"} a space` });
      }
    });
    return false;
  });
  return places;
}

describe("edits at seeded places of real notes", { timeout: 300_000 }, () => {
  const nodeModules = join(process.cwd(), "node_modules");
  const plainEndings = (text: string) => !text.includes("\r");
  const real = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter(({ text }) => plainEndings(text));
  // Known to read otherwise once a letter is typed, whatever the write-back does: a reference link
  // whose definition escapes its label or spaces its destination (194, 195), and bold and emphasis
  // closing in one run of five stars (432), which the serialiser writes unreadably.
  const known = new Set([194, 195, 432]);
  const examples = commonMarkExamples.filter(({ markdown, number }) => markdown.length >= 24 && !known.has(number)).map(({ number, markdown }) => ({ name: `CommonMark example ${number}`, text: markdown }));

  it.each([
    ["installed and system notes", 3, 80],
    ["CommonMark examples", 4, 300],
  ] as const)("%s: the block edited alone changes, and the file reads as the editor shows it", async (source, seed, count) => {
    const random = seededRandom(seed);
    const notes = seededSample(source === "CommonMark examples" ? examples : real, count, random);
    const faults: string[] = [];
    const { undo } = await import("@milkdown/kit/prose/history");
    let edits = 0;
    for (const { name, text: fileText } of notes) {
      const note = await openNote(fileText);
      try {
        // Only notes the editor reads as it reads them again can tell whether an edit reads back.
        if (saying(note.parse(splitNoteText(fileText).body)) !== saying(note.view.state.doc)) continue;
        for (const place of seededSample(placesIn(note.view.state.doc, random), 4, random)) {
          edits++;
          press(note.view, place.pos, place.edit);
          const fault = faultOf(note, fileText, note.written());
          if (fault) faults.push(`${name}, ${place.kind}: ${fault}`);
          undo(note.view.state, note.view.dispatch);
          if (note.written() !== fileText) faults.push(`${name}, ${place.kind}: not given back by undo`);
        }
      } finally {
        await note.close();
      }
    }
    // Most examples are too short to hold a place, or read otherwise once written by the editor.
    expect(edits).toBeGreaterThan(count / 8);
    expect(faults).toEqual([]);
  });
});
