// The set-up most real-app editor tests share: one note in a folder of a
// throw-away home, the app started on it past the welcome screen, and the
// note shown in the editor.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted, openFolderAndWait, writeFiles } from "./app-process.mjs";
import { isolatedEnv } from "./env.mjs";

/** Fails at once when a helper program the test drives is missing, instead of a later, vaguer error. */
export function requireTools(tools) {
  for (const tool of tools) {
    if (!existsSync(tool)) throw new Error(`No ${tool}: build it first (make build).`);
  }
}

/**
 * Writes `text` as `name` (and any further `files`, relative path to text) in
 * the folder `folderName` of a new sandbox, starts the app (past the welcome
 * screen; `env` added to its environment, `timeout` for its start), hands it
 * the folder and waits until the editor shows `shows`. `tools` are checked
 * first (see `requireTools`). Resolves with `{ app, sandbox, folder, file,
 * stop }` (`file` is the path of `name`); `stop()` ends the app and removes
 * the sandbox. A failed start cleans up after itself.
 */
export async function openNoteInApp({ name, text, files = {}, shows, folderName = "Notes", tools = [], env, timeout }) {
  requireTools(tools);
  const sandbox = isolatedEnv();
  let app;
  const stop = async () => {
    await app?.stop();
    sandbox.cleanup();
  };
  try {
    const folder = writeFiles(join(sandbox.home, folderName), name === undefined ? files : { [name]: text, ...files });
    app = await launchMounted(sandbox, { env, timeout, onboard: true });
    await openFolderAndWait(app, folder, shows);
    return { app, sandbox, folder, file: name === undefined ? undefined : join(folder, name), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * Reads `path` every `every` ms until `accept` takes its text or `timeout` ms
 * have passed, and returns the last text read either way (the caller's
 * assertion then says what it holds). Saves land a moment after the keys.
 */
export async function readFileWhen(path, accept, { timeout = 15000, every = 100 } = {}) {
  const started = Date.now();
  for (;;) {
    const text = readFileSync(path, "utf8");
    if (accept(text) || Date.now() - started > timeout) return text;
    await sleep(every);
  }
}
