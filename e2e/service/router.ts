/**
 * The stand-in's remote procedures, served by oRPC at the same version as
 * the app's client. Inputs are checked by hand: a wrong shape is BAD_REQUEST.
 */
import { ORPCError, os } from "@orpc/server";
import { contentHash } from "../../web/model/hash";
import type { ServiceState, DeviceRecord } from "./state";
import type { WorkspaceRecord } from "./workspaces";

export interface RequestContext {
  userId: string | null;
  /** The device the X-Tarnel headers prove, unless revoked. */
  device: DeviceRecord | null;
}

const base = os.$context<RequestContext & { state: ServiceState }>();

type Input = Record<string, unknown>;

function record(input: unknown): Input {
  if (input === undefined || input === null) return {};
  if (typeof input !== "object" || Array.isArray(input)) throw new ORPCError("BAD_REQUEST", { message: "Input must be an object" });
  return input as Input;
}

function text(input: Input, key: string): string {
  const value = input[key];
  if (typeof value !== "string") throw new ORPCError("BAD_REQUEST", { message: `${key} must be a string` });
  return value;
}

function optionalText(input: Input, key: string): string | undefined {
  return input[key] === undefined || input[key] === null ? undefined : text(input, key);
}

function signedIn(context: RequestContext): string {
  if (!context.userId) throw new ORPCError("UNAUTHORIZED", { message: "Sign in first" });
  return context.userId;
}

function memberWorkspace(state: ServiceState, userId: string, workspaceId: string): WorkspaceRecord {
  const workspace = state.workspaces.get(workspaceId);
  if (!workspace) throw new ORPCError("NOT_FOUND", { message: "Workspace not found" });
  if (!workspace.members.has(userId)) throw new ORPCError("FORBIDDEN", { message: "Not a member of this workspace" });
  return workspace;
}

function ownedWorkspace(state: ServiceState, userId: string, workspaceId: string): WorkspaceRecord {
  const workspace = memberWorkspace(state, userId, workspaceId);
  if (workspace.ownerId !== userId) throw new ORPCError("FORBIDDEN", { message: "Only the owner can change this workspace" });
  return workspace;
}

function workspaceView(workspace: WorkspaceRecord, userId: string) {
  return {
    id: workspace.id,
    name: workspace.name,
    role: workspace.ownerId === userId ? "owner" : "member",
    indexDocUrl: workspace.indexDocUrl,
  };
}

function cursorOffset(cursor: string | undefined): number {
  if (cursor === undefined) return 0;
  const offset = Number(cursor);
  if (!Number.isSafeInteger(offset) || offset < 0) throw new ORPCError("BAD_REQUEST", { message: "Invalid cursor" });
  return offset;
}

export const router = {
  devices: {
    register: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      return context.state.registerDevice(userId, text(args, "name"), text(args, "platform"));
    }),
    list: base.handler(({ context }) => {
      const userId = signedIn(context);
      return [...context.state.devices.values()]
        .filter((device) => device.userId === userId)
        .map(({ id, name, platform, lastSeenAt, revokedAt }) => ({ id, name, platform, lastSeenAt, revokedAt }));
    }),
    revoke: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const device = context.state.devices.get(text(record(input), "deviceId"));
      if (!device || device.userId !== userId) throw new ORPCError("NOT_FOUND", { message: "Device not found" });
      context.state.revokeDevice(device);
    }),
  },
  sync: {
    token: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      context.state.counters.tokenCalls += 1;
      const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
      const device = context.state.provenDevice(text(args, "deviceId"), text(args, "deviceProof"));
      if (!device || device.userId !== userId) throw new ORPCError("FORBIDDEN", { message: "Device is not allowed to sync" });
      return context.state.mintSyncToken(workspace.id, device.id);
    }),
  },
  workspaces: {
    list: base.handler(({ context }) => {
      const userId = signedIn(context);
      return [...context.state.workspaces.values()]
        .filter((workspace) => workspace.members.has(userId))
        .map((workspace) => workspaceView(workspace, userId));
    }),
    create: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      return workspaceView(context.state.createWorkspace(userId, text(record(input), "name")), userId);
    }),
    rename: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      const workspace = ownedWorkspace(context.state, userId, text(args, "id"));
      workspace.name = text(args, "name");
      return workspaceView(workspace, userId);
    }),
    delete: base.handler(async ({ input, context }) => {
      const userId = signedIn(context);
      await context.state.deleteWorkspace(ownedWorkspace(context.state, userId, text(record(input), "id")).id);
    }),
  },
  mobile: {
    workspaceSnapshot: base.handler(async ({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
      const includeDeleted = args.includeDeleted === true;
      const all = await context.state.hub(workspace.id).notes();
      const offset = cursorOffset(optionalText(args, "cursor"));
      const page = all.slice(offset, offset + context.state.options.snapshotPageSize);
      const nextOffset = offset + page.length;
      const notes = [];
      const deleted = [];
      for (const { docId, entry, markdown } of page) {
        // A note whose document cannot be loaded is left out of the page.
        if (markdown === undefined) continue;
        const note = {
          docId,
          relativePath: entry.relativePath,
          markdown,
          contentHash: contentHash(markdown),
          deletedAt: entry.deletedAt ?? null,
        };
        if (entry.deletedAt === undefined) notes.push(note);
        else if (includeDeleted) deleted.push(note);
      }
      // `incomplete`: more pages follow, from `nextCursor`.
      const more = nextOffset < all.length;
      return { notes, deleted, nextCursor: more ? String(nextOffset) : null, incomplete: more };
    }),
    note: {
      rename: base.handler(async ({ input, context }) => {
        const userId = signedIn(context);
        const args = record(input);
        const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
        const mutationId = `${workspace.id}\u0000${text(args, "clientMutationId")}`;
        const docId = text(args, "docId");
        const relativePath = text(args, "relativePath");
        if (context.state.appliedMutations.has(mutationId)) return;
        const hub = context.state.hub(workspace.id);
        if (!hub.hasNote(docId)) throw new ORPCError("NOT_FOUND", { message: "Note not found" });
        await hub.renameNote(docId, relativePath);
        context.state.appliedMutations.add(mutationId);
      }),
    },
  },
  versions: {
    checkpoint: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
      context.state.addVersion(workspace.id, text(args, "docId"), text(args, "markdown"), "checkpoint");
    }),
    list: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
      const versions = context.state.versionsOf(workspace.id, text(args, "docId"));
      const offset = cursorOffset(optionalText(args, "cursor"));
      const page = versions.slice(offset, offset + context.state.options.versionPageSize);
      const nextOffset = offset + page.length;
      return {
        versions: page.map(({ versionId, createdAt, origin, sizeBytes }) => ({ versionId, createdAt, origin, sizeBytes })),
        nextCursor: nextOffset < versions.length ? String(nextOffset) : null,
      };
    }),
    get: base.handler(({ input, context }) => {
      const userId = signedIn(context);
      const args = record(input);
      const workspace = memberWorkspace(context.state, userId, text(args, "workspaceId"));
      const versionId = text(args, "versionId");
      const version = context.state.versionsOf(workspace.id, text(args, "docId")).find((v) => v.versionId === versionId);
      if (!version) throw new ORPCError("NOT_FOUND", { message: "Version not found" });
      if (version.sizeBytes > context.state.options.maxVersionBytes) {
        throw new ORPCError("PAYLOAD_TOO_LARGE", { message: "This version is too large to load" });
      }
      return { markdown: version.markdown };
    }),
  },
};
