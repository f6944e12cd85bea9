/**
 * Blocks too deep or too dense for the Markdown reader, kept as source.
 *
 * The reader's cost per line grows with the containers (list items, block
 * quotes) open on it, and its cost per paragraph with the square of the
 * emphasis and link brackets in it; the editor's walkers and the document
 * it builds grow with the depth of the tree. A note of ten thousand nested
 * list markers on one line took minutes and then overflowed the stack. So
 * before a text is read, each top-level block (a piece of `readablePieces`)
 * that has a line nested deeper than `MAX_NESTING`, a line longer than
 * `MAX_LINE_LENGTH`, a paragraph whose delimiters times its length pass
 * `MAX_DELIMITER_WORK`, or a table longer than `MAX_TABLE_LENGTH` (the
 * editor holds a table only whole) is not read at all: it becomes a `tarnelOpaque`
 * block holding its exact text, shown as source and written back as it is.
 * After reading, a top-level block whose tree is deeper than
 * `MAX_TREE_DEPTH` is kept the same way. Everything else is read as the
 * whole text would be (the pieces parse into the whole text's blocks), and
 * a text with nothing of the kind is read in one go, as before.
 */

import type { Root, RootContent } from "mdast";
import { $remark } from "@milkdown/kit/utils";
import type { Processor } from "unified";
import { readablePieces } from "./pieces";

/** Containers a line may open or continue, counted from its markers and indentation. */
export const MAX_NESTING = 32;
/** Characters in one line. */
export const MAX_LINE_LENGTH = 64 * 1024;
/** Delimiters ("*", "~", "[", "]", "_" not inside a word) in a paragraph times its length in characters. */
export const MAX_DELIMITER_WORK = 1 << 26;
/**
 * Characters of one table, from its delimiter row on: the editor draws a
 * table whole, and a longer one would hold the first screen for seconds.
 */
export const MAX_TABLE_LENGTH = 128 * 1024;
/** Levels of a top-level block's syntax tree, itself included. */
export const MAX_TREE_DEPTH = 128;

const FENCE_RE = /^ {0,3}(`{3,}|~{3,})/;
const BLOCK_START_RE = /^[ \t>]*(?:[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|#|\|)/;
// A table's delimiter row, in whatever containers: cells of dashes with optional colons, between pipes.
const DELIMITER_ROW_START_RE = /^[ \t>]*[|:-]/;
const DELIMITER_ROW_RE = /^[ \t>]*(?=[^\r\n]*\|)\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

const isSpace = (code: number) => code === 0x20 || code === 0x09;
const isDigit = (code: number) => code >= 0x30 && code <= 0x39;
const isWordCode = (code: number) =>
  isDigit(code) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) || code > 0x7f;

/**
 * An upper bound of the containers a line opens or continues: a block
 * quote or list marker counts one, and every two columns of indentation
 * before it one more (a nested item is indented at least that much).
 * Indentation before text is a continuation or code, whose containers
 * the line with their markers has counted.
 */
export function lineNesting(text: string, from: number, to: number): number {
  let depth = 0;
  let columns = 0;
  let at = from;
  while (at < to) {
    const code = text.charCodeAt(at);
    if (code === 0x20) {
      columns++;
      at++;
    } else if (code === 0x09) {
      columns += 4 - (columns % 4);
      at++;
    } else {
      const indented = columns >> 1;
      columns = 0;
      if (code === 0x3e) {
        depth += indented + 1;
        at++;
        continue;
      }
      let end = at;
      if (code === 0x2d || code === 0x2b || code === 0x2a) end = at + 1;
      else {
        while (end < to && end - at < 9 && isDigit(text.charCodeAt(end))) end++;
        const delimiter = text.charCodeAt(end);
        end = end > at && (delimiter === 0x2e || delimiter === 0x29) ? end + 1 : at;
      }
      if (end === at || (end < to && !isSpace(text.charCodeAt(end)))) break;
      depth += indented + 1;
      at = end;
    }
  }
  return depth;
}

/** Whether the block `text.slice(from, to)` is to be kept rather than read. */
export function isTooHardToRead(text: string, from: number, to: number): boolean {
  let fence: string | undefined;
  let paragraphStart = -1;
  let delimiters = 0;
  const paragraphTooDense = (end: number) => paragraphStart !== -1 && delimiters * (end - paragraphStart) > MAX_DELIMITER_WORK;
  // Where the table the lines belong to starts, if they belong to one.
  let tableStart = -1;
  // Lines are counted at line feeds only: a note whose lines end in carriage returns alone is one long
  // line here, kept as source, because the reader takes such a run as one paragraph of thousands of
  // lines, and that costs tens of seconds at a megabyte.
  for (let start = from; start < to; ) {
    const newline = text.indexOf("\n", start);
    const end = newline === -1 || newline >= to ? to : newline;
    const nextStart = end + 1;
    if (end - start > MAX_LINE_LENGTH) return true;
    const line = text.slice(start, Math.min(end, start + 64));
    const marker = FENCE_RE.exec(line)?.[1];
    if (fence !== undefined) {
      // Code is not read for containers or emphasis; only its closing fence matters.
      if (marker && marker[0] === fence[0] && marker.length >= fence.length && /^[ \t]*$/.test(text.slice(start, end).replace(FENCE_RE, ""))) {
        fence = undefined;
      }
    } else if (marker) {
      fence = marker;
    } else if (/^[ \t]*\r?$/.test(line) && end - start < 64) {
      if (paragraphTooDense(start)) return true;
      paragraphStart = -1;
      delimiters = 0;
      tableStart = -1;
    } else {
      if (lineNesting(text, start, end) > MAX_NESTING) return true;
      // A table runs on to a blank line (or another block, which this counts in: keeping more is safe).
      if (tableStart === -1 && DELIMITER_ROW_START_RE.test(line) && DELIMITER_ROW_RE.test(text.slice(start, end))) tableStart = start;
      if (tableStart !== -1 && end - tableStart > MAX_TABLE_LENGTH) return true;
      // A list item, heading or table row starts inline content of its own.
      if (BLOCK_START_RE.test(line)) {
        if (paragraphTooDense(start)) return true;
        paragraphStart = -1;
        delimiters = 0;
      }
      if (paragraphStart === -1) paragraphStart = start;
      for (let at = start; at < end; at++) {
        const code = text.charCodeAt(at);
        if (code === 0x2a || code === 0x7e || code === 0x5b || code === 0x5d) delimiters++;
        else if (code === 0x5f && !(isWordCode(text.charCodeAt(at - 1)) && isWordCode(text.charCodeAt(at + 1)))) delimiters++;
      }
    }
    start = nextStart;
  }
  return paragraphTooDense(to);
}

/** The deepest level of a syntax tree, counted without recursion; stops once past `limit`. */
function treeDepth(node: RootContent, limit: number): number {
  let deepest = 0;
  const stack: Array<readonly [RootContent, number]> = [[node, 1]];
  for (let top = stack.pop(); top; top = stack.pop()) {
    const [current, depth] = top;
    if (depth > deepest) deepest = depth;
    if (deepest > limit) break;
    if ("children" in current) for (const child of current.children) stack.push([child as RootContent, depth + 1]);
  }
  return deepest;
}

interface Point {
  line: number;
  column: number;
  offset: number;
}

function pointAt(text: string, offset: number, lineStarts: readonly number[]): Point {
  let low = 0;
  let high = lineStarts.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if ((lineStarts[middle] ?? 0) <= offset) low = middle;
    else high = middle - 1;
  }
  return { line: low + 1, column: offset - (lineStarts[low] ?? 0) + 1, offset };
}

function keptBlock(text: string, from: number, to: number, lineStarts: readonly number[]): RootContent {
  // The block without the blank lines around it; its first line keeps its indentation.
  for (let line = from; line < to; ) {
    const newline = text.indexOf("\n", line);
    if (newline === -1 || newline >= to || !/^[ \t\r]*$/.test(text.slice(line, newline))) break;
    from = line = newline + 1;
  }
  while (to > from && /\s/.test(text.charAt(to - 1))) to--;
  return {
    type: "tarnelOpaque",
    value: text.slice(from, to),
    position: { start: pointAt(text, from, lineStarts), end: pointAt(text, to, lineStarts) },
  } as unknown as RootContent;
}

/** Moves every position in a piece's tree to where the piece stands in the whole text. */
function shiftPositions(tree: Root, offset: number, lines: number): void {
  const stack: Array<{ position?: { start: Partial<Point>; end: Partial<Point> }; children?: unknown[] }> = [tree];
  for (let node = stack.pop(); node; node = stack.pop()) {
    for (const point of node.position ? [node.position.start, node.position.end] : []) {
      if (typeof point.offset === "number") point.offset += offset;
      if (typeof point.line === "number") point.line += lines;
    }
    if (node.children) for (const child of node.children) stack.push(child as (typeof stack)[number]);
  }
}

function lineStartsOf(text: string): number[] {
  const starts = [0];
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) starts.push(at + 1);
  return starts;
}

/**
 * Reads `text` with `parse` (the reader of the whole text), keeping the
 * blocks too deep or too dense to read as `tarnelOpaque` blocks.
 */
export function readWithinLimits(text: string, parse: (text: string) => Root): Root {
  if (!isTooHardToRead(text, 0, text.length)) {
    const tree = parse(text);
    if (!tree.children.some((child) => treeDepth(child, MAX_TREE_DEPTH) > MAX_TREE_DEPTH)) return tree;
  }
  const lineStarts = lineStartsOf(text);
  const children: RootContent[] = [];
  let offset = 0;
  for (const piece of readablePieces(text, 1)) {
    const from = offset;
    offset += piece.length;
    if (isTooHardToRead(text, from, offset)) {
      if (piece.trim() !== "") children.push(keptBlock(text, from, offset, lineStarts));
      continue;
    }
    const tree = parse(piece);
    shiftPositions(tree, from, pointAt(text, from, lineStarts).line - 1);
    for (const child of tree.children) {
      const end = child.position?.end.offset;
      const start = child.position?.start.offset;
      const deep = treeDepth(child, MAX_TREE_DEPTH) > MAX_TREE_DEPTH;
      children.push(deep && typeof start === "number" && typeof end === "number" ? keptBlock(text, start, end, lineStarts) : child);
    }
  }
  return {
    type: "root",
    children,
    position: { start: pointAt(text, 0, lineStarts), end: pointAt(text, text.length, lineStarts) },
  };
}

/**
 * The editor kit's reading, within the limits: the parser that the kit's
 * processor got from its Markdown reader, wrapped.
 */
export const readWithinLimitsPlugin = $remark("tarnelReadWithinLimits", () =>
  function readWithinLimitsAttacher(this: Processor) {
    const parse = this.parser;
    if (!parse) return;
    this.parser = (document, file) => readWithinLimits(String(document), (text) => parse(text, file) as Root);
  },
);
