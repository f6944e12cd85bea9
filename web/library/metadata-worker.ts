/**
 * The metadata worker: extracts what the index keeps of each text it is
 * sent, off the page's own thread. Request `{id, texts}`, answer
 * `{id, results}` with one result per text, null where the text could not
 * be used.
 */
import { indexedMetadataOf, type IndexedMetadata } from "./note-metadata";

export interface MetadataRequest {
  id: number;
  texts: string[];
}

export interface MetadataAnswer {
  id: number;
  results: (IndexedMetadata | null)[];
}

export function answerMetadataRequest({ id, texts }: MetadataRequest): MetadataAnswer {
  return {
    id,
    results: texts.map((text) => {
      try {
        return indexedMetadataOf(text);
      } catch {
        return null;
      }
    }),
  };
}

// Only inside a worker: the page imports this module for its types and tests.
const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; onmessage: unknown; postMessage(value: unknown): void };
if (scope.WorkerGlobalScope !== undefined) {
  scope.onmessage = (event: MessageEvent<MetadataRequest>) => scope.postMessage(answerMetadataRequest(event.data));
}
