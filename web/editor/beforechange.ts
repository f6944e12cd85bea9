import type { EditorView } from "@milkdown/kit/prose/view";

/**
 * How far a change about to be made over the selection reaches: `"range"`
 * acts on the blocks between the selection's ends; `"items"` also on the
 * list items around it and their siblings (a list made, changed or left,
 * an item moved).
 */
export type ChangeReach = "range" | "items";

const preparers = new WeakMap<EditorView, (reach: ChangeReach) => void>();

/** Has `prepare` run, on the view's state, before each change told of by `prepareChange`; undone by `forgetChangeAhead`. */
export function onChangeAhead(view: EditorView, prepare: (reach: ChangeReach) => void): void {
  preparers.set(view, prepare);
}

/** Stops `prepare` from running, unless another took its place already. */
export function forgetChangeAhead(view: EditorView, prepare: (reach: ChangeReach) => void): void {
  if (preparers.get(view) === prepare) preparers.delete(view);
}

/** Tells whoever must make the document ready (an opening that left parts undrawn) of a change about to be made. */
export function prepareChange(view: EditorView, reach: ChangeReach): void {
  preparers.get(view)?.(reach);
}
