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
