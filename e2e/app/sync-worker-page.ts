// Loaded into the real app's page by sync-worker.test.mjs: two linked
// folders, each with its session in a sync worker of its own (the page's
// built workers/sync.js), against the loopback stand-in of the service.
import { createDesktopPort } from "../../web/library/desktop-port";
import { createFileAdapter } from "../../web/library/file-adapter";
import { invoke } from "../../web/platform/core";
import { createAccountService } from "../../web/sync/account";
import { desktopSocketPort } from "../../web/sync/desktop-socket";
import { desktopStorePort } from "../../web/sync/desktop-store";
import type { WorkspaceSyncSession } from "../../web/sync/session";
import { memoryKeychain } from "../../web/sync/test-support";
import { startSyncWorker, startWorkspaceSyncInWorker } from "../../web/sync/worker-session";

const sessions: WorkspaceSyncSession[] = [];
export const content: [string, string][] = [];

let account: ReturnType<typeof createAccountService> | undefined;
async function signedIn(origin: string) {
  if (!account) {
    account = createAccountService(origin, {
      invoke: memoryKeychain().invoke,
      localStorage: { getItem: () => null, setItem: () => undefined },
    });
    await account.signUp(`worker-${Date.now()}@example.test`, "correct horse battery");
  }
  return account;
}

/** Links `roots[0]` (holding notes) and then `roots[1]` (empty) to one new workspace. */
export async function start(origin: string, roots: string[]): Promise<void> {
  await invoke("allow_paths", { paths: roots });
  const account = await signedIn(origin);
  const workspace = await account.api.workspaces.create({ name: "In the worker" });
  const credential = account.device()!;
  for (const [n, root] of roots.entries()) {
    const port = { ...createDesktopPort(), appDataDir: async () => `${root}/app` };
    sessions.push(
      await startWorkspaceSyncInWorker({
        worker: startSyncWorker(),
        adapter: createFileAdapter(port),
        source: {
          id: `folder-${n}`,
          path: `${root}/notes`,
          kind: "folder",
          name: `folder-${n}`,
          sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl, firstLink: true },
        },
        port,
        baseUrl: origin,
        api: account.api,
        deviceId: credential.deviceId,
        deviceSecret: credential.deviceSecret,
        sockets: desktopSocketPort(),
        store: { ...desktopStorePort(), appDataDir: async () => `${root}/app` },
        onNoteContent: (path, markdown) => void (n === 1 && content.push([path, markdown])),
      }),
    );
  }
}

export function edit(path: string, text: string): Promise<void> {
  return sessions[0]!.updateNoteContent(path, text);
}

export function docIds(path: string): (string | undefined)[] {
  return sessions.map((session) => session.docIdForPath(path));
}

export async function stop(): Promise<void> {
  await Promise.all(sessions.map((session) => session.stop()));
}

/** What `firstSync` came to (WebDriver's script timeout is shorter than the sync: the driver polls). */
export const firstSyncs: { pending?: boolean; ms?: number; error?: string }[] = [];

/**
 * Links the folder of `root` to a new workspace in a worker of its own; once
 * the session no longer reports anything pending (the service confirmed
 * every note), the time it took is the next entry of `firstSyncs`.
 */
export function firstSync(origin: string, root: string): void {
  linkAndWait(origin, root).then(
    (outcome) => firstSyncs.push(outcome),
    (error: unknown) => firstSyncs.push({ error: error instanceof Error ? error.message : String(error) }),
  );
}

async function linkAndWait(origin: string, root: string): Promise<{ ms: number }> {
  await invoke("allow_paths", { paths: [root] });
  const account = await signedIn(origin);
  const workspace = await account.api.workspaces.create({ name: "Many notes" });
  const credential = account.device()!;
  const port = { ...createDesktopPort(), appDataDir: async () => `${root}/app` };
  const started = performance.now();
  let settle: () => void = () => undefined;
  const settled = new Promise<void>((resolve) => (settle = resolve));
  sessions.push(
    await startWorkspaceSyncInWorker({
      worker: startSyncWorker(),
      adapter: createFileAdapter(port),
      source: {
        id: "many",
        path: `${root}/notes`,
        kind: "folder",
        name: "many",
        sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl, firstLink: true },
      },
      port,
      baseUrl: origin,
      api: account.api,
      deviceId: credential.deviceId,
      deviceSecret: credential.deviceSecret,
      sockets: desktopSocketPort(),
      store: { ...desktopStorePort(), appDataDir: async () => `${root}/app` },
      onPendingChange: (pending) => {
        if (!pending) settle();
      },
    }),
  );
  await settled;
  return { ms: performance.now() - started };
}

/** Two folders linked to one workspace for `restartSecond`: their sessions, and whether each awaits the service. */
const pair: { sessions: WorkspaceSyncSession[]; pending: boolean[]; roots: string[]; origin: string; workspace?: { id: string; indexDocUrl: string } } = {
  sessions: [],
  pending: [],
  roots: [],
  origin: "",
};

async function startPairFolder(n: number, firstLink: boolean): Promise<WorkspaceSyncSession> {
  const account = await signedIn(pair.origin);
  const credential = account.device()!;
  const root = pair.roots[n]!;
  const port = { ...createDesktopPort(), appDataDir: async () => `${root}/app` };
  pair.pending[n] = true;
  return startWorkspaceSyncInWorker({
    worker: startSyncWorker(),
    adapter: createFileAdapter(port),
    source: {
      id: `pair-${n}`,
      path: `${root}/notes`,
      kind: "folder",
      name: `pair-${n}`,
      sync: { workspaceId: pair.workspace!.id, indexDocUrl: pair.workspace!.indexDocUrl, firstLink },
    },
    port,
    baseUrl: pair.origin,
    api: account.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: desktopSocketPort(),
    store: { ...desktopStorePort(), appDataDir: async () => `${root}/app` },
    onPendingChange: (pending) => void (pair.pending[n] = pending),
  });
}

/** Links `roots[0]` (holding notes) and `roots[1]` to one new workspace; answers the workspace id. */
export async function startPair(origin: string, roots: string[]): Promise<string> {
  await invoke("allow_paths", { paths: roots });
  Object.assign(pair, { origin, roots });
  pair.workspace = await (await signedIn(origin)).api.workspaces.create({ name: "Pair" });
  for (const n of [0, 1]) pair.sessions[n] = await startPairFolder(n, true);
  return pair.workspace.id;
}

export const pairPending = (): boolean[] => [...pair.pending];
export const pairDocId = (path: string): string | undefined => pair.sessions[0]!.docIdForPath(path);

export function stopSecond(): Promise<void> {
  return pair.sessions[1]!.stop();
}

export async function startSecondAgain(): Promise<void> {
  pair.sessions[1] = await startPairFolder(1, false);
}

export async function stopPair(): Promise<void> {
  await Promise.all(pair.sessions.map((session) => session.stop()));
}
