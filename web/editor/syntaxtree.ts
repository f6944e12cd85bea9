/**
 * What the dialect's syntax-tree passes share: the node shape they read and
 * write, source slices, the token walk that cuts text nodes into atoms, and
 * the removal of container prefixes from kept source that spans lines.
 *
 * Offsets are the parser's: UTF-16 code units into the very text that was
 * parsed, which is also what the passes slice.
 */

import type { SerializerState } from "@milkdown/kit/transformer";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { $remark, type $Remark } from "@milkdown/kit/utils";

/** A node of the Markdown syntax tree (mdast), loosely typed as the passes see it. */
export interface SyntaxNode {
  type: string;
  value?: unknown;
  children?: SyntaxNode[];
  position?: SyntaxPosition;
  data?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface SyntaxPosition {
  start: { offset?: number; line?: number; column?: number };
  end: { offset?: number; line?: number; column?: number };
}

/** A node with a children list. */
export type ParentNode = SyntaxNode & { children: SyntaxNode[] };

/** The parse's file record as a pass receives it. */
export interface ParsedFile {
  value?: unknown;
}

/** A pass: changes the tree in place, given the text that was parsed. */
export type SyntaxPass = (tree: SyntaxNode, text: string) => void;

/** A registered pass: the kit's remark wrapper (options record and plugin) around a `SyntaxPass`. */
export type RegisteredPass = $Remark<string, Record<string, never>>;

/**
 * The pass a registered plugin runs, kept on the plugin itself so the list
 * of the dialect's plugins also gives its passes in order, to readers that
 * have no editor (see `reading.ts`).
 */
export function syntaxPassOf(plugin: unknown): SyntaxPass | undefined {
  const pass = (plugin as { syntaxPass?: unknown } | undefined)?.syntaxPass;
  return typeof pass === "function" ? (pass as SyntaxPass) : undefined;
}

export function isParent(node: SyntaxNode): node is ParentNode {
  return Array.isArray(node.children);
}

export function isTextNode(node: SyntaxNode): node is SyntaxNode & { value: string } {
  return node.type === "text" && typeof node.value === "string";
}

/** Start and end offset of a node, when the parser gave both. */
export function offsetsOf(node: SyntaxNode): [number, number] | undefined {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  return typeof start === "number" && typeof end === "number" ? [start, end] : undefined;
}

/** The parsed text a node covers, or undefined without both offsets. */
export function sourceSlice(node: SyntaxNode, text: string): string | undefined {
  const offsets = offsetsOf(node);
  return offsets ? text.slice(offsets[0], offsets[1]) : undefined;
}

/**
 * Registers a pass with the kit under its identifier, with an empty options
 * record. The parse's file record holds the Markdown handed to the parser.
 */
export function registerPass(id: string, pass: SyntaxPass): RegisteredPass {
  const registered = $remark<string, Record<string, never>>(
    id,
    () => () => (tree: unknown, file: ParsedFile) => {
      pass(tree as SyntaxNode, typeof file.value === "string" ? file.value : String(file.value ?? ""));
    },
    {},
  );
  Object.assign(registered.plugin, { syntaxPass: pass });
  return registered;
}

/** Calls `visit` for every node, depth first, parents before their children. */
export function visitPreOrder(
  root: SyntaxNode,
  visit: (node: SyntaxNode, ancestors: readonly SyntaxNode[]) => void,
): void {
  const ancestors: SyntaxNode[] = [];
  const walk = (node: SyntaxNode): void => {
    visit(node, ancestors);
    if (!isParent(node)) return;
    ancestors.push(node);
    // The visitor may retype a node but never replaces the list it walks.
    for (const child of node.children) walk(child);
    ancestors.pop();
  };
  walk(root);
}

/** Calls `visit` for every node, depth first, children before their parent. */
export function visitPostOrder(
  root: SyntaxNode,
  visit: (node: SyntaxNode, ancestors: readonly SyntaxNode[]) => void,
): void {
  const ancestors: SyntaxNode[] = [];
  const walk = (node: SyntaxNode): void => {
    if (isParent(node)) {
      ancestors.push(node);
      for (const child of node.children) walk(child);
      ancestors.pop();
    }
    visit(node, ancestors);
  };
  walk(root);
}

/** One accepted match of a token pass: where it lies in the text node and the node it becomes. */
export interface TokenMatch {
  readonly index: number;
  readonly length: number;
  readonly node: SyntaxNode;
}

export interface TokenWalk {
  /** The accepted matches of one text node's value, left to right, not overlapping. */
  scan(value: string): TokenMatch[];
  /** Whether the walk enters this child (links and images for the tag pass). */
  enters?(node: SyntaxNode): boolean;
  /** Replaces a non-text child whole, or gives undefined to keep and walk it. */
  replace?(node: SyntaxNode, ancestors: readonly SyntaxNode[]): SyntaxNode | undefined;
}

/**
 * The token walk: every children list is rebuilt child by child; text nodes
 * are cut at the accepted matches of the pass's pattern. A text node without
 * an accepted match is kept as it was, with its position. Nodes without a
 * children list (code, math, HTML, earlier atoms) are never entered.
 */
export function tokenWalk(root: SyntaxNode, walk: TokenWalk): void {
  const ancestors: SyntaxNode[] = [];
  const visit = (node: ParentNode): void => {
    ancestors.push(node);
    let changed = false;
    const next: SyntaxNode[] = [];
    for (const child of node.children) {
      if (isTextNode(child)) {
        const matches = walk.scan(child.value);
        if (matches.length === 0) {
          next.push(child);
          continue;
        }
        changed = true;
        let at = 0;
        for (const match of matches) {
          if (match.index > at) next.push({ type: "text", value: child.value.slice(at, match.index) });
          next.push(match.node);
          at = match.index + match.length;
        }
        if (at < child.value.length) next.push({ type: "text", value: child.value.slice(at) });
        continue;
      }
      const replacement = walk.replace?.(child, ancestors);
      if (replacement) {
        changed = true;
        next.push(replacement);
        continue;
      }
      next.push(child);
      if (isParent(child) && (walk.enters?.(child) ?? true)) visit(child);
    }
    if (changed) node.children = next;
    ancestors.pop();
  };
  if (isParent(root)) visit(root);
}

/**
 * Collects every match of a global pattern whose `accept` gives a node.
 * Scanning goes on after each match, accepted or not.
 */
export function scanMatches(
  value: string,
  pattern: RegExp,
  accept: (match: RegExpExecArray) => SyntaxNode | undefined,
): TokenMatch[] {
  const out: TokenMatch[] = [];
  pattern.lastIndex = 0;
  for (let m = pattern.exec(value); m; m = pattern.exec(value)) {
    if (m[0] === "") {
      pattern.lastIndex++;
      continue;
    }
    const node = accept(m);
    if (node) out.push({ index: m.index, length: m[0].length, node });
  }
  return out;
}

const LIST_MARKER_RE = /^(?:[-+*]|[0-9]{1,9}[.)])/;

function columnAfter(text: string, from: number, to: number, startColumn: number): number {
  let col = startColumn;
  for (let i = from; i < to; i++) col = text.charCodeAt(i) === 9 ? col + 4 - (col % 4) : col + 1;
  return col;
}

/**
 * Columns a list item's continuation lines are indented by, relative to
 * where its container's content begins: the spaces before the marker, the
 * marker and the spaces after it (one when there are five or more, or when
 * nothing follows the marker on its line).
 */
function listItemIndent(text: string, item: SyntaxNode): number | undefined {
  const start = item.position?.start.offset;
  if (typeof start !== "number") return undefined;
  const lineStart = text.lastIndexOf("\n", start - 1) + 1;
  let lead = 0;
  while (lead < 3 && start - lead - 1 >= lineStart && text.charCodeAt(start - lead - 1) === 32) lead++;
  const marker = LIST_MARKER_RE.exec(text.slice(start, start + 11));
  if (!marker) return undefined;
  const afterMarker = start + marker[0].length;
  let spacesEnd = afterMarker;
  while (spacesEnd < text.length && (text[spacesEnd] === " " || text[spacesEnd] === "\t")) spacesEnd++;
  const markerCol = columnAfter(text, lineStart, start, 0);
  const markerEndCol = markerCol + marker[0].length;
  const contentCol = columnAfter(text, afterMarker, spacesEnd, markerEndCol);
  const blankRest = spacesEnd >= text.length || text[spacesEnd] === "\n" || text[spacesEnd] === "\r";
  const spaces = contentCol - markerEndCol;
  const width = marker[0].length + (blankRest || spaces > 4 || spaces === 0 ? 1 : spaces);
  return lead + width;
}

/**
 * The slice of a node that stands inside containers (block quotes, list
 * items), with each later line freed of the containers' prefixes: the
 * serialiser adds its own prefixes when it writes the kept text back inside
 * the same containers, and the file's would otherwise be doubled. A lazy
 * continuation line (one without a container's prefix) keeps the rest of
 * its text as it is.
 */
export function containedSlice(
  text: string,
  node: SyntaxNode,
  ancestors: readonly SyntaxNode[],
): string | undefined {
  const slice = sourceSlice(node, text);
  if (slice === undefined || !slice.includes("\n")) return slice;
  const containers: Array<{ quote: true } | { quote: false; indent: number }> = [];
  for (const ancestor of ancestors) {
    if (ancestor.type === "blockquote" || ancestor.type === "tarnelCallout") containers.push({ quote: true });
    else if (ancestor.type === "listItem") {
      const indent = listItemIndent(text, ancestor);
      if (indent !== undefined) containers.push({ quote: false, indent });
    }
  }
  if (containers.length === 0) return slice;

  const lines = slice.split("\n");
  for (let n = 1; n < lines.length; n++) {
    const line = lines[n] ?? "";
    let pos = 0;
    let col = 0;
    for (const container of containers) {
      if (container.quote) {
        let p = pos;
        let c = col;
        while (p < line.length && line[p] === " " && c - col < 3) {
          p++;
          c++;
        }
        if (line[p] !== ">") break;
        p++;
        c++;
        if (line[p] === " " || line[p] === "\t") {
          c = columnAfter(line, p, p + 1, c);
          p++;
        }
        pos = p;
        col = c;
      } else {
        const target = col + container.indent;
        while (pos < line.length && col < target && (line[pos] === " " || line[pos] === "\t")) {
          col = columnAfter(line, pos, pos + 1, col);
          pos++;
        }
        if (col < target && pos < line.length && line[pos] !== "\r") break;
      }
    }
    lines[n] = line.slice(pos);
  }
  return lines.join("\n");
}

/**
 * The serialiser rule of a construct that writes back exactly the Markdown
 * it was read from: the text kept in `attr` goes out as raw text, so the
 * serialiser neither escapes nor reflows it.
 */
export function writesKeptSource(nodeName: string, attr = "source") {
  return {
    match: (node: ProseNode) => node.type.name === nodeName,
    runner: (state: SerializerState, node: ProseNode) => {
      state.addNode("html", undefined, String(node.attrs[attr]));
    },
  };
}
