/**
 * The library's desktop bindings: the file adapter over the shell's
 * facilities, the metadata cache kept between runs, and the
 * application-wide recovery snapshots with their one serial queue.
 */
import { isDesktopShell } from "../platform/core";
import { moduleWorker, workerCount } from "../platform/workerpool";
import { createDesktopPort } from "./desktop-port";
import { createFileAdapter, type FileAdapter } from "./file-adapter";
import {
  createIndexedDbMetadataBackend,
  createPersistedMetadataCache,
  type PersistedMetadataCache,
} from "./metadata-cache-store";
import { DEFAULT_INDEX_WORKERS } from "./metadata-index";
import { createMetadataWorkerPool, METADATA_WORKER_URL } from "./metadata-pool";
import type { MetadataExtractor } from "./note-metadata";
import type { PlatformPort } from "./platform-port";
import { createSerialQueue, type SerialQueue } from "./queue";
import {
  createRecoverySnapshots,
  type RecoveryLocation,
  type RecoveryMove,
  type RecoverySnapshot,
  type RecoverySnapshots,
} from "./recovery";

export const DESKTOP_SHELL_REQUIRED_MESSAGE =
  "The Tarnel desktop front end needs the desktop shell or the development browser harness.";

let desktopPort: PlatformPort | undefined;

function port(): PlatformPort {
  desktopPort ??= createDesktopPort();
  return desktopPort;
}

/** The file adapter over the shell's file-system, dialog and path facilities. */
export function createDesktopFileAdapter(): FileAdapter {
  return createFileAdapter(port());
}

/** The desktop adapter; fails when the page does not run inside the desktop shell. */
export function requireDesktopFileAdapter(): FileAdapter {
  if (!isDesktopShell()) throw new Error(DESKTOP_SHELL_REQUIRED_MESSAGE);
  return createDesktopFileAdapter();
}

let metadataCache: PersistedMetadataCache | undefined;

/** The note metadata cache kept between runs in the web view's database. */
export function desktopMetadataCache(): PersistedMetadataCache {
  metadataCache ??= createPersistedMetadataCache(createIndexedDbMetadataBackend());
  return metadataCache;
}

let metadataExtractor: MetadataExtractor | undefined;

/**
 * The metadata workers of the page, or nothing where the page cannot start
 * workers: one per concurrent reader of the index (each has at most one
 * batch being extracted), leaving a core to the page.
 */
export function desktopMetadataExtractor(): MetadataExtractor | undefined {
  if (typeof Worker === "undefined") return undefined;
  if (!metadataExtractor) {
    const size = workerCount(DEFAULT_INDEX_WORKERS);
    metadataExtractor = createMetadataWorkerPool(moduleWorker(METADATA_WORKER_URL, "metadata"), size).extract;
  }
  return metadataExtractor;
}

/** The one queue of every recovery snapshot write and delete of the application. */
export const recoveryQueue: SerialQueue = createSerialQueue();

let snapshots: RecoverySnapshots | undefined;

function desktopSnapshots(): RecoverySnapshots {
  snapshots ??= createRecoverySnapshots(port(), recoveryQueue);
  return snapshots;
}

/** The note's snapshot, or nothing when there is none or it cannot be read; does not wait for the queue. */
export function readRecoverySnapshot(sourceId: string, relativePath: string): Promise<RecoverySnapshot | undefined> {
  return desktopSnapshots().readRecoverySnapshot(sourceId, relativePath);
}

/** Writes the snapshot through the recovery queue; fails with the write's error. */
export function saveRecoverySnapshot(sourceId: string, snapshot: RecoverySnapshot): Promise<void> {
  return desktopSnapshots().saveRecoverySnapshot(sourceId, snapshot);
}

/** Deletes the note's snapshot through the recovery queue; never fails. */
export function discardRecoverySnapshot(sourceId: string, relativePath: string): Promise<void> {
  return desktopSnapshots().discardRecoverySnapshot(sourceId, relativePath);
}

/** Copies the snapshot of `from` to `to` through the queue; the answer commits or rolls the copy back. */
export function moveRecoverySnapshot(sourceId: string, from: string, to: string): Promise<RecoveryMove> {
  return desktopSnapshots().moveRecoverySnapshot(sourceId, from, to);
}

/** Where the note's snapshot lives in the application-data folder. */
export function recoveryLocation(sourceId: string, relativePath: string): Promise<RecoveryLocation> {
  return desktopSnapshots().recoveryLocation(sourceId, relativePath);
}
