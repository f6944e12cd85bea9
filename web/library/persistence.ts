/**
 * Document persistence of the open note: the three text buffers (the
 * editor's text, the text last read from or written to the file, the text
 * last exchanged with the note's workspace document), the file save 1500 ms
 * and the recovery snapshot 1000 ms after the last change, the flushes
 * before the note is left and before quitting, recovered edits, outside
 * changes of the open file, and blank new notes going to the Trash.
 *
 * Plain logic over the library store, the file adapter and the recovery
 * snapshots; the application shell renders what it publishes and calls its
 * operations. Every step that waits checks that the same note is still open
 * before it touches the buffers or the notices.
 */
import { extractNoteTags, readNoteMetadata } from "../model";
import { isBlank } from "../model/text";
import { contentHash } from "../model/hash";
import { forgetLongTexts } from "../model/longtexts";
import { type FileAdapter, notePath } from "./file-adapter";
import { fileNameFromPath } from "./paths";
import type { RecoveredEdits, RecoverySnapshot, RecoverySnapshots } from "./recovery";
import {
  createGenerationCounter,
  createSaveScheduler,
  flushBeforeRelaunch,
  flushUnsavedEdits,
  type FlushTargets,
  quitAfterFlush,
} from "./scheduler";
import type { ActiveNoteRef, FileWritesMode, LibraryNote, LibrarySource } from "./state";
import type { LibraryStore, ObservableValue, ValueFactory } from "./store";
import { messageOf } from "../platform/errors";

/** The note open in the editor. */
export interface ActiveNote {
  source: LibrarySource;
  note: LibraryNote;
}

/** The open file changed outside the application while it had unsaved edits. */
export interface ExternalChangeNotice {
  /** The file's new text. */
  markdown: string;
  /**
   * The editor took recovered edits (Restore) over a file that had changed
   * since they were made; the file keeps its newer text until Reload or
   * Keep mine.
   */
  restored?: true;
}

/** Recovered edits of an earlier run, offered with Restore and Discard. */
export interface RecoveryNotice extends RecoverySnapshot {
  /** The file is known to differ from the text the edits were typed over. */
  fileChanged: boolean;
}

/** What persistence needs of the mounted editor. */
export interface EditorValueSource {
  /** The editor's current Markdown, including changes it has not reported yet. */
  flushValue(): string;
}

/** How a push of the open note's text into its workspace document went. */
export interface PushedContent {
  /** The text pushed. */
  text: string;
  /** The document's text when the push ran. */
  before: string;
  /** The document's text after it. */
  result: string;
}

/** A folder's running sync session, as the open note's persistence uses it. */
export interface NoteSyncSession {
  /** `base`: the document text `text` was edited from; a change that reached the document since is merged, not undone. */
  updateNoteContent(relativePath: string, text: string, base?: string): Promise<void>;
  /** Writes every document of the workspace to its file. */
  materializeFiles(): Promise<void>;
  notifyExternalChange(): void;
  /** Is this text of the file the session's own write? */
  isSelfWrite(relativePath: string, text: string): boolean;
  /** Records a version of the note; nothing when the session knows no document for it. */
  checkpoint?(relativePath: string, markdown: string): Promise<void> | undefined;
  /** Moves the note's file to the Trash as a deletion the other devices learn too. */
  deleteNote?(relativePath: string): Promise<void>;
}

/** The running sync sessions; `syncOff` until sync runs. */
export interface NoteSyncSessions {
  session(sourceId: string): NoteSyncSession | undefined;
  /** Three-way merge of the editor's text with a remote text. */
  mergeMarkdown(base: string, mine: string, theirs: string): string;
}

export const syncOff: NoteSyncSessions = {
  session: () => undefined,
  mergeMarkdown: (_base, mine) => mine,
};

export interface DocumentPersistenceOptions {
  store: LibraryStore;
  /** The file adapter; nothing until start-up has made it. */
  adapter: () => FileAdapter | undefined;
  snapshots: Pick<RecoverySnapshots, "readRecoverySnapshot" | "saveRecoverySnapshot" | "discardRecoverySnapshot">;
  /** The shell's "confirm_quit". */
  confirmQuit: () => Promise<void>;
  sync?: NoteSyncSessions;
  /** The application's last action error; its own value when absent. */
  actionError?: ObservableValue<string | undefined>;
  /** The observer mechanism of the published state; plain values when absent. */
  createValue?: ValueFactory;
  /** Called when the editor's text is replaced by something other than the editor (reload, restore, outside change). */
  onEditorTextReplaced?: (text: string) => void;
  /** Runs before the buffer handling of an outside change (the shell drops its attachment caches). */
  beforeExternalChange?: (sourceId: string) => void;
  closeLibraryDrawer?: () => void;
  /**
   * Runs a group of state changes as one for the observers (the shell's
   * batch): the editor of a newly opened note must mount on that note's
   * text, never on the previous note's.
   */
  transaction?: (changes: () => void) => void;
  /** A version checkpoint refused as too large. */
  onVersionTooLarge?: () => void;
  now?: () => number;
}

/** The status line's key, first that applies. */
export type PersistenceStatus =
  | "app.status.loading"
  | "app.status.saving"
  | "app.status.missing"
  | "app.status.externalChange"
  | "app.status.recovery"
  | "app.status.syncing"
  | "app.status.syncedFilesEdited"
  | "app.status.edited"
  | "app.status.saved"
  | "app.status.noNote"
  | "app.status.noSources";

export const FILE_SAVE_DELAY_MS = 1500;
export const CRDT_PUSH_DELAY_MS = 500;
export const SNAPSHOT_DELAY_MS = 1000;
/** How long the open note's saves and snapshots wait at most for its recovery check to answer. */
export const RECOVERY_CHECK_WAIT_MS = 10_000;

/** Leaving a note whose edits could be neither saved nor kept as a snapshot. */
export const leaveFlushFailedMessage =
  "Tarnel could not save or recover unsaved edits. Free disk space and try again.";
export const createdLinkFlushFailedMessage = "Could not save the updated note link.";
export const versionRestoreFlushFailedMessage =
  "Could not save the current note before restoring. Nothing was changed.";
/** Restore over typing that could not reach the file first: that typing would have nowhere to stay. */
export const restoreNeedsSaveMessage =
  "Could not restore the recovered changes: save this note first, so its newer text is kept.";

/** The note key of `blankNewNotes` and of the editor's note index. */
export function noteKey(sourceId: string, relativePath: string): string {
  return `${sourceId}:${relativePath}`;
}

const plainValue: ValueFactory = <T>(initial: T): ObservableValue<T> => {
  let value = initial;
  return {
    get: () => value,
    set: (next) => {
      value = next;
    },
  };
};

function sameNote(a: ActiveNote | undefined, b: ActiveNote | undefined): boolean {
  return !!a && !!b && a.source.id === b.source.id && a.note.relativePath === b.note.relativePath;
}

export type DocumentPersistence = ReturnType<typeof createDocumentPersistence>;

export function createDocumentPersistence(options: DocumentPersistenceOptions) {
  const { store, snapshots } = options;
  const createValue = options.createValue ?? plainValue;
  const sync = options.sync ?? syncOff;
  const now = options.now ?? Date.now;
  const transaction = options.transaction ?? ((changes: () => void) => changes());

  const activeNote = createValue<ActiveNote | undefined>(undefined);
  // Counts the notes opened: the open note keeps its number through a rename or move, so its editor stays.
  const opened = createValue(0);
  const editorText = createValue("");
  const savedText = createValue("");
  const crdtText = createValue("");
  const loading = createValue(false);
  const saving = createValue(false);
  const externalChangeNotice = createValue<ExternalChangeNotice | undefined>(undefined);
  const recoveryNotice = createValue<RecoveryNotice | undefined>(undefined);
  // The open note's file is gone (deleted or moved outside the application):
  // nothing writes it again until the person chooses to keep the note.
  const missingFileNotice = createValue(false);
  const actionError = options.actionError ?? createValue<string | undefined>(undefined);

  const generation = createGenerationCounter();
  const blankNewNotes = new Set<string>();
  let editorHandle: EditorValueSource | undefined;
  let saveNumber = 0;
  let openNumber = 0;
  let ownFileOperations = 0;
  let snapshotTimer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  // The open note's check for a snapshot a run before left (at most
  // `RECOVERY_CHECK_WAIT_MS` long for what waits for it). The note shows
  // before it answers; its saves and snapshots wait for it, so neither can
  // write over a snapshot not yet read or leave its edits out.
  let recoveryCheck: Promise<void> = Promise.resolve();

  const setError = (message: string | undefined): void => actionError.set(message);
  const isOpen = (note: ActiveNote): boolean => sameNote(activeNote.get(), note);
  const isDirty = (): boolean => editorText.get() !== savedText.get();
  const isDesktop = (): boolean => options.adapter()?.kind === "desktop";
  const sessionOf = (sourceId: string): NoteSyncSession | undefined => sync.session(sourceId);

  function requireAdapter(): FileAdapter {
    const adapter = options.adapter();
    if (!adapter) throw new Error("The file adapter is not ready yet.");
    return adapter;
  }

  /** The source as the store has it now: its path may have moved since the note was opened. */
  function currentSource(note: ActiveNote): LibrarySource {
    return store.findSource(note.source.id) ?? note.source;
  }

  function needsCrdtPush(): boolean {
    const active = activeNote.get();
    return !!active && !!sessionOf(active.source.id) && editorText.get() !== crdtText.get();
  }

  function activeFileWrites(): FileWritesMode {
    const active = activeNote.get();
    if (!active || active.source.kind === "file") return "auto";
    return store.findSource(active.source.id)?.fileWrites ?? "auto";
  }

  function setCrdtText(text: string): void {
    generation.advance();
    crdtText.set(text);
    baseUnknown = false;
    documentMadeFrom = undefined;
  }

  function replaceEditorText(text: string): void {
    editorText.set(text);
    options.onEditorTextReplaced?.(text);
  }

  // Sources whose watch reported while an own file operation ran. The report
  // may be of an outside write that landed meanwhile: the save of the open
  // note compares its file with what it wrote once the write is over.
  const reportedDuringOwnOperations = new Set<string>();

  async function runOwnFileOperation<T>(operation: () => Promise<T>): Promise<T> {
    ownFileOperations += 1;
    try {
      return await operation();
    } finally {
      ownFileOperations -= 1;
    }
  }

  const fileSaveScheduler = createSaveScheduler({
    delay: FILE_SAVE_DELAY_MS,
    shouldSave: () =>
      !!activeNote.get() && isDirty() && !externalChangeNotice.get() && !missingFileNotice.get() && activeFileWrites() === "auto",
    save: () => saveActiveNote(),
    onError: (error) => setError(messageOf(error)),
  });

  const crdtPushScheduler = createSaveScheduler({
    delay: CRDT_PUSH_DELAY_MS,
    shouldSave: needsCrdtPush,
    save: pushToWorkspaceDocument,
    onError: (error) => setError(messageOf(error)),
  });

  function stopSnapshotTimer(): void {
    if (snapshotTimer !== undefined) clearTimeout(snapshotTimer);
    snapshotTimer = undefined;
  }

  /** The scheduling step: every change restarts all three timers, so each fires after a pause. */
  function reschedule(): void {
    if (disposed) return;
    fileSaveScheduler.schedule();
    crdtPushScheduler.schedule();
    stopSnapshotTimer();
    if (isDesktop() && activeNote.get() && isDirty()) {
      snapshotTimer = setTimeout(() => {
        snapshotTimer = undefined;
        void snapshotActiveNote();
      }, SNAPSHOT_DELAY_MS);
    }
  }

  // The folder's file-writes setting decides whether the autosave runs.
  let knownSources = store.sources();
  const unsubscribe = store.subscribe(() => {
    const sources = store.sources();
    if (sources === knownSources) return;
    knownSources = sources;
    if (activeNote.get() && isDirty() && !externalChangeNotice.get()) reschedule();
  });

  /**
   * Pushes of the open note go one at a time, and each takes the editor's
   * text together with its base (`crdtText`) only when its turn comes. A
   * push sent while an earlier one is out would carry a base the document
   * has already left with this page's own edits, and merging against it
   * would repeat them. Answers the document's text after the push, or
   * nothing when there was no push (another note open, no session).
   */
  let pushQueue: Promise<unknown> = Promise.resolve();
  let lastPush: PushedContent | undefined;
  // Set when a push found no document to take it: `crdtText` then holds text
  // no document has seen, and the document the session later makes from the
  // file may hold less. A merge against it would undo typing, so the next
  // push carries no base and the document takes the editor's text as it is.
  let baseUnknown = false;
  let pushCarriesBase = true;
  // The text the session made the note's document from, heard of while a push
  // was out: if that push found no document, this is the base from then on.
  let documentMadeFrom: string | undefined;

  /**
   * What the document held when the editor's text was last in step with it:
   * the base of a merge with a change from another device. After a push that
   * found no document that is not the text pushed but the file's: the session
   * makes the note's document from the file, and tells the page from which
   * text (`receiveDocumentMade`); until then the saved file stands in for it.
   */
  function remoteMergeBase(): string {
    return baseUnknown ? savedText.get() : crdtText.get();
  }
  function pushActiveNote(active: ActiveNote): Promise<string | undefined> {
    const run = pushQueue.then(async (): Promise<string | undefined> => {
      for (;;) {
        const session = sessionOf(active.source.id);
        if (!isOpen(active) || !session) return undefined;
        const text = editorText.get();
        const base = crdtText.get();
        if (text === base && !baseUnknown) return base;
        const captured = generation.capture();
        lastPush = undefined;
        pushCarriesBase = !baseUnknown;
        await session.updateNoteContent(active.note.relativePath, text, pushCarriesBase ? base : undefined);
        // A session that reports its pushes has set the buffer already.
        const reported = lastPush as PushedContent | undefined;
        if (reported) return reported.result;
        if (!isOpen(active) || !generation.commit(captured)) return text;
        if (documentMadeFrom === undefined) {
          crdtText.set(text);
          baseUnknown = true;
          reschedule();
          return text;
        }
        // The document was made while this push looked for it: the text goes
        // into it now, merged against what it was made from.
        setCrdtText(documentMadeFrom);
      }
    });
    pushQueue = run.catch(() => undefined);
    return run;
  }

  async function pushToWorkspaceDocument(): Promise<boolean> {
    const active = activeNote.get();
    if (!active || !sessionOf(active.source.id)) return true;
    try {
      await pushActiveNote(active);
      return true;
    } catch (error) {
      setError(messageOf(error));
      return false;
    }
  }

  /** The recovered edits of the open note still waiting for Restore or Discard, as stored. */
  function pendingRecovered(): RecoveredEdits | undefined {
    const notice = recoveryNotice.get();
    if (!notice) return undefined;
    const edits: RecoveredEdits = { markdown: notice.markdown, savedAt: notice.savedAt };
    if (notice.fileHash !== undefined) edits.fileHash = notice.fileHash;
    return edits;
  }

  async function snapshotActiveNote(): Promise<boolean> {
    await recoveryCheck;
    const active = activeNote.get();
    if (!isDesktop() || !active || !isDirty()) return true;
    const recovered = pendingRecovered();
    try {
      await snapshots.saveRecoverySnapshot(active.source.id, {
        relativePath: active.note.relativePath,
        markdown: editorText.get(),
        savedAt: now(),
        fileHash: contentHash(savedText.get()),
        ...(recovered ? { recovered } : {}),
      });
      return true;
    } catch (error) {
      setError(messageOf(error));
      return false;
    }
  }

  /**
   * The file holds the editor's text: the snapshot goes, unless recovered
   * edits still wait for an answer; then it holds only those again.
   */
  async function settleSnapshot(active: ActiveNote): Promise<void> {
    await recoveryCheck;
    const recovered = isOpen(active) ? pendingRecovered() : undefined;
    const { relativePath } = active.note;
    if (!recovered) {
      await snapshots.discardRecoverySnapshot(active.source.id, relativePath);
      return;
    }
    await snapshots.saveRecoverySnapshot(active.source.id, { relativePath, ...recovered }).catch((error: unknown) => {
      // The snapshot written before still holds them, beside what was typed since.
      if (isOpen(active)) setError(messageOf(error));
    });
  }

  function flushActiveNoteSnapshot(): Promise<boolean> {
    stopSnapshotTimer();
    return snapshotActiveNote();
  }

  function flushEditorValue(): string {
    const text = editorHandle ? editorHandle.flushValue() : editorText.get();
    if (text !== editorText.get()) {
      editorText.set(text);
      reschedule();
    }
    return text;
  }

  const flushTargets: FlushTargets = {
    flushCrdt: () => crdtPushScheduler.flush(),
    // Counts only when the file now holds the editor's text: a save withheld by an
    // outside-change notice or manual file writes keeps nothing, the snapshot must.
    flushNote: async () => (await fileSaveScheduler.flush()) && !(activeNote.get() && isDirty()),
    flushRecovery: flushActiveNoteSnapshot,
  };

  /** True when the open note's edits are in its file or in a recovery snapshot. */
  function flushActiveNote(): Promise<boolean> {
    flushEditorValue();
    return flushUnsavedEdits(flushTargets);
  }

  /**
   * The flush every action that leaves the open note checks (switching,
   * closing, exporting, creating a note, removing a source): on false the
   * action stays on the note and the error is shown.
   */
  async function flushBeforeLeaving(): Promise<boolean> {
    if (!activeNote.get()) return true;
    if (await flushActiveNote()) return true;
    setError(leaveFlushFailedMessage);
    return false;
  }

  /**
   * Saves run one after another: an explicit save pressed while the
   * autosave writes waits for it and then writes the text of that moment,
   * so an older text can never land on disk after a newer one.
   */
  let saveQueue: Promise<unknown> = Promise.resolve();
  function saveActiveNote(force = false): Promise<boolean> {
    return queueSave(force, false);
  }

  function queueSave(force: boolean, recreate: boolean): Promise<boolean> {
    const run = saveQueue.then(() => writeActiveNote(force, recreate));
    saveQueue = run.catch(() => undefined);
    return run;
  }

  /**
   * Whether the open note's file is still there. A path that cannot be
   * examined counts as gone: writing it could create what is not known to
   * exist any more. So does a folder put in the note's place: it can be
   * neither read nor written as the note.
   */
  async function fileIsThere(active: ActiveNote): Promise<boolean> {
    const source = currentSource(active);
    const info = await requireAdapter().stat(notePath(source, active.note.relativePath));
    return info !== undefined && !info.isDirectory;
  }

  /**
   * Writes the open note's file. Only `recreate` (the person chose to keep a
   * note whose file went away) writes a file that is not there: any other
   * save of a missing file would silently bring back what was deleted or
   * moved outside the application.
   */
  async function writeActiveNote(force: boolean, recreate: boolean): Promise<boolean> {
    await recoveryCheck;
    const active = activeNote.get();
    if (!active || (!isDirty() && !recreate)) return true;
    if (externalChangeNotice.get() && !force) return false;
    if (missingFileNotice.get() && !recreate) return false;
    const number = ++saveNumber;
    saving.set(true);
    setError(undefined);
    const { relativePath } = active.note;
    const sourceId = active.source.id;
    let text = editorText.get();
    const session = sessionOf(sourceId);
    try {
      if (session && text !== crdtText.get()) {
        // The file takes the document's text after the push: the sync engine
        // writes that text too, and a merge may have added to what was typed.
        text = (await pushActiveNote(active)) ?? text;
        // Renamed or deleted while the push waited: writing the old path would bring the note back there.
        if (!isOpen(active)) return true;
      }
      // With manual file writes the engine writes the documents to their files; a note
      // no document took yet (the push found none) has nothing there, so its file is
      // written here as in a folder without sync.
      if (session && activeFileWrites() === "manual" && !baseUnknown) {
        await runOwnFileOperation(() => session.materializeFiles());
      } else {
        const source = currentSource(active);
        if (!recreate && !(await fileIsThere(active))) {
          if (isOpen(active)) missingFileNotice.set(true);
          reschedule();
          return false;
        }
        await runOwnFileOperation(() => requireAdapter().writeNote(source, relativePath, text));
      }
      const metadata = readNoteMetadata(text);
      store.updateNoteMetadata(sourceId, relativePath, {
        aliases: metadata.aliases,
        icon: metadata.icon,
        person: metadata.person,
        tags: extractNoteTags(text),
      });
      if (isOpen(active)) {
        savedText.set(text);
        externalChangeNotice.set(undefined);
        missingFileNotice.set(false);
        // Recovered edits stay offered: saving what was typed since does not answer them.
        reschedule();
        if (editorText.get() === text) await settleSnapshot(active);
        else await snapshotActiveNote();
      }
      session?.notifyExternalChange();
      // The folder reported while the file was written: compare the file with
      // what was written before the next save can go over an outside write.
      if (reportedDuringOwnOperations.delete(sourceId)) await takeUpOutsideChange(sourceId);
      return true;
    } catch (error) {
      if (isOpen(active)) setError(messageOf(error));
      return false;
    } finally {
      if (number === saveNumber) saving.set(false);
    }
  }

  /** The explicit save (Mod+S, the top bar's Save), followed by a version checkpoint of a synced note. */
  async function saveWithCheckpoint(): Promise<void> {
    flushEditorValue();
    await crdtPushScheduler.flush();
    if (!(await saveActiveNote(true))) return;
    const active = activeNote.get();
    // The folder may have been linked since the note was opened.
    if (!active || !currentSource(active).sync) return;
    const pending = sessionOf(active.source.id)?.checkpoint?.(active.note.relativePath, savedText.get());
    pending?.catch((error: unknown) => {
      if ((error as { code?: unknown } | null)?.code === "PAYLOAD_TOO_LARGE") options.onVersionTooLarge?.();
    });
  }

  /**
   * Moves a note created blank in this run to the Trash when it is still
   * blank: its file and the editor's last text of it (`lastText`) alike, so
   * edits kept only in a snapshot are never thrown away with it.
   */
  async function discardBlankNewNote(note: ActiveNote, lastText: string): Promise<boolean> {
    const key = noteKey(note.source.id, note.note.relativePath);
    if (!blankNewNotes.has(key) || !isBlank(lastText)) return false;
    try {
      const adapter = requireAdapter();
      const source = currentSource(note);
      const text = await adapter.readNote(source, note.note.relativePath);
      // Opened again and typed into while the file was read.
      if (!isBlank(text) || (isOpen(note) && !isBlank(editorText.get()))) return false;
      // In a linked folder the file's document goes too: a file only moved
      // away under sync would be written back, and stay on the other devices.
      const session = sessionOf(note.source.id);
      await runOwnFileOperation(() =>
        session?.deleteNote ? session.deleteNote(note.note.relativePath) : adapter.deleteNote(source, note.note.relativePath),
      );
      blankNewNotes.delete(key);
      await snapshots.discardRecoverySnapshot(note.source.id, note.note.relativePath);
      return true;
    } catch {
      return false;
    }
  }

  function leaveBlankNewNote(note: ActiveNote, lastText: string): Promise<void> {
    return discardBlankNewNote(note, lastText).then(async (trashed) => {
      const source = store.findSource(note.source.id);
      if (trashed && source) await store.refreshSource(source);
    });
  }

  /**
   * Opens a note. Leaving another note first flushes it; when its edits could
   * be neither saved nor kept, the open note stays and the error is shown.
   * With `early` (the last note reopened before its source is listed) a note
   * that cannot be read stays closed without an error shown, and the note's
   * icon is read from its text as its listing would give it.
   */
  async function openNote(source: LibrarySource, note: LibraryNote, early = false): Promise<void> {
    let target: ActiveNote = { source, note };
    const number = ++openNumber;
    const latest = (): boolean => number === openNumber;
    const previous = activeNote.get();
    // Opening the open note again (its row, a link to itself, the chooser)
    // keeps its editor and buffers: reading the file into them would throw
    // away what was typed and not yet saved. Outside changes of the file
    // come in through `handleExternalChange`. Only its record may be newer.
    if (previous && sameNote(previous, target)) {
      if (previous.note !== note || previous.source !== source) activeNote.set(target);
      // An open of another note still reading is overtaken by this one.
      loading.set(false);
      return;
    }
    if (previous && !(await flushBeforeLeaving())) return;
    if (!latest()) return;
    loading.set(true);
    setError(undefined);
    // The notices belong to the note that stays open until the new one is in:
    // a read that fails must leave them, or the next save would go over an
    // outside change or a recovered snapshot unanswered.
    try {
      let text: string;
      // Asked beside the note's text: usually answered by the time the text is in.
      const snapshotRead = isDesktop()
        ? snapshots.readRecoverySnapshot(source.id, note.relativePath).catch(() => undefined)
        : Promise.resolve(undefined);
      try {
        text = await requireAdapter().readNote(source, note.relativePath);
      } catch (error) {
        if (latest() && !early) setError(messageOf(error));
        return;
      }
      if (!latest()) return;
      if (early) {
        const { icon } = readNoteMetadata(text);
        if (icon !== undefined) target = { source, note: { ...note, icon } };
      }
      // Typed into the note being left while the new one was read, reported or not.
      if (previous && isOpen(previous)) flushEditorValue();
      if (previous && isOpen(previous) && isDirty() && !(await flushBeforeLeaving())) return;
      if (!latest()) return;
      const left = previous && isOpen(previous) ? { note: previous, text: editorText.get() } : undefined;
      // The editor of the note being left must not report into the new note's buffers;
      // the new note's editor hands over its own handle as it mounts.
      editorHandle = undefined;
      forgetLongTexts();
      transaction(() => {
        opened.set(opened.get() + 1);
        activeNote.set(target);
        editorText.set(text);
        savedText.set(text);
        setCrdtText(text);
        externalChangeNotice.set(undefined);
        recoveryNotice.set(undefined);
        missingFileNotice.set(false);
        // The note is shown and editable at once, not dimmed until the check answers. Its canvas is made
        // in this change: made dimmed, it would fade in from dim, and the fade waits for the editor's code.
        loading.set(false);
      });
      reschedule();
      const checked = snapshotRead.then((snapshot) => {
        if (snapshot && isOpen(target) && savedText.get() === text) offerRecovered(target, snapshot, text);
      });
      // Bounded: a read that never answers must not hold every later save back.
      recoveryCheck = Promise.race([checked, new Promise<void>((resolve) => setTimeout(resolve, RECOVERY_CHECK_WAIT_MS))]);
      try {
        await checked;
        store.persist();
        options.closeLibraryDrawer?.();
      } catch (error) {
        if (isOpen(target)) setError(messageOf(error));
      }
      if (left) void leaveBlankNewNote(left.note, left.text);
    } finally {
      if (latest()) loading.set(false);
    }
  }

  /**
   * The snapshot found when a note opens. Edits that differ from the file
   * are offered; a snapshot that also holds typing done while such edits
   * waited for an answer (the run ended before it was saved) puts that
   * typing back into the editor as the run left it, with the outside-change
   * notice when the file changed under it.
   */
  function offerRecovered(target: ActiveNote, snapshot: RecoverySnapshot, text: string): void {
    const { relativePath } = target.note;
    let recovered: RecoveredEdits = snapshot.recovered ?? {
      markdown: snapshot.markdown,
      savedAt: snapshot.savedAt,
      ...(snapshot.fileHash === undefined ? {} : { fileHash: snapshot.fileHash }),
    };
    let typedSince = snapshot.recovered && snapshot.markdown !== text ? snapshot : undefined;
    const fileHash = contentHash(text);
    let offered = recovered.markdown !== text;
    // Typed into before the check answered: that typing stays in the editor.
    // The snapshot's newest text is offered instead of put in its place.
    const typedNow = flushEditorValue() !== text;
    if (typedNow && typedSince) {
      recovered = { markdown: typedSince.markdown, savedAt: typedSince.savedAt };
      if (typedSince.fileHash !== undefined) recovered.fileHash = typedSince.fileHash;
      typedSince = undefined;
      offered = true;
    }
    if (!offered && !typedSince) {
      // The snapshot a save of the new typing writes takes its place.
      if (!typedNow) void snapshots.discardRecoverySnapshot(target.source.id, relativePath);
      return;
    }
    transaction(() => {
      if (offered) {
        recoveryNotice.set({
          relativePath,
          ...recovered,
          fileChanged: recovered.fileHash !== undefined && recovered.fileHash !== fileHash,
        });
      }
      if (typedSince) {
        replaceEditorText(typedSince.markdown);
        if (typedSince.fileHash !== fileHash) externalChangeNotice.set({ markdown: text });
      }
    });
    reschedule();
  }

  /**
   * Opens the stored open note at start-up before its source is listed, with
   * a provisional listing entry; a note that cannot be read stays closed and
   * shows nothing, since the listing decides afterwards whether it should
   * have opened (`reopenNote`). Answers whether it opened.
   */
  async function reopenNoteEarly(ref: ActiveNoteRef | undefined): Promise<boolean> {
    const source = ref && store.findSource(ref.sourceId);
    if (!ref || !source || activeNote.get()) return false;
    const name = source.kind === "file" ? fileNameFromPath(source.path) : fileNameFromPath(ref.relativePath);
    const target: ActiveNote = { source, note: { name, relativePath: ref.relativePath } };
    await openNote(source, target.note, true);
    return isOpen(target);
  }

  /**
   * Reopens the stored open note at start-up when its source and note still
   * exist, once the source is listed. A note `early` opened stays open when
   * the listing holds it and is closed (its edits flushed first) when it
   * does not; one that could not be opened early is opened now, so a failure
   * to read it is shown.
   */
  async function reopenNote(ref: ActiveNoteRef | undefined, early?: Promise<boolean>): Promise<boolean> {
    const openedEarly = (await early) ?? false;
    if (!ref) return false;
    const source = store.findSource(ref.sourceId);
    const note = source && store.notesFor(source.id).find((entry) => entry.relativePath === ref.relativePath);
    if (openedEarly) {
      const current = activeNote.get();
      // Another note opened meanwhile: that one stays.
      if (!current || current.source.id !== ref.sourceId || current.note.relativePath !== ref.relativePath) return false;
      // The provisional entry stays (a new record would rebuild the editor);
      // its icon follows the listing like any open note's.
      if (source && note) return true;
      await closeActiveNote();
      return false;
    }
    if (!source || !note) return false;
    await openNote(source, note);
    return isOpen({ source, note });
  }

  function clearActiveNote(): void {
    editorHandle = undefined;
    forgetLongTexts();
    activeNote.set(undefined);
    editorText.set("");
    savedText.set("");
    setCrdtText("");
    externalChangeNotice.set(undefined);
    recoveryNotice.set(undefined);
    missingFileNotice.set(false);
    reschedule();
  }

  /** Closes the open note once its edits are safe; false (with the error shown) when they are not. */
  async function closeActiveNote(): Promise<boolean> {
    const previous = activeNote.get();
    if (!previous) return true;
    if (!(await flushBeforeLeaving())) return false;
    if (!isOpen(previous)) return true;
    const lastText = editorText.get();
    clearActiveNote();
    store.persist();
    await leaveBlankNewNote(previous, lastText);
    return true;
  }

  async function handleExternalChange(sourceId: string): Promise<void> {
    try {
      const source = store.findSource(sourceId);
      if (source) await store.refreshChanged(source);
      const active = activeNote.get();
      if (!active || active.source.id !== sourceId) return;
      // A pinned file that went away, or a folder: its note cannot be read either.
      const unavailable = store.unavailable().has(sourceId);
      if (unavailable && (await fileIsThere(active))) return;
      const { relativePath } = active.note;
      const text = unavailable ? undefined : (store.takeIndexedBody(sourceId, relativePath) ?? (await readOpenFile(active)));
      if (text === undefined) {
        // Deleted or moved away: the editor keeps the text and nothing writes the file until the person chooses.
        if (isOpen(active) && !missingFileNotice.get()) {
          missingFileNotice.set(true);
          reschedule();
        }
        return;
      }
      if (!isOpen(active)) return;
      if (missingFileNotice.get()) {
        // The file is back (moved back, or written by another program).
        missingFileNotice.set(false);
        reschedule();
      }
      if (text === savedText.get()) return;
      const ownWrite = sessionOf(sourceId)?.isSelfWrite(relativePath, text) ?? false;
      // Characters typed but not reported yet make the note dirty too.
      flushEditorValue();
      if (text === editorText.get()) {
        // The file already holds what the editor has: nothing to choose between.
        savedText.set(text);
        externalChangeNotice.set(undefined);
      } else if (isDirty()) {
        if (!ownWrite) externalChangeNotice.set({ markdown: text });
      } else {
        savedText.set(text);
        replaceEditorText(text);
      }
      reschedule();
    } catch (error) {
      setError(messageOf(error));
    }
  }

  /** The open note's file as it is now; nothing when it is no longer there, other read errors passed on. */
  async function readOpenFile(active: ActiveNote): Promise<string | undefined> {
    try {
      return await requireAdapter().readNote(currentSource(active), active.note.relativePath);
    } catch (error) {
      if (!(await fileIsThere(active))) return undefined;
      throw error;
    }
  }

  /**
   * The library store's outside-change callback. Reports that arrive while an
   * own file operation runs are not taken for outside changes; they are kept
   * for the save, which then compares the file with what it wrote, so an
   * outside write landing meanwhile is not lost among the application's own.
   */
  function onLibraryChange(sourceId: string): void {
    if (ownFileOperations > 0) {
      reportedDuringOwnOperations.add(sourceId);
      return;
    }
    void takeUpOutsideChange(sourceId);
  }

  function takeUpOutsideChange(sourceId: string): Promise<void> {
    sessionOf(sourceId)?.notifyExternalChange();
    options.beforeExternalChange?.(sourceId);
    return handleExternalChange(sourceId);
  }

  /** "Reload": the file's new text replaces the edits. */
  function reloadExternalChange(): void {
    const notice = externalChangeNotice.get();
    const active = activeNote.get();
    if (!notice || !active) return;
    savedText.set(notice.markdown);
    replaceEditorText(notice.markdown);
    externalChangeNotice.set(undefined);
    reschedule();
    void settleSnapshot(active);
  }

  /** "Keep mine": the editor's text overwrites the file after the usual delay. */
  function keepMineOverExternalChange(): void {
    externalChangeNotice.set(undefined);
    reschedule();
  }

  /**
   * "Restore": the recovered text becomes the editor's. When the note's text
   * is no longer the one the edits were typed over (the file changed since,
   * or the person typed while the notice was shown), both are kept: the
   * file holds the newer text, first saving what was typed, and the
   * outside-change notice offers it back (Reload) or lets the restored text
   * replace it (Keep mine); nothing is written over it before that.
   */
  async function restoreRecovered(): Promise<void> {
    const notice = recoveryNotice.get();
    const active = activeNote.get();
    if (!notice || !active) return;
    const current = flushEditorValue();
    if (notice.fileHash !== undefined && contentHash(current) === notice.fileHash) {
      recoveryNotice.set(undefined);
      replaceEditorText(notice.markdown);
      reschedule();
      return;
    }
    if (isDirty() && !(await fileSaveScheduler.flush())) {
      if (isOpen(active) && recoveryNotice.get() === notice && !actionError.get()) setError(restoreNeedsSaveMessage);
      return;
    }
    if (!isOpen(active) || recoveryNotice.get() !== notice) return;
    if (isDirty()) {
      setError(restoreNeedsSaveMessage);
      return;
    }
    transaction(() => {
      recoveryNotice.set(undefined);
      replaceEditorText(notice.markdown);
      externalChangeNotice.set({ markdown: savedText.get(), restored: true });
    });
    reschedule();
  }

  /** "Discard": the recovered edits are deleted; what was typed since stays in the snapshot. */
  function discardRecovered(): void {
    const active = activeNote.get();
    recoveryNotice.set(undefined);
    if (!active) return;
    if (isDesktop() && isDirty()) void snapshotActiveNote();
    else void snapshots.discardRecoverySnapshot(active.source.id, active.note.relativePath);
  }

  /** "Save again": the note whose file went away is written back with the editor's text. */
  async function keepMissingNote(): Promise<boolean> {
    const active = activeNote.get();
    if (!active || !missingFileNotice.get()) return true;
    flushEditorValue();
    missingFileNotice.set(false);
    const saved = await queueSave(true, true);
    if (!isOpen(active)) return saved;
    if (!saved) {
      missingFileNotice.set(true);
      reschedule();
      return false;
    }
    const source = store.findSource(active.source.id);
    if (source) await store.refreshSource(source).catch(() => undefined);
    return true;
  }

  /** "Close": the person lets the note go with its file; no snapshot of it stays behind. */
  async function closeMissingNote(): Promise<void> {
    const active = activeNote.get();
    if (!active || !missingFileNotice.get()) return;
    clearActiveNote();
    store.persist();
    await snapshots.discardRecoverySnapshot(active.source.id, active.note.relativePath);
  }

  /** Text of the open note's workspace document from another device. */
  function receiveRemoteContent(sourceId: string, relativePath: string, text: string): void {
    const active = activeNote.get();
    if (!active || active.source.id !== sourceId || active.note.relativePath !== relativePath) return;
    // Typing the editor has not reported yet is part of what is merged.
    const mine = flushEditorValue();
    const base = remoteMergeBase();
    replaceEditorText(mine === base ? text : sync.mergeMarkdown(base, mine, text));
    setCrdtText(text);
    reschedule();
  }

  /**
   * The open note's file was moved by sync (renamed on another device): the
   * note follows it as it does a rename made here, so the editor, its unsaved
   * typing and what is typed next go to the file at its new name, and a
   * report of the old name gone is not one of a deleted note.
   */
  function receiveNoteMoved(sourceId: string, from: string, to: string): void {
    const active = activeNote.get();
    if (!active || active.source.id !== sourceId || active.note.relativePath !== from) return;
    flushEditorValue();
    missingFileNotice.set(false);
    activeNote.set({ source: currentSource(active), note: { name: to.slice(to.lastIndexOf("/") + 1), relativePath: to } });
    reschedule();
  }

  /**
   * The session made the open note's document, after a push found none, from
   * this text (the file's when a reconcile read it, which the autosave may
   * have written over since): the base the editor's text is merged against.
   */
  function receiveDocumentMade(sourceId: string, relativePath: string, text: string): void {
    const active = activeNote.get();
    if (!active || active.source.id !== sourceId || active.note.relativePath !== relativePath) return;
    // A push still out may yet find no document; it takes this base when it returns.
    if (!baseUnknown) {
      documentMadeFrom = text;
      return;
    }
    setCrdtText(text);
    reschedule();
  }

  /**
   * The document's text after a push of the open note. When the document
   * held text this page had not been told of (a change the session took in
   * from the file, say), the editor takes that in like a remote change; the
   * buffer then holds the document's text, which the editor's text covers.
   */
  function receivePushedContent(sourceId: string, relativePath: string, push: PushedContent): void {
    const active = activeNote.get();
    // Only this page pushes, one push at a time: the report is that push's.
    lastPush = push;
    if (!active || active.source.id !== sourceId || active.note.relativePath !== relativePath) return;
    const base = crdtText.get();
    // A push without a base replaced the document's text: there is nothing of it to merge.
    if (pushCarriesBase && push.before !== base) {
      const mine = flushEditorValue();
      replaceEditorText(mine === base ? push.before : sync.mergeMarkdown(base, mine, push.before));
    }
    setCrdtText(push.result);
    reschedule();
  }

  /** A version restore: needs the current edits kept first; the version then replaces all three buffers. */
  async function restoreVersion(text: string): Promise<void> {
    if (!(await flushActiveNote())) throw new Error(versionRestoreFlushFailedMessage);
    const active = activeNote.get();
    if (!active) return;
    savedText.set(text);
    replaceEditorText(text);
    setCrdtText(text);
    externalChangeNotice.set(undefined);
    recoveryNotice.set(undefined);
    reschedule();
    await snapshots.discardRecoverySnapshot(active.source.id, active.note.relativePath);
  }

  /** After the open note's folder changed its file writes. */
  async function fileWritesChanged(mode: FileWritesMode): Promise<void> {
    if (mode === "auto") {
      fileSaveScheduler.schedule();
      return;
    }
    fileSaveScheduler.cancel();
    await snapshotActiveNote();
  }

  /** The quit handshake: "confirm_quit" only once the edits are saved or kept in a snapshot. */
  function quitApp(): Promise<boolean> {
    return quitAfterFlush({
      flush: flushActiveNote,
      cleanup: async () => {
        const active = activeNote.get();
        if (active) await discardBlankNewNote(active, editorText.get());
      },
      confirm: options.confirmQuit,
      onError: setError,
    });
  }

  /** Before an update restarts the application; fails with its message when nothing could be kept. */
  async function flushBeforeUpdateRestart(): Promise<void> {
    flushEditorValue();
    await flushBeforeRelaunch(flushTargets);
  }

  function statusText(): PersistenceStatus {
    const active = activeNote.get();
    if (loading.get()) return "app.status.loading";
    if (saving.get()) return "app.status.saving";
    if (missingFileNotice.get()) return "app.status.missing";
    if (externalChangeNotice.get()) return "app.status.externalChange";
    if (recoveryNotice.get()) return "app.status.recovery";
    if (needsCrdtPush()) return "app.status.syncing";
    if (active && isDirty() && activeFileWrites() === "manual" && sessionOf(active.source.id)) {
      return "app.status.syncedFilesEdited";
    }
    if (active && isDirty()) return "app.status.edited";
    if (active) return "app.status.saved";
    return store.sources().length > 0 ? "app.status.noNote" : "app.status.noSources";
  }

  /** Stops the timers without a flush. */
  function dispose(): void {
    disposed = true;
    stopSnapshotTimer();
    fileSaveScheduler.cancel();
    crdtPushScheduler.cancel();
    unsubscribe();
  }

  return {
    activeNote: () => activeNote.get(),
    activeRef: (): ActiveNoteRef | undefined => {
      const active = activeNote.get();
      return active && { sourceId: active.source.id, relativePath: active.note.relativePath };
    },
    editorText: () => editorText.get(),
    savedText: () => savedText.get(),
    crdtText: () => crdtText.get(),
    loading: () => loading.get(),
    saving: () => saving.get(),
    externalChangeNotice: () => externalChangeNotice.get(),
    recoveryNotice: () => recoveryNotice.get(),
    /** Which opening the open note is: a new number for every note opened, the same through its renames. */
    openedNumber: () => opened.get(),
    missingFileNotice: () => missingFileNotice.get(),
    actionError: () => actionError.get(),
    isDirty,
    needsCrdtPush,
    activeFileWrites,
    statusText,
    ownFileOperationRunning: () => ownFileOperations > 0,

    /** The editor's change callback. */
    setEditorText(text: string): void {
      if (!activeNote.get() || text === editorText.get()) return;
      editorText.set(text);
      reschedule();
    },
    /** The mounted editor of the open note, or nothing when it went away. */
    setEditorHandle(handle: EditorValueSource | undefined): void {
      editorHandle = handle;
    },
    markBlankNewNote(sourceId: string, relativePath: string): void {
      blankNewNotes.add(noteKey(sourceId, relativePath));
    },
    forgetBlankNewNote(sourceId: string, relativePath: string): void {
      blankNewNotes.delete(noteKey(sourceId, relativePath));
    },
    /**
     * Points the open note at its new path after a rename, only while `from`
     * is still the open note: an action that awaited may find another open.
     */
    renameActiveNote(from: ActiveNote | undefined, source: LibrarySource, note: LibraryNote): void {
      if (!from || !isOpen(from)) return;
      // Moved by the application itself: a report of the old path gone, read before this, is stale.
      if (from.note.relativePath !== note.relativePath || from.source.path !== source.path) missingFileNotice.set(false);
      activeNote.set({ source, note });
      reschedule();
    },

    reschedule,
    runOwnFileOperation,
    flushEditorValue,
    snapshotActiveNote,
    flushActiveNoteSnapshot,
    flushActiveNote,
    flushBeforeLeaving,
    saveActiveNote,
    saveWithCheckpoint,
    discardBlankNewNote,
    openNote: (source: LibrarySource, note: LibraryNote) => openNote(source, note),
    reopenNoteEarly,
    reopenNote,
    clearActiveNote,
    closeActiveNote,
    handleExternalChange,
    onLibraryChange,
    reloadExternalChange,
    keepMineOverExternalChange,
    restoreRecovered,
    discardRecovered,
    keepMissingNote,
    closeMissingNote,
    receiveRemoteContent,
    receiveNoteMoved,
    receivePushedContent,
    receiveDocumentMade,
    restoreVersion,
    fileWritesChanged,
    quitApp,
    flushBeforeUpdateRestart,
    dispose,
  };
}
