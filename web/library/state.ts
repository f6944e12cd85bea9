/**
 * The library's shared records and their persisted form: one versioned JSON
 * value in local storage under "tarnel.library", validated when loaded, plus
 * the one-time migration of the older single-folder key "tarnel.session".
 *
 * The library store is the only reader and writer during a run.
 */

/** Whether a folder's Markdown files are written automatically or only on an explicit save. */
export type FileWritesMode = "auto" | "manual";

/** What ties a folder source to a cloud workspace. */
export interface SyncBinding {
  workspaceId: string;
  indexDocUrl: string;
  workspaceName?: string;
  /** True from linking until the folder's sync has started once. */
  firstLink?: boolean;
}

/** One source of the library: a folder of notes or a pinned Markdown file. */
export interface LibrarySource {
  /** A random UUID given at creation; survives changes of `path`. */
  id: string;
  /** Absolute path of the folder or of the pinned file. */
  path: string;
  kind: "folder" | "file";
  /** Display name: the last path segment. */
  name: string;
  /** Absent means "auto"; a pinned file always behaves as "auto". */
  fileWrites?: FileWritesMode;
  sync?: SyncBinding;
}

/** One note of a source's listing. */
export interface LibraryNote {
  /** The file name with its extension. */
  name: string;
  /** Path inside the folder source joined by "/"; "" for the note of a pinned file. */
  relativePath: string;
  size?: number;
  /** Milliseconds since the Unix epoch. */
  modifiedAt?: number;
  /** The front-matter icon, only when it is valid. */
  icon?: string;
  aliases?: string[];
  person?: boolean;
  /** Tag names without "#". */
  tags?: string[];
}

/** The open note as the library remembers it. */
export interface ActiveNoteRef {
  sourceId: string;
  relativePath: string;
}

/** The value stored under "tarnel.library". */
export interface LibraryState {
  /** Always written as 3. */
  version: number;
  /** In the order in which they were added. */
  sources: LibrarySource[];
  active?: ActiveNoteRef;
  /** A source without an entry counts as expanded. */
  expanded: Record<string, boolean>;
}

/** The older single-folder form under "tarnel.session"; only ever read and removed. */
export interface LegacySessionState {
  root: string;
  note?: string;
}

/** The part of the web view's local storage the library uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const LIBRARY_STORAGE_KEY = "tarnel.library";
export const LEGACY_SESSION_STORAGE_KEY = "tarnel.session";

function defaultStorage(): KeyValueStorage {
  const storage = (globalThis as { localStorage?: KeyValueStorage }).localStorage;
  if (!storage) throw new Error("Local storage is not available.");
  return storage;
}

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null;
}

/** Absent passes; a member present with any other type (null included) fails. */
function absentOr(value: Loose, key: string, test: (member: unknown) => boolean): boolean {
  return !(key in value) || test(value[key]);
}

/** The last segment of a path split at "/" and "\"; the whole path when no segment is left. */
export function sourceNameFromPath(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments.at(-1) ?? path;
}

/** A new source with a fresh random id; not yet part of any library. */
export function createLibrarySource(path: string, kind: LibrarySource["kind"]): LibrarySource {
  return { id: crypto.randomUUID(), path, kind, name: sourceNameFromPath(path) };
}

export function isSyncBinding(value: unknown): value is SyncBinding {
  return (
    isObject(value) &&
    typeof value.workspaceId === "string" &&
    typeof value.indexDocUrl === "string" &&
    absentOr(value, "workspaceName", (member) => typeof member === "string") &&
    absentOr(value, "firstLink", (member) => typeof member === "boolean")
  );
}

/** Validates the members the application relies on; other members stay with the source. */
export function isLibrarySource(value: unknown): value is LibrarySource {
  return (
    isObject(value) &&
    typeof value.id === "string" &&
    typeof value.path === "string" &&
    typeof value.name === "string" &&
    (value.kind === "folder" || value.kind === "file") &&
    absentOr(value, "fileWrites", (member) => member === "auto" || member === "manual") &&
    absentOr(value, "sync", isSyncBinding)
  );
}

/** The stored library, or nothing when the text is not a valid version 2 or 3 library. */
export function parseLibraryState(text: string): LibraryState | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isObject(value) || (value.version !== 2 && value.version !== 3)) return undefined;
  const sources = value.sources;
  // One invalid source invalidates the whole value rather than silently losing a folder.
  if (!Array.isArray(sources) || !sources.every(isLibrarySource)) return undefined;
  const active = value.active;
  const state: LibraryState = {
    version: 3,
    sources,
    expanded: isObject(value.expanded) ? (value.expanded as Record<string, boolean>) : {},
  };
  if (isObject(active) && typeof active.sourceId === "string" && typeof active.relativePath === "string") {
    state.active = active as unknown as ActiveNoteRef;
  }
  return state;
}

/** The exact stored text: compact, members in the order version, sources, active, expanded. */
export function serializeLibraryState(state: LibraryState): string {
  const ordered: Loose = { version: 3, sources: state.sources };
  if (state.active) ordered.active = state.active;
  ordered.expanded = state.expanded;
  return JSON.stringify(ordered);
}

export function saveLibraryState(state: LibraryState, storage: KeyValueStorage = defaultStorage()): void {
  storage.setItem(LIBRARY_STORAGE_KEY, serializeLibraryState(state));
}

/** Turns a stored "tarnel.session" into a library once; the old key is gone afterwards whatever happens. */
export function migrateLegacySession(storage: KeyValueStorage = defaultStorage()): LibraryState | undefined {
  const text = storage.getItem(LEGACY_SESSION_STORAGE_KEY);
  if (!text) return undefined;
  // Removed before parsing so that a value that breaks the migration is not tried at every start.
  storage.removeItem(LEGACY_SESSION_STORAGE_KEY);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isObject(value) || typeof value.root !== "string") return undefined;
  const source = createLibrarySource(value.root, "folder");
  const state: LibraryState = { version: 3, sources: [source], expanded: { [source.id]: true } };
  if (typeof value.note === "string") state.active = { sourceId: source.id, relativePath: value.note };
  saveLibraryState(state, storage);
  return state;
}

/** What the library store reads at start-up. */
export function loadLibraryState(storage: KeyValueStorage = defaultStorage()): LibraryState | undefined {
  const text = storage.getItem(LIBRARY_STORAGE_KEY);
  // A stored but invalid library is left alone: the legacy key must not overwrite it.
  if (text) return parseLibraryState(text);
  return migrateLegacySession(storage);
}
