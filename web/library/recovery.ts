/**
 * Recovery snapshots: the unsaved text of a note kept in the application-data
 * folder, so that edits survive a crash, a failed save or a folder written
 * only on explicit save. Each note has at most one snapshot, at
 * recovery/<source id>/<encoded relative path>.json. Every write and delete
 * of the whole application runs through one serial queue, in the order asked.
 */
import { writeJsonAtomically } from "./atomic-json";
import { joinPath } from "./paths";
import type { PlatformPort } from "./platform-port";
import { createSerialQueue, type SerialQueue } from "./queue";

/** The unsaved text of one note. */
export interface RecoverySnapshot {
  /** The note's relative path in its source ("" for a pinned file). */
  relativePath: string;
  /** The unsaved text as the editor had it. */
  markdown: string;
  /** Milliseconds since the Unix epoch. */
  savedAt: number;
  /**
   * `contentHash` of the file's text the unsaved text was typed over, so the
   * next start can tell whether the file changed since; absent in snapshots
   * written before it was kept.
   */
  fileHash?: string;
  /**
   * Edits recovered from an earlier run and not yet restored or discarded:
   * they stay here, apart from `markdown` (what was typed since), until the
   * person answers the recovery notice.
   */
  recovered?: RecoveredEdits;
}

/** Recovered edits waiting for Restore or Discard. */
export interface RecoveredEdits {
  markdown: string;
  savedAt: number;
  fileHash?: string;
}

/** The two halves of a snapshot move; both are tasks of the recovery queue. */
export interface RecoveryMove {
  commit(): Promise<void>;
  rollback(): Promise<void>;
}

/** The file-system operations the snapshots use. */
export type RecoveryFileSystem = Pick<PlatformPort, "mkdir" | "writeTextFile" | "readTextFile" | "exists" | "remove">;

/** Where a note's snapshot lives. */
export interface RecoveryLocation {
  fs: RecoveryFileSystem;
  folder: string;
  file: string;
}

export interface RecoverySnapshots {
  readRecoverySnapshot(sourceId: string, relativePath: string): Promise<RecoverySnapshot | undefined>;
  saveRecoverySnapshot(sourceId: string, snapshot: RecoverySnapshot): Promise<void>;
  discardRecoverySnapshot(sourceId: string, relativePath: string): Promise<void>;
  moveRecoverySnapshot(sourceId: string, from: string, to: string): Promise<RecoveryMove>;
  recoveryLocation(sourceId: string, relativePath: string): Promise<RecoveryLocation>;
}

export const RECOVERY_FOLDER = "recovery";

/** Generated source ids are UUIDs; anything beyond letters, digits and "-" could leave the folder. */
const SOURCE_ID_PATTERN = /^[A-Za-z0-9-]+$/;

function asRecoveredEdits(value: unknown): RecoveredEdits | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const record = value as Record<string, unknown>;
  if (typeof record.markdown !== "string" || typeof record.savedAt !== "number") return undefined;
  const edits: RecoveredEdits = { markdown: record.markdown, savedAt: record.savedAt };
  if (typeof record.fileHash === "string") edits.fileHash = record.fileHash;
  return edits;
}

/**
 * The snapshot in `value`, or nothing when it is not one. Members it does
 * not know are kept; a `fileHash` or `recovered` of the wrong shape reads as
 * absent, so the file's text counts as unknown rather than unchanged.
 */
export function asRecoverySnapshot(value: unknown): RecoverySnapshot | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const record = value as Record<string, unknown>;
  if (typeof record.relativePath !== "string" || typeof record.markdown !== "string") return undefined;
  if (typeof record.savedAt !== "number") return undefined;
  const { fileHash, recovered, ...rest } = record;
  const snapshot = rest as unknown as RecoverySnapshot;
  if (typeof fileHash === "string") snapshot.fileHash = fileHash;
  const edits = asRecoveredEdits(recovered);
  if (edits) snapshot.recovered = edits;
  return snapshot;
}

const nothingToMove: RecoveryMove = { commit: async () => undefined, rollback: async () => undefined };

/**
 * The snapshot operations over `fs`, whose application-data folder is
 * `appDataDir`, with `queue` serialising every write and delete.
 */
export function createRecoverySnapshots(
  fs: RecoveryFileSystem & Pick<PlatformPort, "appDataDir">,
  queue: SerialQueue = createSerialQueue(),
): RecoverySnapshots {
  let appData: Promise<string> | undefined;

  async function recoveryLocation(sourceId: string, relativePath: string): Promise<RecoveryLocation> {
    if (!SOURCE_ID_PATTERN.test(sourceId)) {
      throw new Error(`Invalid source id for a recovery snapshot: ${JSON.stringify(sourceId)}.`);
    }
    appData ??= fs.appDataDir().catch((error: unknown) => {
      appData = undefined;
      throw error;
    });
    const folder = joinPath(await appData, RECOVERY_FOLDER, sourceId);
    // Percent-encoding leaves no "/" in the name, so every note of a source has one file in one folder.
    return { fs, folder, file: joinPath(folder, `${encodeURIComponent(relativePath)}.json`) };
  }

  async function readRecoveryFile(sourceId: string, relativePath: string): Promise<RecoverySnapshot | undefined> {
    const { file } = await recoveryLocation(sourceId, relativePath);
    if (!(await fs.exists(file))) return undefined;
    return asRecoverySnapshot(JSON.parse(await fs.readTextFile(file)));
  }

  async function writeRecoveryFile(sourceId: string, snapshot: RecoverySnapshot): Promise<void> {
    const { folder, file } = await recoveryLocation(sourceId, snapshot.relativePath);
    const { relativePath, markdown, savedAt, fileHash, recovered, ...rest } = snapshot;
    await writeJsonAtomically(fs, folder, file, {
      relativePath,
      markdown,
      savedAt,
      ...(fileHash === undefined ? {} : { fileHash }),
      ...(recovered === undefined ? {} : { recovered }),
      ...rest,
    });
  }

  async function removeRecoveryFile(sourceId: string, relativePath: string): Promise<void> {
    const { file } = await recoveryLocation(sourceId, relativePath);
    if (await fs.exists(file)) await fs.remove(file);
  }

  const saveRecoverySnapshot = (sourceId: string, snapshot: RecoverySnapshot): Promise<void> =>
    queue(() => writeRecoveryFile(sourceId, snapshot));

  const discardRecoverySnapshot = (sourceId: string, relativePath: string): Promise<void> =>
    queue(() => removeRecoveryFile(sourceId, relativePath).catch(() => undefined));

  return {
    recoveryLocation,
    saveRecoverySnapshot,
    discardRecoverySnapshot,

    async readRecoverySnapshot(sourceId, relativePath) {
      try {
        return await readRecoveryFile(sourceId, relativePath);
      } catch {
        return undefined;
      }
    },

    async moveRecoverySnapshot(sourceId, from, to) {
      if (from === to) return nothingToMove;
      const moved = await queue(async () => {
        const snapshot = await readRecoveryFile(sourceId, from);
        if (!snapshot) return undefined;
        const overwritten = await readRecoveryFile(sourceId, to);
        await writeRecoveryFile(sourceId, { ...snapshot, relativePath: to });
        return { overwritten };
      });
      if (!moved) return nothingToMove;
      return {
        commit: () => discardRecoverySnapshot(sourceId, from),
        rollback: () =>
          moved.overwritten
            ? // Written back where it was found, whatever path the record itself names.
              saveRecoverySnapshot(sourceId, { ...moved.overwritten, relativePath: to })
            : discardRecoverySnapshot(sourceId, to),
      };
    },
  };
}
