/**
 * Path rules shared by every part of sync: the comparison key of relative
 * note paths, which paths a workspace may place, which of them become files,
 * and the names given to notes that clash.
 */

/**
 * The comparison key of a relative path: NFC, then the locale-independent
 * lower case. Unlike the library's `foldKey`, no language rules apply.
 */
export function pathKey(path: string): string {
  return path.normalize("NFC").toLowerCase();
}

/**
 * True for a relative, "/"-separated note path that cannot leave its folder:
 * not empty, no NUL or "\", not absolute, no drive letter, and no empty, "."
 * or ".." segment.
 */
export function isValidNotePath(path: string): boolean {
  if (path.length === 0 || path.includes("\0") || path.includes("\\")) return false;
  if (path.startsWith("/") || /^[A-Za-z]:/.test(path)) return false;
  return path.split("/").every((piece) => piece !== "" && piece !== "." && piece !== "..");
}

/** Folders sync never writes into or takes notes from, besides every hidden folder. */
const UNSYNCED_FOLDERS: ReadonlySet<string> = new Set(["node_modules"]);
/** A note's file name: a name before ".md" or ".markdown", so that a clash's suffix keeps it a note's name. */
const NOTE_NAME = /^.+\.(md|markdown)$/i;

/**
 * Whether a folder segment keeps sync out: a hidden folder (".git", ".svn"
 * and any other name starting with ".") or "node_modules". Letter case is
 * ignored: the folder may live on a file system that ignores it too.
 */
function isUnsyncedFolder(segment: string): boolean {
  return segment.startsWith(".") || UNSYNCED_FOLDERS.has(pathKey(segment));
}

/**
 * True when no folder of a valid note path is one that sync keeps out of.
 * Every file operation of sync passes this check, the temporary names of
 * renames included (they stay in their note's folder).
 */
export function isInSyncedFolder(path: string): boolean {
  if (!isValidNotePath(path)) return false;
  const folders = path.split("/").slice(0, -1);
  return !folders.some(isUnsyncedFolder);
}

/**
 * The one rule for a path that sync turns into a file or takes a file from:
 * a valid note path whose file name is a name followed by ".md" or
 * ".markdown" (any letter case; ".md" alone is no note's name), in no
 * hidden folder, ".git", ".svn" or "node_modules". Paths in the workspace
 * come from every member's devices and are hostile input: a path that fails
 * the rule is neither written, nor moved to, nor imported from this folder.
 */
export function isSyncedNotePath(path: string): boolean {
  return isInSyncedFolder(path) && NOTE_NAME.test(splitFolder(path).name);
}

/**
 * Reports, once per path, the paths of live notes in a workspace index that
 * `isSyncedNotePath` refuses. Index states are immutable snapshots; each is
 * looked through once.
 */
export function createRefusedPathReporter(report: (path: string) => void) {
  const seen = new WeakSet<object>();
  const reported = new Set<string>();
  return <T extends { notes?: Record<string, { relativePath?: unknown; deletedAt?: unknown } | undefined> }>(index: T): T => {
    if (seen.has(index)) return index;
    if (Object.isFrozen(index)) seen.add(index);
    for (const entry of Object.values(index.notes ?? {})) {
      const path = entry?.relativePath;
      if (entry?.deletedAt !== undefined || typeof path !== "string" || isSyncedNotePath(path) || reported.has(path)) continue;
      reported.add(path);
      report(path);
    }
    return index;
  };
}

/** Splits a path at its last "/": the folder part keeps the "/". */
export function splitFolder(path: string): { folder: string; name: string } {
  const slash = path.lastIndexOf("/");
  return { folder: path.slice(0, slash + 1), name: path.slice(slash + 1) };
}

/** Splits a file name before its last "." unless that "." is its first character. */
export function splitExtension(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf(".");
  return dot >= 1 ? { stem: name.slice(0, dot), extension: name.slice(dot) } : { stem: name, extension: "" };
}

/** Puts `suffix` before the file name's extension: "notes/a.md" + " (conflict)" -> "notes/a (conflict).md". */
export function withNameSuffix(path: string, suffix: string): string {
  const { folder, name } = splitFolder(path);
  const { stem, extension } = splitExtension(name);
  return folder + stem + suffix + extension;
}

/** " (conflict)" for the first clash, " (conflict N)" for the N-th. */
export function conflictSuffix(n: number): string {
  return n === 1 ? " (conflict)" : ` (conflict ${n})`;
}

/** Plain UTF-16 code-unit order of document ids. */
export function compareDocIds(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}
