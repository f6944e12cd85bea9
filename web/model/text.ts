/**
 * Whitespace and line-break helpers shared by every note-text module.
 *
 * The note model uses one fixed whitespace set everywhere it trims, tests for
 * blank text, splits words or looks for a boundary. It is spelled out here
 * instead of relying on `\s` or `String.prototype.trim`, whose sets follow
 * the engine's Unicode version.
 */

import { forgetOnNoteClose } from "./longtexts";

/** Character-class body (without brackets) of the note model's whitespace set. */
export const WHITESPACE_CLASS =
  "\\u0009-\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF";

/** Matches one whitespace character. Not global, so `test` keeps no state. */
export const WHITESPACE_RE = new RegExp(`[${WHITESPACE_CLASS}]`);

/** Matches a run of one or more whitespace characters, anywhere (global). */
export const WHITESPACE_RUN_RE = new RegExp(`[${WHITESPACE_CLASS}]+`, "g");

const LEADING_RE = new RegExp(`^[${WHITESPACE_CLASS}]+`);
const BLANK_RE = new RegExp(`^[${WHITESPACE_CLASS}]*$`);

/** Whether `ch` (one UTF-16 code unit; longer texts are false) is note-model whitespace. */
export function isWhitespaceChar(ch: string): boolean {
  return ch.length === 1 && WHITESPACE_RE.test(ch);
}

/** Whether the code unit `code` is note-model whitespace. */
export function isWhitespaceCode(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** Whether the text is empty or holds only whitespace. */
export function isBlank(text: string): boolean {
  return BLANK_RE.test(text);
}

/** Removes whitespace from both ends. */
export function trimWhitespace(text: string): string {
  return trimEnd(trimStart(text));
}

/** Removes whitespace from the start. */
export function trimStart(text: string): string {
  return text.replace(LEADING_RE, "");
}

/** Removes whitespace from the end. */
export function trimEnd(text: string): string {
  // Scanning by hand avoids the quadratic backtracking a `[...]+$` regex
  // shows on long texts with many interior whitespace runs.
  let end = text.length;
  while (end > 0 && isWhitespaceCode(text.charCodeAt(end - 1))) end--;
  return end === text.length ? text : text.slice(0, end);
}

/** Splits trimmed text at runs of whitespace; blank text gives no pieces. */
export function splitWords(text: string): string[] {
  const trimmed = trimWhitespace(text);
  return trimmed === "" ? [] : trimmed.split(WHITESPACE_RUN_RE);
}

/**
 * How many words `splitWords` finds in `text.slice(from, to)`, counted
 * without making them: a long note holds millions, and their list took
 * seconds and hundreds of megabytes.
 */
export function countWordsIn(text: string, from = 0, to = text.length): number {
  let count = 0;
  let inWord = false;
  for (let at = from; at < to; at++) {
    const code = text.charCodeAt(at);
    const space = code < 0x7f ? code === 0x20 || (code >= 0x09 && code <= 0x0d) : isWhitespaceCode(code);
    if (!space && !inWord) count++;
    inWord = !space;
  }
  return count;
}

/** Byte-order mark. */
export const BOM = "\uFEFF";

/** The two line-ending styles of a note. */
export type LineEnding = "lf" | "crlf";

/** The line break text of a style. */
export function eolOf(lineEnding: LineEnding): string {
  return lineEnding === "crlf" ? "\r\n" : "\n";
}

/** How many code units are compared at once while looking for where two texts differ. */
const COMPARED_AT_ONCE = 1024;

/**
 * The lengths of the longest common start and end of two texts, not
 * overlapping: `a` and `b` differ only between `head` and their length
 * minus `tail`. Compared a stretch at a time, as comparing strings is the
 * engine's own loop, much faster than one character at a time in script;
 * on two long texts that differ in one place this costs little.
 */
export function equalEnds(a: string, b: string): { head: number; tail: number } {
  const known = knownEnds.find((ends) => ends.a.length === a.length && ends.b.length === b.length && ends.a === a && ends.b === b);
  if (known) return { head: known.head, tail: known.tail };
  const ends = comparedEnds(a, b);
  if (a.length + b.length >= KNOWN_ENDS_FROM) tellEqualEnds(a, b, ends);
  return ends;
}

/**
 * The ends of the last pairs of texts compared or told, newest first: one
 * change of a long note is read by several listeners (the write-back, the
 * word count, the tags, the math check), and each asks where the text
 * changed. Found by the texts themselves, which are mostly the same string
 * objects handed on, so a hit costs no comparison of their characters.
 */
const knownEnds: Array<{ readonly a: string; readonly b: string; readonly head: number; readonly tail: number }> = [];
const KNOWN_ENDS_KEPT = 3;
/** Texts shorter than this together are compared again: it costs less than keeping them. */
const KNOWN_ENDS_FROM = 64 * 1024;
forgetOnNoteClose(() => {
  knownEnds.length = 0;
});

/**
 * Tells `equalEnds` where `a` and `b` differ, as their maker knows it
 * without comparing them (a text patched by the edited stretch alone).
 * `head` and `tail` must be the longest common start and end that do not
 * overlap, as `equalEnds` would find them.
 */
export function tellEqualEnds(a: string, b: string, ends: { readonly head: number; readonly tail: number }): void {
  if (a === b) return;
  knownEnds.unshift({ a, b, head: ends.head, tail: ends.tail });
  knownEnds.length = Math.min(knownEnds.length, KNOWN_ENDS_KEPT);
}

function comparedEnds(a: string, b: string): { head: number; tail: number } {
  const shorter = Math.min(a.length, b.length);
  let head = 0;
  while (head + COMPARED_AT_ONCE <= shorter && a.slice(head, head + COMPARED_AT_ONCE) === b.slice(head, head + COMPARED_AT_ONCE)) {
    head += COMPARED_AT_ONCE;
  }
  while (head < shorter && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  let tail = 0;
  const room = shorter - head;
  while (
    tail + COMPARED_AT_ONCE <= room &&
    a.slice(a.length - tail - COMPARED_AT_ONCE, a.length - tail) === b.slice(b.length - tail - COMPARED_AT_ONCE, b.length - tail)
  ) {
    tail += COMPARED_AT_ONCE;
  }
  while (tail < room && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  return { head, tail };
}
