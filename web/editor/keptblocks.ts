/**
 * Kept-source blocks — the opaque blocks that show and write back Markdown
 * the editor does not represent — are never replaced or changed by input
 * aimed at them.
 *
 * A click selects such a block whole, and the editing engine's default for
 * text typed over a selection is to replace it: one letter would delete a
 * footnote, a comment or a paragraph of reference links, and the autosave
 * would write the loss a moment later. Here text that arrives while the
 * block is selected by itself (a node selection) goes into a new paragraph
 * after it, and nothing selected is removed. Typed with the caret between
 * blocks beside one (the gap cursor, which a click or an arrow key leaves
 * between two such blocks), it goes into a paragraph of its own there, as
 * the engine would put it. Either way the paragraph does not start with
 * the space typed first, which Markdown could only write as a character
 * reference.
 *
 * A range the person spread over text (select all, Shift with the arrows,
 * a drag, Shift with a click) is another matter: typing over it means
 * replacing it, kept blocks and all, as Backspace and then the letter
 * would, in one step Undo takes back whole. Such a range is replaced by
 * the text here rather than left to the browser, whose own editing across
 * uneditable blocks removes only some of them.
 *
 * Every way text arrives is met before the engine acts on it: key presses,
 * input events (the engine leaves most of those to the browser),
 * composition by an input method, and pastes. Drops insert at the drop
 * point and never replace the selection; removing a selected block stays
 * what Backspace, Delete and Cut do, as one step Undo takes back. Behind
 * those, a filter refuses any other change that would put typed text in a
 * kept-source block's place outside such a range, so no path left out here
 * can do it.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { NodeSelection, Plugin, PluginKey, TextSelection, type EditorState, type Selection, type Transaction } from "@milkdown/kit/prose/state";
import { ReplaceStep } from "@milkdown/kit/prose/transform";
import { isHistoryTransaction } from "@milkdown/kit/prose/history";
import type { EditorView } from "@milkdown/kit/prose/view";
import { WHITESPACE_CLASS } from "../model/text";

const KEPT_SOURCE_TYPES: ReadonlySet<string> = new Set(["tarnel_opaque"]);

export function isKeptSourceBlock(node: ProseNode): boolean {
  return KEPT_SOURCE_TYPES.has(node.type.name);
}

/** Where the last kept-source block between `from` and `to` ends; none when the range holds none. */
export function keptSourceEndIn(doc: ProseNode, from: number, to: number): number | undefined {
  if (from >= to) return undefined;
  let end: number | undefined;
  doc.nodesBetween(from, to, (node, pos) => {
    if (isKeptSourceBlock(node)) {
      end = pos + node.nodeSize;
      return false;
    }
    // Text blocks hold no blocks; not walking their inline content keeps this cheap.
    return !node.isTextblock;
  });
  return end;
}

/**
 * Whether the selection is a range spread over text (not one block picked
 * by a click) that holds a kept-source block: typing replaces it whole.
 */
export function isRangeOverKeptSource(selection: Selection, doc: ProseNode): boolean {
  if (selection.empty || selection instanceof NodeSelection) return false;
  return keptSourceEndIn(doc, selection.from, selection.to) !== undefined;
}

/**
 * Where text typed now goes when it is typed at a kept-source block: after
 * the last one a click's selection covers, or, for a caret between blocks
 * (the gap cursor) beside one, at the caret. None when the block is not
 * concerned, and for a range over text, which the text replaces.
 */
function keptSourceTarget(state: EditorState): number | undefined {
  const { selection } = state;
  if (selection instanceof NodeSelection) return keptSourceEndIn(state.doc, selection.from, selection.to);
  if (!selection.empty || selection instanceof TextSelection) return undefined;
  const { nodeBefore, nodeAfter } = selection.$from;
  const beside = (nodeBefore && isKeptSourceBlock(nodeBefore)) || (nodeAfter && isKeptSourceBlock(nodeAfter));
  return beside ? selection.from : undefined;
}

const LEADING_WHITESPACE_RE = new RegExp(`^[${WHITESPACE_CLASS}]+`);
const LINE_BREAKS_RE = /[\r\n]+/g;

/**
 * A new paragraph at `at`, holding `text` without its leading whitespace,
 * with the caret at its end. False when no paragraph can stand there.
 */
export function typeIntoNewParagraph(view: EditorView, at: number, text: string): boolean {
  const { state } = view;
  const paragraph = state.schema.nodes["paragraph"];
  if (!paragraph) return false;
  const typed = text.replace(LINE_BREAKS_RE, " ").replace(LEADING_WHITESPACE_RE, "");
  const $at = state.doc.resolve(at);
  if (!$at.parent.canReplaceWith($at.index(), $at.index(), paragraph)) return false;
  const tr = state.tr.insert(at, paragraph.create(null, typed === "" ? null : state.schema.text(typed)));
  tr.setSelection(TextSelection.create(tr.doc, at + 1 + typed.length));
  view.dispatch(tr.scrollIntoView());
  return true;
}

/**
 * Text the engine or the browser is about to put over the selection goes
 * after the kept-source block a click selected (or, typed beside one, into
 * a paragraph of its own there); over a range holding one, it replaces the
 * range. True when it was handled.
 */
function typeOverSelection(view: EditorView, text: string): boolean {
  const { state } = view;
  if (isRangeOverKeptSource(state.selection, state.doc)) {
    view.dispatch(state.tr.insertText(text).scrollIntoView());
    return true;
  }
  const at = keptSourceTarget(state);
  if (at === undefined) return false;
  // Nowhere to put it: the text is dropped, the block stays.
  typeIntoNewParagraph(view, at, text);
  return true;
}

/**
 * Makes way for input whose text the browser or the engine places itself
 * (composition, paste): the caret moves into a new empty paragraph where
 * typed text would go (see `keptSourceTarget`), and a range holding a
 * kept-source block is removed first, for composition, so the composed
 * text comes in its place as it would over any other range.
 */
function stepOutOfKeptSource(view: EditorView, removeRange: boolean): void {
  const { state } = view;
  if (isRangeOverKeptSource(state.selection, state.doc)) {
    if (removeRange) view.dispatch(state.tr.deleteSelection().scrollIntoView());
    return;
  }
  const at = keptSourceTarget(state);
  if (at !== undefined) typeIntoNewParagraph(view, at, "");
}

/** The input types that put text or content over the selection (not line breaks: those are Enter's). */
function insertsText(inputType: string): boolean {
  return inputType.startsWith("insert") && inputType !== "insertParagraph" && inputType !== "insertLineBreak";
}

/**
 * Whether the transaction puts text where a kept-source block was: a step
 * removes the block and brings text, without bringing the block back.
 * Blocks inside `range` (a range the person spread over text before the
 * transaction) may be replaced: that is typing over the range.
 */
export function replacesKeptSource(tr: Transaction, range?: { readonly from: number; readonly to: number }): boolean {
  for (let i = 0; i < tr.steps.length; i++) {
    const step = tr.steps[i];
    const doc = tr.docs[i];
    if (!(step instanceof ReplaceStep) || !doc) continue;
    const { from, to, slice } = step;
    if (from >= to || slice.size === 0) continue;
    const earlier = tr.mapping.slice(0, i);
    const rangeFrom = range ? earlier.map(range.from, 1) : 0;
    const rangeTo = range ? earlier.map(range.to, -1) : -1;
    const removed: ProseNode[] = [];
    doc.nodesBetween(from, to, (node, pos) => {
      if (isKeptSourceBlock(node)) {
        const end = pos + node.nodeSize;
        if (pos >= from && end <= to && !(pos >= rangeFrom && end <= rangeTo)) removed.push(node);
        return false;
      }
      return !node.isTextblock;
    });
    if (removed.length === 0) continue;
    let text = false;
    const brought: ProseNode[] = [];
    slice.content.descendants((node) => {
      if (node.isText) text = true;
      if (isKeptSourceBlock(node)) {
        brought.push(node);
        return false;
      }
      return true;
    });
    if (text && removed.some((node) => !brought.some((other) => other.eq(node)))) return true;
  }
  return false;
}

const keptSourceKey = new PluginKey("tarnelKeptSourceBlocks");

/**
 * The meta key that marks a transaction loading text from outside (a
 * reload, another device's change): the new text may put anything in a
 * kept-source block's place, and the filter lets it.
 */
export const OUTSIDE_LOAD_META = "tarnelOutsideLoad";

/** The plugin that keeps kept-source blocks from being replaced by input; see the module comment. */
export function keptSourceBlocksPlugin(): Plugin {
  return new Plugin({
    key: keptSourceKey,
    filterTransaction(tr, state) {
      // Undo and redo, loads from outside and bookkeeping are no input.
      if (!tr.docChanged || isHistoryTransaction(tr) || tr.getMeta(OUTSIDE_LOAD_META) === true) return true;
      if (tr.getMeta("addToHistory") === false) return true;
      const { selection } = state;
      return !replacesKeptSource(tr, isRangeOverKeptSource(selection, state.doc) ? selection : undefined);
    },
    props: {
      handleTextInput(view, from, to, text) {
        const { selection, doc } = view.state;
        // The engine replaces a range over text with what is typed; the filter lets it.
        if (isRangeOverKeptSource(selection, doc) && from >= selection.from && to <= selection.to) return false;
        const atSelection = selection.from === from && selection.to === to;
        const at = atSelection ? keptSourceTarget(view.state) : keptSourceEndIn(doc, from, to);
        if (at === undefined) return false;
        typeIntoNewParagraph(view, at, text);
        return true;
      },
      handleDOMEvents: {
        keypress(view, event) {
          // The engine's own test for a key that types a character.
          if (view.composing || !event.charCode || (event.ctrlKey && !event.altKey)) return false;
          const text = String.fromCodePoint(event.charCode);
          if (text === "\r" || text === "\n" || !typeOverSelection(view, text)) return false;
          event.preventDefault();
          return true;
        },
        beforeinput(view, event) {
          if (view.composing || !insertsText(event.inputType)) return false;
          // The engine takes pastes and drops from their own events.
          if (event.inputType === "insertFromPaste" || event.inputType === "insertFromDrop") return false;
          if (!event.cancelable) {
            stepOutOfKeptSource(view, true);
            return false;
          }
          const text = event.data ?? event.dataTransfer?.getData("text/plain") ?? "";
          if (!typeOverSelection(view, text)) return false;
          event.preventDefault();
          return true;
        },
        // The older form of the same, which WebKit still sends.
        textInput(view, event) {
          const text = (event as Event & { data?: unknown }).data;
          if (view.composing || typeof text !== "string" || !event.cancelable || !typeOverSelection(view, text)) return false;
          event.preventDefault();
          return true;
        },
        keydown(view, event) {
          // An input method takes the key: its text is to come where the caret is by then.
          if (event.keyCode === 229 || event.isComposing) stepOutOfKeptSource(view, true);
          return false;
        },
        compositionstart(view) {
          stepOutOfKeptSource(view, true);
          return false;
        },
        paste(view) {
          // The engine's paste replaces a range whole, which the filter lets through.
          stepOutOfKeptSource(view, false);
          return false;
        },
      },
    },
  });
}
