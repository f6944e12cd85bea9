/**
 * Work on thousands of documents in slices: the page's main thread gets the
 * event loop back whenever a slice has run for its budget, so typing and
 * painting never wait long behind a first sync.
 */
export const SLICE_BUDGET_MS = 10;

const yieldToEventLoop = () =>
  new Promise<void>((resolve) => setTimeout(resolve, 0));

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
 * Starts `start` for every item, a slice at a time, and answers all the
 * results in order. Every call is under way before any is awaited, as
 * `Promise.all(items.map(start))` would be.
 */
export async function startInSlices<T, R>(
  items: readonly T[],
  start: (item: T) => Promise<R>,
): Promise<R[]> {
  const pause = createSlicer();
  const pending: Promise<R>[] = [];
  for (const item of items) {
    const result = start(item);
    // Awaited below with the others; a failure meanwhile is not unhandled.
    result.catch(() => undefined);
    pending.push(result);
    await pause();
  }
  return Promise.all(pending);
}
