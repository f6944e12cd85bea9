/**
 * The library store: the library during a run. It holds the sources, each
 * source's note listing with the notes' metadata, the expanded and the
 * unavailable sources; it adds and removes sources, absorbs pinned files into
 * a folder added around them, refreshes listings, watches every source for
 * outside changes and persists the library.
 */
import { emptyListingProblems, type FileAdapter, type ListingProblems, type StopWatch } from "./file-adapter";
import type { PersistedMetadataCache } from "./metadata-cache-store";
import { createNoteMetadataIndex } from "./metadata-index";
import type { MetadataExtractor } from "./note-metadata";
import { isInsideFolder } from "./paths";
import {
  type ActiveNoteRef,
  createLibrarySource,
  type FileWritesMode,
  type KeyValueStorage,
  type LibraryNote,
  type LibrarySource,
  loadLibraryState,
  saveLibraryState,
  sourceNameFromPath,
  type SyncBinding,
} from "./state";

/** One observable value: `set` publishes a new value to the value's readers. */
export interface ObservableValue<T> {
  get(): T;
  set(value: T): void;
}

/** Makes the observable values of the store (for instance on top of a UI framework's signals). */
export type ValueFactory = <T>(initial: T) => ObservableValue<T>;

export interface LibraryStoreOptions {
  /** The current adapter; asked at each use because it is created after the store. */
  adapter: () => FileAdapter;
  /** The open note, or nothing. */
  getActive: () => ActiveNoteRef | undefined;
  /** Called after a watched source reported a change (its paths are invalidated first). */
  onExternalChange: (sourceId: string) => void;
  /** Where the library is persisted; the web view's local storage when absent. */
  storage?: KeyValueStorage;
  /** The observer mechanism of the published values; plain values when absent. */
  createValue?: ValueFactory;
  /**
   * Where the note metadata cache is kept between runs; only for this run
   * when absent.
   */
  metadataCache?: PersistedMetadataCache;
  /** Extracts notes' metadata off the page's thread; on it when absent. */
  extractMetadata?: MetadataExtractor;
  /**
   * Called after a listing that left something out (a folder it could not
   * read, names that are not UTF-8); the listing itself is published as usual.
   */
  onListingProblems?: (source: LibrarySource, problems: ListingProblems) => void;
}

export interface AddFolderResult {
  source: LibrarySource;
  /** The open note's new reference when it was a pinned file that the new folder absorbed. */
  remappedActive?: ActiveNoteRef;
}

export interface AddFileResult {
  source: LibrarySource;
  /** "" when the file is, or became, a pinned file source; else its path inside the containing folder. */
  relativePath: string;
}

/** Metadata merged into a listing entry; a member given without a value removes it. */
export type NoteMetadataUpdate = Partial<Pick<LibraryNote, "aliases" | "icon" | "person" | "tags">>;

export interface LibraryStore {
  sources(): LibrarySource[];
  /** A source without an entry counts as expanded. */
  expanded(): Record<string, boolean>;
  unavailable(): ReadonlySet<string>;
  /** The source's listing; empty when there is none. */
  notesFor(sourceId: string): LibraryNote[];
  findSource(sourceId: string): LibrarySource | undefined;
  folderSources(): LibrarySource[];
  /** The sources in which notes can be created: the folder sources. */
  creatableSources(): LibrarySource[];
  /**
   * Loads the stored library, watches and refreshes every source; answers the
   * stored open note. `onWatching` receives the stored open note as soon as
   * every source is watched, before the listings: a note read from then on
   * misses no outside change, so the last note can be shown before the
   * library is listed. The listings start once the promise it answers (if
   * any) settles.
   */
  initialize(
    onWatching?: (active: ActiveNoteRef | undefined) => Promise<unknown> | void,
  ): Promise<ActiveNoteRef | undefined>;
  addFolder(path: string): Promise<AddFolderResult>;
  addFile(path: string): Promise<AddFileResult>;
  removeSource(sourceId: string): void;
  /** Lists and indexes the source again; never fails. */
  refreshSource(source: LibrarySource): Promise<void>;
  /**
   * Lists and indexes again what the source's watcher reported since the
   * source was last listed: only those paths, in the folders they are in,
   * when the reports name paths inside a listed folder; else the whole
   * source, as `refreshSource`. Never fails.
   */
  refreshChanged(source: LibrarySource): Promise<void>;
  /** The text the last refresh read for the open note, once. */
  takeIndexedBody(sourceId: string, relativePath: string): string | undefined;
  updateNoteMetadata(sourceId: string, relativePath: string, metadata: NoteMetadataUpdate): void;
  updateSourcePath(sourceId: string, path: string): Promise<void>;
  setSyncBinding(sourceId: string, binding: SyncBinding | undefined): void;
  setFileWrites(sourceId: string, mode: FileWritesMode): void;
  toggleExpanded(sourceId: string): void;
  persist(): void;
  /** Stops every watcher. */
  dispose(): void;
  /** Calls `listener` after every published change; answers the unsubscribe operation. */
  subscribe(listener: () => void): () => void;
}

const plainValue: ValueFactory = <T>(initial: T): ObservableValue<T> => {
  let value = initial;
  return {
    get: () => value,
    set: (next) => {
      value = next;
    },
  };
};

const bodyKey = (sourceId: string, relativePath: string): string => `${sourceId}\0${relativePath}`;

const ignore = (): void => undefined;

/** The reported path standing for a change anywhere in a source. */
const WHOLE_SOURCE = "\0";

/**
 * More reported paths than this are listed with the whole source: each
 * folder they are in is read once, while a whole listing reads every folder
 * once and then every note's metadata in few calls.
 */
const MOST_RELISTED_PATHS = 256;

/** The watched root of a source: "\" turned into "/", trailing "/" removed. */
function watchRoot(path: string): string {
  return path.replaceAll("\\", "/").replace(/\/+$/, "");
}

export function createLibraryStore(options: LibraryStoreOptions): LibraryStore {
  const createValue = options.createValue ?? plainValue;
  const sources = createValue<LibrarySource[]>([]);
  const listings = createValue<ReadonlyMap<string, LibraryNote[]>>(new Map());
  const expanded = createValue<Record<string, boolean>>({});
  const unavailable = createValue<ReadonlySet<string>>(new Set());
  const listeners = new Set<() => void>();
  const index = createNoteMetadataIndex(options.extractMetadata ? { extract: options.extractMetadata } : {});
  const indexedBodies = new Map<string, string>();
  const watchers = new Map<string, StopWatch>();
  // The latest watch start per source; a start that is no longer the latest stops itself.
  const watchTokens = new Map<string, object>();
  // The latest refresh per source; only it publishes.
  const refreshTokens = new Map<string, object>();
  // Sources being listed whole, each with its refresh.
  const fullRefreshes = new Map<string, object>();
  // Per source, the relative paths reported since its listing began, each
  // with the number of its latest report; a source whose reports cannot be
  // narrowed to paths inside it has `WHOLE_SOURCE`.
  const reported = new Map<string, Map<string, number>>();
  let reportCount = 0;
  // Sources whose kept metadata was loaded in this run, and the cache revision last kept per source.
  const seeded = new Set<string>();
  const keptRevisions = new Map<string, number>();

  function notify(): void {
    for (const listener of [...listeners]) listener();
  }

  function findSource(sourceId: string): LibrarySource | undefined {
    return sources.get().find((source) => source.id === sourceId);
  }

  /**
   * Shows the source's notes. A listing the same as the one shown, record
   * for record, is not shown again: whatever is derived from the notes (the
   * link and tag indexes, the note list) would be built afresh from it, and
   * a large library's start would hold both copies until they are collected.
   */
  function publishListing(sourceId: string, notes: LibraryNote[] | undefined): void {
    const shown = listings.get().get(sourceId);
    if (notes && shown && shown.length === notes.length && shown.every((note, k) => note === notes[k])) return;
    const next = new Map(listings.get());
    if (notes) next.set(sourceId, notes);
    else next.delete(sourceId);
    listings.set(next);
    notify();
  }

  function setUnavailable(sourceId: string, isUnavailable: boolean): void {
    const current = unavailable.get();
    if (current.has(sourceId) === isUnavailable) return;
    const next = new Set(current);
    if (isUnavailable) next.add(sourceId);
    else next.delete(sourceId);
    unavailable.set(next);
    notify();
  }

  function replaceSource(sourceId: string, change: (source: LibrarySource) => LibrarySource): LibrarySource | undefined {
    let changed: LibrarySource | undefined;
    sources.set(
      sources.get().map((source) => {
        if (source.id !== sourceId) return source;
        changed = change(source);
        return changed;
      }),
    );
    if (changed) notify();
    return changed;
  }

  function dropIndexedBodies(sourceId: string): void {
    const prefix = `${sourceId}\0`;
    for (const key of [...indexedBodies.keys()]) if (key.startsWith(prefix)) indexedBodies.delete(key);
  }

  function stopWatching(sourceId: string): void {
    watchTokens.delete(sourceId);
    const stop = watchers.get(sourceId);
    watchers.delete(sourceId);
    if (stop) void stop().catch(ignore);
  }

  async function startWatching(source: LibrarySource): Promise<void> {
    stopWatching(source.id);
    const token = {};
    watchTokens.set(source.id, token);
    const current = (): boolean => watchTokens.get(source.id) === token;
    const root = watchRoot(source.path);
    try {
      const stop = await options.adapter().watch(source, (event) => {
        // Late notifications of a replaced or forgotten watch are dropped.
        if (!current()) return;
        const paths = event.paths.map((reported) => {
          if (source.kind === "file") return "";
          const path = reported.replaceAll("\\", "/");
          return path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
        });
        index.invalidate(source.id, paths);
        noteReports(source, paths);
        options.onExternalChange(source.id);
      });
      if (current()) watchers.set(source.id, stop);
      else void stop().catch(ignore);
    } catch {
      // An unwatched source still works; it only misses outside changes.
      if (current()) watchTokens.delete(source.id);
    }
  }

  function noteReports(source: LibrarySource, paths: readonly string[]): void {
    let marks = reported.get(source.id);
    if (!marks) reported.set(source.id, (marks = new Map()));
    reportCount += 1;
    // The folder itself (events were lost) or a path outside it: the source as a whole.
    const narrow = source.kind === "folder" && paths.length > 0 && paths.every((path) => path !== "" && !path.startsWith("/"));
    for (const path of narrow ? paths : [WHOLE_SOURCE]) marks.set(path, reportCount);
  }

  async function refreshChanged(source: LibrarySource): Promise<void> {
    const sourceId = source.id;
    const marks = reported.get(sourceId);
    const shown = listings.get().get(sourceId);
    const adapter = options.adapter();
    if (
      !marks ||
      marks.size === 0 ||
      marks.size > MOST_RELISTED_PATHS ||
      marks.has(WHOLE_SOURCE) ||
      !shown ||
      !adapter.relistNotes ||
      source.kind !== "folder" ||
      fullRefreshes.has(sourceId) ||
      unavailable.get().has(sourceId)
    ) {
      await refreshSource(source);
      return;
    }
    const taken = reportCount;
    const paths = [...marks.keys()];
    dropIndexedBodies(sourceId);
    const token = {};
    refreshTokens.set(sourceId, token);
    // An overtaken refresh leaves its paths reported, for the refresh that overtook it.
    const known = (): boolean => findSource(sourceId) !== undefined && refreshTokens.get(sourceId) === token;
    let listing: LibraryNote[];
    const problems = emptyListingProblems();
    try {
      listing = await adapter.relistNotes(source, shown, paths, problems);
    } catch {
      if (known()) await refreshSource(source);
      return;
    }
    if (!known()) return;
    reportProblems(source, problems);
    const notes = await indexNotes(source, listing, known);
    if (!known()) return;
    for (const [path, mark] of marks) if (mark <= taken) marks.delete(path);
    publishListing(sourceId, notes);
    keepMetadata(source);
  }

  /** Reads the listing's new, changed and invalidated notes; stashes the open note's text while `known` holds. */
  function indexNotes(source: LibrarySource, listing: LibraryNote[], known: () => boolean): Promise<LibraryNote[]> {
    const sourceId = source.id;
    const adapter = options.adapter();
    const stash = (relativePath: string, text: string): void => {
      const active = options.getActive();
      if (known() && active?.sourceId === sourceId && active.relativePath === relativePath) {
        indexedBodies.set(bodyKey(sourceId, relativePath), text);
      }
    };
    const readNotes = adapter.readNotes?.bind(adapter);
    return index.index(
      sourceId,
      listing,
      async (relativePath) => {
        const text = await adapter.readNote(source, relativePath);
        stash(relativePath, text);
        return text;
      },
      undefined,
      readNotes &&
        (async (relativePaths) => {
          const texts = await readNotes(source, relativePaths);
          texts.forEach((text, k) => {
            if (typeof text === "string") stash(relativePaths[k] as string, text);
          });
          return texts;
        }),
    );
  }

  async function refreshSource(source: LibrarySource): Promise<void> {
    const sourceId = source.id;
    dropIndexedBodies(sourceId);
    const token = {};
    refreshTokens.set(sourceId, token);
    fullRefreshes.set(sourceId, token);
    // This listing covers every change reported so far.
    reported.delete(sourceId);
    try {
      await listAndIndex(source, token);
    } finally {
      if (fullRefreshes.get(sourceId) === token) fullRefreshes.delete(sourceId);
    }
  }

  async function listAndIndex(source: LibrarySource, token: object): Promise<void> {
    const sourceId = source.id;
    // A refresh that ends after its source was removed must not bring its listing back,
    // and one overtaken by a later refresh of the source must not publish an older listing.
    const known = (): boolean => findSource(sourceId) !== undefined && refreshTokens.get(sourceId) === token;
    const keptCache = options.metadataCache;
    // The kept metadata is loaded while the folder is listed, once per run.
    const kept = keptCache && !seeded.has(sourceId) ? keptCache.load(source) : undefined;
    if (keptCache) seeded.add(sourceId);
    try {
      const adapter = options.adapter();
      const problems = emptyListingProblems();
      const listing = await adapter.listNotes(source, problems);
      if (!known()) return;
      reportProblems(source, problems);
      if (kept) {
        // What was just loaded is what is kept: it is written again only once the index changes.
        if (index.seed(sourceId, (await kept) ?? [])) keptRevisions.set(sourceId, index.revision(sourceId));
      }
      if (!known()) return;
      publishListing(sourceId, index.cachedListing(sourceId, listing));
      const notes = await indexNotes(source, listing, known);
      if (!known()) return;
      setUnavailable(sourceId, source.kind === "file" && listing.length === 0);
      publishListing(sourceId, notes);
      keepMetadata(source);
    } catch {
      if (!known()) return;
      setUnavailable(sourceId, true);
      publishListing(sourceId, []);
    }
  }

  function reportProblems(source: LibrarySource, problems: ListingProblems): void {
    if (problems.unreadableFolders.length === 0 && problems.skippedNames === 0 && problems.backslashNames === 0) return;
    options.onListingProblems?.(source, problems);
  }

  /** Writes the source's metadata cache for the next run when it changed since it was last kept. */
  function keepMetadata(source: LibrarySource): void {
    const revision = index.revision(source.id);
    if (!options.metadataCache || keptRevisions.get(source.id) === revision) return;
    keptRevisions.set(source.id, revision);
    void options.metadataCache.save(source, index.snapshot(source.id));
  }

  function forget(sourceId: string): void {
    stopWatching(sourceId);
    refreshTokens.delete(sourceId);
    fullRefreshes.delete(sourceId);
    reported.delete(sourceId);
    seeded.delete(sourceId);
    keptRevisions.delete(sourceId);
    void options.metadataCache?.remove(sourceId);
    sources.set(sources.get().filter((source) => source.id !== sourceId));
    const { [sourceId]: _dropped, ...rest } = expanded.get();
    expanded.set(rest);
    if (listings.get().has(sourceId)) {
      const next = new Map(listings.get());
      next.delete(sourceId);
      listings.set(next);
    }
    if (unavailable.get().has(sourceId)) {
      const next = new Set(unavailable.get());
      next.delete(sourceId);
      unavailable.set(next);
    }
    index.invalidate(sourceId);
    dropIndexedBodies(sourceId);
    notify();
  }

  function persist(): void {
    if (options.adapter().kind !== "desktop") return;
    const active = options.getActive();
    saveLibraryState(
      { version: 3, sources: sources.get(), ...(active ? { active } : {}), expanded: expanded.get() },
      options.storage,
    );
  }

  async function addSource(source: LibrarySource): Promise<void> {
    // Appended before any wait, so a second add of the same path finds it.
    sources.set([...sources.get(), source]);
    expanded.set({ ...expanded.get(), [source.id]: true });
    notify();
    await refreshSource(source);
    await startWatching(source);
    persist();
  }

  return {
    sources: () => sources.get(),
    expanded: () => expanded.get(),
    unavailable: () => unavailable.get(),
    notesFor: (sourceId) => listings.get().get(sourceId) ?? [],
    findSource,
    folderSources: () => sources.get().filter((source) => source.kind === "folder"),
    creatableSources: () => sources.get().filter((source) => source.kind === "folder"),

    async initialize(onWatching) {
      const state = loadLibraryState(options.storage);
      if (!state) {
        onWatching?.(undefined);
        return undefined;
      }
      sources.set(state.sources);
      expanded.set(state.expanded);
      notify();
      // Watched before listed: a change made while the listing runs is
      // reported rather than falling into the gap between the two.
      await Promise.all(state.sources.map((source) => startWatching(source)));
      await Promise.resolve(onWatching?.(state.active)).catch(ignore);
      await Promise.all(state.sources.map((source) => refreshSource(source)));
      return state.active;
    },

    async addFolder(path) {
      const existing = sources.get().find((source) => source.path === path);
      if (existing) return { source: existing };
      const source = createLibrarySource(path, "folder");
      const prefix = path.endsWith("/") ? path : `${path}/`;
      const active = options.getActive();
      let remappedActive: ActiveNoteRef | undefined;
      for (const pinned of sources.get()) {
        if (pinned.kind !== "file" || !isInsideFolder(pinned.path, path)) continue;
        if (active?.sourceId === pinned.id) {
          remappedActive = { sourceId: source.id, relativePath: pinned.path.slice(prefix.length) };
        }
        forget(pinned.id);
      }
      await addSource(source);
      return remappedActive ? { source, remappedActive } : { source };
    },

    async addFile(path) {
      const existing = sources.get().find((source) => source.path === path);
      if (existing) return { source: existing, relativePath: "" };
      const folder = sources.get().find((source) => source.kind === "folder" && isInsideFolder(path, source.path));
      if (folder) {
        const prefix = folder.path.endsWith("/") ? folder.path : `${folder.path}/`;
        return { source: folder, relativePath: path.slice(prefix.length) };
      }
      const source = createLibrarySource(path, "file");
      await addSource(source);
      return { source, relativePath: "" };
    },

    removeSource(sourceId) {
      forget(sourceId);
      persist();
    },

    refreshSource,
    refreshChanged,

    takeIndexedBody(sourceId, relativePath) {
      const key = bodyKey(sourceId, relativePath);
      const text = indexedBodies.get(key);
      indexedBodies.delete(key);
      return text;
    },

    updateNoteMetadata(sourceId, relativePath, metadata) {
      const listing = listings.get().get(sourceId);
      if (!listing) return;
      index.invalidate(sourceId, [relativePath]);
      const next = listing.map((note) => {
        if (note.relativePath !== relativePath) return note;
        const merged: Record<string, unknown> = { ...note };
        for (const [key, value] of Object.entries(metadata)) {
          if (value === undefined) delete merged[key];
          else merged[key] = value;
        }
        return merged as unknown as LibraryNote;
      });
      publishListing(sourceId, next);
    },

    async updateSourcePath(sourceId, path) {
      const moved = replaceSource(sourceId, (source) => ({ ...source, path, name: sourceNameFromPath(path) }));
      if (!moved) return;
      // The kept record names the old path: write it again after this refresh.
      keptRevisions.delete(sourceId);
      await refreshSource(moved);
      await startWatching(moved);
      persist();
    },

    setSyncBinding(sourceId, binding) {
      replaceSource(sourceId, (source) => {
        const { sync: _old, ...rest } = source;
        return binding ? { ...source, sync: binding } : rest;
      });
      persist();
    },

    setFileWrites(sourceId, mode) {
      replaceSource(sourceId, (source) => ({ ...source, fileWrites: mode }));
      persist();
    },

    toggleExpanded(sourceId) {
      const current = expanded.get();
      expanded.set({ ...current, [sourceId]: !(current[sourceId] ?? true) });
      notify();
      persist();
    },

    persist,

    dispose() {
      for (const sourceId of [...watchTokens.keys(), ...watchers.keys()]) stopWatching(sourceId);
    },

    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
