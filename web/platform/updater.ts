/**
 * The shell's self-updater and restart. A download's reports arrive as
 * `UPDATER_DOWNLOAD_EVENT` on the channel that this call chose, so two
 * downloads (or a late report of an earlier one) never mix.
 */
import { call } from "./call";
import { UPDATER_DOWNLOAD_EVENT, type UpdateMetadata, type UpdaterDownloadEvent } from "./contract";
import { listen } from "./core";

let nextChannel = 1;

/** The feed's newer version, or null when there is none. */
export const checkForUpdate = (): Promise<UpdateMetadata | null> => call("plugin:updater|check", {});

/**
 * Downloads, verifies and installs the update `rid`, passing each report
 * to `onEvent`; resolves once it is installed (the program is not restarted).
 */
export async function downloadAndInstallUpdate(rid: number, onEvent: (event: UpdaterDownloadEvent) => void): Promise<void> {
  const channel = nextChannel++;
  const unlisten = await listen(UPDATER_DOWNLOAD_EVENT, ({ payload }) => {
    if (payload.channel === channel) onEvent(payload.message);
  });
  try {
    await call("plugin:updater|download_and_install", { rid, onEvent: channel });
  } finally {
    unlisten();
  }
}

/** Starts the program again; resolves only if the shell could not. */
export async function restartProcess(): Promise<void> {
  await call("plugin:process|restart", {});
}
