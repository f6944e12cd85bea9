/**
 * The updater's web side: the state machine that checks, downloads and
 * installs, then flushes the user's edits and restarts; the adapter over
 * the shell's updater; and the helpers the prompt and the settings screen
 * show it with. Nothing is installed without the user's click: a silent
 * check only reports that an update is available.
 */
import type { UpdateMetadata } from "../../platform/contract";
import { checkForUpdate, downloadAndInstallUpdate, restartProcess } from "../../platform/updater";

export interface UpdateSummary {
  version: string;
  currentVersion: string;
  notes?: string;
  date?: string;
}

export type UpdaterErrorPhase = "check" | "download" | "flush" | "relaunch";

export type UpdaterState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "available"; update: UpdateSummary }
  | { status: "up-to-date"; checkedAt: number }
  | { status: "downloading"; update: UpdateSummary; progress: number }
  | { status: "installing"; update: UpdateSummary }
  | { status: "relaunching"; update: UpdateSummary }
  | { status: "error"; phase: UpdaterErrorPhase; message: string; update?: UpdateSummary };

/** What the update prompt and the settings screen drive the updater with. */
export interface UpdateControls {
  state: UpdaterState;
  onCheck: () => void;
  onInstall: () => void;
  onRetry: () => void;
  onDismiss: () => void;
}

/** An update the adapter found. */
export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  notes?: string;
  date?: string;
  /** Progress as a fraction from 0 to 1; resolves once installed. */
  downloadAndInstall(onProgress: (fraction: number) => void): Promise<void>;
}

export interface UpdaterAdapter {
  check(): Promise<AvailableUpdate | undefined>;
}

export interface UpdaterOptions {
  adapter: UpdaterAdapter;
  beforeRelaunch: () => Promise<void>;
  relaunch: () => Promise<void>;
  afterRelaunchFailure?: () => Promise<void>;
  onState?: (state: UpdaterState) => void;
  log?: (line: string) => void;
  now?: () => number;
}

export interface Updater {
  state(): UpdaterState;
  check(options?: { silent?: boolean }): Promise<void>;
  downloadAndInstall(): Promise<void>;
  retry(): Promise<void>;
  dismiss(): void;
}

/** One day: the interval of the silent check. */
export const DAILY_CHECK_MS = 1440 * 60 * 1000;

/** The local-storage key of the automatic update check. */
export const AUTO_UPDATE_CHECK_KEY = "tarnel.autoUpdateCheck";

/** The stored preference: missing counts as on, any text but "true" as off. */
export function readAutoUpdateCheck(storage: Storage = localStorage): boolean {
  const stored = storage.getItem(AUTO_UPDATE_CHECK_KEY);
  return stored === null || stored === "true";
}

export function errorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}

export function summarizeUpdate(update: Pick<AvailableUpdate, "version" | "currentVersion" | "notes" | "date">): UpdateSummary {
  return {
    version: update.version,
    currentVersion: update.currentVersion,
    ...(update.notes !== undefined ? { notes: update.notes } : {}),
    ...(update.date !== undefined ? { date: update.date } : {}),
  };
}

const clamp01 = (value: number) => (Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value)));

export function formatProgress(fraction: number): string {
  return `${Math.round(clamp01(fraction) * 100)}%`;
}

const BUSY: ReadonlySet<UpdaterState["status"]> = new Set(["checking", "downloading", "installing", "relaunching"]);

export function isBusy(state: UpdaterState): boolean {
  return BUSY.has(state.status);
}

export function createUpdater(options: UpdaterOptions): Updater {
  const now = options.now ?? Date.now;
  const log = (line: string) => options.log?.(line);
  let current: UpdaterState = { status: "idle" };
  let pending: AvailableUpdate | undefined;

  const set = (state: UpdaterState) => {
    current = state;
    options.onState?.(state);
  };

  async function check(checkOptions: { silent?: boolean } = {}): Promise<void> {
    const silent = checkOptions.silent === true;
    if (isBusy(current)) return;
    set({ status: "checking" });
    try {
      const update = await options.adapter.check();
      if (update) {
        pending = update;
        set({ status: "available", update: summarizeUpdate(update) });
      } else {
        pending = undefined;
        set(silent ? { status: "idle" } : { status: "up-to-date", checkedAt: now() });
      }
    } catch (error) {
      const message = errorText(error);
      log(`update check failed: ${message}`);
      pending = undefined;
      set(silent ? { status: "idle" } : { status: "error", phase: "check", message });
    }
  }

  async function install(update: AvailableUpdate): Promise<void> {
    const summary = summarizeUpdate(update);
    set({ status: "installing", update: summary });
    try {
      await options.beforeRelaunch();
    } catch (error) {
      const message = errorText(error);
      log(`pre-relaunch flush failed: ${message}`);
      set({ status: "error", phase: "flush", message, update: summary });
      return;
    }
    set({ status: "relaunching", update: summary });
    try {
      await options.relaunch();
    } catch (error) {
      const message = errorText(error);
      log(`relaunch failed: ${message}`);
      if (options.afterRelaunchFailure) {
        try {
          await options.afterRelaunchFailure();
        } catch (recoveryError) {
          log(`post-relaunch recovery failed: ${errorText(recoveryError)}`);
        }
      }
      set({ status: "error", phase: "relaunch", message, update: summary });
    }
  }

  async function downloadAndInstall(): Promise<void> {
    const update = pending;
    if (!update) return;
    if (current.status !== "available" && !(current.status === "error" && current.phase === "download")) return;
    const summary = summarizeUpdate(update);
    set({ status: "downloading", update: summary, progress: 0 });
    try {
      await update.downloadAndInstall((fraction) => {
        if (current.status === "downloading") set({ status: "downloading", update: summary, progress: clamp01(fraction) });
      });
    } catch (error) {
      const message = errorText(error);
      log(`update download failed: ${message}`);
      set({ status: "error", phase: "download", message, update: summary });
      return;
    }
    await install(update);
  }

  async function retry(): Promise<void> {
    if (current.status === "error" && current.phase === "check") return check();
    if (pending && current.status === "error" && (current.phase === "flush" || current.phase === "relaunch")) {
      return install(pending);
    }
    if (pending) return downloadAndInstall();
    return check();
  }

  function dismiss(): void {
    if (isBusy(current)) return;
    pending = undefined;
    set({ status: "idle" });
  }

  return { state: () => current, check, downloadAndInstall, retry, dismiss };
}

function fromMetadata(metadata: UpdateMetadata): AvailableUpdate {
  return {
    version: metadata.version,
    currentVersion: metadata.currentVersion,
    ...(metadata.body ? { notes: metadata.body } : {}),
    ...(metadata.date ? { date: metadata.date } : {}),
    async downloadAndInstall(onProgress) {
      let total = 0;
      let received = 0;
      await downloadAndInstallUpdate(metadata.rid, (event) => {
        switch (event.event) {
          case "Started":
            total = event.data.contentLength ?? 0;
            onProgress(0);
            break;
          case "Progress":
            received += event.data.chunkLength;
            onProgress(total > 0 ? received / total : 0);
            break;
          case "Finished":
            onProgress(1);
            break;
        }
      });
    },
  };
}

/** The updater adapter over the shell's update facility. */
export function createUpdaterAdapter(): UpdaterAdapter {
  return {
    async check() {
      const metadata = await checkForUpdate();
      return metadata ? fromMetadata(metadata) : undefined;
    },
  };
}

/** Restarts the application through the shell's process facility. */
export function relaunchApp(): Promise<void> {
  return restartProcess();
}

/**
 * The daily silent check: at once, then every day, while `enabled`; call
 * again whenever the preference or the updater changes. Gives the stop.
 */
export function startDailyCheck(updater: Updater, timers: Pick<typeof globalThis, "setInterval" | "clearInterval"> = globalThis): () => void {
  void updater.check({ silent: true });
  const id = timers.setInterval(() => void updater.check({ silent: true }), DAILY_CHECK_MS);
  return () => timers.clearInterval(id);
}

/** Whether the prompt shows for `state`. */
export function promptShows(state: UpdaterState): boolean {
  switch (state.status) {
    case "available":
    case "downloading":
    case "installing":
    case "relaunching":
      return true;
    case "error":
      return state.update !== undefined && state.phase !== "check";
    default:
      return false;
  }
}
