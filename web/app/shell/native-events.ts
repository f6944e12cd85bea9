/**
 * What reaches the page from outside it: key presses and leaving the
 * window, files dragged onto the window, the shell's events, and the menu
 * actions the shell queued until the page reported ready. Each becomes one
 * of the shell's flows; every subscription ends with the page.
 */
import * as shell from "../../platform/shell";
import { onDragDropEvent } from "../../platform/webview";
import type { ShortcutPair } from "../shortcuts";
import { isSettingsTab, type SettingsTab } from "../workspace";

/** The flows the native events start. */
export interface NativeEventFlows {
  handleKeyDown(event: KeyboardEvent): void;
  flushActiveNote(): Promise<unknown>;
  setDraggingFiles(dragging: boolean): void;
  addPaths(paths: string[]): Promise<void>;
  openSettings(tab?: SettingsTab): void;
  closeActiveNote(): Promise<void>;
  openNewNoteChooser(): void;
  quitApp(): Promise<unknown>;
  shortcutPairs(): readonly ShortcutPair[];
  runShortcutPair(pair: ShortcutPair): Promise<void>;
}

export interface NativeEvents {
  /** The window's key handler, and flushing the open note when the window or the page is left. */
  listenToWindow(): void;
  /** Files dragged onto the window: shown while they hover, added when dropped. */
  subscribeToDragAndDrop(): Promise<void>;
  /** The shell's events, one after the other in their fixed order. */
  subscribeToShell(): Promise<void>;
  /** A menu action the shell queued before the page was ready. */
  handlePendingAction(action: shell.MenuAction): void;
  /** Ends every listener and subscription; one that is only made afterwards ends at once. */
  dispose(): void;
}

export function createNativeEvents(flows: NativeEventFlows): NativeEvents {
  const unsubscribes: (() => void)[] = [];
  let disposed = false;
  const handleKeyDown = flows.handleKeyDown;
  const flushOnBlur = () => void flows.flushActiveNote();
  const flushWhenHidden = () => {
    if (document.visibilityState === "hidden") void flows.flushActiveNote();
  };

  function keep(unlisten: () => void): void {
    if (disposed) unlisten();
    else unsubscribes.push(unlisten);
  }

  async function runShortcutById(id: unknown): Promise<void> {
    if (typeof id !== "string" || id === "") return;
    const pair = flows.shortcutPairs().find((candidate) => candidate.id === id);
    if (pair) await flows.runShortcutPair(pair);
  }

  return {
    listenToWindow() {
      window.addEventListener("keydown", handleKeyDown);
      window.addEventListener("blur", flushOnBlur);
      document.addEventListener("visibilitychange", flushWhenHidden);
    },
    async subscribeToDragAndDrop() {
      keep(
        await onDragDropEvent((event) => {
          if (event.type === "enter") flows.setDraggingFiles(true);
          else if (event.type === "leave") flows.setDraggingFiles(false);
          else if (event.type === "drop") {
            flows.setDraggingFiles(false);
            void flows.addPaths(event.paths);
          }
        }),
      );
    },
    async subscribeToShell() {
      keep(await shell.onOpenFiles((paths) => void flows.addPaths(paths)));
      keep(await shell.onOpenSettings((tab) => flows.openSettings(isSettingsTab(tab) ? tab : undefined)));
      keep(await shell.onCloseNote(() => void flows.closeActiveNote()));
      keep(await shell.onNewNote(() => flows.openNewNoteChooser()));
      keep(await shell.onRunShortcut((id) => void runShortcutById(id)));
      keep(await shell.onRequestQuit(() => void flows.quitApp()));
      // This start follows the end of the page's last process; the
      // notes were read again from disk like at any start. Marked on
      // the document beside the mounted mark, for whoever inspects it.
      keep(
        await shell.onWebProcessRestarted((reason) => {
          document.documentElement.dataset.tarnelRestartedAfter = reason;
          console.warn(`Tarnel's page was started again after its process ended (${reason}).`);
        }),
      );
    },
    handlePendingAction(action) {
      switch (action.action) {
        case "open-settings":
          flows.openSettings(isSettingsTab(action.value) ? action.value : "account");
          break;
        case "close-note":
          void flows.closeActiveNote();
          break;
        case "new-note":
          flows.openNewNoteChooser();
          break;
        case "run-shortcut":
          void runShortcutById(action.value);
          break;
        case "request-quit":
          void flows.quitApp();
          break;
      }
    },
    dispose() {
      disposed = true;
      window.removeEventListener("keydown", handleKeyDown);
      window.removeEventListener("blur", flushOnBlur);
      document.removeEventListener("visibilitychange", flushWhenHidden);
      for (const unlisten of unsubscribes.splice(0)) unlisten();
    },
  };
}
