/**
 * What the application does with notes as files: creating one (named, or
 * untitled), renaming it from the title or the tree, deleting it with an
 * undo, exporting it, revealing it, closing it, and the explicit save. Every
 * failure becomes the action error, except those of the new-note row, which
 * the row shows under its field.
 */
import { createSignal } from "solid-js";
import {
  joinPath,
  noteExistsMessage,
  PINNED_FILE_MOVE_MESSAGE,
  type DocumentPersistence,
  type FileAdapter,
  type FileWritesMode,
  type LibraryNote,
  type LibraryStore,
  type LibrarySource,
  type RecoveryMove,
} from "../../library";
import { findNoteByPath, sameNotePath } from "../../model";
import {
  isUntitledName,
  nextUntitledName,
  normalizeNoteName,
} from "./note-names";
import { noteFromPath } from "../workspace";
import { messageOf } from "../../platform/errors";

export const NO_FOLDER_MESSAGE = "Add a folder to create notes in.";
export const FOLDER_GONE_MESSAGE =
  "Add this folder again before restoring the note.";
export const EXPORT_TITLE = "Export Markdown note";
export const MOVED_TO_TRASH_DURATION_MS = 6000;

/** What a deletion keeps for its undo. */
export type UndoDeleteInfo =
  | { kind: "synced"; sourceId: string; docId: string }
  | { kind: "local"; sourceId: string; relativePath: string; markdown: string };

export interface NoteCommandsOptions {
  store: LibraryStore;
  persistence: DocumentPersistence;
  adapter: () => FileAdapter;
  setActionError: (message: string | undefined) => void;
  translate: (key: string) => string;
  focusEditor: () => void;
  /** Whether the window is narrow enough for the library to be a drawer. */
  narrowWindow: () => boolean;
  openDrawer: () => void;
  closeDrawer: () => void;
  openSettings: (tab: "library") => void;
  showToast: (toast: {
    title: string;
    duration: number;
    action?: { label: string; onClick: () => void };
  }) => void;
  /** The platform's save dialog; it asks before an existing file is replaced. */
  saveDialog: (options: {
    title: string;
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }) => Promise<string | null>;
  /** A plain UTF-8 write at a path the save dialog granted. */
  writeTextFile: (path: string, text: string) => Promise<void>;
  reveal: (path: string) => Promise<void>;
  moveRecoverySnapshot: (
    sourceId: string,
    from: string,
    to: string,
  ) => Promise<RecoveryMove>;
  /** What other services keep of a source leaving the library (its sync, shortcut pairs, sync history). */
  forgetSource?: (sourceId: string) => void;
  /** Restores a deleted document of a linked folder; absent while sync is not part of the build. */
  restoreDeletedNote?: (sourceId: string, docId: string) => Promise<void>;
  /** The running sync session of a linked folder. */
  syncSession?: (sourceId: string) => NoteCommandsSyncSession | undefined;
}

/** What the note commands use of a linked folder's running session. */
export interface NoteCommandsSyncSession {
  docIdForPath(path: string): string | undefined;
  notifyExternalChange(): void;
  renameNote(path: string, newPath: string): Promise<void>;
  deleteNote(path: string): Promise<void>;
  setFileWrites(mode: FileWritesMode): Promise<void>;
}

export type NoteCommands = ReturnType<typeof createNoteCommands>;

export function createNoteCommands(options: NoteCommandsOptions) {
  const { store, persistence: p } = options;
  const [newNoteTarget, setNewNoteTarget] = createSignal<LibrarySource>();
  const [newNoteInitialValue, setNewNoteInitialValue] =
    createSignal("Untitled");
  const [newNoteError, setNewNoteError] = createSignal<string>();
  const [newNoteChooserOpen, setNewNoteChooserOpen] = createSignal(false);
  const [renaming, setRenaming] = createSignal(false);

  const fail = (error: unknown) => options.setActionError(messageOf(error));
  const isOpen = (source: LibrarySource, note: LibraryNote): boolean => {
    const active = p.activeNote();
    return (
      !!active &&
      active.source.id === source.id &&
      active.note.relativePath === note.relativePath
    );
  };
  const listed = (source: LibrarySource, relativePath: string): LibraryNote =>
    store
      .notesFor(source.id)
      .find((note) => note.relativePath === relativePath) ??
    noteFromPath(relativePath);
  /** The source as the library holds it now (a pinned file may have been renamed since). */
  const current = (source: LibrarySource): LibrarySource =>
    store.findSource(source.id) ?? source;

  function closeNewNoteRow(): void {
    setNewNoteTarget(undefined);
    setNewNoteError(undefined);
  }

  // --- new notes --------------------------------------------------------------

  function beginNewNote(
    source?: LibrarySource,
    initialValue = "Untitled",
  ): void {
    const active = p.activeNote();
    const target =
      source ??
      (active?.source.kind === "folder" ? current(active.source) : undefined) ??
      store.folderSources()[0];
    if (!target) {
      options.setActionError(NO_FOLDER_MESSAGE);
      return;
    }
    if (options.narrowWindow()) options.openDrawer();
    setNewNoteError(undefined);
    setNewNoteInitialValue(initialValue);
    setNewNoteTarget(target);
  }

  function openNewNoteChooser(): void {
    if (store.folderSources().length === 0) {
      options.openSettings("library");
      return;
    }
    options.closeDrawer();
    setNewNoteError(undefined);
    setNewNoteChooserOpen(true);
  }

  function chooseNewNoteFolder(source: LibrarySource | undefined): void {
    setNewNoteChooserOpen(false);
    if (source) beginNewNote(source);
  }

  async function submitNewNote(text: string): Promise<void> {
    const target = newNoteTarget();
    if (!target) return;
    if (!(await p.flushBeforeLeaving())) return;
    if (text.trim() === "Untitled") {
      await createUntitledNote(target);
      return;
    }
    let name: string;
    try {
      name = normalizeNoteName(text);
    } catch (error) {
      setNewNoteError(messageOf(error));
      return;
    }
    if (findNoteByPath(store.notesFor(target.id), name)) {
      setNewNoteError(noteExistsMessage(name));
      return;
    }
    try {
      const source = current(target);
      await p.runOwnFileOperation(() =>
        options.adapter().createNote(source, name),
      );
      options.syncSession?.(source.id)?.notifyExternalChange();
      closeNewNoteRow();
      await store.refreshSource(source);
      await p.openNote(source, listed(source, name));
      options.focusEditor();
    } catch (error) {
      setNewNoteError(messageOf(error));
    }
  }

  async function createUntitledNote(target: LibrarySource): Promise<boolean> {
    try {
      if (!(await p.flushBeforeLeaving())) return false;
      const source = current(target);
      const adapter = options.adapter();
      for (const note of store.notesFor(source.id)) {
        if (!isUntitledName(note.relativePath)) continue;
        if ((await adapter.readNote(source, note.relativePath)).trim() !== "")
          continue;
        closeNewNoteRow();
        await p.openNote(source, note);
        options.focusEditor();
        return true;
      }
      const name = nextUntitledName(store.notesFor(source.id));
      await p.runOwnFileOperation(() => adapter.createNote(source, name));
      p.markBlankNewNote(source.id, name);
      closeNewNoteRow();
      await store.refreshSource(source);
      await p.openNote(source, listed(source, name));
      options.focusEditor();
      return true;
    } catch (error) {
      setNewNoteError(messageOf(error));
      fail(error);
      return false;
    }
  }

  // --- renaming ---------------------------------------------------------------

  async function startRenameFromTree(
    source: LibrarySource,
    note: LibraryNote,
  ): Promise<void> {
    await p.openNote(source, note);
    if (isOpen(source, note)) setRenaming(true);
  }

  async function commitNoteRename(text: string): Promise<void> {
    if (!renaming()) return;
    setRenaming(false);
    const active = p.activeNote();
    if (!active) return;
    if (!(await p.flushBeforeLeaving())) return;
    options.setActionError(undefined);
    const source = current(active.source);
    const old = active.note;
    const typed = text.trim();
    if (typed === (source.kind === "file" ? old.name : old.relativePath))
      return;
    let name: string;
    try {
      name = normalizeNoteName(text);
    } catch (error) {
      fail(error);
      return;
    }
    if (source.kind === "file") {
      if (name.includes("/")) {
        options.setActionError(PINNED_FILE_MOVE_MESSAGE);
        return;
      }
      if (name === old.name) return;
      try {
        const path = await p.runOwnFileOperation(() =>
          options.adapter().renameNote(source, "", name),
        );
        await store.updateSourcePath(source.id, path);
        const updated = current(source);
        p.flushEditorValue();
        p.renameActiveNote(
          active,
          updated,
          store.notesFor(updated.id)[0] ?? { name, relativePath: "" },
        );
        store.persist();
      } catch (error) {
        fail(error);
      }
      return;
    }
    if (name === old.relativePath) return;
    if (
      !sameNotePath(name, old.relativePath) &&
      findNoteByPath(store.notesFor(source.id), name)
    ) {
      options.setActionError(noteExistsMessage(name));
      return;
    }
    let move: RecoveryMove;
    try {
      move = await options.moveRecoverySnapshot(
        source.id,
        old.relativePath,
        name,
      );
    } catch (error) {
      fail(error);
      return;
    }
    try {
      const session = options.syncSession?.(source.id);
      const known = session?.docIdForPath(old.relativePath) !== undefined;
      await p.runOwnFileOperation(() =>
        known && session
          ? session.renameNote(old.relativePath, name)
          : options.adapter().renameNote(source, old.relativePath, name).then(() => undefined),
      );
      // A file the session had no document for yet: it learns of it as of an outside change.
      if (!known) session?.notifyExternalChange();
    } catch (error) {
      await move.rollback().catch(() => undefined);
      fail(error);
      return;
    }
    try {
      await move.commit();
    } catch {
      // The note is renamed; a snapshot left under the old name is found by nobody.
    }
    p.forgetBlankNewNote(source.id, old.relativePath);
    p.flushEditorValue();
    p.renameActiveNote(active, source, noteFromPath(name));
    store.persist();
    await store.refreshSource(source);
  }

  function cancelRename(): void {
    setRenaming(false);
  }

  // --- deleting ---------------------------------------------------------------

  function showMovedToTrashToast(undo?: UndoDeleteInfo): void {
    options.showToast({
      title: options.translate("app.toast.movedToTrash"),
      duration: MOVED_TO_TRASH_DURATION_MS,
      ...(undo
        ? {
            action: {
              label: options.translate("app.toast.undo"),
              onClick: () => void undoDelete(undo),
            },
          }
        : {}),
    });
  }

  async function deleteNoteWithUndo(
    given: LibrarySource,
    note: LibraryNote,
  ): Promise<void> {
    const source = current(given);
    const wasOpen = isOpen(source, note);
    if (wasOpen && !(await p.flushBeforeLeaving())) return;
    options.setActionError(undefined);
    const adapter = options.adapter();
    try {
      if (source.kind === "file") {
        await p.runOwnFileOperation(() => adapter.deleteNote(source, ""));
        p.forgetBlankNewNote(source.id, note.relativePath);
        store.removeSource(source.id);
        if (wasOpen) p.clearActiveNote();
        store.persist();
        showMovedToTrashToast();
        return;
      }
      const index = store
        .notesFor(source.id)
        .findIndex((entry) => entry.relativePath === note.relativePath);
      const session = options.syncSession?.(source.id);
      const docId = session?.docIdForPath(note.relativePath);
      const undo: UndoDeleteInfo =
        session && docId !== undefined
          ? { kind: "synced", sourceId: source.id, docId }
          : {
              kind: "local",
              sourceId: source.id,
              relativePath: note.relativePath,
              markdown: await adapter.readNote(source, note.relativePath),
            };
      // Through the session even without a document yet: a look at the folder
      // running meanwhile may be taking the file in, and would write it back.
      await p.runOwnFileOperation(() =>
        session
          ? session.deleteNote(note.relativePath)
          : adapter.deleteNote(source, note.relativePath),
      );
      p.forgetBlankNewNote(source.id, note.relativePath);
      const stillOpen = wasOpen && isOpen(source, note);
      if (stillOpen) p.clearActiveNote();
      store.persist();
      await store.refreshSource(source);
      showMovedToTrashToast(undo);
      if (!stillOpen) return;
      // A listing read before the deletion took effect may still hold the note.
      const notes = store.notesFor(source.id).filter((entry) => entry.relativePath !== note.relativePath);
      const next = notes[Math.min(Math.max(index, 0), notes.length - 1)];
      if (!next) return;
      await p.openNote(source, next);
      // The row or menu item that ran the delete went with the note; the focus would fall to the page.
      options.focusEditor();
    } catch (error) {
      fail(error);
    }
  }

  async function deleteActiveNote(): Promise<void> {
    const active = p.activeNote();
    if (active) await deleteNoteWithUndo(active.source, active.note);
  }

  /**
   * Puts a deleted note's kept text back. The path must still be free: a
   * note created there since is never replaced, the user reads that it exists.
   */
  async function undoDelete(info: UndoDeleteInfo): Promise<void> {
    try {
      if (info.kind === "synced") {
        if (!options.restoreDeletedNote) throw new Error(FOLDER_GONE_MESSAGE);
        await options.restoreDeletedNote(info.sourceId, info.docId);
        return;
      }
      const source = store.findSource(info.sourceId);
      if (!source) {
        options.setActionError(FOLDER_GONE_MESSAGE);
        return;
      }
      const adapter = options.adapter();
      await p.runOwnFileOperation(async () => {
        // Created exclusively first, so a file that took the path meanwhile is refused, never replaced.
        await adapter.createNote(source, info.relativePath);
        try {
          await adapter.writeNote(source, info.relativePath, info.markdown);
        } catch (error) {
          // Nothing of the note went in: the empty file would only block the next try.
          await adapter
            .deleteNote(source, info.relativePath)
            .catch(() => undefined);
          throw error;
        }
      });
      // Put back as a new file: a linked folder's session takes it in as of an outside change.
      options.syncSession?.(source.id)?.notifyExternalChange();
      await store.refreshSource(source);
    } catch (error) {
      fail(error);
    }
  }

  // --- export, reveal, close, save ---------------------------------------------

  async function exportNote(
    given: LibrarySource,
    note: LibraryNote,
  ): Promise<void> {
    try {
      const source = current(given);
      let text: string;
      if (isOpen(source, note)) {
        if (!(await p.flushBeforeLeaving())) return;
        text = p.editorText();
      } else {
        text = await options.adapter().readNote(source, note.relativePath);
      }
      const path = await options.saveDialog({
        title: EXPORT_TITLE,
        defaultPath: note.name || "Note.md",
        filters: [{ name: "Markdown", extensions: ["md"] }],
      });
      if (path === null) return;
      await options.writeTextFile(path, text);
    } catch (error) {
      fail(error);
    }
  }

  async function exportActiveNote(): Promise<void> {
    const active = p.activeNote();
    if (active) await exportNote(active.source, active.note);
  }

  async function revealNote(
    given: LibrarySource,
    note: LibraryNote,
  ): Promise<void> {
    try {
      const source = current(given);
      const path =
        source.kind === "file"
          ? source.path
          : joinPath(source.path, ...note.relativePath.split("/"));
      await options.reveal(path);
    } catch (error) {
      fail(error);
    }
  }

  async function closeActiveNote(): Promise<boolean> {
    return p.closeActiveNote();
  }

  // --- sources -------------------------------------------------------------------

  /**
   * Takes a source out of the library; its files stay on disk. Refused, with
   * the error shown, while the open note of the source has edits that could
   * be neither saved nor kept.
   */
  async function removeSourceFromLibrary(
    source: LibrarySource,
  ): Promise<boolean> {
    if (p.activeNote()?.source.id === source.id) {
      if (!(await p.flushBeforeLeaving())) return false;
      if (p.activeNote()?.source.id === source.id) p.clearActiveNote();
    }
    if (newNoteTarget()?.id === source.id) closeNewNoteRow();
    options.forgetSource?.(source.id);
    store.removeSource(source.id);
    return true;
  }

  async function changeFileWrites(
    source: LibrarySource,
    mode: FileWritesMode,
  ): Promise<void> {
    options.setActionError(undefined);
    try {
      // The running session changes first; the library keeps the mode only once it has.
      await options.syncSession?.(source.id)?.setFileWrites(mode);
      store.setFileWrites(source.id, mode);
    } catch (error) {
      fail(error);
      return;
    }
    if (p.activeNote()?.source.id === source.id)
      await p.fileWritesChanged(mode);
  }

  // One explicit save at a time: a press while one runs waits for it, and
  // every press made meanwhile shares the one save that follows.
  let runningSave: Promise<void> | undefined;
  let followingSave: Promise<void> | undefined;

  function saveNote(): Promise<void> {
    if (!runningSave) {
      runningSave = p.saveWithCheckpoint().finally(() => {
        runningSave = undefined;
      });
      return runningSave;
    }
    followingSave ??= runningSave
      .catch(() => undefined)
      .then(() => {
        followingSave = undefined;
        return p.isDirty() ? saveNote() : undefined;
      });
    return followingSave;
  }

  return {
    newNoteTarget,
    newNoteInitialValue,
    newNoteError,
    newNoteChooserOpen,
    renaming,
    startRename: () => {
      if (p.activeNote()) setRenaming(true);
    },
    cancelRename,
    beginNewNote,
    openNewNoteChooser,
    chooseNewNoteFolder,
    cancelNewNote: closeNewNoteRow,
    submitNewNote,
    createUntitledNote,
    startRenameFromTree,
    commitNoteRename,
    deleteNoteWithUndo,
    deleteActiveNote,
    undoDelete,
    showMovedToTrashToast,
    exportNote,
    exportActiveNote,
    revealNote,
    closeActiveNote,
    saveNote,
    removeSourceFromLibrary,
    changeFileWrites,
  };
}
