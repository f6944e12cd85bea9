// @vitest-environment jsdom
// Ctrl+End, and the other ways to the end of a note, in notes that end in
// a list, a quote, code, a table, a callout or a kept-source block: what is
// typed there is what lands on disk, and where a person meant it.
import { join } from "node:path";
import { editorViewCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createMarkdownEditorController } from "./controller";
import { createFeatureBuilder } from "./features";
import { createDialectPipeline, stubIntersectionObserver, type DialectPipeline } from "./testkit";
import { generatedOutline, generatedQuote, realMarkdownNotes, systemDocNotes } from "./realnotes";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubIntersectionObserver();
  // The drawn caret places itself by the layout, which jsdom does not have.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
  document.body.replaceChildren();
});

/** The file after opening `fileText` in the app's editor, doing `act` in it and letting the write-back carry it. */
async function written(fileText: string, act: (view: EditorView) => void): Promise<string> {
  const root = document.createElement("div");
  document.body.append(root);
  const errors: Error[] = [];
  let builder: ReturnType<typeof createFeatureBuilder> | undefined;
  const controller = createMarkdownEditorController({
    root,
    value: fileText,
    // The drawn caret measures the layout, which jsdom does not have.
    createEngine: (holder, body) => (builder = createFeatureBuilder(holder, body, { virtualCursor: false })),
    onChange: () => undefined,
    onError: (error) => errors.push(error),
  });
  try {
    await controller.mount();
    if (!builder || errors.length > 0) throw errors[0] ?? new Error("The editor did not mount.");
    // Change reports start in the first turn after mount.
    await settle();
    act(builder.editor.ctx.get(editorViewCtx));
    // The drawing a jump leaves for the next turns runs before the editor goes.
    await settle();
    return controller.getMarkdown();
  } finally {
    await controller.destroy();
    root.remove();
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

function key(view: EditorView, init: KeyboardEventInit): void {
  view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
}

/** Text typed as the engine takes it from the keyboard. */
function type(view: EditorView, text: string): void {
  const { from, to } = view.state.selection;
  const handled = view.someProp("handleTextInput", (f) => f(view, from, to, text, () => view.state.tr.insertText(text, from, to)));
  if (!handled) view.dispatch(view.state.tr.insertText(text, from, to));
}

// Twice, as a person goes back and forth: the first key's own step may add the empty line below a last block.
const endAndType = (view: EditorView) => {
  key(view, { key: "End", ctrlKey: true });
  key(view, { key: "Home", ctrlKey: true });
  key(view, { key: "End", ctrlKey: true });
  type(view, "zq");
};

/** Where `after` is `before` with `typed` put in at one place; undefined where it is anything else. */
function insertedAt(before: string, after: string, typed: string): number | undefined {
  if (after.length !== before.length + typed.length) return undefined;
  let at = 0;
  while (at < before.length && before[at] === after[at]) at++;
  return after.slice(at, at + typed.length) === typed && after.slice(at + typed.length) === before.slice(at) ? at : undefined;
}

/**
 * Whether `after` is `before` with `typed` put in on one line and nothing
 * else changed, but for the spaces that keep an aligned table's columns
 * in line on that line.
 */
function typedOnOneLine(written: string, edited: string, typed: string): boolean {
  if (insertedAt(written, edited, typed) !== undefined) return true;
  const before = written.split("\n");
  const after = edited.split("\n");
  const changed = before.flatMap((line, index) => (line === after[index] ? [] : [index]));
  if (before.length !== after.length || changed.length !== 1) return false;
  const index = changed[0] ?? 0;
  const squeezed = (line: string) => line.replace(/ +/g, " ");
  const line = after[index] ?? "";
  return /^\|.*\|$/.test(line) && squeezed(line.replace(typed, "")) === squeezed(before[index] ?? "");
}

/** The text of the last text block of the note as read. */
function lastText(doc: ProseNode): string {
  let text = "";
  doc.descendants((node) => {
    if (node.isTextblock) text = node.textContent;
    return !node.isTextblock;
  });
  return text;
}

const LAST_BLOCK_KINDS = ["bullet_list", "ordered_list", "blockquote", "code_block", "table", "tarnel_callout"];

/** Real notes ending in each kind of block, a few of each; the same on every run. */
function realNotesEndingIn(): Array<readonly [string, string]> {
  const notes = [...realMarkdownNotes(join(process.cwd(), "node_modules")), ...systemDocNotes()];
  const taken = new Map<string, number>();
  const out: Array<readonly [string, string]> = [];
  for (const note of notes) {
    const kind = pipeline.parse(splitNoteText(note.text).body).lastChild?.type.name ?? "";
    if (!LAST_BLOCK_KINDS.includes(kind) || (taken.get(kind) ?? 0) >= 2) continue;
    taken.set(kind, (taken.get(kind) ?? 0) + 1);
    out.push([`${note.name} (${kind})`, note.text]);
  }
  return out;
}

describe("typing after Ctrl+End", { timeout: 120_000 }, () => {
  it("continues the last text of real notes ending in a list, quote, code or table, and changes nothing else on disk", async () => {
    const notes = realNotesEndingIn();
    expect(new Set(notes.map(([name]) => /\((\w+)\)$/.exec(name)?.[1])).size).toBeGreaterThanOrEqual(4);
    for (const [name, text] of notes) {
      const after = await written(text, endAndType);
      expect([name, typedOnOneLine(text, after, "zq")]).toEqual([name, true]);
      expect([name, lastText(pipeline.parse(splitNoteText(after).body)).endsWith("zq")]).toEqual([name, true]);
    }
  });

  it.each<readonly [string, string, string]>([
    // A long outline is drawn in stretches; its end is drawn by the key.
    ["a long outline", generatedOutline(3, 3000), ""],
    ["a loose numbered outline", generatedOutline(5, 300, { ordered: true, loose: true }), ""],
    ["a short outline", generatedOutline(3, 40), ""],
    ["a long quote", generatedQuote(4, 2000, false), ""],
    ["a callout", "Text\n\n> [!note] Title\n> body line\n", "> body linezq\n"],
    ["a fence", "Text\n\n```js\ncode();\n```\n", "code();zq\n```\n"],
    ["a fence left open", "Text\n\n```js\ncode();\n", "code();zq\n"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 22 |\n", "| 1 | 22zq |\n"],
    ["a list in a quote in a list", "- a\n  > - b\n  >   - c\n", "  >   - czq\n"],
    ["a list ending in a lazy line", "- a\n  - b\nlazy words\n", "lazy wordszq\n"],
  ])("goes to the end of the last text of %s", async (_name, text, tail) => {
    const after = await written(text, endAndType);
    expect(insertedAt(text, after, "zq")).toBeDefined();
    if (tail) expect(after.endsWith(tail)).toBe(true);
    else expect(lastText(pipeline.parse(after)).endsWith("zq")).toBe(true);
  });

  it("puts what is typed after a last kept-source block in a paragraph of its own, the block untouched", async () => {
    const text = "Intro\n\n- a\n- b\n\n<div>\nraw\n</div>\n";
    expect(await written(text, endAndType)).toBe(`${text}\nzq\n`);
  });

  it.each<readonly [string, string]>([
    ["a list", "- a\n- b\n"],
    ["a quote", "> a\n> b\n"],
    ["a fence", "```\ncode\n```\n"],
    ["a table", "| a | b |\n|---|---|\n| 1 | 22 |\n"],
    ["a callout", "> [!note] Title\n> body\n"],
  ])("writes a paragraph of its own after %s for text typed on the empty line below it", async (_name, text) => {
    // The line below a last block, as a click there or ArrowDown from the last line finds it.
    const after = await written(text, (view) => {
      view.dispatch(view.state.tr.setMeta("addToHistory", false));
      const { doc } = view.state;
      expect(doc.lastChild?.type.name).toBe("paragraph");
      view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, doc.content.size - 1)));
      type(view, "zq");
    });
    expect(after).toBe(`${text}\nzq\n`);
  });
});
