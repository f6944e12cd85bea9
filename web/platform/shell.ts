/**
 * The shell's own commands and events, typed: the one page-side home of the
 * contract between the page and the native shell. Commands resolve with
 * their result and reject with the shell's error text, unchanged (callers
 * compare these texts). Events all begin "tarnel://"; menu actions chosen
 * before the page reported ready come back from `frontendReady` instead.
 */
import { invoke, listen, type EventPayload } from "./core";

/** One global-shortcut row of the status-item menu. */
export interface TrayShortcutEntry {
  id: string;
  title: string;
  shortcutLabel: string;
  enabled: boolean;
  /** A word shown in parentheses after the title ("missing", "unavailable"). */
  status?: string | null;
}

/** The content of the status-item menu. */
export interface TrayStatePayload {
  syncLabel: string;
  shortcuts: TrayShortcutEntry[];
  hasMoreShortcuts: boolean;
}

/** The names of menu actions; the shell never queues "request-quit", but the page accepts it. */
export type MenuActionName = "open-settings" | "new-note" | "close-note" | "run-shortcut" | "request-quit";

/** A menu action queued while the page was not ready. */
export interface MenuAction {
  action: string;
  value: string | null;
}

export interface AttachmentQuery {
  /** Absolute path of the library folder. */
  root: string;
  /** The open note's path relative to `root`. */
  notePath: string;
  /** The reference as written, with "\" turned into "/" and a leading "./" dropped. */
  requestedPath: string;
  /** Relative paths of all files of the folder. */
  indexedPaths: string[];
}

export const SHELL_EVENTS = {
  openFiles: "tarnel://open-files",
  requestQuit: "tarnel://request-quit",
  openSettings: "tarnel://open-settings",
  newNote: "tarnel://new-note",
  closeNote: "tarnel://close-note",
  runShortcut: "tarnel://run-shortcut",
  webProcessRestarted: "tarnel://web-process-restarted",
  findBar: "tarnel://find-bar",
} as const;

/** Why the page's process ended before the page was loaded again. */
export type WebProcessEndReason = EventPayload<"tarnel://web-process-restarted">["reason"];

type NoArgs = Record<string, never>;
type Texts = { service: string; account: string };

/** The shell's own commands: their arguments and results. */
export interface ShellCommands {
  allow_paths: { args: { paths: string[] }; result: null };
  move_to_trash: { args: { path: string }; result: null };
  take_pending_open_files: { args: NoArgs; result: string[] };
  frontend_ready: { args: NoArgs; result: MenuAction[] };
  confirm_quit: { args: NoArgs; result: null };
  set_tray_state: { args: { state: TrayStatePayload }; result: null };
  focus_main_window: { args: NoArgs; result: null };
  keychain_set: { args: Texts & { secret: string }; result: null };
  keychain_get: { args: Texts; result: string | null };
  keychain_delete: { args: Texts; result: null };
  credentials_file_set: { args: Texts & { secret: string }; result: null };
  credentials_file_get: { args: Texts; result: string | null };
  credentials_file_delete: { args: Texts; result: null };
  resolve_library_attachment: { args: AttachmentQuery; result: string | null };
}

// The answer is `unknown` on purpose: the wrappers check its shape.
function call<K extends keyof ShellCommands>(cmd: K, args: ShellCommands[K]["args"]): Promise<unknown> {
  return invoke<unknown>(cmd, { ...args });
}

async function run<K extends keyof ShellCommands>(cmd: K, args: ShellCommands[K]["args"]): Promise<void> {
  await call(cmd, args);
}

/** Grants the file-system facility each path: a folder with everything below it, anything else by itself. */
export const allowPaths = (paths: string[]): Promise<void> => run("allow_paths", { paths });

/** Moves a file to the system Trash. */
export const moveToTrash = (path: string): Promise<void> => run("move_to_trash", { path });

/** The paths opened before the page took them, oldest first; empties the queue. */
export async function takePendingOpenFiles(): Promise<string[]> {
  return stringList(await call("take_pending_open_files", {}));
}

/** Reports the page ready; resolves with the menu actions queued until now, oldest first. */
export async function frontendReady(): Promise<MenuAction[]> {
  const result = await call("frontend_ready", {});
  return Array.isArray(result) ? result.filter(isMenuAction) : [];
}

/** Confirms a quit; the process exits, so the promise may never settle. */
export const confirmQuit = (): Promise<void> => run("confirm_quit", {});

/** Replaces the status-item menu's content. */
export const setTrayState = (state: TrayStatePayload): Promise<void> => run("set_tray_state", { state });

/** Shows, unminimizes and focuses the main window. */
export const focusMainWindow = (): Promise<void> => run("focus_main_window", {});

/** A keychain secret; null when there is no such item (any non-text answer counts as none). */
export async function keychainGet(service: string, account: string): Promise<string | null> {
  const result = await call("keychain_get", { service, account });
  return typeof result === "string" ? result : null;
}

export const keychainSet = (service: string, account: string, secret: string): Promise<void> =>
  run("keychain_set", { service, account, secret });

/** Succeeds also when there is no such item. */
export const keychainDelete = (service: string, account: string): Promise<void> =>
  run("keychain_delete", { service, account });

/** The development credentials file: works only in development builds. */
export async function credentialsFileGet(service: string, account: string): Promise<string | null> {
  const result = await call("credentials_file_get", { service, account });
  return typeof result === "string" ? result : null;
}

export const credentialsFileSet = (service: string, account: string, secret: string): Promise<void> =>
  run("credentials_file_set", { service, account, secret });

export const credentialsFileDelete = (service: string, account: string): Promise<void> =>
  run("credentials_file_delete", { service, account });

/** The canonical absolute path of an attachment inside the library, or null when none is a regular file there. */
export async function resolveLibraryAttachment(query: AttachmentQuery): Promise<string | null> {
  const result = await call("resolve_library_attachment", query);
  return typeof result === "string" ? result : null;
}

type Unlisten = () => void;

/** Paths opened from the command line, a second launch or the system. */
export const onOpenFiles = (handler: (paths: string[]) => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.openFiles, (e) => handler(stringList(e.payload)));

/** A quit that waits for `confirmQuit`. */
export const onRequestQuit = (handler: () => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.requestQuit, () => handler());

/** "Settings…": null, or the tab to open ("shortcuts"). */
export const onOpenSettings = (handler: (tab: string | null) => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.openSettings, (e) => handler(typeof e.payload === "string" ? e.payload : null));

export const onNewNote = (handler: () => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.newNote, () => handler());

export const onCloseNote = (handler: () => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.closeNote, () => handler());

/** A shortcut row of the status item: the shortcut pair's id. */
export const onRunShortcut = (handler: (id: string) => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.runShortcut, (e) => {
    if (typeof e.payload === "string") handler(e.payload);
  });

/**
 * The page was loaded again because its process ended; told once, after the
 * reloaded page reports ready. The shell kept its own state.
 */
export const onWebProcessRestarted = (handler: (reason: WebProcessEndReason) => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.webProcessRestarted, (e) => {
    const reason = (e.payload as { reason?: unknown } | null)?.reason;
    handler(reason === "crashed" || reason === "exceeded-memory-limit" ? reason : "terminated");
  });

/** The shell's find bar opened (true) or closed (false); told before its first search. */
export const onFindBarShown = (handler: (open: boolean) => void): Promise<Unlisten> =>
  listen(SHELL_EVENTS.findBar, (e) => {
    const open = (e.payload as { open?: unknown } | null)?.open;
    if (typeof open === "boolean") handler(open);
  });

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

function isMenuAction(value: unknown): value is MenuAction {
  if (typeof value !== "object" || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.action === "string" && (record.value === null || typeof record.value === "string");
}
