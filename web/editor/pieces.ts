/**
 * A note body cut into pieces that parse, one by one, into exactly the
 * top-level blocks the whole body parses into.
 *
 * The Markdown parser costs more than linear time on long texts, and a
 * note's first screen should not wait for its last block. A cut is made
 * only at a blank line outside fenced code, display math and the HTML
 * blocks that may hold blank lines, before a line that can only start a
 * new top-level block: not indented (a list item's or code's
 * continuation), not a list marker (a loose list), not a "[label]:" or
 * "[^label]:" definition (which the dialect finds in the text around it)
 * and not HTML. Nor is a note cut between a bracketed label and a
 * definition of that label ("[label]:", anywhere, also in a quote or over
 * lines): what the reference becomes depends on the definition. A fence,
 * display math or HTML opened inside a list item, footnote or quote ends
 * with its closing line there or with the container; once one has ended
 * unclosed the reader takes it to run on, so no cut follows it.
 */

import { normalizeReferenceLabel } from "./opaque";

/** Characters a piece holds at least before the next cut, so each call of the parser does a fair share. */
export const PIECE_LENGTH = 2048;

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
const NOT_A_BLOCK_START_RE = /^(?:[ \t]|[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|\[[^\]\n]*\]:|<)/;
// A list item, or a footnote definition: both hold the indented lines after them, blank lines between.
const LIST_ITEM_RE = /^ {0,3}(?:[-+*](?:[ \t]|$)|[0-9]{1,9}[.)](?:[ \t]|$)|\[\^[^\]\n]+\]:)/;
// The list, footnote and quote markers and the indent before what a line holds inside its containers.
const CONTAINER_PREFIX_RE = /^(?:[ \t]*(?:(?:[-+*]|[0-9]{1,9}[.)])(?:[ \t]+|$)|\[\^[^\]\n]+\]:[ \t]*|>[ \t]?))*[ \t]*/;
const QUOTE_RE = /^ {0,3}>/;
// Unindented lines that end a list even without a blank line before them: they cannot continue its paragraph.
const ENDS_LIST_RE = /^(?:#{1,6}(?:[ \t]|$)|>|(?:\*[ \t]*){3,}$|(?:-[ \t]*){3,}$|(?:_[ \t]*){3,}$)/;

// "[", a label of anything but unescaped brackets (line feeds included), "]".
const BRACKETED_RE = /\[((?:[^[\]\\]|\\.)+)\]/g;

/**
 * Stretches (from, to] no cut may fall in: from each bracketed label to
 * every place where that label is followed by ":", as a definition is
 * (the first definition of a label counts, and the dialect also reads
 * them). Sorted by start.
 */
function referenceSpans(body: string): Array<readonly [number, number]> {
  if (!body.includes("]:")) return [];
  const uses: Array<readonly [string, number]> = [];
  const definitions = new Map<string, { first: number; last: number }>();
  BRACKETED_RE.lastIndex = 0;
  for (let m = BRACKETED_RE.exec(body); m; m = BRACKETED_RE.exec(body)) {
    const label = normalizeReferenceLabel(m[1] ?? "");
    uses.push([label, m.index]);
    if (body.charCodeAt(m.index + m[0].length) !== 0x3a) continue;
    const at = definitions.get(label);
    if (at) at.last = m.index;
    else definitions.set(label, { first: m.index, last: m.index });
  }
  const spans: Array<readonly [number, number]> = [];
  for (const [label, use] of uses) {
    const at = definitions.get(label);
    if (at) spans.push([Math.min(use, at.first), Math.max(use, at.last)]);
  }
  return spans.sort((a, b) => a[0] - b[0]);
}

/** The stretch a line opens that runs until a closing line, if it opens one. */
type Open = { readonly closes: (line: string) => boolean; readonly closesOnOpeningLine: boolean };

/**
 * A stretch opened inside a list item or a quote. It ends with its closing
 * line inside the container or, unclosed, with the container; a cut where
 * it ends unclosed would read the blank lines before the cut differently.
 */
type NestedOpen = { readonly open: Open; readonly inQuote: boolean };

function opens(line: string): Open | undefined {
  const fence = FENCE_OPEN_RE.exec(line) ?? MATH_OPEN_RE.exec(line);
  if (fence) {
    const run = fence[1] ?? fence[2] ?? "";
    const char = run[0] ?? "`";
    const closing = new RegExp(`^ {0,3}\\${char}{${run.length},}[ \\t]*$`);
    return { closes: (next) => closing.test(next), closesOnOpeningLine: false };
  }
  for (const [start, end] of HTML_BLOCK_OPENERS) {
    const m = start.exec(line);
    if (!m) continue;
    return { closes: (next) => end.test(next), closesOnOpeningLine: end.test(line.slice(m[0].length)) };
  }
  return undefined;
}

/**
 * The body as consecutive pieces whose concatenation is the body; each but
 * the last holds at least `minLength` characters.
 */
export function notePieces(body: string, minLength = PIECE_LENGTH): string[] {
  if (body.length <= minLength) return [body];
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
  const pieces: string[] = [];
  let pieceStart = 0;
  let open: Open | undefined;
  let htmlUntilBlank = false;
  // The body's first line starts a block as a line after a blank one does.
  let afterBlank = true;
  let pieceHasContent = false;
  let nested: NestedOpen | undefined;
  // The reader takes a stretch left unclosed in its container to run on past the container: no cut after one.
  let unclosedInContainer = false;
  // Whether a list may still hold the lines that follow: its items hold their indented lines.
  let inList = false;
  let lineStart = 0;
  while (lineStart < body.length) {
    const lineEnd = body.indexOf("\n", lineStart);
    const next = lineEnd === -1 ? body.length : lineEnd + 1;
    const line = body.slice(lineStart, lineEnd === -1 ? body.length : lineEnd);
    const blank = BLANK_LINE_RE.test(line);
    if (nested && !blank) {
      const inside = nested.inQuote ? QUOTE_RE.test(line) : /^[ \t]/.test(line);
      if (inside) {
        if (nested.open.closes(line.replace(CONTAINER_PREFIX_RE, ""))) nested = undefined;
        afterBlank = false;
        lineStart = next;
        continue;
      }
      nested = undefined;
      unclosedInContainer = true;
    } else if (nested?.inQuote && blank) {
      nested = undefined;
    }
    if (open) {
      if (open.closes(line)) open = undefined;
    } else if (blank) {
      afterBlank = true;
      htmlUntilBlank = false;
    } else if (htmlUntilBlank) {
      afterBlank = false;
    } else {
      const cut =
        !unclosedInContainer && afterBlank && pieceHasContent && lineStart - pieceStart >= minLength && !NOT_A_BLOCK_START_RE.test(line);
      if (cut && mayCutAt(lineStart)) {
        pieces.push(body.slice(pieceStart, lineStart));
        pieceStart = lineStart;
      }
      const indented = /^[ \t]/.test(line);
      const listItem = LIST_ITEM_RE.test(line);
      const quote = QUOTE_RE.test(line);
      if (listItem || quote || (indented && inList)) {
        // What the line holds inside its containers, seen for a stretch it may open there.
        const opened = opens(line.replace(CONTAINER_PREFIX_RE, ""));
        if (opened && !opened.closesOnOpeningLine) nested = { open: opened, inQuote: quote && !listItem && !inList };
        if (listItem) inList = true;
      } else {
        const opened = opens(line);
        if (opened && !opened.closesOnOpeningLine) open = opened;
        else if (!opened) htmlUntilBlank = HTML_UNTIL_BLANK_RE.test(line) || (afterBlank && HTML_TAG_LINE_RE.test(line));
        if (!indented && (afterBlank || opened || htmlUntilBlank || ENDS_LIST_RE.test(line))) inList = false;
      }
      afterBlank = false;
      pieceHasContent = true;
    }
    lineStart = next;
  }
  pieces.push(body.slice(pieceStart));
  return pieces;
}
