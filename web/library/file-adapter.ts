/**
 * The file adapter: the only way the web application touches the user's
 * Markdown files. It turns a library source plus a note's relative path into
 * file operations on the platform: listing, strict reading, atomic writing,
 * exclusive creating, renaming that never replaces another file, moving to
 * the Trash, watching, and the two pickers.
 */
import { sameNotePath } from "../model/notenames";
import type { LibraryNote, LibrarySource } from "./state";
import type { PlatformPort, PortDirEntry, PortFileInfo } from "./platform-port";
import { sortByCollation } from "./collation";
import { yieldToEventLoop } from "./queue";
import {
  checkRelativeNotePath,
  fileNameFromPath,
  isNoteFileName,
  joinPath,
  noteExtensions,
  parentPath,
  skippedDirectoryNames,
  toEpochMillis,
} from "./paths";

/** What `stat` reports of a path. */
export interface FileStat {
  isDirectory: boolean;
  /** A file this user may not write. */
  readOnly?: boolean;
}

/** A debounced change notification: the absolute paths the platform reports as changed. */
export interface WatchEvent {
  paths: string[];
}

/** Stops a watch. */
export type StopWatch = () => Promise<void>;

export interface FileAdapter {
  /** The desktop adapter, the only kind here; the library is persisted and snapshots are kept only for it. */
  readonly kind: "desktop";
  /** The chosen folder, or nothing when the dialog was cancelled. */
  pickFolder(): Promise<string | undefined>;
  /** One or more chosen files, or nothing when the dialog was cancelled. */
  pickFiles(): Promise<string[] | undefined>;
  /** Nothing when the path cannot be examined for any reason; never fails. */
  stat(path: string): Promise<FileStat | undefined>;
  /**
   * The source's notes sorted by relative path in the interface's locale
   * order. Names that are not UTF-8 are left out (counted in `problems`).
   * A folder that cannot be read fails the listing, unless `problems` is
   * given and it lies inside the source: it is then left out and its
   * relative path added to `problems`.
   */
  listNotes(source: LibrarySource, problems?: ListingProblems): Promise<LibraryNote[]>;
  /**
   * A folder source's listing with what lies at or below each of the given
   * relative paths listed again, as `listNotes` lists it: each path is looked
   * up in the folder it is in, so a link or a skipped folder stays out. The
   * listing's other entries are kept as they are. Fails on a path that is not
   * a plain relative path or a folder that cannot be read.
   */
  relistNotes?(
    source: LibrarySource,
    listing: readonly LibraryNote[],
    relativePaths: readonly string[],
    problems?: ListingProblems,
  ): Promise<LibraryNote[]>;
  /** The note's whole text; invalid UTF-8 fails the read. */
  readNote(source: LibrarySource, relativePath: string): Promise<string>;
  /**
   * Several notes' whole texts in one platform call, read one after another:
   * one answer per path, in order, an `Error` where `readNote` would fail.
   */
  readNotes?(source: LibrarySource, relativePaths: readonly string[]): Promise<(string | Error)[]>;
  /** The text of at most `byteCount` bytes from the start, decoded leniently. */
  readNotePrefix(source: LibrarySource, relativePath: string, byteCount: number): Promise<string>;
  /** Replaces the note's content in one step, creating missing parent folders. */
  writeNote(source: LibrarySource, relativePath: string, text: string): Promise<void>;
  /** Creates an empty note; never over an existing file. */
  createNote(source: LibrarySource, relativePath: string): Promise<void>;
  /**
   * Renames a note and answers its new absolute path. For a pinned file the
   * old relative path is not used and the new value is a file name.
   */
  renameNote(source: LibrarySource, relativePath: string, newRelativePath: string): Promise<string>;
  /** Moves the note to the system Trash. */
  deleteNote(source: LibrarySource, relativePath: string): Promise<void>;
  /**
   * Removes the folder at `relativePath` inside a folder source when it is a
   * folder (not a link) with nothing in it at all; answers whether it did.
   */
  removeEmptyFolder?(source: LibrarySource, relativePath: string): Promise<boolean>;
  /** Watches the source; own writes are reported like any other change. */
  watch(source: LibrarySource, callback: (event: WatchEvent) => void): Promise<StopWatch>;
}

/** What a listing left out: folders it could not read, names that are not UTF-8, names holding a backslash. */
export interface ListingProblems {
  /** Relative paths of the folders inside the source that could not be read. */
  unreadableFolders: string[];
  /** How many entries were left out because their names are not UTF-8. */
  skippedNames: number;
  /** How many notes and folders were left out because their names hold a backslash. */
  backslashNames: number;
}

export function emptyListingProblems(): ListingProblems {
  return { unreadableFolders: [], skippedNames: 0, backslashNames: 0 };
}

export const PINNED_FILE_CREATE_MESSAGE = "Notes can only be created inside folder sources.";
export const PINNED_FILE_MOVE_MESSAGE = "Rename a pinned file without moving it.";

/** "A note named " + the path or name + " already exists." */
export function noteExistsMessage(pathOrName: string): string {
  return `A note named ${pathOrName} already exists.`;
}

export const ADD_FOLDER_TITLE = "Add a Markdown folder";
export const ADD_FILES_TITLE = "Add Markdown files";
export const WATCH_DELAY_MS = 250;

/**
 * How many metadata reads of one listing are outstanding at a time. The
 * desktop platform sends them in batches, so this only bounds the promises
 * waiting in the page.
 */
const STAT_CONCURRENCY = 2048;

let collator: Intl.Collator | undefined;

/** A listing this long is taken in and sorted in separate tasks (and copied to the sync worker in one of its own). */
export const LARGE_LISTING = 1000;

function sortByPath(notes: LibraryNote[]): LibraryNote[] {
  collator ??= new Intl.Collator();
  return sortByCollation(notes, (note) => note.relativePath, collator);
}

/** The absolute path of a note; the relative path of a folder note is checked first. */
export function notePath(source: LibrarySource, relativePath: string): string {
  if (source.kind === "file") return source.path;
  checkRelativeNotePath(relativePath);
  return joinPath(source.path, ...relativePath.split("/"));
}

/** The platform's failure as an `Error`; platform calls may reject with bare text. */
export function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(typeof error === "string" ? error : JSON.stringify(error));
}

/** Runs `fn` over the items with at most `limit` calls outstanding; results keep the items' order. */
async function mapLimited<T, R>(items: readonly T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < items.length) {
      const index = next++;
      results[index] = await fn(items[index] as T);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

/** A note file a walk found, in its folder. */
interface FoundNote {
  folder: string;
  name: string;
  relativePath: string;
}

/** Builds the adapter over the platform calls of `port`. */
export function createFileAdapter(port: PlatformPort): FileAdapter {
  /** The folder's entries; names that are not UTF-8 are counted into `problems` where the platform counts them. */
  async function readFolder(folder: string, problems: ListingProblems | undefined): Promise<PortDirEntry[]> {
    if (!problems || !port.readDirCounting) return port.readDir(folder);
    const listed = await port.readDirCounting(folder);
    problems.skippedNames += listed.skippedNames;
    return listed.entries;
  }

  /** What an entry of a listed folder is to the library: a folder to walk, a note, or neither. */
  function entryRole(entry: PortDirEntry): "folder" | "note" | "unusable" | undefined {
    // Links are never followed: they could lead out of the folder or into a loop.
    if (entry.isSymlink) return undefined;
    let role: "folder" | "note" | undefined;
    if (entry.isDirectory) role = skippedDirectoryNames.includes(entry.name) ? undefined : "folder";
    else role = entry.isFile && isNoteFileName(entry.name) ? "note" : undefined;
    // Every note path refuses a backslash, so such a note could be listed but
    // never opened, written or renamed.
    return role && entry.name.includes("\\") ? "unusable" : role;
  }

  /**
   * Walks the folder tree (folders concurrently) and collects the note files
   * with their folders. A folder below the root that cannot be read (no
   * permission, a `lost+found`) holds none of the notes listed: it goes into
   * `problems` and the rest is listed; the root itself fails the walk.
   */
  async function collectNotes(
    root: string,
    prefix: string,
    out: FoundNote[],
    problems?: ListingProblems,
  ): Promise<void> {
    const folder = prefix === "" ? root : joinPath(root, ...prefix.split("/"));
    let entries: PortDirEntry[];
    try {
      entries = await readFolder(folder, problems);
    } catch (error) {
      // Without a place to say so, nothing is left out: a caller that compares the listing with
      // what it knew (sync) must not take the notes of an unreadable folder for deleted ones.
      if (prefix === "" || !problems) throw error;
      problems.unreadableFolders.push(prefix);
      return;
    }
    const folders: string[] = [];
    for (const entry of entries) {
      const relativePath = prefix === "" ? entry.name : `${prefix}/${entry.name}`;
      const role = entryRole(entry);
      if (role === "folder") folders.push(relativePath);
      else if (role === "note") out.push({ folder, name: entry.name, relativePath });
      else if (role === "unusable" && problems) problems.backslashNames += 1;
    }
    await Promise.all(folders.map((sub) => collectNotes(root, sub, out, problems)));
  }

  /**
   * The found notes with their size and time, in the order found. A note
   * whose metadata cannot be read is listed without size and time; its
   * fingerprint then changes only when it is invalidated.
   */
  async function statNotes(found: readonly FoundNote[]): Promise<LibraryNote[]> {
    const noteOf = ({ name, relativePath }: FoundNote, info: PortFileInfo | Error): LibraryNote => {
      const note: LibraryNote = { name, relativePath };
      if (info instanceof Error) return note;
      if (info.size !== undefined) note.size = info.size;
      const modifiedAt = toEpochMillis(info.mtime);
      if (modifiedAt !== undefined) note.modifiedAt = modifiedAt;
      return note;
    };
    if (port.statFiles) {
      const infos = await port
        .statFiles(found.map(({ folder, name }) => joinPath(folder, name)))
        .catch((error: unknown) => found.map(() => asError(error)));
      return found.map((entry, k) => noteOf(entry, infos[k] ?? new Error("no answer")));
    }
    return mapLimited(found, STAT_CONCURRENCY, async (entry) =>
      noteOf(entry, await port.stat(joinPath(entry.folder, entry.name)).catch((error: unknown) => asError(error))),
    );
  }

  async function listFolder(root: string, problems: ListingProblems | undefined): Promise<LibraryNote[]> {
    const found: FoundNote[] = [];
    await collectNotes(root, "", found, problems);
    // The list is sorted afterwards, so neither the walk's nor these reads' order shows.
    const notes = await statNotes(found);
    // Taking in thousands of answers and sorting them are each a long task
    // of the page: the page paints and types between the two.
    if (port.statFiles && notes.length >= LARGE_LISTING) await yieldToEventLoop();
    return notes;
  }

  /** Whether the path is one of `paths` or lies below one of them. */
  function coveredBy(paths: ReadonlySet<string>, relativePath: string): boolean {
    if (paths.has(relativePath)) return true;
    for (let slash = relativePath.indexOf("/"); slash !== -1; slash = relativePath.indexOf("/", slash + 1)) {
      if (paths.has(relativePath.slice(0, slash))) return true;
    }
    return false;
  }

  async function relistFolder(
    root: string,
    listing: readonly LibraryNote[],
    relativePaths: readonly string[],
    problems: ListingProblems | undefined,
  ): Promise<LibraryNote[]> {
    for (const relativePath of relativePaths) checkRelativeNotePath(relativePath);
    // A path below another given path is listed with it.
    const given = new Set(relativePaths);
    const paths = [...given].filter((path) => {
      const parent = path.lastIndexOf("/");
      return parent === -1 || !coveredBy(given, path.slice(0, parent));
    });
    const byParent = new Map<string, string[]>();
    for (const path of paths) {
      const slash = path.lastIndexOf("/");
      const parent = slash === -1 ? "" : path.slice(0, slash);
      // Nothing below a skipped folder is listed.
      if (parent !== "" && parent.split("/").some((segment) => skippedDirectoryNames.includes(segment))) continue;
      byParent.set(parent, [...(byParent.get(parent) ?? []), path]);
    }
    const found: FoundNote[] = [];
    for (const [parent, children] of byParent) {
      const folder = parent === "" ? root : joinPath(root, ...parent.split("/"));
      let entries: Awaited<ReturnType<PlatformPort["readDir"]>>;
      try {
        entries = await port.readDir(folder);
      } catch (error) {
        // A folder inside the source that is gone holds none of its notes any
        // more; the source's own folder gone is for a whole listing to report.
        if (parent === "" || (await port.exists(folder).catch(() => true))) throw error;
        continue;
      }
      const byName = new Map(entries.map((entry) => [entry.name, entry]));
      for (const relativePath of children) {
        const name = relativePath.slice(parent === "" ? 0 : parent.length + 1);
        const entry = byName.get(name);
        const role = entry && entryRole(entry);
        if (role === "folder") await collectNotes(root, relativePath, found, problems);
        else if (role === "note") found.push({ folder, name, relativePath });
      }
    }
    const fresh = new Map((await statNotes(found)).map((note) => [note.relativePath, note]));
    const kept: LibraryNote[] = [];
    let replaced = 0;
    for (const note of listing) {
      if (!coveredBy(given, note.relativePath)) kept.push(note);
      else if (fresh.has(note.relativePath)) replaced += 1;
      else replaced = Number.NaN;
    }
    // The same notes as before (a note written again): the order stands.
    if (replaced === fresh.size) return listing.map((note) => fresh.get(note.relativePath) ?? note);
    return sortByPath([...kept, ...fresh.values()]);
  }

  /** Whether the folder of `path` holds an entry of exactly that name (not one differing in case or Unicode form only). */
  async function holdsExactName(path: string): Promise<boolean> {
    const name = fileNameFromPath(path);
    const entries = await port.readDir(parentPath(path));
    return entries.some((entry) => entry.name === name);
  }

  /**
   * A note's path that now holds a folder (replaced outside the application)
   * is refused in the shell's words: renaming or trashing it would take the
   * folder and everything in it along as if it were the note.
   */
  async function refuseFolder(verb: string, path: string): Promise<void> {
    const info = await port.stat(path).catch(() => undefined);
    if (info?.isDirectory) throw new Error(`failed to ${verb} ${path}: Is a directory (os error 21)`);
  }

  /**
   * The platform's rename, which never replaces another file; a refusal
   * because another file holds the new name (checked between, or one whose
   * name differs from the note's in case or Unicode form only on a volume
   * that tells those apart) is reported as the existing note, not as the
   * system's error text.
   */
  async function renameRefusingOthers(from: string, to: string, shownName: string, sameNote: boolean): Promise<void> {
    try {
      await port.rename(from, to);
    } catch (error) {
      const taken = await (sameNote ? holdsExactName(to) : port.exists(to)).catch(() => false);
      if (taken) throw new Error(noteExistsMessage(shownName));
      throw error;
    }
  }

  return {
    kind: "desktop",

    async pickFolder() {
      const chosen = await port.openDialog({ title: ADD_FOLDER_TITLE, directory: true, multiple: false });
      if (chosen === null) return undefined;
      return Array.isArray(chosen) ? chosen[0] : chosen;
    },

    async pickFiles() {
      const chosen = await port.openDialog({
        title: ADD_FILES_TITLE,
        directory: false,
        multiple: true,
        filters: [{ name: "Markdown", extensions: [...noteExtensions] }],
      });
      if (chosen === null) return undefined;
      const paths = Array.isArray(chosen) ? chosen : [chosen];
      return paths.length === 0 ? undefined : paths;
    },

    async stat(path) {
      try {
        const info = await port.stat(path);
        return info.readonly ? { isDirectory: info.isDirectory, readOnly: true } : { isDirectory: info.isDirectory };
      } catch {
        return undefined;
      }
    },

    async listNotes(source, problems) {
      if (source.kind === "file") {
        if (!(await port.exists(source.path))) return [];
        const info = await port.stat(source.path);
        // A folder put in the file's place is no note: the source is as gone as a deleted file.
        if (info.isDirectory) return [];
        const note: LibraryNote = { name: fileNameFromPath(source.path), relativePath: "" };
        if (info.size !== undefined) note.size = info.size;
        const modifiedAt = toEpochMillis(info.mtime);
        if (modifiedAt !== undefined) note.modifiedAt = modifiedAt;
        return [note];
      }
      const notes = await listFolder(source.path, problems);
      return sortByPath(notes);
    },

    async relistNotes(source, listing, relativePaths, problems) {
      if (source.kind !== "folder") throw new Error("Only a folder source's notes are listed in part.");
      return relistFolder(source.path, listing, relativePaths, problems);
    },

    readNote(source, relativePath) {
      return Promise.resolve().then(() => port.readTextFile(notePath(source, relativePath)));
    },

    async readNotes(source, relativePaths) {
      const answers: (string | Error)[] = new Array(relativePaths.length);
      const paths: string[] = [];
      const positions: number[] = [];
      relativePaths.forEach((relativePath, position) => {
        try {
          paths.push(notePath(source, relativePath));
          positions.push(position);
        } catch (error) {
          answers[position] = asError(error);
        }
      });
      let texts: (string | Error)[];
      if (port.readTextFiles) {
        texts = await port.readTextFiles(paths);
      } else {
        texts = [];
        for (const path of paths) texts.push(await port.readTextFile(path).catch((error: unknown) => asError(error)));
      }
      positions.forEach((position, k) => {
        answers[position] = texts[k] ?? new Error(`No answer for ${paths[k] ?? "a note"}.`);
      });
      return answers;
    },

    readNotePrefix(source, relativePath, byteCount) {
      return Promise.resolve().then(() => {
        if (!Number.isSafeInteger(byteCount) || byteCount < 0) {
          throw new Error(`Invalid byte count for a note prefix: ${byteCount}.`);
        }
        return port.readTextFile(notePath(source, relativePath), { maxBytes: byteCount });
      });
    },

    async writeNote(source, relativePath, text) {
      const path = notePath(source, relativePath);
      if (source.kind === "folder" && relativePath.includes("/")) {
        await port.mkdir(parentPath(path), { recursive: true });
      }
      await port.writeTextFile(path, text, { atomic: true });
    },

    async createNote(source, relativePath) {
      if (source.kind === "file") throw new Error(PINNED_FILE_CREATE_MESSAGE);
      const path = notePath(source, relativePath);
      if (await port.exists(path)) throw new Error(noteExistsMessage(relativePath));
      if (relativePath.includes("/")) await port.mkdir(parentPath(path), { recursive: true });
      try {
        // Exclusive, so a file that appeared since the test above is never emptied.
        await port.writeTextFile(path, "", { createNew: true });
      } catch (error) {
        if (await port.exists(path).catch(() => false)) throw new Error(noteExistsMessage(relativePath));
        throw error;
      }
    },

    async renameNote(source, relativePath, newRelativePath) {
      if (source.kind === "file") {
        if (newRelativePath.includes("/")) throw new Error(PINNED_FILE_MOVE_MESSAGE);
        checkRelativeNotePath(newRelativePath);
        const target = joinPath(parentPath(source.path), newRelativePath);
        const sameFile = sameNotePath(target, source.path);
        if (!sameFile && (await port.exists(target))) throw new Error(noteExistsMessage(newRelativePath));
        if (target === source.path) return target;
        await refuseFolder("rename", source.path);
        await renameRefusingOthers(source.path, target, newRelativePath, sameFile);
        return target;
      }
      const from = notePath(source, relativePath);
      const to = notePath(source, newRelativePath);
      const sameNote = relativePath !== newRelativePath && sameNotePath(relativePath, newRelativePath);
      // On a volume that ignores letter case or Unicode form, the target of a rename that changes
      // only those reports as existing: it is the note itself.
      if (!sameNote && (await port.exists(to))) throw new Error(noteExistsMessage(newRelativePath));
      await refuseFolder("rename", from);
      if (newRelativePath.includes("/")) await port.mkdir(parentPath(to), { recursive: true });
      await renameRefusingOthers(from, to, newRelativePath, sameNote);
      return to;
    },

    async deleteNote(source, relativePath) {
      const path = notePath(source, relativePath);
      await refuseFolder("trash", path);
      await port.moveToTrash(path);
    },

    async removeEmptyFolder(source, relativePath) {
      if (source.kind !== "folder" || relativePath === "") return false;
      const path = notePath(source, relativePath);
      const name = fileNameFromPath(path);
      const entry = (await port.readDir(parentPath(path))).find((candidate) => candidate.name === name);
      if (!entry?.isDirectory || entry.isSymlink || (await port.readDir(path)).length > 0) return false;
      // Removing a folder does not reach into it: one that filled since stays.
      await port.remove(path);
      return true;
    },

    watch(source, callback) {
      return port.watch(source.path, { recursive: source.kind === "folder", delayMs: WATCH_DELAY_MS }, (paths) =>
        callback({ paths }),
      );
    },
  };
}
