/**
 * The application shell's side of version history: whether the open note
 * has one, opening and closing the dialog with the focus given back to its
 * opener, and the restore, which keeps the current edits first and changes
 * nothing when that fails.
 */
import { createEffect, createSignal, on } from "solid-js";
import { versionRestoreFlushFailedMessage, type LibraryNote, type LibrarySource } from "../../library";
import type { VersionHistoryService, VersionHistoryTarget } from "../sync";

/** Shown when the dialog's note is no longer the open note at restore time. */
export const versionRestoreNoteChangedMessage = "Another note is open now. The open note was not changed.";

type OpenNote = { source: LibrarySource; note: LibraryNote };
type FlowTarget = VersionHistoryTarget & { active: OpenNote };

const noteKey = (note: OpenNote | undefined): string | undefined =>
  note && `${note.source.id}\n${note.note.relativePath}`;

export interface VersionHistoryFlowOptions {
  service: VersionHistoryService;
  activeNote: () => { source: LibrarySource; note: LibraryNote } | undefined;
  /** Writes the open note's edits to its file or a snapshot; false when neither could be kept. */
  flushActiveNote: () => Promise<boolean>;
  /** The open note's current text, after asking the editor for it. */
  flushEditorValue: () => string;
  /** Replaces the open note's buffers with the restored text, clears its notices and drops its snapshot. */
  adoptRestoredText: (markdown: string) => Promise<void>;
  /** The library's current record of a source (its binding may be newer than the open note's record). */
  findSource?: (sourceId: string) => LibrarySource | undefined;
}

export function createVersionHistoryFlow(options: VersionHistoryFlowOptions) {
  const [open, setOpen] = createSignal(false);
  let opener: HTMLElement | undefined;

  /** The open note's workspace document, when its folder's session knows one; else the note has no history. */
  function versionHistoryTarget(): FlowTarget | undefined {
    const active = options.activeNote();
    const binding = active && (options.findSource?.(active.source.id) ?? active.source).sync;
    if (!active || !binding) return undefined;
    const target = options.service.targetFor(active.source.id, active.note.relativePath);
    return target && { ...target, workspaceId: binding.workspaceId, active };
  }

  const focused = () =>
    document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : undefined;

  function openVersionHistory(from?: HTMLElement): void {
    if (from) {
      opener = from;
      queueMicrotask(() => setOpen(true));
      return;
    }
    const atCall = focused();
    queueMicrotask(() => {
      opener = focused() ?? atCall;
      setOpen(true);
    });
  }

  function closeVersionHistory(): void {
    setOpen(false);
    const target = opener;
    opener = undefined;
    target?.focus({ preventScroll: true });
  }

  // The dialog's versions belong to the note it was opened on.
  createEffect(
    on(
      () => noteKey(options.activeNote()),
      () => {
        if (open()) closeVersionHistory();
      },
      { defer: true },
    ),
  );

  /** A version is restored only into the note it belongs to, which must still be open. */
  function requireStillOpen(target: FlowTarget): void {
    if (noteKey(options.activeNote()) !== noteKey(target.active)) throw new Error(versionRestoreNoteChangedMessage);
  }

  async function restore(target: FlowTarget, markdown: string): Promise<void> {
    requireStillOpen(target);
    if (!(await options.flushActiveNote())) throw new Error(versionRestoreFlushFailedMessage);
    requireStillOpen(target);
    await options.service.restoreVersion(target, options.flushEditorValue(), markdown);
    requireStillOpen(target);
    await options.adoptRestoredText(markdown);
    closeVersionHistory();
  }

  return {
    versionHistoryOpen: open,
    versionHistoryTarget,
    versionHistoryService: options.service,
    openVersionHistory,
    closeVersionHistory,
    restoreVersion: restore,
  };
}
