/**
 * Note links in double square brackets: parsing "[[target#fragment|label]]",
 * resolving a link against the note index, and the text written for a note
 * chosen in the link suggestions.
 */

import { compareForDisplay, entryKeys, lookupMatches, type NoteIndexEntry, type NoteLookup } from "./noteindex";
import { foldKey, normalizeLinkPath } from "./notenames";

/** A parsed note link. Nothing in it is trimmed. */
export interface WikiLink {
  /** The whole link text, "[[" through "]]". */
  readonly source: string;
  /** The inner text before the first "|": note and fragment. */
  readonly target: string;
  /** The target before the first "#": the note it names. */
  readonly noteTarget: string;
  /** The fragment after "#" unless it is a block ("^" alone is a heading). */
  readonly heading?: string;
  /** The block id after "#^". */
  readonly block?: string;
  /** The inner text after the first "|" (it may hold further "|"). */
  readonly label?: string;
}

/** How a link resolves against the note index. */
export type WikiLinkResolution =
  | { readonly state: "unresolved" }
  | { readonly state: "resolved"; readonly entry: NoteIndexEntry }
  /** Every match, ordered by path. */
  | { readonly state: "ambiguous"; readonly entries: readonly NoteIndexEntry[] };

/** Parses the text of one link, or gives undefined when it is no note link. */
export function parseWikiLink(text: string): WikiLink | undefined {
  if (text.length < 5 || !text.startsWith("[[") || !text.endsWith("]]")) return undefined;
  const inner = text.slice(2, -2);
  if (/[\r\n[\]]/.test(inner)) return undefined;

  const bar = inner.indexOf("|");
  const target = bar === -1 ? inner : inner.slice(0, bar);
  const label = bar === -1 ? undefined : inner.slice(bar + 1);
  if (target === "" || label === "") return undefined;

  const hash = target.indexOf("#");
  const noteTarget = hash === -1 ? target : target.slice(0, hash);
  const fragment = hash === -1 ? undefined : target.slice(hash + 1);
  // "[[#heading]]" points into the same note and is not a note link.
  if (noteTarget === "" || fragment === "") return undefined;

  const link: { -readonly [K in keyof WikiLink]: WikiLink[K] } = { source: text, target, noteTarget };
  if (fragment !== undefined) {
    if (fragment.length > 1 && fragment.startsWith("^")) link.block = fragment.slice(1);
    else link.heading = fragment;
  }
  if (label !== undefined) link.label = label;
  return link;
}

function isLookup(index: readonly NoteIndexEntry[] | NoteLookup): index is NoteLookup {
  return !Array.isArray(index);
}

function matchesOf(key: string, index: readonly NoteIndexEntry[] | NoteLookup): readonly NoteIndexEntry[] {
  const byPath = key.includes("/");
  if (isLookup(index)) return lookupMatches(index, key, byPath);
  return index.filter((entry) => {
    const keys = entryKeys(entry);
    return byPath ? keys.path === key : keys.name === key || keys.aliases.includes(key);
  });
}

/**
 * Resolves a link by its note target: a target with a folder matches note
 * paths, any other target matches names and aliases, all compared by
 * `foldKey`. Heading, block and label play no part.
 *
 * Pass the entry list for a single resolution, or a `createNoteLookup` of it
 * when resolving many links against the same index.
 */
export function resolveWikiLink(
  link: Pick<WikiLink, "noteTarget">,
  index: readonly NoteIndexEntry[] | NoteLookup,
): WikiLinkResolution {
  const matches = matchesOf(foldKey(normalizeLinkPath(link.noteTarget)), index);
  const [first] = matches;
  if (!first) return { state: "unresolved" };
  if (matches.length === 1) return { state: "resolved", entry: first };
  return { state: "ambiguous", entries: [...matches].sort((a, b) => compareForDisplay(a.path, b.path)) };
}

/**
 * The text to write between the brackets for a chosen note: its name, or its
 * path without ".md" when another note of the list has the same name.
 */
export function wikiLinkTextFor(entry: NoteIndexEntry, entries: readonly NoteIndexEntry[]): string {
  const key = entryKeys(entry).name;
  const shared = entries.some((other) => other.id !== entry.id && entryKeys(other).name === key);
  return shared ? normalizeLinkPath(entry.path) : entry.name;
}
