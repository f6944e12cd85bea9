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
import { asError } from "./file-adapter";
import type { MetadataAnswer, MetadataRequest } from "./metadata-worker";
import { isIndexedMetadata, type IndexedMetadata, type MetadataExtractor } from "./note-metadata";

/** The part of a worker the pool uses. */
export interface MetadataWorkerPort {
  postMessage(message: MetadataRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent<MetadataAnswer>) => void) | null;
  onerror: ((event: Event) => void) | null;
}

export interface MetadataWorkerPool {
  extract: MetadataExtractor;
  /** Stops the workers; pending extractions are refused. */
  dispose(): void;
}

/** The path of the built metadata worker in the page's own files. */
export const METADATA_WORKER_URL = "/workers/metadata.js";

interface Pending {
  resolve: (results: (IndexedMetadata | undefined)[]) => void;
  reject: (error: Error) => void;
  count: number;
}

export function createMetadataWorkerPool(create: () => MetadataWorkerPort, size: number): MetadataWorkerPool {
  let workers: MetadataWorkerPort[] | undefined;
  let broken: Error | undefined;
  let next = 0;
  let nextId = 1;
  const pending = new Map<number, Pending>();

  function fail(error: Error): void {
    broken ??= error;
    for (const waiting of pending.values()) waiting.reject(broken);
    pending.clear();
    for (const worker of workers ?? []) worker.terminate();
    workers = [];
  }

  function start(): MetadataWorkerPort[] {
    if (workers) return workers;
    workers = [];
    try {
      for (let i = 0; i < Math.max(1, Math.floor(size)); i++) {
        const worker = create();
        worker.onmessage = ({ data }) => {
          const waiting = pending.get(data?.id);
          if (!waiting) return;
          pending.delete(data.id);
          const results = Array.isArray(data.results) ? data.results : [];
          if (results.length !== waiting.count) {
            waiting.reject(new Error("A metadata worker answered with the wrong number of results."));
            return;
          }
          waiting.resolve(results.map((result) => (isIndexedMetadata(result) ? result : undefined)));
        };
        worker.onerror = () => fail(new Error("A metadata worker failed."));
        workers.push(worker);
      }
    } catch (error) {
      fail(asError(error));
    }
    return workers;
  }

  return {
    extract(texts) {
      const running = start();
      if (broken || running.length === 0) return Promise.reject(broken ?? new Error("No metadata worker is running."));
      const id = nextId++;
      const worker = running[next++ % running.length] as MetadataWorkerPort;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, count: texts.length });
        worker.postMessage({ id, texts: [...texts] });
      });
    },
    dispose() {
      fail(new Error("The metadata workers were stopped."));
    },
  };
}
