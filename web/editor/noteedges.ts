/**
 * Where the caret goes at the note's end. The editor keeps an empty
 * paragraph after a last list, quote, code block or table, so that a click
 * below such a block has a line to type on; it is not part of the note
 * (it writes nothing) and not where the note's text ends. A jump to the
 * end lands on the end of the last text instead, so that what is typed
 * there continues it; only where the last block holds no text to type in
 * (a kept-source block) does the caret stay on that empty line.
 */

import { GapCursor } from "@milkdown/kit/prose/gapcursor";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { NodeSelection, Selection } from "@milkdown/kit/prose/state";

/** Whether `doc` ends in the empty paragraph kept to type below its last block. */
function endsInTypingArea(doc: ProseNode): boolean {
  const last = doc.lastChild;
  return doc.childCount > 1 && last?.type.name === "paragraph" && last.content.size === 0;
}

/** The caret at the end of the note's last text. */
export function noteEndSelection(doc: ProseNode): Selection {
  if (!endsInTypingArea(doc)) return Selection.atEnd(doc);
  const typingArea = doc.content.size - (doc.lastChild?.nodeSize ?? 0);
  const block = doc.child(doc.childCount - 2);
  const found = Selection.findFrom(doc.resolve(typingArea), -1, true);
  // Only a place inside the block just above counts: a kept-source block has none, and the
  // text above it is not the note's end.
  return found && found.from > typingArea - block.nodeSize ? found : Selection.atEnd(doc);
}

/**
 * The caret at the note's start. A note that starts with a block no caret
 * goes into (kept source, most of all) would start with that block
 * selected: shown selected as the note opens, and removed by the first
 * Delete. The caret stands before it instead, where typing makes a
 * paragraph above it.
 */
export function noteStartSelection(doc: ProseNode): Selection {
  const start = Selection.atStart(doc);
  if (!(start instanceof NodeSelection) || start.from !== 0 || start.node.isInline) return start;
  return new GapCursor(doc.resolve(0));
}
