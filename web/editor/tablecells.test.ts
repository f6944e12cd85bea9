// @vitest-environment jsdom
/**
 * A selection dragged across table cells of a real README (its benchmark
 * tables), as the page reports a mouse drag: a text selection from inside
 * one cell to inside another. Deleting or typing over it leaves every row
 * with its cells under their own headers; only the cells selected change,
 * and Undo gives the file's bytes back.
 */
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { mountEditor, stubEditorPage, unmountEditors } from "./testkit";

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
const ENTITIES = readFileSync(join(nodeModules, "entities", "readme.md"), "utf8");

beforeAll(stubEditorPage);
afterEach(unmountEditors);

function press(view: EditorView, key: string, { ctrl = false } = {}): void {
  view.dom.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: ctrl, bubbles: true, cancelable: true }));
}

function type(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const insert = () => view.state.tr.insertText(ch, from, to);
    if (!view.someProp("handleTextInput", (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
  }
}

/** The cells of the table row of `text` that starts with `rowStart`, trimmed. */
function cellsOf(text: string, rowStart: string): string[] {
  const row = text.split("\n").find((line) => line.startsWith(rowStart));
  if (row === undefined) throw new Error(`no row "${rowStart}"`);
  return row.split("|").slice(1, -1).map((cell) => cell.trim());
}

/** Position `offset` characters into the `nth` text reading `text`. */
function positionIn(view: EditorView, text: string, offset: number, nth = 0): number {
  let found: number | undefined;
  let seen = 0;
  view.state.doc.descendants((node, pos) => {
    if (found !== undefined) return false;
    if (node.isText && node.text?.includes(text) && seen++ === nth) found = pos + node.text.indexOf(text) + offset;
    return true;
  });
  if (found === undefined) throw new Error(`no "${text}"`);
  return found;
}

describe("a selection across table cells", () => {
  const ROW = "| html-entities 2.6.0  |";
  const before = cellsOf(ENTITIES, ROW);

  it.each([
    ["Backspace", (view: EditorView) => press(view, "Backspace")],
    ["Delete", (view: EditorView) => press(view, "Delete")],
    ["typing", (view: EditorView) => type(view, "Zq")],
  ])("%s over it keeps the row's cells in their columns", async (_name, act) => {
    const { view, controller } = await mountEditor(ENTITIES, { whole: true });
    // From inside "5.5× slower" to inside the next cell's "61× slower", as a drag leaves it.
    const from = positionIn(view, "5.5× slower", 2);
    const to = positionIn(view, "61× slower", 3);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, to)));
    act(view);
    const after = controller.getMarkdown();
    const cells = cellsOf(after, ROW);
    // The first column and the columns after the two selected are as they were.
    expect(cells).toHaveLength(before.length);
    expect([cells[0], ...cells.slice(3)]).toEqual([before[0], ...before.slice(3)]);
    // Every other line of the note is as it was.
    expect(after.split("\n").filter((line) => !line.startsWith(ROW))).toEqual(
      ENTITIES.split("\n").filter((line) => !line.startsWith(ROW)),
    );
    press(view, "z", { ctrl: true });
    expect(controller.getMarkdown()).toBe(ENTITIES);
  });

  it("inside one cell stays a selection of its text", async () => {
    const { view, controller } = await mountEditor(ENTITIES, { whole: true });
    const from = positionIn(view, "5.5× slower", 0);
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, from + 3)));
    press(view, "Backspace");
    expect(cellsOf(controller.getMarkdown(), ROW)).toEqual(["html-entities 2.6.0", "× slower", ...before.slice(2)]);
  });
});
