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
  /** How long an attempt may take from its start to the service's answer to the join; `JOIN_PATIENCE_MS` by default. */
  joinPatienceMs?: number;
  /** Test seams: the clock of the token cache, the random source and the wait of the back-off. */
  now?: () => number;
  random?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export const NO_DURABLE_STORAGE_MESSAGE = "The sync server did not advertise durable storage.";
export const STOPPED_BEFORE_READY_MESSAGE = "Workspace connection stopped before it became ready.";
export const SERVICE_NOT_ANSWERING_MESSAGE = "The sync service is not answering. Tarnel keeps trying.";
/**
 * An attempt whose token, socket or join has had no answer by then is given
 * up and made again after the back-off: a service (or a proxy in front of
 * it) that takes the connection and never answers would otherwise leave the
 * folder "connecting" for good.
 */
export const JOIN_PATIENCE_MS = 20_000;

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

  /** One attempt's state: given up once the service took too long to answer. */
  interface Attempt {
    abandoned: boolean;
    adapter?: SyncSocketAdapter;
    answered: () => void;
  }

  async function runOnce(run: Attempt, opened: () => void): Promise<"retry" | "terminal"> {
    const token = await tokens.getToken(options.workspaceId);
    const socket = await options.sockets.connect(url, { Authorization: `Bearer ${token}` });
    if (stopped || run.abandoned) {
      socket.close(1000);
      return "retry";
    }
    opened();
    const adapter = new SyncSocketAdapter(socket, options.frameSliceMs);
    const closed = new Promise<void>((resolve) => adapter.once("close", () => resolve()));
    current = adapter;
    run.adapter = adapter;
    let failure = false;
    adapter.whenReady().then(() => {
      if (run.abandoned) return;
      run.answered();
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
    if (run.abandoned) return "retry";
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
        const outcome = await withPatience((run) => runOnce(run, () => (attempt = 0)));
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

  /**
   * Runs an attempt until the service has answered its join, for at most
   * the patience; an attempt given up closes its socket (or closes it as
   * soon as it opens) and is left to end by itself.
   */
  function withPatience(attempt: (run: Attempt) => Promise<"retry" | "terminal">): Promise<"retry" | "terminal"> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run: Attempt = { abandoned: false, answered: () => clearTimeout(timer) };
    const unanswered = new Promise<"retry">((resolve) => {
      timer = setTimeout(() => {
        run.abandoned = true;
        if (current === run.adapter) current = undefined;
        run.adapter?.disconnect();
        if (!stopped) report("error", { message: SERVICE_NOT_ANSWERING_MESSAGE, terminal: false });
        resolve("retry");
      }, options.joinPatienceMs ?? JOIN_PATIENCE_MS);
    });
    const running = attempt(run);
    // A late failure of an attempt given up has been reported as this one.
    running.catch(() => undefined);
    return Promise.race([running, unanswered]).finally(() => {
      if (!run.abandoned) clearTimeout(timer);
    });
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
