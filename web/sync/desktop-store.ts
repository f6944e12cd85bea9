/**
 * The repository's storage port over the shell's file-system facility: the
 * binding the app uses (tests use a Node folder instead).
 */
import * as fs from "../platform/fs";
import { appDataDir } from "../platform/path";
import type { StorePort } from "./storage";

export function desktopStorePort(): StorePort {
  return {
    appDataDir,
    mkdir: (path, options) => fs.mkdir(path, options),
    exists: fs.exists,
    stat: fs.stat,
    readDir: fs.readDir,
    readFile: (path) => fs.readFile(path),
    writeFile: (path, data) => fs.writeFile(path, data),
    remove: (path) => fs.remove(path),
  };
}
