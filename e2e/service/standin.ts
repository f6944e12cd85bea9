/**
 * The loopback stand-in of the sync service, for tests only (never bundled
 * into the app). One HTTP server on 127.0.0.1 serves accounts under
 * /api/auth, remote procedures under /api/rpc and the sync socket at
 * /sync/<workspaceId>. Tests drive it through `controls` in process, or,
 * when started with `controlRoute`, through POST /__control/<name> from
 * loopback.
 */
import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { RPCHandler } from "@orpc/server/node";
import { fromNodeHeaders, toNodeHandler } from "better-auth/node";
import { createAuth, type MemoryDb, type OutboxMail } from "./auth";
import { router } from "./router";
import { ServiceState, type VersionRecord } from "./state";

export type BadTokenMode = "http-401" | "close-1008";

export interface StandInOptions {
  /** Sign-in needs a verified address; sign-up then returns no token. */
  requireEmailVerification?: boolean;
  /** Only these addresses may sign up. */
  inviteList?: readonly string[];
  rateLimit?: boolean;
  /** Origins besides "tarnel://localhost" that may call from a page. */
  allowedOrigins?: readonly string[];
  /** The accounts' signing secret; default TARNEL_STANDIN_SECRET or a fresh random one. */
  secret?: string;
  syncTokenLifetimeMs?: number;
  snapshotPageSize?: number;
  versionPageSize?: number;
  maxVersionBytes?: number;
  ephemeral?: boolean;
  badToken?: BadTokenMode;
  /** Serve the controls at POST /__control/<name> to loopback callers. */
  controlRoute?: boolean;
  now?: () => number;
}

export interface StandInControls {
  outbox: OutboxMail[];
  verifyEmail(email: string): void;
  /** Makes the user of `email` a member of the workspace. */
  addMember(workspaceId: string, email: string): void;
  closeAllSockets(code: number, reason: string): Promise<void>;
  /** Drops every sync socket without a close frame, as a lost network would. */
  terminateAllSockets(): void;
  /** While true, sync sockets are dropped and new ones refused (503), as with the network down. */
  refuseSockets(refuse: boolean): void;
  /**
   * While true the service is out of reach: every request's connection is
   * dropped before an answer (a network error, not an error status) and
   * sync sockets are refused as by `refuseSockets`. The control route stays.
   */
  goOffline(down: boolean): void;
  createNote(workspaceId: string, relativePath: string, markdown: string): string;
  /** Lists a note whose document the service receives only at `deliverNote`. */
  listNoteAhead(workspaceId: string, relativePath: string, markdown: string): string;
  deliverNote(workspaceId: string, docId: string): void;
  /** Lists `key` in the index as it is, URL or not, as a faulty device could. */
  listRawEntry(workspaceId: string, key: string, relativePath: string): void;
  /** The note's new text, or an edit of the text the service holds when the change is made. */
  updateText(workspaceId: string, docId: string, markdown: string | ((current: string) => string)): Promise<void>;
  tombstoneNote(workspaceId: string, docId: string, deletedAt?: number): Promise<void>;
  /** Adds a version as if the service had made it, without the size check. */
  addVersion(workspaceId: string, docId: string, markdown: string, origin?: VersionRecord["origin"]): string;
  setBadTokenMode(mode: BadTokenMode | null): void;
  /** Only these addresses may sign up from now on; null: anyone. */
  setInviteList(emails: readonly string[] | null): void;
  counters(): { joins: number; tokenCalls: number };
  /** Sockets open per workspace. */
  openSockets(workspaceId: string): number;
  /** Every listed note of a workspace: its document, path and text as the service holds them. */
  notes(workspaceId: string): Promise<{ docId: string; path: string; markdown: string | undefined }[]>;
}

export interface StandIn {
  origin: string;
  controls: StandInControls;
  close(): Promise<void>;
}

const PAGE_ORIGIN = "tarnel://localhost";
const ALLOWED_HEADERS = "authorization, content-type, x-tarnel-device-id, x-tarnel-device-proof";

function isLoopback(address: string | undefined): boolean {
  return address === "127.0.0.1" || address === "::1" || address === "::ffff:127.0.0.1";
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function sendJson(res: ServerResponse, status: number, value: unknown): void {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value ?? null));
}

function refuseUpgrade(socket: Socket, status: number, text: string): void {
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

/** Starts the stand-in on a free loopback port. */
export async function startStandIn(options: StandInOptions = {}): Promise<StandIn> {
  const now = options.now ?? Date.now;
  const state = new ServiceState({
    syncTokenLifetimeMs: options.syncTokenLifetimeMs ?? 600_000,
    snapshotPageSize: options.snapshotPageSize ?? 100,
    versionPageSize: options.versionPageSize ?? 50,
    maxVersionBytes: options.maxVersionBytes ?? 1024 * 1024,
    ephemeral: options.ephemeral ?? false,
    now,
  });
  const allowedOrigins = new Set([PAGE_ORIGIN, ...(options.allowedOrigins ?? [])]);
  const outbox: OutboxMail[] = [];
  const db: MemoryDb = { user: [], session: [], account: [], verification: [] };
  let badToken: BadTokenMode | null = options.badToken ?? null;
  let refusingSockets = false;
  let refusingRequests = false;
  let inviteList: readonly string[] | null = options.inviteList ?? null;

  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const auth = createAuth(
    {
      origin,
      secret: options.secret ?? process.env.TARNEL_STANDIN_SECRET ?? randomBytes(32).toString("base64url"),
      trustedOrigins: [...allowedOrigins, origin],
      requireEmailVerification: options.requireEmailVerification ?? false,
      inviteList: () => inviteList,
      rateLimit: options.rateLimit ?? false,
      outbox,
    },
    db,
  );
  const authHandler = toNodeHandler(auth);
  const rpcHandler = new RPCHandler(router);

  function userByEmail(email: string): Record<string, unknown> {
    const user = db.user?.find((candidate) => String(candidate.email).toLowerCase() === email.toLowerCase());
    if (!user) throw new Error(`No account for ${email}`);
    return user;
  }

  const controls: StandInControls = {
    outbox,
    verifyEmail(email) {
      userByEmail(email).emailVerified = true;
    },
    addMember(workspaceId, email) {
      const workspace = state.workspaces.get(workspaceId);
      if (!workspace) throw new Error(`No workspace ${workspaceId}`);
      workspace.members.add(String(userByEmail(email).id));
    },
    async closeAllSockets(code, reason) {
      await Promise.all(state.allHubs().map((hub) => hub.closeSockets(code, reason)));
    },
    terminateAllSockets() {
      for (const hub of state.allHubs()) hub.terminateSockets();
    },
    refuseSockets(refuse) {
      refusingSockets = refuse;
      if (refuse) for (const hub of state.allHubs()) hub.terminateSockets();
    },
    goOffline(down) {
      refusingRequests = down;
      controls.refuseSockets(down);
    },
    createNote: (workspaceId, relativePath, markdown) => state.hub(workspaceId).createNote(relativePath, markdown),
    listNoteAhead: (workspaceId, relativePath, markdown) => state.hub(workspaceId).listNoteAhead(relativePath, markdown),
    deliverNote: (workspaceId, docId) => state.hub(workspaceId).deliverNote(docId),
    listRawEntry: (workspaceId, key, relativePath) => state.hub(workspaceId).listRawEntry(key, relativePath),
    updateText: (workspaceId, docId, markdown) => state.hub(workspaceId).editNote(docId, markdown),
    tombstoneNote: (workspaceId, docId, deletedAt = now()) => state.hub(workspaceId).tombstoneNote(docId, deletedAt),
    addVersion(workspaceId, docId, markdown, origin = "auto") {
      const version = {
        versionId: randomBytes(8).toString("hex"),
        createdAt: now(),
        origin,
        sizeBytes: Buffer.byteLength(markdown, "utf8"),
        markdown,
      };
      return state.storeVersion(workspaceId, docId, version).versionId;
    },
    setBadTokenMode(mode) {
      badToken = mode;
    },
    setInviteList(emails) {
      inviteList = emails;
    },
    counters: () => ({ ...state.counters }),
    openSockets: (workspaceId) => state.hub(workspaceId).sockets.size,
    notes: async (workspaceId) =>
      (await state.hub(workspaceId).notes()).map(({ docId, entry, markdown }) => ({ docId, path: entry.relativePath, markdown })),
  };

  function applyCors(req: IncomingMessage, res: ServerResponse): boolean {
    const requestOrigin = req.headers.origin;
    if (requestOrigin === undefined) return true;
    if (!allowedOrigins.has(requestOrigin)) return false;
    res.setHeader("Access-Control-Allow-Origin", requestOrigin);
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST");
    res.setHeader("Access-Control-Allow-Headers", ALLOWED_HEADERS);
    res.setHeader("Access-Control-Expose-Headers", "set-auth-token");
    return true;
  }

  async function handleControl(req: IncomingMessage, res: ServerResponse, name: string): Promise<void> {
    // Loopback only, never from a page: a page's request carries an Origin,
    // and a JSON body cannot be sent cross-origin without a preflight.
    const jsonBody = (req.headers["content-type"] ?? "").startsWith("application/json");
    if (!isLoopback(req.socket.remoteAddress) || req.headers.origin !== undefined || req.method !== "POST" || !jsonBody) {
      sendJson(res, 403, { message: "Controls are for loopback test drivers only" });
      return;
    }
    const control = Object.hasOwn(controls, name) ? (controls as unknown as Record<string, unknown>)[name] : undefined;
    if (control === undefined) {
      sendJson(res, 404, { message: `No control ${name}` });
      return;
    }
    const body = await readBody(req);
    const args: unknown = body ? JSON.parse(body) : [];
    if (typeof control !== "function") {
      sendJson(res, 200, control);
      return;
    }
    sendJson(res, 200, await (control as (...args: unknown[]) => unknown)(...(Array.isArray(args) ? args : [args])));
  }

  async function handleRequest(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", origin);
    if (url.pathname.startsWith("/__control/") && options.controlRoute) {
      await handleControl(req, res, url.pathname.slice("/__control/".length));
      return;
    }
    if (refusingRequests) {
      req.socket.destroy();
      return;
    }
    if (!applyCors(req, res)) {
      sendJson(res, 403, { message: "Origin not allowed" });
      return;
    }
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    if (url.pathname.startsWith("/api/auth/")) {
      await authHandler(req, res);
      return;
    }
    if (url.pathname.startsWith("/api/rpc/")) {
      const headers = fromNodeHeaders(req.headers);
      const session = await auth.api.getSession({ headers }).catch(() => null);
      const deviceId = req.headers["x-tarnel-device-id"];
      const proof = req.headers["x-tarnel-device-proof"];
      const device =
        typeof deviceId === "string" && typeof proof === "string" ? state.provenDevice(deviceId, proof) : null;
      const { matched } = await rpcHandler.handle(req, res, {
        prefix: "/api/rpc",
        context: { state, userId: session?.user.id ?? null, device },
      });
      if (matched) return;
    }
    if (url.pathname === "/auth/reset-password" && req.method === "GET") {
      res.writeHead(200, { "content-type": "text/plain; charset=utf-8" });
      res.end("Choose a new password for your Tarnel account.\n");
      return;
    }
    sendJson(res, 404, { message: "Not found" });
  }

  server.on("request", (req: IncomingMessage, res: ServerResponse) => {
    handleRequest(req, res).catch((error: unknown) => {
      if (!res.headersSent) sendJson(res, 500, { message: error instanceof Error ? error.message : "Internal error" });
      else res.end();
    });
  });

  server.on("upgrade", (req: IncomingMessage, socket: Socket, head: Buffer) => {
    const url = new URL(req.url ?? "/", origin);
    const match = /^\/sync\/([^/]+)$/.exec(url.pathname);
    let workspaceId: string;
    try {
      workspaceId = match?.[1] ? decodeURIComponent(match[1]) : "";
    } catch {
      workspaceId = "";
    }
    if (refusingSockets) {
      refuseUpgrade(socket, 503, "Service Unavailable");
      return;
    }
    const workspaceHub = state.workspaces.has(workspaceId) ? state.hub(workspaceId) : undefined;
    if (!workspaceHub) {
      refuseUpgrade(socket, 404, "Not Found");
      return;
    }
    const authorization = req.headers.authorization ?? "";
    const token = authorization.startsWith("Bearer ") ? authorization.slice("Bearer ".length) : "";
    const device = badToken === "http-401" ? null : state.admitSyncToken(token, workspaceId);
    if (!device && badToken !== "close-1008") {
      refuseUpgrade(socket, 401, "Unauthorized");
      return;
    }
    // Sockets refused while the upgrade waited are refused as at its start.
    const proceed = () => {
      if (!refusingSockets) return true;
      refuseUpgrade(socket, 503, "Service Unavailable");
      return false;
    };
    workspaceHub.upgrade(req, socket, head, proceed, (ws) => {
      if (badToken === "close-1008" || !device) {
        ws.close(1008, "invalid sync token");
        return;
      }
      const entry = { socket: ws, workspaceId, deviceId: device.id };
      workspaceHub.sockets.add(entry);
      ws.on("close", () => workspaceHub.sockets.delete(entry));
      workspaceHub.wss.emit("connection", ws, req);
    });
  });

  return {
    origin,
    controls,
    async close() {
      // Sync sockets first: the HTTP server waits for upgraded connections too.
      await state.shutdown();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
