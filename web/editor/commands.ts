/**
 * The formatting commands a host's controls run on the visual editor, by
 * name, through the editor kit's command registry; plus the task toggle
 * and the checks behind the controls' enabled state.
 */

import { commandsCtx, editorViewCtx } from "@milkdown/kit/core";
import type { Ctx } from "@milkdown/kit/ctx";
import { redoCommand, undoCommand } from "@milkdown/kit/plugin/history";
import {
  createCodeBlockCommand,
  liftListItemCommand,
  sinkListItemCommand,
  toggleEmphasisCommand,
  toggleInlineCodeCommand,
  toggleLinkCommand,
  toggleStrongCommand,
  turnIntoTextCommand,
  wrapInBlockquoteCommand,
  wrapInBulletListCommand,
  wrapInHeadingCommand,
  wrapInOrderedListCommand,
} from "@milkdown/kit/preset/commonmark";
import { toggleStrikethroughCommand } from "@milkdown/kit/preset/gfm";
import type { Selection, SelectionBookmark } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { prepareChange, type ChangeReach } from "./beforechange";
import { ancestorDepth, type CommandAvailability } from "./selectionstate";
import { isTaskItem } from "./taskitems";

export type EditorCommandType =
  | "undo"
  | "redo"
  | "paragraph"
  | "heading"
  | "bold"
  | "italic"
  | "strike"
  | "link"
  | "inline-code"
  | "code-block"
  | "bullet-list"
  | "ordered-list"
  | "task"
  | "indent"
  | "outdent"
  | "blockquote";

export interface EditorCommand {
  readonly type: EditorCommandType;
  /** "heading" only: 1 to 6; below 1 makes a paragraph; absent means 1. */
  readonly level?: number;
  /** "link" only. */
  readonly href?: string;
  readonly title?: string;
}

/**
 * Makes the list item around the cursor a task, or flips its state
 * (done → open, anything else → done); outside a list, wraps the block in a
 * bullet list first. Whether it ran.
 */
export function toggleTask(ctx: Ctx): boolean {
  const view = ctx.get(editorViewCtx);
  const toggleItem = (): boolean => {
    const { $from } = view.state.selection;
    const depth = ancestorDepth($from, (node) => node.type.name === "list_item");
    if (depth === undefined) return false;
    const item = $from.node(depth);
    const status = String(item.attrs.tarnelTaskStatus);
    const next = !isTaskItem(item) ? " " : status === "x" || status === "X" ? " " : "x";
    view.dispatch(
      view.state.tr.setNodeMarkup($from.before(depth), undefined, { ...item.attrs, tarnelTaskStatus: next, checked: null }),
    );
    return true;
  };
  if (toggleItem()) return true;
  if (!ctx.get(commandsCtx).call(wrapInBulletListCommand.key)) return false;
  return toggleItem();
}

/**
 * How far each command that changes blocks reaches (see `ChangeReach`): a
 * list made, changed or left, or an item moved, takes its siblings along;
 * a block type set over a range sets it on every block there. A task's
 * mark changes one item, or wraps a block outside any list.
 */
const REACH: Partial<Record<EditorCommandType, ChangeReach>> = {
  paragraph: "range",
  heading: "range",
  "code-block": "range",
  task: "range",
  "bullet-list": "items",
  "ordered-list": "items",
  indent: "items",
  outdent: "items",
  blockquote: "items",
};

/** Runs one command on the editor's current selection; whether it ran. */
export function runEditorCommand(ctx: Ctx, command: EditorCommand): boolean {
  const commands = ctx.get(commandsCtx);
  const reach = REACH[command.type];
  if (reach) prepareChange(ctx.get(editorViewCtx), reach);
  switch (command.type) {
    case "undo":
      return commands.call(undoCommand.key);
    case "redo":
      return commands.call(redoCommand.key);
    case "paragraph":
      return commands.call(turnIntoTextCommand.key);
    case "heading":
      return commands.call(wrapInHeadingCommand.key, command.level ?? 1);
    case "bold":
      return commands.call(toggleStrongCommand.key);
    case "italic":
      return commands.call(toggleEmphasisCommand.key);
    case "strike":
      return commands.call(toggleStrikethroughCommand.key);
    case "link":
      return commands.call(toggleLinkCommand.key, { href: command.href ?? "", title: command.title ?? "" });
    case "inline-code":
      return commands.call(toggleInlineCodeCommand.key);
    case "code-block":
      return commands.call(createCodeBlockCommand.key, "");
    case "bullet-list":
      return commands.call(wrapInBulletListCommand.key);
    case "ordered-list":
      return commands.call(wrapInOrderedListCommand.key);
    case "task":
      return toggleTask(ctx);
    case "indent":
      return commands.call(sinkListItemCommand.key);
    case "outdent":
      return commands.call(liftListItemCommand.key);
    case "blockquote":
      return commands.call(wrapInBlockquoteCommand.key);
    default: {
      const unknown: never = command.type;
      throw new Error(`Unknown editor command "${String(unknown)}".`);
    }
  }
}

/** Whether undo, redo, indent and outdent could run now; nothing is changed. */
export function commandAvailability(ctx: Ctx): CommandAvailability {
  const commands = ctx.get(commandsCtx);
  const { state } = ctx.get(editorViewCtx);
  return {
    undo: commands.get(undoCommand.key)()(state),
    redo: commands.get(redoCommand.key)()(state),
    indent: commands.get(sinkListItemCommand.key)()(state),
    outdent: commands.get(liftListItemCommand.key)()(state),
  };
}

/**
 * Puts back the selection the user left before a control outside the
 * editor took focus. Gives the selection now in force, or undefined when
 * the bookmark no longer fits the document.
 */
export function restoreBookmark(view: EditorView, bookmark: SelectionBookmark | undefined): Selection | undefined {
  if (!bookmark || view.hasFocus()) return view.state.selection;
  try {
    const selection = bookmark.resolve(view.state.doc);
    if (!selection.eq(view.state.selection)) view.dispatch(view.state.tr.setSelection(selection));
    return selection;
  } catch {
    return undefined;
  }
}
