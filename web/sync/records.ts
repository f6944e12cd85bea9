/**
 * The records the sync service answers with, as this app reads them.
 */

/** A device registered to the account. */
export interface Device {
  id: string;
  name: string;
  platform: string;
  lastSeenAt?: number;
  revokedAt?: number;
}

/** A cloud workspace; the role "owner" may rename and delete it. */
export interface Workspace {
  id: string;
  name: string;
  role: string;
  /** Document URL of the workspace's index document. */
  indexDocUrl: string;
}

/** This device's registration: both texts are opaque and issued by the service. */
export interface DeviceCredential {
  deviceId: string;
  deviceSecret: string;
}

/** A short-lived token for the sync socket; `expiresAt` in milliseconds since the epoch. */
export interface SyncToken {
  token: string;
  expiresAt: number;
}

/** One workspace note as the workspace snapshot gives it, live or deleted. */
export interface SnapshotNote {
  docId: string;
  relativePath: string;
  markdown: string;
  /** The `contentHash` of `markdown`. */
  contentHash: string;
  /** When the note was deleted; null (or absent) for a live note. */
  deletedAt?: number | null;
}

export interface WorkspaceSnapshotPage {
  notes: SnapshotNote[];
  deleted: SnapshotNote[];
  nextCursor?: string | null;
  incomplete: boolean;
}

export interface VersionSummary {
  versionId: string;
  createdAt: number;
  /** "checkpoint" for explicit saves, other values for automatic versions. */
  origin: string;
  sizeBytes: number;
}

export interface VersionPage {
  versions: VersionSummary[];
  nextCursor?: string | null;
}
