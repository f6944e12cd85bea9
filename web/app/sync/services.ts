/**
 * The services the shell creates for sync: the account service on the
 * app's service origin, the sync history in local storage, and the
 * version history of synced notes, read through the account service's
 * client and restored through the folder's running session.
 */
import { versionRestoreFlushFailedMessage } from "../../library";
import { createAccountService as createServiceAccount, type AccountService } from "../../sync/account";
import { createSyncHistory as createHistory, type SyncHistory } from "../../sync/history";
import { apiOrigin } from "../../sync/origin";
import type { WorkspaceSyncSession } from "../../sync/session";

export type SyncHistoryLog = SyncHistory;

/** The account service as the shell reads it: no address while signed out. */
export type AppAccountService = Omit<AccountService, "email"> & { email(): string | undefined };

/** The account service of the app's sync service (`origin` only for tests). */
export function createAccountService(origin: string = apiOrigin()): AppAccountService {
  const service = createServiceAccount(origin);
  return { ...service, email: () => service.email() ?? undefined };
}

export function createSyncHistory(): SyncHistoryLog {
  return createHistory();
}

export interface VersionSummary {
  versionId: string;
  /** Date-time text. */
  createdAt: string;
  /** "checkpoint" for an explicit save; anything else is an automatic version. */
  origin: string;
  sizeBytes: number;
}

export interface VersionPage {
  versions: VersionSummary[];
  nextCursor?: unknown;
}

/** The workspace document whose versions the service keeps, and the note it belongs to. */
export interface VersionHistoryTarget {
  workspaceId: string;
  docId: string;
  sourceId?: string;
  relativePath?: string;
}

/**
 * The versions the service keeps of a synced note. Without a running
 * session that knows the note's document there is no target.
 */
export interface VersionHistoryService {
  /** The document of a note when its folder's running session knows one. */
  targetFor(sourceId: string, relativePath: string): VersionHistoryTarget | undefined;
  listVersions(target: VersionHistoryTarget, cursor?: unknown): Promise<VersionPage>;
  getVersion(target: VersionHistoryTarget, versionId: string): Promise<{ markdown: string }>;
  /** Keeps the current text as a checkpoint, then replaces the note's file and document with the version. */
  restoreVersion(target: VersionHistoryTarget, current: string, markdown: string): Promise<void>;
}

export interface VersionHistorySources {
  account: Pick<AppAccountService, "api">;
  /** The workspace and document of a note of a running session. */
  documentOf(sourceId: string, relativePath: string): { workspaceId: string; docId: string } | undefined;
  session(sourceId: string): Pick<WorkspaceSyncSession, "replaceNoteContentDurably"> | undefined;
}

function dateText(value: unknown): string {
  if (typeof value !== "number") return String(value);
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? String(value) : date.toISOString();
}

export function createVersionHistoryService(sources: VersionHistorySources): VersionHistoryService {
  const { api } = sources.account;
  return {
    targetFor(sourceId, relativePath) {
      const document = sources.documentOf(sourceId, relativePath);
      return document && { ...document, sourceId, relativePath };
    },
    async listVersions({ workspaceId, docId }, cursor) {
      const page = await api.versions.list(typeof cursor === "string" ? { workspaceId, docId, cursor } : { workspaceId, docId });
      // The service gives times in milliseconds; the dialog formats date-time text.
      const versions = page.versions.map((version) => ({ ...version, createdAt: dateText(version.createdAt) }));
      return page.nextCursor ? { versions, nextCursor: page.nextCursor } : { versions };
    },
    getVersion: ({ workspaceId, docId }, versionId) => api.versions.get({ workspaceId, docId, versionId }),
    async restoreVersion(target, current, markdown) {
      const session = target.sourceId === undefined ? undefined : sources.session(target.sourceId);
      if (!session || target.relativePath === undefined) throw new Error(versionRestoreFlushFailedMessage);
      // Nothing is replaced unless the current text is kept first.
      await api.versions.checkpoint({ workspaceId: target.workspaceId, docId: target.docId, markdown: current });
      await session.replaceNoteContentDurably(target.relativePath, markdown);
    },
  };
}
