/**
 * Naming rules of notes: a note's name from its path, normalised link paths,
 * the comparison key `foldKey` and the same-note test of paths, file names for new notes, the path a new
 * linked note gets, and the template of a new person note.
 */

import { type LineEnding, eolOf, trimWhitespace } from "./text";

/** Matches ".md" at the end of a text, in any letter case. */
export const markdownFilePattern = /\.md$/i;

/** Stem of the file name of a new note whose name reduces to nothing. */
export const UNTITLED_NOTE_STEM = "Untitled";

/** Folder, below the source folder, of new person notes. */
export const PEOPLE_FOLDER = "People/";

/**
 * The comparison key of note names, paths and aliases: NFC, then the full
 * Unicode lower-case mapping. `toLowerCase` applies the untailored mapping,
 * which is the English locale's (no Turkish dotless i, no Lithuanian dots).
 */
export function foldKey(text: string): string {
  return text.normalize("NFC").toLowerCase();
}

/**
 * Whether two relative paths name the same note: equal under `foldKey`, as
 * on a volume that ignores letter case and Unicode normalisation, so a new
 * or renamed note never stands beside one a person cannot tell from it.
 */
export function sameNotePath(a: string, b: string): boolean {
  return foldKey(a) === foldKey(b);
}

/** The note of `notes` whose relative path names the same note as `relativePath` (`sameNotePath`). */
export function findNoteByPath<T extends { relativePath: string }>(notes: readonly T[], relativePath: string): T | undefined {
  const key = foldKey(relativePath);
  return notes.find((note) => foldKey(note.relativePath) === key);
}

function stripMarkdownExtension(text: string): string {
  return text.replace(markdownFilePattern, "");
}

/** A note's link name: its last path segment ("/" or "\" separated) without ".md". */
export function noteNameFromPath(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  return stripMarkdownExtension(slashed.slice(slashed.lastIndexOf("/") + 1));
}

/** "\" turned into "/", one leading "./" and a final ".md" removed; nothing else changes. */
export function normalizeLinkPath(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  return stripMarkdownExtension(slashed.startsWith("./") ? slashed.slice(2) : slashed);
}

/** The kind of a new note: an ordinary one or a person note. */
export type NewNoteType = "person";

/**
 * The file name of a new note named by a link: the part before "#", its last
 * path segment without ".md", characters that file systems refuse replaced by
 * "-", trimmed ("Untitled" when nothing is left); under "People/" for a
 * person note.
 */
export function noteFileNameFor(name: string, type?: NewNoteType): string {
  const hash = name.indexOf("#");
  const beforeFragment = hash === -1 ? name : name.slice(0, hash);
  const slashed = beforeFragment.replace(/\\/g, "/");
  const segment = stripMarkdownExtension(slashed.slice(slashed.lastIndexOf("/") + 1));
  const stem = trimWhitespace(segment.replace(/[\\/:*?"<>|]/g, "-")) || UNTITLED_NOTE_STEM;
  return (type === "person" ? PEOPLE_FOLDER : "") + stem + ".md";
}

/** Where a note link leads: an existing note to reuse, or the path of a note to create. */
export interface NewNotePath {
  /** Path relative to the source folder. */
  readonly path: string;
  /** Id of the existing entry to open instead of creating a file. */
  readonly existingId?: string;
}

/** What planning a new note's path reads of the source's note index entries. */
export interface ExistingNote {
  readonly id: string;
  readonly path: string;
  readonly person: boolean;
}

/**
 * Plans the note a link or person mention opens in one source. An existing
 * note of that file name (compared by `foldKey`) is reused, unless a person
 * note is wanted and it is not one; then the first free name counting up
 * from " 2" is used.
 */
export function planNewNotePath(
  name: string,
  type: NewNoteType | undefined,
  entries: readonly ExistingNote[],
): NewNotePath {
  const candidate = noteFileNameFor(name, type);
  const candidateKey = foldKey(candidate);
  const taken = new Set<string>();
  let existing: ExistingNote | undefined;
  for (const entry of entries) {
    const key = foldKey(entry.path);
    taken.add(key);
    // When several entries share the key, the last one counts.
    if (key === candidateKey) existing = entry;
  }
  if (!existing) return { path: candidate };
  if (type !== "person" || existing.person) return { path: candidate, existingId: existing.id };

  const stem = stripMarkdownExtension(candidate);
  for (let n = 2; ; n++) {
    const path = `${stem} ${n}.md`;
    if (!taken.has(foldKey(path))) return { path };
  }
}

/** The text of a new person note: front matter marking it as a person, then its heading. */
export function personNoteTemplate(name: string, lineEnding: LineEnding = "lf"): string {
  const eol = eolOf(lineEnding);
  return `---${eol}type: person${eol}---${eol}${eol}# ${name}${eol}`;
}
