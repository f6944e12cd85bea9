/**
 * The two inputs of a link comparison: the folder's notes as texts with
 * their hashes, and every note of the workspace, live and deleted.
 */
import type { FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import type { ApiClient } from "./api";
import { contentHash } from "../model/hash";
import type { LocalNoteText } from "./linkplan";
import type { SnapshotNote } from "./records";

/**
 * Every note of the folder, read in parallel (strict UTF-8). A note that
 * cannot be read (not UTF-8, a folder at its name) is left out: sync leaves
 * such a file as it is, and one of them holds up none of the others.
 */
export async function readLocalNoteTexts(adapter: FileAdapter, source: LibrarySource): Promise<LocalNoteText[]> {
  const notes = await adapter.listNotes(source);
  const texts = await Promise.all(
    notes.map(async (note): Promise<LocalNoteText | undefined> => {
      try {
        const text = await adapter.readNote(source, note.relativePath);
        return { path: note.relativePath, text, hash: contentHash(text) };
      } catch {
        return undefined;
      }
    }),
  );
  return texts.filter((text) => text !== undefined);
}

/**
 * The workspace's notes, live ones then deleted ones page by page. A page
 * that is not `incomplete` is the last; so is an incomplete page without a
 * cursor.
 */
export async function loadWorkspaceSnapshot(api: ApiClient, workspaceId: string): Promise<SnapshotNote[]> {
  const all: SnapshotNote[] = [];
  let cursor: string | undefined;
  for (;;) {
    const page = await api.mobile.workspaceSnapshot(
      cursor === undefined ? { workspaceId, includeDeleted: true } : { workspaceId, cursor, includeDeleted: true },
    );
    all.push(...page.notes, ...page.deleted);
    if (!page.incomplete || !page.nextCursor) return all;
    cursor = page.nextCursor;
  }
}
