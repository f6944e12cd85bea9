/**
 * What the editor of the open note is told about the library: the note
 * index its links and suggestions resolve against, and the tag index its
 * tag suggestions count from. Both follow the open note's live text, so a
 * typed alias, icon, person flag or tag is known before the file is saved.
 * Plain functions of the library's listing and the note's text; `App`
 * keeps them as derived values.
 */
import type { LibraryNote, LibrarySource } from "../../library";
import {
  buildTagIndex,
  extractNoteTags,
  noteNameFromPath,
  readNoteMetadata,
  updateTagIndex,
  type NoteIndexEntry,
  type TagIndex,
} from "../../model";

/** The open note's metadata as its current text says. */
export interface ActiveNoteMetadata {
  /** The note's index id: source id, ":", relative path. */
  readonly id: string;
  readonly aliases: readonly string[];
  readonly icon?: string;
  readonly person: boolean;
}

export interface ActiveNoteTags {
  readonly id: string;
  readonly tags: readonly string[];
}

export interface LibraryTagIndex {
  readonly index: TagIndex;
  /** A note's listed tags by its index id; none for a note that is not listed. */
  listedTags(id: string): readonly string[];
}

export const indexId = (sourceId: string, relativePath: string): string => `${sourceId}:${relativePath}`;

// A listing hands over the same record for a note while it is unchanged,
// from one refresh to the next: so is its entry, and with it the comparison
// keys the link lookups keep per entry. A saved note then costs one new
// entry rather than new ones for the whole library. The entries are kept
// beside the listing they were made from, per source, rather than in a map
// from record to entry, which would hold a slot for every note all the time.
const keptEntries = new Map<string, { notes: readonly LibraryNote[]; entries: NoteIndexEntry[] }>();

function newEntry(sourceId: string, note: LibraryNote): NoteIndexEntry {
  return {
    id: indexId(sourceId, note.relativePath),
    path: note.relativePath,
    name: noteNameFromPath(note.relativePath),
    aliases: note.aliases ?? [],
    ...(note.icon !== undefined ? { icon: note.icon } : {}),
    person: note.person ?? false,
  };
}

/** The source's entries, each kept from the source's last listing where its record is the same. */
function sourceEntries(sourceId: string, notes: readonly LibraryNote[]): NoteIndexEntry[] {
  const kept = keptEntries.get(sourceId);
  if (kept?.notes === notes) return kept.entries;
  // The same records mostly stand at the same places; elsewhere (a note
  // added or removed before them) they are looked up by record, once.
  let byNote: Map<LibraryNote, NoteIndexEntry> | undefined;
  const entries = notes.map((note, k) => {
    if (!kept) return newEntry(sourceId, note);
    if (kept.notes[k] === note) return kept.entries[k] as NoteIndexEntry;
    byNote ??= new Map(kept.notes.map((old, j) => [old, kept.entries[j] as NoteIndexEntry]));
    return byNote.get(note) ?? newEntry(sourceId, note);
  });
  keptEntries.set(sourceId, { notes, entries });
  return entries;
}

/** One entry per note of every source: sources in library order, notes in listing order. */
export function noteIndexEntries(
  sources: readonly LibrarySource[],
  notesFor: (sourceId: string) => readonly LibraryNote[],
): NoteIndexEntry[] {
  const listed = new Set(sources.map((source) => source.id));
  for (const sourceId of keptEntries.keys()) if (!listed.has(sourceId)) keptEntries.delete(sourceId);
  const perSource = sources.map((source) => sourceEntries(source.id, notesFor(source.id)));
  // One source's entries are handed over as they are kept: no second list of every note.
  return perSource.length === 1 ? (perSource[0] as NoteIndexEntry[]) : perSource.flat();
}

export function readActiveNoteMetadata(id: string, text: string): ActiveNoteMetadata {
  const { aliases, icon, person } = readNoteMetadata(text);
  return { id, aliases, ...(icon !== undefined ? { icon } : {}), person };
}

/** Equal for the editor: same note, icon, person flag and aliases in the same order. */
export function sameMetadata(a: ActiveNoteMetadata | undefined, b: ActiveNoteMetadata | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return (
    a.id === b.id &&
    a.icon === b.icon &&
    a.person === b.person &&
    a.aliases.length === b.aliases.length &&
    a.aliases.every((alias, i) => alias === b.aliases[i])
  );
}

export function sameTags(a: ActiveNoteTags | undefined, b: ActiveNoteTags | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.id === b.id && a.tags.length === b.tags.length && a.tags.every((tag, i) => tag === b.tags[i]);
}

/** One source's entries, the same ones `noteIndexEntries` gives for it. */
export function sourceIndexEntries(sourceId: string, notes: readonly LibraryNote[]): NoteIndexEntry[] {
  return sourceEntries(sourceId, notes);
}

/**
 * The entries of the open note's source (`sourceIndexEntries`), the open
 * note's own entry carrying its live aliases, icon and person flag; empty
 * with no note open. Entries are told apart by path, not id: an id read is
 * an id the engine keeps as one more string per note, all the time a note
 * is open.
 */
export function editorNoteIndex(
  inSource: readonly NoteIndexEntry[],
  sourceId: string | undefined,
  live: ActiveNoteMetadata | undefined,
): NoteIndexEntry[] {
  if (sourceId === undefined) return [];
  const prefix = indexId(sourceId, "");
  const livePath = live?.id.startsWith(prefix) ? live.id.slice(prefix.length) : undefined;
  if (!live || livePath === undefined) return [...inSource];
  return inSource.map((entry) => {
    if (entry.path !== livePath) return entry;
    const { icon: _listedIcon, ...rest } = entry;
    return { ...rest, aliases: live.aliases, ...(live.icon !== undefined ? { icon: live.icon } : {}), person: live.person };
  });
}

export function libraryTagIndex(
  sources: readonly LibrarySource[],
  notesFor: (sourceId: string) => readonly LibraryNote[],
): LibraryTagIndex {
  const lists: (readonly string[])[] = [];
  for (const source of sources) for (const note of notesFor(source.id)) if (note.tags) lists.push(note.tags);
  // Only the open note's tags are ever looked up: a scan of its source
  // costs less than a key per note of a large library held all the time.
  const listedTags = (id: string): readonly string[] => {
    for (const source of sources) {
      const prefix = indexId(source.id, "");
      if (!id.startsWith(prefix)) continue;
      const relativePath = id.slice(prefix.length);
      const note = notesFor(source.id).find((candidate) => candidate.relativePath === relativePath);
      if (note) return note.tags ?? [];
    }
    return [];
  };
  return { index: buildTagIndex(lists), listedTags };
}

export function readActiveNoteTags(id: string, text: string): ActiveNoteTags {
  return { id, tags: extractNoteTags(text) };
}

/** The library's tag index with the open note counted by its current tags instead of its listed ones. */
export function editorTagIndex(library: LibraryTagIndex, active: ActiveNoteTags | undefined): TagIndex {
  if (!active) return library.index;
  return updateTagIndex(library.index, library.listedTags(active.id), active.tags);
}
