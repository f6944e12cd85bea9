/**
 * A few metadata workers behind one extractor. Opening a large folder reads
 * thousands of notes; extracting their metadata on the page's own thread
 * competes with receiving the next texts from the shell, while the workers
 * run beside it. Batches go to the workers in turn.
 *
 * Once a worker fails (it could not start, or threw), every pending and
 * later extraction is refused, and the index extracts on the page's thread
 * as it does without workers.
 */
import { createWorkerPool, type WorkerPort } from "../platform/workerpool";
import { asError } from "./file-adapter";
import type { MetadataAnswer, MetadataRequest } from "./metadata-worker";
import { isIndexedMetadata, type IndexedMetadata, type MetadataExtractor } from "./note-metadata";

/** The part of a worker the pool uses. */
export type MetadataWorkerPort = WorkerPort<MetadataRequest, MetadataAnswer>;

export interface MetadataWorkerPool {
  extract: MetadataExtractor;
  /** Stops the workers; pending extractions are refused. */
  dispose(): void;
}

/**
 * Metadata is extracted in bursts (a folder opened): once the index has no
 * batch left for them, the workers stop rather than keep the heaps a large
 * folder left them. While a folder is indexed its readers keep them busy, so
 * a short idle time never stops them in the middle of an index.
 */
export const METADATA_WORKERS_IDLE_MS = 2_000;

/** The path of the built metadata worker in the page's own files. */
export const METADATA_WORKER_URL = "/workers/metadata.js";

export function createMetadataWorkerPool(create: () => MetadataWorkerPort, size: number): MetadataWorkerPool {
  const pool = createWorkerPool<MetadataAnswer, (IndexedMetadata | undefined)[]>({
    create() {
      try {
        return create();
      } catch (error) {
        throw asError(error);
      }
    },
    size,
    idleMs: METADATA_WORKERS_IDLE_MS,
    read(answer, count) {
      const results: unknown[] = Array.isArray(answer.results) ? answer.results : [];
      // A garbled answer costs only its batch, which the index then extracts itself.
      if (results.length !== count) {
        return { refused: new Error("A metadata worker answered with the wrong number of results.") };
      }
      return { results: results.map((result) => (isIndexedMetadata(result) ? result : undefined)) };
    },
    errors: {
      failed: "A metadata worker failed.",
      stopped: "The metadata workers were stopped.",
      none: "No metadata worker is running.",
    },
  });
  return { extract: pool.run, dispose: pool.dispose };
}
