import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createFileAdapter, type FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import { createNodePort } from "../library/testing/node-port";
import { createAccountService, type AccountService } from "./account";
import {
  connectWorkspace,
  createRepo,
  type ConnectionStatus,
  type StatusDetails,
  type WorkspaceConnection,
} from "./connection";
import type { NotePush } from "./docs";
import type { SyncEvent } from "./materialize";
import type { Workspace } from "./records";
import { startWorkspaceSync, type WorkspaceSyncSession } from "./session";
import { createAutomergeStore, KeyValueStorageAdapter } from "./storage";
import { memoryKeychain } from "./test-support";
import { nodeSocketPort, nodeStorePort } from "./testing/node-sync";

let service: StandIn;
let temp: string;
const accounts: { account: AccountService; email: string }[] = [];

async function signUp(): Promise<{ account: AccountService; email: string }> {
  const email = `s-${Math.random().toString(36).slice(2)}@example.test`;
  const account = createAccountService(service.origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(email, "correct horse battery");
  return { account, email };
}

beforeAll(async () => {
  service = await startStandIn();
  temp = mkdtempSync(join(tmpdir(), "tarnel-session-"));
  accounts.push(await signUp(), await signUp());
});
afterAll(async () => {
  await service.close();
  rmSync(temp, { recursive: true, force: true });
});

/** Polls `condition`; a timeout says what was awaited and, with `detail`, the state it stopped in. */
async function until(condition: () => boolean, what: string, timeoutMs = 20_000, detail?: () => string): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}${detail ? `\n${detail()}` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

interface Device {
  name: string;
  root: string;
  folder: string;
  account: AccountService;
  trashDir: string;
}

let deviceCount = 0;
function device(accountIndex: number, files: Record<string, string> = {}): Device {
  deviceCount += 1;
  const root = join(temp, `device-${deviceCount}`);
  const folder = join(root, "notes");
  mkdirSync(folder, { recursive: true });
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(join(folder, relative, ".."), { recursive: true });
    writeFileSync(join(folder, relative), text);
  }
  return { name: `device-${deviceCount}`, root, folder, account: accounts[accountIndex]!.account, trashDir: join(root, "Trash") };
}

interface Running {
  session: WorkspaceSyncSession;
  statuses: [ConnectionStatus, StatusDetails | undefined][];
  content: [string, string][];
  pushed: [string, NotePush][];
  made: [string, string][];
  events: SyncEvent[];
  pending: boolean[];
  logs: string[];
}

interface StartHooks {
  /** Runs before the session's first write of its map, which waits for it. */
  beforeFirstMapWrite?: (connection: WorkspaceConnection) => Promise<void>;
  onConnection?: (connection: WorkspaceConnection) => void;
  /** Wraps the session's file adapter. */
  adapter?: (adapter: FileAdapter) => FileAdapter;
}

async function start(d: Device, workspace: Workspace, firstLink: boolean, hooks: StartHooks = {}): Promise<Running> {
  const port = createNodePort({ appDataDir: join(d.root, "app"), trashDir: d.trashDir });
  const credential = d.account.device()!;
  const running = { statuses: [], content: [], pushed: [], made: [], events: [], pending: [], logs: [] } as unknown as Running;
  const connection = connectWorkspace({
    baseUrl: service.origin,
    workspaceId: workspace.id,
    api: d.account.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: nodeSocketPort(),
    store: nodeStorePort(join(d.root, "app")),
    onStatus: (status, details) => running.statuses.push([status, details]),
  });
  const source: LibrarySource = {
    id: d.name,
    path: d.folder,
    kind: "folder",
    name: d.name,
    sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl, firstLink },
  };
  hooks.onConnection?.(connection);
  let held = hooks.beforeFirstMapWrite;
  const mapPort: typeof port = Object.create(port);
  mapPort.writeTextFile = async (...args) => {
    const hold = held;
    held = undefined;
    await hold?.(connection);
    return port.writeTextFile(...args);
  };
  running.session = await startWorkspaceSync({
    adapter: hooks.adapter ? hooks.adapter(createFileAdapter(port)) : createFileAdapter(port),
    source,
    connection,
    port: mapPort,
    onNoteContent: (path, markdown) => running.content.push([path, markdown]),
    onNotePushed: (path, push) => running.pushed.push([path, push]),
    onNoteDocumentMade: (path, markdown) => running.made.push([path, markdown]),
    onEvent: (event) => running.events.push(event),
    onPendingChange: (pending) => running.pending.push(pending),
    log: (line) => running.logs.push(line),
  });
  return running;
}

const read = (d: Device, path: string) => (existsSync(join(d.folder, path)) ? readFileSync(join(d.folder, path), "utf8") : undefined);

async function sharedWorkspace(name: string): Promise<Workspace> {
  const workspace = await accounts[0]!.account.api.workspaces.create({ name });
  service.controls.addMember(workspace.id, accounts[1]!.email);
  return workspace;
}

// The second device starts right after the first, while the first device's note may still be on its way to the service.
describe("two devices syncing one folder through the service", () => {
  it("converges after both edited one note while one was offline, with no text lost", async () => {
    const workspace = await sharedWorkspace("Converge");
    const a = device(0, { "plan.md": "# Plan\n\nfirst\n\nlast\n" });
    const b = device(1);
    const runA = await start(a, workspace, true);
    const runB = await start(b, workspace, true);
    await until(() => read(b, "plan.md") === "# Plan\n\nfirst\n\nlast\n", "the note on the second device");

    await runB.session.stop();
    writeFileSync(join(b.folder, "plan.md"), "# Plan\n\nfirst\n\nfrom b\n\nlast\n");
    await runA.session.updateNoteContent("plan.md", "# Plan\n\nfrom a\n\nfirst\n\nlast\n");

    const runB2 = await start(b, workspace, false);
    const merged = "# Plan\n\nfrom a\n\nfirst\n\nfrom b\n\nlast\n";
    await until(() => read(a, "plan.md") === merged && read(b, "plan.md") === merged, "both files to hold both edits");
    // The first device's editor hears of the second's edit; nobody hears back its own.
    expect(runA.content.some(([path, text]) => path === "plan.md" && text === merged)).toBe(true);
    expect(runA.content.some(([, text]) => text === "# Plan\n\nfrom a\n\nfirst\n\nlast\n")).toBe(false);
    await runA.session.stop();
    await runB2.session.stop();
  });

  // The push of the editor's text waits behind a reconcile; meanwhile another device's edit reaches the document.
  for (const [name, withBase, expected] of [
    ["replaces the document with a pushed text that carries no base", false, "# N\n\nfirst\n\nmine\n\nlast\n"],
    ["merges a pushed edit with a change that reached the document while the push waited", true, "# N\n\ntheirs\n\nfirst\n\nmine\n\nlast\n"],
  ] as const) {
    it(name, async () => {
      const workspace = await sharedWorkspace(`Queued push ${withBase}`);
      const original = "# N\n\nfirst\n\nlast\n";
      const a = device(0, { "n.md": original });
      let gate: Promise<void> = Promise.resolve();
      const runA = await start(a, workspace, true, {
        adapter: (adapter) => ({
          ...adapter,
          listNotes: async (...args) => {
            await gate;
            return adapter.listNotes(...args);
          },
        }),
      });
      await until(() => runA.pending.at(-1) === false, "the service to hold the note");
      const docId = runA.session.docIdForPath("n.md")!;
      let open = (): void => undefined;
      gate = new Promise((resolve) => (open = resolve));
      runA.session.notifyExternalChange();
      await new Promise((resolve) => setTimeout(resolve, 300));
      const mine = "# N\n\nfirst\n\nmine\n\nlast\n";
      const push = runA.session.updateNoteContent("n.md", mine, withBase ? original : undefined);
      const theirs = "# N\n\ntheirs\n\nfirst\n\nlast\n";
      await service.controls.updateText(workspace.id, docId, theirs);
      await until(() => runA.content.some(([, text]) => text === theirs), "the other edit on this device");
      open();
      await push;
      await until(() => read(a, "n.md") === expected, "the file to hold the document's text");
      await until(() => runA.pending.at(-1) === false, "the service to confirm the push");
      expect((await service.controls.notes(workspace.id)).map((note) => note.markdown)).toEqual([expected]);
      expect(runA.pushed).toEqual([["n.md", { text: mine, before: theirs, result: expected }]]);
      await runA.session.stop();
    });
  }

  // The page merges against that text from then on: the file may hold newer typing by the time it hears.
  it("tells from which text it made the document of a note a push found none for, and of no other note", async () => {
    const workspace = await sharedWorkspace("Made");
    const a = device(0);
    const runA = await start(a, workspace, true);
    writeFileSync(join(a.folder, "new.md"), "# New\n");
    writeFileSync(join(a.folder, "other.md"), "# Other\n");
    await runA.session.updateNoteContent("new.md", "# New\n\nmine\n");
    expect(runA.pushed).toEqual([]);
    runA.session.notifyExternalChange();
    await until(() => ["new.md", "other.md"].every((path) => runA.session.docIdForPath(path) !== undefined), "the reconcile to import both notes");
    expect(runA.made).toEqual([["new.md", "# New\n"]]);
    await runA.session.stop();
  });

  it("keeps a file edited locally while a remote change arrives and writes the remote text to a conflict copy", async () => {
    const workspace = await sharedWorkspace("Conflict");
    const a = device(0, { "n.md": "base\n" });
    const b = device(1);
    const runA = await start(a, workspace, true);
    const runB = await start(b, workspace, true);
    await until(() => read(b, "n.md") === "base\n", "the note on the second device");

    // Saved on disk, but the watcher has not reported it yet.
    writeFileSync(join(b.folder, "n.md"), "local edit\n");
    await runA.session.updateNoteContent("n.md", "remote edit\n");

    await until(() => runB.events.length > 0, "the conflict copy");
    expect(read(b, "n (conflict).md")).toBe("remote edit\n");
    expect(read(b, "n.md")).toBe("local edit\n");
    expect(runB.events).toContainEqual({ kind: "conflict-copy", path: "n (conflict).md" });
    // The session then takes the local edit into the workspace, and the copy becomes a note of its own.
    await until(() => read(a, "n.md") === "local edit\n" && read(a, "n (conflict).md") === "remote edit\n", "both texts on the first device");
    await runA.session.stop();
    await runB.session.stop();
  });

  it("moves a note deleted elsewhere to the Trash", async () => {
    const workspace = await sharedWorkspace("Trash");
    const a = device(0, { "gone.md": "bye\n" });
    const runA = await start(a, workspace, true);
    const docId = runA.session.docIdForPath("gone.md")!;
    // The service holds the note once nothing awaits its confirmation.
    await until(() => runA.pending.at(-1) === false, "the service to confirm the import");
    expect(runA.pending).toEqual([true, false]);
    await service.controls.tombstoneNote(workspace.id, docId);
    await until(() => runA.events.length > 0, "the file to leave the folder");
    expect(read(a, "gone.md")).toBeUndefined();
    expect(readdirSync(a.trashDir).some((name) => name.endsWith("gone.md"))).toBe(true);
    expect(runA.events).toContainEqual({ kind: "trashed", path: "gone.md" });
    await runA.session.stop();
  });

  it("puts a note deleted here back into its file when it is restored", async () => {
    const workspace = await sharedWorkspace("Restore");
    const a = device(0, { "back.md": "again\n" });
    const runA = await start(a, workspace, true);
    const docId = runA.session.docIdForPath("back.md")!;
    await runA.session.deleteNote("back.md");
    expect(read(a, "back.md")).toBeUndefined();
    await runA.session.restoreNote(docId);
    expect(read(a, "back.md")).toBe("again\n");
    await runA.session.stop();
  });

  it("refuses remote paths that leave the folder and materialises the rest", async () => {
    const workspace = await sharedWorkspace("Hostile");
    const w = workspace.id;
    for (const path of ["../escape.md", "/tmp/absolute.md", "a\\b.md", "nul\0.md", "C:/drive.md", "x/./y.md", ""]) {
      service.controls.createNote(w, path, "hostile\n");
    }
    service.controls.createNote(w, "safe/ok.md", "fine\n");
    const a = device(0);
    const runA = await start(a, workspace, true);
    await until(() => read(a, "safe/ok.md") === "fine\n", "the valid note");
    expect(readdirSync(a.folder)).toEqual(["safe"]);
    expect(existsSync(join(a.root, "escape.md"))).toBe(false);
    expect(existsSync("/tmp/absolute.md")).toBe(false);
    await runA.session.stop();
  });
});

describe("a device that joins while the workspace is changing", () => {
  const listed = (connection: WorkspaceConnection, workspace: Workspace, docId: string) =>
    Object.hasOwn(connection.repo.handles[workspace.indexDocUrl.slice("automerge:".length) as never]?.doc()?.notes ?? {}, docId);

  it("receives a note the index gained while its first reconcile was finishing", async () => {
    const workspace = await sharedWorkspace("Late index");
    const b = device(1);
    let docId = "";
    // The first device's note reaches the service and this device's index after the
    // reconcile read the index, before the session is listening for later changes.
    const runB = await start(b, workspace, true, {
      beforeFirstMapWrite: async (connection) => {
        docId = service.controls.createNote(workspace.id, "late.md", "arrived late\n");
        await until(() => listed(connection, workspace, docId), "the index change on the second device");
      },
    });
    expect(docId).not.toBe("");
    await until(() => read(b, "late.md") === "arrived late\n", "the late note on the second device");
    // The session names a note in its map once the note's file is written, a moment after.
    await until(() => runB.session.docIdForPath("late.md") !== undefined, "the late note in the sync map");
    expect(runB.session.docIdForPath("late.md")).toBe(docId);
    await runB.session.stop();
  });
  const handleState = (connection: WorkspaceConnection, docId: string) =>
    connection.repo.handles[docId.slice("automerge:".length) as never]?.state;

  it("starts while the index lists a note the service does not hold yet, and writes it once the service has it", async () => {
    const workspace = await sharedWorkspace("Ahead at start");
    const early = service.controls.listNoteAhead(workspace.id, "early.md", "listed first\n");
    const b = device(1);
    const holder: { connection?: WorkspaceConnection } = {};
    const starting = start(b, workspace, true, { onConnection: (connection) => (holder.connection = connection) });
    // The service has answered that it does not hold the note: only then does it arrive.
    await until(() => handleState(holder.connection!, early) === "unavailable", "the service to answer that the note is unavailable");
    service.controls.deliverNote(workspace.id, early);
    const runB = await starting;
    await until(
      () => read(b, "early.md") === "listed first\n",
      "the note on the device",
      20_000,
      () =>
        JSON.stringify({ handle: handleState(holder.connection!, early), statuses: runB.statuses.map(([status]) => status), logs: runB.logs.slice(-10) }),
    );
    await runB.session.stop();
  });

  it("writes a note its start could not find at first and found once the service had it, before the start ended", async () => {
    const workspace = await sharedWorkspace("Delivered while starting");
    const early = service.controls.listNoteAhead(workspace.id, "early.md", "listed first\n");
    const b = device(1);
    const runB = await start(b, workspace, true, {
      // The first reconcile has found the note unavailable; it reaches this device before the start looks again.
      beforeFirstMapWrite: async (connection) => {
        expect(handleState(connection, early)).toBe("unavailable");
        service.controls.deliverNote(workspace.id, early);
        await until(() => handleState(connection, early) === "ready", "the note in this device's repository");
      },
    });
    await until(() => read(b, "early.md") === "listed first\n", "the note on the device");
    await until(() => runB.session.docIdForPath("early.md") !== undefined, "the note in the sync map");
    expect(runB.session.docIdForPath("early.md")).toBe(early);
    await runB.session.stop();
  });

  it("keeps asking for a note listed after the start until the service holds it, and stays pending meanwhile", async () => {
    const workspace = await sharedWorkspace("Ahead later");
    const b = device(1);
    const holder: { connection?: WorkspaceConnection } = {};
    const runB = await start(b, workspace, true, { onConnection: (connection) => (holder.connection = connection) });
    await until(() => runB.pending.at(-1) === false, "the start to settle");
    const later = service.controls.listNoteAhead(workspace.id, "later.md", "listed later\n");
    await until(() => handleState(holder.connection!, later) === "unavailable", "the service to answer that the note is unavailable");
    // A note the service does hold is not held up behind the missing one.
    const other = service.controls.createNote(workspace.id, "other.md", "here already\n");
    await until(() => read(b, "other.md") === "here already\n", "the note the service holds");
    expect(runB.pending.at(-1)).toBe(true);
    service.controls.deliverNote(workspace.id, later);
    await until(() => read(b, "later.md") === "listed later\n", "the late note on the device");
    await until(() => runB.pending.at(-1) === false, "nothing left to wait for");
    // Each note is watched once: an edit reaches the editor once.
    await service.controls.updateText(workspace.id, other, "edited\n");
    await until(() => read(b, "other.md") === "edited\n", "the edit on the device");
    expect(runB.content.filter(([path, text]) => path === "other.md" && text === "edited\n")).toHaveLength(1);
    await runB.session.stop();
  });
});

describe("index entries that name no document to be had", () => {
  it("skips an id that is no document URL in every reconcile, reports it once and does not stay pending", async () => {
    const workspace = await sharedWorkspace("Garbage id");
    service.controls.listRawEntry(workspace.id, "not a url", "claimed.md");
    service.controls.createNote(workspace.id, "good.md", "good\n");
    // The local file at the garbage entry's path stays as it is, and is not imported twice.
    const a = device(0, { "claimed.md": "mine\n" });
    const runA = await start(a, workspace, false);
    expect(read(a, "good.md")).toBe("good\n");
    await until(() => runA.pending.at(-1) === false, "nothing left to wait for");
    writeFileSync(join(a.folder, "later.md"), "added later\n");
    runA.session.notifyExternalChange();
    await until(() => runA.session.docIdForPath("later.md") !== undefined, "the later file to be imported");
    expect(read(a, "claimed.md")).toBe("mine\n");
    expect(runA.logs.filter((line) => line.includes("not a url"))).toHaveLength(1);
    await runA.session.stop();
  });

  it("asks for a note the service never gets less and less often, and logs it once", async () => {
    const workspace = await sharedWorkspace("Never arrives");
    const missing = service.controls.listNoteAhead(workspace.id, "missing.md", "never\n");
    const b = device(1);
    const asked: number[] = [];
    const runB = await start(b, workspace, true, {
      onConnection: (connection) => {
        const find = connection.repo.find.bind(connection.repo);
        connection.repo.find = ((id: string, ...rest: never[]) => {
          if (id === missing) asked.push(Date.now());
          return find(id as never, ...rest);
        }) as typeof connection.repo.find;
      },
    });
    const started = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 3200));
    // Every half second would have been six more looks; backing off, looks come after 0.5, 1 and 2 s.
    const looks = asked.filter((time) => time >= started).length;
    expect(looks).toBeGreaterThanOrEqual(1);
    expect(looks).toBeLessThanOrEqual(3);
    expect(runB.pending.at(-1)).toBe(true);
    expect(runB.logs.filter((line) => line.includes(missing))).toHaveLength(1);
    await runB.session.stop();
  });
});

describe("stopping a session", () => {
  it("finishes the edits handed in and flushes the repository before the connection closes", async () => {
    const workspace = await sharedWorkspace("Quit");
    const a = device(0, { "q.md": "before\n" });
    const runA = await start(a, workspace, true);
    const docId = runA.session.docIdForPath("q.md")!;
    const edit = runA.session.updateNoteContent("q.md", "last words\n");
    await runA.session.stop();
    await edit;
    // Work handed in after the stop does nothing.
    await runA.session.updateNoteContent("q.md", "too late\n");
    // A fresh repository over the same storage, with no network, holds the edit.
    const repo = createRepo({ storage: new KeyValueStorageAdapter(createAutomergeStore(nodeStorePort(join(a.root, "app")))) });
    const handle = await repo.find<{ markdown: string }>(docId as never);
    expect(handle.doc().markdown).toBe("last words\n");
    await repo.shutdown();
  });
});

describe("the connection loop against the service", () => {
  async function connect(d: Device, workspace: Workspace, sleeps: number[] = []) {
    const credential = d.account.device()!;
    const statuses: [ConnectionStatus, StatusDetails | undefined][] = [];
    const sockets = nodeSocketPort();
    const connection = connectWorkspace({
      baseUrl: service.origin,
      workspaceId: workspace.id,
      api: d.account.api,
      deviceId: credential.deviceId,
      deviceSecret: credential.deviceSecret,
      sockets,
      store: nodeStorePort(join(d.root, "app")),
      onStatus: (status, details) => statuses.push([status, details]),
      sleep: async (ms) => void sleeps.push(ms),
    });
    return { connection, statuses, sockets };
  }

  it("comes back online with a fresh token after the network drops", async () => {
    const workspace = await sharedWorkspace("Drop");
    const { connection, statuses, sockets } = await connect(device(0), workspace);
    expect(await connection.serverStorageId).toMatch(/.+/);
    service.controls.terminateAllSockets();
    await until(() => statuses.filter(([s]) => s === "online").length === 2, "the second online");
    // A busy machine may take two attempts at a step; what counts is the order of the steps.
    const steps = statuses.map(([s]) => s).filter((status, i, all) => status !== all[i - 1]);
    expect(steps).toEqual(["connecting", "online", "connecting", "online"]);
    const [first, last] = [sockets.attempts[0], sockets.attempts.at(-1)];
    expect(first!.headers.Authorization).not.toBe(last!.headers.Authorization);
    connection.disconnect();
    await until(() => statuses.at(-1)?.[0] === "offline", "offline");
  });

  it("gives up on a token the service closes with 1008 and keeps retrying one refused at the handshake", async () => {
    const workspace = await sharedWorkspace("Rejected");
    service.controls.setBadTokenMode("close-1008");
    try {
      const rejected = await connect(device(0), workspace);
      await expect(rejected.connection.ready).rejects.toThrow("invalid sync token");
      await expect(rejected.connection.serverStorageId).rejects.toThrow("invalid sync token");
      expect(rejected.statuses.at(-1)).toEqual(["error", { message: "invalid sync token", terminal: true, closeCode: 1008 }]);

      service.controls.setBadTokenMode("http-401");
      const sleeps: number[] = [];
      const refused = await connect(device(0), workspace, sleeps);
      await until(() => refused.sockets.attempts.length >= 3, "three attempts");
      const errors = refused.statuses.filter(([s]) => s === "error");
      expect(errors.every(([, details]) => details?.terminal === false)).toBe(true);
      expect(errors[0]![1]!.message).not.toMatch(/Bearer|eyJ/);
      service.controls.setBadTokenMode(null);
      await refused.connection.ready;
      refused.connection.disconnect();
    } finally {
      service.controls.setBadTokenMode(null);
    }
  });

  it("rejects the start of a session when stopped before ready", async () => {
    const workspace = await sharedWorkspace("Stopped");
    service.controls.setBadTokenMode("http-401");
    try {
      const { connection } = await connect(device(0), workspace);
      connection.disconnect();
      await expect(connection.ready).rejects.toThrow("Workspace connection stopped before it became ready.");
    } finally {
      service.controls.setBadTokenMode(null);
    }
  });
});
