// @vitest-environment jsdom
/**
 * Back from source mode with a long note edited there: the visual editor
 * opens the edited text as a long note is opened, its first screen at the
 * place the source view showed, and holds exactly the text typed.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { createMarkdownEditorController, type EditorController } from "./controller";
import { createFeatureBuilder } from "./features";
import { UNDRAWN } from "./opening";
import { seededRandom, systemDocNotes } from "./realnotes";
import { positionOfText, stubEditorPage } from "./testkit";

beforeAll(() => {
  stubEditorPage();
});

const controllers: EditorController[] = [];
afterEach(async () => {
  for (const controller of controllers.splice(0)) await controller.destroy();
  document.body.replaceChildren();
});

async function mount(value: string): Promise<{ controller: EditorController; view: () => EditorView; reported: string[] }> {
  const root = document.createElement("div");
  document.body.append(root);
  let builder: ReturnType<typeof createFeatureBuilder> | undefined;
  const errors: Error[] = [];
  const reported: string[] = [];
  const controller = createMarkdownEditorController({
    root,
    value,
    createEngine: (holder, body) => (builder = createFeatureBuilder(holder, body)),
    onChange: (text) => reported.push(text),
    onError: (error) => errors.push(error),
  });
  controllers.push(controller);
  await controller.mount();
  if (!builder || errors.length > 0) throw errors[0] ?? new Error("The editor did not mount.");
  const kit = builder;
  return { controller, view: () => kit.editor.ctx.get(editorViewCtx), reported };
}

/** A long note of real text with headings to find the place by. */
function longNote(): string {
  const parts = ["# A long note", ""];
  let n = 0;
  for (const note of systemDocNotes()) {
    parts.push(`## Part ${++n} of the note`, "", note.text.replace(/^#+ /gm, "").trim(), "");
    if (parts.join("\n").length > 400_000) break;
  }
  return parts.join("\n");
}

describe("back from source mode", () => {
  it.each([
    ["LF", (text: string) => text],
    ["CRLF", (text: string) => text.replace(/\n/g, "\r\n")],
    ["CRLF, byte-order mark first,", (text: string) => `\uFEFF${text.replace(/\n/g, "\r\n")}`],
  ])("opens a long %s note edited there at the place read, the rest undrawn, the caret where it was, the text exact", async (_name, endings) => {
    const original = endings(longNote());
    const { controller, view } = await mount(original);
    // What the source view shows: no byte-order mark, LF line breaks.
    const shown = original.replace(/\r\n/g, "\n").replace(/^\uFEFF/, "");
    const top = shown.indexOf("\n## Part ", 150_000) + 1;
    const heading = shown.slice(top, shown.indexOf("\n", top));
    expect(top).toBeGreaterThan(150_000);
    // Typed in source mode below the heading: a new paragraph, then the caret after its words.
    const lineEnd = shown.indexOf("\n", top) + 1;
    const typedShown = `${shown.slice(0, lineEnd)}\nTyped in the source of the note\n${shown.slice(lineEnd)}`;
    const edited = endings(typedShown);
    const caret = lineEnd + "\nTyped in the source".length;

    controller.openMarkdownAt(edited, { top, caret });

    const { doc, selection } = view().state;
    expect(doc.firstChild?.type.name).toBe(UNDRAWN);
    // The first screen starts with the part holding the heading read: the heading is drawn, in view once placed.
    const drawnAfterStretch: string[] = [];
    doc.forEach((block, _offset, index) => {
      if (index > 0 && block.type.name !== UNDRAWN && drawnAfterStretch.length < 400) drawnAfterStretch.push(block.textContent);
    });
    expect(drawnAfterStretch).toContain(heading.slice(3));
    let drawnText = 0;
    doc.forEach((block) => (drawnText += block.type.name === UNDRAWN ? 0 : block.textContent.length));
    expect(drawnText).toBeLessThan(40_000);
    const $caret = doc.resolve(selection.from);
    expect($caret.parent.textContent).toBe("Typed in the source of the note");
    expect($caret.parentOffset).toBe("Typed in the source".length);
    expect(controller.getMarkdown()).toBe(edited);
  });

  it("writes a later edit back into the text edited in source mode, and loses nothing", async () => {
    const original = longNote();
    const { controller, view, reported } = await mount(original);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const top = original.indexOf("## Part 5 of the note");
    const edited = `${original.slice(0, top)}A line typed in source mode.\n\n${original.slice(top)}`;
    controller.openMarkdownAt(edited, { top: top + "A line typed in source mode.\n\n".length, caret: top });
    const v = view();
    v.dispatch(v.state.tr.insertText("!", v.state.selection.from));
    const expected = edited.replace("## Part 5 of the note", "## !Part 5 of the note");
    expect(controller.getMarkdown()).toBe(expected);
    expect(reported.at(-1) ?? expected).toBe(expected);
  });
});

describe("the caret taken to source mode", () => {
  /** The text the source view shows of a file text: LF line breaks, no byte-order mark. */
  const shownOf = (text: string) => text.replace(/^\uFEFF/, "").replace(/\r\n/g, "\n");

  // The note with "‸" where the source caret should stand, and the words the visual caret stands after (or, with
  // a leading "^", before), as found first in one text of the document.
  it.each([
    ["after emphasis", "# Title\n\nSome *emphasised‸* words and more.\n", "emphasised"],
    ["in a list item after a link", "- one [link](https://example.org/one) one‸\n- two\n", " one"],
    ["in a table cell", "| a | b |\n| - | - |\n| one | two‸ |\n", "two"],
    ["at a block's start", "# Title\n\nFirst.\n\n‸Second words.\n", "^Second"],
    ["past front matter holding the same words", "---\ntitle: Same words again\n---\n# Same words again‸\n\nSame words again.\n", "Same words again"],
    ["in a CRLF note with a byte-order mark", "\uFEFF# Title\r\n\r\nOne line\r\nand its‸ second.\r\n", "and its"],
  ])("stands at the same words %s", async (_name, marked, words) => {
    const note = marked.replace("‸", "");
    const { controller, view } = await mount(note);
    const doc = view().state.doc;
    const found = positionOfText(doc, words.replace(/^\^/, ""));
    if (found === undefined) throw new Error(`no "${words}" in the document`);
    // The words after the caret of the first case stand in the text after the emphasis.
    const head = words.startsWith("^") ? found : found + words.length;
    view().dispatch(view().state.tr.setSelection(TextSelection.create(doc, head)));
    expect(controller.sourceCaret(shownOf(note))).toBe(shownOf(marked).indexOf("‸"));
  });

  it("puts the caret where the visual editor types, or across the markup beside it, in real notes", async () => {
    const faults: string[] = [];
    let placed = 0;
    for (const note of systemDocNotes().filter((_note, k) => k % 4 === 0).slice(0, 24)) {
      const { controller, view } = await mount(note.text);
      const random = seededRandom(note.text.length);
      for (let n = 0; n < 6; n++) {
        const blocks: Array<{ from: number; to: number }> = [];
        view().state.doc.descendants((node, pos) => {
          if (node.isTextblock && node.content.size > 0) blocks.push({ from: pos + 1, to: pos + 1 + node.content.size });
          return !node.isTextblock;
        });
        const block = blocks[Math.floor(random() * blocks.length)];
        if (!block) break;
        const head = block.from + Math.floor(random() * (block.to - block.from + 1));
        const state = view().state;
        view().dispatch(state.tr.setSelection(TextSelection.create(state.doc, head)));
        const before = controller.getMarkdown();
        const caret = controller.sourceCaret(shownOf(before));
        // Typed in the visual editor, and in the source at the caret taken there.
        view().dispatch(view().state.tr.insertText("Q"));
        const visual = controller.getMarkdown();
        view().dispatch(view().state.tr.delete(head, head + 1));
        const shown = shownOf(before);
        // Only where the visual editor adds the one letter and nothing else can the two be compared.
        if (caret === undefined || visual.length !== before.length + 1) continue;
        placed++;
        // Where the visual editor put the letter; at the edge of code or a link the caret may stand on
        // the other side of its markup (or of the line break before it).
        const typed = shownOf(visual);
        let at = 0;
        while (at < shown.length && shown[at] === typed[at]) at++;
        const between = shown.slice(Math.min(at, caret), Math.max(at, caret));
        if (typed !== shown.slice(0, at) + "Q" + shown.slice(at) || !/^[\s`*_~[\]()<>\\]*$/.test(between)) faults.push(`${note.name}: caret at ${head} went to ${JSON.stringify(shown.slice(Math.max(0, caret - 20), caret + 20))}`);
      }
      await controller.destroy();
    }
    expect(placed).toBeGreaterThan(30);
    expect(faults).toEqual([]);
  });
});
