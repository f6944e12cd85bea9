/**
 * The services the shell creates whose own features are not part of this
 * build yet: the account, the sync history, the global shortcuts and the
 * updater. Each keeps the interface the shell calls and answers as the
 * feature does when it is off: nobody signed in, no sync, no pairs, no
 * update known.
 */

export interface AccountService {
  /** The signed-in user's e-mail address, or nothing. */
  email(): string | undefined;
  initialize(): Promise<void>;
}

export function createAccountService(): AccountService {
  return { email: () => undefined, initialize: async () => undefined };
}

export interface SyncHistoryLog {
  /** Keeps only the entries of these sources. */
  pruneTo(sourceIds: ReadonlySet<string>): void;
}

export function createSyncHistory(): SyncHistoryLog {
  return { pruneTo: () => undefined };
}

export interface ShortcutPair {
  id: string;
  accelerator: string;
  action: "open-note" | "new-note";
  sourceId: string;
  relativePath: string;
  label: string;
  position?: "fullscreen" | "left-half" | "right-half" | "centered" | "top-fit";
}

export interface GlobalShortcuts {
  pairs(): ShortcutPair[];
  /** Registration failures: pair id to message. */
  errors(): ReadonlyMap<string, string>;
  addPair(pair: ShortcutPair): Promise<void>;
  removePair(id: string): Promise<void>;
  initialize(): Promise<void>;
  dispose(): void;
}

export function createGlobalShortcuts(_options: { onTrigger: (pair: ShortcutPair) => Promise<void> }): GlobalShortcuts {
  return {
    pairs: () => [],
    errors: () => new Map(),
    addPair: async () => undefined,
    removePair: async () => undefined,
    initialize: async () => undefined,
    dispose: () => undefined,
  };
}

export interface UpdateSummary {
  version: string;
  currentVersion: string;
  notes?: string;
  date?: string;
}

export type UpdaterState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "available"; update: UpdateSummary }
  | { status: "up-to-date"; checkedAt: number }
  | { status: "downloading"; update: UpdateSummary; progress: number }
  | { status: "installing"; update: UpdateSummary }
  | { status: "relaunching"; update: UpdateSummary }
  | { status: "error"; phase: "check" | "download" | "flush" | "relaunch"; message: string; update?: UpdateSummary };

/** What the update prompt and the settings screen drive the updater through. */
export interface UpdateControls {
  state: UpdaterState;
  onCheck: () => void;
  onInstall: () => void;
  onRetry: () => void;
  onDismiss: () => void;
}

export interface UpdaterController {
  check(silent: boolean): Promise<void>;
}

export function createUpdater(options: { onState: (state: UpdaterState) => void }): UpdaterController {
  options.onState({ status: "idle" });
  return { check: async () => undefined };
}
