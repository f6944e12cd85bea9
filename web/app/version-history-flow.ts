/**
 * The application shell's side of version history: whether the open note
 * has one, opening and closing the dialog with the focus given back to its
 * opener, and the restore, which keeps the current edits first and changes
 * nothing when that fails.
 */
import { createSignal } from "solid-js";
import { versionRestoreFlushFailedMessage, type LibraryNote, type LibrarySource } from "../library";
import type { VersionHistoryService, VersionHistoryTarget } from "./services";

export interface VersionHistoryFlowOptions {
  service: VersionHistoryService;
  activeNote: () => { source: LibrarySource; note: LibraryNote } | undefined;
  /** Writes the open note's edits to its file or a snapshot; false when neither could be kept. */
  flushActiveNote: () => Promise<boolean>;
  /** The open note's current text, after asking the editor for it. */
  flushEditorValue: () => string;
  /** Replaces the open note's buffers with the restored text, clears its notices and drops its snapshot. */
  adoptRestoredText: (markdown: string) => Promise<void>;
}

export function createVersionHistoryFlow(options: VersionHistoryFlowOptions) {
  const [open, setOpen] = createSignal(false);
  let opener: HTMLElement | undefined;

  /** The open note's workspace document, when its folder's session knows one; else the note has no history. */
  function versionHistoryTarget(): (VersionHistoryTarget & { active: { source: LibrarySource; note: LibraryNote } }) | undefined {
    const active = options.activeNote();
    if (!active?.source.sync) return undefined;
    const target = options.service.targetFor(active.source.id, active.note.relativePath);
    return target && { ...target, workspaceId: active.source.sync.workspaceId, active };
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

  async function restore(target: VersionHistoryTarget, markdown: string): Promise<void> {
    if (!(await options.flushActiveNote())) throw new Error(versionRestoreFlushFailedMessage);
    await options.service.restoreVersion(target, options.flushEditorValue(), markdown);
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
