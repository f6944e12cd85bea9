// @vitest-environment jsdom
/**
 * The drawn caret's mark in the document, carried from state to state:
 * it stands at the document's start whenever the selection is a plain
 * cursor, as the kit's own would, whatever the edits did around the start.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import { AllSelection, TextSelection, type EditorState } from "@milkdown/kit/prose/state";
import type { DecorationSet, EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { createDialectBuilder, stubIntersectionObserver } from "./testkit";

beforeAll(() => {
  stubIntersectionObserver();
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const destroys: Array<() => Promise<unknown>> = [];
afterEach(async () => {
  for (const destroy of destroys.splice(0)) await destroy();
  document.body.replaceChildren();
});

async function editorWith(markdown: string): Promise<EditorView> {
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root, markdown);
  await builder.create();
  destroys.push(() => builder.destroy());
  return builder.editor.ctx.get(editorViewCtx);
}

/** Where the drawn caret's widgets stand in the state's decorations. */
function caretMarks(state: EditorState): number[] {
  const plugin = state.plugins.find((p) => /^prosemirror-virtual-cursor\$/.test((p as unknown as { key: string }).key));
  if (!plugin) throw new Error("The editor has no drawn caret.");
  const set = plugin.props.decorations?.call(plugin, state) as DecorationSet | null | undefined;
  return (set?.find() ?? []).map((mark) => mark.from);
}

describe("the drawn caret's mark", () => {
  it("stays at the start through typing, edits at the start and selections, and goes for a range", async () => {
    const view = await editorWith("# Title\n\nFirst paragraph.\n\nLast paragraph.\n");
    const cursorAt = (pos: number) => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
    const steps: Array<[string, () => void, number[]]> = [
      ["a cursor in the last paragraph", () => cursorAt(view.state.doc.content.size - 2), [0]],
      ["a letter typed there", () => view.dispatch(view.state.tr.insertText("x")), [0]],
      ["the first block deleted", () => view.dispatch(view.state.tr.delete(0, view.state.doc.child(0).nodeSize)), [0]],
      [
        "a block put before the first",
        () => view.dispatch(view.state.tr.insert(0, view.state.schema.node("paragraph", null, view.state.schema.text("New")))),
        [0],
      ],
      ["a range selected", () => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 1, 3))), []],
      ["the range typed over", () => view.dispatch(view.state.tr.insertText("y")), [0]],
      ["everything selected", () => view.dispatch(view.state.tr.setSelection(new AllSelection(view.state.doc))), []],
      ["everything typed over", () => view.dispatch(view.state.tr.replaceSelectionWith(view.state.schema.text("z"))), [0]],
    ];
    for (const [name, step, expected] of steps) {
      step();
      expect(caretMarks(view.state), name).toEqual(expected);
    }
  });
});
