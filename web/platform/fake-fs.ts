/**
 * An in-memory file system with the rules and error texts of the shell's
 * file-system facility (see `contract.ts`), and the file-system scope, for
 * the fake shell. Links are stored and followed like the system's; a volume
 * may be made case-insensitive to stand in for a Mac's.
 */

const OS_ERRORS = {
  ENOENT: [2, "No such file or directory"],
  EEXIST: [17, "File exists"],
  ENOTDIR: [20, "Not a directory"],
  EISDIR: [21, "Is a directory"],
  EINVAL: [22, "Invalid argument"],
  ENOTEMPTY: [39, "Directory not empty"],
  ELOOP: [40, "Too many levels of symbolic links"],
} as const;

export type OsErrorCode = keyof typeof OS_ERRORS;

/** A system error: its message is the shell's exact text. */
export class FsError extends Error {
  constructor(
    message: string,
    readonly code: OsErrorCode,
  ) {
    super(message);
  }
}

const describe = (code: OsErrorCode): string => `${OS_ERRORS[code][1]} (os error ${OS_ERRORS[code][0]})`;

export function osError(verb: string, path: string, code: OsErrorCode): FsError {
  return new FsError(`failed to ${verb} ${path}: ${describe(code)}`, code);
}

interface FileNode {
  kind: "file";
  data: Uint8Array;
  mode: number;
  mtime: number;
  ino: number;
}
interface DirNode {
  kind: "dir";
  children: Map<string, Entry>;
  mode: number;
  mtime: number;
  ino: number;
}
interface LinkNode {
  kind: "symlink";
  target: string;
  mtime: number;
  ino: number;
}
type FsNode = FileNode | DirNode | LinkNode;
interface Entry {
  name: string;
  node: FsNode;
}

/** Lexically normalised absolute path; null for a relative one. */
export function normalizeAbsolute(path: string): string | null {
  if (!path.startsWith("/")) return null;
  const parts: string[] = [];
  for (const seg of path.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") parts.pop();
    else parts.push(seg);
  }
  return "/" + parts.join("/");
}

export function isWithin(path: string, root: string): boolean {
  return path === root || root === "/" || path.startsWith(root + "/");
}

const parentOf = (path: string): string => {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "/" : path.slice(0, i);
};
const nameOf = (path: string): string => path.slice(path.lastIndexOf("/") + 1);
const joinPath = (dir: string, name: string): string => (dir === "/" ? `/${name}` : `${dir}/${name}`);

/** Where a path leads: the folder holding its last component and the entry there, if any. */
interface Located {
  path: string;
  parent: DirNode;
  entry: Entry | undefined;
}

export interface MemoryFsOptions {
  /** Names that differ only in letter case are one entry, as on a Mac's volume. */
  caseInsensitive?: boolean;
  /** The clock of modification times. */
  now?: () => number;
}

export class MemoryFs {
  private readonly root: DirNode;
  private readonly fold: (name: string) => string;
  private readonly now: () => number;
  private nextIno = 2;
  private readonly listeners = new Set<(paths: string[]) => void>();

  constructor(options: MemoryFsOptions = {}) {
    this.fold = options.caseInsensitive ? (n) => n.toLowerCase() : (n) => n;
    this.now = options.now ?? (() => Date.now());
    this.root = { kind: "dir", children: new Map(), mode: 0o40755, mtime: this.now(), ino: 1 };
  }

  /** Called with the absolute paths each change touched. */
  onChange(listener: (paths: string[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(...paths: string[]): void {
    for (const l of this.listeners) l(paths);
  }

  /**
   * Walks `path` from the root, following links in every folder component
   * and, with `followLast`, in the last one too.
   */
  private locate(verb: string, path: string, followLast: boolean, shown = path): Located {
    let pending = path.split("/").filter((s) => s !== "" && s !== ".");
    let dir = this.root;
    let at = "/";
    const stack: { dir: DirNode; at: string }[] = [];
    let hops = 0;
    if (pending.length === 0) return { path: "/", parent: this.root, entry: { name: "", node: this.root } };
    while (pending.length > 0) {
      const name = pending[0] as string;
      pending = pending.slice(1);
      const last = pending.length === 0;
      if (name === "..") {
        const up = stack.pop();
        if (up) ({ dir, at } = up);
        if (last) return this.locate(verb, at, followLast, shown);
        continue;
      }
      const entry = dir.children.get(this.fold(name));
      const here = joinPath(at, entry?.name ?? name);
      if (last && (!entry || entry.node.kind !== "symlink" || !followLast)) return { path: here, parent: dir, entry };
      if (!entry) throw osError(verb, shown, "ENOENT");
      if (entry.node.kind === "symlink") {
        if (++hops > 40) throw osError(verb, shown, "ELOOP");
        const target = entry.node.target;
        const rest = target.split("/").filter((s) => s !== "" && s !== ".");
        if (target.startsWith("/")) {
          dir = this.root;
          at = "/";
          stack.length = 0;
        }
        pending = [...rest, ...pending];
        continue;
      }
      if (entry.node.kind !== "dir") throw osError(verb, shown, "ENOTDIR");
      stack.push({ dir, at });
      dir = entry.node;
      at = here;
    }
    return { path: at, parent: stack.at(-1)?.dir ?? this.root, entry: { name: nameOf(at), node: dir } };
  }

  private node(verb: string, path: string, followLast = true): FsNode {
    const found = this.locate(verb, path, followLast);
    if (!found.entry) throw osError(verb, path, "ENOENT");
    return found.entry.node;
  }

  // --- what the scope needs -------------------------------------------------

  /** `path` with links resolved as far as it exists; null for a dangling or looping link. */
  resolveExistingPrefix(path: string): string | null {
    let head = path;
    let tail = "";
    for (;;) {
      try {
        const found = this.locate("resolve", head, true);
        if (found.entry) return found.path === "/" ? tail || "/" : found.path + tail;
        // The last component is missing: a dangling link shows as an entry.
        const raw = this.locate("resolve", head, false);
        if (raw.entry) return null;
      } catch {
        // a missing folder component: go up
      }
      if (head === "/") return null;
      tail = `/${nameOf(head)}${tail}`;
      head = parentOf(head);
    }
  }

  isDirectory(path: string): boolean {
    try {
      return this.node("stat", path).kind === "dir";
    } catch {
      return false;
    }
  }

  // --- the facility's operations --------------------------------------------

  readDir(path: string): { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[] {
    const node = this.node("read directory", path);
    if (node.kind !== "dir") throw osError("read directory", path, "ENOTDIR");
    return [...node.children.values()].map(({ name, node: n }) => ({
      name,
      isDirectory: n.kind === "dir",
      isFile: n.kind === "file",
      isSymlink: n.kind === "symlink",
    }));
  }

  stat(path: string, follow = true) {
    const node = this.node("stat", path, follow);
    const mode = node.kind === "symlink" ? 0o120777 : node.mode;
    return {
      isFile: node.kind === "file",
      isDirectory: node.kind === "dir",
      isSymlink: node.kind === "symlink",
      size: node.kind === "file" ? node.data.length : node.kind === "dir" ? 4096 : node.target.length,
      mtime: node.mtime,
      atime: node.mtime,
      ctime: node.mtime,
      mode,
      dev: 1,
      ino: node.ino,
      nlink: 1,
      readonly: (mode & 0o222) === 0,
    };
  }

  exists(path: string): boolean {
    try {
      return this.locate("check", path, true).entry !== undefined;
    } catch (error) {
      if (error instanceof FsError && ["ENOENT", "ENOTDIR", "ELOOP"].includes(error.code)) return false;
      throw error;
    }
  }

  mkdir(path: string, recursive = false, mode = 0o777): void {
    const verb = "create directory";
    let found: Located;
    try {
      found = this.locate(verb, path, true);
    } catch (error) {
      if (!recursive || !(error instanceof FsError) || error.code !== "ENOENT") throw error;
      this.mkdir(parentOf(normalizeAbsolute(path) ?? path), true, mode);
      found = this.locate(verb, path, true);
    }
    if (found.entry) {
      if (recursive && found.entry.node.kind === "dir") return;
      throw osError(verb, path, "EEXIST");
    }
    const dirMode = 0o40000 | (mode & 0o755);
    found.parent.children.set(this.fold(nameOf(found.path)), {
      name: nameOf(found.path),
      node: { kind: "dir", children: new Map(), mode: dirMode, mtime: this.now(), ino: this.nextIno++ },
    });
    this.changed(found.path);
  }

  remove(path: string, recursive = false): void {
    const found = this.locate("remove", path, false);
    if (!found.entry) throw osError("remove", path, "ENOENT");
    const node = found.entry.node;
    if (node.kind === "dir" && node.children.size > 0 && !recursive) throw osError("remove", path, "ENOTEMPTY");
    found.parent.children.delete(this.fold(found.entry.name));
    this.changed(found.path);
  }

  rename(from: string, to: string): void {
    const fail = (code: OsErrorCode) => new FsError(`failed to rename ${from} to ${to}: ${describe(code)}`, code);
    const locate = (p: string) => {
      try {
        return this.locate("rename", p, false);
      } catch (error) {
        throw error instanceof FsError ? fail(error.code) : error;
      }
    };
    const src = locate(from);
    if (!src.entry) throw fail("ENOENT");
    if (from === to) return;
    const dst = locate(to);
    if (src.entry.node.kind === "dir" && isWithin(dst.path, src.path) && dst.path !== src.path) throw fail("EINVAL");
    const sameEntry = dst.entry !== undefined && dst.entry.node === src.entry.node;
    if (dst.entry && !(sameEntry && equalIgnoringCase(from, to))) throw fail("EEXIST");
    src.parent.children.delete(this.fold(src.entry.name));
    dst.parent.children.set(this.fold(nameOf(dst.path)), { name: nameOf(to), node: src.entry.node });
    this.changed(src.path, joinPath(parentOf(dst.path), nameOf(to)));
  }

  readBytes(path: string, maxBytes?: number): Uint8Array {
    const node = this.node("read", path);
    if (node.kind === "dir") throw osError("read", path, "EISDIR");
    if (node.kind !== "file") throw osError("read", path, "EINVAL");
    return maxBytes === undefined ? node.data.slice() : node.data.slice(0, maxBytes);
  }

  writeBytes(path: string, data: Uint8Array, how: "truncate" | "createNew" | "append" | "atomic" = "truncate", mode?: number): void {
    const found = this.locate("write", path, true);
    const existing = found.entry?.node;
    if (existing?.kind === "dir") throw osError("write", path, "EISDIR");
    if (how === "createNew") {
      const raw = this.locate("write", path, false);
      if (raw.entry) throw osError("write", path, "EEXIST");
    }
    if (existing?.kind === "file") {
      existing.data = how === "append" ? concat(existing.data, data) : data.slice();
      existing.mtime = this.now();
      // An atomic replace is a new file under the old name.
      if (how === "atomic") existing.ino = this.nextIno++;
    } else {
      found.parent.children.set(this.fold(nameOf(found.path)), {
        name: nameOf(found.path),
        node: { kind: "file", data: data.slice(), mode: 0o100000 | ((mode ?? 0o666) & 0o644), mtime: this.now(), ino: this.nextIno++ },
      });
    }
    this.changed(found.path);
  }

  /** Test helper: a symbolic link at `path` pointing at `target`. */
  symlink(target: string, path: string): void {
    const found = this.locate("symlink", path, false);
    if (found.entry) throw osError("symlink", path, "EEXIST");
    found.parent.children.set(this.fold(nameOf(found.path)), {
      name: nameOf(found.path),
      node: { kind: "symlink", target, mtime: this.now(), ino: this.nextIno++ },
    });
    this.changed(found.path);
  }

  /** Test helper: writes a text file, creating its folders. */
  put(path: string, text: string): void {
    this.mkdir(parentOf(path), true);
    this.writeBytes(path, new TextEncoder().encode(text));
  }

  /** Test helper: the text of a file (lenient). */
  text(path: string): string {
    return new TextDecoder("utf-8", { ignoreBOM: true }).decode(this.readBytes(path));
  }
}

function concat(a: Uint8Array, b: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length);
  out.set(a);
  out.set(b, a.length);
  return out;
}

export function equalIgnoringCase(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/**
 * The file-system scope: the app-data folders, the grants of "allow_paths"
 * and the paths picked in dialogs. A path is inside when its normalised form
 * is and, where it exists, its form with links resolved is too.
 */
export class FakeScope {
  private readonly roots: string[];
  private readonly grants: { path: string; canonical: string | null; folder: boolean }[] = [];

  constructor(
    private readonly fs: MemoryFs,
    appDataDir: string,
  ) {
    this.roots = ["automerge", "materialized", "recovery"].map((sub) => joinPath(appDataDir, sub));
  }

  /** What "allow_paths" does for one path: an existing folder with everything below it, else the path alone. */
  grant(path: string): void {
    const normal = normalizeAbsolute(path);
    if (normal === null) throw new Error(`path must be absolute: ${path}`);
    this.add(normal, this.fs.isDirectory(normal));
  }

  allowPicked(path: string, recursive: boolean): void {
    const normal = normalizeAbsolute(path);
    if (normal !== null) this.add(normal, recursive);
  }

  private add(path: string, folder: boolean): void {
    this.grants.push({ path, canonical: this.fs.resolveExistingPrefix(path), folder });
  }

  private admits(path: string): boolean {
    if (this.roots.some((root) => isWithin(path, root))) return true;
    return this.grants.some((g) =>
      [g.path, g.canonical].some((p) => p !== null && (g.folder ? isWithin(path, p) : path === p)),
    );
  }

  /** Null when `path` is inside; else the refusal text. */
  check(path: string): string | null {
    const refused = `forbidden path: ${path}`;
    const normal = normalizeAbsolute(path);
    if (normal === null || !this.admits(normal)) return refused;
    const resolved = this.fs.resolveExistingPrefix(normal);
    if (resolved === null || (resolved !== normal && !this.admits(resolved))) return refused;
    return null;
  }
}
