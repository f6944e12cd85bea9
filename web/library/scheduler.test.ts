import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  createGenerationCounter,
  createSaveScheduler,
  flushBeforeRelaunch,
  flushUnsavedEdits,
  quitAfterFlush,
  quitFlushFailedMessage,
} from "./scheduler";

/** A document with unsaved edits and a save that can be held open. */
function harness(options: { answer?: boolean } = {}) {
  const state = { dirty: true, saves: 0, hold: false };
  let release: () => void = () => undefined;
  const save = vi.fn(async () => {
    state.saves += 1;
    if (state.hold) await new Promise<void>((resolve) => (release = resolve));
    if (options.answer === false) return false;
    state.dirty = false;
    return true;
  });
  return { state, save, release: () => release(), shouldSave: () => state.dirty };
}

describe("createSaveScheduler", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("saves once, a full delay after the last of several schedules", async () => {
    const h = harness();
    const scheduler = createSaveScheduler({ delay: 1500, shouldSave: h.shouldSave, save: h.save });
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(400);
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(400);
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.save).toHaveBeenCalledTimes(1);
  });

  it("withdraws a pending save when nothing is to be saved, and cancel drops it", async () => {
    const h = harness();
    const scheduler = createSaveScheduler({ shouldSave: h.shouldSave, save: h.save });
    scheduler.schedule();
    h.state.dirty = false;
    scheduler.schedule();
    h.state.dirty = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.save).not.toHaveBeenCalled();
    scheduler.schedule();
    scheduler.cancel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.save).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("answers true on flush without saving when nothing is due", async () => {
    const h = harness();
    h.state.dirty = false;
    const scheduler = createSaveScheduler({ shouldSave: h.shouldSave, save: h.save });
    await expect(scheduler.flush()).resolves.toBe(true);
    expect(h.save).not.toHaveBeenCalled();
  });

  it("lets a flush wait for the running save and save again only when edits came meanwhile", async () => {
    const h = harness();
    h.state.hold = true;
    const scheduler = createSaveScheduler({ shouldSave: h.shouldSave, save: h.save });
    const first = scheduler.flush();
    await vi.advanceTimersByTimeAsync(0);
    const second = scheduler.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.save).toHaveBeenCalledTimes(1);
    h.state.hold = false;
    h.release();
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(h.save).toHaveBeenCalledTimes(1);

    // Typing during the save leaves the note dirty: the same pass saves again.
    let typed = false;
    const typing = vi.fn(async () => {
      if (!typed) {
        typed = true;
        return true;
      }
      h.state.dirty = false;
      return true;
    });
    h.state.dirty = true;
    await expect(createSaveScheduler({ shouldSave: h.shouldSave, save: typing }).flush()).resolves.toBe(true);
    expect(typing).toHaveBeenCalledTimes(2);
  });

  it("answers false for a failed save without retrying; the next schedule tries again", async () => {
    const h = harness({ answer: false });
    const scheduler = createSaveScheduler({ shouldSave: h.shouldSave, save: h.save });
    await expect(scheduler.flush()).resolves.toBe(false);
    expect(h.save).toHaveBeenCalledTimes(1);
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(1500);
    expect(h.save).toHaveBeenCalledTimes(2);
  });

  it("reports a timer save that throws, and a later save still runs", async () => {
    const errors: unknown[] = [];
    let calls = 0;
    const scheduler = createSaveScheduler({
      shouldSave: () => true,
      save: async () => {
        calls += 1;
        if (calls === 1) throw new Error("disk gone");
        return false;
      },
      onError: (error) => errors.push(error),
    });
    scheduler.schedule();
    await vi.advanceTimersByTimeAsync(1500);
    expect(errors).toEqual([new Error("disk gone")]);
    await expect(scheduler.flush()).resolves.toBe(false);
    expect(calls).toBe(2);
  });

  it("does not spin on a save that succeeds without clearing the edits, and does not call that saved", async () => {
    const save = vi.fn(async () => true);
    const scheduler = createSaveScheduler({ delay: 1000, shouldSave: () => true, save });
    await expect(scheduler.flush()).resolves.toBe(false);
    expect(save).toHaveBeenCalledTimes(3);
    // The rest waits for the timer instead of looping at once.
    await vi.advanceTimersByTimeAsync(999);
    expect(save).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(save).toHaveBeenCalledTimes(6);
    scheduler.cancel();
  });
});

describe("createGenerationCounter", () => {
  it("takes a push only when nothing advanced since its capture, and only the first of equal captures", () => {
    const counter = createGenerationCounter();
    expect(counter.capture()).toBe(0);
    counter.advance();
    expect(counter.commit(0)).toBe(false);
    expect(counter.capture()).toBe(1);
    expect(counter.commit(1)).toBe(true);
    expect(counter.capture()).toBe(2);
    expect(counter.commit(1)).toBe(false);
    expect(counter.capture()).toBe(2);
  });
});

describe("flush helpers", () => {
  const targets = (note: boolean, recovery: boolean, log: string[] = []) => ({
    flushCrdt: async () => {
      log.push("crdt");
      return false;
    },
    flushNote: async () => {
      log.push("note");
      return note;
    },
    flushRecovery: async () => {
      log.push("recovery");
      return recovery;
    },
  });

  it.each([
    [true, false, true],
    [false, true, true],
    [false, false, false],
  ])("note %s and recovery %s keep the edits: %s", async (note, recovery, kept) => {
    const log: string[] = [];
    await expect(flushUnsavedEdits(targets(note, recovery, log))).resolves.toBe(kept);
    expect(log).toEqual(["crdt", "note", "recovery"]);
  });

  it("fails a relaunch with its message only when nothing was kept", async () => {
    await expect(flushBeforeRelaunch(targets(true, false))).resolves.toBeUndefined();
    await expect(flushBeforeRelaunch(targets(false, false))).rejects.toThrow(
      "Tarnel could not save or recover unsaved edits. Free disk space and retry the update.",
    );
  });

  it("quits only after a good flush and cleanup, reporting a failed flush or confirm", async () => {
    const log: string[] = [];
    const onError = (message: string) => log.push(`error: ${message}`);
    const cleanup = async () => void log.push("cleanup");
    const confirm = async () => void log.push("confirm");

    expect(await quitAfterFlush({ flush: async () => false, cleanup, confirm, onError })).toBe(false);
    expect(log).toEqual([`error: ${quitFlushFailedMessage}`]);
    expect(quitFlushFailedMessage).toBe(
      "Tarnel could not save or recover unsaved edits. Free disk space and try quitting again.",
    );

    log.length = 0;
    expect(await quitAfterFlush({ flush: async () => true, cleanup, confirm, onError })).toBe(true);
    expect(log).toEqual(["cleanup", "confirm"]);

    log.length = 0;
    const refused = async () => Promise.reject("Command confirm_quit not allowed by ACL");
    expect(await quitAfterFlush({ flush: async () => true, cleanup, confirm: refused, onError })).toBe(false);
    expect(log).toEqual(["cleanup", "error: Command confirm_quit not allowed by ACL"]);
  });
});
