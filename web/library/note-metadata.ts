/**
 * What the library's index keeps of a note's text, computed in one place
 * for the page's own thread and for the metadata workers.
 */
import { extractNoteTags, readNoteMetadata } from "../model";

/** The icon (only when valid), aliases, person flag and tags of a note. */
export interface IndexedMetadata {
  icon?: string;
  aliases: string[];
  person: boolean;
  tags: string[];
}

/** Throws when the text cannot be used. */
export function indexedMetadataOf(text: string): IndexedMetadata {
  const metadata = readNoteMetadata(text);
  const indexed: IndexedMetadata = { aliases: metadata.aliases, person: metadata.person, tags: extractNoteTags(text) };
  if (metadata.icon !== undefined) indexed.icon = metadata.icon;
  return indexed;
}

/** Whether `value` has the shape `indexedMetadataOf` gives. */
export function isIndexedMetadata(value: unknown): value is IndexedMetadata {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  const strings = (member: unknown): boolean => Array.isArray(member) && member.every((item) => typeof item === "string");
  return (
    (record.icon === undefined || typeof record.icon === "string") &&
    strings(record.aliases) &&
    typeof record.person === "boolean" &&
    strings(record.tags)
  );
}

/** Extracts the metadata of several texts elsewhere; one answer per text, nothing where it failed. */
export type MetadataExtractor = (texts: readonly string[]) => Promise<(IndexedMetadata | undefined)[]>;
