import { cbor } from "@automerge/automerge-repo";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ORPCError } from "@orpc/client";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import type { ApiClient } from "./api";
import {
  connectWorkspace,
  NO_DURABLE_STORAGE_MESSAGE,
  SERVICE_NOT_ANSWERING_MESSAGE,
  type ConnectionStatus,
  type StatusDetails,
} from "./connection";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "./socket";
import { nodeStorePort } from "./testing/node-sync";

// Repositories keep writing in the background after a test: every test gets
// its own folder, and all are removed at the end.
const parent = mkdtempSync(join(tmpdir(), "tarnel-conn-"));
let root: string;
let count = 0;
const repos: { shutdown(): Promise<void> }[] = [];
beforeEach(() => void (root = join(parent, String((count += 1)))));
afterAll(async () => {
  await Promise.all(repos.map((repo) => repo.shutdown()));
  rmSync(parent, { recursive: true, force: true });
});

interface FakeServer {
  port: SyncSocketPort;
  urls: string[];
  tokens: string[];
  sockets: { emit: (message: SocketMessage) => void; sent: unknown[]; closed: number[] }[];
  /** What the next connect does. */
  next: (() => "open" | Error)[];
}

function fakeServer(): FakeServer {
  const server: FakeServer = {
    urls: [],
    tokens: [],
    sockets: [],
    next: [],
    port: {
      async connect(url, headers) {
        server.urls.push(url);
        server.tokens.push(headers.Authorization ?? "");
        const outcome = server.next.shift()?.() ?? "open";
        if (outcome instanceof Error) throw outcome;
        let listener: (message: SocketMessage) => void = () => undefined;
        const record = { emit: (m: SocketMessage) => listener(m), sent: [] as unknown[], closed: [] as number[] };
        server.sockets.push(record);
        const socket: SyncSocket = {
          onMessage: (l) => void (listener = l),
          sendBinary: (data) => void record.sent.push(cbor.decode(data)),
          close: (code = 1000) => {
            record.closed.push(code);
            queueMicrotask(() => listener({ type: "Close", data: { code, reason: "" } }));
          },
        };
        return socket;
      },
    },
  };
  return server;
}

const peer = (storageId?: string): SocketMessage => ({
  type: "Binary",
  data: cbor.encode({ type: "peer", senderId: "server", peerMetadata: storageId ? { storageId } : {} }),
});

function setup(mint: () => Promise<{ token: string; expiresAt: number }>, joinPatienceMs?: number) {
  const server = fakeServer();
  const statuses: [ConnectionStatus, StatusDetails | undefined][] = [];
  const sleeps: number[] = [];
  let wake: () => void = () => undefined;
  const api = { sync: { token: mint } } as unknown as ApiClient;
  const connection = connectWorkspace({
    baseUrl: "https://sync.example.test",
    workspaceId: "w1",
    api,
    deviceId: "d",
    deviceSecret: "s",
    sockets: server.port,
    store: nodeStorePort(root),
    joinPatienceMs,
    onStatus: (status, details) => statuses.push([status, details]),
    random: () => 0.999,
    now: () => 1_000_000,
    sleep: (ms) => {
      sleeps.push(ms);
      return new Promise<void>((resolve) => (wake = resolve));
    },
  });
  repos.push(connection.repo);
  return { server, statuses, sleeps, connection, wake: () => wake() };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 5));

async function until(condition: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !condition(); i++) await tick();
}

describe("the connection loop", () => {
  it("goes online on a peer with storage, and keeps the first storage id", async () => {
    let minted = 0;
    const { server, statuses, connection, wake } = setup(async () => ({ token: `t${(minted += 1)}`, expiresAt: 1_000_000 + 20_000 }));
    await until(() => server.sockets[0]?.sent.length === 1);
    expect(server.urls).toEqual(["wss://sync.example.test/sync/w1"]);
    expect(server.sockets[0]!.sent[0]).toMatchObject({ type: "join", supportedProtocolVersions: ["1"] });
    server.sockets[0]!.emit(peer("s1"));
    expect(await connection.serverStorageId).toBe("s1");
    await connection.ready;
    // A normal close: no status until the next attempt, a fresh token, a new join.
    server.sockets[0]!.emit({ type: "Close", data: { code: 1000, reason: "" } });
    await tick();
    wake();
    await until(() => server.sockets[1]?.sent.length === 1);
    expect(server.tokens).toEqual(["Bearer t1", "Bearer t2"]);
    expect(server.sockets[1]!.sent[0]).toMatchObject({ type: "join" });
    server.sockets[1]!.emit(peer("s2"));
    expect(await connection.serverStorageId).toBe("s1");
    expect(statuses.map(([s]) => s)).toEqual(["connecting", "online", "connecting", "online"]);
    connection.disconnect();
    await tick();
    expect(statuses.at(-1)).toEqual(["offline", undefined]);
  });

  it("backs off longer after each failure and reuses a token that is far from expiry", async () => {
    let minted = 0;
    const { server, sleeps, statuses, connection, wake } = setup(async () => ({ token: `t${(minted += 1)}`, expiresAt: 1_000_000 + 20_000 }));
    server.next = [() => new Error("refused, Authorization: Bearer abc"), () => new Error("refused"), () => new Error("refused")];
    for (let i = 0; i < 3; i++) {
      await tick();
      wake();
    }
    await tick();
    expect(sleeps).toEqual([500, 999, 1998]);
    expect(new Set(server.tokens)).toEqual(new Set(["Bearer t1"]));
    expect(statuses[1]).toEqual(["error", { message: "refused, Authorization: [redacted]", terminal: false }]);
    connection.disconnect();
    await expect(connection.ready).rejects.toThrow("Workspace connection stopped before it became ready.");
  });

  it("ends for good on a peer without storage, a 1008 close, or a FORBIDDEN token", async () => {
    const noStorage = setup(async () => ({ token: "t", expiresAt: 2_000_000 }));
    await until(() => noStorage.server.sockets.length > 0);
    noStorage.server.sockets[0]!.emit(peer());
    await expect(noStorage.connection.ready).rejects.toThrow(NO_DURABLE_STORAGE_MESSAGE);
    await tick();
    expect(noStorage.statuses.at(-1)).toEqual(["error", { message: NO_DURABLE_STORAGE_MESSAGE, terminal: true }]);
    expect(noStorage.sleeps).toEqual([]);

    const rejected = setup(async () => ({ token: "t", expiresAt: 2_000_000 }));
    await until(() => rejected.server.sockets.length > 0);
    rejected.server.sockets[0]!.emit({ type: "Close", data: { code: 1008, reason: "" } });
    await expect(rejected.connection.serverStorageId).rejects.toThrow("connection rejected");
    expect(rejected.statuses.at(-1)).toEqual(["error", { message: "connection rejected", terminal: true, closeCode: 1008 }]);

    const forbidden = setup(async () => {
      throw new ORPCError("FORBIDDEN", { message: "device revoked, token=abc" });
    });
    await expect(forbidden.connection.ready).rejects.toThrow("device revoked, token [redacted]");
    expect(forbidden.statuses.at(-1)![1]!.terminal).toBe(true);
  });

  it("gives up an attempt the service never answers, says so, and keeps trying until it answers", async () => {
    let minted = 0;
    let hangMint = true;
    const { server, statuses, connection, wake } = setup(async () => {
      minted += 1;
      if (hangMint) return new Promise<never>(() => undefined);
      return { token: `t${minted}`, expiresAt: 2_000_000 };
    }, 40);
    const unanswered: [ConnectionStatus, StatusDetails | undefined] = ["error", { message: SERVICE_NOT_ANSWERING_MESSAGE, terminal: false }];
    // The token is never minted.
    await until(() => statuses.length === 2);
    expect(statuses).toEqual([["connecting", undefined], unanswered]);
    hangMint = false;
    wake();
    // The socket opens, the join goes out, and the service stays silent.
    await until(() => statuses.length === 4);
    expect(server.sockets[0]!.sent[0]).toMatchObject({ type: "join" });
    expect(server.sockets[0]!.closed).toEqual([1000]);
    expect(statuses.slice(2)).toEqual([["connecting", undefined], unanswered]);
    wake();
    await until(() => server.sockets[1]?.sent.length === 1);
    server.sockets[1]!.emit(peer("s1"));
    await connection.ready;
    // Online: no patience runs out any more.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(statuses.slice(4).map(([status]) => status)).toEqual(["connecting", "online"]);
    expect(server.sockets[1]!.closed).toEqual([]);
    connection.disconnect();
  });

  it("reports offline only after a back-off wait that a stop interrupted has run out", async () => {
    const { server, statuses, connection, wake } = setup(async () => ({ token: "t", expiresAt: 2_000_000 }));
    server.next = [() => new Error("down")];
    await tick();
    connection.disconnect();
    await tick();
    expect(statuses.at(-1)![0]).toBe("error");
    wake();
    await tick();
    expect(statuses.at(-1)).toEqual(["offline", undefined]);
    expect(server.urls).toHaveLength(1);
  });
});
