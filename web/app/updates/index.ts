/**
 * The updater and its prompt.
 */
export { UpdatePrompt } from "./update-prompt";
export { createUpdater, createUpdaterAdapter, formatProgress, isBusy, promptShows, relaunchApp, startDailyCheck } from "./updater";
export type { UpdateControls, Updater, UpdaterState } from "./updater";
