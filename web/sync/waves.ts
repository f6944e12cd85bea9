/**
 * A large upload in waves: the next few hundred new documents are created
 * only once the service's storage holds the last ones. Created all at once,
 * 10,000 documents synced together, every one of them alive and half-sent
 * at the same time: the repository's cost per document grew with their
 * number, on this device and on the service. Measured in Node against the
 * stand-in, 10,000 notes took six minutes at once and a minute and a half
 * in waves of 1,000.
 *
 * A wait never blocks for good: when the service confirms nothing for a
 * while (offline, or a slow service), the upload stops waiting and creates
 * the rest at once, as it did before, and the repository sends them when it
 * can.
 */
import { remoteHeadsOf, type RemoteHeads, type RemoteHeadsHandle } from "./remoteheads";

/** Documents created before the upload waits for the service. */
export const UPLOAD_WAVE = 1000;
/** How long a wave may go without a confirmation before the upload stops waiting. */
export const WAVE_PATIENCE_MS = 10_000;

/** The little of a document handle the wait needs. */
export type WaveHandle = RemoteHeadsHandle;

export interface UploadWaves {
  /** Documents per wave. */
  readonly size: number;
  /** Resolves once the service holds every one of `handles`, or the upload gave up waiting. */
  held(handles: readonly WaveHandle[]): Promise<void>;
}

export interface UploadWavesOptions {
  storageId: string;
  /** The record of the service's heads the session keeps for that storage id. */
  remoteHeads?: RemoteHeads;
  size?: number;
  patienceMs?: number;
  /** Wraps each wait (the start's cancellation: a stop ends the wait at once). */
  race?: <T>(wait: Promise<T>) => Promise<T>;
  /** Whether a wave waits at all now; when not, it goes at once. */
  active?: () => boolean;
}

export function createUploadWaves(options: UploadWavesOptions): UploadWaves {
  const remote = options.remoteHeads ?? remoteHeadsOf(options.storageId);
  const patienceMs = options.patienceMs ?? WAVE_PATIENCE_MS;
  const race = options.race ?? (<T>(wait: Promise<T>) => wait);
  let patient = true;

  /** The wait, and its end: the listeners and the timer go when it resolves or the start is stopped. */
  function wait(handles: readonly WaveHandle[]): { done: Promise<void>; end: () => void } {
    let end = () => {};
    const done = new Promise<void>((resolve) => {
      let left = 0;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const removals: (() => void)[] = [];
      const finish = () => {
        if (timer !== undefined) clearTimeout(timer);
        removals.forEach((remove) => remove());
        removals.length = 0;
        resolve();
      };
      end = finish;
      const restartPatience = () => {
        if (timer !== undefined) clearTimeout(timer);
        timer = setTimeout(() => {
          // The service answers nothing: the rest goes without waiting.
          patient = false;
          finish();
        }, patienceMs);
      };
      for (const handle of handles) {
        if (remote.hold(handle, remote.last(handle), handle.heads())) continue;
        left += 1;
        const stop = remote.watch(handle, (heads) => {
          if (!remote.hold(handle, heads, handle.heads())) return;
          stop();
          left -= 1;
          if (left === 0) finish();
          else restartPatience();
        });
        removals.push(stop);
      }
      if (left === 0) finish();
      else restartPatience();
    });
    return { done, end };
  }

  return {
    size: options.size ?? UPLOAD_WAVE,
    held(handles) {
      if (!patient || handles.length === 0 || options.active?.() === false) return Promise.resolve();
      const { done, end } = wait(handles);
      return race(done).finally(end);
    },
  };
}
