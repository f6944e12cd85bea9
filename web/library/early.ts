/**
 * The library's first calls, sent as soon as the start page runs: the
 * watches of its sources and, once its source is watched, the reopened
 * note's read, as the library store will make them (`watchEarly`,
 * `readTextEarly`). The start page loads this beside the application
 * bundle, so the answers are on their way while that bundle is fetched,
 * read and rendered; the bundle calls it too, for when it came first.
 */
import { readTextEarly, watchEarly } from "../platform/fs";
import { notePath, WATCH_DELAY_MS } from "./file-adapter";
import { LIBRARY_STORAGE_KEY, parseLibraryState, type LibraryState } from "./state";

export interface EarlyLibrary {
  /** The stored library, read only: the library store loads it. */
  readonly state: LibraryState | undefined;
  /** Settles once the reopened note's source is watched (or its watch failed); absent without a note to reopen. */
  readonly watched?: Promise<unknown>;
  /** Settles once the reopened note's early read is answered; absent when none was sent. */
  readonly read?: Promise<unknown>;
}

let started: EarlyLibrary | undefined;

/** The start-up benches read when the answers came ("tarnel:early-watch", "tarnel:early-read"). */
function marked(promise: Promise<unknown>, name: string): void {
  promise.then(
    () => typeof performance !== "undefined" && performance.mark(`tarnel:${name}`),
    () => undefined,
  );
}

function storedLibrary(): LibraryState | undefined {
  try {
    const text = localStorage.getItem(LIBRARY_STORAGE_KEY);
    return text ? parseLibraryState(text) : undefined;
  } catch {
    return undefined;
  }
}

/** Sends the library's first calls, once per page; later calls answer what the first one sent. */
export function startLibraryEarly(): EarlyLibrary {
  if (started) return started;
  const state = storedLibrary();
  started = { state };
  if (!state) return started;
  const watched = new Map<string, Promise<void>>();
  for (const source of state.sources) {
    const watch = watchEarly(source.path, { recursive: source.kind === "folder", delayMs: WATCH_DELAY_MS });
    watch.catch(() => undefined);
    watched.set(source.id, watch);
  }
  const active = state.active;
  const source = active && state.sources.find((candidate) => candidate.id === active.sourceId);
  const after = source && watched.get(source.id);
  if (!active || !source || !after) return started;
  try {
    const read = readTextEarly(notePath(source, active.relativePath), after);
    marked(after, "early-watch");
    marked(read, "early-read");
    started = { state, watched: after, read };
  } catch {
    // A path the library refuses is refused again, in its words, when it opens the note.
    started = { state, watched: after };
  }
  return started;
}
