/**
 * How the note wrote its code fences, lists and rules, kept so that the
 * serialiser writes them the same way.
 *
 * The writer has one canonical form for each ("*" bullets, "```" fences,
 * "***" rules) and the write-back patches only lines the serialiser writes
 * as the file has them; a list written with "-" would otherwise be
 * rewritten whole after a one-word edit of any of its items. The pass
 * records each construct's own markers from the source, the node types
 * carry them, and the writer's rules use them where the result reads back
 * the same. A fence's info after the language (```js title="a.js") is kept
 * the same way, so no rewrite loses it.
 */

import { InitReady, initTimerCtx, marksCtx, nodesCtx, remarkStringifyOptionsCtx, schemaTimerCtx } from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import { isHistoryTransaction } from "@milkdown/kit/prose/history";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { ReplaceStep } from "@milkdown/kit/prose/transform";
import type { MarkSchema, NodeSchema } from "@milkdown/kit/transformer";
import { $prose } from "@milkdown/kit/utils";
import type { Break, Code, Emphasis, Heading, Link, List, ListItem, Paragraph, Parents, Strong, Table, Text, ThematicBreak } from "mdast";
import { gfmTableToMarkdown } from "mdast-util-gfm-table";
import { defaultHandlers, type Handle, type Info, type State } from "mdast-util-to-markdown";
import { FENCE_OPEN_RE as FENCE_RE } from "./fences";
import { normalizeReferenceLabel, noteReferenceLabels } from "./opaque";
import { isParent, offsetsOf, registerPass, visitPreOrder, type SyntaxNode } from "./syntaxtree";

const BULLET_RE = /^([-*+])/;
const ORDERED_RE = /^[0-9]{1,9}([.)])/;
// A rule line as written: three or more of one marker, spaces and tabs between.
const RULE_RE = /^([-*_])[ \t]*(?:\1[ \t]*){2,}$/;
const ITEM_MARKER_RE = /^(?:[-*+]|[0-9]{1,9}[.)])/;
// The underline of a heading written over two lines, and the spaces of a hard break as two or more.
const SETEXT_UNDERLINE_RE = /\n[ \t>]*((?:=+|-+)[ \t]*)$/;
const TRAILING_BREAK_RE = /^( {2,})\r?\n$/;

// The spans a link may stand around as a whole.
const WRAPPED_TYPES = new Set(["strong", "emphasis"]);

function keep(node: SyntaxNode, key: string, value: string | undefined): void {
  if (value) node.data = { ...node.data, [key]: value };
}

// The blocks that the note may write with the next block on the very next line.
const TIGHT_BEFORE = new Set(["heading", "paragraph", "code", "thematicBreak"]);

/**
 * What each top-level block of a tree was read as, by its start offset,
 * before the last pass makes some of them opaque blocks of their source.
 */
const readTypes = new WeakMap<SyntaxNode, ReadonlyMap<number, string>>();

/**
 * Marks each top-level block that the note writes directly above the next
 * one, with no blank line between ("# Title" over its first paragraph).
 */
function keepTightBlocks(tree: SyntaxNode): void {
  if (!isParent(tree)) return;
  const children = tree.children;
  const types = new Map<number, string>();
  for (const child of children) {
    const start = child.position?.start.offset;
    if (typeof start === "number") types.set(start, child.type);
  }
  readTypes.set(tree, types);
  for (let index = 0; index + 1 < children.length; index++) {
    const left = children[index];
    const end = left?.position?.end.line;
    const next = children[index + 1]?.position?.start.line;
    if (left && TIGHT_BEFORE.has(left.type) && typeof end === "number" && next === end + 1) keep(left, "tarnelTight", "tight");
  }
}

// The opaque blocks whose place in a row of blocks is known: what a block of theirs would
// take in from the line after it, and what that line may start.
const OPAQUE_KINDS = new Set(["definition", "heading", "setext", "paragraph", "html", "code", "thematicBreak"]);

/**
 * Marks each top-level opaque block with what its source was read as (a
 * definition, a paragraph, a heading), and, where the note writes the next
 * block on the very next line, as tight: definitions in a row, an anchor
 * over its heading. Runs after the blocks became opaque; the definitions
 * the parser removed from the tree are the opaque blocks it did not read.
 */
export function keepOpaqueLayout(tree: SyntaxNode, text: string): void {
  if (!isParent(tree)) return;
  const types = readTypes.get(tree);
  const children = tree.children;
  children.forEach((block, index) => {
    if (block.type !== "tarnelOpaque") return;
    const offsets = offsetsOf(block);
    if (!offsets) return;
    const read = types ? (types.get(offsets[0]) ?? "definition") : "";
    const kind = read === "heading" && !/^ {0,3}#/.test(text.slice(offsets[0], offsets[0] + 4)) ? "setext" : read;
    if (!OPAQUE_KINDS.has(kind)) return;
    const nextStart = offsetsOf(children[index + 1] ?? block)?.[0];
    const between = typeof nextStart === "number" && nextStart > offsets[1] ? text.slice(offsets[1], nextStart) : "";
    keep(block, "tarnelTight", /^[ \t]*\r?\n[ \t]*$/.test(between) ? `${kind} tight` : kind);
  });
}

/**
 * How a table's rows are written when the note does not pad its columns to
 * one width, as the writer does: "unaligned" with a space inside each pipe
 * ("| a | b |"), "unpadded" without ("|a|b|").
 */
function tableForm(source: string): string | undefined {
  const lines = source.split("\n").map((line) => line.trimEnd());
  const first = lines[0] ?? "";
  if (lines.every((line) => line.length === first.length)) return undefined;
  const form = /\|[^ |]/.test(first) && !/\| /.test(first) ? "unpadded" : "unaligned";
  // The delimiter row as written, where nothing contains the table.
  const delimiter = lines[1] ?? "";
  return /^\|[-:| ]*$/.test(delimiter) ? `${form}\n${delimiter}` : form;
}

/** The alignment each cell of a written delimiter row gives its column. */
function delimiterAlignments(row: string): Array<string | null> {
  return row
    .replace(/^\|/, "")
    .replace(/\|$/, "")
    .split("|")
    .map((cell) => {
      const text = cell.trim();
      const left = text.startsWith(":");
      const right = text.endsWith(":") && text.length > 1;
      return left && right ? "center" : left ? "left" : right ? "right" : null;
    });
}

/** Whether any text inside the node holds a "[". */
function holdsBracket(node: SyntaxNode): boolean {
  if (node.type === "text") return typeof node.value === "string" && node.value.includes("[");
  return isParent(node) && node.children.some(holdsBracket);
}

// A character reference, a backslash escape, or one character, as the text writes them.
const WRITTEN_TOKEN_RE = /&(?:#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z][A-Za-z0-9]{0,31});|\\[!-/:-@[-`{-~]|[\s\S]/gu;

/**
 * The character each reference of a text stands for, by walking its
 * source along the value read from it, only where every token accounts for
 * the value exactly (a named reference is taken as the one character the
 * value holds at its place). A text over several lines drops the spaces
 * ending each line and the indentation and quote markers starting the
 * next; a continuation line cannot start with a ">" of its own, which
 * would open a quote. Each character of the value counts as written
 * literally or by the reference.
 */
function alignReferences(source: string, value: string, literal: Set<string>, references: Map<string, Set<string>>): void {
  const taken: Array<readonly [string, string]> = [];
  let at = 0;
  let aligned = true;
  let lineStart = false;
  for (const [token] of source.matchAll(WRITTEN_TOKEN_RE)) {
    const space = token === " " || token === "\t";
    if ((lineStart && (space || token === ">")) || (space && value.charAt(at) === "\n")) continue;
    lineStart = token === "\n";
    if (token.length > 1 && token.startsWith("&") && !value.startsWith(token, at)) {
      const char = String.fromCodePoint(value.codePointAt(at) ?? 0xfffd);
      taken.push([char, token]);
      at += char.length;
    } else {
      const escaped = token.length === 2 && token.startsWith("\\");
      const char = escaped ? token.charAt(1) : token;
      if (!value.startsWith(char, at)) {
        aligned = false;
        break;
      }
      // An escaped character counts as written by its escape, as by a reference.
      if (escaped) taken.push([char, token]);
      else for (const one of char) literal.add(one);
      at += char.length;
    }
  }
  if (!aligned || at !== value.length) {
    for (const one of value) literal.add(one);
    return;
  }
  for (const [char, token] of taken) references.set(char, (references.get(char) ?? new Set()).add(token));
}

/** Each character the block's text writes only by one and the same reference, with that reference. */
function writtenReferences(block: SyntaxNode, text: string): string | undefined {
  const literal = new Set<string>();
  const references = new Map<string, Set<string>>();
  const blockOffsets = block.type === "paragraph" ? offsetsOf(block) : undefined;
  visitPreOrder(block, (node) => {
    if (!isParent(node)) return;
    const children = node.children;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child?.type !== "text" || typeof child.value !== "string") continue;
      const offsets = offsetsOf(child);
      if (offsets) {
        alignReferences(text.slice(offsets[0], offsets[1]), child.value, literal, references);
        continue;
      }
      // A text the kit cut at its line breaks, whose pieces lost their places: read again as the
      // one text it was, from the end of what stands before it to the start of what follows.
      const values = [child.value];
      let last = i;
      for (;;) {
        const [lineBreak, piece] = [children[last + 1], children[last + 2]];
        if (lineBreak?.type !== "break" || offsetsOf(lineBreak) || piece?.type !== "text" || offsetsOf(piece)) break;
        values.push(typeof piece.value === "string" ? piece.value : "");
        last += 2;
      }
      const inBlock = node === block ? blockOffsets : undefined;
      const start = i === 0 ? inBlock?.[0] : offsetsOf(children[i - 1] as SyntaxNode)?.[1];
      const end = last === children.length - 1 ? inBlock?.[1] : offsetsOf(children[last + 1] as SyntaxNode)?.[0];
      const value = values.join("\n");
      if (start !== undefined && end !== undefined) alignReferences(text.slice(start, end), value, literal, references);
      else for (const one of value) literal.add(one);
      i = last;
    }
  });
  const kept: Record<string, string> = {};
  for (const [char, tokens] of references) {
    // The writer's own references stand for spaces, and letters and digits are never worth one.
    if (literal.has(char) || tokens.size !== 1 || /^[A-Za-z0-9 \t\r\n]$/.test(char)) continue;
    kept[char] = [...tokens][0] ?? "";
  }
  return Object.keys(kept).length > 0 ? JSON.stringify(kept) : undefined;
}

/** The labels as the blocks record them; once for every piece of a note read in pieces, which share one set. */
const labelRecords = new WeakMap<ReadonlySet<string>, string>();

function labelsRecord(labels: ReadonlySet<string>): string {
  let record = labelRecords.get(labels);
  if (record === undefined) {
    record = JSON.stringify([...labels]);
    labelRecords.set(labels, record);
  }
  return record;
}

/** Records each fence, list marker and top-level rule as the text writes it. */
export function keepWrittenMarkers(tree: SyntaxNode, text: string): void {
  keepTightBlocks(tree);
  let labels: string | undefined;
  visitPreOrder(tree, (node, ancestors) => {
    const offsets = offsetsOf(node);
    if ((node.type === "paragraph" || node.type === "heading") && offsets && holdsBracket(node)) {
      // A block that writes its brackets unescaped, with the labels that would make one a reference.
      if (!text.slice(offsets[0], offsets[1]).includes("\\[")) {
        labels ??= labelsRecord(noteReferenceLabels(text));
        keep(node, "tarnelBrackets", labels);
      }
    }
    if ((node.type === "paragraph" || node.type === "heading") && offsets && /[&\\]/.test(text.slice(offsets[0], offsets[1]))) {
      keep(node, "tarnelReferences", writtenReferences(node, text));
    }
    if (node.type === "link" && isParent(node) && node.children.length === 1) {
      // "[**x**](u)": the link around the emphasis, where the editor's marks put it inside.
      const only = node.children[0]?.type ?? "";
      if (WRAPPED_TYPES.has(only)) keep(node, "tarnelOuter", only);
    }
    if (node.type === "code" && offsets) {
      const head = text.slice(offsets[0], offsets[0] + 64);
      // A code block without a fence starts with its indentation.
      const indented = !FENCE_RE.test(head) && /^[ \t]/.test(head);
      keep(node, "tarnelFence", FENCE_RE.exec(head)?.[2] ?? (indented ? "indented" : undefined));
    } else if (node.type === "list" && isParent(node)) {
      const start = node.children[0]?.position?.start.offset;
      if (typeof start !== "number") return;
      const head = text.slice(start, start + 12);
      keep(node, "tarnelMarker", (node.ordered === true ? ORDERED_RE : BULLET_RE).exec(head)?.[1]);
      keepListIndentation(node, ancestors[ancestors.length - 1], text, start);
    } else if (node.type === "thematicBreak" && offsets && ancestors.length === 1) {
      const line = text.slice(offsets[0], offsets[1]);
      if (RULE_RE.test(line)) keep(node, "tarnelRule", line);
    } else if (node.type === "table" && offsets) {
      keep(node, "tarnelTable", tableForm(text.slice(offsets[0], offsets[1])));
    } else if (node.type === "heading" && offsets) {
      const source = text.slice(offsets[0], offsets[1]);
      keep(node, "tarnelSetext", SETEXT_UNDERLINE_RE.exec(source)?.[1]);
    } else if (node.type === "break" && offsets) {
      keep(node, "tarnelBreak", TRAILING_BREAK_RE.exec(text.slice(offsets[0], offsets[1]))?.[1]);
    } else if (node.type === "link" && offsets && text.charAt(offsets[0]) === "[") {
      // Written with its text in brackets, also where the text is the address.
      keep(node, "tarnelBare", "resource");
    } else if (node.type === "link" && offsets && text.charAt(offsets[0]) !== "<") {
      keep(node, "tarnelBare", "bare");
    }
  });
}

/** Spaces only, from the line start up to `offset`: the column of `offset`, or -1. */
function spacedColumn(text: string, offset: number): number {
  const lineStart = text.lastIndexOf("\n", offset - 1) + 1;
  const before = text.slice(lineStart, offset);
  return /^ *$/.test(before) ? before.length : -1;
}

/**
 * How the list's first item is indented: the spaces between its marker and
 * its text ("-   item", "1.  item"), and the spaces before its marker
 * beyond where its container's text begins (" * item" at the top, a nested
 * list indented by four under "* item"). Only spaces count: a tab's width
 * depends on its column, which the writer does not keep.
 */
function keepListIndentation(list: SyntaxNode, parent: SyntaxNode | undefined, text: string, start: number): void {
  const marker = ITEM_MARKER_RE.exec(text.slice(start, start + 11))?.[0];
  if (!marker) return;
  const gap = /^ */.exec(text.slice(start + marker.length, start + marker.length + 6))?.[0].length ?? 0;
  const rest = text.charAt(start + marker.length + gap);
  // Nothing after the marker, or four spaces more, and the text's column is the marker's plus one.
  if (gap > 1 && gap <= 4 && rest !== "" && rest !== "\n" && rest !== "\r" && rest !== "\t") {
    keep(list, "tarnelGap", String(gap));
  }
  const column = spacedColumn(text, start);
  let lead = -1;
  if (parent?.type === "root") lead = column;
  else if (parent?.type === "listItem" && isParent(parent) && parent.children[0] !== list) {
    const content = parent.children[0]?.position?.start.offset;
    const parentStart = parent.position?.start.offset;
    if (typeof content === "number" && typeof parentStart === "number" && column !== -1) {
      // The parent's text column, where its marker's line holds only spaces before the marker.
      const parentColumn = spacedColumn(text, parentStart);
      const onMarkerLine = !text.slice(parentStart, content).includes("\n");
      if (parentColumn !== -1 && onMarkerLine) lead = column - (parentColumn + content - parentStart);
    }
  }
  if (lead >= 1 && lead <= 3) keep(list, "tarnelLead", String(lead));
  // The blocks after an item's paragraph, indented further than its text ("* item" over "    more"),
  // as the first item that has such blocks writes them.
  const item = isParent(list)
    ? list.children.find((child) => isParent(child) && child.children[0]?.type === "paragraph" && child.children.length > 1)
    : undefined;
  const second = item && isParent(item) ? item.children[1] : undefined;
  const secondStart = second?.position?.start.offset;
  const itemStart = item?.position?.start.offset;
  if (typeof secondStart !== "number" || typeof itemStart !== "number") return;
  const itemColumn = spacedColumn(text, itemStart);
  const itemMarker = ITEM_MARKER_RE.exec(text.slice(itemStart, itemStart + 11))?.[0] ?? marker;
  if (itemColumn === -1) return;
  const extra = spacedColumn(text, secondStart) - itemColumn - (itemMarker.length + (gap > 1 && gap <= 4 ? gap : 1));
  if (extra >= 1 && extra <= 3) keep(list, "tarnelBody", String(extra));
}

function kept(node: { data?: unknown }, key: string): string {
  const data = node.data as Record<string, unknown> | undefined;
  const value = data?.[key];
  return typeof value === "string" ? value : "";
}

/** Code blocks with their info after the language and their fence as written. */
function keepCodeBlock(base: NodeSchema): NodeSchema {
  const writeBase = base.toMarkdown.runner;
  return {
    ...base,
    attrs: {
      ...base.attrs,
      tarnelMeta: { default: "", validate: "string" },
      tarnelFence: { default: "", validate: "string" },
    },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.openNode(type, {
          language: typeof node.lang === "string" ? node.lang : "",
          tarnelMeta: typeof node.meta === "string" ? node.meta : "",
          tarnelFence: kept(node, "tarnelFence"),
        });
        if (typeof node.value === "string" && node.value !== "") state.addText(node.value);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const language = String(node.attrs.language ?? "");
        // Display math is kept as a code block of that language; the registered rule writes it.
        if (language.toLowerCase() === "latex") {
          writeBase(state, node);
          return;
        }
        const meta = String(node.attrs.tarnelMeta ?? "");
        const fence = String(node.attrs.tarnelFence ?? "");
        state.addNode("code", undefined, node.content.firstChild?.text ?? "", {
          lang: language,
          ...(meta !== "" && language !== "" ? { meta } : {}),
          ...(fence !== "" ? { data: { tarnelFence: fence } } : {}),
        });
      },
    },
  };
}

/** Bullet or ordered lists with the marker they were read with. */
function keepListMarker(base: NodeSchema, ordered: boolean): NodeSchema {
  return {
    ...base,
    attrs: {
      ...base.attrs,
      tarnelMarker: { default: "", validate: "string" },
      tarnelGap: { default: "", validate: "string" },
      tarnelLead: { default: "", validate: "string" },
      tarnelBody: { default: "", validate: "string" },
    },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const written = {
          tarnelMarker: kept(node, "tarnelMarker"),
          tarnelGap: kept(node, "tarnelGap"),
          tarnelLead: kept(node, "tarnelLead"),
          tarnelBody: kept(node, "tarnelBody"),
        };
        if (ordered) {
          state.openNode(type, {
            spread: typeof node.spread === "boolean" ? node.spread : true,
            order: typeof node.start === "number" ? node.start : 1,
            ...written,
          });
        } else {
          state.openNode(type, { spread: typeof node.spread === "boolean" ? node.spread : false, ...written });
        }
        state.next(node.children);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const data: Record<string, string> = {};
        for (const key of ["tarnelMarker", "tarnelGap", "tarnelLead", "tarnelBody"]) {
          const value = String(node.attrs[key] ?? "");
          if (value !== "") data[key] = value;
        }
        state.openNode("list", undefined, {
          ordered,
          ...(ordered ? { start: node.attrs.order ?? 1 } : {}),
          spread: node.attrs.spread,
          ...(Object.keys(data).length > 0 ? { data } : {}),
        });
        state.next(node.content);
        state.closeNode();
      },
    },
  };
}

/** Rules with the line they were read as. */
function keepRule(base: NodeSchema): NodeSchema {
  return {
    ...base,
    attrs: { ...base.attrs, tarnelRule: { default: "", validate: "string" } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.addNode(type, { tarnelRule: kept(node, "tarnelRule") });
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const rule = String(node.attrs.tarnelRule ?? "");
        state.addNode("thematicBreak", undefined, undefined, rule !== "" ? { data: { tarnelRule: rule } } : undefined);
      },
    },
  };
}

/**
 * The state with the first call of one of its methods given one more
 * attribute or property: the rule it is handed to stays the registered
 * one, whatever else it does.
 */
function extendingFirstCall<T extends object>(state: T, method: string, extend: (args: unknown[]) => unknown[]): T {
  let extended = false;
  return new Proxy(state, {
    get(target, key) {
      const value: unknown = Reflect.get(target, key, target);
      if (typeof value !== "function") return value;
      const call = value as (...args: unknown[]) => unknown;
      if (key !== method || extended) return call.bind(target);
      return (...args: unknown[]) => {
        extended = true;
        return call.apply(target, extend(args));
      };
    },
  });
}

/** Arguments with the object at `index` given `extra` (created when absent). */
function withExtra(args: unknown[], index: number, extra: Record<string, unknown>): unknown[] {
  const out = [...args];
  while (out.length <= index) out.push(undefined);
  const present = out[index] as { data?: object } | undefined;
  const data = extra.data as object | undefined;
  out[index] = { ...present, ...extra, ...(data ? { data: { ...present?.data, ...data } } : {}) };
  return out;
}

/**
 * A node or mark type that keeps one written form read by the pass: the
 * attribute `key` carries it from the syntax node to the document and back
 * as the syntax node's data. `open` names the parse state's method the
 * registered rule creates the node or mark with (its attributes at
 * `attrsAt`), `write` the serialiser state's (its properties at `propsAt`).
 */
function keepWrittenForm<S extends NodeSchema | MarkSchema>(
  base: S,
  key: string,
  open: { method: string; attrsAt: number },
  write: { method: string; propsAt: number },
): S {
  const parse = base.parseMarkdown.runner as (state: object, node: unknown, type: unknown) => void;
  const serialise = base.toMarkdown.runner as (state: object, node: { attrs: Record<string, unknown> }) => void;
  return {
    ...base,
    attrs: { ...base.attrs, [key]: { default: "", validate: "string" } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state: object, node: { data?: unknown }, type: unknown) => {
        const value = kept(node, key);
        if (value === "") parse(state, node, type);
        else parse(extendingFirstCall(state, open.method, (args) => withExtra(args, open.attrsAt, { [key]: value })), node, type);
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state: object, node: { attrs: Record<string, unknown> }) => {
        const value = String(node.attrs[key] ?? "");
        if (value === "") serialise(state, node);
        else {
          const data = { data: { [key]: value } };
          serialise(extendingFirstCall(state, write.method, (args) => withExtra(args, write.propsAt, data)), node);
        }
      },
    },
  } as S;
}

/** Blocks that keep whether the note wrote its brackets unescaped. */
function keepBrackets(base: NodeSchema): NodeSchema {
  const references = keepWrittenForm(base, "tarnelReferences", { method: "openNode", attrsAt: 1 }, { method: "openNode", propsAt: 2 });
  return keepWrittenForm(references, "tarnelBrackets", { method: "openNode", attrsAt: 1 }, { method: "openNode", propsAt: 2 });
}

/** Blocks that keep whether the note wrote the next block on the very next line. */
function keepTight(base: NodeSchema, open: string, write: { method: string; propsAt: number }): NodeSchema {
  return keepWrittenForm(base, "tarnelTight", { method: open, attrsAt: 1 }, write);
}

const KEEPING: Readonly<Record<string, (base: NodeSchema) => NodeSchema>> = {
  code_block: (base) => keepTight(keepCodeBlock(base), "openNode", { method: "addNode", propsAt: 3 }),
  bullet_list: (base) => keepListMarker(base, false),
  ordered_list: (base) => keepListMarker(base, true),
  hr: (base) => keepTight(keepRule(base), "addNode", { method: "addNode", propsAt: 3 }),
  paragraph: (base) => keepTight(keepBrackets(base), "openNode", { method: "openNode", propsAt: 2 }),
  heading: (base) =>
    keepTight(
      keepBrackets(keepWrittenForm(base, "tarnelSetext", { method: "openNode", attrsAt: 1 }, { method: "openNode", propsAt: 2 })),
      "openNode",
      { method: "openNode", propsAt: 2 },
    ),
  table: (base) => keepWrittenForm(base, "tarnelTable", { method: "openNode", attrsAt: 1 }, { method: "openNode", propsAt: 2 }),
  tarnel_opaque: (base) => keepTight(base, "addNode", { method: "addNode", propsAt: 3 }),
  hardbreak: (base) =>
    keepWrittenForm(base, "tarnelBreak", { method: "addNode", attrsAt: 1 }, { method: "addNode", propsAt: 3 }),
};

const KEEPING_MARKS: Readonly<Record<string, (base: MarkSchema) => MarkSchema>> = {
  link: (base) =>
    keepWrittenForm(
      keepWrittenForm(base, "tarnelBare", { method: "openMark", attrsAt: 1 }, { method: "withMark", propsAt: 3 }),
      "tarnelOuter",
      { method: "openMark", attrsAt: 1 },
      { method: "withMark", propsAt: 3 },
    ),
};

/**
 * Extends the node types as they are registered when the schema is built,
 * whichever extension of the kit registered them last (the math feature
 * extends code blocks, for one); extending them as node plugins of their
 * own would depend on the order in which plugins finish.
 */
const keptSyntaxSchemas: MilkdownPlugin = (ctx) => {
  const done = createTimer("tarnelKeptSyntaxSchemas");
  ctx.record(done);
  ctx.update(schemaTimerCtx, (timers) => timers.concat(done));
  return async () => {
    await ctx.wait(InitReady);
    ctx.update(nodesCtx, (nodes) => nodes.map(([id, spec]) => [id, KEEPING[id]?.(spec) ?? spec] as [string, NodeSchema]));
    ctx.update(marksCtx, (marks) => marks.map(([id, spec]) => [id, KEEPING_MARKS[id]?.(spec) ?? spec] as [string, MarkSchema]));
    ctx.done(done);
    return () => {
      ctx.clearTimer(done);
    };
  };
};

/** The writer's options a rule changes for one node, put back afterwards. */
function withOptions<T>(state: State, options: Partial<State["options"]>, write: () => T): T {
  const saved = { ...state.options };
  Object.assign(state.options, options);
  try {
    return write();
  } finally {
    for (const key of Object.keys(options) as Array<keyof State["options"]>) {
      (state.options as Record<string, unknown>)[key] = saved[key];
    }
  }
}

/**
 * A fenced code block with the fence it was read with: its character,
 * and its length where the content needs no longer one.
 */
const writeCode: Handle = (node: Code, parent: Parents | undefined, state: State, info: Info): string => {
  const fence = kept(node, "tarnelFence");
  // Indented where the writer can write it so (text with no language, no blank first or last line).
  if (fence === "indented") return withOptions(state, { fences: false }, () => defaultHandlers.code(node, parent, state, info));
  const char = fence[0];
  if (char !== "`" && char !== "~") return defaultHandlers.code(node, parent, state, info);
  const written = withOptions(state, { fence: char }, () => defaultHandlers.code(node, parent, state, info));
  const run = FENCE_RE.exec(written)?.[2];
  if (!run || run[0] !== char || run.length >= fence.length || !written.endsWith(`\n${run}`)) return written;
  return fence + written.slice(run.length, written.length - run.length) + fence;
};

/** A list with the marker it was read with; adjacent lists still get different ones. */
const writeListMarkers: Handle = (node: List, parent: Parents | undefined, state: State, info: Info): string => {
  const marker = kept(node, "tarnelMarker");
  if (node.ordered === true) {
    if (marker !== "." && marker !== ")") return defaultHandlers.list(node, parent, state, info);
    return withOptions(state, { bulletOrdered: marker }, () => defaultHandlers.list(node, parent, state, info));
  }
  if (marker !== "*" && marker !== "-" && marker !== "+") return defaultHandlers.list(node, parent, state, info);
  return withOptions(state, { bullet: marker, bulletOther: marker === "*" ? "-" : "*" }, () =>
    defaultHandlers.list(node, parent, state, info),
  );
};

/**
 * A list as written, with the spaces its first marker stood after: every
 * line of it moves by the same few columns, so its items keep their text
 * columns relative to one another and the list reads back the same.
 */
const writeList: Handle = (node: List, parent: Parents | undefined, state: State, info: Info): string => {
  const written = writeListMarkers(node, parent, state, info);
  const lead = Number(kept(node, "tarnelLead"));
  if (!(lead >= 1 && lead <= 3) || (parent?.type !== "root" && parent?.type !== "listItem")) return written;
  const pad = " ".repeat(lead);
  return written
    .split("\n")
    .map((line) => (line === "" ? line : pad + line))
    .join("\n");
};

/**
 * A list item with the spaces after its marker that the list's first item
 * has in the file: that many after every marker, or, where the first text
 * stood at a tab stop ("1.  item", "-   item"), up to the next tab stop after
 * each marker as the writer's "tab" indentation does. An item whose first
 * line holds nothing, or starts with spaces of its own, keeps the writer's
 * one space: more would change where its text begins.
 */
function keepingItemGap(base: Handle | undefined): Handle {
  const write = base ?? defaultHandlers.listItem;
  return (node: ListItem, parent: Parents | undefined, state: State, info: Info): string => {
    const written = write(node, parent, state, info);
    const list = parent?.type === "list" ? parent : undefined;
    const keptGap = Number(kept(list ?? {}, "tarnelGap"));
    const gap = keptGap >= 2 && keptGap <= 4 ? keptGap : 1;
    const keptExtra = Number(kept(list ?? {}, "tarnelBody"));
    // Only past the blank line that ends the item's first paragraph is it certain which lines are its own;
    // a nested list keeps its own indentation (more of it could make it code).
    const [first, ...later] = node.children;
    const extra =
      keptExtra >= 1 && keptExtra <= 3 && first?.type === "paragraph" && later.every((child) => child.type === "paragraph" || child.type === "code")
        ? keptExtra
        : 0;
    if ((gap === 1 && extra === 0) || (state.options.listItemIndent ?? "one") !== "one") return written;
    const marker = ITEM_MARKER_RE.exec(written)?.[0];
    if (!marker || written.charAt(marker.length) !== " " || /^[ \t\n]/.test(written.charAt(marker.length + 1))) {
      return written;
    }
    const firstWidth = list?.ordered === true ? String(list.start ?? 1).length + 1 : 1;
    const tabbed = gap > 1 && (firstWidth + gap) % 4 === 0;
    const size = tabbed ? Math.ceil((marker.length + 1) / 4) * 4 : marker.length + gap;
    const from = marker.length + 1;
    let pastFirst = false;
    return written
      .split("\n")
      .map((line, index) => {
        if (index === 0) return marker + " ".repeat(size - marker.length) + line.slice(from);
        if (line === "") {
          pastFirst = true;
          return line;
        }
        return " ".repeat(pastFirst ? size + extra : size) + line.slice(from);
      })
      .join("\n");
  };
}

/**
 * A rule as written, at the top level only: there the writer always puts a
 * blank line before it, so a "---" never turns the paragraph above into a
 * heading.
 */
const writeRule: Handle = (node: ThematicBreak, parent: Parents | undefined, state: State): string => {
  const rule = kept(node, "tarnelRule");
  if (parent?.type === "root" && RULE_RE.test(rule)) return rule;
  return defaultHandlers.thematicBreak(node, parent, state);
};

/** A heading with the underline it was read with, where the writer can write it over two lines. */
const writeHeading: Handle = (node: Heading, parent: Parents | undefined, state: State, info: Info): string => {
  const underline = kept(node, "tarnelSetext");
  const char = node.depth === 1 ? "=" : node.depth === 2 ? "-" : "";
  if (char === "" || underline.trim()[0] !== char) return defaultHandlers.heading(node, parent, state, info);
  const written = withOptions(state, { setext: true }, () => defaultHandlers.heading(node, parent, state, info));
  const lastBreak = written.lastIndexOf("\n");
  if (lastBreak === -1 || written.slice(lastBreak + 1).replace(/[=-]/g, "") !== "") return written;
  return written.slice(0, lastBreak + 1) + underline;
};

/**
 * No blank line between two top-level blocks that the note wrote on
 * consecutive lines, where the second cannot be read as part of the first:
 * after a heading, a fenced code block or a rule anything starts a block of
 * its own; after a paragraph only what interrupts one (a heading with "#",
 * a fence, a quote, a list whose first item holds text and whose number is
 * 1). Elsewhere the writer's own rules decide.
 */
const tightJoin: State["join"][number] = (left, right, parent) => {
  if (parent.type !== "root") return undefined;
  if (left.type === "html") return tightAfterOpaque(kept(left, "tarnelTight"), right);
  if (kept(left, "tarnelTight") === "") return undefined;
  // Code written indented neither interrupts a paragraph nor stays apart from code right above it.
  const indentedRight = right.type === "code" && kept(right, "tarnelFence") === "indented";
  if (left.type === "heading" || left.type === "thematicBreak") return 0;
  if (left.type === "code") return indentedRight ? undefined : 0;
  if (left.type !== "paragraph") return undefined;
  return interruptsParagraph(right) || opaqueKind(right) === "heading" ? 0 : undefined;
};

/** Whether a block starts a block of its own right under a paragraph ("# Title", a fence, a quote, "- item"). */
function interruptsParagraph(right: Parameters<State["join"][number]>[1]): boolean {
  if (right.type === "heading") return kept(right, "tarnelSetext") === "";
  if ((right.type === "code" && kept(right, "tarnelFence") !== "indented") || right.type === "blockquote") return true;
  if (right.type !== "list") return false;
  const first = right.children[0];
  // The editor's items always start with a paragraph: an item that starts with code comes back with an empty one.
  const opensWithText = first?.children[0]?.type === "paragraph" && (first.children[0].children?.length ?? 0) > 0;
  return opensWithText && (right.ordered !== true || (right.start ?? 1) === 1);
}

/**
 * No blank line after an opaque block the note wrote directly above the
 * next block, where what follows cannot be read as part of it: after a
 * heading, a rule, a fenced code block or raw HTML that ended on its own
 * line anything; after a definition another definition or what starts a
 * block under a paragraph (a line that could be its title never); after a
 * paragraph what interrupts one.
 */
function tightAfterOpaque(written: string, right: Parameters<State["join"][number]>[1]): 0 | undefined {
  const [kind = "", tight] = written.split(" ");
  if (tight !== "tight") return undefined;
  if (kind === "heading" || kind === "setext" || kind === "thematicBreak" || kind === "code" || kind === "html") {
    // Code written indented neither interrupts a paragraph nor stays apart from code above it.
    return right.type === "code" && kept(right, "tarnelFence") === "indented" ? undefined : 0;
  }
  if (kind === "definition") return opaqueKind(right) === "definition" || interruptsParagraph(right) ? 0 : undefined;
  if (kind === "paragraph") return interruptsParagraph(right) || opaqueKind(right) === "heading" ? 0 : undefined;
  return undefined;
}

/** What an opaque block was read as ("heading" only for one written with "#"); "" for any other node. */
function opaqueKind(node: Parameters<State["join"][number]>[1]): string {
  return node.type === "html" ? (kept(node, "tarnelTight").split(" ")[0] ?? "") : "";
}

/** The table extension's rule for whole tables, with its options. */
function tableRule(options?: Parameters<typeof gfmTableToMarkdown>[0]): Handle {
  const rule = gfmTableToMarkdown(options).handlers?.table;
  if (!rule) throw new Error("The table extension has no rule for writing tables.");
  return rule;
}

const TABLE_RULES: Readonly<Record<string, Handle>> = {
  aligned: tableRule(),
  unaligned: tableRule({ tablePipeAlign: false }),
  unpadded: tableRule({ tablePipeAlign: false, tableCellPadding: false }),
};

/**
 * A table with its columns padded, or not, as the note wrote it, and its
 * delimiter row as written while the columns and their alignments are
 * the ones it gives.
 */
const writeTable: Handle = (node: Table, parent: Parents | undefined, state: State, info: Info): string => {
  const [form = "", delimiter = ""] = kept(node, "tarnelTable").split("\n");
  const written = (TABLE_RULES[form] ?? tableRule())(node, parent, state, info);
  if (delimiter === "" || parent?.type !== "root") return written;
  const columns = Math.max(0, ...node.children.map((row) => row.children.length));
  const alignments = delimiterAlignments(delimiter);
  const same = alignments.length === columns && alignments.every((align, k) => align === (node.align?.[k] ?? null));
  const lines = written.split("\n");
  if (!same || lines.length < 2) return written;
  lines[1] = delimiter;
  return lines.join("\n");
};

/** A hard break as the spaces it was read as, where the writer would write one at all. */
const writeBreak: Handle = (node: Break, parent: Parents | undefined, state: State, info: Info): string => {
  const written = defaultHandlers.break(node, parent, state, info);
  const spaces = kept(node, "tarnelBreak");
  return written === "\\\n" && / {2,}/.test(spaces) ? `${spaces}\n` : written;
};

// What may stand before and after an address the text shows bare so that
// it is read as a link again, and only as far as it was.
const BARE_BEFORE_RE = /^(?:|[\s(*_~])$/;
const BARE_AFTER_RE = /^(?:|[\s.,:;!?*_~'"<])$/;
// A text before an address may end in a reference ("&lt;"): the address is read as a link after
// what that stands for when it is a space or punctuation. One after it may start with an angle
// bracket, plain or written so ("&gt;"), which ends the address where a space or the end follows.
const READ_BEFORE_RE = /[\s\p{P}\p{S}]$/u;
const READ_AFTER_RE = /^[<>](?:[\s.,:;!?'"]|$)/;

/** The text of the sibling `offset` places from the node being written, if that is a text. */
function siblingText(parent: Parents | undefined, state: State, offset: number): string | undefined {
  const index = state.indexStack[state.indexStack.length - 1];
  const sibling = index === undefined ? undefined : parent?.children[index + offset];
  return sibling?.type === "text" ? sibling.value : undefined;
}

/** Whether an address written bare between these neighbours is read as a link again, as far as it was. */
function bareReadsAsLink(parent: Parents | undefined, state: State, info: Info): boolean {
  const before = BARE_BEFORE_RE.test(info.before) || (info.before === ";" && READ_BEFORE_RE.test(siblingText(parent, state, -1) ?? ""));
  const next = siblingText(parent, state, 1);
  const lastChild = parent !== undefined && state.indexStack[state.indexStack.length - 1] === parent.children.length - 1;
  const after =
    BARE_AFTER_RE.test(info.after) ||
    ((info.after === "&" || info.after === ">") && next !== undefined && READ_AFTER_RE.test(next) && (next.length > 1 || lastChild || next === ""));
  return before && after;
}

/**
 * A link the note wrote as its bare address (https://example.com,
 * ada@example.com, www.example.com) written so again, while it still
 * shows exactly its address and stands where a bare address is read as
 * that link; elsewhere, as the writer writes it.
 */
function keepingBareLink(base: Handle | undefined): Handle {
  const write = base ?? defaultHandlers.link;
  return (node: Link, parent: Parents | undefined, state: State, info: Info): string => {
    // Its address is written before any text of the note may have been.
    setEscapes(state);
    const only = node.children.length === 1 ? node.children[0] : undefined;
    const shown = only?.type === "text" ? only.value : "";
    const form = kept(node, "tarnelBare");
    if (form === "resource") return withOptions(state, { resourceLink: true }, () => write(node, parent, state, info));
    const bare =
      form === "bare" &&
      !node.title &&
      shown !== "" &&
      !/[\s<>\\]/.test(shown) &&
      (node.url === shown || node.url === `mailto:${shown}` || node.url === `http://${shown}`) &&
      (bareReadsAsLink(parent, state, info) || (BARE_BEFORE_RE.test(info.before) && info.after === ")" && !shown.includes("(")));
    return bare ? shown : write(node, parent, state, info);
  };
}

/**
 * A span whose whole text is one link that the note wrote around the span
 * ("[**x**](u)"), written so again instead of the span around the link
 * ("**[x](u)**"), which reads the same.
 */
function keepingLinkOutside(type: "strong" | "emphasis", base: Handle | undefined): Handle {
  const write = base ?? defaultHandlers[type];
  return (node: Strong | Emphasis, parent: Parents | undefined, state: State, info: Info): string => {
    const only = node.children.length === 1 ? node.children[0] : undefined;
    if (only?.type === "link" && kept(only, "tarnelOuter") === type) {
      const inner = { ...node, children: only.children } as unknown as Link["children"][number];
      return state.handle({ ...only, children: [inner] }, parent, state, info);
    }
    return write(node, parent, state, info);
  };
}

/**
 * The writer's escapes for "&": the writer escapes every "&" before a
 * letter or "#" (utm_source=a\&utm_medium=b in an address). A "&" is read
 * as anything else only where it starts a character reference, which ends
 * in ";", so only there is it escaped.
 */
function referenceAmpersand(pattern: State["unsafe"][number]): State["unsafe"][number] {
  // The writer keeps each pattern's compiled expression on the pattern, shared by every call.
  const { _compiled: _ignored, ...rest } = pattern as State["unsafe"][number] & { _compiled?: RegExp };
  return { ...rest, after: "(?:[A-Za-z][A-Za-z0-9]{0,47}|#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6});" };
}

/**
 * The writer's escapes for "@": the GitHub-flavoured writer escapes every
 * "@" inside an address (me\\@example.com), so that typed text is not read
 * back as a link. In this dialect "@" starts a temporal token, so it is
 * escaped only there (x\\@date(2024-05-01), where the writer escaped it
 * before); a typed address stays as typed and reads back as the link every
 * viewer shows.
 */
const TEMPORAL_AT: State["unsafe"][number] = { character: "@", before: "[+\\-.\\w]", after: "(?:datetime|date|time)\\(" };
const escapesSet = new WeakSet<State>();

function setEscapes(state: State): void {
  if (escapesSet.has(state)) return;
  escapesSet.add(state);
  const kept = state.unsafe
    .filter((pattern) => pattern.character !== "@")
    .map((pattern) => (pattern.character === "&" && pattern.after === "[#A-Za-z]" ? referenceAmpersand(pattern) : pattern));
  state.unsafe.splice(0, state.unsafe.length, ...kept, TEMPORAL_AT);
}

/** The reference labels of the note whose block is being written, where that block writes its brackets plainly. */
const bracketLabels = new WeakMap<State, ReadonlySet<string> | undefined>();

function labelsOf(node: { data?: unknown }): ReadonlySet<string> | undefined {
  const written = kept(node, "tarnelBrackets");
  if (written === "") return undefined;
  try {
    const labels: unknown = JSON.parse(written);
    return Array.isArray(labels) ? new Set(labels.filter((label): label is string => typeof label === "string")) : undefined;
  } catch {
    return undefined;
  }
}

/** The reference the note writes each character by, in the block being written. */
const blockReferences = new WeakMap<State, ReadonlyMap<string, string> | undefined>();

function referencesOf(node: { data?: unknown }): ReadonlyMap<string, string> | undefined {
  const written = kept(node, "tarnelReferences");
  if (written === "") return undefined;
  try {
    const parsed: unknown = JSON.parse(written);
    if (typeof parsed !== "object" || parsed === null) return undefined;
    const entries = Object.entries(parsed as Record<string, unknown>).filter(
      (entry): entry is [string, string] =>
        typeof entry[1] === "string" && (/^&[#A-Za-z0-9]+;$/.test(entry[1]) || entry[1] === `\\${entry[0]}`),
    );
    return new Map(entries);
  } catch {
    return undefined;
  }
}

/** A block's rule that writes its text with the block's bracket labels and references at hand. */
function withBracketLabels<N extends Paragraph | Heading>(write: Handle): Handle {
  return (node: N, parent: Parents | undefined, state: State, info: Info): string => {
    const outer = bracketLabels.get(state);
    const outerReferences = blockReferences.get(state);
    bracketLabels.set(state, labelsOf(node));
    blockReferences.set(state, referencesOf(node));
    try {
      return write(node, parent, state, info);
    } finally {
      bracketLabels.set(state, outer);
      blockReferences.set(state, outerReferences);
    }
  };
}

// Characters a delimiter run's reading depends on next to it.
const DELIMITER_RE = /^[*_~]$/u;

/**
 * The text with each character the block writes by a reference written so
 * again, where the writer wrote it as itself or escaped: not inside a
 * reference of the writer's, and not next to an emphasis or strike
 * delimiter, whose reading depends on what stands beside it.
 */
function keptReferences(written: string, before: string, after: string, references: ReadonlyMap<string, string>): string {
  const tokens = [...written.matchAll(WRITTEN_TOKEN_RE)].map((m) => m[0]);
  return tokens
    .map((token, index) => {
      // A character the writer escaped reads the same as its reference.
      const reference = references.get(token.length === 2 && token.startsWith("\\") ? token.charAt(1) : token);
      if (!reference) return token;
      const left = index > 0 ? tokens[index - 1] : before.slice(-1);
      const right = index + 1 < tokens.length ? tokens[index + 1] : after.charAt(0);
      return DELIMITER_RE.test(left ?? "") || DELIMITER_RE.test(right ?? "") ? token : reference;
    })
    .join("");
}

// A "\[" the writer wrote, after any number of escaped backslashes.
const ESCAPED_BRACKET_RE = /(?<!\\)((?:\\\\)*)\\\[/g;

/**
 * The text with each "[" the writer escaped written plainly where it can
 * start nothing: its "]" follows in the same text with only plain words
 * between, no "(", "[", ":" or "]" comes right after that, and the words
 * are no label the note defines, no footnote, callout or task box.
 * Everywhere else the escape stays.
 */
function plainBrackets(written: string, after: string, labels: ReadonlySet<string>): string {
  return written.replace(ESCAPED_BRACKET_RE, (match: string, slashes: string, offset: number) => {
    const open = offset + slashes.length + 1;
    const close = written.indexOf("]", open + 1);
    if (close === -1) return match;
    const words = written.slice(open + 1, close);
    if (words === "" || /[[\]\\\r\n]/.test(words) || /^[!^]/.test(words) || /^[ xX]$/.test(words)) return match;
    const next = close + 1 < written.length ? written.charAt(close + 1) : after.charAt(0);
    const before = written.charAt(open - 2);
    if (/[[(:\]]/.test(next) || before === "]" || before === "[") return match;
    if (labels.has(normalizeReferenceLabel(words))) return match;
    return `${slashes}[`;
  });
}

function escapingText(base: Handle | undefined): Handle {
  return (node: Text, parent: Parents | undefined, state: State, info: Info): string => {
    setEscapes(state);
    // The kit writes a text that ends in spaces as it is, unescaped; at the start of a line four
    // of them would make code of the paragraph, and at the end of a line the paragraph goes on
    // after, two a hard break. Spaces that end the block itself are left as typed: nothing is
    // read after them.
    const endsBlock = parent !== undefined && "children" in parent && parent.children.at(-1) === node;
    const atLineEdge =
      (/^[ \t]/.test(node.value) && /(?:^|[\r\n])$/.test(info.before)) ||
      (/[ \t]$/.test(node.value) && /^[\r\n]/.test(info.after) && !endsBlock);
    const own = base && !atLineEdge ? base : defaultHandlers.text;
    let written = own(node, parent, state, info);
    const references = blockReferences.get(state);
    if (references) written = keptReferences(written, info.before, info.after, references);
    const labels = bracketLabels.get(state);
    if (!labels || !written.includes("\\[") || state.stack.includes("label")) return written;
    return plainBrackets(written, info.after, labels);
  };
}

/** Adds the writer's rules for kept markers before the kit builds its Markdown processor. */
export const keptSyntaxWriter: MilkdownPlugin = (ctx) => {
  const done = createTimer("tarnelKeptSyntaxWriter");
  ctx.record(done);
  ctx.update(initTimerCtx, (timers) => timers.concat(done));
  return async () => {
    ctx.update(remarkStringifyOptionsCtx, (options) => ({
      ...options,
      join: [...(options.join ?? []), tightJoin],
      handlers: {
        ...options.handlers,
        code: writeCode,
        list: writeList,
        listItem: keepingItemGap(options.handlers?.listItem),
        heading: withBracketLabels(writeHeading),
        paragraph: withBracketLabels(options.handlers?.paragraph ?? defaultHandlers.paragraph),
        table: writeTable,
        break: writeBreak,
        link: keepingBareLink(options.handlers?.link),
        strong: keepingLinkOutside("strong", options.handlers?.strong),
        emphasis: keepingLinkOutside("emphasis", options.handlers?.emphasis),
        thematicBreak: writeRule,
        text: escapingText(options.handlers?.text),
      },
    }));
    ctx.done(done);
    return () => {
      ctx.clearTimer(done);
    };
  };
};

/**
 * A range typed over or deleted from inside one top-level block to inside a
 * later one joins them into the first, which keeps its own attributes; but
 * the line after the joined block is the one that followed the last block
 * the range reached, so whether the note wrote it directly below is that
 * block's. Kept from the first, a blank line the note had before the next
 * block would go (or one it never had would come). The change joins the
 * edit's undo step, so Undo gives each block its own back. Undo and Redo
 * themselves are left alone: they bring back a document as it was, with
 * its attributes, though undoing a split deletes across two blocks.
 */
export function keepJoinedTightness(transactions: readonly Transaction[], state: EditorState): Transaction | null {
  const joined: Array<{ pos: number; tight: string }> = [];
  transactions.forEach((tr, t) => {
    if (isHistoryTransaction(tr)) return;
    tr.steps.forEach((step, index) => {
      const before = tr.docs[index];
      if (!(step instanceof ReplaceStep) || !before || step.from === step.to) return;
      const $from = before.resolve(step.from);
      const $to = before.resolve(step.to);
      if ($from.depth < 1 || $to.depth < 1 || $from.index(0) === $to.index(0)) return;
      const first = $from.node(1);
      const last = $to.node(1);
      if (first.type.spec.attrs?.tarnelTight === undefined) return;
      const tight = last.type.spec.attrs?.tarnelTight === undefined ? "" : String(last.attrs.tarnelTight ?? "");
      // Positions in the final document: through the rest of this transaction, then the later ones.
      const map = (pos: number, assoc: number): number =>
        transactions.slice(t + 1).reduce((at, later) => later.mapping.map(at, assoc), tr.mapping.slice(index).map(pos, assoc));
      const start = map($from.before(1), 1);
      const from = map(step.from, -1);
      const to = map(step.to, 1);
      if (from > state.doc.content.size || to > state.doc.content.size) return;
      const $a = state.doc.resolve(from);
      const $b = state.doc.resolve(to);
      // Joined: both ends of the range are inside the one block that starts where the first did.
      if ($a.depth < 1 || $b.depth < 1 || $a.index(0) !== $b.index(0) || $a.before(1) !== start) return;
      if (state.doc.nodeAt(start)?.type !== first.type) return;
      joined.push({ pos: start, tight });
    });
  });
  let tr: Transaction | null = null;
  for (const { pos, tight } of joined) {
    const node = (tr ?? state).doc.nodeAt(pos);
    if (!node || node.attrs.tarnelTight === tight) continue;
    tr = (tr ?? state.tr).setNodeAttribute(pos, "tarnelTight", tight);
  }
  return tr;
}

/** Where the transactions changed the final document: [from, to], or undefined when they did not. */
function changedRange(transactions: readonly Transaction[]): readonly [number, number] | undefined {
  let from = Number.POSITIVE_INFINITY;
  let to = Number.NEGATIVE_INFINITY;
  transactions.forEach((tr, t) => {
    if (!tr.docChanged || isHistoryTransaction(tr)) return;
    tr.mapping.maps.forEach((map, index) => {
      const after = (pos: number, assoc: number): number =>
        transactions.slice(t + 1).reduce((at, later) => later.mapping.map(at, assoc), tr.mapping.slice(index + 1).map(pos, assoc));
      map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
        from = Math.min(from, after(newStart, -1));
        to = Math.max(to, after(newEnd, 1));
      });
    });
  });
  return from <= to ? [from, to] : undefined;
}

/**
 * A heading of level 3 to 6 is one line of the file, written with "#": a
 * line break joined into it (the text of the next block or of a code block
 * taken in by Backspace or Delete, or typed there) would be written as a
 * line break, and the lines after it would read back as a paragraph below
 * the heading. Each becomes a space as it comes in, so the heading shows
 * what the file holds. Headings of level 1 and 2 keep their lines: the
 * writer underlines a heading of more than one line.
 */
export function keepHeadingsOnOneLine(transactions: readonly Transaction[], state: EditorState): Transaction | null {
  const range = changedRange(transactions);
  if (!range) return null;
  const size = state.doc.content.size;
  const breaks: Array<{ from: number; to: number }> = [];
  state.doc.nodesBetween(Math.max(0, range[0]), Math.min(size, range[1]), (node, pos) => {
    if (node.type.name !== "heading") return !node.isTextblock;
    if (Number(node.attrs.level) <= 2) return false;
    node.descendants((child, offset) => {
      const at = pos + 1 + offset;
      if (child.type.name === "hardbreak") breaks.push({ from: at, to: at + child.nodeSize });
      else if (child.isText) {
        const text = child.text ?? "";
        for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) breaks.push({ from: at + i, to: at + i + 1 });
      }
      return false;
    });
    return false;
  });
  if (breaks.length === 0) return null;
  const tr = state.tr;
  for (const { from, to } of breaks.reverse()) {
    const before = state.doc.textBetween(Math.max(0, from - 1), from, "", " ");
    const after = to < size ? state.doc.textBetween(to, Math.min(size, to + 1), "", " ") : "";
    // One space between the words on both sides, none where one is there already.
    if (/\s/.test(before) || /\s/.test(after) || before === "" || after === "") tr.delete(from, to);
    else tr.replaceWith(from, to, state.schema.text(" ", state.doc.resolve(from).marks()));
  }
  return tr;
}

const keptHeadingsOnOneLine = $prose(
  () =>
    new Plugin({
      key: new PluginKey("TARNEL_KEEP_HEADINGS_ON_ONE_LINE"),
      appendTransaction: (transactions, _old, state) => keepHeadingsOnOneLine(transactions, state),
    }),
);

const keptJoinedTightness = $prose(
  () =>
    new Plugin({
      key: new PluginKey("TARNEL_KEEP_JOINED_TIGHTNESS"),
      appendTransaction: (transactions, _old, state) => keepJoinedTightness(transactions, state),
    }),
);

/** The pass that marks opaque blocks, registered after the one that makes them. */
export const keptOpaqueLayout = registerPass("tarnelKeepOpaqueLayout", keepOpaqueLayout);

export const keptSyntax = [
  keptSyntaxWriter,
  keptSyntaxSchemas,
  keptJoinedTightness,
  keptHeadingsOnOneLine,
  registerPass("tarnelKeepWrittenMarkers", keepWrittenMarkers),
].flat();
