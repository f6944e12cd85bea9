/**
 * Revealing a heading of the note on request (from an outline or a link to
 * a heading): scrolled to the top and focused, so reading and assistive
 * technology continue from there.
 */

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
  heading.scrollIntoView({ block: "start", behavior: smooth ? "smooth" : "auto" });
  heading.setAttribute("tabindex", "-1");
  heading.focus({ preventScroll: true });
  return true;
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
