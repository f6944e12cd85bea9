/**
 * A note body cut into pieces that parse, one by one, into exactly the
 * top-level blocks the whole body parses into.
 *
 * The Markdown parser costs more than linear time on long texts, and a
 * note's first screen should not wait for its last block. A cut is made
 * only at a blank line outside fenced code, display math and the HTML
 * blocks that may hold blank lines, before a line that can only start a
 * new top-level block: not indented (a list item's or code's
 * continuation), not a list marker (a loose list), not a "[" (which may
 * start a "[label]:" or "[^label]:" definition, also over lines, and the
 * dialect finds those in the text around them) and not HTML; and only
 * after a piece holds a line other than those, as definitions alone read
 * into no block. Nor is a note cut between a bracketed label and a
 * definition of that label ("[label]:", anywhere, also in a quote or over
 * lines): what the reference becomes depends on the definition. A fence,
 * display math or HTML opened inside a list item, footnote or quote ends
 * with its closing line there, inside the same containers (what a quote
 * marker or deeper indentation starts inside a fence is the fence's text),
 * or with the first line outside them. Once one has ended unclosed no cut
 * follows: the blank lines before that line are its own, and where the
 * containers were only guessed from indentation the stretch may run on.
 * A long run of blank lines is cut inside too, where the line after it
 * could take a cut: a piece of blank lines alone reads into no block
 * (`holdsNoBlock`). A carriage return ends a line as a line feed does.
 *
 * A note that is one long list or quote (an outline) is also cut inside
 * it (`notePiecesInside`): before an item of a top-level list that the
 * lines since its start surely belong to, numbered as the list counts, or
 * before a block of a top-level quote after a blank quote line, once the
 * list or quote is a piece long (a shorter one is not worth joining); never
 * inside a list or quote that the dialect keeps as source as a whole. The
 * piece after such a cut reads into a list or quote of its own, which is
 * joined onto the one before (`joinPieceLayout`): the list takes the first
 * piece's marker and numbers and is loose when any of its pieces is or a
 * blank line stood at a cut. Tables and fenced code stay whole: the editor
 * holds neither in parts. A long run of definitions, each whole on its
 * line, is cut between two of them once a blank line or the end follows
 * it; the piece before keeps its last definition written tight above the
 * next (`NotePiece.tight`).
 *
 * A long item such a list ends a piece with (an outline under one root
 * item) is cut too, between the items of its own list, and so on up to
 * three lists deep (`cutInsideItem`): a piece after such a cut is read
 * without the item's indentation, as the item's own text, and its list
 * goes on the last item's list as deep as it was cut (`NotePiece.depth`).
 * Only where every line of the item is indented as far as its text and
 * each piece after a cut reads into that list alone: the reader treats a
 * note's own blocks otherwise than those in an item.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { definedReferenceLabels, hasUnsupportedSyntax, normalizeReferenceLabel, usesShortcutReference } from "./opaque";

/** Characters a piece holds at least before the next cut, so each call of the parser does a fair share. */
export const PIECE_LENGTH = 2048;

/**
 * Pieces a note is cut into, about, at most: each piece becomes an element
 * of its own on the page until it is drawn, and tens of thousands of them
 * took the engine a second to style. A longer note has longer pieces.
 */
export const MAX_PIECES = 4096;

/** Characters a piece of a note `length` characters long holds at least. */
export function pieceLengthFor(length: number): number {
  return Math.max(PIECE_LENGTH, Math.ceil(length / MAX_PIECES));
}

const BLANK_LINE_RE = /^[ \t]*$/;
// Backticks may not appear in a backtick fence's info; a tilde fence's info may hold anything.
const FENCE_OPEN_RE = /^ {0,3}(?:(`{3,})[^`]*|(~{3,}).*)$/;
const MATH_OPEN_RE = /^ {0,3}(\${2,})[^$]*$/;
const HTML_BLOCK_OPENERS: ReadonlyArray<readonly [RegExp, RegExp]> = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
// HTML that runs until the next blank line and hides fence-like lines inside it: the block-level
// tags interrupt a paragraph, any other complete tag opens such a block only after a blank line.
const HTML_UNTIL_BLANK_RE =
  /^ {0,3}<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[\s/>]|$)/i;
const HTML_TAG_LINE_RE = /^ {0,3}<\/?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?\/?>[ \t]*$/;
const NOT_A_BLOCK_START_RE = /^(?:[ \t]|[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|\[|<)/;
// A list item, or a footnote definition: both hold the indented lines after them, blank lines between.
const LIST_ITEM_RE = /^ {0,3}(?:[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|\[\^[^\]\n]+\]:)/;
const QUOTE_RE = /^ {0,3}>/;
const DEFINITION_START_RE = /^ {0,3}\[/;
// A link definition whole on its line at the left edge: a label, an address (in "<>", or without
// spaces, parentheses or escapes) and an optional title closed on the line. No line after it can
// go on it but a title, which starts otherwise than "[".
const WHOLE_DEFINITION_RE =
  /^\[(?!\^)(?=[^\]]*[^\s\]])[^[\]\\\r\n]{1,999}\]:[ \t]*(?:<[^<>\r\n\\]*>|[^\s<>()\\]+)(?:[ \t]+(?:"[^"\r\n\\]*"|'[^'\r\n\\]*'|\([^()\r\n\\]*\)))?[ \t]*$/;
// The markers of the containers a line opens, on a line whose tabs are spaces; the first may follow
// the indentation of containers opened on lines before.
const QUOTE_MARKER_RE = /^ *> ?/;
const ITEM_MARKER_RE = /^ *(?:[-+*]|[0-9]{1,9}[.)])(?= |$)/;
const FOOTNOTE_MARKER_RE = /^ *\[\^[^\]\n]+\]: */;
// Unindented lines that end a list even without a blank line before them: they cannot continue its paragraph.
const ENDS_LIST_RE = /^(?:#{1,6}(?:[ \t]|$)|>|(?:\*[ \t]*){3,}$|(?:-[ \t]*){3,}$|(?:_[ \t]*){3,}$)/;

// "[", a label of anything but unescaped brackets (line feeds included), "]".
const BRACKETED_RE = /\[((?:[^[\]\\]|\\.)+)\]/g;
// What makes brackets before it a link of their own, whatever the note defines: "(", an address
// (in "<>", or without spaces, with balanced parentheses), an optional title, ")", on one line and
// without escapes.
const INLINE_DESTINATION_RE =
  /\([ \t]*(?:<[^<>\n\\]*>|[^\s()<>\\]*(?:\([^\s()\\]*\)[^\s()<>\\]*)*)(?:[ \t]+(?:"[^"\n\\]*"|'[^'\n\\]*'|\([^()\n\\]*\)))?[ \t]*\)/y;
// What may stand before a definition on its line: indentation and the markers of its containers.
const DEFINITION_PREFIX_RE = /^[ \t]*(?:(?:>|[-+*]|[0-9]{1,9}[.)]|\[\^[^\]\n]+\]:)[ \t]*)*$/;

/**
 * Stretches (from, to] no cut may fall in: from each bracketed label to
 * every place where that label is followed by ":" at the start of a line
 * or of what its containers hold, as a definition is (the first
 * definition of a label counts, and the dialect also reads them). Sorted by start. A label the note defines on a definition line
 * of its own needs no stretch where it stands on a line that the dialect
 * keeps as source by its text alone, with the labels of the whole note (a
 * shortcut to such a label, a full reference, a footnote): its block
 * reads the same in any piece; nor do brackets before a link's address
 * ("[text](url)"). The others are the uses the dialect's text checks miss
 * (over lines, with escapes, in brackets) and labels defined otherwise,
 * which only the reader resolves.
 */
function referenceSpans(body: string): Array<readonly [number, number]> {
  if (!body.includes("]:")) return [];
  let labels: ReadonlySet<string> | undefined;
  const noteLabels = () => (labels ??= definedReferenceLabels(body));
  const found: Array<readonly [string, number, number, boolean]> = [];
  const definitions = new Map<string, { first: number; last: number }>();
  BRACKETED_RE.lastIndex = 0;
  for (let m = BRACKETED_RE.exec(body); m; m = BRACKETED_RE.exec(body)) {
    const label = normalizeReferenceLabel(m[1] ?? "");
    const end = m.index + m[0].length;
    const definition = body.charCodeAt(end) === 0x3a && DEFINITION_PREFIX_RE.test(body.slice(body.lastIndexOf("\n", m.index - 1) + 1, m.index));
    found.push([label, m.index, end, definition]);
    if (!definition) continue;
    const at = definitions.get(label);
    if (at) at.last = m.index;
    else definitions.set(label, { first: m.index, last: m.index });
  }
  const kept = new Map<number, boolean>();
  /** Whether the line at `at` is kept as source, in the whole note and in any piece, by its text. */
  const keptLine = (at: number): boolean => {
    const start = body.lastIndexOf("\n", at - 1) + 1;
    let known = kept.get(start);
    if (known === undefined) {
      const end = body.indexOf("\n", at);
      const line = body.slice(start, end === -1 ? body.length : end);
      known = usesShortcutReference(line, noteLabels()) || hasUnsupportedSyntax(line);
      kept.set(start, known);
    }
    return known;
  };
  const spans: Array<readonly [number, number]> = [];
  for (const [label, use, end, definition] of found) {
    const at = definitions.get(label);
    if (!at) continue;
    // A label's only definition stands where its stretch would: it needs none.
    if (definition && at.first === at.last) continue;
    INLINE_DESTINATION_RE.lastIndex = end;
    if (INLINE_DESTINATION_RE.test(body)) continue;
    if (noteLabels().has(label) && keptLine(use)) continue;
    spans.push([Math.min(use, at.first), Math.max(use, at.last)]);
  }
  return spans.sort((a, b) => a[0] - b[0]);
}

/**
 * The stretch a line opens that runs until a closing line, if it opens one;
 * a closing fence may stand at most `indent` spaces in (three unless told).
 */
type Open = { readonly closes: (line: string, indent?: number) => boolean; readonly closesOnOpeningLine: boolean };

/** A container a stretch is opened in: a block quote, or a list item or footnote whose lines are indented `width` columns. */
type Container = "quote" | { readonly width: number };

/**
 * A stretch opened inside list items, footnotes or quotes. It ends with its
 * closing line inside the containers or, unclosed, with the first line that
 * does not carry every container's marker or indentation (such code has no
 * lazy lines); a cut where it ends unclosed would read the blank lines
 * before the cut differently.
 */
type NestedOpen = {
  readonly open: Open;
  readonly containers: readonly Container[];
  /** Spaces a closing line may stand in inside the containers: fewer than three where their width is a guess. */
  readonly closingIndent: number;
};

/** The characters a fence, display math or HTML block opens with, after up to three spaces. */
const OPENING_CODES = new Set([..."`~$<"].map((char) => char.charCodeAt(0)));

function opens(line: string): Open | undefined {
  let at = 0;
  while (at < 3 && line.charCodeAt(at) === 0x20) at++;
  if (!OPENING_CODES.has(line.charCodeAt(at))) return undefined;
  const fence = FENCE_OPEN_RE.exec(line) ?? MATH_OPEN_RE.exec(line);
  if (fence) {
    const run = fence[1] ?? fence[2] ?? "";
    const char = run[0] ?? "`";
    const closing = new RegExp(`^( *)\\${char}{${run.length},}[ \\t]*$`);
    return {
      closes: (next, indent = 3) => (closing.exec(next)?.[1]?.length ?? Number.POSITIVE_INFINITY) <= indent,
      closesOnOpeningLine: false,
    };
  }
  for (const [start, end] of HTML_BLOCK_OPENERS) {
    const m = start.exec(line);
    if (!m) continue;
    return { closes: (next) => end.test(next), closesOnOpeningLine: end.test(line.slice(m[0].length)) };
  }
  return undefined;
}

/** The line with each tab as the spaces up to the next multiple of four columns, as the reader counts them. */
function withTabsAsSpaces(line: string): string {
  if (!line.includes("\t")) return line;
  let out = "";
  for (const char of line) out += char === "\t" ? " ".repeat(4 - (out.length % 4)) : char;
  return out;
}

/**
 * The containers whose markers a line (tabs as spaces) starts with, and
 * what it holds inside them: a list item's text starts one to four spaces
 * after its marker, or one when more follow (that text is indented code)
 * or nothing does; a footnote's later lines are indented four.
 */
function openedContainers(line: string): { containers: Container[]; rest: string } {
  const containers: Container[] = [];
  let rest = line;
  for (;;) {
    const quote = QUOTE_MARKER_RE.exec(rest);
    const item = quote ? null : ITEM_MARKER_RE.exec(rest);
    const footnote = quote || item ? null : FOOTNOTE_MARKER_RE.exec(rest);
    if (quote) {
      containers.push("quote");
      rest = rest.slice(quote[0].length);
    } else if (item) {
      const spaces = /^ */.exec(rest.slice(item[0].length))?.[0].length ?? 0;
      const gap = spaces > 4 || item[0].length + spaces === rest.length ? 1 : spaces;
      containers.push({ width: item[0].length + gap });
      rest = rest.slice(item[0].length + gap);
    } else if (footnote) {
      containers.push({ width: 4 });
      rest = rest.slice(footnote[0].length);
    } else {
      return { containers, rest };
    }
  }
}

/** What a line (tabs as spaces) holds inside the containers, or undefined where it is not inside them all. */
function insideContainers(line: string, containers: readonly Container[]): string | undefined {
  let rest = line;
  for (const container of containers) {
    if (container === "quote") {
      const marker = /^ {0,3}> ?/.exec(rest);
      if (!marker) return undefined;
      rest = rest.slice(marker[0].length);
    } else if (BLANK_LINE_RE.test(rest)) {
      // A list item or footnote holds blank lines.
      rest = "";
    } else {
      if (!rest.startsWith(" ".repeat(container.width))) return undefined;
      rest = rest.slice(container.width);
    }
  }
  return rest;
}

/**
 * How a piece's first block goes on with the last block of the piece
 * before: not at all (""), as more items of the same list ("item", or
 * "looseItem" where a blank line stood before the cut, which makes the
 * whole list loose) or as more blocks of the same quote ("quote").
 */
export type PieceJoin = "" | "item" | "looseItem" | "quote";

/** A piece of a note, and how its first block joins the piece before (see `PieceJoin`). */
export interface NotePiece {
  readonly text: string;
  readonly join: PieceJoin;
  /**
   * Whether the piece ends with a definition that the next piece's first
   * definition stands right under: read alone, its last block does not know
   * (see `withTightEnd`).
   */
  readonly tight?: boolean;
  /**
   * Lists in, for a piece cut inside an item: its first block goes on the
   * blocks of the last item of the list before, this many items deep (each
   * the last item of the last list of the one above), joined as `join`
   * says; none for a top-level piece.
   */
  readonly depth?: number;
  /** Spaces each line of such a piece is read without: the indentation of the items it is inside. */
  readonly indent?: number;
}

/** The text a piece is read from: its lines without the indentation of the items it is cut inside. */
export function pieceReadingText(piece: { readonly text: string; readonly indent?: number }): string {
  const indent = piece.indent ?? 0;
  if (indent === 0) return piece.text;
  return piece.text.replace(LINE_START_RE, (_all, start: string, spaces: string) => start + spaces.slice(Math.min(spaces.length, indent)));
}
// A line's start and the spaces it starts with.
const LINE_START_RE = /(^|\n)( *)/g;

/**
 * A piece's blocks as they read in the whole note, where the piece is
 * `tight`: its last definition written directly above the next one, which
 * the writer keeps so.
 */
export function withTightEnd(blocks: readonly ProseNode[]): ProseNode[] {
  const out = [...blocks];
  const last = out[out.length - 1];
  if (last?.type.name === "tarnel_opaque" && last.attrs.tarnelTight === "definition") {
    out[out.length - 1] = last.type.create({ ...last.attrs, tarnelTight: "definition tight" }, last.content, last.marks);
  }
  return out;
}

/**
 * Whether a piece holds blank lines alone, as a long run of them is cut:
 * it reads into no block (the reader would give an empty note's paragraph).
 */
export function holdsNoBlock(piece: string): boolean {
  return /^[ \t\r\n]*$/.test(piece);
}

/**
 * The body as consecutive pieces whose concatenation is the body; each but
 * the last holds at least `minLength` characters.
 */
export function notePieces(body: string, minLength = PIECE_LENGTH): string[] {
  return cutNote(body, minLength, false).map((piece) => piece.text);
}

/**
 * The body as `notePieces` cuts it, and also between definitions as
 * `notePiecesInside` does: each piece reads into the whole body's blocks,
 * but for whether its last definition is written tight above the next,
 * which a reading of the pieces' trees put together in place sees.
 */
export function readablePieces(body: string, minLength = PIECE_LENGTH): string[] {
  return cutNote(body, minLength, false, true).map((piece) => piece.text);
}

/**
 * The body as `notePieces` cuts it, and also inside a long top-level list
 * or quote: between the list's items, or between the quote's blocks. A
 * piece cut so reads into a list or quote of its own, which `joinPieceBlocks`
 * puts back onto the one before; joined, the blocks are the whole body's.
 * `keptUnread` tells the blocks the reader keeps as source without reading
 * them (`isTooHardToRead`): such a list or quote stays whole too.
 */
export function notePiecesInside(body: string, keptUnread: (text: string) => boolean, minLength = PIECE_LENGTH): NotePiece[] {
  const pieces = insideItems(body, cutNote(body, minLength, true), keptUnread, minLength);
  if (!pieces.some((piece) => piece.join !== "")) return pieces;
  let labels: ReadonlySet<string> | undefined;
  // Where the dialect keeps a block as source or leaves it unread, it does so by the block's whole
  // text: a list or quote holding such text anywhere stays in one piece.
  const keptWhole = (text: string) =>
    hasUnsupportedSyntax(text) ||
    DEFINITION_ANYWHERE_RE.test(text) ||
    usesShortcutReference(text, (labels ??= definedReferenceLabels(body))) ||
    keptUnread(text);
  const out: NotePiece[] = [];
  for (let first = 0; first < pieces.length; ) {
    let end = first + 1;
    while (pieces[end]?.join) end++;
    const run = pieces.slice(first, end);
    const text = run.map((piece) => piece.text).join("");
    if (run.length > 1 && keptWhole(text)) out.push({ text, join: pieces[first]?.join ?? "", tight: run[run.length - 1]?.tight });
    else out.push(...run);
    first = end;
  }
  return out;
}

/** Lists a piece is cut inside at most: an item in an item in an item. */
const MAX_CUT_DEPTH = 3;
// Runs of what nests blocks (at a line's start) or inline text: where a text holds one, its tree may
// be near the depth past which the dialect keeps a block as source, which a piece read without its
// outer lists would miss.
const NESTING_RUN_RE = /^[ \t>*+\-0-9.)]{96}|[>*_[\]~!()]{48}/m;
const LONE_CARRIAGE_RETURN = /\r(?!\n)/;

/** A piece cut inside items, by its lines: how many line feeds it holds. */
interface LinePiece {
  readonly lines: number;
  readonly join: PieceJoin;
  readonly tight?: boolean;
  readonly depth: number;
  readonly indent: number;
}

function lineFeeds(text: string): number {
  let count = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) count++;
  return count;
}

/**
 * The pieces, each long item of a top-level list that one of them ends
 * with cut between its own items as well (see `cutInsideItem`); where a
 * reference's label and its definition stand on both sides of such an
 * item's edge, that item is left whole.
 */
function insideItems(body: string, pieces: readonly CutPiece[], keptUnread: (text: string) => boolean, minLength: number): NotePiece[] {
  // Lines are counted by their line feeds: a carriage return alone ends a line too, and such a note is not cut inside items.
  if (LONE_CARRIAGE_RETURN.test(body) || !pieces.some((piece) => piece.lastItem && piece.text.length - piece.lastItem.at >= 2 * minLength)) {
    return pieces.map(({ text, join, tight }) => (tight ? { text, join, tight } : { text, join }));
  }
  const spans = referenceSpans(body);
  const lined: LinePiece[] = [];
  let offset = 0;
  for (const piece of pieces) {
    const from = offset + (piece.lastItem?.at ?? 0);
    offset += piece.text.length;
    const to = offset;
    const crossed = spans.some(([start, end]) => start < to && end >= from);
    lined.push(...linePieces(piece, crossed ? -1 : 0, 0, keptUnread, minLength));
  }
  const out: NotePiece[] = [];
  let at = 0;
  lined.forEach((piece, index) => {
    let end = at;
    if (index === lined.length - 1) end = body.length;
    else for (let count = 0; count < piece.lines; count++) end = body.indexOf("\n", end) + 1;
    const text = body.slice(at, end);
    at = end;
    out.push({
      text,
      join: piece.join,
      ...(piece.tight ? { tight: true } : {}),
      ...(piece.depth > 0 ? { depth: piece.depth, indent: piece.indent } : {}),
    });
  });
  return out;
}

/** A piece as lines, cut inside the item it ends with where that is long (`depth` -1: never). */
function linePieces(piece: CutPiece, depth: number, indent: number, keptUnread: (text: string) => boolean, minLength: number): LinePiece[] {
  const inner = depth >= 0 && depth < MAX_CUT_DEPTH ? cutInsideItem(piece, depth, indent, keptUnread, minLength) : undefined;
  if (inner) return inner;
  return [{ lines: lineFeeds(piece.text), join: piece.join, tight: piece.tight, depth: Math.max(0, depth), indent }];
}

/**
 * A long item that a piece ends with, cut between the items of the lists
 * in it: its text without the item's indentation (every line after its
 * first is indented as far as its text starts, or blank: no lazy lines) is
 * cut as a note is, only before its own top-level items, and its pieces
 * are read so and joined on the item (`NotePiece.depth`). The first keeps
 * the piece's start. Undefined where the item is not cut.
 */
function cutInsideItem(piece: CutPiece, depth: number, indent: number, keptUnread: (text: string) => boolean, minLength: number): LinePiece[] | undefined {
  const { lastItem } = piece;
  if (!lastItem || piece.tight) return undefined;
  const { at, width } = lastItem;
  const item = piece.text.slice(at);
  if (item.length < 2 * minLength || LONE_CARRIAGE_RETURN.test(item) || NESTING_RUN_RE.test(item) || keptUnread(item)) return undefined;
  const lines = item.split("\n");
  const head = lines[0] ?? "";
  const rest = head.slice(width);
  // Its text starts on its first line, not as indented code.
  if (/[\t]/.test(head.slice(0, width)) || /^[ \t]|^\r?$/.test(rest)) return undefined;
  const margin = " ".repeat(width);
  const inside: string[] = [rest];
  for (let index = 1; index < lines.length; index++) {
    const line = lines[index] ?? "";
    if (/^[ \t]*\r?$/.test(line)) {
      if (line.includes("\t")) return undefined;
      const spaces = /^ */.exec(line)?.[0].length ?? 0;
      inside.push(line.slice(Math.min(spaces, width)));
    } else if (line.startsWith(margin)) inside.push(line.slice(width));
    else return undefined;
  }
  const text = inside.join("\n");
  // Cut only between the item's own items: any other cut would go on the item's blocks, and a blank line there makes it loose.
  const cut: CutPiece[] = [];
  for (const sub of cutNote(text, minLength, true, false)) {
    const last = cut[cut.length - 1];
    if (!last || sub.join === "item" || sub.join === "looseItem") cut.push(sub);
    else {
      const lastItem = sub.lastItem && { at: sub.lastItem.at + last.text.length, width: sub.lastItem.width };
      cut[cut.length - 1] = { text: last.text + sub.text, join: last.join, lastItem, ofList: false };
    }
  }
  // A piece after a cut is read as a note: whatever the reader does to a note's own blocks alone
  // (a paragraph's tightness above the next block, say) it would do to the item's blocks there.
  if (cut.slice(1).some((sub) => !sub.ofList)) return undefined;
  const out = cut.flatMap((sub) => linePieces(sub, depth + 1, indent + width, keptUnread, minLength));
  if (out.length < 2) return undefined;
  const first = out[0]!;
  out[0] = { lines: first.lines + lineFeeds(piece.text.slice(0, at)), join: piece.join, depth, indent, ...(first.tight ? { tight: true } : {}) };
  return out;
}

// A definition line anywhere: after indentation and the markers of its containers.
const DEFINITION_ANYWHERE_RE = /^[ \t]*(?:(?:>|[-+*]|[0-9]{1,9}[.)])[ \t]*)*\[[^\]\r\n]+\]:/m;

// An item of a list at the start of a line: its bullet, or its number and delimiter.
const TOP_ITEM_RE = /^(?:([-+*])|([0-9]{1,9})([.)]))(?=[ \t]|$)/;
// A quote's line whose text, after its marker, starts a block of its own at the left edge.
const QUOTE_TEXT_RE = /^ {0,3}> ?(?=[^ \t])/;
const QUOTE_BLANK_RE = /^ {0,3}>[ \t]*$/;
const THEMATIC_BREAK_RE = /^(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;

/**
 * The top-level list the lines belong to so far, as long as nothing in them
 * leaves a doubt: its marker, its first number, its items, and how far in
 * the text of its last item starts.
 */
interface OpenList {
  /** Where it starts in the note: a list shorter than a piece is not worth cutting. */
  readonly from: number;
  readonly marker: string;
  readonly start: number;
  items: number;
  width: number;
  /** Whether the last item holds nothing yet: an item may start with one blank line only. */
  empty: boolean;
  /** Whether the list's last line is surely a paragraph's, which an unindented line may go on. */
  paragraph: boolean;
  /** Where its last item starts in the note. */
  itemFrom: number;
}

// What may start a block, or turn the paragraph before into a heading or table, at a line's start.
const NOT_PARAGRAPH_TEXT_RE =
  /^(?:[ \t]|$|[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|#{1,6}(?:[ \t]|$)|>|`{3}|~{3}|\$\$|<|\[|(?:[-=_*][ \t]*)+$)/;

// A task's box and the text after it, or two brackets: a paragraph's start, never a definition's
// (a label holds no unescaped bracket, and no "]:" follows a task's box).
const TASK_TEXT_RE = /^(?:\[[ xX]\][ \t]+[^ \t]|\[\[)/;

/** Whether a line's text inside its containers is surely text of a paragraph. */
function isParagraphText(rest: string): boolean {
  return (!NOT_PARAGRAPH_TEXT_RE.test(rest) || TASK_TEXT_RE.test(rest)) && !rest.includes("|");
}

/** The top-level quote the lines belong to since a blank line, or a quote after it. */
interface OpenQuote {
  /** Where it starts in the note: a quote shorter than a piece is not worth cutting. */
  readonly from: number;
  /** Whether its first block may be a callout's marker line: a piece of it would read as a plain quote. */
  callout: boolean;
  hasText: boolean;
}

/**
 * Where the blank lines from `from` on end, and whether a piece may start
 * among them: where the line after them can only start a block of its own,
 * or none follows.
 */
function blankRunAt(text: string, from: number): { end: number; cuts: boolean } {
  let at = from;
  while (at < text.length) {
    const lineEnd = text.indexOf("\n", at);
    const line = text.slice(at, lineEnd === -1 ? text.length : lineEnd).replace(/\r$/, "");
    if (!BLANK_LINE_RE.test(line)) return { end: at, cuts: !NOT_A_BLOCK_START_RE.test(line) };
    at = lineEnd === -1 ? text.length : lineEnd + 1;
  }
  return { end: at, cuts: true };
}

/** Whether a line starts with an ASCII letter: it can only be text of a paragraph. */
function startsWithLetter(line: string): boolean {
  const code = line.charCodeAt(0) | 0x20;
  return code >= 0x61 && code <= 0x7a;
}

// A carriage return that ends a line on its own, as the reader takes it.
const LONE_CARRIAGE_RETURN_RE = /\r(?!\n)/g;

/** A piece as cut, and where the item of a top-level list it surely ends with starts in it and how far in its text is. */
interface CutPiece extends NotePiece {
  readonly lastItem?: { readonly at: number; readonly width: number };
  /** Whether all its lines surely belong to the top-level list open at its end: it reads into that list alone. */
  readonly ofList?: boolean;
}

function cutNote(note: string, minLength: number, within: boolean, betweenDefinitions = within): CutPiece[] {
  if (note.length <= minLength) return [{ text: note, join: "" }];
  // The lines are found in a copy whose lone carriage returns are line feeds, of the same length:
  // the pieces are cut from the note itself at the same places.
  LONE_CARRIAGE_RETURN_RE.lastIndex = 0;
  const body = note.includes("\r") && LONE_CARRIAGE_RETURN_RE.test(note) ? note.replace(LONE_CARRIAGE_RETURN_RE, "\n") : note;
  const spans = referenceSpans(body);
  let nextSpan = 0;
  let blockedUntil = -1;
  /** Whether a cut at `at` leaves every reference with its definition; cuts are asked for in increasing order. */
  const mayCutAt = (at: number): boolean => {
    for (let span = spans[nextSpan]; span && span[0] < at; span = spans[++nextSpan]) {
      blockedUntil = Math.max(blockedUntil, span[1]);
    }
    return at > blockedUntil;
  };
  const pieces: CutPiece[] = [];
  let pieceStart = 0;
  let pieceJoin: PieceJoin = "";
  let list: OpenList | undefined;
  // Whether a list nobody follows may still be open: its items would count on from its own.
  let listDoubt = false;
  let openQuote: OpenQuote | undefined;
  let afterQuoteBlank = false;
  let open: Open | undefined;
  let htmlUntilBlank = false;
  // The body's first line starts a block as a line after a blank one does.
  let afterBlank = true;
  let pieceHasContent = false;
  // Whether the lines since a blank one are all whole definitions at the left edge: the next such
  // line starts a definition of its own, as it would at the start of a piece. The cuts between
  // them are made once a blank line or the end follows: a paragraph right under them would take
  // them into its heading, where an underline makes it one.
  let definitionRun = false;
  let definitionCuts: number[] = [];
  const cutBetweenDefinitions = () => {
    for (const at of definitionCuts) {
      pieces.push({ text: note.slice(pieceStart, at), join: pieceJoin, tight: true });
      pieceStart = at;
      pieceJoin = "";
    }
    definitionCuts = [];
  };
  /** The piece from `pieceStart` to `end`, and the item of a top-level list it surely ends with, if any. */
  const cutPiece = (end: number): CutPiece => {
    const text = note.slice(pieceStart, end);
    if (!within || !list || list.itemFrom < pieceStart) return { text, join: pieceJoin };
    return { text, join: pieceJoin, lastItem: { at: list.itemFrom - pieceStart, width: list.width }, ofList: list.from <= pieceStart };
  };
  let nested: NestedOpen | undefined;
  // The reader takes a stretch left unclosed in its container to run on past the container: no cut after one.
  let unclosedInContainer = false;
  // Whether a list may still hold the lines that follow: its items hold their indented lines.
  let inList = false;
  let blankRun = { end: -1, cuts: false };
  let previousBlank = false;
  let lineStart = 0;
  while (lineStart < body.length) {
    const lineEnd = body.indexOf("\n", lineStart);
    const next = lineEnd === -1 ? body.length : lineEnd + 1;
    // A line as the reader sees it: a carriage return before the line feed ends it too.
    const lineText = body.slice(lineStart, lineEnd === -1 ? body.length : lineEnd);
    const line = lineText.charCodeAt(lineText.length - 1) === 0x0d ? lineText.slice(0, -1) : lineText;
    const blank = BLANK_LINE_RE.test(line);
    const blankBefore = previousBlank;
    previousBlank = blank;
    const definition = !blank && line.charCodeAt(0) === 0x5b && WHOLE_DEFINITION_RE.test(line);
    if (definitionCuts.length > 0) {
      if (blank) cutBetweenDefinitions();
      else if (!definition) definitionCuts = [];
    }
    if (nested) {
      const inside = insideContainers(withTabsAsSpaces(line), nested.containers);
      if (inside !== undefined) {
        if (nested.open.closes(inside, nested.closingIndent)) nested = undefined;
        definitionRun = false;
        if (!blank) afterBlank = false;
        lineStart = next;
        continue;
      }
      nested = undefined;
      // A blank line ends a quote, and with it what the quote holds: it holds no blank lines.
      if (!blank) unclosedInContainer = true;
    }
    if (open || htmlUntilBlank || blank) definitionRun = false;
    if (open) {
      if (open.closes(line)) open = undefined;
    } else if (blank) {
      // A long run of blank lines is cut too, after its first line (a note's single blank lines stay
      // with the block before), where what follows the run starts a block of its own.
      if (blankBefore && !unclosedInContainer && pieceHasContent && lineStart - pieceStart >= minLength) {
        if (lineStart >= blankRun.end) blankRun = blankRunAt(body, lineStart);
        if (blankRun.cuts && mayCutAt(lineStart)) {
          pieces.push(cutPiece(lineStart));
          pieceStart = lineStart;
          pieceJoin = "";
        }
      }
      if (list?.empty) {
        list = undefined;
        listDoubt = true;
      }
      if (list) list.paragraph = false;
      openQuote = undefined;
      afterQuoteBlank = false;
      afterBlank = true;
      htmlUntilBlank = false;
    } else if (htmlUntilBlank) {
      afterBlank = false;
    } else if (startsWithLetter(line)) {
      // Text of a paragraph, and nothing else: what the lines below find for any other line,
      // without asking what this one cannot be. Most lines of a long note are such lines.
      const cut = afterBlank && !unclosedInContainer && pieceHasContent && lineStart - pieceStart >= minLength;
      if (cut && mayCutAt(lineStart)) {
        pieces.push(cutPiece(lineStart));
        pieceStart = lineStart;
        pieceJoin = "";
      }
      definitionRun = false;
      if (within) {
        if (afterBlank || !list?.paragraph || line.includes("|")) {
          listDoubt = !afterBlank && (listDoubt || list !== undefined);
          list = undefined;
        }
        if (openQuote) openQuote.hasText = false;
        afterQuoteBlank = false;
      }
      if (afterBlank) inList = false;
      afterBlank = false;
      pieceHasContent = true;
    } else {
      const long = !unclosedInContainer && pieceHasContent && lineStart - pieceStart >= minLength;
      if (betweenDefinitions && definition && definitionRun && !unclosedInContainer && pieceHasContent && lineStart - (definitionCuts.at(-1) ?? pieceStart) >= minLength && mayCutAt(lineStart)) {
        definitionCuts.push(lineStart);
      }
      definitionRun = definition && (afterBlank || definitionRun);
      const cut = long && afterBlank && !NOT_A_BLOCK_START_RE.test(line);
      const item = within ? TOP_ITEM_RE.exec(line) : null;
      const number = item?.[2] === undefined ? undefined : Number(item[2]);
      const marker = item ? (item[1] ?? item[3] ?? "") : "";
      // The next item of the list, numbered as the list counts (an item's number is the list's
      // first number and its place, not what it says).
      const sameList = !!item && !!list && list.marker === marker;
      const nextItem = sameList && list && (number === undefined || number === list.start + list.items);
      const quoteText = within && !!openQuote?.hasText && !openQuote.callout && afterQuoteBlank && QUOTE_TEXT_RE.exec(line);
      const inQuote = quoteText ? line.slice(quoteText[0].length) : "";
      const goesOnQuote = !!quoteText && !NOT_A_BLOCK_START_RE.test(inQuote) && !QUOTE_RE.test(inQuote);
      const longList = !!list && lineStart - list.from >= minLength;
      const longQuote = !!openQuote && lineStart - openQuote.from >= minLength;
      const join: PieceJoin = !long ? "" : nextItem && longList ? (afterBlank ? "looseItem" : "item") : goesOnQuote && longQuote ? "quote" : "";
      if ((cut || join !== "") && mayCutAt(lineStart)) {
        pieces.push(cutPiece(lineStart));
        pieceStart = lineStart;
        pieceJoin = cut ? "" : join;
      }
      if (within) {
        const spaced = withTabsAsSpaces(line);
        const indent = /^ */.exec(spaced)?.[0].length ?? 0;
        const rule = THEMATIC_BREAK_RE.test(line);
        if (item && !rule) {
          const { containers, rest } = openedContainers(spaced);
          const width = containers[0];
          const itemWidth = width && width !== "quote" ? width.width : 0;
          const empty = BLANK_LINE_RE.test(spaced.slice(itemWidth));
          const paragraph = isParagraphText(rest);
          if (sameList && list) {
            list.items++;
            list.width = itemWidth;
            list.itemFrom = lineStart;
            list.empty = empty;
            list.paragraph = paragraph;
          } else if ((afterBlank && !listDoubt) || (number === undefined && !empty)) {
            // An item after a blank line where no list may be open starts one; so does a bullet
            // with text anywhere, and its list counts nothing that came before.
            list = { from: lineStart, marker, start: number ?? 1, items: 1, width: itemWidth, empty, paragraph, itemFrom: lineStart };
            listDoubt = false;
          } else {
            list = undefined;
            listDoubt = true;
          }
        } else if (indent === 0) {
          // A line at the left edge ends every list after a blank line or where it interrupts a
          // paragraph; any other is a lazy line of whatever the list's last item holds.
          const ends = afterBlank || rule || ENDS_LIST_RE.test(line) || opens(line) !== undefined || HTML_UNTIL_BLANK_RE.test(line);
          if (!ends && list?.paragraph && !line.includes("|")) {
            // Goes on the paragraph the list's last line holds.
          } else {
            listDoubt = !ends && (listDoubt || list !== undefined);
            list = undefined;
          }
        } else if (list && indent < list.width) {
          list = undefined;
          listDoubt = true;
        } else if (list) {
          list.empty = false;
          // A paragraph's next line goes on it however deep; other text four columns deeper is code.
          const { rest } = openedContainers(spaced.slice(indent));
          list.paragraph = isParagraphText(rest) && (list.paragraph || indent < list.width + 4);
        }
        const quoteLine = QUOTE_RE.test(line);
        if (quoteLine && !openQuote && afterBlank) openQuote = { from: lineStart, callout: false, hasText: false };
        // A lazy line of the quote, or a block after it and another quote: the quote lines that
        // follow go on whichever it is, once they hold a block of their own.
        else if (!quoteLine && openQuote) openQuote.hasText = false;
        afterQuoteBlank = !!openQuote && QUOTE_BLANK_RE.test(line);
        // A quote's piece must hold a block: a definition alone reads into none.
        if (quoteLine && openQuote && !afterQuoteBlank && !openQuote.hasText && !/^ {0,3}> ?[ \t]*\[(?!!)/.test(line)) {
          openQuote.hasText = true;
          openQuote.callout ||= /^ {0,3}> ?\[!/.test(line);
        }
      }
      const indented = /^[ \t]/.test(line);
      const listItem = LIST_ITEM_RE.test(line);
      const quote = QUOTE_RE.test(line);
      if (listItem || quote || (indented && inList)) {
        // What the line holds inside its containers, seen for a stretch it may open there.
        const spaced = withTabsAsSpaces(line);
        let { containers, rest } = openedContainers(spaced);
        let closingIndent = 3;
        if (containers.length === 0) {
          // Inside an item opened on a line before, as deep as its indentation: the item's text may
          // start up to three columns before, so a closing line must be as deep and may stand deeper
          // only where no such column is left.
          const indent = /^ */.exec(spaced)?.[0].length ?? 0;
          containers = [{ width: indent }];
          rest = spaced.slice(indent);
          closingIndent = Math.max(0, 3 - indent);
        }
        const opened = opens(rest);
        if (opened && !opened.closesOnOpeningLine) nested = { open: opened, containers, closingIndent };
        if (listItem) inList = true;
      } else {
        const opened = opens(line);
        if (opened && !opened.closesOnOpeningLine) open = opened;
        else if (!opened) htmlUntilBlank = HTML_UNTIL_BLANK_RE.test(line) || (afterBlank && HTML_TAG_LINE_RE.test(line));
        if (!indented && (afterBlank || opened || htmlUntilBlank || ENDS_LIST_RE.test(line))) inList = false;
      }
      afterBlank = false;
      // A piece of definitions alone would read into no block at all.
      if (!DEFINITION_START_RE.test(line)) pieceHasContent = true;
    }
    lineStart = next;
  }
  cutBetweenDefinitions();
  pieces.push(cutPiece(note.length));
  return pieces;
}

const LIST_TYPES = new Set(["bullet_list", "ordered_list"]);

/** Whether a block read from a piece that joins the one before goes onto that piece's last block. */
function joinable(before: ProseNode, after: ProseNode, join: PieceJoin): boolean {
  if (join === "" || before.type !== after.type) return false;
  if (join === "quote") return before.type.name === "blockquote";
  // A list of another marker is another list: also where a person changed the one before.
  return LIST_TYPES.has(before.type.name) && before.attrs.tarnelMarker === after.attrs.tarnelMarker;
}

/** Whether a list has an item whose paragraph other blocks follow: the first such item tells how far in they are written. */
function hasItemWithBlocks(list: ProseNode): boolean {
  let found = false;
  list.forEach((item) => (found ||= item.childCount > 1 && item.firstChild?.type.name === "paragraph"));
  return found;
}

/**
 * The attributes of the block `before` and `after` make when joined, as the
 * whole text reads it; undefined when they do not join (see `joinPieceLayout`).
 */
export function joinedAttrs(before: ProseNode, after: ProseNode, join: PieceJoin): Record<string, unknown> | undefined {
  if (!joinable(before, after, join)) return undefined;
  if (before.type.name === "blockquote") return before.attrs;
  const attrs: Record<string, unknown> = {
    ...before.attrs,
    spread: join === "looseItem" || Boolean(before.attrs.spread) || Boolean(after.attrs.spread),
  };
  if ("tarnelBody" in attrs && before.attrs.tarnelBody !== after.attrs.tarnelBody && !hasItemWithBlocks(before)) {
    attrs.tarnelBody = after.attrs.tarnelBody;
  }
  return attrs;
}

/** One list or quote of the blocks read from the pieces it was cut into, as the whole text reads it. */
function joinedBlock(run: readonly ProseNode[], joins: readonly PieceJoin[]): ProseNode {
  const first = run[0];
  if (!first) throw new Error("Nothing to join.");
  if (run.length === 1) return first;
  const children: ProseNode[] = [];
  for (const node of run) node.forEach((child) => children.push(child));
  if (first.type.name === "blockquote") return first.type.create(first.attrs, children, first.marks);
  // A list is loose when a blank line stands between any two of its items, wherever they are.
  const attrs: Record<string, unknown> = {
    ...first.attrs,
    spread: joins.includes("looseItem") || run.some((node) => Boolean(node.attrs.spread)),
  };
  if ("tarnelBody" in attrs) attrs.tarnelBody = (run.find(hasItemWithBlocks) ?? first).attrs.tarnelBody;
  return first.type.create(attrs, children, first.marks);
}

/** A piece's blocks and how the first of them joins the piece before. */
export interface PieceBlocks {
  readonly blocks: readonly ProseNode[];
  readonly join: PieceJoin;
  /** Lists in, for a piece cut inside an item (see `NotePiece.depth`). */
  readonly depth?: number;
}

/**
 * The blocks of pieces in a row, with the lists and quotes cut between
 * pieces joined again, and where each piece's first block stands in them:
 * its offset from the start of the first block (inside a joined block
 * where it joined one). A block that cannot join what stands before it
 * (another kind of block, as an edit may leave) stays a block of its own.
 */
export function joinPieceLayout(pieces: readonly PieceBlocks[]): { blocks: ProseNode[]; starts: number[] } {
  if (pieces.some((piece) => (piece.depth ?? 0) > 0)) return joinDeepLayout(pieces);
  const blocks: ProseNode[] = [];
  const starts: number[] = [];
  let offset = 0;
  let run: ProseNode[] = [];
  let joins: PieceJoin[] = [];
  // The size of what the run's joined block holds so far.
  let runContent = 0;
  const endRun = () => {
    if (run.length === 0) return;
    const block = joinedBlock(run, joins);
    blocks.push(block);
    offset += block.nodeSize;
    run = [];
    joins = [];
    runContent = 0;
  };
  for (const { blocks: pieceBlocks, join } of pieces) {
    // Where a piece without blocks stands: after the block still open to more.
    let start = offset + (run.length === 0 ? 0 : run.length === 1 ? (run[0]?.nodeSize ?? 0) : runContent + 2);
    pieceBlocks.forEach((block, index) => {
      const head = run[0];
      if (index === 0 && head && joinable(head, block, join)) {
        start = offset + 1 + runContent;
        run.push(block);
        joins.push(join);
        runContent += block.content.size;
        return;
      }
      endRun();
      if (index === 0) start = offset;
      run.push(block);
      runContent = block.content.size;
    });
    starts.push(start);
  }
  endRun();
  return { blocks, starts };
}

/** The blocks of pieces in a row, with the lists and quotes cut between pieces joined again (see `joinPieceLayout`). */
export function joinPieceBlocks(pieces: readonly PieceBlocks[]): ProseNode[] {
  return joinPieceLayout(pieces).blocks;
}

/**
 * The blocks of a row being joined: those done, and the last, open to more
 * children (of a list or quote) from the pieces after it, or to more
 * blocks in its last item (`inner`).
 */
interface Row {
  /** Where its first block starts, from the start of the first block joined. */
  readonly start: number;
  readonly done: ProseNode[];
  doneSize: number;
  last?: OpenBlock;
}

interface OpenBlock {
  /** The blocks joined into it, in order. */
  readonly nodes: ProseNode[];
  readonly joins: PieceJoin[];
  /** Its children so far, once another block joined it or its last item is open. */
  children?: ProseNode[];
  childrenSize: number;
  /** The blocks of its last item, open to those of the pieces cut inside it. */
  inner?: Row;
}

function childrenOf(node: ProseNode): ProseNode[] {
  const children: ProseNode[] = [];
  node.forEach((child) => children.push(child));
  return children;
}

/** The block an open block makes, as `joinedBlock` makes it, its last item holding what went into it. */
function closeBlock(open: OpenBlock): ProseNode {
  if (open.inner) {
    const children = open.children!;
    const item = children.pop()!;
    children.push(item.type.create(item.attrs, closeRow(open.inner), item.marks));
    open.inner = undefined;
  }
  const first = open.nodes[0]!;
  if (!open.children) return first;
  if (first.type.name === "blockquote") return first.type.create(first.attrs, open.children, first.marks);
  const attrs: Record<string, unknown> = {
    ...first.attrs,
    spread: open.joins.includes("looseItem") || open.nodes.some((node) => Boolean(node.attrs.spread)),
  };
  if ("tarnelBody" in attrs) attrs.tarnelBody = (open.nodes.find(hasItemWithBlocks) ?? first).attrs.tarnelBody;
  return first.type.create(attrs, open.children, first.marks);
}

function closeRow(row: Row): ProseNode[] {
  if (row.last) row.done.push(closeBlock(row.last));
  row.last = undefined;
  return row.done;
}

/** Where a block put after the open block of `row` starts. */
function afterRow(row: Row): number {
  return row.start + row.doneSize + (row.last ? closeBlockSize(row.last) : 0);
}

function closeBlockSize(open: OpenBlock): number {
  if (!open.children) return open.nodes[0]!.nodeSize;
  if (!open.inner) return open.childrenSize + 2;
  return afterRow(open.inner) - open.inner.start + 2 + open.childrenSize + 2 - (open.children[open.children.length - 1]?.nodeSize ?? 0);
}

/** The row of blocks of the last item of the row's open list, opened where it is not yet; none where there is no such item. */
function innerRow(row: Row): Row | undefined {
  const open = row.last;
  const head = open?.nodes[0];
  if (!open || !head || !LIST_TYPES.has(head.type.name)) return undefined;
  if (open.inner) return open.inner;
  if (!open.children) {
    open.children = childrenOf(head);
    open.childrenSize = head.content.size;
  }
  const item = open.children[open.children.length - 1];
  if (!item || item.childCount === 0) return undefined;
  const done = childrenOf(item);
  const last = done.pop()!;
  const start = row.start + row.doneSize + 1 + open.childrenSize - item.nodeSize + 1;
  const doneSize = item.content.size - last.nodeSize;
  open.inner = { start, done, doneSize, last: { nodes: [last], joins: [], childrenSize: 0 } };
  return open.inner;
}

/** `joinPieceLayout` where some pieces were cut inside items: each goes on the last item as deep as it was cut. */
function joinDeepLayout(pieces: readonly PieceBlocks[]): { blocks: ProseNode[]; starts: number[] } {
  const top: Row = { start: 0, done: [], doneSize: 0 };
  const starts: number[] = [];
  for (const { blocks, join, depth = 0 } of pieces) {
    let row = top;
    let joinAs = join;
    for (let level = 0; level < depth; level++) {
      const inner = innerRow(row);
      // Nothing to go into (an edit changed it): the blocks stand after it.
      if (!inner) {
        joinAs = "";
        break;
      }
      row = inner;
    }
    let start = afterRow(row);
    blocks.forEach((block, index) => {
      const open = row.last;
      const head = open?.nodes[0];
      if (index === 0 && open && head && joinable(head, block, joinAs)) {
        if (open.inner) {
          const children = open.children!;
          const item = children.pop()!;
          open.childrenSize -= item.nodeSize;
          const closed = item.type.create(item.attrs, closeRow(open.inner), item.marks);
          children.push(closed);
          open.childrenSize += closed.nodeSize;
          open.inner = undefined;
        }
        if (!open.children) {
          open.children = childrenOf(head);
          open.childrenSize = head.content.size;
        }
        start = row.start + row.doneSize + 1 + open.childrenSize;
        block.forEach((child) => open.children!.push(child));
        open.childrenSize += block.content.size;
        open.nodes.push(block);
        open.joins.push(joinAs);
        return;
      }
      if (open) {
        const closed = closeBlock(open);
        row.done.push(closed);
        row.doneSize += closed.nodeSize;
      }
      if (index === 0) start = row.start + row.doneSize;
      row.last = { nodes: [block], joins: [], childrenSize: 0 };
    });
    // A row left for a shallower piece is done: the pieces after it go on the rows above.
    starts.push(start);
  }
  return { blocks: closeRow(top), starts };
}

/** Whether the block `after`, first of a piece joined `join` and `depth` lists in, goes on the block `before`. */
export function joinsOnto(before: ProseNode, after: ProseNode, join: PieceJoin, depth = 0): boolean {
  if (depth === 0) return joinedAttrs(before, after, join) !== undefined;
  return joinDeepLayout([{ blocks: [before], join: "" }, { blocks: [after], join, depth }]).blocks.length === 1;
}
