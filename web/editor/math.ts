/**
 * Whether a note needs the math style sheet, and loading that sheet once.
 * The check is deliberately cheaper than a parse: it looks only for what the
 * math syntax could start from, outside code, so a note without formulas
 * never pays for KaTeX's styles and fonts.
 */

import katexStylesUrl from "katex/dist/katex.min.css?url";
import { equalEnds } from "../model/text";
import { FENCE_OPEN_RE } from "./fences";

const CODE_SPAN_RE = /(?<!`)(`+)(?!`)[^\n]*?(?<!`)\1(?!`)/g;
const ESCAPED_DOLLAR_RE = /\\\$/g;
const DISPLAY_FENCE_RE = /^[ \t]*\$\$$/gm;
const INLINE_MATH_RE = /(?:^|[^\\$])\$(?=\S)(?:\\[^\n]|[^$\n\\])+?(?<=\S)\$(?!\$)/;

/** The first line number after `line` in the ascending list, dropping the ones passed (lines are visited in order). */
function nextAfter(closer: Closer | undefined, line: number): number | undefined {
  if (!closer) return undefined;
  while (closer.next < closer.lines.length && (closer.lines[closer.next] ?? 0) <= line) closer.next++;
  return closer.lines[closer.next];
}

interface Closer {
  readonly lines: number[];
  next: number;
}

/**
 * The text with every closed fenced code block blanked out. A fence closes
 * only on a line holding exactly the opening's indentation and fence; an
 * unclosed one is left as text.
 */
function withoutFencedCode(text: string): string {
  const lines = text.split("\n");
  // Line numbers of every line that could close a fence, by its exact text,
  // so each opening finds its closing line without scanning the rest again.
  const closers = new Map<string, Closer>();
  lines.forEach((line, index) => {
    if (FENCE_OPEN_RE.test(line) && /^ *(?:`+|~+)$/.test(line)) {
      const closer = closers.get(line);
      if (closer) closer.lines.push(index);
      else closers.set(line, { lines: [index], next: 0 });
    }
  });
  if (closers.size === 0) return text;

  const kept: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i] ?? "";
    const open = FENCE_OPEN_RE.exec(line);
    const close = open ? nextAfter(closers.get(`${open[1]}${open[2]}`), i) : undefined;
    if (close === undefined) {
      kept.push(line);
      continue;
    }
    kept.push("");
    i = close;
  }
  return kept.join("\n");
}

/** Whether the note's text holds display or inline math outside code. */
export function containsMath(text: string): boolean {
  if (!text.includes("$")) return false;
  const stripped = withoutFencedCode(text.replace(/\r\n?/g, "\n"))
    .replace(CODE_SPAN_RE, "")
    .replace(ESCAPED_DOLLAR_RE, "");
  const displayFences = stripped.match(DISPLAY_FENCE_RE);
  if (displayFences && displayFences.length >= 2) return true;
  return INLINE_MATH_RE.test(stripped);
}

/** What math, code or an escape is written with: an edit without them cannot make text math. */
const MATH_SIGN_RE = /[$`~\\]/;

/** Whether a blank line (LF or CRLF) follows the line feed at `lf`. */
function blankAfter(text: string, lf: number): boolean {
  const next = text.charCodeAt(lf + 1);
  return next === 10 || (next === 13 && text.charCodeAt(lf + 2) === 10);
}

/**
 * Where the paragraph holding `at` starts: after the blank line before it
 * (math never crosses one). Line by line, so the search ends with the
 * paragraph, also where one kind of blank line is nowhere in the text.
 */
function paragraphStart(text: string, at: number): number {
  for (let lf = text.lastIndexOf("\n", Math.max(0, at - 1)); lf !== -1; lf = lf === 0 ? -1 : text.lastIndexOf("\n", lf - 1)) {
    if (blankAfter(text, lf)) return lf + 1;
  }
  return 0;
}

/** Where the paragraph holding `at` ends: at the blank line after it. */
function paragraphEnd(text: string, at: number): number {
  for (let lf = text.indexOf("\n", at); lf !== -1; lf = text.indexOf("\n", lf + 1)) if (blankAfter(text, lf)) return lf + 1;
  return text.length;
}

/** Whether the line of `text` holding `at` starts, after at most three spaces, as a fence line can. */
function startsLikeFence(text: string, at: number): boolean {
  const start = at === 0 ? 0 : text.lastIndexOf("\n", at - 1) + 1;
  return /^ {0,3}[`~]/.test(text.slice(start, start + 4));
}

/**
 * `containsMath(after)` for a text edited from `before`, which held no
 * math: only when the edit removed or wrote a sign math, code or an escape
 * is written with, or the paragraph around it holds a dollar sign, or a
 * backtick or tilde on a line the edit may have made a fence line (one it
 * broke or joined, or one starting as a fence does), is the whole text
 * checked; typing plain words into a long note costs what the edit costs.
 */
export function containsMathAfterEdit(before: string, after: string): boolean {
  const { head, tail } = equalEnds(before, after);
  const removed = before.slice(head, before.length - tail);
  if (MATH_SIGN_RE.test(removed)) return containsMath(after);
  const around = after.slice(paragraphStart(after, head), paragraphEnd(after, after.length - tail));
  if (!MATH_SIGN_RE.test(around)) return false;
  if (/[$\\]/.test(around)) return containsMath(after);
  // Code spans and fences hide no dollar sign here; only a fence line made or unmade elsewhere could.
  const lines = /[\n\r]/.test(removed) || /[\n\r]/.test(after.slice(head, after.length - tail));
  const fenceLike = [before, after].some((text) => startsLikeFence(text, head) || startsLikeFence(text, text.length - tail));
  return (lines || fenceLike) && containsMath(after);
}

let latexStyles: Promise<void> | undefined;

/**
 * Adds the math style sheet to the document head (once per page) and
 * settles when it has loaded; a failed load stays failed.
 */
export function loadLatexStyles(): Promise<void> {
  latexStyles ??= new Promise<void>((resolve, reject) => {
    const href = new URL(katexStylesUrl, document.baseURI).href;
    const present = [...document.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].find(
      (link) => link.href === href,
    );
    if (present?.sheet) {
      resolve();
      return;
    }
    const link = present ?? document.createElement("link");
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => reject(new Error(`The math style sheet could not be loaded from ${href}.`)), {
      once: true,
    });
    if (!present) {
      link.rel = "stylesheet";
      link.href = href;
      document.head.append(link);
    }
  });
  return latexStyles;
}
