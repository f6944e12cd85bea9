/**
 * The contract of the platform facilities: every "plugin:<facility>|<command>"
 * the page calls, with its arguments and result, and the events the
 * facilities send. The shell's handlers (src/core/facilities,
 * src/gtk/facilities) and the in-memory fake (`fake.ts`) implement exactly
 * this; the typed wrappers beside this file call it. It is checked against
 * the command manifest (config/commands.json) by `manifest-check.ts`.
 *
 * Conventions:
 * - Arguments are one JSON object with camelCase keys; `options` objects and
 *   their fields are optional. Commands without a result answer null.
 * - Paths are absolute. Every file-system path must lie inside the scope
 *   (the app-data folders "automerge", "materialized" and "recovery", the
 *   paths granted with "allow_paths", the paths picked in dialogs); anything
 *   else fails with "forbidden path: <path>". Paths are used in their
 *   lexically normalised form.
 * - Bytes cross the bridge as standard base64 text (`read_file`,
 *   `write_file`): lossless, about 4/3 of the size, and decoded in one native
 *   call. Text (`read_text_file`, `write_text_file`) crosses as a JSON string
 *   and is UTF-8 on disk; a byte-order mark is U+FEFF at the start of the text.
 * - System errors read "failed to <verb> <path>: <description> (os error <n>)",
 *   e.g. "failed to read /n/a.md: No such file or directory (os error 2)".
 * - Sizes and positions from the window facility are physical pixels; the
 *   setters take logical pixels.
 */

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  /** From the entry itself: links are reported as links and never followed. */
  isSymlink: boolean;
}

/** The last entry of a `read_dir` asked to count what it left out: no entry of a folder has an empty name. */
export interface SkippedNamesEntry extends DirEntry {
  name: "";
  skippedNames: number;
}

/** Metadata of a path, symbolic links followed; times in ms since the epoch. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number;
  atime: number;
  ctime: number;
  /** st_mode: type and permission bits. */
  mode: number;
  dev: number;
  ino: number;
  nlink: number;
  readonly: boolean;
}

export interface WriteOptions {
  /** Fail when anything exists at the path (O_EXCL). */
  createNew?: boolean;
  /** Append to the file (created when missing). */
  append?: boolean;
  /**
   * Replace in one step: a temporary sibling, flushed to disk and renamed
   * over the target; the target keeps its permission bits; the temporary
   * file is removed when anything fails.
   */
  atomic?: boolean;
  /** Permission bits of a new file before the umask (default 0o666). */
  mode?: number;
}

export interface ReadOptions {
  /** Read at most this many bytes from the start. */
  maxBytes?: number;
}

export interface WatchOptions {
  /** Also every folder below, including folders created later. */
  recursive?: boolean;
  /** Quiet time before changes are reported (default 250). */
  delayMs?: number;
}

/** The payload of `FS_WATCH_EVENT`. */
export interface WatchNotice {
  id: number;
  /** The changed absolute paths, sorted, each once. */
  paths: string[];
}

/** A close frame's code and reason. */
export interface WebSocketCloseFrame {
  code: number;
  reason: string;
}

/**
 * What travels on a socket: text, binary data (base64 on the bridge), or the
 * close. The page closes with 1000 or a code of 3000-4999 and a reason of at
 * most 123 bytes; a Close arriving with null data means the connection ended
 * without a close frame.
 */
export type WebSocketMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: string }
  | { type: "Close"; data?: Partial<WebSocketCloseFrame> | null };

/** The payload of `WEBSOCKET_EVENT`: one message of socket `id`; Close is its last. */
export interface WebSocketNotice {
  id: number;
  message: WebSocketMessage;
}

export type DirectoryName =
  | "appData"
  | "appLocalData"
  | "appConfig"
  | "appCache"
  | "appLog"
  | "home"
  | "data"
  | "config"
  | "cache"
  | "document"
  | "download"
  | "desktop"
  | "picture"
  | "temp";

export interface DialogFilter {
  name: string;
  /** Without the dot; matched regardless of letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  /** Choose folders instead of files. */
  directory?: boolean;
  multiple?: boolean;
  /** Grant a chosen folder with everything below it (default: the folder alone). */
  recursive?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  /** A file name, or an absolute path whose folder the dialog opens in. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type Theme = "light" | "dark";

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** The payload of `DRAG_DROP_EVENT`: files dragged onto the window from elsewhere. */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: PhysicalPosition }
  | { type: "over"; position: PhysicalPosition }
  | { type: "drop"; paths: string[]; position: PhysicalPosition }
  | { type: "leave" };

/** What "plugin:updater|check" answers when the feed offers a newer version. */
export interface UpdateMetadata {
  /** The handle that "plugin:updater|download_and_install" takes. */
  rid: number;
  currentVersion: string;
  version: string;
  /** RFC 3339. */
  date?: string;
  body?: string;
}

/** One report of a package download, in this order: Started, Progress for each piece, Finished. */
export type UpdaterDownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The payload of `UPDATER_DOWNLOAD_EVENT`: a report for the download call that passed `channel` as `onEvent`. */
export interface UpdaterDownloadNotice {
  channel: number;
  message: UpdaterDownloadEvent;
}

export const FS_WATCH_EVENT = "tarnel://fs-watch";
export const DRAG_DROP_EVENT = "tarnel://drag-drop";
export const WEBSOCKET_EVENT = "tarnel://websocket";
export const UPDATER_DOWNLOAD_EVENT = "tarnel://updater-download";
/** Payload: the window's new inner size (`PhysicalSize`). */
export const WINDOW_RESIZED_EVENT = "tarnel://window-resized";
/** Payload: `GlobalShortcutEvent`, for every press and release of a registered hot key. */
export const GLOBAL_SHORTCUT_EVENT = "tarnel://global-shortcut";

/** A press or release of a system-wide hot key the page registered. */
export interface GlobalShortcutEvent {
  /** The accelerator text it was registered with. */
  shortcut: string;
  state: "Pressed" | "Released";
}

type Cmd<A, R> = { args: A; result: R };
type PathArgs = { path: string };

/** Every facility command: its arguments and its result. */
export interface FacilityCommands {
  /**
   * Names that are not UTF-8 are left out; with `countSkipped`, a last entry
   * with an empty name (`SkippedNamesEntry`) says how many.
   */
  "plugin:fs|read_dir": Cmd<PathArgs & { options?: { countSkipped?: boolean } }, DirEntry[]>;
  "plugin:fs|stat": Cmd<PathArgs, FileInfo>;
  "plugin:fs|exists": Cmd<PathArgs, boolean>;
  "plugin:fs|mkdir": Cmd<PathArgs & { options?: { recursive?: boolean; mode?: number } }, null>;
  "plugin:fs|remove": Cmd<PathArgs & { options?: { recursive?: boolean } }, null>;
  /** Never replaces another file; a letter-case change goes ahead onto the same file only. */
  "plugin:fs|rename": Cmd<{ oldPath: string; newPath: string }, null>;
  /** Result: base64. */
  "plugin:fs|read_file": Cmd<PathArgs & { options?: ReadOptions }, string>;
  /** A whole file must be valid UTF-8; a prefix (`maxBytes`) is decoded leniently. */
  "plugin:fs|read_text_file": Cmd<PathArgs & { options?: ReadOptions }, string>;
  /** `data`: base64. */
  "plugin:fs|write_file": Cmd<PathArgs & { data: string; options?: WriteOptions }, null>;
  "plugin:fs|write_text_file": Cmd<PathArgs & { data: string; options?: WriteOptions }, null>;
  /** Result: the watch id; changes arrive as `FS_WATCH_EVENT`. */
  "plugin:fs|watch": Cmd<{ paths: string[]; options?: WatchOptions }, number>;
  "plugin:fs|unwatch": Cmd<{ id: number }, null>;

  "plugin:path|resolve_directory": Cmd<{ directory: DirectoryName; path?: string }, string>;
  "plugin:path|join": Cmd<{ paths: string[] }, string>;
  "plugin:path|resolve": Cmd<{ paths: string[] }, string>;
  "plugin:path|normalize": Cmd<PathArgs, string>;
  "plugin:path|basename": Cmd<PathArgs & { ext?: string }, string>;
  "plugin:path|dirname": Cmd<PathArgs, string>;
  "plugin:path|extname": Cmd<PathArgs, string>;
  "plugin:path|is_absolute": Cmd<PathArgs, boolean>;

  /**
   * Opens a socket to the sync service (loopback too in test runs); resolves
   * with its id once the handshake is done. Messages arrive as `WEBSOCKET_EVENT`.
   */
  "plugin:websocket|connect": Cmd<{ url: string; headers?: Record<string, string> }, number>;
  "plugin:websocket|send": Cmd<{ id: number; message: WebSocketMessage }, null>;

  /** Asks the update feed; null when it offers no newer version. */
  "plugin:updater|check": Cmd<Record<string, never>, UpdateMetadata | null>;
  /**
   * Downloads the checked update, verifies its signature and installs it over
   * the program; the download's reports arrive as `UPDATER_DOWNLOAD_EVENT`
   * with `onEvent` as their channel. The running program is not restarted.
   */
  "plugin:updater|download_and_install": Cmd<{ rid: number; onEvent: number }, null>;
  /** Starts the program again from the file it was started from; answers only when that fails. */
  "plugin:process|restart": Cmd<Record<string, never>, null>;

  "plugin:app|name": Cmd<Record<string, never>, string>;
  "plugin:app|version": Cmd<Record<string, never>, string>;
  "plugin:app|identifier": Cmd<Record<string, never>, string>;
  "plugin:app|host_name": Cmd<Record<string, never>, string>;

  /** Chosen paths join the scope for this run. */
  "plugin:dialog|open": Cmd<{ options?: OpenDialogOptions }, string | string[] | null>;
  /** Asks before replacing an existing file; the chosen path joins the scope. */
  "plugin:dialog|save": Cmd<{ options?: SaveDialogOptions }, string | null>;

  /** Only "http:", "https:", "mailto:" and "tel:" URLs: else "Not allowed to open url <url>". */
  "plugin:opener|open_url": Cmd<{ url: string }, null>;
  "plugin:opener|reveal_item_in_dir": Cmd<PathArgs, null>;

  /**
   * System-wide hot keys, by accelerator text ("Control+Alt+KeyJ"). Register
   * fails for a text it cannot read, a key it cannot map, one it already holds,
   * or where the desktop offers no hot keys. The page's hot keys go with it
   * when it reloads.
   */
  "plugin:global-shortcut|register": Cmd<{ shortcut: string }, null>;
  "plugin:global-shortcut|is_registered": Cmd<{ shortcut: string }, boolean>;
  "plugin:global-shortcut|unregister": Cmd<{ shortcut: string }, null>;

  "plugin:window|theme": Cmd<Record<string, never>, Theme>;
  /** null follows the system again. */
  "plugin:window|set_theme": Cmd<{ theme: Theme | null }, null>;
  "plugin:window|show": Cmd<Record<string, never>, null>;
  "plugin:window|hide": Cmd<Record<string, never>, null>;
  "plugin:window|unminimize": Cmd<Record<string, never>, null>;
  "plugin:window|set_focus": Cmd<Record<string, never>, null>;
  "plugin:window|maximize": Cmd<Record<string, never>, null>;
  "plugin:window|unmaximize": Cmd<Record<string, never>, null>;
  "plugin:window|is_maximized": Cmd<Record<string, never>, boolean>;
  "plugin:window|is_fullscreen": Cmd<Record<string, never>, boolean>;
  "plugin:window|is_minimized": Cmd<Record<string, never>, boolean>;
  "plugin:window|is_visible": Cmd<Record<string, never>, boolean>;
  "plugin:window|is_focused": Cmd<Record<string, never>, boolean>;
  "plugin:window|title": Cmd<Record<string, never>, string>;
  "plugin:window|scale_factor": Cmd<Record<string, never>, number>;
  "plugin:window|inner_size": Cmd<Record<string, never>, PhysicalSize>;
  "plugin:window|outer_size": Cmd<Record<string, never>, PhysicalSize>;
  "plugin:window|inner_position": Cmd<Record<string, never>, PhysicalPosition>;
  "plugin:window|outer_position": Cmd<Record<string, never>, PhysicalPosition>;
  /** Logical pixels. */
  "plugin:window|set_size": Cmd<{ width: number; height: number }, null>;
  /** Logical pixels. */
  "plugin:window|set_position": Cmd<{ x: number; y: number }, null>;
  "plugin:window|current_monitor": Cmd<Record<string, never>, Monitor | null>;
  "plugin:window|primary_monitor": Cmd<Record<string, never>, Monitor | null>;
  "plugin:window|available_monitors": Cmd<Record<string, never>, Monitor[]>;
  /** Called by the injected drag-region script on a press in a drag region. */
  "plugin:window|start_dragging": Cmd<Record<string, never>, null>;
  /** Called by the injected drag-region script on a double click in a drag region. */
  "plugin:window|internal_toggle_maximize": Cmd<Record<string, never>, null>;
}

/** One item's failure in a batch answer: its own error text. */
export interface BatchItemError {
  error: string;
}

type Batch<A, R> = Cmd<Omit<A, "path"> & { paths: string[] }, (R | BatchItemError)[]>;

/**
 * The batch forms: these commands also take `paths` instead of `path` and
 * answer one item per path, in order: its result, or `BatchItemError`.
 * Thousands of stats and prefix reads at start-up then cost a few bridge
 * round trips instead of thousands.
 */
export interface BatchCommands {
  "plugin:fs|stat": Batch<PathArgs, FileInfo>;
  "plugin:fs|exists": Batch<PathArgs, boolean>;
  "plugin:fs|read_file": Batch<PathArgs & { options?: ReadOptions }, string>;
  "plugin:fs|read_text_file": Batch<PathArgs & { options?: ReadOptions }, string>;
}

export type FacilityCommand = keyof FacilityCommands;
export type BatchCommand = keyof BatchCommands;
export type ArgsOf<K extends FacilityCommand> = FacilityCommands[K]["args"];
export type ResultOf<K extends FacilityCommand> = FacilityCommands[K]["result"];
