/**
 * The services the shell creates whose own features are not part of this
 * build yet: the account and the sync history. Each keeps the interface
 * the shell calls and answers as the feature does when it is off: nobody
 * signed in, no sync. The updater is built (updater.ts) and re-exported
 * here for the shell.
 */
import type { VersionPage } from "./version-history-state";

export interface AccountService {
  /** The signed-in user's e-mail address, or nothing. */
  email(): string | undefined;
  initialize(): Promise<void>;
}

export function createAccountService(): AccountService {
  return { email: () => undefined, initialize: async () => undefined };
}

export interface SyncHistoryLog {
  /** Keeps only the entries of these sources. */
  pruneTo(sourceIds: ReadonlySet<string>): void;
}

export function createSyncHistory(): SyncHistoryLog {
  return { pruneTo: () => undefined };
}

// The updater is built: web/app/updater.ts.
export { createUpdater, type UpdateControls, type Updater, type UpdaterState } from "./updater";

/** The workspace document whose versions the service keeps. */
export interface VersionHistoryTarget {
  workspaceId: string;
  docId: string;
}

/**
 * The versions the service keeps of a synced note. Without sync no note has
 * a workspace document, so there is no target and the history is empty.
 */
export interface VersionHistoryService {
  /** The document of a note when its folder's running session knows one. */
  targetFor(sourceId: string, relativePath: string): VersionHistoryTarget | undefined;
  listVersions(target: VersionHistoryTarget, cursor?: unknown): Promise<VersionPage>;
  getVersion(target: VersionHistoryTarget, versionId: string): Promise<{ markdown: string }>;
  /** Keeps the current text as a checkpoint, then replaces the note's file and document with the version. */
  restoreVersion(target: VersionHistoryTarget, current: string, markdown: string): Promise<void>;
}

export function createVersionHistoryService(): VersionHistoryService {
  const off = () => Promise.reject(new Error("Version history needs sync."));
  return {
    targetFor: () => undefined,
    listVersions: async () => ({ versions: [] }),
    getVersion: off,
    restoreVersion: off,
  };
}
