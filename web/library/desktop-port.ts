/**
 * The platform calls of the library bound to the desktop shell: the
 * file-system, path and dialog facilities and the shell's "move_to_trash".
 * Failures reject with errors whose message is the shell's text.
 */
import * as dialog from "../platform/dialog";
import * as fs from "../platform/fs";
import * as path from "../platform/path";
import * as shell from "../platform/shell";
import { asError } from "./file-adapter";
import type { PlatformPort } from "./platform-port";

/** The shell's own commands reject with bare text; the adapter's callers read `message`. */
async function moveToTrash(target: string): Promise<void> {
  try {
    await shell.moveToTrash(target);
  } catch (error) {
    throw asError(error);
  }
}

export function createDesktopPort(): PlatformPort {
  return {
    readDir: fs.readDir,
    readDirCounting: fs.readDirCounting,
    stat: fs.stat,
    statFiles: fs.statFiles,
    exists: fs.exists,
    mkdir: (target, options) => fs.mkdir(target, { recursive: options?.recursive ?? false }),
    remove: (target) => fs.remove(target),
    rename: fs.rename,
    readTextFile: (target, options) => fs.readTextFile(target, options?.maxBytes === undefined ? {} : { maxBytes: options.maxBytes }),
    readTextFiles: fs.readTextFiles,
    writeTextFile: (target, data, options) =>
      fs.writeTextFile(target, data, {
        ...(options?.createNew ? { createNew: true } : {}),
        ...(options?.atomic ? { atomic: true } : {}),
      }),
    watch: (target, options, onChange) =>
      fs.watch(target, onChange, { recursive: options.recursive, delayMs: options.delayMs }),
    appDataDir: path.appDataDir,
    // No recursive grant: the application shell grants a chosen folder with its contents itself.
    openDialog: (options) => dialog.open({ ...options, recursive: false }),
    moveToTrash,
  };
}
