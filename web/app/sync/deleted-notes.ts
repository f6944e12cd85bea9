/**
 * The recently deleted notes of every linked folder, as the Library tab
 * lists them.
 */
import type { LibrarySource } from "../../library";
import type { DeletedWorkspaceNote } from "../../sync/session";

/** A deleted workspace note with the folder it belongs to. */
export interface DeletedNoteRow extends DeletedWorkspaceNote {
  sourceId: string;
  workspaceName: string;
}

/** Every folder's deleted notes: folders in library order, each folder's newest first. */
export function deletedNotesOf(
  sources: readonly LibrarySource[],
  bySource: ReadonlyMap<string, readonly DeletedWorkspaceNote[]>,
): DeletedNoteRow[] {
  return sources.flatMap((source) => {
    const notes = bySource.get(source.id) ?? [];
    const workspaceName = source.sync?.workspaceName || source.name;
    return [...notes]
      .sort((a, b) => b.deletedAt - a.deletedAt)
      .map((note) => ({ ...note, sourceId: source.id, workspaceName }));
  });
}
