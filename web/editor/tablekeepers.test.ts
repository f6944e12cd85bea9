// @vitest-environment jsdom
/**
 * The table keepers still keep the tables a change touches: a cell takes
 * its column's alignment from the header cell, and a row left short of a
 * cell is filled again, in a note where other tables stand untouched.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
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

const TABLE = "| a | b |\n| :-- | --: |\n| 1 | 2 |\n| 3 | 4 |\n";

async function editorWith(markdown: string): Promise<EditorView> {
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root, markdown);
  await builder.create();
  destroys.push(() => builder.destroy());
  return builder.editor.ctx.get(editorViewCtx);
}

/** Each table of the document with its position. */
function tables(doc: ProseNode): Array<{ node: ProseNode; pos: number }> {
  const found: Array<{ node: ProseNode; pos: number }> = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "table") found.push({ node, pos });
    return node.type.name !== "table";
  });
  return found;
}

describe("the table keepers", () => {
  it("give a touched table's cells their header's alignment and leave the other tables alone", async () => {
    const view = await editorWith(`${TABLE}\nBetween.\n\n${TABLE}`);
    const second = tables(view.state.doc)[1];
    if (!second) throw new Error("The note has no second table.");
    // The first body cell of the second table's first column.
    const row = second.node.child(1);
    const cellPos = second.pos + 1 + second.node.child(0).nodeSize + 1;
    view.dispatch(view.state.tr.setNodeMarkup(cellPos, undefined, { ...row.child(0).attrs, alignment: "center" }));
    const [first, after] = tables(view.state.doc);
    expect(after?.node.child(1).child(0).attrs["alignment"]).toBe("left");
    expect(first?.node.child(1).child(0).attrs["alignment"]).toBe("left");
  });

  it("fill a row a change left short of a cell", async () => {
    const view = await editorWith(`Before.\n\n${TABLE}`);
    const table = tables(view.state.doc)[0];
    if (!table) throw new Error("The note has no table.");
    const rowPos = table.pos + 1 + table.node.child(0).nodeSize;
    const row = table.node.child(1);
    // The row's second cell taken out.
    const cellStart = rowPos + 1 + row.child(0).nodeSize;
    view.dispatch(view.state.tr.delete(cellStart, cellStart + row.child(1).nodeSize));
    const fixed = tables(view.state.doc)[0]?.node;
    expect(fixed?.child(1).childCount).toBe(2);
  });
});
