/**
 * One workspace's repository and the loop that keeps its sync socket open:
 * short-lived tokens, the handshake's storage identity, back-off between
 * attempts, and the errors that end the loop for good.
 */
import { Repo, type NetworkAdapterInterface, type PeerId, type StorageAdapterInterface } from "@automerge/automerge-repo";
import type { ApiClient } from "./api";
import { classifyCloseFrame, classifySyncError, reconnectDelay } from "./errors";
import { syncSocketUrl } from "./origin";
import { SyncSocketAdapter, type SyncSocketPort } from "./socket";
import { createAutomergeStore, KeyValueStorageAdapter, type StorePort } from "./storage";
import { SyncTokenCache } from "./tokens";

export type ConnectionStatus = "connecting" | "online" | "error" | "offline";

export interface StatusDetails {
  message: string;
  terminal: boolean;
  closeCode?: number;
}

export interface WorkspaceConnection {
  repo: Repo;
  ready: Promise<void>;
  serverStorageId: Promise<string>;
  disconnect(): void;
}

export interface ConnectWorkspaceOptions {
  baseUrl: string;
  workspaceId: string;
  api: ApiClient;
  deviceId: string;
  deviceSecret: string;
  onStatus?: (status: ConnectionStatus, details?: StatusDetails) => void;
  sockets: SyncSocketPort;
  store: StorePort;
  /** How long the socket handles a burst of frames before it yields (see `SyncSocketAdapter`). */
  frameSliceMs?: number;
  /** Test seams: the clock of the token cache, the random source and the wait of the back-off. */
  now?: () => number;
  random?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export const NO_DURABLE_STORAGE_MESSAGE = "The sync server did not advertise durable storage.";
export const STOPPED_BEFORE_READY_MESSAGE = "Workspace connection stopped before it became ready.";

export function createRepo(options: {
  storage?: StorageAdapterInterface;
  network?: NetworkAdapterInterface[];
  peerId?: PeerId;
  enableRemoteHeadsGossiping?: boolean;
}): Repo {
  return new Repo(options);
}

function once<T>() {
  let settled = false;
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // Nobody may be waiting on it when it fails; the status report carries the error.
  promise.catch(() => undefined);
  return {
    promise,
    get settled() {
      return settled;
    },
    resolve(value: T) {
      if (!settled) (settled = true), resolve(value);
    },
    reject(error: Error) {
      if (!settled) (settled = true), reject(error);
    },
  };
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function connectWorkspace(options: ConnectWorkspaceOptions): WorkspaceConnection {
  const repo = createRepo({
    storage: new KeyValueStorageAdapter(createAutomergeStore(options.store)),
    enableRemoteHeadsGossiping: true,
  });
  const report = options.onStatus ?? (() => undefined);
  const random = options.random ?? Math.random;
  const sleep = options.sleep ?? defaultSleep;
  const ready = once<void>();
  const storageId = once<string>();
  const url = syncSocketUrl(options.baseUrl, options.workspaceId);
  const tokens = new SyncTokenCache({
    mint: (workspaceId) =>
      options.api.sync.token({ workspaceId, deviceId: options.deviceId, deviceProof: options.deviceSecret }),
    now: options.now,
  });
  let stopped = false;
  let current: SyncSocketAdapter | undefined;

  const failBoth = (message: string) => {
    ready.reject(new Error(message));
    storageId.reject(new Error(message));
  };

  async function runOnce(opened: () => void): Promise<"retry" | "terminal"> {
    const token = await tokens.getToken(options.workspaceId);
    const socket = await options.sockets.connect(url, { Authorization: `Bearer ${token}` });
    if (stopped) {
      socket.close(1000);
      return "retry";
    }
    opened();
    const adapter = new SyncSocketAdapter(socket, options.frameSliceMs);
    const closed = new Promise<void>((resolve) => adapter.once("close", () => resolve()));
    current = adapter;
    let failure = false;
    adapter.whenReady().then(() => {
      const id = adapter.remoteStorageId;
      if (!id) {
        failure = true;
        report("error", { message: NO_DURABLE_STORAGE_MESSAGE, terminal: true });
        failBoth(NO_DURABLE_STORAGE_MESSAGE);
        socket.close(1000);
        return;
      }
      storageId.resolve(id);
      report("online");
      ready.resolve();
    });
    repo.networkSubsystem.addNetworkAdapter(adapter);
    await closed;
    if (current === adapter) current = undefined;
    tokens.invalidate(options.workspaceId);
    if (failure) return "terminal";
    const rejected = classifyCloseFrame(adapter.closeFrame);
    if (rejected) {
      report("error", { ...rejected, closeCode: 1008 });
      failBoth(rejected.message);
      return "terminal";
    }
    return "retry";
  }

  async function loop(): Promise<void> {
    let attempt = 0;
    while (!stopped) {
      report("connecting");
      try {
        // The counter restarts once a socket is open; failed attempts keep growing it.
        const outcome = await runOnce(() => (attempt = 0));
        if (outcome === "terminal") return;
      } catch (error) {
        const classified = classifySyncError(error);
        report("error", classified);
        if (classified.terminal) {
          failBoth(classified.message);
          return;
        }
      }
      if (stopped) break;
      await sleep(reconnectDelay(attempt, random));
      attempt += 1;
    }
    report("offline");
  }

  void loop();

  return {
    repo,
    ready: ready.promise,
    serverStorageId: storageId.promise,
    disconnect() {
      stopped = true;
      current?.disconnect();
      current = undefined;
      failBoth(STOPPED_BEFORE_READY_MESSAGE);
    },
  };
}
