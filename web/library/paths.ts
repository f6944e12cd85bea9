/**
 * Note paths: the checks every relative note path passes before it reaches
 * the file system, the join of a source folder with a relative path, and the
 * small helpers on file names and time stamps that the listing uses.
 */

/** Folders that a listing never enters; the names must match exactly, letter case included. */
export const skippedDirectoryNames: readonly string[] = [".git", ".svn", "node_modules"];

/** The extensions of note files, compared in lower case; also the file picker's filter. */
export const noteExtensions: readonly string[] = ["md", "markdown"];

/** Whether a file name or path names a note: it ends in ".md" or ".markdown" in any letter case. */
export function isNoteFileName(name: string): boolean {
  const lower = name.toLowerCase();
  return noteExtensions.some((extension) => lower.endsWith(`.${extension}`));
}

/** The last non-empty segment of a path split at "/" or "\"; the whole text when there is none. */
export function fileNameFromPath(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments.at(-1) ?? path;
}

/** A platform time stamp in milliseconds: a date gives its time, a number stays, anything else is nothing. */
export function toEpochMillis(value: unknown): number | undefined {
  if (value instanceof Date) {
    const time = value.getTime();
    return Number.isNaN(time) ? undefined : time;
  }
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/**
 * Refuses a relative note path that could reach outside its folder or name
 * something other than one file below it: absolute paths, empty, "." or ".."
 * segments, backslashes and NUL. The text names the offending path.
 */
export function checkRelativeNotePath(relativePath: string): void {
  const fault = relativePathFault(relativePath);
  if (fault) throw new Error(`Invalid note path ${JSON.stringify(relativePath)}: ${fault}.`);
}

function relativePathFault(relativePath: string): string | undefined {
  if (relativePath === "") return "the path is empty";
  if (relativePath.includes("\\")) return "backslashes are not allowed";
  if (relativePath.includes("\0")) return "NUL is not allowed";
  if (relativePath.startsWith("/")) return "the path must be relative";
  for (const segment of relativePath.split("/")) {
    if (segment === "") return "empty segments are not allowed";
    if (segment === "." || segment === "..") return `"${segment}" segments are not allowed`;
  }
  return undefined;
}

/** Whether a relative note path passes `checkRelativeNotePath`. */
export function isValidRelativeNotePath(relativePath: string): boolean {
  return relativePathFault(relativePath) === undefined;
}

/**
 * Joins a folder with "/"-separated segments the way the platform's path
 * join does on this system, without a round trip to the shell per note.
 */
export function joinPath(folder: string, ...segments: string[]): string {
  let out = folder;
  for (const segment of segments) {
    if (segment === "") continue;
    out = out === "" || out.endsWith("/") ? out + segment : `${out}/${segment}`;
  }
  return out;
}

/**
 * An absolute path as the shell's own checks read it: repeated "/", "."
 * segments and a trailing "/" dropped, ".." taking the segment before it
 * (never above the root). Any other text is given back as it is.
 */
export function normalizeAbsolutePath(path: string): string {
  if (!path.startsWith("/")) return path;
  const segments: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") segments.pop();
    else segments.push(segment);
  }
  return `/${segments.join("/")}`;
}

/** The folder part of an absolute path ("/" for a file at the root). */
export function parentPath(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const slash = trimmed.lastIndexOf("/");
  if (slash <= 0) return "/";
  return trimmed.slice(0, slash);
}

/** Whether `path` lies inside `folder`: it begins with the folder and one "/" (exact comparison). */
export function isInsideFolder(path: string, folder: string): boolean {
  const prefix = folder.endsWith("/") ? folder : `${folder}/`;
  return path.startsWith(prefix);
}
