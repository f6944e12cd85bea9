/**
 * Work on thousands of documents in slices: the page's main thread gets the
 * event loop back whenever a slice has run for its budget, so typing and
 * painting never wait long behind a first sync.
 */
import { yieldToEventLoop } from "../library/queue";

export const SLICE_BUDGET_MS = 10;

/** A pause that yields only once the current slice has used its budget. */
export function createSlicer(budgetMs = SLICE_BUDGET_MS): () => Promise<void> {
  let started = performance.now();
  return async () => {
    if (performance.now() - started < budgetMs) return;
    await yieldToEventLoop();
    started = performance.now();
  };
}

/**
 * Runs `work` for every item with at most `limit` calls under way at once and
 * answers the results in order. Reading thousands of documents from the
 * service one after another waits a round trip each; all at once, the
 * requests queue so long that some time out. After a failure no further item
 * starts, and the first error is thrown once the calls under way have settled.
 */
export async function mapConcurrently<T, R>(
  items: readonly T[],
  limit: number,
  work: (item: T) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  let failure: { error: unknown } | undefined;
  async function lane(): Promise<void> {
    while (failure === undefined && next < items.length) {
      const n = next;
      next += 1;
      try {
        results[n] = await work(items[n]!);
      } catch (error) {
        failure ??= { error };
      }
    }
  }
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, lane));
  if (failure) throw failure.error;
  return results;
}
