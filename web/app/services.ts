/**
 * The services the shell creates whose own features are not part of this
 * build yet: the account, the sync history and the updater. Each keeps
 * the interface the shell calls and answers as the feature does when it is
 * off: nobody signed in, no sync, no update known.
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

export type UpdaterState = { status: "idle" };

export interface UpdaterController {
  check(silent: boolean): Promise<void>;
}

export function createUpdater(options: { onState: (state: UpdaterState) => void }): UpdaterController {
  options.onState({ status: "idle" });
  return { check: async () => undefined };
}
