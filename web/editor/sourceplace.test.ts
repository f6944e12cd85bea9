// @vitest-environment jsdom
/**
 * Back from source mode with a long note edited there: the visual editor
 * opens the edited text as a long note is opened, its first screen at the
 * place the source view showed, and holds exactly the text typed.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { createMarkdownEditorController, type EditorController } from "./controller";
import { createFeatureBuilder } from "./features";
import { UNDRAWN } from "./opening";
import { systemDocNotes } from "./realnotes";
import { stubEditorPage } from "./testkit";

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
