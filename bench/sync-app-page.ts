// Loaded into the running app's page by bench/sync-app.mjs: the sync engine
// on the page's own facilities (file adapter, file-system store, the shell's
// WebSocket) against the loopback stand-in, with a heartbeat timer that
// records the longest gap of the page's main thread. Each step leaves its
// figures in `result` (WebDriver's script timeout is shorter than a first
// sync of thousands of notes: the driver polls).
import { createDesktopPort } from "../web/library/desktop-port";
import { createFileAdapter } from "../web/library/file-adapter";
import type { PlatformPort } from "../web/library/platform-port";
import type { LibrarySource } from "../web/library/state";
import { createAccountService, type AccountService } from "../web/sync/account";
import { connectWorkspace } from "../web/sync/connection";
import { desktopSocketPort } from "../web/sync/desktop-socket";
import type { SyncSocketPort } from "../web/sync/socket";
import { desktopStorePort } from "../web/sync/desktop-store";
import type { Workspace } from "../web/sync/records";
import { startWorkspaceSync, type WorkspaceSyncSession } from "../web/sync/session";
import { startSyncWorker, startWorkspaceSyncInWorker } from "../web/sync/worker-session";
import { memoryKeychain } from "../web/sync/test-support";
import { invoke } from "../web/platform/core";

export interface Figures {
  ms: number;
  stallMs: number;
  /** Each gap over 50 ms: when (ms after the step began), how long, and what the step had done by then. */
  stalls?: { at: number; ms: number; done: string; wall: number }[];
  /** Where a step's time went, in words. */
  detail?: string;
  error?: string;
}

export const result: Record<string, Figures | undefined> = {};
/** What the running step has done so far, for the driver's progress lines. */
export const progress = { framesOut: 0, framesIn: 0, storeWrites: 0, fileWrites: 0, pending: true, logs: 0, lastLog: "" };

let origin = "";
let account: AccountService | undefined;
let workspace: Workspace | undefined;
let sessions: Record<string, WorkspaceSyncSession> = {};
/** Where the sessions run: on the page's main thread, or in the sync worker. */
let inWorker = false;

/** The longest gap between the beats of a 1 ms timer while `work` runs. */
async function heartbeat(work: () => Promise<string | void>): Promise<Figures> {
  let last = performance.now();
  let worst = 0;
  let beating = true;
  const stalls: NonNullable<Figures["stalls"]> = [];
  const beat = () => {
    const now = performance.now();
    worst = Math.max(worst, now - last);
    if (now - last > 50) {
      const { framesOut, framesIn, storeWrites, fileWrites } = progress;
      stalls.push({ at: Math.round(last - started), ms: Math.round(now - last), done: JSON.stringify({ framesOut, framesIn, storeWrites, fileWrites }), wall: performance.timeOrigin + last });
    }
    last = now;
    if (beating) setTimeout(beat, 1);
  };
  setTimeout(beat, 1);
  const started = performance.now();
  try {
    const detail = await work();
    return { ms: performance.now() - started, stallMs: worst, stalls, ...(detail ? { detail } : {}) };
  } finally {
    beating = false;
  }
}

function run(name: string, work: () => Promise<string | void>): void {
  result[name] = undefined;
  heartbeat(work).then(
    (figures) => (result[name] = figures),
    (error: unknown) => (result[name] = { ms: 0, stallMs: 0, error: error instanceof Error ? error.message : String(error) }),
  );
}

async function until(condition: () => boolean, timeoutMs: number): Promise<void> {
  const end = performance.now() + timeoutMs;
  while (!condition()) {
    if (performance.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

function note(n: number): string {
  return `# Note ${n}\n\nSome text of note ${n}, with a [[link]] and #tag.\n`;
}

/** A platform port whose application-data folder is `appData`: one per device in one page. */
function devicePort(appData: string): PlatformPort {
  return { ...createDesktopPort(), appDataDir: async () => appData };
}

/** A new, empty workspace for the next sessions, which run in the worker or in the page. */
export async function prepare(serviceOrigin: string, folders: string[], worker: boolean): Promise<void> {
  origin = serviceOrigin;
  inWorker = worker;
  sessions = {};
  await invoke("allow_paths", { paths: folders });
  if (!account) {
    account = createAccountService(origin, {
      invoke: memoryKeychain().invoke,
      localStorage: { getItem: () => null, setItem: () => undefined },
    });
    await account.signUp(`bench-${Date.now()}@example.test`, "correct horse battery");
  }
  workspace = await account.api.workspaces.create({ name: "Bench" });
}

/** The baseline: the same notes written through the file adapter. */
export function baseline(folder: string, notes: number): void {
  run("baseline", async () => {
    const adapter = createFileAdapter(createDesktopPort());
    const source: LibrarySource = { id: "baseline", path: folder, kind: "folder", name: "baseline" };
    for (let n = 0; n < notes; n++) await adapter.writeNote(source, `n${n}.md`, note(n));
  });
}

function countedSockets(): SyncSocketPort {
  const port = desktopSocketPort();
  return {
    async connect(url, headers) {
      const socket = await port.connect(url, headers);
      return {
        onMessage: (listener) => socket.onMessage((message) => ((progress.framesIn += 1), listener(message))),
        sendBinary: (data) => ((progress.framesOut += 1), socket.sendBinary(data)),
        close: (code, reason) => socket.close(code, reason),
      };
    },
  };
}

function startDevice(
  name: string,
  root: string,
  onPending: (pending: boolean) => void,
  onWrite: (path: string, text: string) => void,
): Promise<WorkspaceSyncSession> {
  const port = devicePort(`${root}/app`);
  const adapter = createFileAdapter(port);
  const credential = account!.device()!;
  const common = {
    adapter: {
      ...adapter,
      writeNote: async (source: LibrarySource, path: string, text: string) => {
        await adapter.writeNote(source, path, text);
        progress.fileWrites += 1;
        onWrite(path, text);
      },
    },
    source: {
      id: name,
      path: `${root}/notes`,
      kind: "folder" as const,
      name,
      sync: { workspaceId: workspace!.id, indexDocUrl: workspace!.indexDocUrl, firstLink: true },
    },
    port,
    onPendingChange: onPending,
    log: (line: string) => {
      progress.logs += 1;
      progress.lastLog = line.slice(0, 200);
    },
  };
  const connect = {
    baseUrl: origin,
    workspaceId: workspace!.id,
    api: account!.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: countedSockets(),
    store: {
      ...desktopStorePort(),
      appDataDir: async () => `${root}/app`,
      writeFile: (path: string, data: Uint8Array) => ((progress.storeWrites += 1), desktopStorePort().writeFile(path, data)),
    },
  };
  if (inWorker) return startWorkspaceSyncInWorker({ ...common, ...connect, worker: startSyncWorker() });
  return startWorkspaceSync({ ...common, connection: connectWorkspace(connect) });
}

/** The first device links its folder of notes: done once the service confirmed every note. */
export function first(root: string): void {
  run("first", async () => {
    let pending = true;
    sessions.first = await startDevice("first", root, (value) => (pending = progress.pending = value), () => undefined);
    await until(() => !pending, 1_800_000);
  });
}

let latest = new Map<string, string>();

/** A second, empty device receives every note as a file. */
export function second(root: string, notes: number): void {
  run("second", async () => {
    latest = new Map();
    sessions.second = await startDevice("second", root, () => undefined, (path, text) => latest.set(path, text));
    await until(() => latest.size >= notes, 1_800_000);
  });
}

/** One note changed on the first device reaches the second one's file. */
export function change(text: string): void {
  run("change", async () => {
    const started = performance.now();
    const before = { ...progress };
    await sessions.first!.updateNoteContent("n7.md", text);
    const pushed = performance.now() - started;
    await until(() => latest.get("n7.md") === text, 30_000);
    const during = (key: "framesOut" | "framesIn" | "storeWrites" | "fileWrites") => progress[key] - before[key];
    return `at ${new Date(performance.timeOrigin + started).toISOString()} pushed after ${pushed.toFixed(0)} ms; meanwhile ${during("framesOut")} frames out, ${during("framesIn")} in, ${during("storeWrites")} storage writes, ${during("fileWrites")} file writes`;
  });
}

export async function stop(): Promise<void> {
  for (const session of Object.values(sessions)) await session.stop();
}
