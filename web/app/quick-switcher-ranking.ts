/**
 * The quick switcher's ranking: one item per note of every library source,
 * scored by a subsequence match of the query on the item's label and
 * filtered by "#tag" terms.
 *
 * Labels and tags are folded once per listing (`prepareSwitcherItems`
 * keeps them per listing array), so a keystroke only walks the folded
 * strings; no DOM and no library calls here.
 */
import type { LibraryNote, LibrarySource } from "../library";

export interface SwitcherItem {
  source: LibrarySource;
  note: LibraryNote;
  label: string;
}

/** At most this many results are listed. */
export const SWITCHER_RESULT_LIMIT = 50;

/**
 * Text as the label match compares it: composed (a name written in
 * decomposed form matches the same name typed), then lower case by the
 * locale-independent mapping.
 */
function foldLabel(text: string): string {
  return text.normalize("NFC").toLowerCase();
}

/** A tag or tag term as the filter compares it: composed, then lower case by the locale's rules. */
function foldTag(text: string): string {
  return text.normalize("NFC").toLocaleLowerCase();
}

/**
 * The subsequence score of an already folded, trimmed query, given as its
 * code points, on an already folded label.
 */
function scoreFolded(query: readonly string[], label: string): number {
  if (query.length === 0) return 1;
  let end = 0;
  let run = 0;
  let sum = 0;
  // One code point at a time; positions and lengths are UTF-16 code units.
  for (let i = 0; i < query.length; i++) {
    const char = query[i]!;
    const at = label.indexOf(char, end);
    if (at < 0) return 0;
    run = at === end ? run + 1 : 1;
    sum += 1 + 2 * run + (at === 0 ? 3 : 0);
    end = at + char.length;
  }
  return sum / Math.max(label.length, 1);
}

/** How well `query` matches `label` as a subsequence; 0 when it does not. */
export function fuzzyScore(query: string, label: string): number {
  return scoreFolded([...foldLabel(query.trim())], foldLabel(label));
}

interface ParsedQuery {
  /** Folded tag terms, without their "#". */
  tags: string[];
  /** The code points of the folded text words joined by single spaces (split once, not per item). */
  text: string[];
}

function parseQuery(query: string): ParsedQuery {
  const tags: string[] = [];
  const words: string[] = [];
  for (const word of query.trim().split(/\s+/)) {
    if (word === "" || word === "#") continue;
    if (word.startsWith("#")) tags.push(foldTag(word.slice(1)));
    else words.push(word);
  }
  return { tags, text: [...foldLabel(words.join(" "))] };
}

/** Whether a folded tag is the term or one of its nested tags ("project" holds "project/alpha"). */
function tagMatches(tag: string, term: string): boolean {
  return tag === term || (tag.length > term.length && tag.startsWith(term) && tag[term.length] === "/");
}

function scoreParsed(query: ParsedQuery, label: string, tags: readonly string[]): number {
  for (const term of query.tags) {
    if (!tags.some((tag) => tagMatches(tag, term))) return 0;
  }
  return scoreFolded(query.text, label);
}

/** An item's score for a query: 0 excludes it (a tag term no tag matches, or no text match). */
export function scoreSwitcherItem(query: string, item: { label: string; tags?: readonly string[] }): number {
  return scoreParsed(parseQuery(query), foldLabel(item.label), (item.tags ?? []).map(foldTag));
}

/** The label of a note: a pinned file's name, or the folder's (workspace) name, " / " and the path. */
export function switcherLabel(source: LibrarySource, note: LibraryNote): string {
  if (source.kind !== "folder") return note.name;
  return `${source.sync?.workspaceName ?? source.name} / ${note.relativePath}`;
}

/** An item with its label and tags folded for matching. */
export interface PreparedSwitcherItem {
  item: SwitcherItem;
  label: string;
  tags: readonly string[];
}

interface PreparedListing {
  source: LibrarySource;
  items: PreparedSwitcherItem[];
}

// A listing array stands for one reading of a source: a refresh replaces it,
// so folding is redone only for the sources that changed.
const preparedListings = new WeakMap<readonly LibraryNote[], PreparedListing>();

function prepareListing(source: LibrarySource, notes: readonly LibraryNote[]): PreparedSwitcherItem[] {
  const known = preparedListings.get(notes);
  // The same listing under a renamed source or another workspace name is labelled anew.
  if (known && known.source === source) return known.items;
  const items = notes.map((note) => {
    const label = switcherLabel(source, note);
    return { item: { source, note, label }, label: foldLabel(label), tags: (note.tags ?? []).map(foldTag) };
  });
  preparedListings.set(notes, { source, items });
  return items;
}

/** Every note of every source, sources in library order and notes in listing order. */
export function prepareSwitcherItems(
  sources: readonly LibrarySource[],
  notesFor: (sourceId: string) => readonly LibraryNote[],
): PreparedSwitcherItem[] {
  const all: PreparedSwitcherItem[] = [];
  for (const source of sources) {
    for (const prepared of prepareListing(source, notesFor(source.id))) all.push(prepared);
  }
  return all;
}

/**
 * The items scoring above 0, best first; equal scores keep the item order.
 * Only the best `limit` are kept while scoring, so an empty query over a
 * large library sorts nothing.
 */
export function rankSwitcherItems(
  items: readonly PreparedSwitcherItem[],
  query: string,
  limit = SWITCHER_RESULT_LIMIT,
): SwitcherItem[] {
  const parsed = parseQuery(query);
  const best: { score: number; item: SwitcherItem }[] = [];
  for (const prepared of items) {
    const score = scoreParsed(parsed, prepared.label, prepared.tags);
    if (score === 0) continue;
    if (best.length === limit && score <= best[limit - 1]!.score) continue;
    // After every kept item of an equal or higher score: the sort stays stable.
    let at = best.length;
    while (at > 0 && best[at - 1]!.score < score) at--;
    best.splice(at, 0, { score, item: prepared.item });
    if (best.length > limit) best.pop();
  }
  return best.map((entry) => entry.item);
}
