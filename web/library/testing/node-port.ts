/**
 * A `PlatformPort` over the real file system of the test process, for unit
 * tests on a temporary folder. It keeps the platform's rules: renames never
 * replace another file, exclusive creates, atomic replaces that keep the
 * file's mode, write through a symbolic link and refuse a read-only file,
 * strict and lenient UTF-8.
 * Dialog answers and the Trash are test doubles the test can inspect.
 */
import { randomUUID } from "node:crypto";
import { watch as watchPath, type FSWatcher } from "node:fs";
import * as fs from "node:fs/promises";
import { basename, dirname, join } from "node:path";

import { decodeNotePrefix, decodeNoteText } from "../encoding";
import type { PlatformPort, PortOpenDialogOptions } from "../platform-port";

export interface NodePort extends PlatformPort {
  /** Answers of the next dialogs, in order; a dialog without an answer is cancelled. */
  dialogAnswers: (string | string[] | null)[];
  /** Every dialog that was opened. */
  dialogs: PortOpenDialogOptions[];
  /** Where moved-to-Trash files go, by original path. */
  trashed: Map<string, string>;
}

function exists(code: string, verb: string, path: string): Error {
  return Object.assign(new Error(`failed to ${verb} ${path}: ${code}`), { code });
}

async function lstatOrUndefined(path: string) {
  try {
    return await fs.lstat(path);
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return undefined;
    throw error;
  }
}

async function writeAtomically(path: string, data: string): Promise<void> {
  let target = path;
  const link = await lstatOrUndefined(path);
  if (link?.isSymbolicLink()) target = await fs.realpath(path);
  const existing = await lstatOrUndefined(target);
  // The shell does not replace a file the user may not write. The tests run
  // as root, whom the system lets write anything, so here a file nobody may
  // write stands for one.
  if (existing?.isFile() && (existing.mode & 0o222) === 0) {
    throw Object.assign(new Error(`failed to write ${path}: the file is read-only`), { code: "EACCES" });
  }
  const temp = `${target}.tarnel-${randomUUID()}.tmp`;
  const handle = await fs.open(temp, "wx", existing ? 0o600 : 0o666);
  try {
    try {
      if (existing) await handle.chmod(existing.mode & 0o7777);
      await handle.writeFile(data, "utf8");
      await handle.sync();
    } finally {
      await handle.close();
    }
    await fs.rename(temp, target);
  } catch (error) {
    await fs.rm(temp, { force: true });
    throw error;
  }
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

/** A folder's entries as the shell lists them: names that are not UTF-8 are left out, and counted. */
async function readDirCounting(path: string) {
  const listed = await fs.readdir(path, { withFileTypes: true, encoding: "buffer" });
  let skippedNames = 0;
  const entries = [];
  for (const entry of listed) {
    let name: string;
    try {
      name = strictUtf8.decode(entry.name as unknown as Uint8Array);
    } catch {
      skippedNames += 1;
      continue;
    }
    entries.push({ name, isDirectory: entry.isDirectory(), isFile: entry.isFile(), isSymlink: entry.isSymbolicLink() });
  }
  return { entries, skippedNames };
}

export function createNodePort(options: { appDataDir: string; trashDir: string }): NodePort {
  const port: NodePort = {
    dialogAnswers: [],
    dialogs: [],
    trashed: new Map(),

    async readDir(path) {
      return (await readDirCounting(path)).entries;
    },

    readDirCounting,

    async stat(path) {
      const info = await fs.stat(path);
      // As for writes: a file nobody may write stands for one this user may not.
      const readonly = info.isFile() && (info.mode & 0o222) === 0;
      return { isFile: info.isFile(), isDirectory: info.isDirectory(), size: info.size, mtime: info.mtimeMs, readonly };
    },

    async exists(path) {
      try {
        await fs.stat(path);
        return true;
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code === "ENOENT") return false;
        throw error;
      }
    },

    async mkdir(path, mkdirOptions) {
      await fs.mkdir(path, { recursive: mkdirOptions?.recursive ?? false });
    },

    async remove(path) {
      const info = await fs.lstat(path);
      if (info.isDirectory()) await fs.rmdir(path);
      else await fs.unlink(path);
    },

    async rename(oldPath, newPath) {
      if (oldPath === newPath) return;
      const target = await lstatOrUndefined(newPath);
      if (target) {
        const source = await fs.lstat(oldPath);
        const sameFile = source.dev === target.dev && source.ino === target.ino;
        if (!sameFile || oldPath.toLowerCase() !== newPath.toLowerCase()) throw exists("EEXIST", "rename", oldPath);
      }
      await fs.rename(oldPath, newPath);
    },

    async readTextFile(path, readOptions) {
      const max = readOptions?.maxBytes;
      if (max === undefined) return decodeNoteText(await fs.readFile(path));
      const handle = await fs.open(path, "r");
      try {
        const buffer = new Uint8Array(max);
        const { bytesRead } = await handle.read(buffer, 0, max, 0);
        return decodeNotePrefix(buffer, bytesRead);
      } finally {
        await handle.close();
      }
    },

    async readTextFiles(paths) {
      const texts: (string | Error)[] = [];
      for (const path of paths) {
        try {
          texts.push(decodeNoteText(await fs.readFile(path)));
        } catch (error) {
          texts.push(error instanceof Error ? error : new Error(String(error)));
        }
      }
      return texts;
    },

    async writeTextFile(path, data, writeOptions) {
      if (writeOptions?.atomic) return writeAtomically(path, data);
      await fs.writeFile(path, data, { encoding: "utf8", flag: writeOptions?.createNew ? "wx" : "w" });
    },

    async watch(path, watchOptions, onChange) {
      const isFolder = (await fs.stat(path)).isDirectory();
      const pending = new Set<string>();
      let timer: ReturnType<typeof setTimeout> | undefined;
      const watcher: FSWatcher = watchPath(path, { recursive: watchOptions.recursive }, (_event, name) => {
        pending.add(isFolder && name ? join(path, name.toString()) : path);
        clearTimeout(timer);
        timer = setTimeout(() => {
          const paths = [...pending];
          pending.clear();
          onChange(paths);
        }, watchOptions.delayMs);
      });
      watcher.on("error", () => undefined);
      return async () => {
        clearTimeout(timer);
        watcher.close();
      };
    },

    async appDataDir() {
      return options.appDataDir;
    },

    async openDialog(dialogOptions) {
      port.dialogs.push(dialogOptions);
      return port.dialogAnswers.shift() ?? null;
    },

    async moveToTrash(path) {
      await fs.mkdir(options.trashDir, { recursive: true });
      const place = join(options.trashDir, `${randomUUID()}-${basename(path)}`);
      await fs.rename(path, place);
      port.trashed.set(path, place);
    },
  };
  return port;
}

/** A fresh temporary folder with a library folder, an app-data folder and a Trash, and its port. */
export async function createTempLibrary(): Promise<{
  root: string;
  notes: string;
  port: NodePort;
  cleanup: () => Promise<void>;
}> {
  const { tmpdir } = await import("node:os");
  const root = await fs.mkdtemp(join(tmpdir(), "tarnel-library-"));
  const notes = join(root, "Notes");
  await fs.mkdir(notes);
  const port = createNodePort({ appDataDir: join(root, "app-data"), trashDir: join(root, "Trash") });
  return { root, notes, port, cleanup: () => fs.rm(root, { recursive: true, force: true }) };
}

/** Writes files below `folder`: path to text or bytes; parents are created. */
export async function writeTree(folder: string, files: Record<string, string | Uint8Array>): Promise<void> {
  for (const [relativePath, content] of Object.entries(files)) {
    const path = join(folder, relativePath);
    await fs.mkdir(dirname(path), { recursive: true });
    await fs.writeFile(path, content);
  }
}
