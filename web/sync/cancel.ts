/**
 * Stopping a sync session while it still starts. Its start includes the
 * first reconcile, which writes, renames and trashes files in the folder:
 * a stopped start ends before its next file or document operation rather
 * than going on in a folder the user has just disconnected or signed out
 * of. No imports, so the page's start-up bundle can hold it without the
 * CRDT library.
 */

export const SYNC_START_CANCELLED_MESSAGE = "Sync was stopped before it had started.";

/** A start that was told to stop; the application takes it for a stale start, not a failure. */
export class SyncStartCancelledError extends Error {
  constructor() {
    super(SYNC_START_CANCELLED_MESSAGE);
    this.name = "SyncStartCancelledError";
  }
}

export interface StartCancellation {
  /** Fails with the cancelled error once the signal has fired during the start. */
  check(): void;
  /**
   * The promise's answer, or the cancelled error as soon as the signal
   * fires. Only for waits that change nothing (the connection, reads): the
   * abandoned work goes on harmlessly.
   */
  race<T>(promise: Promise<T>): Promise<T>;
  /** The start has ended: from now on the signal changes nothing. */
  finish(): void;
}

export function startCancellation(signal: AbortSignal | undefined): StartCancellation {
  let finished = false;
  let cancelled = signal?.aborted === true;
  let reject: (error: Error) => void = () => undefined;
  const aborted = new Promise<never>((_, fail) => (reject = fail));
  aborted.catch(() => undefined);
  if (cancelled) reject(new SyncStartCancelledError());
  const onAbort = () => {
    if (finished) return;
    cancelled = true;
    reject(new SyncStartCancelledError());
  };
  signal?.addEventListener("abort", onAbort, { once: true });
  const check = () => {
    if (cancelled && !finished) throw new SyncStartCancelledError();
  };
  return {
    check,
    race(promise) {
      check();
      return finished || !signal ? promise : Promise.race([promise, aborted]);
    },
    finish() {
      finished = true;
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

type AsyncCalls<T> = { [K in keyof T]: T[K] extends (...args: infer A) => Promise<infer R> ? (...args: A) => Promise<R> : T[K] };

/**
 * `target` (a record of asynchronous calls) with the cancellation checked
 * before each call; the `reads` also end as soon as the signal fires. A
 * call under way otherwise finishes: a file is never left half-written.
 */
export function checkedCalls<T extends AsyncCalls<T>>(target: T, cancel: StartCancellation, reads: readonly (keyof T)[] = []): T {
  const checked: Record<string, unknown> = { ...target };
  for (const [name, call] of Object.entries(target)) {
    if (typeof call !== "function") continue;
    const read = reads.includes(name as keyof T);
    checked[name] = async (...args: unknown[]) => {
      cancel.check();
      const answer = (call as (...args: unknown[]) => Promise<unknown>).apply(target, args);
      return read ? cancel.race(answer) : answer;
    };
  }
  return checked as T;
}
