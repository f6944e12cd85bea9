/**
 * Creating the note behind a link that points nowhere (an unresolved link,
 * a link or person suggestion). The note file is created exclusively, so an
 * existing file is never emptied; the editor is asked to point its pending
 * link at the note only once the file exists, and until the editor has taken
 * the link, a failure moves the file this call made to the Trash. A note that
 * already existed is reused and never removed, nor is anything once the link
 * is committed.
 */
import type { CreateNoteRequest } from "../../editor/datesuggestions";
import type { FileAdapter, LibraryNote, LibrarySource } from "../../library";
import {
  entriesInSource,
  findNoteByPath,
  normalizeLinkPath,
  personNoteTemplate,
  planNewNotePath,
  type NoteIndexEntry,
} from "../../model";
import type { EditorCommitResult } from "./commits";
import { noteFromPath } from "../workspace";
import { messageOf } from "../../platform/errors";

export const NO_FOLDER_FOR_LINKED_NOTE = "Add a folder before creating linked notes.";
export const INVALID_CREATED_LINK = "The note link is invalid.";
export const STALE_CREATED_LINK = "That note link changed before it could be created. Try again.";
export const UNSAVED_CREATED_LINK = "Could not save the updated note link.";

export interface LinkedNoteOptions {
  /** The open note's source as the library has it now, or nothing. */
  activeSource(): LibrarySource | undefined;
  /** Names the open note ("<source id>:<relative path>"), or nothing when none is open. */
  openNoteKey(): string | undefined;
  sources(): readonly LibrarySource[];
  notesFor(sourceId: string): readonly LibraryNote[];
  /** The index entries of every source (ids are "<source id>:<relative path>"). */
  indexEntries(): readonly NoteIndexEntry[];
  adapter(): FileAdapter;
  /** Runs a write of the app's own, so the watcher does not report it as an outside change. */
  runOwnFileOperation<T>(operation: () => Promise<T>): Promise<T>;
  /** Tells the folder's running sync session, if any, that its files changed outside it. */
  notifyExternalChange?(sourceId: string): void;
  /**
   * Moves a note's file to the Trash through the folder's running sync
   * session, if any, so a file it took in meanwhile is not written back; the
   * adapter's delete when absent.
   */
  deleteNote?(source: LibrarySource, relativePath: string): Promise<void>;
  refreshSource(source: LibrarySource): Promise<void>;
  /** Asks the editor to point the pending link at `target`; resolves with the editor's answer. */
  requestLink(sessionId: string, target: string): Promise<EditorCommitResult>;
  /** Writes the open note; false when that failed. */
  flushActiveNote(): Promise<boolean>;
  openNote(source: LibrarySource, note: LibraryNote): Promise<void>;
  setActionError(message: string): void;
}

/** The folder a linked note goes to: the open note's, else the library's first folder. */
function targetFolder(options: LinkedNoteOptions): LibrarySource | undefined {
  const active = options.activeSource();
  if (active?.kind === "folder") return active;
  return options.sources().find((source) => source.kind === "folder");
}

function findNote(options: LinkedNoteOptions, source: LibrarySource, relativePath: string): LibraryNote | undefined {
  return findNoteByPath(options.notesFor(source.id), relativePath);
}

export function createLinkedNoteCreator(options: LinkedNoteOptions): (request: CreateNoteRequest) => Promise<void> {
  return async ({ name, type, sessionId }) => {
    // The link lives in the editor of the note open now; once another note is open (or none),
    // that editor is gone and can never take the link.
    const linkNote = options.openNoteKey();
    const source = targetFolder(options);
    if (!source) {
      options.setActionError(NO_FOLDER_FOR_LINKED_NOTE);
      return;
    }
    const planned = planNewNotePath(name, type, entriesInSource(options.indexEntries(), source.id));
    let note = findNote(options, source, planned.path);
    let created = false;
    let committed = false;
    try {
      if (!note) {
        const adapter = options.adapter();
        // Fails when anything already lies at the path: that file is never emptied or removed.
        await options.runOwnFileOperation(() => adapter.createNote(source, planned.path));
        created = true;
        if (type === "person") {
          await options.runOwnFileOperation(() => adapter.writeNote(source, planned.path, personNoteTemplate(name)));
        }
        options.notifyExternalChange?.(source.id);
        await options.refreshSource(source);
        note = findNote(options, source, planned.path);
      }

      if (options.openNoteKey() !== linkNote) throw new Error(STALE_CREATED_LINK);
      const result = await options.requestLink(sessionId, normalizeLinkPath(planned.path));
      if (result.state === "invalid") throw new Error(result.reason || INVALID_CREATED_LINK);
      if (result.state !== "success") throw new Error(STALE_CREATED_LINK);
      committed = true;

      if (!(await options.flushActiveNote())) throw new Error(UNSAVED_CREATED_LINK);
      await options.openNote(source, note ?? noteFromPath(planned.path));
    } catch (error) {
      if (created && !committed) {
        try {
          const adapter = options.adapter();
          await options.runOwnFileOperation(() =>
            options.deleteNote ? options.deleteNote(source, planned.path) : adapter.deleteNote(source, planned.path),
          );
          await options.refreshSource(source);
        } catch {
          // The note stays where it is; the user sees the first failure, not this one.
        }
      }
      options.setActionError(messageOf(error));
    }
  };
}

/**
 * The created links waiting for the editor's answer. The editor of the open
 * note answers each one, but a note that changes or closes takes its editor
 * with it: `abandon` then answers every waiting link as stale, so no creation
 * waits for an editor that is gone.
 */
export function createCreatedLinkRequests(show: (request: { id: string; target: string } | undefined) => void) {
  const waiting = new Map<string, (result: EditorCommitResult) => void>();
  const settle = (id: string, result: EditorCommitResult): boolean => {
    const waiter = waiting.get(id);
    if (!waiter) return false;
    waiting.delete(id);
    show(undefined);
    waiter(result);
    return true;
  };
  return {
    request(id: string, target: string): Promise<EditorCommitResult> {
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        show({ id, target });
      });
    },
    /** Hands the editor's answer to its waiter; false when nothing waits for `id`. */
    answer: settle,
    abandon(): void {
      for (const id of [...waiting.keys()]) settle(id, { state: "stale" });
    },
  };
}
