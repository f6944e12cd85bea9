/**
 * What Tab does to the text once the page's focus order has let it through
 * (`installTabNavigation`). The kit's own Tab inserts four spaces wherever
 * the caret is; outside code those spaces cannot be written as they are
 * shown (at a line's start four spaces make an indented code block, so the
 * file got `&#x20;` before the words, and a heading's title got it too).
 *
 * Here: in a list item the kit's keys move the item in or out first, and a
 * Tab they leave (the list's first item) changes nothing; in inline code or
 * a code block the spaces go in as the kit puts them, and are written as
 * they are; anywhere else Tab changes nothing.
 */
import { KeymapReady, keymapCtx, type Editor } from "@milkdown/kit/core";
import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { indentPlugin } from "@milkdown/kit/plugin/indent";
import type { EditorState, Transaction } from "@milkdown/kit/prose/state";

const TAB_SPACES = "    ";

/** Whether the selection lies in code, where spaces are kept as typed. */
export function selectionInCode(state: EditorState): boolean {
  const { $from, $to } = state.selection;
  if ($from.parent.type.spec.code && $to.parent === $from.parent) return true;
  const code = state.schema.marks["inlineCode"];
  if (!code || $from.parent !== $to.parent) return false;
  return Boolean(code.isInSet(state.storedMarks ?? $from.marks())) && Boolean(code.isInSet($to.marks()));
}

function tabInText(state: EditorState, dispatch?: (tr: Transaction) => void): boolean {
  if (selectionInCode(state)) dispatch?.(state.tr.insertText(TAB_SPACES, state.selection.to));
  return true;
}

/**
 * After every other Tab binding of the kit (tables, lists): the last word
 * on Tab. Low priority, so the list and table keys run first.
 */
const tabKeys: MilkdownPlugin = (ctx) => async () => {
  await ctx.wait(KeymapReady);
  return ctx.get(keymapCtx).add({ key: "Tab", priority: 10, onRun: () => tabInText });
};

/** Puts this Tab in place of the kit's. */
export function useTabKeys(editor: Editor): Editor {
  void editor.remove(indentPlugin);
  return editor.use(tabKeys);
}
