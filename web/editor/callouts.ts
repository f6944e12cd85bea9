/**
 * Callouts: block quotes whose first line is a type marker such as
 * "[!warning]- Careful". The pass retypes them, the `tarnel_callout`
 * container keeps the exact text it was read from and writes it back while
 * its text is unchanged; a changed callout is written anew from its parts.
 */

import { $node } from "@milkdown/kit/utils";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { SerializerState } from "@milkdown/kit/transformer";
import { element } from "./dom";
import {
  containedSlice,
  isParent,
  isTextNode,
  offsetsOf,
  registerPass,
  visitPostOrder,
  type SyntaxNode,
} from "./syntaxtree";

/** The callout types the type menu offers, in its order. */
export const calloutTypes = [
  "note",
  "abstract",
  "summary",
  "tldr",
  "info",
  "todo",
  "tip",
  "hint",
  "important",
  "success",
  "check",
  "done",
  "question",
  "help",
  "faq",
  "warning",
  "caution",
  "attention",
  "failure",
  "fail",
  "missing",
  "danger",
  "error",
  "bug",
  "example",
  "quote",
  "cite",
] as const;

export type CalloutTone = "info" | "success" | "warning" | "danger" | "neutral";

/** The tones and their types, looked up in this order. */
export const calloutToneGroups: ReadonlyArray<readonly [Exclude<CalloutTone, "neutral">, readonly string[]]> = [
  [
    "info",
    ["note", "abstract", "summary", "tldr", "info", "todo", "tip", "hint", "question", "help", "faq", "example"],
  ],
  ["success", ["success", "check", "done"]],
  ["warning", ["important", "warning", "caution", "attention"]],
  ["danger", ["failure", "fail", "missing", "danger", "error", "bug"]],
];

const KNOWN_TYPES: ReadonlySet<string> = new Set(calloutTypes);

/** The tone of a type; "neutral" for quote, cite and every type not listed. */
export function calloutTone(type: string): CalloutTone {
  const key = type.trim().toLowerCase();
  for (const [tone, types] of calloutToneGroups) if (types.includes(key)) return tone;
  return "neutral";
}

/** The title a callout shows when it has none: "my-custom_type" gives "MyCustomType". */
export function calloutDefaultTitle(type: string): string {
  const lower = type.toLowerCase();
  const base = KNOWN_TYPES.has(lower) ? lower : type;
  return base.replace(/(^|[-_])([a-z])/g, (_all, _separator: string, letter: string) => letter.toUpperCase());
}

/**
 * The type as part of a class name: lower case, and only letters a–z,
 * digits, "_" and "-" — a type taken from pasted HTML may hold anything.
 */
export function calloutTypeClass(type: string): string {
  return type.toLowerCase().replace(/[^a-z0-9_-]/g, "");
}

/** The attributes a callout carries in the syntax tree's `data` and in the editor. */
export interface CalloutData {
  marker: string;
  calloutType: string;
  fold: string;
  defaultTitle: string;
  original?: string;
  initialText?: string;
}

// "[!type]", an optional fold sign, optionally spacing and a title, then the
// end of the line. Anything else after "]" or the fold sign disqualifies.
const MARKER_LINE_RE = /^\[!([A-Za-z][A-Za-z0-9_-]*)\]([+-]?)(?:[ \t]+([^\r\n]*))?(?:\r\n|\n|\r|$)/;

function textOf(node: SyntaxNode): string {
  if (node.type === "break") return "\n";
  if (typeof node.value === "string") return node.value;
  return isParent(node) ? node.children.map(textOf).join("") : "";
}

/**
 * The pass: block quotes at any depth, inner ones first, whose first text
 * opens with a marker line become `tarnelCallout` nodes with a title
 * paragraph and the rest of the first paragraph as the first body paragraph.
 */
export function parseCallouts(tree: SyntaxNode, text: string): void {
  visitPostOrder(tree, (node, ancestors) => {
    if (node.type !== "blockquote" || !isParent(node)) return;
    const paragraph = node.children[0];
    if (paragraph?.type !== "paragraph" || !isParent(paragraph)) return;
    const first = paragraph.children[0];
    if (!first || !isTextNode(first)) return;
    const marker = MARKER_LINE_RE.exec(first.value);
    if (!marker) return;
    // "\[!TIP]" or "&#91;!TIP]" is written so that it is not a marker: the text stays text.
    const start = offsetsOf(first)?.[0] ?? offsetsOf(paragraph)?.[0];
    if (start !== undefined && text.charAt(start) !== "[") return;

    const type = marker[1] ?? "";
    const fold = marker[2] ?? "";
    const title = marker[3] ?? "";
    const rest = first.value.slice(marker[0].length);
    const others = paragraph.children.slice(1);
    if (others[0]?.type === "break") others.shift();
    if (rest !== "") others.unshift({ type: "text", value: rest });

    paragraph.children = title === "" ? [] : [{ type: "text", value: title }];
    if (others.length > 0) node.children.splice(1, 0, { type: "paragraph", children: others });
    node.type = "tarnelCallout";

    const data: CalloutData = {
      marker: `[!${type}]${fold}`,
      calloutType: type,
      fold,
      defaultTitle: calloutDefaultTitle(type),
    };
    if (offsetsOf(node)) {
      data.original = containedSlice(text, node, ancestors);
      data.initialText = node.children.map(textOf).join("");
    }
    node.data = { ...node.data, ...data };
  });
}

/**
 * The callout's text as the editor sees it: the text of all descendants, a
 * hard break counting a line feed and atoms counting nothing.
 */
export function calloutTextContent(node: ProseNode): string {
  let out = "";
  node.descendants((child) => {
    if (child.isText) out += child.text ?? "";
    else if (child.type.name === "hardbreak") out += "\n";
    return true;
  });
  return out;
}

/**
 * The kept source of a callout without its own quote markers, when every
 * line starts with "> " or is a lone ">", so that a quote around it writes
 * the source back byte for byte; undefined otherwise.
 */
function quotedContent(original: string): string | undefined {
  const lines = original.split("\n");
  const inner: string[] = [];
  for (const line of lines) {
    if (line === ">") inner.push("");
    else if (line.startsWith("> ") && line.length > 2) inner.push(line.slice(2));
    else return undefined;
  }
  return inner.join("\n");
}

/** Whether the block being written is the first one after the empty paragraph that opens a list item. */
function opensListItem(state: SerializerState): boolean {
  const parent = state.top() as { type?: string; children?: Array<{ type?: string; children?: unknown[] }> } | undefined;
  const first = parent?.children?.[0];
  return (
    parent?.type === "listItem" &&
    parent.children?.length === 1 &&
    first?.type === "paragraph" &&
    (first.children ?? []).length === 0
  );
}

/** Whether a paragraph's first inline node is written as its kept source. */
function startsWithVerbatim(paragraph: ProseNode): boolean {
  const first = paragraph.firstChild;
  return first !== null && !first.isText && first.isInline && (first.isAtom || first.type.name === "html");
}

/** The rendered form used when the callout is copied as HTML. */
export function renderCallout(attrs: CalloutData): { dom: HTMLElement; contentDOM: HTMLElement } {
  const type = attrs.calloutType;
  const details = element("details", {
    class: `tarnel-callout tarnel-callout-${calloutTypeClass(type)}`,
    "data-tarnel-callout": type,
    "data-tarnel-callout-tone": calloutTone(type),
    "data-marker": attrs.marker,
    "data-fold": attrs.fold,
    "data-default-title": attrs.defaultTitle,
    open: attrs.fold === "-" ? undefined : "",
    role: "note",
  });
  const summary = element(
    "summary",
    {
      class: "tarnel-callout-fold",
      contenteditable: "false",
      hidden: attrs.fold === "" ? "true" : undefined,
    },
    `${attrs.defaultTitle} callout`,
  );
  const content = element("div", { class: "tarnel-callout-content" });
  details.append(summary, content);
  return { dom: details, contentDOM: content };
}

export const calloutNode = $node("tarnel_callout", () => ({
  group: "block",
  content: "block+",
  defining: true,
  attrs: {
    marker: { default: "[!note]", validate: "string" },
    calloutType: { default: "note", validate: "string" },
    fold: { default: "", validate: "string" },
    defaultTitle: { default: "Note", validate: "string" },
    original: { default: "", validate: "string" },
    initialText: { default: "", validate: "string" },
  },
  parseDOM: [
    {
      tag: "details[data-tarnel-callout]",
      // The content element only: the fold control's text is no paragraph of the callout.
      contentElement: (dom: HTMLElement) => dom.querySelector(":scope > .tarnel-callout-content") ?? dom,
      getAttrs: (dom: HTMLElement) => ({
        marker: dom.getAttribute("data-marker") ?? "[!note]",
        calloutType: dom.getAttribute("data-tarnel-callout") ?? "note",
        fold: dom.getAttribute("data-fold") ?? "",
        defaultTitle: dom.getAttribute("data-default-title") ?? "Note",
      }),
    },
  ],
  toDOM: (node) => renderCallout(node.attrs as CalloutData),
  parseMarkdown: {
    match: (node) => node.type === "tarnelCallout",
    runner: (state, node, type) => {
      const data = (node.data ?? {}) as Partial<CalloutData>;
      state.openNode(type, {
        marker: data.marker ?? "[!note]",
        calloutType: data.calloutType ?? "note",
        fold: data.fold ?? "",
        defaultTitle: data.defaultTitle ?? "Note",
        original: data.original ?? "",
        initialText: data.initialText ?? "",
      });
      state.next(node.children);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === "tarnel_callout",
    runner: (state, node) => {
      const original = String(node.attrs.original);
      if (original !== "" && calloutTextContent(node) === node.attrs.initialText) {
        const quoted = quotedContent(original);
        if (quoted !== undefined) {
          // As a quote holding its text, it joins the blocks around it as a
          // quote does: first in a list item it stays inside the item, where
          // a verbatim block would be set apart by a blank line and fall out.
          state.openNode("blockquote");
          state.addNode("html", undefined, quoted);
          state.closeNode();
          return;
        }
        if (!opensListItem(state)) {
          state.addNode("html", undefined, original);
          return;
        }
      }
      state.openNode("blockquote");
      state.openNode("paragraph");
      state.addNode("html", undefined, String(node.attrs.marker));
      // A callout made in the editor may start with another block than a
      // title paragraph; that block then follows the marker line whole.
      let rest = 0;
      const title = node.firstChild;
      if (title?.type.name === "paragraph") {
        rest = 1;
        if (title.content.size > 0) {
          state.addNode("text", undefined, " ");
          state.next(title.content);
        }
        const body = node.maybeChild(1);
        // A line that starts with markup written verbatim (a note link, a
        // tag) cannot follow the marker line inside its paragraph: the
        // writer would join it to that line with a space. It goes into a
        // paragraph of its own, which reads back the same.
        if (body?.type.name === "paragraph" && !startsWithVerbatim(body)) {
          state.addNode("text", undefined, "\n");
          state.next(body.content);
          rest = 2;
        }
      }
      state.closeNode();
      for (let i = rest; i < node.childCount; i++) state.next(node.child(i));
      state.closeNode();
    },
  },
}));

export const calloutSyntax = [registerPass("tarnelParseCallouts", parseCallouts), calloutNode].flat();
