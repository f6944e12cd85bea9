// Loaded into the real app's page by sync-socket.test.mjs: a client
// repository whose socket is the shell's (libsoup) WebSocket, against the
// loopback stand-in of the sync service.
import type { DocHandle } from "@automerge/automerge-repo";
import { createAccountService } from "../../web/sync/account";
import { connectWorkspace, type ConnectionStatus, type WorkspaceConnection } from "../../web/sync/connection";
import { desktopSocketPort } from "../../web/sync/desktop-socket";
import type { StorePort } from "../../web/sync/storage";
import { memoryKeychain } from "../../web/sync/test-support";

interface NoteDoc {
  markdown: string;
}

let connection: WorkspaceConnection | undefined;
let note: DocHandle<NoteDoc> | undefined;
export const statuses: ConnectionStatus[] = [];

function memoryStore(): StorePort {
  const files = new Map<string, Uint8Array>();
  const folders = new Set<string>(["/app"]);
  return {
    appDataDir: async () => "/app",
    mkdir: async (path) => void folders.add(path),
    exists: async (path) => files.has(path) || folders.has(path),
    stat: async (path) => ({ isFile: files.has(path), isDirectory: folders.has(path) }),
    readDir: async (path) =>
      [...files.keys()]
        .filter((file) => file.startsWith(`${path}/`) && !file.slice(path.length + 1).includes("/"))
        .map((file) => ({ name: file.slice(path.length + 1), isFile: true, isDirectory: false, isSymlink: false })),
    readFile: async (path) => files.get(path)!,
    writeFile: async (path, data) => void files.set(path, data),
    remove: async (path) => void files.delete(path),
  };
}

/** Signs up, creates a workspace, connects through the shell and writes one note; resolves once the service confirmed it. */
export async function start(origin: string): Promise<{ workspaceId: string; docUrl: string }> {
  const account = createAccountService(origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(`page-${Date.now()}@example.test`, "correct horse battery");
  const workspace = await account.api.workspaces.create({ name: "Through the shell" });
  const credential = account.device()!;
  connection = connectWorkspace({
    baseUrl: origin,
    workspaceId: workspace.id,
    api: account.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: desktopSocketPort(),
    store: memoryStore(),
    onStatus: (status) => statuses.push(status),
  });
  await connection.ready;
  const storageId = await connection.serverStorageId;
  note = connection.repo.create<NoteDoc>({ markdown: "written in the page\n" });
  const heads = note.heads();
  await new Promise<void>((resolve) => {
    const check = () => {
      const remote = note!.getSyncInfo(storageId as never)?.lastHeads ?? [];
      if (heads.every((head) => remote.includes(head))) {
        note!.off("remote-heads", check);
        resolve();
      }
    };
    note!.on("remote-heads", check);
    check();
  });
  return { workspaceId: workspace.id, docUrl: note.url };
}

export function noteText(): string | undefined {
  return note?.doc()?.markdown;
}

export function stop(): void {
  connection?.disconnect();
}
