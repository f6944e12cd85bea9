/**
 * The sync history: a short per-source log of what sync did or suffered,
 * kept in local storage. Identical occurrences close together fold into one
 * entry with a count; each source keeps its newest 20 entries; messages are
 * redacted before they are kept, so no secret is ever stored or shown.
 */
import { createSignal } from "solid-js";
import { redactSyncError } from "./errors";

export const SYNC_HISTORY_KEY = "tarnel.syncHistory";
export const SYNC_HISTORY_LIMIT = 20;
export const SYNC_HISTORY_COALESCE_MS = 60000;
const MAX_MESSAGE_LENGTH = 500;

export const SYNC_HISTORY_KINDS = ["error", "recovered", "merged", "conflict-copy", "trashed"] as const;
export type SyncHistoryKind = (typeof SYNC_HISTORY_KINDS)[number];

/** What a caller records: at least the kind. Other fields are kept as they are. */
export interface SyncHistoryRecord {
  kind: SyncHistoryKind;
  message?: string;
  closeCode?: number;
  terminal?: boolean;
  workspaceId?: string;
  path?: string;
  [field: string]: unknown;
}

export interface SyncHistoryEntry extends SyncHistoryRecord {
  /** Always equal to `lastAt`. */
  at: number;
  firstAt: number;
  lastAt: number;
  count: number;
}

export interface SyncHistoryFile {
  version: 1;
  sources: Record<string, SyncHistoryEntry[]>;
}

/** The part of the web view's local storage the log uses. */
export interface SyncHistoryStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SyncHistory {
  /** The source's entries, oldest first. Reactive. */
  forSource(sourceId: string): SyncHistoryEntry[];
  record(sourceId: string, entry: SyncHistoryRecord): void;
  clear(sourceId: string): void;
  clearAll(): void;
  pruneTo(sourceIds: ReadonlySet<string>): void;
  /** The source's newest entry. Reactive. */
  last(sourceId: string): SyncHistoryEntry | undefined;
}

export function isSyncHistoryEntry(value: unknown): value is SyncHistoryEntry {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.at === "number" &&
    typeof entry.firstAt === "number" &&
    typeof entry.lastAt === "number" &&
    typeof entry.count === "number" &&
    (SYNC_HISTORY_KINDS as readonly unknown[]).includes(entry.kind)
  );
}

function emptyLog(): SyncHistoryFile {
  return { version: 1, sources: {} };
}

/** Reads the stored log; anything unreadable gives the empty log, an invalid source list drops that source only. */
export function loadSyncHistory(storage: SyncHistoryStorage | undefined): SyncHistoryFile {
  try {
    const text = storage?.getItem(SYNC_HISTORY_KEY);
    if (!text) return emptyLog();
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null) return emptyLog();
    const { version, sources } = parsed as { version?: unknown; sources?: unknown };
    if (version !== 1 || typeof sources !== "object" || sources === null || Array.isArray(sources)) return emptyLog();
    // fromEntries defines own members, so a source named "__proto__" stays a plain key.
    const kept = Object.entries(sources).filter(
      (pair): pair is [string, SyncHistoryEntry[]] => Array.isArray(pair[1]) && pair[1].every(isSyncHistoryEntry),
    );
    return { version: 1, sources: Object.fromEntries(kept) };
  } catch {
    return emptyLog();
  }
}

function defaultStorage(): SyncHistoryStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function redactedMessage(message: unknown): string | undefined {
  if (typeof message !== "string" || message === "") return undefined;
  return redactSyncError(message).slice(0, MAX_MESSAGE_LENGTH);
}

/** Creates the log over local storage (read once, now) and a clock in milliseconds. */
export function createSyncHistory(
  storage: SyncHistoryStorage | undefined = defaultStorage(),
  clock: () => number = Date.now,
): SyncHistory {
  let log = loadSyncHistory(storage);
  const [changes, setChanges] = createSignal(0);

  function commit(sources: Record<string, SyncHistoryEntry[]>): void {
    log = { version: 1, sources };
    try {
      // JSON.stringify leaves out fields whose value is undefined.
      storage?.setItem(SYNC_HISTORY_KEY, JSON.stringify(log));
    } catch {
      // A full or unavailable storage keeps the change in memory only.
    }
    setChanges((n) => n + 1);
  }

  function forSource(sourceId: string): SyncHistoryEntry[] {
    changes();
    return Object.hasOwn(log.sources, sourceId) ? (log.sources[sourceId] ?? []) : [];
  }

  return {
    forSource,
    last: (sourceId) => forSource(sourceId).at(-1),
    record(sourceId, entry) {
      const now = clock();
      const message = redactedMessage(entry.message);
      const entries = [...(Object.hasOwn(log.sources, sourceId) ? (log.sources[sourceId] ?? []) : [])];
      const last = entries.at(-1);
      if (
        last &&
        last.kind === entry.kind &&
        last.message === message &&
        last.closeCode === entry.closeCode &&
        now - last.lastAt <= SYNC_HISTORY_COALESCE_MS
      ) {
        entries[entries.length - 1] = { ...last, at: now, lastAt: now, count: last.count + 1 };
      } else {
        const added: SyncHistoryEntry = { ...entry, message, at: now, firstAt: now, lastAt: now, count: 1 };
        if (message === undefined) delete added.message;
        entries.push(added);
      }
      commit({ ...log.sources, [sourceId]: entries.slice(-SYNC_HISTORY_LIMIT) });
    },
    clear(sourceId) {
      const sources = { ...log.sources };
      delete sources[sourceId];
      commit(sources);
    },
    clearAll() {
      commit({});
    },
    pruneTo(sourceIds) {
      commit(Object.fromEntries(Object.entries(log.sources).filter(([id]) => sourceIds.has(id))));
    },
  };
}
