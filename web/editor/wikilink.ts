/**
 * Note links in the editor: the pass that cuts "[[…]]" out of text and the
 * `tarnel_wiki_link` atom with its label and Edit button.
 */

import { $node } from "@milkdown/kit/utils";
import { parseWikiLink } from "../model/links";
import { dispatchActivation, element, focusQuietly, isActivationKey } from "./dom";
import { pastedWikiLinkSource } from "./pasted";
import { registerPass, scanMatches, tokenWalk, type SyntaxNode, writesKeptSource } from "./syntaxtree";
import type { SourceDetail } from "./temporal";

/** "[[", one or more characters other than "]", CR and LF, then "]]". Global. */
export const wikiLinkPattern = /\[\[[^\]\r\n]+\]\]/g;

/**
 * The pass: every note link in text (also inside link text) becomes a
 * `tarnelWikiLink` node. A match right after "!" is an embed and is left to
 * the image pass.
 */
export function parseWikiLinks(tree: SyntaxNode): void {
  tokenWalk(tree, {
    scan: (value) =>
      scanMatches(value, wikiLinkPattern, (m) => {
        if (m.index > 0 && value[m.index - 1] === "!") return undefined;
        const link = parseWikiLink(m[0]);
        return link ? { type: "tarnelWikiLink", value: link.source } : undefined;
      }),
  });
}

/** The rendered atom, in its unresolved state until the controller resolves it. */
export function renderWikiLink(source: string): HTMLElement {
  const link = parseWikiLink(source);
  const text = link?.label ?? link?.noteTarget ?? source;
  const outer = element("span", {
    "data-tarnel-wiki-link": "unresolved",
    "data-source": source,
    class: "tarnel-wiki-link tarnel-wiki-link-unresolved",
    contenteditable: "false",
  });
  const label = element(
    "span",
    {
      "data-tarnel-wiki-label": "true",
      tabindex: "0",
      role: "link",
      "aria-label": `${text}, unresolved note link`,
    },
    text,
  );
  const edit = element(
    "button",
    {
      type: "button",
      class: "tarnel-wiki-edit-affordance",
      "data-tarnel-wiki-edit": "true",
      "aria-label": `Edit link ${text}`,
    },
    "Edit",
  );
  outer.append(label, edit);

  // Tab moves focus between the label, the button and beyond; the editor's
  // own key handling must not see it.
  outer.addEventListener("keydown", (event) => {
    if (event.key === "Tab") event.stopPropagation();
  });
  const activate = () => {
    focusQuietly(label);
    dispatchActivation<SourceDetail>(outer, "tarnel-wiki-activate", { source });
  };
  label.addEventListener("click", activate);
  label.addEventListener("keydown", (event) => {
    if (!isActivationKey(event)) return;
    event.preventDefault();
    dispatchActivation<SourceDetail>(outer, "tarnel-wiki-activate", { source });
  });
  edit.addEventListener("click", () => {
    focusQuietly(edit);
    dispatchActivation<SourceDetail>(outer, "tarnel-wiki-edit", { source });
  });
  return outer;
}

export const wikiLinkNode = $node("tarnel_wiki_link", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: { source: { default: "", validate: "string" } },
  parseDOM: [
    {
      tag: "span[data-tarnel-wiki-link]",
      getAttrs: (dom: HTMLElement) => pastedWikiLinkSource(dom.getAttribute("data-source") ?? ""),
    },
  ],
  toDOM: (node) => renderWikiLink(String(node.attrs.source)),
  parseMarkdown: {
    match: (node) => node.type === "tarnelWikiLink",
    runner: (state, node, type) => {
      state.addNode(type, { source: String(node.value) });
    },
  },
  toMarkdown: writesKeptSource("tarnel_wiki_link"),
}));

export const wikiLinkSyntax = [registerPass("tarnelParseWikiLinks", parseWikiLinks), wikiLinkNode].flat();
