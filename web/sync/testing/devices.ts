/**
 * Devices that sync a real folder through the stand-in service, for tests
 * that stop and start them, edit their files and compare what each ends with.
 */
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { startStandIn, type StandIn } from "../../../e2e/service/standin";
import { createFileAdapter, type FileAdapter } from "../../library/file-adapter";
import type { LibrarySource } from "../../library/state";
import { createNodePort } from "../../library/testing/node-port";
import { createAccountService, type AccountService } from "../account";
import { connectWorkspace } from "../connection";
import type { SyncEvent } from "../materialize";
import type { Workspace } from "../records";
import { startWorkspaceSync, type WorkspaceSyncSession } from "../session";
import type { SyncSocketPort } from "../socket";
import { memoryKeychain } from "../test-support";
import { nodeSocketPort, nodeStorePort } from "./node-sync";

export async function until(condition: () => boolean | Promise<boolean>, what: string, timeoutMs = 15_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export interface TestAccount {
  account: AccountService;
  email: string;
}

export async function signUpAccount(service: StandIn): Promise<TestAccount> {
  const email = `d-${Math.random().toString(36).slice(2)}@example.test`;
  const account = createAccountService(service.origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(email, "correct horse battery");
  return { account, email };
}

/** The stand-in service, two accounts on it and a folder for their devices, shared by a test file's tests. */
export interface ServiceWithTwoAccounts {
  readonly service: StandIn;
  /** A temporary folder the devices' folders go in. */
  readonly temp: string;
  readonly owner: TestAccount;
  readonly member: TestAccount;
}

/**
 * Starts the stand-in service and signs up two accounts before the file's
 * tests, and closes the service and removes the folder after them; the
 * fields are set once the file's tests run. `prefix` names the folder.
 */
export function useServiceWithTwoAccounts(prefix: string): ServiceWithTwoAccounts {
  const setup = {} as { service: StandIn; temp: string; owner: TestAccount; member: TestAccount };
  beforeAll(async () => {
    setup.service = await startStandIn();
    setup.temp = mkdtempSync(join(tmpdir(), prefix));
    setup.owner = await signUpAccount(setup.service);
    setup.member = await signUpAccount(setup.service);
  });
  afterAll(async () => {
    await setup.service.close();
    rmSync(setup.temp, { recursive: true, force: true });
  });
  return setup;
}

/** One device's folder and app data; `session` while it is online. */
export interface TestDevice {
  name: string;
  root: string;
  folder: string;
  trashDir: string;
  account: AccountService;
  session?: WorkspaceSyncSession;
  pending: boolean;
  events: SyncEvent[];
  /** Files the session moved for changes from elsewhere, with what its folder held at the new name then. */
  moves: { from: string; to: string; text: string | undefined }[];
  /** Notes the session said it leaves alone, with the reason. */
  notSynced: [string, string][];
  logs: string[];
  started: number;
}

export function createDevice(root: string, name: string, account: AccountService): TestDevice {
  const folder = join(root, name, "notes");
  mkdirSync(folder, { recursive: true });
  return { name, root: join(root, name), folder, trashDir: join(root, name, "Trash"), account, pending: true, events: [], moves: [], notSynced: [], logs: [], started: 0 };
}

/**
 * Starts the device's session: `firstLink` for the first start after linking
 * its folder; `delayMs` holds back each message from the service that long.
 */
export async function goOnline(
  service: StandIn,
  d: TestDevice,
  workspace: Workspace,
  firstLink = d.started === 0,
  {
    delayMs = 0,
    sockets = (port) => port,
    noteQuietMs,
    files = (adapter) => adapter,
  }: {
    delayMs?: number;
    /** Wraps the session's file adapter: a test stands between the session and the folder. */
    files?: (adapter: FileAdapter) => FileAdapter;
    /** Wraps the socket port: a test stands between the service and the device. */
    sockets?: (port: SyncSocketPort) => SyncSocketPort;
    noteQuietMs?: number;
  } = {},
): Promise<WorkspaceSyncSession> {
  const port = createNodePort({ appDataDir: join(d.root, "app"), trashDir: d.trashDir });
  const credential = d.account.device()!;
  const connection = connectWorkspace({
    baseUrl: service.origin,
    workspaceId: workspace.id,
    api: d.account.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: sockets(nodeSocketPort({ delayMs })),
    store: nodeStorePort(join(d.root, "app")),
  });
  const source: LibrarySource = {
    id: d.name,
    path: d.folder,
    kind: "folder",
    name: d.name,
    sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl, firstLink },
  };
  d.pending = true;
  d.session = await startWorkspaceSync({
    adapter: files(createFileAdapter(port)),
    source,
    connection,
    port,
    onEvent: (event) => d.events.push(event),
    onNoteMoved: (from, to) => d.moves.push({ from, to, text: folderFiles(d.folder)[to] }),
    onPendingChange: (pending) => (d.pending = pending),
    onNoteNotSynced: (path, reason) => d.notSynced.push([path, reason]),
    log: (line) => d.logs.push(line),
    noteQuietMs,
  });
  d.started += 1;
  return d.session;
}

export async function goOffline(d: TestDevice): Promise<void> {
  const session = d.session;
  d.session = undefined;
  await session?.stop();
}

/** Every file below the folder, by relative path. */
export function folderFiles(folder: string): Record<string, string> {
  const files: Record<string, string> = {};
  const walk = (dir: string) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      try {
        if (statSync(path).isDirectory()) walk(path);
        else files[relative(folder, path)] = readFileSync(path, "utf8");
      } catch (error) {
        // A running session's atomic write renames its temporary file away between the listing and the read.
        if ((error as NodeJS.ErrnoException).code !== "ENOENT") throw error;
      }
    }
  };
  if (existsSync(folder)) walk(folder);
  return files;
}

/** The texts of what the device moved to its Trash. */
export function trashedTexts(d: TestDevice): string[] {
  return existsSync(d.trashDir) ? readdirSync(d.trashDir).map((name) => readFileSync(join(d.trashDir, name), "utf8")) : [];
}

/** Both online, nothing awaiting the service, both folders equal and unchanged for a while. */
export async function settle(a: TestDevice, b: TestDevice, what: string): Promise<Record<string, string>> {
  let last = "";
  let stable = 0;
  try {
    await until(
      () => {
        const left = JSON.stringify(folderFiles(a.folder));
        const same = left === JSON.stringify(folderFiles(b.folder));
        stable = same && left === last && !a.pending && !b.pending ? stable + 1 : 0;
        last = left;
        return stable >= 10;
      },
      what,
      40_000,
    );
  } catch (error) {
    const [left, right] = [folderFiles(a.folder), folderFiles(b.folder)];
    const differ = [...new Set([...Object.keys(left), ...Object.keys(right)])].filter((path) => left[path] !== right[path]);
    const state = differ.map((path) => `${path}:\n  ${a.name}: ${JSON.stringify(left[path])}\n  ${b.name}: ${JSON.stringify(right[path])}`);
    throw new Error(`${(error as Error).message}\npending ${a.pending} ${b.pending}\n${state.join("\n")}\n${[...a.logs, ...b.logs].slice(-10).join("\n")}`);
  }
  return folderFiles(a.folder);
}
