/**
 * The note envelope: a note file's text cut into the stretch the visual
 * editor edits (the body) and the stretches it must leave alone (a leading
 * byte-order mark and front matter, a trailing block of link reference
 * definitions), plus the note's line-ending style and final-newline flag, so
 * an edited body can be put back in the file's own form.
 *
 * Every function here is pure, linear in its input and never throws.
 */

import { BOM, type LineEnding, countWordsIn, eolOf, equalEnds, isBlank, isWhitespaceCode } from "./text";

/** A note's text split for editing. `prefix + original body + suffix` is the file text. */
export interface NoteEnvelope {
  /** Byte-order mark, then the front-matter block with the empty lines after it. */
  readonly prefix: string;
  /** The editable text between prefix and suffix, CRLF replaced by LF. */
  readonly body: string;
  /** Trailing link reference definitions with the two line breaks before them, as in the file. */
  readonly suffix: string;
  /** Majority line-ending style of the whole text. */
  readonly lineEnding: LineEnding;
  /** The whole text ends with LF (alone or as part of CRLF). */
  readonly hasFinalNewline: boolean;
  /** A complete front-matter block (opening and closing line) was found. */
  readonly hasFrontmatter: boolean;
}

const LF = 10;
const CR = 13;

/** "crlf" only when CRLF pairs outnumber lone LFs; ties and texts without LF are "lf". */
export function detectLineEnding(text: string): LineEnding {
  // Most notes hold no carriage return at all: the engine's own search says so at once.
  if (!text.includes("\r\n")) return "lf";
  let crlf = 0;
  let lf = 0;
  for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) {
    lf++;
    if (i > 0 && text.charCodeAt(i - 1) === CR) crlf++;
  }
  return crlf > lf - crlf ? "crlf" : "lf";
}

/**
 * Offset just after the front-matter block at the start of `text` (which has
 * no byte-order mark) and every empty line directly after it, or undefined
 * when the text has no complete block.
 */
export function findFrontmatterEnd(text: string): number | undefined {
  let pos: number;
  if (text.startsWith("---\n")) pos = 4;
  else if (text.startsWith("---\r\n")) pos = 5;
  else return undefined;

  let end: number | undefined;
  while (pos <= text.length) {
    const lf = text.indexOf("\n", pos);
    const lineEnd = lf === -1 ? text.length : lf;
    // One CR before the LF, or as the text's last character, is not part of the line.
    const contentEnd = lineEnd > pos && text.charCodeAt(lineEnd - 1) === CR ? lineEnd - 1 : lineEnd;
    if (contentEnd - pos === 3 && text.startsWith("---", pos)) {
      end = lf === -1 ? text.length : lf + 1;
      break;
    }
    if (lf === -1) break;
    pos = lf + 1;
  }
  if (end === undefined) return undefined;

  for (;;) {
    if (text.charCodeAt(end) === LF) end += 1;
    else if (text.charCodeAt(end) === CR && text.charCodeAt(end + 1) === LF) end += 2;
    else return end;
  }
}

// A definition line: "[label]:", spaces or tabs, then something that is not
// whitespace. The label class excludes "]", so a failed match backtracks
// through one line at most.
const DEFINITION_LINE_RE =
  /\[[^\]\r\n]+\]:[ \t]+[^\u0009-\u000D\u0020\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000\uFEFF]/y;

function isDefinitionLineAt(text: string, start: number): boolean {
  if (text.charCodeAt(start) !== 0x5b) return false;
  DEFINITION_LINE_RE.lastIndex = start;
  return DEFINITION_LINE_RE.test(text);
}

/** Whether `tail` (after its leading line breaks) is only link reference definitions. */
export function isReferenceDefinitionBlock(tail: string): boolean {
  let pos = 0;
  for (;;) {
    if (tail.charCodeAt(pos) === LF) pos += 1;
    else if (tail.charCodeAt(pos) === CR && tail.charCodeAt(pos + 1) === LF) pos += 2;
    else break;
  }

  let definitionSeen = false;
  let continuationAllowed = false;
  while (pos <= tail.length) {
    const lf = tail.indexOf("\n", pos);
    const breakAt = lf === -1 ? tail.length : lf;
    const lineEnd = lf !== -1 && breakAt > pos && tail.charCodeAt(breakAt - 1) === CR ? breakAt - 1 : breakAt;
    const line = tail.slice(pos, lineEnd);
    if (isBlank(line)) {
      continuationAllowed = false;
    } else if (isDefinitionLineAt(line, 0)) {
      definitionSeen = true;
      continuationAllowed = true;
    } else if (!(continuationAllowed && (line[0] === " " || line[0] === "\t"))) {
      return false;
    }
    if (lf === -1) break;
    pos = lf + 1;
  }
  return definitionSeen;
}

/**
 * Start of the line break that ends just before `at` (an LF, with its CR when
 * it is a CRLF), or -1 when no line break ends there.
 */
function lineBreakStartBefore(text: string, at: number): number {
  if (at < 1 || text.charCodeAt(at - 1) !== LF) return -1;
  return at >= 2 && text.charCodeAt(at - 2) === CR ? at - 2 : at - 1;
}

/**
 * The cut before the first definition line that follows an empty line: the
 * start of the last two line breaks before it, or -1.
 */
function findSuffixCandidate(rest: string): number {
  // Only a line starting with "[" can be one: the engine's search finds those, not each line.
  for (let lf = rest.indexOf("\n["); lf !== -1; lf = rest.indexOf("\n[", lf + 1)) {
    const lineStart = lf + 1;
    const second = lineBreakStartBefore(rest, lineStart);
    const first = lineBreakStartBefore(rest, second);
    if (first === -1 || !isDefinitionLineAt(rest, lineStart)) continue;
    return first;
  }
  return -1;
}

/**
 * Whether `text[0, end)` holds a full ("[text][label]") or collapsed
 * ("[text][]") reference link. One pass: the label search after a "][" stops
 * at the next "]" or line break, beyond which the outer scan resumes.
 */
function hasFullReferenceLink(text: string, end: number): boolean {
  // Earliest "[" after the last "]", CR or LF; -1 when there is none.
  let open = -1;
  let i = 0;
  while (i < end) {
    const c = text.charCodeAt(i);
    if (c === 0x5b) {
      if (open === -1) open = i;
      i++;
    } else if (c === 0x5d) {
      if (open !== -1 && open < i - 1 && i + 1 < end && text.charCodeAt(i + 1) === 0x5b) {
        let j = i + 2;
        while (j < end) {
          const d = text.charCodeAt(j);
          if (d === 0x5d) return true;
          if (d === CR || d === LF) break;
          j++;
        }
        // The label ran into a line break or the end: no "[" before it can
        // start a match that reaches past it.
        open = -1;
        i = j;
        continue;
      }
      open = -1;
      i++;
    } else {
      if (c === CR || c === LF) open = -1;
      i++;
    }
  }
  return false;
}

/** Cuts a note's text into its envelope. Never fails; malformed input gives a plainer envelope. */
export function splitNoteText(text: string): NoteEnvelope {
  const bom = text.startsWith(BOM) ? BOM : "";
  const withoutBom = bom ? text.slice(1) : text;
  const frontmatterEnd = findFrontmatterEnd(withoutBom);
  const prefixLength = bom.length + (frontmatterEnd ?? 0);
  const prefix = text.slice(0, prefixLength);
  const rest = text.slice(prefixLength);

  let body = rest;
  let suffix = "";
  const cut = findSuffixCandidate(rest);
  if (cut !== -1 && hasFullReferenceLink(rest, cut) && isReferenceDefinitionBlock(rest.slice(cut))) {
    body = rest.slice(0, cut);
    suffix = rest.slice(cut);
  }

  return {
    prefix,
    body: body.includes("\r\n") ? body.replace(/\r\n/g, "\n") : body,
    suffix,
    lineEnding: detectLineEnding(text),
    hasFinalNewline: text.endsWith("\n"),
    hasFrontmatter: frontmatterEnd !== undefined,
  };
}

function trailingLineBreakStart(text: string): number {
  let end = text.length;
  for (;;) {
    const start = lineBreakStartBefore(text, end);
    if (start === -1) return end;
    end = start;
  }
}

/** Drops the trailing run of line breaks, then appends one in the given style when asked. */
export function withFinalNewline(text: string, lineEnding: LineEnding, hasFinalNewline: boolean): string {
  const trimmed = text.slice(0, trailingLineBreakStart(text));
  return hasFinalNewline ? trimmed + eolOf(lineEnding) : trimmed;
}

/** Puts an edited body (LF line breaks) back into its envelope, giving the note file text. */
export function joinNoteText(envelope: NoteEnvelope, body: string): string {
  const { prefix, suffix, lineEnding } = envelope;
  const converted = lineEnding === "crlf" ? body.replace(/\n/g, "\r\n") : body;
  if (converted === "" && prefix !== "" && suffix === "") return prefix;

  // A front matter whose closing line ends the file has no line break after
  // it; body text written straight behind it would turn "---" into
  // "---text" and the front matter would no longer close. A closing line
  // that ends in a lone CR only needs its LF.
  const separator =
    envelope.hasFrontmatter && !prefix.endsWith("\n") && trailingLineBreakStart(converted) > 0
      ? prefix.endsWith("\r")
        ? "\n"
        : eolOf(lineEnding)
      : "";

  if (suffix !== "") {
    return prefix + separator + converted.slice(0, trailingLineBreakStart(converted)) + suffix;
  }
  return withFinalNewline(prefix + separator + converted, lineEnding, envelope.hasFinalNewline);
}

/** Converts text typed in source mode to the line-ending style of the note's current text. */
export function matchLineEndings(currentText: string, typedText: string): string {
  return detectLineEnding(currentText) === "crlf"
    ? typedText.replace(/\r?\n/g, "\r\n")
    : typedText.replace(/\r\n/g, "\n");
}

/** Number of whitespace-separated words of the note's body (front matter and suffix excluded). */
export function countWords(text: string): number {
  return countWordsIn(splitNoteText(text).body);
}

/**
 * `countWords` for a text that changes a little at a time: each count
 * after the first looks only at the words around what changed since the
 * text before, so typing in a long note costs what the change costs.
 */
export function createWordCounter(): (text: string) => number {
  let last: { text: string; envelope: NoteEnvelope; count: number } | undefined;
  return (text) => {
    if (last?.text === text) return last.count;
    const envelope = splitNoteText(text);
    last = { text, envelope, count: last ? changedCount(last.envelope.body, last.count, envelope.body, bodyEnds(last, text, envelope)) : countWordsIn(envelope.body) };
    return last.count;
  };
}

/**
 * Where two bodies differ, read off where their texts differ (which the
 * text's maker may have told, so nothing is compared) when both bodies are
 * their texts between the same prefix and suffix; undefined otherwise.
 */
function bodyEnds(
  last: { readonly text: string; readonly envelope: NoteEnvelope },
  text: string,
  envelope: NoteEnvelope,
): { head: number; tail: number } | undefined {
  const { prefix, suffix } = envelope;
  const plain = (whole: string, cut: NoteEnvelope) => cut.body.length === whole.length - cut.prefix.length - cut.suffix.length;
  if (last.envelope.prefix !== prefix || last.envelope.suffix !== suffix || !plain(text, envelope) || !plain(last.text, last.envelope)) return undefined;
  const ends = equalEnds(last.text, text);
  // Where one body ends as the other goes on, the texts' shared start may run on into the suffix.
  const head = Math.min(ends.head - prefix.length, last.envelope.body.length, envelope.body.length);
  const tail = Math.min(Math.max(0, ends.tail - suffix.length), Math.min(last.envelope.body.length, envelope.body.length) - head);
  return { head, tail };
}

/**
 * The word count of `body`, given the count of `before`, from the stretch
 * where they differ (`ends`, valid equal ends of the two, when known).
 */
function changedCount(before: string, count: number, body: string, ends = equalEnds(before, body)): number {
  const { head, tail } = ends;
  // Widened to whitespace on both sides, which both texts share: no word crosses either edge.
  let start = head;
  while (start > 0 && !isWhitespaceCode(body.charCodeAt(start - 1))) start--;
  let end = tail;
  while (end > 0 && !isWhitespaceCode(body.charCodeAt(body.length - end))) end--;
  const words = (text: string, from: number, to: number) => (to > from ? countWordsIn(text, from, to) : 0);
  return count - words(before, start, before.length - end) + words(body, start, body.length - end);
}
