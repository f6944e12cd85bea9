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
 * One kind of key (names and aliases, or paths) as hashes in ascending
 * order, each beside the entry it stands for and which of its keys it is: a
 * key shared by several entries appears once per entry, in list order. The
 * keys themselves are not held: a string for every name, alias and path of a
 * large library, kept all the time a note with links is open, was most of
 * what a lookup cost. A key is worked out again only where its hash matches,
 * for a link mostly one entry.
 */
export interface HashedKeys {
  readonly hashes: Uint32Array;
  /** Per hash, the place of its entry in the lookup's entries. */
  readonly places: Uint32Array;
  /** Per hash, which key of the entry: `NAME_KEY`, `PATH_KEY`, or the place of the alias. */
  readonly parts: Int32Array;
}

/**
 * A note index prepared for resolving many links: entries found by the
 * `foldKey` of their names and aliases, and of their normalised paths. Build
 * it once per index (`createNoteLookup`) and pass it to `resolveWikiLink` in
 * place of the entry list.
 */
export interface NoteLookup {
  readonly entries: readonly NoteIndexEntry[];
  readonly byName: HashedKeys;
  readonly byPath: HashedKeys;
}

const NAME_KEY = -1;
const PATH_KEY = -2;

/** FNV-1a over the key's UTF-16 code units. */
function hashKey(key: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < key.length; i++) {
    hash ^= key.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193);
  }
  return hash >>> 0;
}

/** The entry's key `part` (as in `HashedKeys.parts`), from its kept keys when a search made them. */
function keyOfPart(entry: NoteIndexEntry, part: number): string {
  const kept = keysByEntry.get(entry);
  if (part === NAME_KEY) return kept?.name ?? foldKey(entry.name);
  if (part === PATH_KEY) return kept?.path ?? foldKey(normalizeLinkPath(entry.path));
  return kept?.aliases[part] ?? foldKey(entry.aliases[part] ?? "");
}

/** The entries whose key of this kind is `key`, in list order, each once. */
export function lookupMatches(lookup: NoteLookup, key: string, paths: boolean): readonly NoteIndexEntry[] {
  const { hashes, places, parts } = paths ? lookup.byPath : lookup.byName;
  const hash = hashKey(key);
  let low = 0;
  let high = hashes.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if ((hashes[middle] as number) < hash) low = middle + 1;
    else high = middle;
  }
  const found: NoteIndexEntry[] = [];
  for (let i = low; i < hashes.length && hashes[i] === hash; i++) {
    const entry = lookup.entries[places[i] as number] as NoteIndexEntry;
    // An entry whose name and alias (or two aliases) share a key stands
    // here once per key, side by side: it is listed once.
    if (found[found.length - 1] === entry) continue;
    if (keyOfPart(entry, parts[i] as number) === key) found.push(entry);
  }
  return found;
}

/** Below this many keys a key's hash and its place fit one number exactly (32 + 21 bits). */
const PACKED_KEYS = 2 ** 21;

/** The keys' hashes in ascending order; among equal hashes, in the order they were given (list order). */
function hashedKeys(hashes: number[], places: number[], parts: number[]): HashedKeys {
  let order: ArrayLike<number>;
  if (hashes.length < PACKED_KEYS) {
    // Sorted as plain numbers, without a comparison called per step.
    const packed = Float64Array.from(hashes, (hash, k) => hash * PACKED_KEYS + k).sort();
    order = packed.map((value) => value % PACKED_KEYS);
  } else {
    order = Array.from(hashes, (_, k) => k).sort((a, b) => (hashes[a] as number) - (hashes[b] as number) || a - b);
  }
  return {
    hashes: Uint32Array.from(order, (k) => hashes[k] as number),
    places: Uint32Array.from(order, (k) => places[k] as number),
    parts: Int32Array.from(order, (k) => parts[k] as number),
  };
}

/**
 * Prepares an entry list for repeated link resolution. The lookup reflects the list as it is now.
 * It holds neither keys nor a map slot per note: an open note with links keeps only three numbers
 * for each name, alias and path of the library.
 */
export function createNoteLookup(entries: readonly NoteIndexEntry[]): NoteLookup {
  const names = { hashes: [] as number[], places: [] as number[], parts: [] as number[] };
  const paths = { hashes: [] as number[], places: [] as number[], parts: [] as number[] };
  entries.forEach((entry, place) => {
    const keys = keysByEntry.get(entry) ?? keysOf(entry);
    names.hashes.push(hashKey(keys.name));
    names.places.push(place);
    names.parts.push(NAME_KEY);
    keys.aliases.forEach((alias, k) => {
      names.hashes.push(hashKey(alias));
      names.places.push(place);
      names.parts.push(k);
    });
    paths.hashes.push(hashKey(keys.path));
    paths.places.push(place);
    paths.parts.push(PATH_KEY);
  });
  return {
    entries,
    byName: hashedKeys(names.hashes, names.places, names.parts),
    byPath: hashedKeys(paths.hashes, paths.places, paths.parts),
  };
}
