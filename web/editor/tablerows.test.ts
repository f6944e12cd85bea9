// @vitest-environment jsdom
/**
 * Tables under editing, as the file keeps them: letters typed in a cell,
 * rows added and removed. A table the note writes otherwise than the
 * serialiser pads its columns (not at all, right-aligned numbers, empty
 * cells, no pipes at the edges, a wider row) keeps every row the edit did
 * not touch byte for byte; a table the note pads as the serialiser does
 * stays padded, so widening a column there pads its other rows anew.
 *
 * Set TABLE_NOTES to try more real notes (0 for all).
 */
import { join } from "node:path";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import { addRowAfter, deleteRow } from "@milkdown/kit/prose/tables";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";
import { createDialectPipeline, mountEditor, positionOfText, stubEditorPage, unmountEditors, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubEditorPage();
  pipeline = await createDialectPipeline();
});
afterAll(() => pipeline.destroy());
afterEach(unmountEditors);

const nodeModules = join(import.meta.dirname, "..", "..", "node_modules");
const SAMPLE = Number(process.env.TABLE_NOTES ?? 24);

/** Every cell's text, row by row, of every table of a document: what a person reads in the tables. */
function cellTexts(doc: ProseNode): string[][] {
  const rows: string[][] = [];
  doc.descendants((node) => {
    if (node.type.name === "table_row" || node.type.name === "table_header_row") {
      const row: string[] = [];
      node.forEach((cell) => row.push(cell.textContent));
      rows.push(row);
      return false;
    }
    return true;
  });
  return rows;
}

function caretAfter(view: EditorView, text: string): void {
  const at = positionOfText(view.state.doc, text);
  if (at === undefined) throw new Error(`no "${text}" in the note`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at + text.length)));
}

/** The lines of `after` that differ from those of `before`, where both hold as many. */
function changedLines(before: string, after: string): string[] {
  const [was, now] = [before.split("\n"), after.split("\n")];
  expect(now.length).toBe(was.length);
  return now.filter((line, k) => line !== was[k]);
}

// Tables as people write them by hand, none padded as the serialiser pads; "three" stands in a row of its own.
const HAND_WRITTEN: ReadonlyArray<readonly [string, string]> = [
  ["without spaces inside the pipes", "|Name|Value|\n|-|-|\n|one|two|\n|three|four|\n|five|six|"],
  ["without pipes at the edges", "Name | Value\n---|:---:\none | two\nthree | four\nfive | six"],
  ["with a right-aligned first column", "|   Id | Name  |\n|-----:|:------|\n|    1 | one   |\n|   22 | three |\n|  333 | five, the longest |"],
  ["with empty cells", "| Name |  |  |\n| --- | --- | --- |\n| one |  |  |\n| three |  | x |\n| five |  |  |"],
  ["with escaped pipes, a backslash and code holding a pipe", "| Name | Value |\n|:--|--:|\n| a\\|b | `x\\|y` |\n| three | back\\\\slash |\n| five | `\\|` |"],
  ["with emphasis, a link and an entity", "| Name | Value |\n| --- | --- |\n| *one* | [two](https://example.org/two) |\n| three | &amp; &copy; |\n| _five_ | __six__ |"],
];

describe("a letter typed in a table cell", () => {
  it.each(HAND_WRITTEN)("changes only the row it is typed in, in a table %s", async (_name, table) => {
    const note = `# Table\n\nBefore the table.\n\n${table}\n\nAfter the table.\n`;
    const { view, controller } = await mountEditor(note);
    const cells = cellTexts(view.state.doc);
    caretAfter(view, "three");
    view.dispatch(view.state.tr.insertText("Q"));
    const written = controller.getMarkdown();
    const row = changedLines(note, written);
    expect(row).toHaveLength(1);
    expect(row[0]).toContain("threeQ");
    // The file reads as the editor shows it.
    expect(cellTexts(pipeline.parse(splitNoteText(written).body))).toEqual(cells.map((r) => r.map((cell) => (cell === "three" ? "threeQ" : cell))));
  });

  it("keeps a padded table padded, every row widened with the column", async () => {
    const note = "| Name | Value |\n| ---- | ----- |\n| one  | two   |\n| five | six   |\n";
    const { controller, view } = await mountEditor(note);
    caretAfter(view, "one");
    view.dispatch(view.state.tr.insertText(" more"));
    expect(controller.getMarkdown()).toBe("| Name     | Value |\n| -------- | ----- |\n| one more | two   |\n| five     | six   |\n");
  });

  it("leaves a table written right under a comment right under it", async () => {
    // Padded by hand, one row otherwise than the serialiser pads it: the rows not typed in keep it.
    const note = "Intro.\n\n<!-- prettier-ignore -->\n| Name | Value |\n| ---- | ----- |\n| one  | two   |\n| `x` | y      |\n\nAfter.\n";
    const { controller, view } = await mountEditor(note);
    caretAfter(view, "one");
    view.dispatch(view.state.tr.insertText(" more"));
    expect(controller.getMarkdown()).toBe(
      "Intro.\n\n<!-- prettier-ignore -->\n| Name | Value |\n| ---- | ----- |\n| one more | two   |\n| `x` | y      |\n\nAfter.\n",
    );
  });

  it.each([
    ["added", addRowAfter, (was: string[][]) => [...was.slice(0, 2), ["", ""], ...was.slice(2)]],
    ["removed", deleteRow, (was: string[][]) => [was[0] ?? [], ...was.slice(2)]],
  ] as const)("keeps the other rows' bytes when a row is %s", async (_name, command, rowsAfter) => {
    const table = HAND_WRITTEN[2]?.[1] ?? "";
    const note = `Before.\n\n${table}\n\nAfter.\n`;
    const { view, controller } = await mountEditor(note);
    const cells = cellTexts(view.state.doc);
    caretAfter(view, "one");
    command(view.state, view.dispatch);
    const written = controller.getMarkdown();
    const [was, now] = [note.split("\n"), written.split("\n")];
    // Only the one row comes or goes.
    expect(now.filter((line) => !was.includes(line)).length + was.filter((line) => !now.includes(line)).length).toBe(1);
    expect(cellTexts(pipeline.parse(written))).toEqual(rowsAfter(cells));
  });
});

describe("letters typed in the tables of real notes", () => {
  const hasTable = (text: string) => /\n\|? *:?-+:? *\|/.test(text);
  const all = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((note) => hasTable(note.text));
  const notes = SAMPLE === 0 ? all : all.filter((_note, k) => k % Math.max(1, Math.floor(all.length / SAMPLE)) === 0);

  it("change the table's lines only, only the typed row where the note does not pad the table, and read back as shown", async () => {
    expect(notes.length).toBeGreaterThan(10);
    const faults: string[] = [];
    for (const note of notes) {
      const { view, controller } = await mountEditor(note.text, { whole: true });
      const random = seededRandom(note.text.length);
      // One edit in each of the first three tables: whether a table is padded is the note's own.
      for (let n = 0; n < 3; n++) {
        const cells: number[] = [];
        let table = -1;
        view.state.doc.forEach((child, offset) => {
          if (child.type.name !== "table" || ++table !== n) return;
          child.descendants((node, pos) => {
            if (node.type.name !== "table_cell" && node.type.name !== "table_header") return true;
            cells.push(offset + 1 + pos);
            return false;
          });
        });
        const cellPos = cells[Math.floor(random() * cells.length)];
        const cell = cellPos === undefined ? undefined : view.state.doc.nodeAt(cellPos);
        if (cellPos === undefined || !cell?.firstChild) break;
        const before = controller.getMarkdown();
        const at = cellPos + 2 + Math.floor(random() * (cell.firstChild.content.size + 1));
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).insertText(`Zq${n}`));
        const after = controller.getMarkdown();
        const where = `${note.name}: Zq${n} at ${at}`;
        const [was, now] = [before.split("\n"), after.split("\n")];
        const changed = now.flatMap((line, k) => (line === was[k] ? [] : [k]));
        const tableLine = (line: string | undefined) => /\|/.test(line ?? "");
        const padded = (k: number) => {
          let [start, end] = [k, k];
          while (tableLine(was[start - 1])) start--;
          while (tableLine(was[end + 1])) end++;
          const widths = new Set(was.slice(start, end + 1).map((line) => line.trimEnd().length));
          return widths.size === 1;
        };
        if (now.length !== was.length) faults.push(`${where}: lines came or went`);
        else if (!changed.every((k) => tableLine(was[k]) && tableLine(now[k]))) faults.push(`${where}: a line outside the table changed`);
        else if (changed.length !== 1 && !changed.every((k) => padded(k))) faults.push(`${where}: rows of an unpadded table changed: ${changed.length}`);
        const read = cellTexts(pipeline.parse(splitNoteText(after).body));
        if (JSON.stringify(read) !== JSON.stringify(cellTexts(view.state.doc))) faults.push(`${where}: the file's tables read otherwise than shown`);
        if (faults.length > 0) break;
      }
      await unmountEditors();
    }
    expect(faults).toEqual([]);
  }, 120_000);
});
