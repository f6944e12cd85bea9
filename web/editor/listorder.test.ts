// @vitest-environment jsdom
/**
 * Ordered list labels after changes: the lists a change touched are
 * renumbered as the kit's whole-document walk would, whatever the change.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { seededRandom } from "./realnotes";
import { createDialectPipeline, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
let view: EditorView;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
  view = pipeline.editor.ctx.get(editorViewCtx);
});
afterAll(async () => {
  await pipeline.destroy();
});

function load(markdown: string): void {
  view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, pipeline.parse(markdown).content));
}

/** Every ordered list item whose label is not its number in its list. */
function misnumbered(doc: ProseNode): string[] {
  const wrong: string[] = [];
  doc.descendants((node) => {
    if (node.type.name !== "ordered_list") return true;
    const order = typeof node.attrs.order === "number" ? node.attrs.order : 1;
    node.forEach((item, _offset, index) => {
      if (item.attrs.label !== `${index + order}.` || item.attrs.listType !== "ordered") {
        wrong.push(`${String(item.attrs.label)} at ${index} of a list from ${order}`);
      }
    });
    return true;
  });
  return wrong;
}

/** Positions of the list items of the document. */
function items(doc: ProseNode): Array<{ pos: number; node: ProseNode }> {
  const out: Array<{ pos: number; node: ProseNode }> = [];
  doc.descendants((node, pos) => {
    if (node.type.name === "list_item") out.push({ pos, node });
    return true;
  });
  return out;
}

describe("ordered list labels", () => {
  it("renumber the rest of a list when an item is removed", () => {
    load("Intro\n\n1. a\n2. b\n3. c\n\nOutro\n");
    const second = items(view.state.doc)[1];
    if (!second) throw new Error("no second item");
    view.dispatch(view.state.tr.delete(second.pos, second.pos + second.node.nodeSize));
    expect(items(view.state.doc).map(({ node }) => node.attrs.label)).toEqual(["1.", "2."]);
  });

  it("stay in step after seeded removals, copies and moves of items across lists", () => {
    const random = seededRandom(11);
    load("1. a\n2. b\n   1. x\n   2. y\n3. c\n\npara\n\n5. d\n6. e\n7. f\n\n- g\n- h\n");
    for (let step = 0; step < 200; step++) {
      const all = items(view.state.doc);
      const pick = all[Math.floor(random() * all.length)];
      if (!pick) {
        load("1. a\n2. b\n3. c\n\n- d\n");
        continue;
      }
      const tr = view.state.tr;
      const kind = random();
      if (kind < 0.4 && all.length > 2) tr.delete(pick.pos, pick.pos + pick.node.nodeSize);
      else {
        const target = all[Math.floor(random() * all.length)];
        if (!target) continue;
        tr.insert(kind < 0.7 ? target.pos : target.pos + target.node.nodeSize, pick.node);
      }
      view.dispatch(tr);
      expect(misnumbered(view.state.doc), `step ${step}`).toEqual([]);
    }
  });
});
