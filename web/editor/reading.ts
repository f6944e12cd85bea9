/**
 * Markdown text to the syntax tree the editor builds its document from:
 * the tokenizer's tree (`tokenizer.ts`) after the editor kit's own
 * transformers and then the dialect's passes, in the order the editor runs
 * them. Tokenizing and the passes together are most of the cost of
 * reading a note and need nothing of the editor, so workers do them beside
 * the page, which is left to build the document from the tree.
 *
 * The kit keeps its transformers inside its editor plugins, out of reach
 * without an editor, so they are done here the same way. Whoever uses a
 * tree from here checks that it matches the editor's own reading (see
 * `openNoteProgressively`), and a test checks both readings against each
 * other on every example and fixture.
 */

import type { Root } from "mdast";
import remarkInlineLinks from "remark-inline-links";
import { isParent, syntaxPassOf, type SyntaxNode, type SyntaxPass } from "./syntaxtree";
import { markdownSyntaxExtensions } from "./syntaxextensions";
import { readingAsPieceOf } from "./opaque";
import { tokenizeMarkdown, type TokenizeAnswer, type TokenizeRequest } from "./tokenizer";

/** Syntax-tree types whose HTML children the kit makes paragraphs of: its default block containers. */
export const KIT_BLOCK_CONTAINER_TYPES: ReadonlySet<string> = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/** The number each item of an ordered list shows. */
function numberOrderedListItems(node: SyntaxNode): void {
  if (node.type === "list" && node.ordered && node.children) {
    const start = typeof node.start === "number" ? node.start : 1;
    node.children.forEach((item, index) => {
      item.label = index + start;
    });
  }
  if (isParent(node)) for (const child of node.children) numberOrderedListItems(child);
}

/** The kit's reading of a line ending inside text: a break, the spaces and tabs before it dropped. */
const LINE_END_RE = /(?<![\t ])[\t ]*(?:\r?\n|\r)/g;

function lineEndsAsBreaks(node: SyntaxNode): void {
  if (!isParent(node)) return;
  let next: SyntaxNode[] | undefined;
  node.children.forEach((child, index) => {
    const value = child.type === "text" ? child.value : undefined;
    const pieces: SyntaxNode[] = [];
    if (typeof value === "string" && value) {
      let start = 0;
      LINE_END_RE.lastIndex = 0;
      for (let m = LINE_END_RE.exec(value); m; m = LINE_END_RE.exec(value)) {
        if (start !== m.index) pieces.push({ type: "text", value: value.slice(start, m.index) });
        pieces.push({ type: "break", data: { isInline: true } });
        start = m.index + m[0].length;
      }
      if (pieces.length > 0 && start < value.length) pieces.push({ type: "text", value: value.slice(start) });
    }
    if (pieces.length > 0) {
      next ??= node.children.slice(0, index);
      next.push(...pieces);
    } else {
      next?.push(child);
      lineEndsAsBreaks(child);
    }
  });
  if (next) node.children = next;
}

/** HTML standing in a block container becomes a paragraph holding it, as the kit's HTML transformer makes it. */
function htmlInContainersAsParagraphs(node: SyntaxNode): void {
  if (!isParent(node)) return;
  for (const child of node.children) {
    htmlInContainersAsParagraphs(child);
    if (child.type !== "html" || !KIT_BLOCK_CONTAINER_TYPES.has(node.type)) continue;
    const leaf: SyntaxNode = { ...child };
    if (leaf.position) leaf.position = { start: { ...leaf.position.start }, end: { ...leaf.position.end } };
    delete leaf.children;
    child.children = [leaf];
    delete child.value;
    child.type = "paragraph";
  }
}

/** Every emphasis and strong span remembers the character it was written with. */
function rememberMarkers(node: SyntaxNode, text: string): void {
  if (node.type === "strong" || node.type === "emphasis") {
    node.marker = text.charAt(node.position?.start.offset ?? Number.NaN);
  }
  if (isParent(node)) for (const child of node.children) rememberMarkers(child, text);
}

const inlineLinks = remarkInlineLinks() as (tree: Root) => void;

/** The kit's transformers, in the order the editor runs them. */
const KIT_TRANSFORMS: readonly SyntaxPass[] = [
  numberOrderedListItems,
  (tree) => inlineLinks(tree as unknown as Root),
  lineEndsAsBreaks,
  htmlInContainersAsParagraphs,
  rememberMarkers,
];

let dialectPasses: readonly SyntaxPass[] | undefined;

/** The editor kit's transformers, then the dialect's passes; changes `tree` in place. */
export function transformSyntaxTree(tree: Root, text: string): Root {
  dialectPasses ??= markdownSyntaxExtensions.flatMap((plugin) => syntaxPassOf(plugin) ?? []);
  for (const pass of KIT_TRANSFORMS) pass(tree as unknown as SyntaxNode, text);
  for (const pass of dialectPasses) pass(tree as unknown as SyntaxNode, text);
  return tree;
}

/** `text` read as the editor reads it, up to the document it builds. */
export function readMarkdown(text: string): Root {
  return transformSyntaxTree(tokenizeMarkdown(text), text);
}

/**
 * Drops the parser's positions from a tree, in place. Only the passes read
 * positions; the document is built from the tree without them, and they are
 * more than half of a tree sent from a worker.
 */
export function withoutPositions<T>(tree: T): T {
  const stack: SyntaxNode[] = [tree as SyntaxNode];
  for (let node = stack.pop(); node; node = stack.pop()) {
    delete node.position;
    if (isParent(node)) for (const child of node.children) stack.push(child);
  }
  return tree;
}

/**
 * A worker's answer to a request: every text read, or the failure. Each
 * tree is written out as soon as it is read, so the worker holds one at a
 * time, not the whole batch.
 */
export function answerTokenizeRequest({ id, texts, context }: TokenizeRequest): TokenizeAnswer {
  try {
    const labels = context?.noteLabels;
    const read = () => texts.map((text) => JSON.stringify(withoutPositions(readMarkdown(text))));
    if (labels === undefined) return { id, trees: read() };
    if (!Array.isArray(labels) || !labels.every((label) => typeof label === "string")) {
      return { id, error: `The labels of the note read in pieces are no list of texts: ${JSON.stringify(labels)}.` };
    }
    return { id, trees: readingAsPieceOf(new Set(labels), read) };
  } catch (error) {
    return { id, error: String(error) };
  }
}
