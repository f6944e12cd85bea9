/**
 * The file-system facility: typed wrappers over "plugin:fs|…" (shapes and
 * rules in `contract.ts`). Every path must be absolute and inside the scope.
 */
import { createBatcher } from "./batch";
import { bytesFromBase64, bytesToBase64 } from "./bytes";
import { call, callBatch, FacilityError } from "./call";
import type { DirEntry, FileInfo, ReadOptions, SkippedNamesEntry, WatchNotice, WatchOptions, WriteOptions } from "./contract";
import { FS_WATCH_EVENT } from "./contract";
import { listen } from "./core";

export type { DirEntry, FileInfo, ReadOptions, WatchOptions, WriteOptions };

// Metadata and prefix reads come in thousands at start-up: they travel in
// batches (see batch.ts), which the shell answers item by item.
const BATCHING = { maxInFlight: 16, maxBatch: 128 };
const toError = (text: string) => new FacilityError(text);

const statBatch = createBatcher((paths: string[]) => callBatch("plugin:fs|stat", { paths }), toError, BATCHING);
const existsBatch = createBatcher((paths: string[]) => callBatch("plugin:fs|exists", { paths }), toError, BATCHING);
const prefixBatches = new Map<string, (path: string) => Promise<string>>();

/** Reads prefixes of `maxBytes` through one batcher per command and size. */
function prefixReader(cmd: "plugin:fs|read_text_file" | "plugin:fs|read_file", maxBytes: number) {
  const key = `${cmd}:${maxBytes}`;
  let reader = prefixBatches.get(key);
  if (!reader) {
    reader = createBatcher((paths: string[]) => callBatch(cmd, { paths, options: { maxBytes } }), toError, BATCHING);
    prefixBatches.set(key, reader);
  }
  return reader;
}

export const readDir = (path: string): Promise<DirEntry[]> => call("plugin:fs|read_dir", { path });

/** `readDir`, and how many names of the folder are not UTF-8 (they are left out of the entries). */
export async function readDirCounting(path: string): Promise<{ entries: DirEntry[]; skippedNames: number }> {
  const listed = await call("plugin:fs|read_dir", { path, options: { countSkipped: true } });
  const last = listed[listed.length - 1] as Partial<SkippedNamesEntry> | undefined;
  if (last?.name !== "" || typeof last.skippedNames !== "number") return { entries: listed, skippedNames: 0 };
  return { entries: listed.slice(0, -1), skippedNames: last.skippedNames };
}

/** Metadata of `path`, symbolic links followed. */
export const stat = (path: string): Promise<FileInfo> => statBatch(path);

/** A dangling symbolic link counts as absent. */
export const exists = (path: string): Promise<boolean> => existsBatch(path);

export async function mkdir(path: string, options: { recursive?: boolean; mode?: number } = {}): Promise<void> {
  await call("plugin:fs|mkdir", { path, options });
}

/** Removes a file, a link or an empty folder; `recursive` also a folder with its contents. */
export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await call("plugin:fs|remove", { path, options });
}

/** Never replaces another file (see `contract.ts`). */
export async function rename(oldPath: string, newPath: string): Promise<void> {
  await call("plugin:fs|rename", { oldPath, newPath });
}

export async function readFile(path: string, options: ReadOptions = {}): Promise<Uint8Array> {
  const base64 =
    options.maxBytes === undefined
      ? await call("plugin:fs|read_file", { path, options })
      : await prefixReader("plugin:fs|read_file", options.maxBytes)(path);
  return bytesFromBase64(base64);
}

/** Strict UTF-8 for a whole file; with `maxBytes`, a leniently decoded prefix. */
export const readTextFile = (path: string, options: ReadOptions = {}): Promise<string> =>
  options.maxBytes === undefined
    ? (takeEarlyRead(path) ?? call("plugin:fs|read_text_file", { path, options }))
    : prefixReader("plugin:fs|read_text_file", options.maxBytes)(path);

/** How many paths one call of `statFiles` carries. */
const STAT_FILES_CHUNK = 1024;

/**
 * Metadata of many paths (symbolic links followed) in few calls, all sent at
 * once: a listing of thousands of notes costs a handful of round trips and
 * no promise per path. One answer per path, in order: the metadata, or the
 * item's error. A call that fails fails only its own paths.
 */
export async function statFiles(paths: readonly string[]): Promise<(FileInfo | FacilityError)[]> {
  const chunks: string[][] = [];
  for (let at = 0; at < paths.length; at += STAT_FILES_CHUNK) chunks.push(paths.slice(at, at + STAT_FILES_CHUNK));
  const answers = await Promise.all(
    chunks.map(async (chunk): Promise<(FileInfo | FacilityError)[]> => {
      try {
        const items = await callBatch("plugin:fs|stat", { paths: chunk });
        if (items.length !== chunk.length) throw new FacilityError("the shell answered a batch with the wrong number of items");
        return items.map((answer) => ("error" in answer ? new FacilityError(String(answer.error)) : answer));
      } catch (error) {
        const failed = error instanceof FacilityError ? error : new FacilityError(String(error));
        return chunk.map(() => failed);
      }
    }),
  );
  return answers.flat();
}

/**
 * Whole files (strict UTF-8) in one call; the shell reads them one after
 * another. One answer per path, in order: the text, or the item's error.
 */
export async function readTextFiles(paths: readonly string[]): Promise<(string | FacilityError)[]> {
  if (paths.length === 0) return [];
  const answers = await callBatch("plugin:fs|read_text_file", { paths: [...paths], options: {} });
  if (answers.length !== paths.length) throw new FacilityError("the shell answered a batch with the wrong number of items");
  return answers.map((answer) => (typeof answer === "string" ? answer : new FacilityError(answer.error)));
}

export async function writeFile(path: string, data: Uint8Array, options: WriteOptions = {}): Promise<void> {
  await call("plugin:fs|write_file", { path, data: bytesToBase64(data), options });
}

export async function writeTextFile(path: string, data: string, options: WriteOptions = {}): Promise<void> {
  await call("plugin:fs|write_text_file", { path, data, options });
}

/** Stops a watch; never rejects. */
export type Unwatch = () => Promise<void>;

/**
 * Watches `paths` and calls `onChange` with each debounced batch of changed
 * absolute paths. Resolves once the watch is in place.
 */
export function watch(paths: string | string[], onChange: (paths: string[]) => void, options: WatchOptions = {}): Promise<Unwatch> {
  return takeEarlyWatch(paths, onChange, options) ?? watchNow(paths, onChange, options);
}

async function watchNow(
  paths: string | string[],
  onChange: (paths: string[]) => void,
  options: WatchOptions = {},
): Promise<Unwatch> {
  let id: number | undefined;
  const early: WatchNotice[] = [];
  // Listen first: the first report may overtake the answer to "watch".
  const unlisten = await listen(FS_WATCH_EVENT, ({ payload }) => {
    if (id === undefined) early.push(payload);
    else if (payload.id === id) onChange(payload.paths);
  });
  try {
    id = await call("plugin:fs|watch", { paths: Array.isArray(paths) ? paths : [paths], options });
  } catch (error) {
    unlisten();
    throw error;
  }
  for (const notice of early) if (notice.id === id) onChange(notice.paths);
  const watchId = id;
  let stopped = false;
  return async () => {
    if (stopped) return;
    stopped = true;
    unlisten();
    await call("plugin:fs|unwatch", { id: watchId }).catch(() => undefined);
  };
}

/*
 * Calls sent at start-up before the code that makes them has loaded: the
 * first same call takes the answer, once. Until then a watch keeps what it
 * reports; a read is sent only once the watch named for it is in place, so
 * it misses no change, as the library's own read would. One that failed is
 * made again by its taker, so the error seen is a fresh one's.
 */
interface EarlyWatch {
  readonly unwatch: Promise<Unwatch>;
  readonly reports: string[][];
  onChange?: (paths: string[]) => void;
}

const earlyWatches = new Map<string, EarlyWatch>();
const earlyReads = new Map<string, Promise<string>>();

const watchKey = (paths: string | string[], options: WatchOptions): string =>
  JSON.stringify([Array.isArray(paths) ? paths : [paths], options.recursive ?? false, options.delayMs ?? null]);

/** Starts the watch `watch` with the same paths and options will take; settles once it is in place or failed. */
export function watchEarly(paths: string | string[], options: WatchOptions = {}): Promise<void> {
  const key = watchKey(paths, options);
  let early = earlyWatches.get(key);
  if (!early) {
    const reports: string[][] = [];
    const entry: EarlyWatch = {
      reports,
      unwatch: watchNow(
        paths,
        (changed) => {
          // What was read early may be older than this change: its taker reads again.
          earlyReads.clear();
          if (entry.onChange) entry.onChange(changed);
          else reports.push(changed);
        },
        options,
      ),
    };
    early = entry;
    earlyWatches.set(key, entry);
  }
  return early.unwatch.then(() => undefined);
}

function takeEarlyWatch(paths: string | string[], onChange: (paths: string[]) => void, options: WatchOptions): Promise<Unwatch> | undefined {
  const key = watchKey(paths, options);
  const early = earlyWatches.get(key);
  if (!early) return undefined;
  earlyWatches.delete(key);
  return early.unwatch.then(
    (unwatch) => {
      for (const changed of early.reports.splice(0)) onChange(changed);
      early.onChange = onChange;
      return unwatch;
    },
    () => watchNow(paths, onChange, options),
  );
}

/**
 * Reads the whole text `readTextFile(path)` will take, once `after` (the
 * watch it falls under) is in place; when that watch fails, its taker reads
 * after its own watch.
 */
export function readTextEarly(path: string, after: Promise<void>): Promise<unknown> {
  const sent = earlyReads.get(path);
  if (sent) return sent;
  const read = after.then(() => call("plugin:fs|read_text_file", { path, options: {} }));
  read.catch(() => undefined);
  earlyReads.set(path, read);
  return read;
}

function takeEarlyRead(path: string): Promise<string> | undefined {
  const read = earlyReads.get(path);
  if (!read) return undefined;
  earlyReads.delete(path);
  return read.catch(() => call("plugin:fs|read_text_file", { path, options: {} }));
}

/** Ends what start-up sent early and nobody took: its watches are stopped, its reads forgotten. */
export function dropEarlyCalls(): void {
  earlyReads.clear();
  for (const early of earlyWatches.values()) void early.unwatch.then((unwatch) => unwatch(), () => undefined);
  earlyWatches.clear();
}
