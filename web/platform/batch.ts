/**
 * Coalesces many small facility calls into few batched ones. The first calls
 * go out at once; while `maxInFlight` batches are on their way, later calls
 * wait and leave together (at most `maxBatch` in one) as soon as a batch
 * comes back. A lone call is never delayed, and thousands of calls made
 * together (listing and indexing a library at start-up) cost tens of bridge
 * round trips instead of thousands.
 */

import type { BatchItemError } from "./contract";

export interface BatcherOptions {
  maxInFlight: number;
  maxBatch: number;
}

interface Waiting<I, R> {
  item: I;
  resolve: (value: R) => void;
  reject: (error: unknown) => void;
}

function isItemError(value: unknown): value is BatchItemError {
  return typeof value === "object" && value !== null && !Array.isArray(value) && "error" in value &&
    typeof (value as BatchItemError).error === "string" && Object.keys(value).length === 1;
}

/**
 * `send` answers a batch with one result per item, in order, or
 * `{error}` for an item that failed; that item's promise rejects with
 * `toError(text)`. A failing `send` rejects every item of its batch.
 */
export function createBatcher<I, R>(
  send: (items: I[]) => Promise<(R | BatchItemError)[]>,
  toError: (text: string) => Error,
  options: BatcherOptions,
): (item: I) => Promise<R> {
  const queue: Waiting<I, R>[] = [];
  let inFlight = 0;

  const pump = (): void => {
    while (inFlight < options.maxInFlight && queue.length > 0) {
      const batch = queue.splice(0, options.maxBatch);
      inFlight++;
      send(batch.map((w) => w.item)).then(
        (results) => {
          batch.forEach((w, i) => {
            const r = results[i];
            if (i >= results.length) w.reject(toError("the shell answered a batch with too few items"));
            else if (isItemError(r)) w.reject(toError(r.error));
            else w.resolve(r as R);
          });
        },
        (error: unknown) => batch.forEach((w) => w.reject(error)),
      ).finally(() => {
        inFlight--;
        pump();
      });
    }
  };

  return (item) =>
    new Promise<R>((resolve, reject) => {
      queue.push({ item, resolve, reject });
      // Calls made in the same turn leave together.
      if (queue.length === 1) queueMicrotask(pump);
    });
}
