/**
 * Path rules shared by every part of sync: the comparison key of relative
 * note paths, which paths a workspace may place, and the names given to
 * notes that clash.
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
