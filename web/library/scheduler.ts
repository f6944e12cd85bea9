/**
 * Building blocks of the open note's persistence: a debounced saver that can
 * be flushed at once, the generation counter that guards a buffer against a
 * late asynchronous result, and the flush sequences run before an update
 * restart and before quitting. None of them holds application state or
 * touches files: everything goes through the operations they are given.
 */

import { messageOf } from "../platform/errors";

export interface SaveSchedulerOptions {
  /** Milliseconds after the last `schedule`; 1500 when absent. */
  delay?: number;
  /** Is there something to save now? */
  shouldSave: () => boolean;
  /** Answers true when it saved, false when it failed. */
  save: () => Promise<boolean>;
  /** Receives the error of a timer-started save that threw, which nobody else awaits. */
  onError?: (error: unknown) => void;
}

export interface SaveScheduler {
  /** Restarts the delay when something is to be saved; otherwise withdraws a pending save. */
  schedule(): void;
  /** Saves at once; true only when nothing is left to save, false when a save failed or edits remain. */
  flush(): Promise<boolean>;
  /** Drops a pending save; a running one goes on. */
  cancel(): void;
}

export const DEFAULT_SAVE_DELAY_MS = 1500;

/**
 * How many saves one pass runs back to back while `shouldSave` keeps holding.
 * A save that answers true without clearing what `shouldSave` tests would
 * otherwise repeat forever without a pause; past this many the rest waits
 * for the timer, and the pass answers false: something is still unsaved.
 */
export const MAX_SAVES_PER_PASS = 3;

function reportSaveError(error: unknown): void {
  console.error("Saving failed:", error);
}

export function createSaveScheduler(options: SaveSchedulerOptions): SaveScheduler {
  const delay = options.delay ?? DEFAULT_SAVE_DELAY_MS;
  const onError = options.onError ?? reportSaveError;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let running: Promise<boolean> | undefined;

  function cancel(): void {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  }

  function schedule(): void {
    cancel();
    if (!options.shouldSave()) return;
    timer = setTimeout(() => {
      timer = undefined;
      pass().catch(onError);
    }, delay);
  }

  async function pass(): Promise<boolean> {
    for (let saves = 0; ; ) {
      // Loops: another pass may have started a save while this one waited.
      while (running) await running.catch(() => false);
      if (!options.shouldSave()) return true;
      if (saves === MAX_SAVES_PER_PASS) {
        schedule();
        // Callers such as quit take true as "nothing left to lose".
        return false;
      }
      // An async wrapper turns a synchronous throw into a rejection like any other.
      const current = (async () => options.save())();
      running = current;
      saves += 1;
      let saved: boolean;
      try {
        saved = await current;
      } finally {
        if (running === current) running = undefined;
      }
      if (!saved) return false;
    }
  }

  return {
    schedule,
    cancel,
    flush() {
      cancel();
      return pass();
    },
  };
}

export interface GenerationCounter {
  /** The current value. */
  capture(): number;
  /** Marks a write of the guarded buffer by other means. */
  advance(): void;
  /** True, and one more, when nothing advanced since `value` was captured; else false. */
  commit(value: number): boolean;
}

/**
 * A counter that lets only the first of the pushes that captured the same
 * value, and none that started before a later write, into the buffer.
 */
export function createGenerationCounter(): GenerationCounter {
  let generation = 0;
  return {
    capture: () => generation,
    advance() {
      generation += 1;
    },
    commit(value) {
      if (value !== generation) return false;
      generation += 1;
      return true;
    },
  };
}

/** The three flush steps of the open note; each answers whether it succeeded. */
export interface FlushTargets {
  flushCrdt: () => Promise<boolean>;
  flushNote: () => Promise<boolean>;
  flushRecovery: () => Promise<boolean>;
}

export interface QuitFlowOptions {
  flush: () => Promise<boolean>;
  cleanup: () => Promise<void>;
  /** Fails when the quit cannot be confirmed. */
  confirm: () => Promise<void>;
  onError: (message: string) => void;
}

export const quitFlushFailedMessage =
  "Tarnel could not save or recover unsaved edits. Free disk space and try quitting again.";
export const relaunchFlushFailedMessage =
  "Tarnel could not save or recover unsaved edits. Free disk space and retry the update.";

/** Runs the CRDT, note and recovery flushes in order; true when the note or a snapshot was kept. */
export async function flushUnsavedEdits(targets: FlushTargets): Promise<boolean> {
  await targets.flushCrdt();
  const noteSaved = await targets.flushNote();
  // Runs even after a saved note: a snapshot is the fallback, and dropping a stale one is its job too.
  const recoveryWritten = await targets.flushRecovery();
  return noteSaved || recoveryWritten;
}

/** Flushes before an update restart; fails with its message when nothing could be kept. */
export async function flushBeforeRelaunch(targets: FlushTargets): Promise<void> {
  if (!(await flushUnsavedEdits(targets))) throw new Error(relaunchFlushFailedMessage);
}

/** Flushes, cleans up and confirms the quit; true only when the quit was confirmed. */
export async function quitAfterFlush(options: QuitFlowOptions): Promise<boolean> {
  if (!(await options.flush())) {
    options.onError(quitFlushFailedMessage);
    return false;
  }
  await options.cleanup();
  try {
    await options.confirm();
    return true;
  } catch (error) {
    options.onError(messageOf(error));
    return false;
  }
}
