/**
 * Note links restyled against the note index in place: the rendered link
 * shows whether its note exists, is a person or is ambiguous, without the
 * document changing (the atoms render as unresolved from their source alone).
 */

import { parseWikiLink, resolveWikiLink } from "../model/links";
import { createNoteLookup, type NoteIndexEntry, type NoteLookup } from "../model/noteindex";

const PERSON_ICON = "👤";

// One lookup per index list: the controller keeps the list it was given
// until the next one arrives, and restyling runs after every change.
const lookups = new WeakMap<readonly NoteIndexEntry[], NoteLookup>();

function lookupOf(index: readonly NoteIndexEntry[]): NoteLookup {
  let lookup = lookups.get(index);
  if (!lookup) {
    lookup = createNoteLookup(index);
    lookups.set(index, lookup);
  }
  return lookup;
}

function setAttributeIfChanged(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

/** Restyles every note link under the root; a link whose source does not parse keeps its rendering. */
export function restyleNoteLinks(root: ParentNode, index: readonly NoteIndexEntry[]): void {
  const links = root.querySelectorAll("[data-tarnel-wiki-link]");
  if (links.length === 0) return;
  const lookup = lookupOf(index);
  for (const element of links) {
    const link = parseWikiLink(element.getAttribute("data-source") ?? "");
    if (!link) continue;
    const resolution = resolveWikiLink(link, lookup);
    const { state } = resolution;
    const person = state === "resolved" && resolution.entry.person ? resolution.entry : undefined;
    setAttributeIfChanged(element, "data-tarnel-wiki-link", state);
    setAttributeIfChanged(
      element,
      "class",
      `tarnel-wiki-link tarnel-wiki-link-${state}${person ? " tarnel-person-link" : ""}`,
    );

    const labelElement = element.querySelector("[data-tarnel-wiki-label]");
    if (!labelElement) continue;
    const label = link.label ?? link.noteTarget;
    const text = person ? `${person.icon ?? PERSON_ICON} ${label}` : label;
    if (labelElement.textContent !== text) labelElement.textContent = text;
    const announced = person
      ? `${label}, link to person note`
      : state === "resolved"
        ? `${label}, note link`
        : state === "ambiguous"
          ? `${label}, ambiguous note link`
          : `${label}, unresolved note link`;
    setAttributeIfChanged(labelElement, "aria-label", announced);
  }
}
