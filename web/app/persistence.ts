/**
 * The open note's persistence as the shell drives it: opening a note into
 * the buffers, saving the editor's text 1.5 s after the last change, flushing
 * before anything leaves the note, and the quit handshake. The shell holds
 * the buffers; this module reads and writes them only through `NoteBuffers`.
 */
import {
  createSaveScheduler,
  quitAfterFlush,
  type FileAdapter,
  type LibraryNote,
  type LibrarySource,
  type SaveScheduler,
} from "../library";

export interface ActiveNote {
  source: LibrarySource;
  note: LibraryNote;
}

export interface NoteBuffers {
  activeNote(): ActiveNote | undefined;
  setActiveNote(value: ActiveNote | undefined): void;
  editorText(): string;
  setEditorText(text: string): void;
  savedText(): string;
  setSavedText(text: string): void;
  setLoadingNote(loading: boolean): void;
  setSaving(saving: boolean): void;
  setActionError(message: string | undefined): void;
  /** The editor's current text, taken from the editor when it holds unreported changes. */
  flushEditorValue(): string;
  /** Clears the open note and its buffers. */
  clearActiveNote(): void;
}

export interface NotePersistenceOptions {
  buffers: NoteBuffers;
  adapter: () => FileAdapter;
  /** Runs one of the application's own file writes so the watcher does not take it for an outside change. */
  runOwnFileOperation: <T>(operation: () => Promise<T>) => Promise<T>;
  /** The open note was replaced; the library records it as the last open note. */
  onOpened: () => void;
  confirmQuit: () => Promise<void>;
  saveDelayMs?: number;
}

export interface NotePersistence {
  readonly fileSaveScheduler: SaveScheduler;
  openNote(source: LibrarySource, note: LibraryNote): Promise<void>;
  /** The editor reported new text. */
  noteChanged(text: string): void;
  /** Writes what is unsaved; false when the edits could not be kept. */
  flushActiveNote(): Promise<boolean>;
  saveActiveNote(force?: boolean): Promise<boolean>;
  quitApp(): Promise<void>;
  dispose(): void;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function createNotePersistence(options: NotePersistenceOptions): NotePersistence {
  const { buffers } = options;
  // Opening a note again supersedes a read still running for an earlier one.
  let openToken = 0;

  async function writeActive(force: boolean): Promise<boolean> {
    const active = buffers.activeNote();
    if (!active) return true;
    const text = buffers.editorText();
    if (!force && text === buffers.savedText()) return true;
    buffers.setSaving(true);
    try {
      await options.runOwnFileOperation(() =>
        options.adapter().writeNote(active.source, active.note.relativePath, text),
      );
      // The note may have been switched while the write ran; its buffers are no longer this note's.
      const now = buffers.activeNote();
      if (now && now.source.id === active.source.id && now.note.relativePath === active.note.relativePath) {
        buffers.setSavedText(text);
      }
      return true;
    } catch (error) {
      buffers.setActionError(message(error));
      return false;
    } finally {
      buffers.setSaving(false);
    }
  }

  const fileSaveScheduler = createSaveScheduler({
    ...(options.saveDelayMs === undefined ? {} : { delay: options.saveDelayMs }),
    shouldSave: () => buffers.activeNote() !== undefined && buffers.editorText() !== buffers.savedText(),
    save: () => writeActive(false),
    onError: (error) => buffers.setActionError(message(error)),
  });

  async function flushActiveNote(): Promise<boolean> {
    if (!buffers.activeNote()) return true;
    buffers.flushEditorValue();
    return fileSaveScheduler.flush();
  }

  return {
    fileSaveScheduler,
    async openNote(source, note) {
      const current = buffers.activeNote();
      if (current && current.source.id === source.id && current.note.relativePath === note.relativePath) return;
      if (!(await flushActiveNote())) return;
      const token = ++openToken;
      buffers.setLoadingNote(true);
      buffers.setActionError(undefined);
      try {
        const text = await options.adapter().readNote(source, note.relativePath);
        if (token !== openToken) return;
        fileSaveScheduler.cancel();
        buffers.clearActiveNote();
        buffers.setEditorText(text);
        buffers.setSavedText(text);
        buffers.setActiveNote({ source, note });
        options.onOpened();
      } catch (error) {
        if (token === openToken) buffers.setActionError(message(error));
      } finally {
        if (token === openToken) buffers.setLoadingNote(false);
      }
    },
    noteChanged(text) {
      if (text === buffers.editorText()) return;
      buffers.setEditorText(text);
      fileSaveScheduler.schedule();
    },
    flushActiveNote,
    saveActiveNote: (force = false) => writeActive(force),
    async quitApp() {
      await quitAfterFlush({
        flush: flushActiveNote,
        cleanup: async () => undefined,
        confirm: options.confirmQuit,
        onError: (text) => buffers.setActionError(text),
      });
    },
    dispose() {
      fileSaveScheduler.cancel();
    },
  };
}
