/**
 * A selection dragged from one table cell into another takes in those
 * cells whole. As plain text from the middle of one cell to the middle of
 * the next, deleting or typing over it joined the two cells into one: the
 * row lost a cell and every cell after it moved under the next column's
 * header, on screen and in the file. The table engine does this for a drag
 * it follows itself, and for a selection ending at a cell's start; a drag
 * the page reports as a text selection was left as it came.
 */

import { Plugin, TextSelection } from "@milkdown/kit/prose/state";
import { CellSelection, cellAround } from "@milkdown/kit/prose/tables";
import { $prose } from "@milkdown/kit/utils";

export const cellsSelectedWhole = $prose(
  () =>
    new Plugin({
      appendTransaction(transactions, _before, state) {
        const { selection } = state;
        if (!transactions.some((tr) => tr.selectionSet) || !(selection instanceof TextSelection) || selection.empty) return null;
        const anchor = cellAround(selection.$anchor);
        const head = cellAround(selection.$head);
        if (!anchor || !head || anchor.pos === head.pos) return null;
        // Cells of two tables, or of a table and one inside it, are left to the engine's own rules.
        if (anchor.depth !== head.depth || anchor.node(-1) !== head.node(-1)) return null;
        return state.tr.setSelection(new CellSelection(anchor, head));
      },
    }),
);
