/**
 * The remote-procedure client of the sync service: oRPC's RPC link over
 * HTTP POST to <origin>/api/rpc/<path>. Headers are built anew for every
 * request from the keychain: the session token as bearer authorization and
 * the device credential as the two X-Tarnel headers, each left out when
 * missing (the service decides).
 */
import { createORPCClient, type Client } from "@orpc/client";
import { RPCLink } from "@orpc/client/fetch";
import type {
  Device,
  DeviceCredential,
  SyncToken,
  VersionPage,
  Workspace,
  WorkspaceSnapshotPage,
} from "./records";

type Procedure<Input, Output> = Client<Record<never, never>, Input, Output, Error>;

/** Every procedure the app calls, by its path. */
// A type alias, not an interface: oRPC wants an index-signature-compatible record.
export type ApiClient = {
  devices: {
    register: Procedure<{ name: string; platform: string }, DeviceCredential>;
    list: Procedure<void, Device[]>;
    revoke: Procedure<{ deviceId: string }, void>;
  };
  sync: {
    token: Procedure<{ workspaceId: string; deviceId: string; deviceProof: string }, SyncToken>;
  };
  workspaces: {
    list: Procedure<void, Workspace[]>;
    create: Procedure<{ name: string }, Workspace>;
    rename: Procedure<{ id: string; name: string }, Workspace>;
    delete: Procedure<{ id: string }, void>;
  };
  mobile: {
    workspaceSnapshot: Procedure<{ workspaceId: string; cursor?: string; includeDeleted: boolean }, WorkspaceSnapshotPage>;
    note: {
      rename: Procedure<{ workspaceId: string; clientMutationId: string; docId: string; relativePath: string }, void>;
    };
  };
  versions: {
    checkpoint: Procedure<{ workspaceId: string; docId: string; markdown: string }, void>;
    list: Procedure<{ workspaceId: string; docId: string; cursor?: string }, VersionPage>;
    get: Procedure<{ workspaceId: string; docId: string; versionId: string }, { markdown: string }>;
  };
};

export type Fetch = (input: Request | string | URL, init?: RequestInit) => Promise<Response>;

export interface ApiClientOptions {
  baseUrl: string;
  getSessionToken: () => Promise<string | null>;
  getDeviceCredential?: () => Promise<DeviceCredential | null>;
  fetch?: Fetch;
}

export const DEVICE_ID_HEADER = "X-Tarnel-Device-Id";
export const DEVICE_PROOF_HEADER = "X-Tarnel-Device-Proof";

/** The headers of one request: read from the keychain each time, in parallel. */
export async function apiRequestHeaders(options: ApiClientOptions): Promise<Record<string, string>> {
  const [token, device] = await Promise.all([
    options.getSessionToken(),
    options.getDeviceCredential ? options.getDeviceCredential() : Promise.resolve(null),
  ]);
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (device) {
    headers[DEVICE_ID_HEADER] = device.deviceId;
    headers[DEVICE_PROOF_HEADER] = device.deviceSecret;
  }
  return headers;
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const send: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const link = new RPCLink({
    url: `${options.baseUrl}/api/rpc`,
    method: "POST",
    headers: () => apiRequestHeaders(options),
    // A redirect could carry the bearer token elsewhere: none is followed.
    fetch: (request, init) => send(request, { ...init, redirect: "manual" }),
  });
  return createORPCClient<ApiClient>(link);
}
