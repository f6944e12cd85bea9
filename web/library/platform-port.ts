/**
 * The platform calls the library needs, as one small interface. The file
 * adapter, the recovery snapshots and the atomic JSON write are written
 * against it; `desktop-port.ts` binds it to the shell's facilities and the
 * tests bind it to a temporary folder of the real file system.
 *
 * Every path is absolute. Errors are the platform's own (rejections whose
 * message, or bare text, is the system's error text).
 */

/** One entry of a folder; symbolic links are reported as links and never followed. */
export interface PortDirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Metadata of a path, symbolic links followed. */
export interface PortFileInfo {
  isFile: boolean;
  isDirectory: boolean;
  /** Bytes. */
  size?: number;
  /** Modification time: milliseconds since the Unix epoch, or a date. */
  mtime?: number | Date | null;
  /** A file this user may not write. */
  readonly?: boolean;
}

export interface PortWriteOptions {
  /** Fail when anything exists at the path (exclusive create). */
  createNew?: boolean;
  /**
   * Replace the file in one step: a temporary sibling, flushed to disk and
   * renamed over the target; the target keeps its permission bits, a target
   * that is a symbolic link is replaced at its real path, and the temporary
   * file is removed when any step fails.
   */
  atomic?: boolean;
}

export interface PortDialogFilter {
  name: string;
  extensions: string[];
}

export interface PortOpenDialogOptions {
  title: string;
  directory: boolean;
  multiple: boolean;
  filters?: PortDialogFilter[];
}

/** Stops a watch; never rejects. */
export type StopWatching = () => Promise<void>;

/** A folder's entries, and how many names in it are not UTF-8 (they are left out of `entries`). */
export interface PortDirListing {
  entries: PortDirEntry[];
  skippedNames: number;
}

export interface PlatformPort {
  readDir(path: string): Promise<PortDirEntry[]>;
  /** `readDir` that also counts the names left out; optional: without it none are counted. */
  readDirCounting?(path: string): Promise<PortDirListing>;
  stat(path: string): Promise<PortFileInfo>;
  /**
   * Metadata of many paths in few calls: one answer per path, in order, an
   * `Error` for a path that could not be read. Optional: without it each
   * path is asked with `stat`.
   */
  statFiles?(paths: readonly string[]): Promise<(PortFileInfo | Error)[]>;
  /** A dangling symbolic link counts as absent. */
  exists(path: string): Promise<boolean>;
  /** `recursive` creates the missing parents and accepts an existing folder. */
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
  /** Removes a file, a link or an empty folder. */
  remove(path: string): Promise<void>;
  /**
   * Renames without ever replacing another file; a rename that differs only
   * in letter case goes ahead when the target is absent or is the same file.
   */
  rename(oldPath: string, newPath: string): Promise<void>;
  /**
   * The file's text. The whole file must be valid UTF-8 (else the read
   * fails); with `maxBytes` only that many bytes from the start are read and
   * decoded leniently (invalid sequences become U+FFFD). A byte-order mark
   * stays in the text as U+FEFF.
   */
  readTextFile(path: string, options?: { maxBytes?: number }): Promise<string>;
  /**
   * Several whole files in one call, read one after another, each as strict
   * as `readTextFile`: one answer per path, in order, an `Error` for a file
   * that could not be read. Optional: without it they are read one by one.
   */
  readTextFiles?(paths: readonly string[]): Promise<(string | Error)[]>;
  /** Writes the text as UTF-8 (a leading U+FEFF becomes the byte-order mark). */
  writeTextFile(path: string, data: string, options?: PortWriteOptions): Promise<void>;
  /**
   * Watches a path; `onChange` receives the changed absolute paths after
   * `delayMs` of quiet. Resolves with the stop operation.
   */
  watch(
    path: string,
    options: { recursive: boolean; delayMs: number },
    onChange: (paths: string[]) => void,
  ): Promise<StopWatching>;
  /** The application-data folder of this application. */
  appDataDir(): Promise<string>;
  /** The chosen path or paths, or null when the dialog was cancelled. */
  openDialog(options: PortOpenDialogOptions): Promise<string | string[] | null>;
  /** Moves a file to the system Trash; never deletes it outright. */
  moveToTrash(path: string): Promise<void>;
}
