/**
 * The note index as the note model reads it: entries, picking the entries of
 * one source, searching for the link and person suggestions, and a lookup
 * table that resolves many links against one index in constant time each.
 */

import { foldKey, normalizeLinkPath } from "./notenames";
import { trimWhitespace } from "./text";

/** One note of the note index. */
export interface NoteIndexEntry {
  /** The source id, ":", the note's relative path; unique in the index. */
  readonly id: string;
  /** Path relative to the source folder, "/" between folders, ending in ".md". */
  readonly path: string;
  /** `noteNameFromPath(path)`. */
  readonly name: string;
  /** Aliases from the note's front matter. */
  readonly aliases: readonly string[];
  /** The note's valid front-matter icon. */
  readonly icon?: string;
  /** The front matter marks the note as a person. */
  readonly person: boolean;
}

/** The `foldKey`s of an entry's name, aliases and normalised path. */
export interface EntryKeys {
  readonly name: string;
  readonly aliases: readonly string[];
  readonly path: string;
}

// Entries are immutable values, so their keys can be kept per entry object;
// this turns repeated searches and resolutions against the same index from
// Unicode normalisation per entry into plain string comparisons.
const keysByEntry = new WeakMap<NoteIndexEntry, EntryKeys>();

const NO_ALIASES: readonly string[] = Object.freeze([]);

function keysOf(entry: NoteIndexEntry): EntryKeys {
  return {
    name: foldKey(entry.name),
    aliases: entry.aliases.length === 0 ? NO_ALIASES : entry.aliases.map(foldKey),
    path: foldKey(normalizeLinkPath(entry.path)),
  };
}

/** The comparison keys of an entry, computed once per entry object. */
export function entryKeys(entry: NoteIndexEntry): EntryKeys {
  let keys = keysByEntry.get(entry);
  if (!keys) {
    keys = keysOf(entry);
    keysByEntry.set(entry, keys);
  }
  return keys;
}

let collator: Intl.Collator | undefined;

/** Locale-aware comparison in the interface's default locale with default collation. */
export function compareForDisplay(a: string, b: string): number {
  collator ??= new Intl.Collator();
  return collator.compare(a, b);
}

/** The entries whose id begins with `sourceId` + ":", in list order. */
export function entriesInSource(entries: readonly NoteIndexEntry[], sourceId: string): NoteIndexEntry[] {
  const prefix = `${sourceId}:`;
  return entries.filter((entry) => entry.id.startsWith(prefix));
}

/**
 * The entries matching a query (on name, path or alias, compared by
 * `foldKey`), exact name or alias matches first, then by name and path as
 * written. An empty or blank query keeps every entry.
 */
export function searchNoteIndex(entries: readonly NoteIndexEntry[], query: string): NoteIndexEntry[] {
  const q = foldKey(trimWhitespace(query));
  const kept: { entry: NoteIndexEntry; exact: boolean }[] = [];
  for (const entry of entries) {
    const { name, aliases, path } = entryKeys(entry);
    const exact = name === q || aliases.includes(q);
    if (q === "" || exact || name.includes(q) || path.includes(q) || aliases.some((alias) => alias.includes(q))) {
      kept.push({ entry, exact });
    }
  }
  // Array.prototype.sort is stable, so equal entries keep their input order.
  kept.sort(
    (a, b) =>
      Number(b.exact) - Number(a.exact) ||
      compareForDisplay(a.entry.name, b.entry.name) ||
      compareForDisplay(a.entry.path, b.entry.path),
  );
  return kept.map((item) => item.entry);
}

/**
 * Keys in code-unit order, each beside one entry it stands for: a key shared
 * by several entries appears once per entry, in list order. Two plain arrays
 * searched by halving: a hash map with a key per name, alias and path of a
 * large library holds several times the memory, all the time a note is open.
 */
export interface SortedKeys {
  readonly keys: readonly string[];
  readonly entries: readonly NoteIndexEntry[];
}

/**
 * A note index prepared for resolving many links: entries keyed by the
 * `foldKey` of their names and aliases, and of their normalised paths. Build
 * it once per index (`createNoteLookup`) and pass it to `resolveWikiLink` in
 * place of the entry list.
 */
export interface NoteLookup {
  readonly entries: readonly NoteIndexEntry[];
  readonly byName: SortedKeys;
  readonly byPath: SortedKeys;
}

/** The entries held under `key`, in list order. */
export function lookupMatches(sorted: SortedKeys, key: string): readonly NoteIndexEntry[] {
  const { keys, entries } = sorted;
  let low = 0;
  let high = keys.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if ((keys[middle] as string) < key) low = middle + 1;
    else high = middle;
  }
  const found: NoteIndexEntry[] = [];
  for (let i = low; i < keys.length && keys[i] === key; i++) found.push(entries[i] as NoteIndexEntry);
  return found;
}

function sortKeys(pairs: { key: string; entry: NoteIndexEntry }[]): SortedKeys {
  // Stable, so the entries of one key stay in list order.
  pairs.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  const keys: string[] = [];
  const entries: NoteIndexEntry[] = [];
  for (const { key, entry } of pairs) {
    // An entry whose name and alias (or two aliases) share a key is listed
    // once: its pairs were added together, so they are adjacent here.
    if (keys.length > 0 && keys[keys.length - 1] === key && entries[entries.length - 1] === entry) continue;
    keys.push(key);
    entries.push(entry);
  }
  return { keys, entries };
}

/**
 * Prepares an entry list for repeated link resolution. The lookup reflects the list as it is now.
 * It holds the keys itself: they are kept per entry only once a search asks for them, so an open
 * note with links does not hold a record of keys and a map slot for every note of the library.
 */
export function createNoteLookup(entries: readonly NoteIndexEntry[]): NoteLookup {
  const names: { key: string; entry: NoteIndexEntry }[] = [];
  const paths: { key: string; entry: NoteIndexEntry }[] = [];
  for (const entry of entries) {
    const keys = keysByEntry.get(entry) ?? keysOf(entry);
    names.push({ key: keys.name, entry });
    for (const alias of keys.aliases) names.push({ key: alias, entry });
    paths.push({ key: keys.path, entry });
  }
  return { entries, byName: sortKeys(names), byPath: sortKeys(paths) };
}
