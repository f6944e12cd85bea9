/**
 * The table keepers that run after every change, looking only at the
 * tables the change touched.
 *
 * Two of the kit's plugins check tables after each transaction: the one
 * that keeps every cell aligned as its column's header cell, and the table
 * engine's repair of broken tables. Both find what changed by comparing the
 * old document with the new one child by child, which on a long note is
 * work on each keystroke that grows with the note. A table can only go out
 * of step where the document changed, so the ranges of the transactions'
 * steps are all there is to look at. The rules per table are theirs.
 */

import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { TableMap } from "@milkdown/kit/prose/tables";
import { $prose } from "@milkdown/kit/utils";
import { swappingKitPlugin } from "./kitplugins";
import { changedRanges } from "./listorder";

/** The nodes of `doc` that hold or touch a changed range: each once, outermost first, `visit` deciding whether to go into one. */
function nodesAroundChanges(
  doc: ProseNode,
  transactions: readonly Transaction[],
  visit: (node: ProseNode, pos: number) => boolean,
): void {
  // Whether each node visited so far was gone into, by position: ranges may share nodes.
  const seen = new Map<number, boolean>();
  for (const [from, to] of changedRanges(transactions)) {
    const start = Math.max(0, Math.min(from, to) - 1);
    const end = Math.min(doc.content.size, Math.max(from, to) + 1);
    doc.nodesBetween(start, end, (node, pos) => {
      const entered = seen.get(pos);
      if (entered !== undefined) return entered;
      const enter = visit(node, pos);
      seen.set(pos, enter);
      return enter;
    });
  }
}

/** The index of `node` among the children of `parent`, as the kit's keeper finds it. */
function childIndex(node: ProseNode, parent: ProseNode): number {
  let index = 0;
  parent.forEach((child, _offset, i) => {
    if (child === node) index = i;
  });
  return index;
}

/**
 * Every cell of a changed table takes its column's alignment from the
 * header row's cell: the kit's `keepTableAlignPlugin`, over the tables the
 * transactions touched.
 */
export const keepTableAlignment = $prose(
  () =>
    new Plugin({
      key: new PluginKey("TARNEL_KEEP_TABLE_ALIGNMENT"),
      appendTransaction: (transactions: readonly Transaction[], oldState: EditorState, state: EditorState) => {
        if (oldState.doc === state.doc) return null;
        const { doc } = state;
        let tr: Transaction | undefined;
        const check = (node: ProseNode, pos: number) => {
          if (node.type.name !== "table_cell") return;
          const $pos = doc.resolve(pos);
          const row = $pos.node($pos.depth);
          const headerRow = $pos.node($pos.depth - 1).firstChild;
          if (!headerRow) return;
          const headerCell = headerRow.maybeChild(childIndex(node, row));
          if (!headerCell) return;
          const align: unknown = headerCell.attrs["alignment"];
          if (align === node.attrs["alignment"]) return;
          tr ??= state.tr;
          tr.setNodeMarkup(pos, undefined, { ...node.attrs, alignment: align });
        };
        nodesAroundChanges(doc, transactions, (node, pos) => {
          if (node.type.name !== "table") return !node.isTextblock;
          doc.nodesBetween(pos, pos + node.nodeSize, check);
          return false;
        });
        return tr ?? null;
      },
    }),
);

/** The name the table engine's editing plugin is registered under (its key, as the editing engine numbers keys). */
const TABLE_EDITING_KEY = /^selectingCells\$\d*$/;

/**
 * The table engine's editing plugin with its repair of broken tables run
 * only when a table the transactions touched is broken. Its repair then
 * runs as it always does; otherwise it is given the new state as the old
 * one, so it only checks the selection, which is all it does for an
 * unbroken table.
 */
export function repairingTouchedTables(plugin: Plugin): Plugin {
  const append = plugin.spec.appendTransaction;
  if (!append) return plugin;
  return new Plugin({
    ...plugin.spec,
    appendTransaction(transactions, oldState, state) {
      if (oldState.doc === state.doc) return append.call(this, transactions, oldState, state);
      let broken = false;
      nodesAroundChanges(state.doc, transactions, (node) => {
        if (broken) return false;
        if (node.type.spec.tableRole !== "table") return !node.isTextblock;
        broken = (TableMap.get(node).problems ?? null) !== null;
        return false;
      });
      return append.call(this, transactions, broken ? oldState : state, state);
    },
  });
}

/** Swaps the table engine's editing plugin, when the editor has it, for one that repairs only touched tables. */
export const tablesRepairedWhereChanged: MilkdownPlugin = swappingKitPlugin("tarnelTablesRepairedWhereChanged", TABLE_EDITING_KEY, repairingTouchedTables);
