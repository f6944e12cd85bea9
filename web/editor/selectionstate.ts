/**
 * The selection state a host shows on its formatting controls: the block
 * around the cursor, the active marks, the task under the cursor and which
 * history and list commands could run now.
 */

import type { Node as ProseNode, ResolvedPos } from "@milkdown/kit/prose/model";
import type { EditorState } from "@milkdown/kit/prose/state";
import { isTaskItem } from "./taskitems";

export type SelectionBlock =
  | "paragraph"
  | `heading-${1 | 2 | 3 | 4 | 5 | 6}`
  | "bullet-list"
  | "ordered-list"
  | "task-list"
  | "blockquote"
  | "code-block"
  | "other";

export interface EditorSelectionState {
  readonly focused: boolean;
  readonly block: SelectionBlock;
  readonly bold: boolean;
  readonly italic: boolean;
  readonly strike: boolean;
  readonly inlineCode: boolean;
  readonly link: boolean;
  readonly task: boolean;
  readonly taskChecked: boolean;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  readonly canIndent: boolean;
  readonly canOutdent: boolean;
}

export const defaultSelectionState: EditorSelectionState = Object.freeze({
  focused: false,
  block: "paragraph",
  bold: false,
  italic: false,
  strike: false,
  inlineCode: false,
  link: false,
  task: false,
  taskChecked: false,
  canUndo: false,
  canRedo: false,
  canIndent: false,
  canOutdent: false,
});

/** Whether each history and list command could run on the current state. */
export interface CommandAvailability {
  readonly undo: boolean;
  readonly redo: boolean;
  readonly indent: boolean;
  readonly outdent: boolean;
}

/**
 * Whether a mark is active: at an empty selection, among the stored marks
 * (or, without any, the marks at the cursor); over a range, anywhere in it.
 * A mark the schema lacks is never active.
 */
export function isMarkActive(state: EditorState, markName: string): boolean {
  const type = state.schema.marks[markName];
  if (!type) return false;
  const { empty, from, to, $from } = state.selection;
  if (empty) return Boolean(type.isInSet(state.storedMarks ?? $from.marks()));
  return state.doc.rangeHasMark(from, to, type);
}

/** The depth of the innermost ancestor of the position that passes the test, or undefined. */
export function ancestorDepth($pos: ResolvedPos, test: (node: ProseNode) => boolean): number | undefined {
  for (let depth = $pos.depth; depth > 0; depth--) {
    if (test($pos.node(depth))) return depth;
  }
  return undefined;
}

export interface TaskItemAt {
  readonly node: ProseNode;
  /** Position before the list item. */
  readonly pos: number;
  readonly status: string;
}

/** The nearest list item around the selection's start when it is a task. */
export function findTaskItem(state: EditorState): TaskItemAt | undefined {
  const { $from } = state.selection;
  const depth = ancestorDepth($from, (node) => node.type.name === "list_item");
  if (depth === undefined) return undefined;
  const node = $from.node(depth);
  if (!isTaskItem(node)) return undefined;
  return { node, pos: $from.before(depth), status: String(node.attrs.tarnelTaskStatus) };
}

/** The block around the selection's start: its list item first, else the innermost block that has a name here. */
export function currentBlockType(state: EditorState): SelectionBlock {
  const { $from } = state.selection;
  const itemDepth = ancestorDepth($from, (node) => node.type.name === "list_item");
  if (itemDepth !== undefined) {
    const item = $from.node(itemDepth);
    if (isTaskItem(item)) return "task-list";
    return $from.node(itemDepth - 1).type.name === "ordered_list" ? "ordered-list" : "bullet-list";
  }
  for (let depth = $from.depth; depth > 0; depth--) {
    const node = $from.node(depth);
    switch (node.type.name) {
      case "heading": {
        const level = Number(node.attrs.level);
        if (Number.isInteger(level) && level >= 1 && level <= 6) return `heading-${level as 1 | 2 | 3 | 4 | 5 | 6}`;
        break;
      }
      case "blockquote":
        return "blockquote";
      case "code_block":
        return "code-block";
      case "paragraph":
        return "paragraph";
    }
  }
  return "other";
}

export function computeSelectionState(
  state: EditorState,
  focused: boolean,
  can: CommandAvailability,
): EditorSelectionState {
  const task = findTaskItem(state);
  return {
    focused,
    block: currentBlockType(state),
    bold: isMarkActive(state, "strong"),
    italic: isMarkActive(state, "emphasis"),
    strike: isMarkActive(state, "strike_through"),
    inlineCode: isMarkActive(state, "inlineCode"),
    link: isMarkActive(state, "link"),
    task: task !== undefined,
    taskChecked: task?.status === "x" || task?.status === "X",
    canUndo: can.undo,
    canRedo: can.redo,
    canIndent: can.indent,
    canOutdent: can.outdent,
  };
}
