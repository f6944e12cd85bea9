/**
 * What the main window does with keys and pairs: the standard bindings'
 * keydown listener, running a global-shortcut pair (bring the window
 * forward, place it, open or create its note, follow the editor's height),
 * and the pairs' rows in the status-item menu.
 */
import type { LibraryNote, LibrarySource } from "../../library";
import type { TrayShortcutEntry } from "../../platform/shell";
import {
  formatAcceleratorLabel,
  isMacPlatform,
  matchesCombo,
  standardShortcuts,
  windowPositionLabels,
  type ShortcutPair,
  type StandardShortcut,
  type StandardShortcutId,
  type WindowPosition,
} from "./shortcuts";
import { messageOf } from "../../platform/errors";
import { shownName } from "../../ui/shownnames";

/** The bindings the listener runs, in the order they are tried; "close" only outside a Mac. */
const BINDING_ORDER: StandardShortcutId[] = ["save", "new", "open", "quick-switch", "source-mode", "close"];

export interface StandardKeyOptions {
  drawerOpen(): boolean;
  /** Closes the library drawer and focuses the top bar's menu button. */
  closeDrawer(): void;
  quickSwitcherOpen(): boolean;
  closeQuickSwitcher(): void;
  versionHistoryOpen(): boolean;
  openHint(): void;
  /** The action of each binding; a binding without one is left alone. */
  actions: Partial<Record<StandardShortcutId, () => unknown>>;
  mac?: boolean;
  shortcuts?: readonly StandardShortcut[];
}

/**
 * The window's keydown listener (bubbling phase). An event it acts on is
 * marked handled with `preventDefault`; a handler before it that did the
 * same keeps Escape from closing the drawer.
 */
export function createStandardKeyHandler(options: StandardKeyOptions): (event: KeyboardEvent) => void {
  const mac = options.mac ?? isMacPlatform;
  const shortcuts = options.shortcuts ?? standardShortcuts;
  const combo = (id: StandardShortcutId) => shortcuts.find((shortcut) => shortcut.id === id)?.combo;
  return (event) => {
    if (
      event.key === "Escape" &&
      options.drawerOpen() &&
      !options.quickSwitcherOpen() &&
      !options.versionHistoryOpen() &&
      !event.defaultPrevented
    ) {
      options.closeDrawer();
    }
    if (event.code === "KeyP" && (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      options.openHint();
      return;
    }
    if (options.quickSwitcherOpen()) {
      const own = combo("quick-switch");
      if (own && matchesCombo(event, own)) {
        event.preventDefault();
        options.closeQuickSwitcher();
      }
      return;
    }
    for (const id of BINDING_ORDER) {
      if (id === "close" && mac) continue;
      const bound = combo(id);
      if (!bound || !matchesCombo(event, bound)) continue;
      const action = options.actions[id];
      if (!action) return;
      event.preventDefault();
      void Promise.resolve()
        .then(action)
        .catch(() => undefined);
      return;
    }
  };
}

export interface ShortcutLibrary {
  findSource(id: string): LibrarySource | undefined;
  notesFor(sourceId: string): LibraryNote[];
}

/** Whether the pair's source, folder or note is gone. */
export function isShortcutTargetMissing(pair: ShortcutPair, library: ShortcutLibrary): boolean {
  const source = library.findSource(pair.sourceId);
  if (!source) return true;
  if (pair.action === "new-note") return source.kind !== "folder";
  return !library.notesFor(source.id).some((note) => note.relativePath === pair.relativePath);
}

/** The status item's rows for the first five pairs. */
export function trayShortcutEntries(
  pairs: readonly ShortcutPair[],
  errors: ReadonlyMap<string, string>,
  library: ShortcutLibrary,
  mac: boolean = isMacPlatform,
): TrayShortcutEntry[] {
  return pairs.slice(0, 5).map((pair) => {
    const missing = isShortcutTargetMissing(pair, library);
    const failed = errors.has(pair.id);
    const entry: TrayShortcutEntry = {
      id: pair.id,
      title:
        (pair.action === "new-note" ? "New note in " : "Open ") +
        shownName(pair.label) +
        (pair.position ? ` - ${windowPositionLabels[pair.position]}` : ""),
      shortcutLabel: formatAcceleratorLabel(pair.accelerator, mac),
      enabled: !missing && !failed,
    };
    if (missing) entry.status = "missing";
    else if (failed) entry.status = "unavailable";
    return entry;
  });
}

export interface ShortcutRunOptions {
  library: ShortcutLibrary;
  isDesktop(): boolean;
  focusMainWindow(): Promise<void>;
  /** The window facility's own way forward, used when the shell's command fails. */
  showWindow(): Promise<void>;
  placement: {
    applyWindowPosition(position: WindowPosition): Promise<void>;
    followEditorHeight(element: HTMLElement): Promise<void>;
    stopFollowingEditorHeight(): void;
  };
  openNote(source: LibrarySource, note: LibraryNote): Promise<unknown>;
  /** Creates and opens an untitled note in the folder; whether it did. */
  createUntitledNote?(source: LibrarySource): Promise<boolean>;
  /** "Window position failed" with the message. */
  reportPlacementFailure(message: string): void;
  /** "Shortcut target not found" with the pair's label. */
  reportMissingTarget(label: string): void;
  editorCanvas(): HTMLElement | null;
}

export function createShortcutRunner(options: ShortcutRunOptions): (pair: ShortcutPair) => Promise<void> {
  async function bringWindowToFront(): Promise<void> {
    if (!options.isDesktop()) return;
    try {
      await options.focusMainWindow();
    } catch {
      await options.showWindow().catch(() => undefined);
    }
  }

  async function followAfterShortcut(position: WindowPosition | undefined): Promise<void> {
    if (position !== "top-fit") {
      options.placement.stopFollowingEditorHeight();
      return;
    }
    await Promise.resolve();
    const canvas = options.editorCanvas();
    if (canvas) await options.placement.followEditorHeight(canvas).catch(() => undefined);
  }

  return async (pair) => {
    await bringWindowToFront();
    // A follow left running would re-apply the top-fit column over this pair's
    // placement as soon as the content changes, whether or not its note opens.
    if (pair.position !== "top-fit") options.placement.stopFollowingEditorHeight();
    if (pair.position !== undefined) {
      try {
        await options.placement.applyWindowPosition(pair.position);
      } catch (error) {
        options.reportPlacementFailure(messageOf(error));
      }
    }
    const source = options.library.findSource(pair.sourceId);
    if (!source) {
      options.reportMissingTarget(pair.label);
      return;
    }
    if (pair.action === "new-note") {
      if (source.kind !== "folder") {
        options.reportMissingTarget(pair.label);
        return;
      }
      const created = options.createUntitledNote ? await options.createUntitledNote(source).catch(() => false) : false;
      if (!created) return;
    } else {
      const notes = options.library.notesFor(source.id);
      const note = source.kind === "file" ? notes[0] : notes.find((entry) => entry.relativePath === pair.relativePath);
      if (!note) {
        options.reportMissingTarget(pair.label);
        return;
      }
      await options.openNote(source, note).catch(() => undefined);
    }
    await followAfterShortcut(pair.position);
  };
}
