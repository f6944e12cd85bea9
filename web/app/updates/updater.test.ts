import "../../platform/test-window";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../platform/fake";
import {
  createUpdater,
  createUpdaterAdapter,
  DAILY_CHECK_MS,
  formatProgress,
  readAutoUpdateCheck,
  startDailyCheck,
  type AvailableUpdate,
  type UpdaterOptions,
  type UpdaterState,
} from "./updater";
import { deferred } from "../../platform/test-deferred";

/** An updater over a scripted adapter, with every state and log line kept. */
function setup(overrides: Partial<UpdaterOptions> = {}) {
  const states: UpdaterState[] = [];
  const log: string[] = [];
  const calls = { check: 0, download: 0, flush: 0, relaunch: 0, recover: 0 };
  let progress: (fraction: number) => void = () => undefined;
  const script = {
    found: true as boolean,
    checkError: undefined as Error | undefined,
    download: undefined as Promise<void> | undefined,
    downloadError: undefined as Error | undefined,
    flushError: undefined as Error | undefined,
    relaunchError: undefined as Error | undefined,
  };
  const update: AvailableUpdate = {
    version: "0.4.0",
    currentVersion: "0.3.1",
    notes: "Faster",
    async downloadAndInstall(onProgress) {
      calls.download++;
      progress = onProgress;
      if (script.download) await script.download;
      if (script.downloadError) throw script.downloadError;
    },
  };
  const updater = createUpdater({
    adapter: {
      async check() {
        calls.check++;
        if (script.checkError) throw script.checkError;
        return script.found ? update : undefined;
      },
    },
    beforeRelaunch: async () => {
      calls.flush++;
      if (script.flushError) throw script.flushError;
    },
    relaunch: async () => {
      calls.relaunch++;
      if (script.relaunchError) throw script.relaunchError;
    },
    afterRelaunchFailure: async () => {
      calls.recover++;
      throw new Error("offline");
    },
    onState: (state) => states.push(state),
    log: (line) => log.push(line),
    now: () => 1234,
    ...overrides,
  });
  return { updater, states, log, calls, script, progress: (f: number) => progress(f) };
}

const summary = { version: "0.4.0", currentVersion: "0.3.1", notes: "Faster" };

describe("checking", () => {
  it("reports by how it was asked: silent checks stay idle when nothing is found or the check fails", async () => {
    const cases = [
      { silent: true, found: false, error: false, end: { status: "idle" } },
      { silent: false, found: false, error: false, end: { status: "up-to-date", checkedAt: 1234 } },
      { silent: true, found: true, error: false, end: { status: "available", update: summary } },
      { silent: true, found: false, error: true, end: { status: "idle" } },
      { silent: false, found: false, error: true, end: { status: "error", phase: "check", message: "feed down" } },
    ];
    for (const c of cases) {
      const { updater, states, log, script } = setup();
      script.found = c.found;
      if (c.error) script.checkError = new Error("feed down");
      await updater.check({ silent: c.silent });
      expect(states, JSON.stringify(c)).toEqual([{ status: "checking" }, c.end]);
      expect(log).toEqual(c.error ? ["update check failed: feed down"] : []);
    }
  });

  it("ignores a check while busy, and a check that finds nothing forgets the offered update", async () => {
    const { updater, calls, script } = setup();
    const first = updater.check();
    await updater.check({ silent: true });
    await first;
    expect(calls.check).toBe(1);

    script.found = false;
    await updater.check();
    await updater.downloadAndInstall();
    expect(calls.download).toBe(0);
    expect(updater.state()).toEqual({ status: "up-to-date", checkedAt: 1234 });
  });
});

describe("download and restart", () => {
  it("downloads with clamped progress, flushes, then restarts; late progress is ignored", async () => {
    const { updater, states, calls, script, progress } = setup();
    const download = deferred();
    script.download = download.promise;
    await updater.check();
    const running = updater.downloadAndInstall();
    await Promise.resolve();
    progress(0.5);
    progress(1.7);
    progress(-1);
    download.resolve();
    await running;
    progress(0.2);
    expect(states.slice(2)).toEqual([
      { status: "downloading", update: summary, progress: 0 },
      { status: "downloading", update: summary, progress: 0.5 },
      { status: "downloading", update: summary, progress: 1 },
      { status: "downloading", update: summary, progress: 0 },
      { status: "installing", update: summary },
      { status: "relaunching", update: summary },
    ]);
    expect(calls).toMatchObject({ download: 1, flush: 1, relaunch: 1 });
  });

  it("a failed download can be retried, and downloads again", async () => {
    const { updater, log, calls, script } = setup();
    await updater.check();
    script.downloadError = new Error("connection reset");
    await updater.downloadAndInstall();
    expect(updater.state()).toEqual({ status: "error", phase: "download", message: "connection reset", update: summary });
    expect(log).toEqual(["update download failed: connection reset"]);
    script.downloadError = undefined;
    await updater.retry();
    expect(calls.download).toBe(2);
    expect(updater.state().status).toBe("relaunching");
  });

  it("a flush that cannot save stops before the restart; Retry flushes and restarts without downloading", async () => {
    const { updater, calls, script } = setup();
    const message = "Tarnel could not save or recover unsaved edits. Free disk space and retry the update.";
    script.flushError = new Error(message);
    await updater.check();
    await updater.downloadAndInstall();
    expect(updater.state()).toEqual({ status: "error", phase: "flush", message, update: summary });
    expect(calls.relaunch).toBe(0);
    script.flushError = undefined;
    await updater.retry();
    expect(calls).toMatchObject({ download: 1, flush: 2, relaunch: 1 });
    expect(updater.state().status).toBe("relaunching");
  });

  it("a failed restart starts sync again and logs a failing recovery", async () => {
    const { updater, log, calls, script } = setup();
    script.relaunchError = new Error("exec failed");
    await updater.check();
    await updater.downloadAndInstall();
    expect(calls.recover).toBe(1);
    expect(log).toEqual(["relaunch failed: exec failed", "post-relaunch recovery failed: offline"]);
    expect(updater.state()).toEqual({ status: "error", phase: "relaunch", message: "exec failed", update: summary });
    script.relaunchError = undefined;
    await updater.retry();
    expect(calls).toMatchObject({ download: 1, flush: 2, relaunch: 2 });
  });

  it("Later does nothing while downloading, and forgets an offered update until the next check", async () => {
    const { updater, calls, script } = setup();
    const download = deferred();
    script.download = download.promise;
    await updater.check();
    const running = updater.downloadAndInstall();
    updater.dismiss();
    expect(updater.state().status).toBe("downloading");
    download.resolve();
    await running;

    const second = setup();
    await second.updater.check();
    second.updater.dismiss();
    expect(second.updater.state()).toEqual({ status: "idle" });
    await second.updater.downloadAndInstall();
    expect(second.calls.download).toBe(0);
    await second.updater.check({ silent: true });
    expect(second.updater.state().status).toBe("available");
    expect(calls.download).toBe(1);
  });

  it("Retry after a failed check checks again", async () => {
    const { updater, calls, script } = setup();
    script.checkError = new Error("offline");
    await updater.check();
    script.checkError = undefined;
    await updater.retry();
    expect(calls.check).toBe(2);
    expect(updater.state().status).toBe("available");
  });
});

describe("the adapter over the shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it("maps the check and turns the download's reports into fractions", async () => {
    const cases = [
      { contentLength: 1000, chunks: [250, 750], fractions: [0, 0.25, 1, 1] },
      // Unknown length: 0% until it has finished.
      { contentLength: null, chunks: [250, 750], fractions: [0, 0, 0, 1] },
    ];
    for (const c of cases) {
      Object.assign(shell.facilities.updater, { offer: { version: "0.4.0", body: "", date: "2026-12-01T10:00:00Z" }, ...c });
      const update = await createUpdaterAdapter().check();
      expect(update).toMatchObject({ version: "0.4.0", currentVersion: "0.3.1", date: "2026-12-01T10:00:00Z" });
      expect(update?.notes).toBeUndefined();
      const fractions: number[] = [];
      await update?.downloadAndInstall((f) => fractions.push(f));
      expect(fractions).toEqual(c.fractions);
    }
    expect(shell.facilities.updater.installed).toEqual(["0.4.0", "0.4.0"]);
  });

  it("gives nothing when no newer version is offered, and rejects with the shell's text", async () => {
    expect(await createUpdaterAdapter().check()).toBeUndefined();
    shell.facilities.updater.offer = { version: "0.4.0" };
    shell.facilities.updater.downloadError = "The update was signed with another key";
    const update = await createUpdaterAdapter().check();
    await expect(update?.downloadAndInstall(() => undefined)).rejects.toThrow("The update was signed with another key");
  });
});

describe("helpers", () => {
  it("formats progress as a clamped whole percentage", () => {
    expect([0.996, -0.2, 0.5, 0, 1, 3, Number.NaN].map(formatProgress)).toEqual(["100%", "0%", "50%", "0%", "100%", "100%", "0%"]);
  });

  it("reads the automatic-check preference: missing is on, any text but true is off", () => {
    const cases: [string | null, boolean][] = [[null, true], ["true", true], ["false", false], ["yes", false]];
    for (const [stored, on] of cases) {
      const storage = new Map<string, string>();
      if (stored !== null) storage.set("tarnel.autoUpdateCheck", stored);
      expect(readAutoUpdateCheck({ getItem: (k: string) => storage.get(k) ?? null } as Storage)).toBe(on);
    }
  });

  it("the daily check runs at once and then once a day until stopped", async () => {
    vi.useFakeTimers();
    try {
      const { updater, calls } = setup();
      const stop = startDailyCheck(updater);
      await vi.advanceTimersByTimeAsync(0);
      expect(calls.check).toBe(1);
      updater.dismiss();
      await vi.advanceTimersByTimeAsync(DAILY_CHECK_MS);
      expect(calls.check).toBe(2);
      stop();
      await vi.advanceTimersByTimeAsync(DAILY_CHECK_MS * 3);
      expect(calls.check).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
