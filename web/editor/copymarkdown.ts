/**
 * Copy as Markdown: a copied selection that holds one of the dialect's
 * atoms (a note link, tag, date token, image, attachment, literal dollar or
 * inline formula) goes to the clipboard with each atom written as its
 * Markdown source, so pasting anywhere reproduces "[[Ann]]" or "#tag"
 * instead of the chip's display text. Other selections are left to the
 * editor kit's own copy.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey } from "@milkdown/kit/prose/state";

export const copyAsMarkdownKey = new PluginKey("tarnel-copy-as-markdown");

/** The Markdown an atom stands for, or undefined for any other node. */
export function atomMarkdownSource(node: ProseNode): string | undefined {
  const source: unknown = node.attrs.source;
  if (typeof source === "string") return source;
  if (node.type.name === "math_inline") return `$${String(node.attrs.value ?? "")}$`;
  return undefined;
}

/**
 * The selected text with every atom written as its source, one line per
 * block and no block syntax; undefined for an empty selection or one
 * without atoms.
 */
export function selectionAsMarkdown(doc: ProseNode, from: number, to: number): string | undefined {
  if (from >= to) return undefined;
  let text = "";
  let atomSeen = false;
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.isBlock && pos > from && text !== "" && !text.endsWith("\n")) text += "\n";
    const atom = atomMarkdownSource(node);
    if (atom !== undefined) {
      text += atom;
      atomSeen = true;
      return false;
    }
    if (node.isText) {
      text += (node.text ?? "").slice(Math.max(from, pos) - pos, Math.min(to, pos + node.nodeSize) - pos);
    } else if (node.type.name === "tarnel_opaque") {
      // A block kept verbatim has no text of its own to copy; without its
      // kept source its lines would be missing from the copy.
      text += String(node.attrs.value ?? "");
      return false;
    }
    return true;
  });
  return atomSeen ? text : undefined;
}

/** Replaces the kit's clipboard text while a copied selection holds an atom; cutting stays the kit's. */
export function copyAsMarkdownPlugin(): Plugin {
  return new Plugin({
    key: copyAsMarkdownKey,
    props: {
      handleDOMEvents: {
        copy: (view, event) => {
          const clipboard = event.clipboardData;
          if (!clipboard) return false;
          const { from, to } = view.state.selection;
          const text = selectionAsMarkdown(view.state.doc, from, to);
          if (text === undefined) return false;
          event.preventDefault();
          clipboard.clearData();
          clipboard.setData("text/plain", text);
          clipboard.setData("text/markdown", text);
          return true;
        },
      },
    },
  });
}
