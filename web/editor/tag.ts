/**
 * Inline tags in the editor: the pass that cuts "#tag" out of text (never
 * inside links) and the `tarnel_tag` atom.
 */

import { $node } from "@milkdown/kit/utils";
import { isValidTag } from "../model/tags";
import { WHITESPACE_CLASS } from "../model/text";
import { dispatchActivation, element, onActivation } from "./dom";
import { pastedTag } from "./pasted";
import { registerPass, scanMatches, tokenWalk, type SyntaxNode, writesKeptSource } from "./syntaxtree";

/** The detail of "tarnel-tag-activate": the tag without "#". */
export interface TagDetail {
  readonly tag: string;
}

// At the start of a text node or after whitespace, "#" and the whole run of
// tag characters; a run that is not a valid tag is skipped, never shortened.
const TAG_IN_TEXT_RE = new RegExp(`(?<=^|[${WHITESPACE_CLASS}])#[\\p{L}\\p{M}\\p{N}_/\\-]+`, "gu");

/** The pass: every valid tag in text outside links becomes a `tarnelTag` node. */
export function parseTags(tree: SyntaxNode): void {
  tokenWalk(tree, {
    enters: (node) => node.type !== "link" && node.type !== "image",
    scan: (value) =>
      scanMatches(value, TAG_IN_TEXT_RE, (m) => (isValidTag(m[0]) ? { type: "tarnelTag", value: m[0] } : undefined)),
  });
}

/** The rendered atom: the tag with its "#", a link to the notes carrying it. */
export function renderTag(source: string, tagAttribute: string): HTMLElement {
  const tag = tagAttribute || source.replace(/^#/, "");
  const span = element(
    "span",
    {
      "data-tarnel-tag": tag,
      "data-source": source,
      class: "tarnel-tag",
      contenteditable: "false",
      tabindex: "0",
      role: "link",
      "aria-label": `Tag ${tag}. Open matching notes.`,
    },
    source,
  );
  onActivation(span, () => dispatchActivation<TagDetail>(span, "tarnel-tag-activate", { tag }));
  return span;
}

export const tagNode = $node("tarnel_tag", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: {
    source: { default: "", validate: "string" },
    tag: { default: "", validate: "string" },
  },
  parseDOM: [
    {
      tag: "span[data-tarnel-tag]",
      getAttrs: (dom: HTMLElement) =>
        pastedTag(dom.getAttribute("data-source") ?? "", dom.getAttribute("data-tarnel-tag") ?? ""),
    },
  ],
  toDOM: (node) => renderTag(String(node.attrs.source), String(node.attrs.tag)),
  parseMarkdown: {
    match: (node) => node.type === "tarnelTag",
    runner: (state, node, type) => {
      const source = String(node.value);
      state.addNode(type, { source, tag: source.replace(/^#/, "") });
    },
  },
  toMarkdown: writesKeptSource("tarnel_tag"),
}));

export const tagSyntax = [registerPass("tarnelParseTags", parseTags), tagNode].flat();
