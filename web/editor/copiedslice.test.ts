// @vitest-environment jsdom
/**
 * Part of a list cut and pasted within the note: a selection that ends at
 * the start of the next item takes no empty item along, on the clipboard
 * or in the paste.
 */
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { fakeClipboard, fireClipboardEvent, mountEditor, positionOfText, stubEditorPage, unmountEditors } from "./testkit";

beforeAll(() => stubEditorPage());

afterEach(async () => expect(await unmountEditors()).toEqual([]));

const mount = (value: string) => mountEditor(value, { whole: true });

function pressEnter(view: EditorView): void {
  view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 13, bubbles: true, cancelable: true }));
}

/** The text of every list item, at any depth, in order. */
function items(doc: ProseNode): string[] {
  const found: string[] = [];
  doc.descendants((node) => {
    if (node.type.name === "list_item") found.push(node.firstChild?.textContent ?? "");
    return !node.isTextblock;
  });
  return found;
}

const NOTE = "Intro\n\n- alpha one\n- beta two\n- gamma three\n- delta four\n\nOutro here\n";

describe("part of a list cut up to the start of the next item", () => {
  it("goes to the clipboard without an empty item", async () => {
    const { view } = await mount(NOTE);
    const { doc } = view.state;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, positionOfText(doc, "beta")!, positionOfText(doc, "delta")!)));
    const board = fakeClipboard();
    fireClipboardEvent(view, "cut", board);
    expect(board.data["text/plain"]).toBe("- beta two\n- gamma three\n");
    expect(items(view.state.doc)).toEqual(["alpha one", "delta four"]);
  });

  it.each([
    ["at the end of an item", "delta four", 10, false, "- alpha one\n- delta fourbeta two\n- gamma three\n"],
    ["into a new item after the last", "delta four", 10, true, "- alpha one\n- delta four\n- beta two\n- gamma three\n"],
    ["at the start of an item", "alpha one", 0, false, "- beta two\n- gamma three\n- alpha one\n- delta four\n"],
    ["at the end of the first item", "alpha one", 9, false, "- alpha onebeta two\n- gamma three\n- delta four\n"],
  ])("and pasted %s adds no empty item", async (_name, text, offset, enter, list) => {
    const { view, controller } = await mount(NOTE);
    const { doc } = view.state;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, positionOfText(doc, "beta")!, positionOfText(doc, "delta")!)));
    const board = fakeClipboard();
    fireClipboardEvent(view, "cut", board);
    const cut = view.state.doc;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(cut, positionOfText(cut, text)! + offset)));
    if (enter) pressEnter(view);
    fireClipboardEvent(view, "paste", board);
    expect(controller.getMarkdown()).toBe(`Intro\n\n${list}\nOutro here\n`);
  });
});

describe("items of real notes' lists cut and pasted in the same note", () => {
  it("keep their number: none empty is added", async () => {
    const random = seededRandom(58);
    // Notes with a list of three items or more.
    const listed = /(?:^[-*+] \S.*\n){3}/m;
    const notes = realMarkdownNotes(join(process.cwd(), "node_modules")).filter(({ text }) => listed.test(text));
    const picked = notes.filter(() => random() < 0.04).slice(0, 16);
    let moves = 0;
    for (const { name, text } of picked) {
      const { view, controller } = await mount(text);
      for (let round = 0; round < 3; round++) {
        // The first text block of each item of a top-level list of three or more.
        const starts: number[][] = [];
        view.state.doc.forEach((node, offset) => {
          if (!/list/.test(node.type.name) || node.childCount < 3) return;
          const list: number[] = [];
          node.forEach((item, itemOffset) => {
            if (item.firstChild?.isTextblock && item.firstChild.content.size > 0) list.push(offset + 1 + itemOffset + 2);
          });
          if (list.length === node.childCount) starts.push(list);
        });
        const list = starts[Math.floor(random() * starts.length)];
        if (!list) break;
        const first = Math.floor(random() * (list.length - 1));
        const end = first + 1 + Math.floor(random() * (list.length - 1 - first));
        const before = items(view.state.doc);
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, list[first]!, list[end]!)));
        const board = fakeClipboard();
        fireClipboardEvent(view, "cut", board);
        expect([name, board.data["text/plain"]?.split("\n").some((line) => /^\s*(?:[-*+]|\d+[.)])\s*$/.test(line))]).toEqual([name, false]);
        // Somewhere in a list: the end of an item, or a new item after it.
        const left = items(view.state.doc).length;
        let target: number | undefined;
        let seen = 0;
        const wanted = Math.floor(random() * left);
        view.state.doc.descendants((node, pos) => {
          if (node.type.name === "list_item" && seen++ === wanted && node.childCount === 1 && node.firstChild?.isTextblock) target = pos + node.nodeSize - 2;
          return target === undefined && !node.isTextblock;
        });
        if (target === undefined) break;
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, target)));
        const enter = random() < 0.5;
        if (enter) pressEnter(view);
        fireClipboardEvent(view, "paste", board);
        const after = items(view.state.doc);
        const empty = (texts: string[]): number => texts.filter((item) => item === "").length;
        // Pasted at an item's end, the first item pasted runs on in it, as the cut's open start asks.
        const joined = enter ? 0 : 1;
        expect([name, after.length - empty(after)]).toEqual([name, before.length - empty(before) - joined]);
        expect([name, empty(after)]).toEqual([name, empty(before)]);
        moves++;
      }
      await controller.destroy();
    }
    expect(moves).toBeGreaterThan(15);
  }, 120_000);
});
