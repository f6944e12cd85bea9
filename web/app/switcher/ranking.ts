/**
 * The quick switcher's ranking: one item per note of every library source,
 * scored by a subsequence match of the query on the item's label and
 * filtered by "#tag" terms.
 *
 * Labels and tags are folded once per listing (`prepareSwitcherItems`
 * keeps them per listing array), so a keystroke only walks the folded
 * strings; no DOM and no library calls here.
 */
import type { LibraryNote, LibrarySource } from "../../library";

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
  const length = label.length;
  let end = 0;
  let run = 0;
  let sum = 0;
  // One code point at a time; positions and lengths are UTF-16 code units.
  for (let i = 0; i < query.length; i++) {
    const char = query[i]!;
    let at = end;
    // A code unit compared in place is several times cheaper than a call to indexOf, and this
    // runs for every note on every keystroke.
    if (char.length === 1) {
      const unit = char.charCodeAt(0);
      while (at < length && label.charCodeAt(at) !== unit) at++;
      if (at === length) return 0;
    } else {
      at = label.indexOf(char, end);
      if (at < 0) return 0;
    }
    run = at === end ? run + 1 : 1;
    sum += 1 + 2 * run + (at === 0 ? 3 : 0);
    end = at + char.length;
  }
  return sum / Math.max(length, 1);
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
    let found = false;
    for (let i = 0; i < tags.length && !found; i++) found = tagMatches(tags[i]!, term);
    if (!found) return 0;
  }
  return scoreFolded(query.text, label);
}

/** An item's score for a query: 0 excludes it (a tag term no tag matches, or no text match). */
export function scoreSwitcherItem(query: string, item: { label: string; tags?: readonly string[] }): number {
  return scoreParsed(parseQuery(query), foldLabel(item.label), (item.tags ?? []).map(foldTag));
}

/** The label of a note: a pinned file's name, or the folder's (workspace) name, " / " and the path. */
/** The switcher's polite status line: how many results are listed. */
export function resultCountText(count: number): string {
  return `${count} ${count === 1 ? "result" : "results"}`;
}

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

/** A ranking of one query: every item it keeps (indices, in item order), and the best of them. */
interface Ranking {
  query: ParsedQuery;
  matches: Int32Array;
  results: SwitcherItem[];
}

/** Whether every item `later` keeps is kept by `earlier`: the same tag terms, and more text after the same text. */
function narrows(later: ParsedQuery, earlier: ParsedQuery): boolean {
  if (later.tags.length !== earlier.tags.length || later.text.length < earlier.text.length) return false;
  for (let i = 0; i < earlier.tags.length; i++) if (later.tags[i] !== earlier.tags[i]) return false;
  for (let i = 0; i < earlier.text.length; i++) if (later.text[i] !== earlier.text[i]) return false;
  return true;
}

// Enough for a query typed and erased again a key at a time.
const RECENT_RANKINGS = 24;

/**
 * Ranks one set of items for a query that changes a key at a time, with
 * the results `rankSwitcherItems` gives. A query that extends an earlier
 * one (the same tag terms, more text after the same text) scores only the
 * items that one kept, since a subsequence of the longer text holds one of
 * the shorter; a query ranked a few keys ago (erasing back through what was
 * typed) gives its results again.
 */
export function createSwitcherRanker(
  items: readonly PreparedSwitcherItem[],
  limit = SWITCHER_RESULT_LIMIT,
): (query: string) => SwitcherItem[] {
  // By the parsed query, least recently used first.
  const recent = new Map<string, Ranking>();

  function rank(query: ParsedQuery, candidates: Int32Array | undefined): Ranking {
    const count = candidates ? candidates.length : items.length;
    const matches = new Int32Array(count);
    let kept = 0;
    const best: { score: number; index: number }[] = [];
    for (let c = 0; c < count; c++) {
      const index = candidates ? candidates[c]! : c;
      const prepared = items[index]!;
      const score = scoreParsed(query, prepared.label, prepared.tags);
      if (score === 0) continue;
      matches[kept++] = index;
      if (best.length === limit && score <= best[limit - 1]!.score) continue;
      // After every kept item of an equal or higher score: the sort stays stable.
      let at = best.length;
      while (at > 0 && best[at - 1]!.score < score) at--;
      best.splice(at, 0, { score, index });
      if (best.length > limit) best.pop();
    }
    return { query, matches: matches.slice(0, kept), results: best.map((entry) => items[entry.index]!.item) };
  }

  return (text) => {
    const query = parseQuery(text);
    const key = JSON.stringify(query);
    let ranking = recent.get(key);
    if (ranking) {
      recent.delete(key);
    } else {
      let base: Ranking | undefined;
      for (const earlier of recent.values()) {
        if (narrows(query, earlier.query) && (!base || earlier.matches.length < base.matches.length)) base = earlier;
      }
      ranking = rank(query, base?.matches);
      if (recent.size === RECENT_RANKINGS) recent.delete(recent.keys().next().value!);
    }
    recent.set(key, ranking);
    return ranking.results;
  };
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
  return createSwitcherRanker(items, limit)(query);
}
