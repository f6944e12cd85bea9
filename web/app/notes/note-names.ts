/**
 * The naming rules of notes: the one place that turns a typed name into a
 * note's relative path, and the names of untitled notes.
 */
import type { LibraryNote } from "../../library";

export const untitledNamePattern = /^Untitled( \d+)?\.md$/;

export const EMPTY_NAME_MESSAGE = "Name a note to create it.";
export const BACKSLASH_MESSAGE = "Use / to place a note in a folder.";
export const BAD_SEGMENT_MESSAGE =
  "Note names cannot be empty or start with a dot.";

/** The relative path a typed name stands for; throws with the text the user reads. */
export function normalizeNoteName(text: string): string {
  let name = text.trim().replace(/^\/+/, "").replace(/\/+$/, "");
  if (name === "") throw new Error(EMPTY_NAME_MESSAGE);
  if (name.includes("\\")) throw new Error(BACKSLASH_MESSAGE);
  if (!name.toLowerCase().endsWith(".md")) name += ".md";
  const segments = name.split("/").map((segment) => segment.trim());
  if (segments.some((segment) => segment === "" || segment.startsWith(".")))
    throw new Error(BAD_SEGMENT_MESSAGE);
  return segments.join("/");
}

/** "Untitled.md" or "Untitled <n>.md" at the top level of a folder. */
export function isUntitledName(relativePath: string): boolean {
  return untitledNamePattern.test(relativePath);
}

/** The first untitled name the listing does not hold yet. */
export function nextUntitledName(
  notes: readonly Pick<LibraryNote, "relativePath">[],
): string {
  const taken = new Set(
    notes.map((note) => note.relativePath).filter(isUntitledName),
  );
  if (!taken.has("Untitled.md")) return "Untitled.md";
  for (let number = 1; ; number++) {
    const name = `Untitled ${number}.md`;
    if (!taken.has(name)) return name;
  }
}
