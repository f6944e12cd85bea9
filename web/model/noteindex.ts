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

/** The comparison keys of an entry, computed once per entry object. */
export function entryKeys(entry: NoteIndexEntry): EntryKeys {
  let keys = keysByEntry.get(entry);
  if (!keys) {
    keys = {
      name: foldKey(entry.name),
      aliases: entry.aliases.map(foldKey),
      path: foldKey(normalizeLinkPath(entry.path)),
    };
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
 * A note index prepared for resolving many links: entries keyed by the
 * `foldKey` of their names and aliases, and of their normalised paths. Build
 * it once per index (`createNoteLookup`) and pass it to `resolveWikiLink` in
 * place of the entry list. A key with one entry holds that entry itself (most
 * keys of a large library), a key shared by several holds their list.
 */
export interface NoteLookup {
  readonly entries: readonly NoteIndexEntry[];
  readonly byName: ReadonlyMap<string, NoteIndexEntry | readonly NoteIndexEntry[]>;
  readonly byPath: ReadonlyMap<string, NoteIndexEntry | readonly NoteIndexEntry[]>;
}

/** The entries a lookup holds under `key`. */
export function lookupMatches(
  map: ReadonlyMap<string, NoteIndexEntry | readonly NoteIndexEntry[]>,
  key: string,
): readonly NoteIndexEntry[] {
  const found = map.get(key);
  if (found === undefined) return [];
  return Array.isArray(found) ? found : [found as NoteIndexEntry];
}

function addTo(map: Map<string, NoteIndexEntry | NoteIndexEntry[]>, key: string, entry: NoteIndexEntry): void {
  const found = map.get(key);
  if (found === undefined) map.set(key, entry);
  else if (!Array.isArray(found)) {
    if (found !== entry) map.set(key, [found, entry]);
  } else if (found[found.length - 1] !== entry) found.push(entry);
}

/** Prepares an entry list for repeated link resolution. The lookup reflects the list as it is now. */
export function createNoteLookup(entries: readonly NoteIndexEntry[]): NoteLookup {
  const byName = new Map<string, NoteIndexEntry | NoteIndexEntry[]>();
  const byPath = new Map<string, NoteIndexEntry | NoteIndexEntry[]>();
  for (const entry of entries) {
    const keys = entryKeys(entry);
    // An entry whose name and alias (or two aliases) share a key is listed once.
    addTo(byName, keys.name, entry);
    for (const alias of keys.aliases) addTo(byName, alias, entry);
    addTo(byPath, keys.path, entry);
  }
  return { entries, byName, byPath };
}
