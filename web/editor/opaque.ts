/**
 * The dialect's two safety nets. Dollar-delimited text that the math
 * extension took for math but is not meant as math ("$5 and $10") becomes a
 * literal atom that writes back its text. Top-level blocks holding syntax
 * the editor cannot represent (raw HTML, directives, footnotes, reference
 * links and definitions, block identifiers, comments, highlights) become
 * opaque blocks that show and write back their exact source.
 */

import { parserCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { $node } from "@milkdown/kit/utils";
import { WHITESPACE_CLASS, isWhitespaceCode } from "../model/text";
import { element } from "./dom";
import { containedSlice, isParent, offsetsOf, registerPass, sourceSlice, visitPreOrder, type SyntaxNode, writesKeptSource } from "./syntaxtree";

const NON_WHITESPACE = `[^${WHITESPACE_CLASS}]`;

/**
 * The patterns of syntax the editor does not represent; a block is
 * unsupported when its source matches any of them anywhere, code included.
 * `hasUnsupportedSyntax` evaluates the first, third and fourth by linear
 * scans with the same meaning, because a backtracking search for them is
 * quadratic on long runs of unclosed openers.
 */
export const unsupportedPatterns: readonly RegExp[] = [
  /<!--|<\/?[A-Za-z][^>]*>/,
  /^:::/m,
  /\[\^[^\]]+\]/,
  /\[[^\]\n]+\]\[[^\]\n]*\]/,
  new RegExp(`^\\[[^\\]\\n]+\\]:[${WHITESPACE_CLASS}]*${NON_WHITESPACE}`, "m"),
  new RegExp(`[${WHITESPACE_CLASS}]\\^[A-Za-z0-9-]+[${WHITESPACE_CLASS}]*$`, "m"),
  /%%/,
  /==[^=\n]+==/,
];

const TAG_START_RE = /<\/?[A-Za-z]/;

/** "<!--", or a tag start with a ">" somewhere after it. */
function hasHtml(text: string): boolean {
  if (text.includes("<!--")) return true;
  const start = TAG_START_RE.exec(text);
  // The first tag start that has any ">" after it matches; a later start
  // cannot succeed where the first one found no ">".
  return start !== null && text.indexOf(">", start.index + start[0].length) !== -1;
}

/** "[^", at least one character other than "]", then "]". */
function hasFootnote(text: string): boolean {
  for (let p = text.indexOf("[^"); p !== -1; p = text.indexOf("[^", p + 1)) {
    const close = text.indexOf("]", p + 2);
    if (close === -1) return false;
    if (close > p + 2) return true;
  }
  return false;
}

/** "[label][…]": a full or collapsed reference, neither part crossing a line feed. */
function hasFullReference(text: string): boolean {
  let open = -1;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x5b) {
      if (open === -1) open = i;
      i++;
    } else if (c === 0x5d) {
      if (open !== -1 && open < i - 1 && text.charCodeAt(i + 1) === 0x5b) {
        let j = i + 2;
        while (j < text.length) {
          const d = text.charCodeAt(j);
          if (d === 0x5d) return true;
          if (d === 0x0a) break;
          j++;
        }
        // No "]" before the line feed: no "[" up to here can start a match.
        open = -1;
        i = j;
        continue;
      }
      open = -1;
      i++;
    } else {
      if (c === 0x0a) open = -1;
      i++;
    }
  }
  return false;
}

/** Whether the text holds any syntax of `unsupportedPatterns`. */
export function hasUnsupportedSyntax(text: string): boolean {
  if (hasHtml(text) || hasFootnote(text) || hasFullReference(text)) return true;
  for (const index of [1, 4, 5, 6, 7]) if (unsupportedPatterns[index]?.test(text)) return true;
  return false;
}

/** Whether the node or any descendant is a reference link, reference image or definition. */
export function hasReferenceNode(node: SyntaxNode): boolean {
  if (node.type === "linkReference" || node.type === "imageReference" || node.type === "definition") return true;
  return isParent(node) && node.children.some(hasReferenceNode);
}

const WHITESPACE_RUN = new RegExp(`[${WHITESPACE_CLASS}]+`, "g");
const EDGE_WHITESPACE = new RegExp(`^[${WHITESPACE_CLASS}]+|[${WHITESPACE_CLASS}]+$`, "g");

/** A reference label as compared: trimmed, whitespace runs as one space, lower case. */
export function normalizeReferenceLabel(label: string): string {
  return label.replace(EDGE_WHITESPACE, "").replace(WHITESPACE_RUN, " ").toLowerCase();
}

// No space is needed after the colon: "[badge]:https://…" is a definition too; nor is the
// destination on the same line: "[label]:" over a line of only a destination and a title is one.
const NEXT_LINE_DESTINATION = `\\r?\\n[ \\t]*${NON_WHITESPACE}+(?:[ \\t]+(?:"[^"\\r\\n]*"|'[^'\\r\\n]*'|\\([^)\\r\\n]*\\)))?[ \\t]*\\r?$`;
const DEFINITION_LINE_RE = new RegExp(`^\\[([^\\]\\r\\n]+)\\]:[ \\t]*(?:${NON_WHITESPACE}|${NEXT_LINE_DESTINATION})`, "gm");

/** The normalised labels of every definition line of the text. */
export function definedReferenceLabels(text: string): Set<string> {
  const labels = new Set<string>();
  DEFINITION_LINE_RE.lastIndex = 0;
  for (let m = DEFINITION_LINE_RE.exec(text); m; m = DEFINITION_LINE_RE.exec(text)) {
    labels.add(normalizeReferenceLabel(m[1] ?? ""));
  }
  return labels;
}

/** The labels of the whole note while one piece of it is read (see `readingAsPieceOf`). */
let wholeNoteLabels: ReadonlySet<string> | undefined;

/**
 * The labels the note defines, for a pass reading `text`: the text's own,
 * or the whole note's while `text` is one piece of a longer note. A
 * definition in another piece still makes the piece's blocks read as they
 * do in the whole note.
 */
export function noteReferenceLabels(text: string): ReadonlySet<string> {
  return wholeNoteLabels ?? definedReferenceLabels(text);
}

/**
 * Runs `read`, a reading of one piece of a note whose whole text defines
 * `labels` (`definedReferenceLabels` of the whole text), so that the
 * piece reads as it does inside the whole text. The reading must be
 * synchronous: the labels hold only until `read` returns.
 */
export function readingAsPieceOf<T>(labels: ReadonlySet<string>, read: () => T): T {
  const outer = wholeNoteLabels;
  wholeNoteLabels = labels;
  try {
    return read();
  } finally {
    wholeNoteLabels = outer;
  }
}

const SHORTCUT_RE = /(?:^|[^\\])!?\[([^\]\r\n]+)\](?![[(])/g;

/** Whether the text uses "[label]" (or "![label]") as a shortcut reference to a defined label. */
export function usesShortcutReference(text: string, labels: ReadonlySet<string>): boolean {
  if (labels.size === 0) return false;
  SHORTCUT_RE.lastIndex = 0;
  for (let m = SHORTCUT_RE.exec(text); m; m = SHORTCUT_RE.exec(text)) {
    if (labels.has(normalizeReferenceLabel(m[1] ?? ""))) return true;
  }
  return false;
}

// Up to three spaces before the "[" still make a definition of the note's own level, and
// its destination may stand on the next line.
const DEFINITION_BLOCK_RE = new RegExp(
  `^ {0,3}\\[[^\\]\\r\\n]+\\]:(?:[ \\t]*${NON_WHITESPACE}|[ \\t]*\\r?\\n[ \\t]*${NON_WHITESPACE})[^\\r\\n]*` +
    `(?:\\r?\\n[ \\t][^\\r\\n]+)*`,
  "gm",
);

/**
 * A definition line anywhere in a block: after indentation, block-quote
 * markers or list markers. The kit removes such a definition from the tree
 * as it does any other, so only the block's own source still holds it.
 */
const DEFINITION_INSIDE_RE = new RegExp(
  `^[ \\t]*(?:(?:>|[-+*]|[0-9]{1,9}[.)])[ \\t]*)*\\[[^\\]\\r\\n]+\\]:[ \\t]*${NON_WHITESPACE}`,
  "m",
);

/** One opaque block per definition line with its indented continuation lines, in text order. */
export function definitionBlockNodes(text: string): SyntaxNode[] {
  const blocks: SyntaxNode[] = [];
  DEFINITION_BLOCK_RE.lastIndex = 0;
  for (let m = DEFINITION_BLOCK_RE.exec(text); m; m = DEFINITION_BLOCK_RE.exec(text)) {
    blocks.push({
      type: "tarnelOpaque",
      value: m[0],
      position: { start: { offset: m.index }, end: { offset: m.index + m[0].length } },
    });
  }
  return blocks;
}

/**
 * The first pass: inline math whose inner text is empty or starts or ends
 * with whitespace is retyped `tarnelLiteralDollar`, keeping its source.
 */
export function validateInlineMath(tree: SyntaxNode, text: string): void {
  visitPreOrder(tree, (node, ancestors) => {
    if (node.type !== "inlineMath") return;
    const raw = sourceSlice(node, text) ?? `$${typeof node.value === "string" ? node.value : ""}$`;
    const inner = raw.slice(1, -1);
    const edgeSpace = isWhitespaceCode(inner.charCodeAt(0)) || isWhitespaceCode(inner.charCodeAt(inner.length - 1));
    if (inner !== "" && !edgeSpace) return;
    node.type = "tarnelLiteralDollar";
    node.value = containedSlice(text, node, ancestors) ?? raw;
  });
}

/**
 * The last pass: unsupported top-level blocks become `tarnelOpaque`, and
 * the definition blocks the kit removed from the tree come back as opaque
 * blocks at their places.
 */
export function protectUnsupportedMarkdown(tree: SyntaxNode, text: string): void {
  if (!isParent(tree)) return;
  const labels = noteReferenceLabels(text);
  const children = tree.children.map((child) => {
    const slice = sourceSlice(child, text);
    if (slice === undefined) return child;
    if (
      hasUnsupportedSyntax(slice) ||
      hasReferenceNode(child) ||
      usesShortcutReference(slice, labels) ||
      DEFINITION_INSIDE_RE.test(slice)
    ) {
      return { type: "tarnelOpaque", value: slice, position: child.position };
    }
    return child;
  });

  for (const found of definitionBlockNodes(text)) {
    const [start, foundEnd] = offsetsOf(found) ?? [0, 0];
    // Inside another block, the definition is that block's text.
    const inside = children.some((child) => {
      const offsets = offsetsOf(child);
      return offsets !== undefined && offsets[0] <= start && offsets[1] > start;
    });
    if (inside) continue;
    // Indented lines after a definition that the parser read as the next
    // block stay that block's text; taking them here too would write them twice.
    let end = foundEnd;
    for (const child of children) {
      const offsets = offsetsOf(child);
      if (offsets !== undefined && offsets[0] > start && offsets[0] < end) {
        end = Math.max(start, text.lastIndexOf("\n", offsets[0] - 1));
        if (text[end - 1] === "\r") end--;
      }
    }
    const block: SyntaxNode =
      end === foundEnd
        ? found
        : { type: "tarnelOpaque", value: text.slice(start, end), position: { start: { offset: start }, end: { offset: end } } };
    const before = children.findIndex((child) => {
      const offsets = offsetsOf(child);
      return offsets !== undefined && offsets[0] > start;
    });
    if (before === -1) children.push(block);
    else children.splice(before, 0, block);
  }
  tree.children = children;
}

/**
 * A literal dollar's source from HTML, when it reads back as one: "$…$" on
 * one line, empty inside or with a space at an edge. Otherwise the element
 * becomes text, which the writer escapes.
 */
export function pastedLiteralDollarSource(source: string): { source: string } | false {
  const inner = /^\$([^$\r\n]*)\$$/.exec(source)?.[1];
  if (inner === undefined) return false;
  return inner === "" || isWhitespaceCode(inner.charCodeAt(0)) || isWhitespaceCode(inner.charCodeAt(inner.length - 1))
    ? { source }
    : false;
}

/**
 * An opaque block's text from HTML, when it would be read as one opaque
 * block of that very text (`readsAsOpaque` reads it as the note would: a
 * fenced example or a loose list with blank lines in it is one block, a
 * tag followed by a blank line and a heading is two). Otherwise the code
 * block rule takes the element and its text is written as code.
 */
export function pastedOpaqueValue(value: string, readsAsOpaque: (value: string) => boolean): { value: string } | false {
  return hasUnsupportedSyntax(value) && readsAsOpaque(value) ? { value } : false;
}

/** Whether `parse` reads `value` as exactly one opaque block holding `value`. */
export function readsAsOneOpaqueBlock(parse: (markdown: string) => ProseNode | string, value: string): boolean {
  let doc: ProseNode | string;
  try {
    doc = parse(value);
  } catch {
    return false;
  }
  if (typeof doc === "string") return false;
  const blocks: ProseNode[] = [];
  doc.forEach((block) => {
    if (!(block.type.name === "paragraph" && block.content.size === 0)) blocks.push(block);
  });
  return blocks.length === 1 && blocks[0]?.type.name === "tarnel_opaque" && blocks[0].attrs.value === value;
}

/** The literal dollar atom: a plain span showing its source. */
export function renderLiteralDollar(source: string): HTMLElement {
  return element(
    "span",
    { "data-tarnel-literal-dollar": "true", "data-source": source, class: "tarnel-literal-dollar" },
    source,
  );
}

/**
 * Characters of kept source past which it is shown in parts. The engine
 * lays out a text node whole, at any distance from the view: a 1 MB line
 * took it 1.4 s to lay out and as long again to paint, where the same text
 * in parts laid out only near the view took 15 ms.
 */
export const SOURCE_IN_PARTS_LENGTH = 16 * 1024;
/** Characters of one part of a long kept source, about a screen of it. */
const SOURCE_PART_LENGTH = 4 * 1024;
/** Characters of a kept source's line that take one row of the screen, for a part's height before it is laid out. */
const SOURCE_ROW_LENGTH = 80;

/**
 * `value` cut into parts of about `SOURCE_PART_LENGTH` characters, together
 * exactly `value`: each ends after a line break if one is in its second
 * half, else after a space there, else where the length ends (never between
 * the two halves of a surrogate pair), so a part rarely ends inside a word.
 */
export function sourceParts(value: string): string[] {
  const parts: string[] = [];
  for (let at = 0; at < value.length; ) {
    let end = at + SOURCE_PART_LENGTH;
    if (end >= value.length) end = value.length;
    else {
      const half = at + SOURCE_PART_LENGTH / 2;
      const lineEnd = value.lastIndexOf("\n", end - 1);
      const space = value.lastIndexOf(" ", end - 1);
      if (lineEnd >= half) end = lineEnd + 1;
      else if (space >= half) end = space + 1;
      else if (/[\uD800-\uDBFF]/.test(value.charAt(end - 1))) end -= 1;
    }
    parts.push(value.slice(at, end));
    at = end;
  }
  return parts;
}

/** Rows of the screen a part of kept source is expected to take, one at least per line. */
function expectedRows(part: string): number {
  let rows = 0;
  for (let at = 0; at <= part.length; ) {
    const newline = part.indexOf("\n", at);
    const end = newline === -1 ? part.length : newline;
    rows += Math.max(1, Math.ceil((end - at) / SOURCE_ROW_LENGTH));
    if (newline === -1 || newline === part.length - 1) break;
    at = newline + 1;
  }
  return rows;
}

/**
 * The opaque block: its source, shown and kept as it is. A long source is
 * shown in parts that the engine lays out only near the view, each as tall
 * as its rows until then; its text is the same.
 */
export function renderOpaque(value: string): HTMLElement {
  const attributes = {
    "data-tarnel-opaque": "true",
    contenteditable: "false",
    "aria-label": "Unsupported Markdown preserved as source",
  };
  if (value.length <= SOURCE_IN_PARTS_LENGTH) return element("pre", attributes, value);
  const pre = element("pre", attributes);
  for (const text of sourceParts(value)) {
    const part = element("span", { class: "tarnel-source-part" }, text);
    part.style.setProperty("contain-intrinsic-size", `auto ${expectedRows(text) * 1.5}em`);
    pre.append(part);
  }
  return pre;
}

export const literalDollarNode = $node("tarnel_literal_dollar", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: { source: { default: "", validate: "string" } },
  parseDOM: [
    {
      tag: "span[data-tarnel-literal-dollar]",
      getAttrs: (dom: HTMLElement) => pastedLiteralDollarSource(dom.getAttribute("data-source") ?? dom.textContent ?? ""),
    },
  ],
  toDOM: (node) => renderLiteralDollar(String(node.attrs.source)),
  parseMarkdown: {
    match: (node) => node.type === "tarnelLiteralDollar",
    runner: (state, node, type) => {
      state.addNode(type, { source: String(node.value) });
    },
  },
  toMarkdown: writesKeptSource("tarnel_literal_dollar"),
}));

export const opaqueNode = $node("tarnel_opaque", (ctx) => ({
  group: "block",
  atom: true,
  selectable: true,
  attrs: { value: { default: "", validate: "string" } },
  parseDOM: [
    {
      tag: 'pre[data-tarnel-opaque="true"]',
      // Ahead of the kit's code block rule, which takes every `pre`.
      priority: 60,
      getAttrs: (dom: HTMLElement) =>
        pastedOpaqueValue(dom.textContent ?? "", (value) => readsAsOneOpaqueBlock(ctx.get(parserCtx), value)),
    },
  ],
  toDOM: (node) => renderOpaque(String(node.attrs.value)),
  parseMarkdown: {
    match: (node) => node.type === "tarnelOpaque",
    runner: (state, node, type) => {
      state.addNode(type, { value: String(node.value) });
    },
  },
  toMarkdown: writesKeptSource("tarnel_opaque", "value"),
}));

/**
 * Display math becomes the LaTeX code block the math feature edits, as the
 * feature's own transformer makes it, but keeping the block's place in the
 * text: a definition line just before the block is put back by its place
 * (see `protectUnsupportedMarkdown`), and without one it would land after it.
 */
export function mathBlocksAsCode(tree: SyntaxNode): void {
  visitPreOrder(tree, (node, ancestors) => {
    if (node.type !== "math") return;
    const siblings = ancestors.at(-1)?.children;
    const index = siblings?.indexOf(node) ?? -1;
    if (!siblings || index === -1) return;
    const code: SyntaxNode = { type: "code", lang: "LaTeX", value: node.value };
    if (node.position) code.position = node.position;
    siblings[index] = code;
  });
}

export const literalDollarSyntax = [
  registerPass("tarnelMathBlocks", mathBlocksAsCode),
  registerPass("tarnelValidateInlineMath", validateInlineMath),
  literalDollarNode,
].flat();

export const protectUnsupportedMarkdownPass = registerPass(
  "tarnelProtectUnsupportedMarkdown",
  protectUnsupportedMarkdown,
);
