/**
 * A serial task queue: asynchronous tasks run one after another, in the order
 * in which they were handed in, and one failing task never stops the others.
 * Also the plain yield to the event loop that long work takes between tasks.
 */

/** Resolves in a task of its own: the page paints and takes input before what follows. */
export const yieldToEventLoop = (): Promise<void> => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Hands in one task; answers the task's own result or error. */
export type SerialQueue = <T>(task: () => Promise<T>) => Promise<T>;

const settled = (): void => undefined;

/**
 * Creates an independent queue. It holds only the completion of the task
 * enqueued last, so it keeps no list and has no limit.
 *
 * A task must not wait for a later task of its own queue: that task starts
 * only after the waiting one has settled, so neither would finish.
 */
export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>): Promise<T> => {
    // `then` never runs its callback synchronously, so a task never starts
    // inside the call that enqueued it, even on an idle queue.
    const run = tail.then(() => task());
    tail = run.then(settled, settled);
    return run;
  };
}
