/**
 * Revealing a heading of the note on request (from an outline or a link to
 * a heading): scrolled to the top and focused, so reading and assistive
 * technology continue from there.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";

/** A heading's text as headings are compared. */
export function foldHeading(text: string): string {
  return text.trim().toLocaleLowerCase("en");
}

/**
 * Reveals the first heading under the root whose text matches; whether one
 * was found. Scrolled smoothly unless `smooth` is false (a long note drawn
 * as it is scrolled would stop a smooth scroll on its way).
 */
export function revealHeading(root: ParentNode, text: string, smooth = true): boolean {
  const wanted = foldHeading(text);
  const heading = [...root.querySelectorAll<HTMLElement>("h1, h2, h3, h4, h5, h6")].find(
    (element) => foldHeading(element.textContent ?? "") === wanted,
  );
  if (!heading) return false;
  showHeading(heading, smooth);
  return true;
}

/** Scrolls a heading's element to the top and focuses it. */
export function showHeading(heading: HTMLElement, smooth: boolean): void {
  heading.scrollIntoView({ block: "start", behavior: smooth ? "smooth" : "auto" });
  heading.setAttribute("tabindex", "-1");
  heading.focus({ preventScroll: true });
}

/**
 * The anchor a heading gets where Markdown is published (READMEs' tables of
 * contents link to these): its text in lower case, spaces as hyphens,
 * punctuation and symbols left out.
 */
export function headingAnchor(text: string): string {
  return text
    .trim()
    .toLocaleLowerCase("en")
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, "")
    .replace(/ /g, "-");
}

/**
 * The position of the heading a link's fragment names in `headings` (their
 * texts in the note's order), or undefined: its anchor, where a repeated
 * anchor gets "-1", "-2"… in turn, or else its text as headings are compared.
 */
export function headingOfFragment(headings: readonly string[], fragment: string): number | undefined {
  let wanted = fragment;
  try {
    wanted = decodeURIComponent(fragment);
  } catch {
    // A fragment that is no valid escape is compared as written.
  }
  const seen = new Map<string, number>();
  for (const [index, text] of headings.entries()) {
    const anchor = headingAnchor(text);
    const count = seen.get(anchor) ?? 0;
    seen.set(anchor, count + 1);
    if ((count === 0 ? anchor : `${anchor}-${String(count)}`) === wanted.toLocaleLowerCase("en")) return index;
  }
  const folded = foldHeading(wanted);
  const byText = headings.findIndex((text) => foldHeading(text) === folded);
  return byText === -1 ? undefined : byText;
}

/**
 * Which heading of the note a request names, told without the whole note
 * at hand: the words (letters and digits, lower case) every heading it may
 * name holds in its text, so that only the parts of a long note whose
 * Markdown holds them need reading, and the choice among the texts of the
 * headings that hold them, in the note's order (see `headingOfFragment`).
 */
export interface HeadingChoice {
  readonly words: readonly string[];
  choose(texts: readonly string[]): number | undefined;
}

/** The letters and digits of a text in lower case, all else left out: how a heading's words stand in its Markdown too. */
function bareWords(text: string): string {
  return text.toLocaleLowerCase("en").replace(/[^\p{L}\p{N}]+/gu, "");
}

function wordsOf(text: string): string[] {
  return text
    .toLocaleLowerCase("en")
    .split(/[^\p{L}\p{N}]+/u)
    .filter((word) => word !== "");
}

/** Whether a heading's text or a part's Markdown holds every one of the words. */
export function holdsWords(text: string, words: readonly string[]): boolean {
  if (words.length === 0) return true;
  const bare = bareWords(text);
  return words.every((word) => bare.includes(word));
}

/** The first heading whose text is `text`, as `foldHeading` compares them. */
export function headingByText(text: string): HeadingChoice {
  const wanted = foldHeading(text);
  const choose = (texts: readonly string[]) => {
    const at = texts.findIndex((one) => foldHeading(one) === wanted);
    return at === -1 ? undefined : at;
  };
  return { words: wordsOf(wanted), choose };
}

/** The heading a link's fragment names (see `headingOfFragment`). */
export function headingByFragment(fragment: string): HeadingChoice {
  let wanted = fragment;
  try {
    wanted = decodeURIComponent(fragment);
  } catch {
    // Compared as written, as the choice does.
  }
  // Without a repeated anchor's number: the heading named "usage-1" is the second "Usage".
  return { words: wordsOf(wanted.replace(/-\d+$/, "")), choose: (texts) => headingOfFragment(texts, fragment) };
}

/** The place in `doc` of the heading `choice` names among those drawn in it, inside items too; undefined where none. */
export function headingInDocument(doc: ProseNode, choice: HeadingChoice): number | undefined {
  const found: Array<{ text: string; pos: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    if (node.type.name === "heading" && holdsWords(node.textContent, choice.words)) found.push({ text: node.textContent, pos });
    return false;
  });
  const chosen = choice.choose(found.map(({ text }) => text));
  return chosen === undefined ? undefined : found[chosen]?.pos;
}
