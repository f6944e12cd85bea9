/**
 * What the write-back does when the line patch finds no place for an edit:
 * the top-level blocks the edit changed are written anew, as the
 * serialiser writes them, and every other block of the file keeps its
 * lines, as do the blank lines between blocks. Where the caller knows
 * which blocks the person edited, an edited block keeps the file's own
 * text around the edit: only what the edit changed is written anew.
 *
 * Blocks are the top-level blocks of the Markdown syntax tree, read with
 * the editor's own tokenizer from the baseline, the new serialisation and
 * the body. The changed blocks are the ones between the equal leading and
 * trailing blocks of the baseline and the new serialisation; which block
 * of the body stands for a block of the baseline is known from the lines
 * both hold once, and between two such blocks by counting, where both
 * hold as many blocks. The result is read again: when its blocks are not
 * the file's blocks around the new ones (two lists would merge, a
 * paragraph would run into the next), the stretch written anew grows by a
 * block on each side, and in the end the whole body is the serialiser's.
 *
 * Pure, never throws.
 */

import { diffArrays, diffChars } from "diff";
import { tokenizeMarkdown } from "./tokenizer";

/**
 * Whether a top-level block of a new serialisation, by its text, is a
 * block the person edited, which may keep the file's text around the
 * edit, rather than one that is new to the note (pasted), which has no
 * text in the file to keep.
 */
export type EditedBlocks = (text: string) => boolean;

/** A top-level block: its syntax-tree type, its first and last line (0-based, inclusive) and its tree. */
interface Block {
  readonly type: string;
  readonly first: number;
  readonly last: number;
  readonly node: unknown;
}

const BLANK_LINE_RE = /^[ \t]*$/;

function isBlank(line: string | undefined): boolean {
  return BLANK_LINE_RE.test(line ?? "");
}

/** The lines of a text as the patch counts them: a final line feed ends the last line. */
export function linesOf(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (text.endsWith("\n")) lines.pop();
  return lines;
}

function blocksOf(text: string): Block[] | undefined {
  try {
    return tokenizeMarkdown(text).children.flatMap((child) => {
      const { position } = child;
      return position ? [{ type: child.type, first: position.start.line - 1, last: position.end.line - 1, node: child }] : [];
    });
  } catch {
    return undefined;
  }
}

/** A syntax-tree node as far as a reading looks at it. */
interface SyntaxNode {
  readonly type?: string;
  readonly value?: unknown;
  readonly children?: readonly unknown[];
}

/** Nodes whose text the reading drops the spaces at both ends of. */
const TEXT_HOLDERS = new Set(["paragraph", "heading", "tableCell"]);

/** The text a line of inline content starts (`end` 0) or ends (`end` -1) with, however deep in marks. */
function edgeText(node: SyntaxNode, end: 0 | -1): SyntaxNode | undefined {
  let edge: SyntaxNode | undefined = node;
  while (edge?.children && edge.children.length > 0) edge = edge.children.at(end) as SyntaxNode | undefined;
  return edge?.type === "text" && typeof edge.value === "string" ? edge : undefined;
}

/**
 * What a block reads as, wherever it stands: its tree without positions,
 * and without the spaces that open and end each paragraph's, heading's or
 * cell's text. The serialiser writes an edit's spaces at those edges so
 * that they stay (a "&#x20;" at a line's start, a space before its end),
 * where the file may write them plainly, and the reading then drops them:
 * the two stand for the same.
 */
function reading(block: Block): string {
  const trimmed = new Map<SyntaxNode, string>();
  const visit = (node: SyntaxNode) => {
    if (node.type && TEXT_HOLDERS.has(node.type)) {
      const first = edgeText(node, 0);
      const last = edgeText(node, -1);
      if (first) trimmed.set(first, (first.value as string).replace(/^[ \t]+/, ""));
      if (last) trimmed.set(last, (trimmed.get(last) ?? (last.value as string)).replace(/[ \t]+$/, ""));
    }
    for (const child of node.children ?? []) visit(child as SyntaxNode);
  };
  visit(block.node as SyntaxNode);
  return JSON.stringify(block.node, (key, value: unknown) => {
    if (key === "position") return undefined;
    const text = trimmed.get(value as SyntaxNode);
    return text === undefined ? value : { ...(value as object), value: text };
  });
}

/** A space or tab as a character reference at the start of a line's text, after its markers, and the spaces after it. */
const EDGE_REFERENCE_RE =
  /^((?:[ \t]*>[ \t]?)*[ \t]*(?:(?:[-+*]|[0-9]{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]+)?|#{1,6}[ \t]+)?)&#(?:[xX]0*(?:20|9)|0*(?:32|9));[ \t]*(?=[^ \t])/;

/** The same at the end of a line's text, with the spaces before it. */
const END_REFERENCE_RE = /[^ \t][ \t]*&#(?:[xX]0*(?:20|9)|0*(?:32|9));[ \t]*$/;

/**
 * `next` with the spaces an edit put at the start or end of a block's text (Enter
 * pressed just before or after a space) written as nothing rather than as
 * the serialiser's character reference, which a person did not type and the
 * reading drops anyway. Only references the edit wrote (the file keeps its
 * own, edited beside or not) in blocks the person edited (a pasted text is
 * written as it was), and only where the block still reads as it did: a
 * reference that keeps a line's text from opening a list or a code block
 * stays.
 */
export function withPlainEdgeSpaces(baseline: string, next: string, edited?: EditedBlocks): string {
  // What the edit wrote: `next` between the ends it shares with the baseline.
  const { head: from, tail } = sharedEnds(baseline, next);
  const to = next.length - tail;
  const lineFrom = next.lastIndexOf("\n", from - 1) + 1;
  const lineEnd = next.indexOf("\n", to);
  const region = next.slice(lineFrom, lineEnd === -1 ? next.length : lineEnd);
  if (!region.includes("&#")) return next;
  /** Whether the text from `at` to `end` of the line starting at `start` is (in part) what the edit wrote. */
  const written = (start: number, at: number, end: number) => start + at < Math.max(to, from + 1) && start + end > from;
  const plainLine = (line: string, start: number): string => {
    const opening = EDGE_REFERENCE_RE.exec(line);
    const ending = END_REFERENCE_RE.exec(line);
    const at = opening?.[1]?.length ?? 0;
    const cut = opening && written(start, at, opening[0].length) ? opening[0].length : at;
    const end = ending && written(start, ending.index + 1, line.length) ? ending.index + 1 : line.length;
    return line.slice(0, at) + line.slice(cut, end);
  };
  // The note is read only when the edit wrote such a reference.
  let start = lineFrom;
  const writesOne = region.split("\n").some((line) => {
    const plain = plainLine(line, start) !== line;
    start += line.length + 1;
    return plain;
  });
  if (!writesOne) return next;
  const lines = linesOf(next);
  const starts: number[] = [];
  let offset = 0;
  for (const line of lines) {
    starts.push(offset);
    offset += line.length + 1;
  }
  const blocks = blocksOf(next);
  if (!blocks) return next;
  let changed = false;
  for (const block of blocks) {
    if ((starts[block.last] ?? 0) + (lines[block.last]?.length ?? 0) < from || (starts[block.first] ?? 0) > to) continue;
    const own = lines.slice(block.first, block.last + 1);
    const plain = own.map((line, k) => plainLine(line, starts[block.first + k] ?? 0));
    if (plain.every((line, k) => line === own[k]) || (edited && !edited(own.join("\n")))) continue;
    const read = blocksOf(plain.join("\n"));
    if (read?.length !== 1 || !read[0] || read[0].type !== block.type || reading(read[0]) !== reading(block)) continue;
    lines.splice(block.first, plain.length, ...plain);
    changed = true;
  }
  return changed ? lines.join("\n") + (next.endsWith("\n") ? "\n" : "") : next;
}

/** Stretches of a text compared at once: the native comparison of slices outruns one of characters. */
const ENDS_CHUNK = 1024;

/** How many characters two texts share at their start (`head`) and, after that, at their end (`tail`). */
function sharedEnds(a: string, b: string): { readonly head: number; readonly tail: number } {
  const most = Math.min(a.length, b.length);
  let head = 0;
  while (head + ENDS_CHUNK <= most && a.slice(head, head + ENDS_CHUNK) === b.slice(head, head + ENDS_CHUNK)) head += ENDS_CHUNK;
  while (head < most && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  let tail = 0;
  while (tail + ENDS_CHUNK <= most - head && a.slice(a.length - tail - ENDS_CHUNK, a.length - tail) === b.slice(b.length - tail - ENDS_CHUNK, b.length - tail)) tail += ENDS_CHUNK;
  while (tail < most - head && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  return { head, tail };
}

/**
 * Whether a patched body reads as the new serialisation as far as the body
 * read as the baseline: the same block types in turn, and every block that
 * reads otherwise than the new serialisation's block at its place read
 * so in the body already (the file's own forms: indented code, a reference
 * with its definition). Lines the file writes otherwise can join what the
 * serialiser keeps apart (two indented code blocks once the paragraph
 * between them is gone), and a reference can lose its definition.
 * Undefined when the body does not read as the baseline's blocks in turn.
 */
export function readsAsNext(baseline: string, next: string, body: string, patched: string): boolean | undefined {
  const [before, after, file, written] = [baseline, next, body, patched].map(blocksOf);
  if (!before || !after || !file || !written) return undefined;
  if (file.length !== before.length || file.some((block, k) => block.type !== before[k]?.type)) return undefined;
  if (written.length !== after.length || written.some((block, k) => block.type !== after[k]?.type)) return false;
  const own = new Set<string>();
  file.forEach((block, k) => {
    const read = reading(block);
    if (read !== reading(before[k] as Block)) own.add(read);
  });
  return written.every((block, k) => {
    const read = reading(block);
    return read === reading(after[k] as Block) || own.has(read);
  });
}

function blockText(lines: readonly string[], block: Block): string {
  return lines.slice(block.first, block.last + 1).join("\n");
}

/** The body block that each baseline block stands for, -1 where that is not certain. */
function mapBlocks(
  baseline: readonly string[],
  baselineBlocks: readonly Block[],
  body: readonly string[],
  bodyBlocks: readonly Block[],
): Int32Array {
  const map = new Int32Array(baselineBlocks.length).fill(-1);
  // Lines that stand exactly once in each text, not blank, pin their blocks.
  const counts = new Map<string, { baseline: number; body: number; at: number; bodyAt: number }>();
  baseline.forEach((line, at) => {
    if (isBlank(line)) return;
    const entry = counts.get(line);
    if (entry) entry.baseline++;
    else counts.set(line, { baseline: 1, body: 0, at, bodyAt: -1 });
  });
  body.forEach((line, at) => {
    const entry = counts.get(line);
    if (!entry) return;
    entry.body++;
    entry.bodyAt = at;
  });
  const blockAt = (blocks: readonly Block[]) => {
    const of = new Int32Array(blocks.length === 0 ? 0 : (blocks[blocks.length - 1]?.last ?? 0) + 1).fill(-1);
    blocks.forEach((block, index) => of.fill(index, block.first, block.last + 1));
    return (line: number) => (line < of.length ? (of[line] ?? -1) : -1);
  };
  const baselineBlockAt = blockAt(baselineBlocks);
  const bodyBlockAt = blockAt(bodyBlocks);
  // Every pinned pair of blocks; a baseline block pinned to two body blocks (or the reverse) is pinned to none.
  const pinned = new Map<number, number>();
  const conflicting = new Set<number>();
  const claimedBy = new Map<number, number>();
  for (const entry of counts.values()) {
    if (entry.baseline !== 1 || entry.body !== 1) continue;
    const from = baselineBlockAt(entry.at);
    const to = bodyBlockAt(entry.bodyAt);
    // A block only stands for a block of its own type.
    if (from === -1 || to === -1 || baselineBlocks[from]?.type !== bodyBlocks[to]?.type) continue;
    if ((pinned.has(from) && pinned.get(from) !== to) || (claimedBy.has(to) && claimedBy.get(to) !== from)) {
      conflicting.add(from);
      conflicting.add(claimedBy.get(to) ?? from);
      continue;
    }
    pinned.set(from, to);
    claimedBy.set(to, from);
  }
  // Only pairs in order on both sides: the longest such chain would be exact, the greedy one is safe.
  const chain: Array<readonly [number, number]> = [[-1, -1]];
  for (const from of [...pinned.keys()].sort((a, b) => a - b)) {
    const to = pinned.get(from) ?? -1;
    if (conflicting.has(from)) continue;
    const last = chain[chain.length - 1];
    if (last && to > last[1]) chain.push([from, to]);
  }
  chain.push([baselineBlocks.length, bodyBlocks.length]);
  for (let k = 0; k + 1 < chain.length; k++) {
    const [fromA, toA] = chain[k] ?? [0, 0];
    const [fromB, toB] = chain[k + 1] ?? [0, 0];
    if (fromA >= 0) map[fromA] = toA;
    // Between two pinned blocks, as many on each side: they stand for each other in turn.
    if (fromB - fromA !== toB - toA) continue;
    for (let i = 1; i < fromB - fromA; i++) {
      if (baselineBlocks[fromA + i]?.type === bodyBlocks[toA + i]?.type) map[fromA + i] = toA + i;
    }
  }
  return map;
}

/** The lines between two blocks of a text (the blank lines), or the serialiser's one blank line. */
function gapBetween(lines: readonly string[], before: Block | undefined, after: Block | undefined): string[] {
  const from = before ? before.last + 1 : 0;
  const to = after ? after.first : lines.length;
  return lines.slice(from, to);
}

/** A table row's cells: each cell's text between its pipes, spaces and all, and where each starts in the row. */
function cellsOf(row: string): { readonly cells: string[]; readonly starts: number[] } {
  const cells: string[] = [];
  const starts: number[] = [];
  let from = 0;
  for (let k = 0; k <= row.length; k++) {
    const char = row.charAt(k);
    if (char === "\\") k++;
    else if (char === "|" || k === row.length) {
      cells.push(row.slice(from, Math.min(k, row.length)));
      starts.push(from);
      from = k + 1;
    }
  }
  // The pipes that open and close the row stand before the first cell and after the last.
  if (cells.length > 1 && /^[ \t]*$/.test(cells[0] ?? "")) [cells.shift(), starts.shift()];
  if (cells.length > 1 && /^[ \t]*$/.test(cells[cells.length - 1] ?? "")) [cells.pop(), starts.pop()];
  return { cells, starts };
}

/** What a row says, cell by cell, however it is padded: a delimiter cell by its alignment alone. */
function rowKey(row: string): string {
  return cellsOf(row)
    .cells.map((cell) => {
      const text = cell.trim();
      return /^:?-+:?$/.test(text) ? text.replace(/-+/, "-") : text;
    })
    .join("\u0000");
}

/**
 * The file's row with the cells the edit changed written anew and every
 * other cell, pipes and padding as the file writes them: a changed cell
 * keeps the file's spaces around its text, fewer after it as its text
 * grows (down to one) so that an aligned column stays aligned where it
 * can. Undefined where the rows do not have as many cells.
 */
function rowWithCellsSpliced(was: string, file: string, written: string): string | undefined {
  const [old, own, next] = [cellsOf(was).cells, cellsOf(file), cellsOf(written).cells];
  if (old.length !== own.cells.length || next.length !== old.length) return undefined;
  let row = file;
  for (let k = old.length - 1; k >= 0; k--) {
    const [before, after] = [(old[k] ?? "").trim(), (next[k] ?? "").trim()];
    if (before === after) continue;
    const cell = own.cells[k] ?? "";
    const blank = /^[ \t]*$/.test(cell);
    const lead = blank ? Math.min(1, cell.length) : spacesFrom(cell, 0, 1);
    const trail = blank ? cell.length - lead : spacesFrom(cell, cell.length - 1, -1);
    const text = cell.slice(lead, cell.length - trail);
    // The file's cell must say what the old serialisation's says, or the cells are not one another's.
    if (text !== before) return undefined;
    const padding = trail > 1 ? Math.max(1, trail - Math.max(0, after.length - text.length)) : trail;
    const start = (own.starts[k] ?? 0) + lead;
    row = row.slice(0, start) + after + " ".repeat(padding) + row.slice(start + text.length + trail);
  }
  return row;
}

/**
 * A table written anew with the rows the edit left as they were kept as the
 * file writes them: a row is one line, and a line of the new table that
 * says what the old serialisation's line at the same place in the diff
 * says, cell by cell, stands for the file's line there, however either is
 * padded; a changed row keeps the file's cells the edit did not reach.
 * Tables the file pads otherwise than the serialiser (or not at all)
 * would otherwise have every row rewritten for one letter, or for a
 * column the edit widened. Undefined where that table would not read as
 * the new one, and for a table the file writes as the serialiser did.
 */
function tableWithKeptRows(was: readonly string[], file: readonly string[], written: readonly string[], block: Block): string[] | undefined {
  // A table the file pads as the serialiser does stays padded so, every row widened with its column.
  if (was.length !== file.length || was.every((row, k) => row === file[k])) return undefined;
  const rows: string[] = [];
  let at = 0;
  let to = 0;
  const parts = diffArrays(was.map(rowKey), written.map(rowKey));
  for (let p = 0; p < parts.length; p++) {
    const part = parts[p]!;
    const count = part.count ?? part.value.length;
    const following = parts[p + 1];
    if (part.removed && following?.added && (following.count ?? following.value.length) === count) {
      // Rows changed in place: each keeps what the edit left of the file's row.
      for (let k = 0; k < count; k++) rows.push(rowWithCellsSpliced(was[at + k] ?? "", file[at + k] ?? "", written[to + k] ?? "") ?? written[to + k] ?? "");
      at += count;
      to += count;
      p++;
    } else if (part.removed) at += count;
    else if (part.added) {
      rows.push(...written.slice(to, to + count));
      to += count;
    } else {
      rows.push(...file.slice(at, at + count));
      at += count;
      to += count;
    }
  }
  const read = blocksOf(rows.join("\n"));
  return read?.length === 1 && read[0] && reading(read[0]) === reading(block) ? rows : undefined;
}

/** A block's lines as its lines that are not blank and the runs of blank lines before, between and after them, in turn. */
function linesAndGaps(lines: readonly string[]): { readonly units: string[][]; readonly texts: number } {
  const units: string[][] = [[]];
  let texts = 0;
  for (const line of lines) {
    if (isBlank(line)) units[units.length - 1]?.push(line);
    else {
      units.push([line], []);
      texts++;
    }
  }
  return { units, texts };
}

/**
 * A list or block quote written anew with the lines the edit left kept as
 * the file writes them, and the blank lines between them (none, perhaps,
 * where the serialiser sets a loose list's items apart): when the file's
 * block and the old serialisation's have as many lines that are not blank,
 * each stands for the other's in turn, and so does each run of blank lines
 * between them. A letter typed in one item would otherwise respace and
 * renumber every item of the list. Undefined where that block would not
 * read as the new one.
 */
function containerWithKeptLines(was: readonly string[], file: readonly string[], written: readonly string[], block: Block): string[] | undefined {
  const old = linesAndGaps(was);
  const own = linesAndGaps(file);
  if (old.texts !== own.texts) return undefined;
  const key = (unit: readonly string[]) => `${unit.length}:${unit.join("\n")}`;
  const wanted = linesAndGaps(written).units;
  const lines: string[] = [];
  let at = 0;
  let to = 0;
  for (const part of diffArrays(old.units.map(key), wanted.map(key))) {
    const count = part.count ?? part.value.length;
    if (part.removed) at += count;
    else if (part.added) {
      for (const unit of wanted.slice(to, to + count)) lines.push(...unit);
      to += count;
    } else {
      for (const unit of own.units.slice(at, at + count)) lines.push(...unit);
      at += count;
      to += count;
    }
  }
  const read = blocksOf(lines.join("\n"));
  return read?.length === 1 && read[0] && reading(read[0]) === reading(block) ? lines : undefined;
}

/** Block types whose lines a rewrite keeps where the edit left them (`containerWithKeptLines`). */
const CONTAINER_TYPES = new Set(["list", "blockquote"]);

/**
 * Up to which length a block written anew is matched against the file's
 * own text of it character by character, by how many characters the file
 * may write otherwise than the serialiser, and by how many the edits
 * since the note was read may have changed: the match runs while the
 * person types, and each diff gives up after its time.
 */
const SPLICE_LIMIT = 20_000;
const SPLICE_OWN_FORMS = 400;
const SPLICE_EDITS = 4_000;
const SPLICE_TIME_MS = 50;

const SPACE_RE = /[ \t]/;

function isSpace(text: string, index: number): boolean {
  return index >= 0 && index < text.length && SPACE_RE.test(text.charAt(index));
}

/** How many spaces and tabs `text` has from `index` on, going `step` (1 or -1). */
function spacesFrom(text: string, index: number, step: 1 | -1): number {
  let count = 0;
  while (isSpace(text, index + step * count)) count++;
  return count;
}

/**
 * The file's own text of a block with only the edits spliced in: each
 * stretch where the old and the new serialisation differ is found in the
 * file's text by the characters both the old serialisation and the file
 * hold around it, so the forms the serialiser writes otherwise (a
 * heading's closing hashes, a link title in single quotes, padding in a
 * code span, a character by its reference) stay as the file writes them
 * wherever no edit reached, between edits too. Spaces are where the two
 * writings differ most and the reading cares least (after a fence's
 * backticks, at a line's end), so there the file's text decides: an edit
 * after a space and before a character goes to the end of the file's run
 * of spaces, and spaces an edit brings beside spaces of the file's own
 * are the file's, not added to them. Undefined where the characters
 * around an edit are not the file's, or the result would not read as the
 * new block.
 */
function blockWithEditSpliced(was: string, file: string, written: string, block: Block): string[] | undefined {
  if (was === file || written === file || file.length > SPLICE_LIMIT || was.length > SPLICE_LIMIT) return undefined;
  const toFile = diffChars(was, file, { maxEditLength: SPLICE_OWN_FORMS, timeout: SPLICE_TIME_MS });
  const edits = diffChars(was, written, { maxEditLength: SPLICE_EDITS, timeout: SPLICE_TIME_MS });
  if (!toFile || !edits) return undefined;
  // Where in the file each character of the old serialisation stands, -1 where the file writes it otherwise.
  const at = new Int32Array(was.length).fill(-1);
  // Which characters of the file the old serialisation holds: the others are the file's own writing.
  const held = new Uint8Array(file.length);
  let [inWas, inFile] = [0, 0];
  for (const part of toFile) {
    const length = part.value.length;
    if (part.added) inFile += length;
    else if (part.removed) inWas += length;
    else {
      for (let k = 0; k < length; k++) {
        at[inWas + k] = inFile + k;
        held[inFile + k] = 1;
      }
      inWas += length;
      inFile += length;
    }
  }
  const placeOf = (index: number) => (index < 0 || index >= was.length ? -1 : (at[index] ?? -1));
  /** Where in the file the text between the old serialisation's characters `index - 1` and `index` goes. */
  const pointBefore = (index: number): number => {
    if (index === 0) return 0;
    const left = placeOf(index - 1);
    const right = index === was.length ? -1 : placeOf(index);
    // After a space and before a character of text: the file's run of spaces there may be longer.
    const leansRight = isSpace(was, index - 1) && !isSpace(was, index);
    if (left === -1 || (leansRight && right !== -1)) return right;
    if (right !== -1 && right !== left + 1 && isSpace(was, index - 1) && isSpace(was, index)) return -1;
    return left + 1;
  };
  /** Whether the file's character at `index` is a space of its own writing, not one the old serialisation holds. */
  const isOwnSpace = (index: number): boolean => isSpace(file, index) && !held[index];
  // The edits in turn: the old serialisation's characters `from` to `to` (not included) replaced by `inserted`.
  const changes: Array<{ from: number; to: number; inserted: string }> = [];
  let inOld = 0;
  for (const part of edits) {
    const length = part.value.length;
    if (!part.added && !part.removed) {
      inOld += length;
      continue;
    }
    const last = changes[changes.length - 1];
    const change = last && last.to === inOld ? last : { from: inOld, to: inOld, inserted: "" };
    if (change !== last) changes.push(change);
    if (part.added) change.inserted += part.value;
    else {
      change.to += length;
      inOld += length;
    }
  }
  let spliced = "";
  let kept = 0;
  for (const { from, to, inserted: text } of changes) {
    let start: number;
    let end: number;
    if (from === to) {
      start = end = pointBefore(from);
      if (start === -1) return undefined;
    } else {
      [start, end] = [placeOf(from), placeOf(to - 1) + 1];
      let own = start !== -1 && end - start === to - from;
      for (let k = from; own && k < to; k++) own = placeOf(k) !== -1;
      if (!own) {
        // What the edit took away the file writes otherwise: the file's text between the characters around it goes.
        start = pointBefore(from);
        end = to === was.length ? file.length : placeOf(to);
        if (start === -1 || end === -1 || end < start) return undefined;
      }
    }
    if (start < kept) return undefined;
    let inserted = text;
    // Spaces of the file's own beside spaces the edit brings: one run, the file's.
    if (isOwnSpace(start - 1)) inserted = inserted.slice(spacesFrom(inserted, 0, 1));
    if (isOwnSpace(end)) inserted = inserted.slice(0, inserted.length - spacesFrom(inserted, inserted.length - 1, -1));
    spliced += file.slice(kept, start) + inserted;
    kept = end;
  }
  spliced += file.slice(kept);
  const read = blocksOf(spliced);
  return read?.length === 1 && read[0] && reading(read[0]) === reading(block) ? linesOf(spliced) : undefined;
}

/**
 * The lines of the new blocks, each table among them with the rows the edit
 * left kept as the file writes them (`tableWithKeptRows`), and, where the
 * caller tells which blocks were edited (`edited`), each other edited
 * block with the file's text around its edit (`blockWithEditSpliced`),
 * else each list and block quote with its lines
 * (`containerWithKeptLines`). A block `edited` says no to (one pasted,
 * written as its own text) is written as the new serialisation has it: it
 * has no text in the file. `old` and `replaced` are the baseline's and
 * the body's blocks the new ones stand for, block for block when there
 * are as many of each.
 */
function newBlockLines(
  lines: { readonly baseline: readonly string[]; readonly next: readonly string[]; readonly body: readonly string[] },
  newBlocks: readonly Block[],
  old: readonly Block[],
  replaced: readonly Block[],
  edited: EditedBlocks | undefined,
): string[] {
  const first = newBlocks[0];
  const last = newBlocks[newBlocks.length - 1];
  if (!first || !last) return [];
  const content = lines.next.slice(first.first, last.last + 1);
  if (old.length !== newBlocks.length || replaced.length !== newBlocks.length) return content;
  for (let k = newBlocks.length - 1; k >= 0; k--) {
    const [block, was, file] = [newBlocks[k], old[k], replaced[k]];
    if (!block || !was || !file || block.type !== was.type || block.type !== file.type) continue;
    const written = lines.next.slice(block.first, block.last + 1);
    if (edited && !edited(written.join("\n"))) continue;
    const [wasLines, fileLines] = [lines.baseline.slice(was.first, was.last + 1), lines.body.slice(file.first, file.last + 1)];
    const kept =
      (block.type === "table" ? tableWithKeptRows(wasLines, fileLines, written, block) : undefined) ??
      (edited ? blockWithEditSpliced(wasLines.join("\n"), fileLines.join("\n"), written.join("\n"), block) : undefined) ??
      (CONTAINER_TYPES.has(block.type) ? containerWithKeptLines(wasLines, fileLines, written, block) : undefined);
    if (kept) content.splice(block.first - first.first, written.length, ...kept);
  }
  return content;
}

/**
 * The body with the blocks of baseline blocks (p, q) replaced by the new
 * serialisation's blocks between the same neighbours; p and q are the
 * baseline blocks kept on each side (-1 or the block count for none), and
 * `blocks.baseline` the baseline's blocks between them. With `ownGaps`, new
 * blocks that stand for blocks of the file keep the file's lines (none,
 * perhaps) between them and their neighbours.
 */
function compose(
  texts: { readonly next: string; readonly body: string },
  lines: { readonly baseline: readonly string[]; readonly next: readonly string[]; readonly body: readonly string[] },
  blocks: { readonly next: readonly Block[]; readonly body: readonly Block[]; readonly baseline: readonly Block[] },
  around: { readonly bodyBefore: number; readonly bodyAfter: number; readonly nextBefore: number; readonly nextAfter: number },
  ownGaps: boolean,
  edited: EditedBlocks | undefined,
): string {
  const { bodyBefore, bodyAfter, nextBefore, nextAfter } = around;
  const fileBefore = blocks.body[bodyBefore];
  const fileAfter = blocks.body[bodyAfter];
  const newBlocks = blocks.next.slice(nextBefore + 1, nextAfter);
  const firstNew = newBlocks[0];
  const lastNew = newBlocks[newBlocks.length - 1];
  const from = fileBefore ? fileBefore.last + 1 : 0;
  const to = fileAfter ? fileAfter.first : lines.body.length;
  const stretch = lines.body.slice(from, to);
  const replacedBlocks = blocks.body.slice(bodyBefore + 1, bodyAfter < 0 ? blocks.body.length : bodyAfter);
  let lead = 0;
  while (lead < stretch.length && isBlank(stretch[lead])) lead++;
  let trail = 0;
  if (lead < stretch.length) while (trail < stretch.length - lead && isBlank(stretch[stretch.length - 1 - trail])) trail++;
  const leading = stretch.slice(0, lead);
  const trailing = stretch.slice(stretch.length - trail);

  let middle: string[];
  if (!firstNew || !lastNew) {
    // Nothing new: the blocks go with the lines that set them apart from the block after.
    if (!fileBefore || !fileAfter) middle = fileBefore ? [] : leading;
    else if (leading.length > 0 || trailing.length > 0) middle = leading.length > 0 ? leading : trailing;
    // Blocks the file wrote on consecutive lines: as the serialiser now sets the neighbours apart.
    else middle = gapBetween(lines.next, blocks.next[nextBefore], blocks.next[nextAfter]);
  } else {
    const content = newBlockLines(lines, newBlocks, blocks.baseline, replacedBlocks, edited);
    const nextBlockBefore = blocks.next[nextBefore];
    const nextBlockAfter = blocks.next[nextAfter];
    const separatorBefore = gapBetween(lines.next, nextBlockBefore, firstNew);
    const separatorAfter = gapBetween(lines.next, lastNew, nextBlockAfter);
    // With `ownGaps`, the file's lines between the blocks where the new ones stand for blocks of the file.
    const own = ownGaps && replacedBlocks.length > 0;
    const before = fileBefore ? (leading.length > 0 || own ? leading : separatorBefore) : leading;
    // The blank lines before the next block are the file's where the file had blocks here.
    const after = fileAfter ? (replacedBlocks.length > 0 && (trailing.length > 0 || own) ? trailing : separatorAfter) : [];
    middle = [...before, ...content, ...after];
  }
  const result = [...lines.body.slice(0, from), ...middle, ...lines.body.slice(to)];
  if (result.length === 0) return "";
  // The end is the body's own unless new blocks reach it.
  const endsWithBreak = !fileAfter && firstNew ? texts.next.endsWith("\n") : texts.body.endsWith("\n") || texts.body === "";
  return result.join("\n") + (endsWithBreak ? "\n" : "");
}

/**
 * `written` with each block outside the stretch written anew that reads
 * otherwise than `expected` replaced by its block of the new serialisation
 * (`counterpart`), when the result reads as the file's blocks with those
 * as the serialiser's; undefined otherwise.
 */
function rewriteFarBlocks(
  written: string,
  writtenBlocks: readonly Block[],
  read: readonly string[],
  expected: readonly string[],
  counterpart: (index: number) => { block: Block; lines: readonly string[] } | undefined,
): string | undefined {
  const lines = linesOf(written);
  const wanted = [...expected];
  const replaced: Array<{ at: Block; by: readonly string[] }> = [];
  for (let k = 0; k < read.length; k++) {
    if (read[k] === expected[k]) continue;
    const found = counterpart(k);
    const at = writtenBlocks[k];
    if (!found || !at || found.block.type !== at.type) return undefined;
    replaced.push({ at, by: found.lines.slice(found.block.first, found.block.last + 1) });
    wanted[k] = reading(found.block);
  }
  if (replaced.length === 0) return undefined;
  for (const { at, by } of replaced.reverse()) lines.splice(at.first, at.last - at.first + 1, ...by);
  const mended = lines.join("\n") + (written.endsWith("\n") ? "\n" : "");
  const reread = blocksOf(mended)?.map(reading);
  return reread && reread.length === wanted.length && reread.every((text, k) => text === wanted[k]) ? mended : undefined;
}

/**
 * Up to how many stretches of changed blocks apart, in a body up to how
 * long, are written anew one by one (each reads the texts again, at about
 * 2 ms per KB); more, or in a longer body, are written as one.
 */
const STRETCH_LIMIT = 16;
const STEPPED_LENGTH = 32_000;

/**
 * The body with only the top-level blocks an edit changed written anew;
 * `next` itself when no stretch of blocks can be placed with certainty.
 * Blocks the change left alone between changed ones (two tables edited,
 * the paragraphs between them not) keep their lines and the blank lines
 * between them: each stretch of changed blocks is written anew in turn,
 * the last first, as though it were the only change. With `edited`, the
 * blocks it says were edited keep the file's text around their edit.
 */
export function rewriteChangedBlocks(baseline: string, next: string, body: string, edited?: EditedBlocks): string {
  const baselineBlocks = blocksOf(baseline);
  const nextBlocks = blocksOf(next);
  if (!baselineBlocks || !nextBlocks) return next;
  const [baselineLines, nextLines] = [linesOf(baseline), linesOf(next)];
  const stretches = changedBlockStretches(baselineLines, baselineBlocks, nextLines, nextBlocks);
  if (stretches.length < 2 || stretches.length > STRETCH_LIMIT || body.length > STEPPED_LENGTH) return rewriteOneStretch(baseline, next, body, baselineBlocks, nextBlocks, edited);
  let from = baseline;
  let fromBlocks: Block[] | undefined = baselineBlocks;
  let written = body;
  for (let k = stretches.length - 1; k >= 0; k--) {
    const stretch = stretches[k]!;
    // The baseline with this stretch and every one after it as the new serialisation has them;
    // the stretches after it changed only lines after this one's.
    const fromLines = linesOf(from);
    const shift = fromLines.length - baselineLines.length;
    const toEnd = stretch.a[1] >= baselineBlocks.length;
    const to =
      k === 0
        ? next
        : [
            ...fromLines.slice(0, lineAfter(baselineBlocks, stretch.a[0] - 1)),
            ...nextLines.slice(lineAfter(nextBlocks, stretch.b[0] - 1), lineAt(nextBlocks, stretch.b[1], nextLines.length)),
            ...fromLines.slice(lineAt(baselineBlocks, stretch.a[1], baselineLines.length) + shift),
          ].join("\n") + ((toEnd ? next : from).endsWith("\n") ? "\n" : "");
    const toBlocks = k === 0 ? nextBlocks : blocksOf(to);
    if (!fromBlocks || !toBlocks) return rewriteOneStretch(baseline, next, body, baselineBlocks, nextBlocks, edited);
    written = rewriteOneStretch(from, to, written, fromBlocks, toBlocks, edited);
    from = to;
    fromBlocks = toBlocks;
  }
  return written;
}

/** The first line after the block `index` (0 before the first block). */
function lineAfter(blocks: readonly Block[], index: number): number {
  return index < 0 ? 0 : (blocks[index]?.last ?? -1) + 1;
}

/** The first line of the block `index`, or `end` past the last block. */
function lineAt(blocks: readonly Block[], index: number, end: number): number {
  return index >= blocks.length ? end : (blocks[index]?.first ?? end);
}

/**
 * The stretches of blocks in which two texts differ, block for block: each
 * with the blocks of the one (`a`) and of the other (`b`), first to end
 * (not included), equal blocks between any two. Only where the blocks
 * between them stand once in each text's changed span: of two equal
 * blocks, which one the edit changed is not known (one stretch then).
 */
function changedBlockStretches(
  aLines: readonly string[],
  aBlocks: readonly Block[],
  bLines: readonly string[],
  bBlocks: readonly Block[],
): Array<{ a: [number, number]; b: [number, number] }> {
  const keys = (lines: readonly string[], blocks: readonly Block[]) => blocks.map((block) => `${block.type}\u0000${blockText(lines, block)}`);
  const [aKeys, bKeys] = [keys(aLines, aBlocks), keys(bLines, bBlocks)];
  const stretches: Array<{ a: [number, number]; b: [number, number] }> = [];
  let [i, j] = [0, 0];
  let open = false;
  for (const part of diffArrays(aKeys, bKeys)) {
    const count = part.count ?? part.value.length;
    if (!part.added && !part.removed) {
      [i, j] = [i + count, j + count];
      open = false;
      continue;
    }
    if (!open) stretches.push({ a: [i, i], b: [j, j] });
    open = true;
    if (part.removed) i += count;
    else j += count;
    const last = stretches[stretches.length - 1]!;
    [last.a[1], last.b[1]] = [i, j];
  }
  const [first, end] = [stretches[0], stretches[stretches.length - 1]];
  if (!first || !end || first === end) return stretches;
  const counts = (texts: readonly string[]) => {
    const count = new Map<string, number>();
    for (const text of texts) count.set(text, (count.get(text) ?? 0) + 1);
    return count;
  };
  const [inA, inB] = [counts(aKeys.slice(first.a[0], end.a[1])), counts(bKeys.slice(first.b[0], end.b[1]))];
  for (let k = 1; k < stretches.length; k++) {
    for (const key of aKeys.slice(stretches[k - 1]!.a[1], stretches[k]!.a[0])) {
      if (inA.get(key) !== 1 || inB.get(key) !== 1) return [{ a: [first.a[0], end.a[1]], b: [first.b[0], end.b[1]] }];
    }
  }
  return stretches;
}

/** `rewriteChangedBlocks` for the change as one stretch, from the first changed block to the last. */
function rewriteOneStretch(
  baseline: string,
  next: string,
  body: string,
  baselineBlocks: readonly Block[],
  nextBlocks: readonly Block[],
  edited: EditedBlocks | undefined,
): string {
  const lines = { baseline: linesOf(baseline), next: linesOf(next), body: linesOf(body) };
  const bodyBlocks = blocksOf(body);
  if (!bodyBlocks) return next;

  // The equal blocks at the start and at the end of the baseline and the new serialisation.
  const sameBlock = (i: number, j: number) => {
    const a = baselineBlocks[i];
    const b = nextBlocks[j];
    return a !== undefined && b !== undefined && a.type === b.type && blockText(lines.baseline, a) === blockText(lines.next, b);
  };
  let head = 0;
  while (head < baselineBlocks.length && head < nextBlocks.length && sameBlock(head, head)) head++;
  let tail = 0;
  while (
    tail < baselineBlocks.length - head &&
    tail < nextBlocks.length - head &&
    sameBlock(baselineBlocks.length - 1 - tail, nextBlocks.length - 1 - tail)
  ) {
    tail++;
  }
  const map = mapBlocks(lines.baseline, baselineBlocks, lines.body, bodyBlocks);
  const bodyBlockOf = (index: number): number => {
    if (index < 0) return -1;
    if (index >= baselineBlocks.length) return bodyBlocks.length;
    return map[index] ?? -1;
  };
  const expectedReading = (before: number, after: number, nextBefore: number, nextAfter: number) => [
    ...bodyBlocks.slice(0, before + 1).map(reading),
    ...nextBlocks.slice(nextBefore + 1, nextAfter).map(reading),
    ...bodyBlocks.slice(after).map(reading),
  ];

  // The kept neighbours: the last equal block before the change and the first after it.
  let before = head - 1;
  let after = baselineBlocks.length - tail;
  // Each try reads the whole text again, so the stretch grows faster the longer it fails.
  for (let step = 1; ; step *= 2) {
    while (before >= 0 && bodyBlockOf(before) === -1) before--;
    while (after < baselineBlocks.length && bodyBlockOf(after) === -1) after++;
    const bodyBefore = bodyBlockOf(before);
    const bodyAfter = bodyBlockOf(after);
    const nextBefore = before;
    const nextAfter = nextBlocks.length - (baselineBlocks.length - after);
    if (bodyBefore >= bodyAfter && bodyAfter < bodyBlocks.length) return next;
    const composed = (ownGaps: boolean) =>
      compose(
        { next, body },
        lines,
        { next: nextBlocks, body: bodyBlocks, baseline: baselineBlocks.slice(before + 1, after) },
        { bodyBefore, bodyAfter: bodyAfter >= bodyBlocks.length ? -1 : bodyAfter, nextBefore, nextAfter },
        ownGaps,
        edited,
      );
    // The new text must read as the file's blocks around the new ones, each as it read before
    // (a reference keeps its definition, a list does not take in the next).
    const expected = expectedReading(bodyBefore, bodyAfter, nextBefore, nextAfter);
    const readsAsExpected = (read: readonly string[] | undefined) =>
      !!read && read.length === expected.length && read.every((text, k) => text === expected[k]);
    // Blocks written anew where the file had blocks right beside others keep standing right
    // beside them, where that reads the same; else the serialiser's blank lines set them apart.
    const besideOwn = composed(true);
    let written = besideOwn;
    let writtenBlocks = blocksOf(written);
    let read = writtenBlocks?.map(reading);
    if (readsAsExpected(read)) return written;
    written = composed(false);
    if (written !== besideOwn) {
      writtenBlocks = blocksOf(written);
      read = writtenBlocks?.map(reading);
      if (readsAsExpected(read)) return written;
    }
    // A block far from the edit can read otherwise because of it (its reference lost the
    // definition deleted): that block alone is written anew, not every block up to it.
    const mended =
      writtenBlocks && read && read.length === expected.length
        ? rewriteFarBlocks(written, writtenBlocks, read, expected, (k) => {
            const newCount = nextAfter - nextBefore - 1;
            if (k > bodyBefore && k <= bodyBefore + newCount) return undefined;
            const bodyIndex = k <= bodyBefore ? k : bodyAfter + (k - bodyBefore - 1 - newCount);
            const baselineIndex = map.indexOf(bodyIndex);
            if (baselineIndex === -1 || (baselineIndex > before && baselineIndex < after)) return undefined;
            const shift = baselineIndex < head ? 0 : nextBlocks.length - baselineBlocks.length;
            const nextBlock = nextBlocks[baselineIndex + shift];
            return nextBlock && { block: nextBlock, lines: lines.next };
          })
        : undefined;
    if (mended !== undefined) return mended;
    if (before < 0 && after >= baselineBlocks.length) break;
    before = Math.max(before - step, -1);
    after = Math.min(after + step, baselineBlocks.length);
  }
  return next;
}

/** A top-level block of a text: its reading and where it stands, in characters. */
export interface ReadBlock {
  readonly type: string;
  readonly reading: string;
  readonly from: number;
  readonly to: number;
}

/** The top-level blocks of a text with what each reads as; undefined when the text cannot be read. */
export function readBlocks(text: string): ReadBlock[] | undefined {
  try {
    return tokenizeMarkdown(text).children.flatMap((child) => {
      const { position } = child;
      const from = position?.start.offset;
      const to = position?.end.offset;
      if (from === undefined || to === undefined) return [];
      return [{ type: child.type, reading: JSON.stringify(child, (key, value: unknown) => (key === "position" ? undefined : value)), from, to }];
    });
  } catch {
    return undefined;
  }
}

/** The lines `bodyTextOfBlocks` takes, first to end (not included), and the gaps beside them. */
function bodyLinesOfBlocks(
  baseline: string,
  body: string,
  first: number,
  end: number,
): { readonly lines: readonly [number, number]; readonly bodyLines: readonly string[]; readonly before?: string; readonly after?: string } | undefined {
  const baselineBlocks = blocksOf(baseline);
  const bodyBlocks = blocksOf(body);
  if (!baselineBlocks || !bodyBlocks || first < 0 || end > baselineBlocks.length || first >= end) return undefined;
  const bodyLines = linesOf(body);
  const map = mapBlocks(linesOf(baseline), baselineBlocks, bodyLines, bodyBlocks);
  const start = map[first] ?? -1;
  if (start === -1) return undefined;
  for (let k = first; k < end; k++) {
    const own = bodyBlocks[start + k - first];
    const block = baselineBlocks[k];
    if (map[k] !== start + k - first || own?.type !== block?.type) return undefined;
  }
  const from = bodyBlocks[start];
  const to = bodyBlocks[start + end - 1 - first];
  if (!from || !to) return undefined;
  // The lines that set the blocks apart from their neighbours, where those are certain too.
  const gap = (above: Block, below: Block) => `\n${bodyLines.slice(above.last + 1, below.first).map((line) => `${line}\n`).join("")}`;
  const above = first > 0 && map[first - 1] === start - 1 ? bodyBlocks[start - 1] : undefined;
  const below = end < baselineBlocks.length && map[end] === start + end - first ? bodyBlocks[start + end - first] : undefined;
  return {
    lines: [from.first, to.last + 1],
    bodyLines,
    ...(above ? { before: gap(above, from) } : {}),
    ...(below ? { after: gap(to, below) } : {}),
  };
}

/**
 * The body's own text of the baseline's blocks `first` to `end` (not
 * included): from the first line of the one to the last line of the
 * other, when each of them certainly stands for a body block of its kind
 * in turn (what they read as is for the caller to check: the file's form
 * of a block may read otherwise, as a reference does beside a link), and
 * the lines between them and the neighbours before and after them, where
 * those stand for the baseline's neighbours. Undefined otherwise.
 */
export function bodyTextOfBlocks(
  baseline: string,
  body: string,
  first: number,
  end: number,
): { readonly text: string; readonly before?: string; readonly after?: string } | undefined {
  const found = bodyLinesOfBlocks(baseline, body, first, end);
  if (!found) return undefined;
  const { lines, bodyLines, ...beside } = found;
  return { text: bodyLines.slice(lines[0], lines[1]).join("\n"), ...beside };
}

/**
 * Where in the body `bodyTextOfBlocks` finds its text: the offsets of the
 * first line's start and the last line's end (before its line feed).
 */
export function bodyRangeOfBlocks(baseline: string, body: string, first: number, end: number): { readonly from: number; readonly to: number } | undefined {
  const found = bodyLinesOfBlocks(baseline, body, first, end);
  if (!found) return undefined;
  const { lines, bodyLines } = found;
  let from = 0;
  for (let line = 0; line < lines[0]; line++) from += (bodyLines[line]?.length ?? 0) + 1;
  let to = from;
  for (let line = lines[0]; line < lines[1]; line++) to += (bodyLines[line]?.length ?? 0) + 1;
  return { from, to: to - 1 };
}
