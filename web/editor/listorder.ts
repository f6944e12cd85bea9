/**
 * The numbers shown on ordered list items, kept in step after each change
 * by looking only at the lists the change touched.
 *
 * The kit's own keeper walks the whole document after every transaction,
 * which on a long note is work on each keystroke that grows with the note.
 * A list's labels can only go out of step where the document changed, and
 * the parse numbers every list correctly, so the lists around the changed
 * ranges are all there is to renumber. The rules per list are the kit's.
 */

import { bulletListSchema, listItemSchema, orderedListSchema } from "@milkdown/kit/preset/commonmark";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";

/** The ranges of the final document that the transactions changed. */
export function changedRanges(transactions: readonly Transaction[]): Array<readonly [number, number]> {
  const ranges: Array<[number, number]> = [];
  for (const tr of transactions) {
    // Ranges found so far move with this transaction's steps.
    for (const range of ranges) {
      range[0] = tr.mapping.map(range[0], -1);
      range[1] = tr.mapping.map(range[1], 1);
    }
    tr.mapping.maps.forEach((map, index) => {
      const rest = tr.mapping.slice(index + 1);
      map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
        ranges.push([rest.map(newStart, -1), rest.map(newEnd, 1)]);
      });
    });
  }
  return ranges;
}

export const keepListOrder = $prose((ctx) => {
  const append = (transactions: readonly Transaction[], _old: EditorState, state: EditorState): Transaction | null => {
    if (!state.selection || transactions.some((tr) => tr.getMeta("addToHistory") === false || !tr.isGeneric)) {
      return null;
    }
    const orderedList = orderedListSchema.type(ctx);
    const bulletList = bulletListSchema.type(ctx);
    const listItem = listItemSchema.type(ctx);
    const doc = state.doc;

    // Every list that holds or touches a changed range, by position.
    const lists = new Map<number, ProseNode>();
    for (const [from, to] of changedRanges(transactions)) {
      const start = Math.max(0, Math.min(from, to) - 1);
      const end = Math.min(doc.content.size, Math.max(from, to) + 1);
      doc.nodesBetween(start, end, (node, pos) => {
        if (node.type === orderedList || node.type === bulletList) lists.set(pos, node);
        return true;
      });
    }

    let tr = state.tr;
    let changed = false;
    const label = (item: ProseNode, pos: number, index: number, order: number) => {
      const attrs = { ...item.attrs };
      let differs = false;
      if (attrs.listType !== "ordered") {
        attrs.listType = "ordered";
        differs = true;
      }
      const expected = `${index + order}.`;
      if (attrs.label !== expected) {
        attrs.label = expected;
        differs = true;
      }
      if (differs) {
        tr = tr.setNodeMarkup(pos, undefined, attrs);
        changed = true;
      }
    };
    for (const [pos, list] of lists) {
      if (list.type === bulletList) {
        // A bullet list whose first item became ordered turns into an ordered list.
        const first = list.maybeChild(0);
        if (first?.type !== listItem || first.attrs.listType !== "ordered") continue;
        tr = tr.setNodeMarkup(pos, orderedList, { spread: true });
        changed = true;
      }
      const order = list.type === orderedList && typeof list.attrs.order === "number" ? list.attrs.order : 1;
      list.forEach((item, offset, index) => {
        if (item.type === listItem) label(item, pos + 1 + offset, index, order);
      });
    }
    return changed ? tr.setMeta("addToHistory", false) : null;
  };
  return new Plugin({ key: new PluginKey("TARNEL_KEEP_LIST_ORDER"), appendTransaction: append });
});
