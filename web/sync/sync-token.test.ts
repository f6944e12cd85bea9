import fs from "node:fs";
import { cbor } from "@automerge/automerge-repo";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { WebSocket } from "../../e2e/service/node-ws";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createAccountService, type AccountService } from "./account";
import { syncSocketUrl } from "./origin";
import type { Workspace } from "./records";
import { memoryKeychain } from "./test-support";
import { SyncTokenCache } from "./tokens";

const LIFETIME = 600_000;
let skew = 0;
let service: StandIn;
let owner: AccountService;
let stranger: AccountService;

async function signUp(origin: string): Promise<{ account: AccountService; address: string }> {
  const address = `sync-${Math.random().toString(36).slice(2)}@example.test`;
  const account = createAccountService(origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(address, "correct horse battery");
  return { account, address };
}

beforeAll(async () => {
  service = await startStandIn({ now: () => Date.now() + skew, syncTokenLifetimeMs: LIFETIME });
  ({ account: owner } = await signUp(service.origin));
  ({ account: stranger } = await signUp(service.origin));
});
afterAll(() => service.close());

function mint(account: AccountService, workspaceId: string) {
  const device = account.device();
  if (!device) throw new Error("no device");
  return account.api.sync.token({ workspaceId, deviceId: device.deviceId, deviceProof: device.deviceSecret });
}

interface Opened {
  socket: InstanceType<typeof WebSocket>;
  closed: Promise<{ code: number; reason: string }>;
}

/** Opens the sync socket; resolves once open, or rejects with the refusal's status. */
function openSocket(origin: string, workspaceId: string, token: string): Promise<Opened> {
  const socket = new WebSocket(syncSocketUrl(origin, workspaceId), { headers: { Authorization: `Bearer ${token}` } });
  const closed = new Promise<{ code: number; reason: string }>((resolve) =>
    socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() })),
  );
  return new Promise((resolve, reject) => {
    socket.on("open", () => resolve({ socket, closed }));
    socket.on("unexpected-response", (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
    socket.on("error", reject);
  });
}

/** Sends the repository's join and resolves with the server's first answer. */
function join(socket: InstanceType<typeof WebSocket>): Promise<Record<string, unknown>> {
  const answer = new Promise<Record<string, unknown>>((resolve) =>
    socket.once("message", (data: Buffer) => resolve(cbor.decode(new Uint8Array(data)) as Record<string, unknown>)),
  );
  socket.send(cbor.encode({ type: "join", senderId: "test-peer", peerMetadata: {}, supportedProtocolVersions: ["1"] }));
  return answer;
}

describe("SyncTokenCache", () => {
  function cache(expiresIn: number) {
    let now = 1_000;
    const minted: string[] = [];
    const tokens = new SyncTokenCache({
      now: () => now,
      mint: async (workspaceId) => {
        minted.push(workspaceId);
        return { token: `t${minted.length}`, expiresAt: now + expiresIn };
      },
    });
    return { tokens, minted, advance: (ms: number) => (now += ms) };
  }

  it.each([
    [15001, "t1"],
    [15000, "t2"],
  ])("reuses a token that expires %i ms from now: %s", async (expiresIn, second) => {
    const { tokens } = cache(expiresIn);
    expect(await tokens.getToken("w")).toBe("t1");
    expect(await tokens.getToken("w")).toBe(second);
  });

  it("mints anew after invalidate and per workspace", async () => {
    const { tokens, minted } = cache(60_000);
    await tokens.getToken("a");
    await tokens.getToken("b");
    tokens.invalidate("a");
    await tokens.getToken("a");
    await tokens.getToken("b");
    expect(minted).toEqual(["a", "b", "a"]);
  });

  it("caches nothing when minting fails", async () => {
    let fail = true;
    const tokens = new SyncTokenCache({
      mint: async () => {
        if (fail) throw new Error("offline");
        return { token: "ok", expiresAt: Date.now() + 60_000 };
      },
    });
    await expect(tokens.getToken("w")).rejects.toThrow("offline");
    fail = false;
    expect(await tokens.getToken("w")).toBe("ok");
  });
});

describe("sync tokens and the sync socket", () => {
  let workspace: Workspace;
  beforeAll(async () => {
    workspace = await owner.api.workspaces.create({ name: "Synced" });
  });

  it("mints a token for a member's device and admits it to the workspace's socket", async () => {
    const before = service.controls.counters();
    const { token, expiresAt } = await mint(owner, workspace.id);
    expect(expiresAt - (Date.now() + skew)).toBeGreaterThan(LIFETIME - 5000);
    const { socket, closed } = await openSocket(service.origin, workspace.id, token);
    const peer = await join(socket);
    expect(peer).toMatchObject({ type: "peer", targetId: "test-peer", peerMetadata: { storageId: expect.any(String) } });
    expect(service.controls.counters()).toEqual({ joins: before.joins + 1, tokenCalls: before.tokenCalls + 1 });
    service.controls.closeAllSockets(4000, "test over");
    expect(await closed).toEqual({ code: 4000, reason: "test over" });
  });

  it("refuses tokens for a wrong proof, another account's device and an unknown workspace", async () => {
    const device = owner.device()!;
    await expect(
      owner.api.sync.token({ workspaceId: workspace.id, deviceId: device.deviceId, deviceProof: `${device.deviceSecret}x` }),
    ).rejects.toMatchObject({ code: "FORBIDDEN" });
    await expect(mint(stranger, workspace.id)).rejects.toMatchObject({ code: "FORBIDDEN" });
    await expect(mint(owner, "no-such-workspace")).rejects.toMatchObject({ code: "NOT_FOUND" });
  });

  it("refuses the upgrade without a valid token for this workspace", async () => {
    const other = await owner.api.workspaces.create({ name: "Other" });
    const { token } = await mint(owner, other.id);
    await expect(openSocket(service.origin, workspace.id, token)).rejects.toThrow("HTTP 401");
    await expect(openSocket(service.origin, workspace.id, "made-up")).rejects.toThrow("HTTP 401");
  });

  it("refuses an expired token", async () => {
    const { token } = await mint(owner, workspace.id);
    skew += LIFETIME + 1;
    try {
      await expect(openSocket(service.origin, workspace.id, token)).rejects.toThrow("HTTP 401");
    } finally {
      skew -= LIFETIME + 1;
    }
  });

  it("closes a revoked device's sockets with 1008 and refuses it tokens", async () => {
    const { account: member } = await signUp(service.origin);
    const shared = await member.api.workspaces.create({ name: "Shared" });
    const { socket, closed } = await openSocket(service.origin, shared.id, (await mint(member, shared.id)).token);
    await join(socket);
    await member.api.devices.revoke({ deviceId: member.device()!.deviceId });
    expect((await closed).code).toBe(1008);
    await expect(mint(member, shared.id)).rejects.toMatchObject({ code: "FORBIDDEN" });
  });

  it("closes the sockets of a deleted workspace with 1008", async () => {
    const doomed = await owner.api.workspaces.create({ name: "Doomed" });
    const { socket, closed } = await openSocket(service.origin, doomed.id, (await mint(owner, doomed.id)).token);
    await join(socket);
    await owner.api.workspaces.delete({ id: doomed.id });
    expect((await closed).code).toBe(1008);
  });

  it("answers the join on a workspace created a moment before, while the service's disk is slow", async () => {
    // A new workspace's repository reads its storage id from disk before it
    // listens to sockets; a slow disk makes that land after the socket opens.
    const readFile = fs.promises.readFile;
    const slow = vi.spyOn(fs.promises, "readFile").mockImplementation(async (...args: Parameters<typeof readFile>) => {
      if (String(args[0]).endsWith("adapter-id")) await new Promise((resolve) => setTimeout(resolve, 500));
      return readFile(...args);
    });
    try {
      const fresh = await owner.api.workspaces.create({ name: "Fresh" });
      const { socket, closed } = await openSocket(service.origin, fresh.id, (await mint(owner, fresh.id)).token);
      expect(await join(socket)).toMatchObject({ type: "peer", targetId: "test-peer" });
      socket.close();
      await closed;
    } finally {
      slow.mockRestore();
    }
  });

  it("drops sockets without a close frame, as a lost network would", async () => {
    const { socket, closed } = await openSocket(service.origin, workspace.id, (await mint(owner, workspace.id)).token);
    await join(socket);
    service.controls.terminateAllSockets();
    expect((await closed).code).toBe(1006);
  });

  it.each([
    ["http-401", "HTTP 401"],
    ["close-1008", null],
  ] as const)("bad-token mode %s", async (mode, refusal) => {
    const { token } = await mint(owner, workspace.id);
    service.controls.setBadTokenMode(mode);
    try {
      const opening = openSocket(service.origin, workspace.id, token);
      if (refusal) await expect(opening).rejects.toThrow(refusal);
      else expect(await (await opening).closed).toEqual({ code: 1008, reason: "invalid sync token" });
    } finally {
      service.controls.setBadTokenMode(null);
    }
  });

  it("announces no storage id when it runs ephemeral", async () => {
    const ephemeral = await startStandIn({ ephemeral: true });
    try {
      const { account } = await signUp(ephemeral.origin);
      const space = await account.api.workspaces.create({ name: "Ephemeral" });
      const { socket } = await openSocket(ephemeral.origin, space.id, (await mint(account, space.id)).token);
      const peer = await join(socket);
      expect(peer.type).toBe("peer");
      expect((peer.peerMetadata as Record<string, unknown> | undefined)?.storageId).toBeUndefined();
    } finally {
      await ephemeral.close();
    }
  });
});
