/**
 * What the stand-in remembers besides accounts: devices (secrets as SHA-256),
 * workspaces with their hubs, sync tokens, note versions and counters.
 */
import { randomUUID } from "node:crypto";
import { ORPCError } from "@orpc/server";
import { matchesHash, newSecret, sha256 } from "./hashing";
import { WorkspaceHub, type WorkspaceRecord } from "./workspaces";

export interface ServiceOptions {
  syncTokenLifetimeMs: number;
  snapshotPageSize: number;
  versionPageSize: number;
  /** Checkpoints and versions above this many bytes are PAYLOAD_TOO_LARGE. */
  maxVersionBytes: number;
  /** Repositories without storage: the server announces no storage id. */
  ephemeral: boolean;
  now: () => number;
}

export interface DeviceRecord {
  id: string;
  userId: string;
  name: string;
  platform: string;
  secretHash: Buffer;
  lastSeenAt?: number;
  revokedAt?: number;
}

interface SyncTokenRecord {
  workspaceId: string;
  deviceId: string;
  expiresAt: number;
}

export interface VersionRecord {
  versionId: string;
  createdAt: number;
  origin: "checkpoint" | "auto";
  sizeBytes: number;
  markdown: string;
}

export class ServiceState {
  readonly devices = new Map<string, DeviceRecord>();
  readonly workspaces = new Map<string, WorkspaceRecord>();
  readonly appliedMutations = new Set<string>();
  readonly counters = { joins: 0, tokenCalls: 0 };
  private readonly hubs = new Map<string, WorkspaceHub>();
  private readonly tokens = new Map<string, SyncTokenRecord>();
  private readonly versions = new Map<string, VersionRecord[]>();

  constructor(readonly options: ServiceOptions) {}

  registerDevice(userId: string, name: string, platform: string): { deviceId: string; deviceSecret: string } {
    const deviceSecret = newSecret();
    const device: DeviceRecord = { id: randomUUID(), userId, name, platform, secretHash: sha256(deviceSecret) };
    this.devices.set(device.id, device);
    return { deviceId: device.id, deviceSecret };
  }

  /** The device whose secret is `proof`, unless it is unknown or revoked. */
  provenDevice(deviceId: string | undefined, proof: string | undefined): DeviceRecord | null {
    if (!deviceId || !proof) return null;
    const device = this.devices.get(deviceId);
    if (!device || device.revokedAt !== undefined || !matchesHash(proof, device.secretHash)) return null;
    device.lastSeenAt = this.options.now();
    return device;
  }

  revokeDevice(device: DeviceRecord): void {
    device.revokedAt ??= this.options.now();
    for (const [token, record] of this.tokens) if (record.deviceId === device.id) this.tokens.delete(token);
    for (const hub of this.hubs.values()) {
      void hub.closeSockets(1008, "device revoked", (socket) => socket.deviceId === device.id);
    }
  }

  mintSyncToken(workspaceId: string, deviceId: string): { token: string; expiresAt: number } {
    const token = newSecret();
    const expiresAt = this.options.now() + this.options.syncTokenLifetimeMs;
    this.tokens.set(token, { workspaceId, deviceId, expiresAt });
    return { token, expiresAt };
  }

  /** The device a sync token admits to the workspace: valid, unexpired, for it, device not revoked. */
  admitSyncToken(token: string, workspaceId: string): DeviceRecord | null {
    const record = this.tokens.get(token);
    if (!record || record.workspaceId !== workspaceId || record.expiresAt <= this.options.now()) return null;
    const device = this.devices.get(record.deviceId);
    const workspace = this.workspaces.get(workspaceId);
    if (!device || device.revokedAt !== undefined || !workspace?.members.has(device.userId)) return null;
    return device;
  }

  createWorkspace(ownerId: string, name: string): WorkspaceRecord {
    const hub = new WorkspaceHub(this.options.ephemeral, () => (this.counters.joins += 1));
    const workspace: WorkspaceRecord = {
      id: randomUUID(),
      name,
      ownerId,
      members: new Set([ownerId]),
      indexDocUrl: hub.index.url,
    };
    this.workspaces.set(workspace.id, workspace);
    this.hubs.set(workspace.id, hub);
    return workspace;
  }

  async deleteWorkspace(workspaceId: string): Promise<void> {
    const hub = this.hubs.get(workspaceId);
    this.workspaces.delete(workspaceId);
    this.hubs.delete(workspaceId);
    for (const [token, record] of this.tokens) if (record.workspaceId === workspaceId) this.tokens.delete(token);
    if (hub) {
      await hub.closeSockets(1008, "workspace deleted");
      await hub.shutdown();
    }
  }

  hub(workspaceId: string): WorkspaceHub {
    const hub = this.hubs.get(workspaceId);
    if (!hub) throw new ORPCError("NOT_FOUND", { message: "Workspace not found" });
    return hub;
  }

  allHubs(): WorkspaceHub[] {
    return [...this.hubs.values()];
  }

  addVersion(workspaceId: string, docId: string, markdown: string, origin: VersionRecord["origin"]): VersionRecord {
    const sizeBytes = Buffer.byteLength(markdown, "utf8");
    if (sizeBytes > this.options.maxVersionBytes) {
      throw new ORPCError("PAYLOAD_TOO_LARGE", { message: "This note is too large for version history" });
    }
    return this.storeVersion(workspaceId, docId, { versionId: randomUUID(), createdAt: this.options.now(), origin, sizeBytes, markdown });
  }

  /** Stores a version without the size check (a version that grew too large elsewhere). */
  storeVersion(workspaceId: string, docId: string, version: VersionRecord): VersionRecord {
    const key = `${workspaceId}\u0000${docId}`;
    const list = this.versions.get(key) ?? [];
    list.unshift(version);
    this.versions.set(key, list);
    return version;
  }

  /** Newest first. */
  versionsOf(workspaceId: string, docId: string): VersionRecord[] {
    return this.versions.get(`${workspaceId}\u0000${docId}`) ?? [];
  }

  async shutdown(): Promise<void> {
    await Promise.all(this.allHubs().map((hub) => hub.shutdown()));
    this.hubs.clear();
  }
}
