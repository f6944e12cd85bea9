/**
 * What a copy, a cut or a drag takes ends where the selection ends. A
 * selection that ends at the start of a list item (Shift with Down from
 * one item to the next, a drag to the next line) takes an open, empty item
 * there: on the clipboard it is an empty item ("-" on a line of its own),
 * and pasted it is one more item, empty, after the pasted ones. That empty
 * end is left out here: the slice ends after the last item that holds
 * anything, with the list around it still open. An empty paragraph open at
 * the end of a slice is kept: pasted, it takes in the text after the caret
 * as the paragraph after the selection did.
 */

import { Fragment, Slice, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";

/** The slice without a block at its open end that holds only an empty text block; the slice itself when it has none. */
export function withoutEmptyOpenEnd(slice: Slice): Slice {
  const { content, openEnd } = slice;
  // The chain of last children, one for each open level: chain[k] is open at depth k + 1.
  const chain: ProseNode[] = [];
  for (let node = content.lastChild; node && chain.length < openEnd; node = node.lastChild) chain.push(node);
  const innermost = chain.at(-1);
  if (chain.length !== openEnd || !innermost?.isTextblock || innermost.content.size > 0) return slice;
  // The highest block that holds only the empty end goes whole.
  let gone = chain.length - 1;
  while (gone > 0 && chain[gone - 1]!.childCount === 1) gone--;
  if (gone === chain.length - 1) return slice;
  if (gone === 0 && content.childCount < 2) return slice;
  let rebuilt = withoutLast(gone === 0 ? content : chain[gone - 1]!.content);
  for (let level = gone - 1; level >= 0; level--) {
    const holder = chain[level]!.copy(rebuilt);
    const around = level === 0 ? content : chain[level - 1]!.content;
    rebuilt = around.replaceChild(around.childCount - 1, holder);
  }
  return new Slice(rebuilt, slice.openStart, gone);
}

function withoutLast(content: Fragment): Fragment {
  return content.cut(0, content.size - (content.lastChild?.nodeSize ?? 0));
}

const copiedSliceKey = new PluginKey("tarnelCopiedSlice");

/** Leaves an empty open end out of what is copied, cut or dragged. */
export function copiedSlicePlugin(): Plugin {
  return new Plugin({ key: copiedSliceKey, props: { transformCopied: withoutEmptyOpenEnd } });
}
