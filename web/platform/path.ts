/**
 * The path facility: the application's and the user's folders, and path
 * helpers answered by the shell (shapes in `contract.ts`).
 */
import { call } from "./call";
import type { DirectoryName } from "./contract";

export type { DirectoryName };

export const resolveDirectory = (directory: DirectoryName, path?: string): Promise<string> =>
  call("plugin:path|resolve_directory", path === undefined ? { directory } : { directory, path });

/** The application's data folder ($XDG_DATA_HOME/dev.tarnel.desktop). */
export const appDataDir = (): Promise<string> => resolveDirectory("appData");
export const homeDir = (): Promise<string> => resolveDirectory("home");
export const documentDir = (): Promise<string> => resolveDirectory("document");
export const downloadDir = (): Promise<string> => resolveDirectory("download");

/** The parts joined with "/"; an absolute part starts anew. */
export const join = (...paths: string[]): Promise<string> => call("plugin:path|join", { paths });
export const resolve = (...paths: string[]): Promise<string> => call("plugin:path|resolve", { paths });
export const normalize = (path: string): Promise<string> => call("plugin:path|normalize", { path });
export const basename = (path: string, ext?: string): Promise<string> =>
  call("plugin:path|basename", ext === undefined ? { path } : { path, ext });
export const dirname = (path: string): Promise<string> => call("plugin:path|dirname", { path });
export const extname = (path: string): Promise<string> => call("plugin:path|extname", { path });
export const isAbsolute = (path: string): Promise<boolean> => call("plugin:path|is_absolute", { path });
