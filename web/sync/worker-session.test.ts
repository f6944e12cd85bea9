// The session run by the sync worker's code, with the page's side on the other
// end of an in-process message channel: every file, storage, socket and token
// call crosses the channel as it does between the page and the worker.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createFileAdapter } from "../library/file-adapter";
import { createNodePort } from "../library/testing/node-port";
import { createAccountService, type AccountService } from "./account";
import { SyncStartCancelledError } from "./cancel";
import type { ChannelPort } from "./channel";
import type { ConnectionStatus } from "./connection";
import type { NotePush } from "./docs";
import type { Workspace } from "./records";
import type { WorkspaceSyncSession } from "./session";
import { memoryKeychain } from "./test-support";
import { nodeSocketPort, nodeStorePort } from "./testing/node-sync";
import { mapChanges, serveWorkspaceSync } from "./worker-core";
import { startWorkspaceSyncInWorker, SYNC_WORKER_FAILED_MESSAGE, SYNC_WORKER_STOPPED_MESSAGE, type SyncWorkerPort } from "./worker-session";

let service: StandIn;
let temp: string;
let account: AccountService;
let workspace: Workspace;

beforeAll(async () => {
  service = await startStandIn();
  temp = mkdtempSync(join(tmpdir(), "tarnel-worker-session-"));
  account = createAccountService(service.origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(`w-${Math.random().toString(36).slice(2)}@example.test`, "correct horse battery");
  workspace = await account.api.workspaces.create({ name: "Worker" });
});
afterAll(async () => {
  await service.close();
  rmSync(temp, { recursive: true, force: true });
});

async function until(condition: () => boolean, what: string, timeoutMs = 8000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** The worker's code served on one end of a channel; the other end stands for the worker. */
const workers: (SyncWorkerPort & { terminated: boolean })[] = [];
function inProcessWorker(): SyncWorkerPort & { terminated: boolean } {
  const { port1, port2 } = new MessageChannel();
  serveWorkspaceSync(port2 as unknown as ChannelPort);
  const worker = port1 as unknown as SyncWorkerPort & { terminated: boolean };
  worker.terminated = false;
  worker.terminate = () => {
    worker.terminated = true;
    port1.close();
    port2.close();
  };
  workers.push(worker);
  return worker;
}

/** What a test sees of the page's file operations, and the stop it gives the start. */
interface StartHooks {
  signal?: AbortSignal;
  onFileChange?: (operation: string, path: string) => void;
}

let count = 0;
async function start(files: Record<string, string>, firstLink = true, folder?: string, hooks: StartHooks = {}) {
  count += 1;
  const root = join(temp, `device-${count}`);
  const notes = folder ?? join(root, "notes");
  if (!folder) mkdirSync(notes, { recursive: true });
  for (const [path, text] of Object.entries(files)) writeFileSync(join(notes, path), text);
  const port = createNodePort({ appDataDir: join(root, "app"), trashDir: join(root, "Trash") });
  const credential = account.device()!;
  const worker = inProcessWorker();
  const seen = { content: [] as [string, string][], pushed: [] as [string, NotePush][], made: [] as [string, string][], statuses: [] as ConnectionStatus[], pending: [] as boolean[] };
  const adapter = createFileAdapter(port);
  const { onFileChange } = hooks;
  const session: WorkspaceSyncSession = await startWorkspaceSyncInWorker({
    worker,
    signal: hooks.signal,
    adapter: onFileChange
      ? {
          ...adapter,
          writeNote: (from, path, text) => (onFileChange("write", path), adapter.writeNote(from, path, text)),
          renameNote: (from, path, to) => (onFileChange("rename", path), adapter.renameNote(from, path, to)),
          deleteNote: (from, path) => (onFileChange("trash", path), adapter.deleteNote(from, path)),
        }
      : adapter,
    source: { id: `d${count}`, path: notes, kind: "folder", name: `d${count}`, sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl, firstLink } },
    port,
    baseUrl: service.origin,
    api: account.api,
    deviceId: credential.deviceId,
    deviceSecret: credential.deviceSecret,
    sockets: nodeSocketPort(),
    store: nodeStorePort(join(root, "app")),
    onStatus: (status) => seen.statuses.push(status),
    onNoteContent: (path, markdown) => seen.content.push([path, markdown]),
    onNotePushed: (path, push) => seen.pushed.push([path, push]),
    onNoteDocumentMade: (path, markdown) => seen.made.push([path, markdown]),
    onPendingChange: (pending) => seen.pending.push(pending),
  });
  const read = (path: string) => (existsSync(join(notes, path)) ? readFileSync(join(notes, path), "utf8") : undefined);
  return { session, worker, seen, read, notes };
}

describe("a sync session in the sync worker", () => {
  it("syncs two folders through the service, answering the page's questions from its copy of the map", async () => {
    const a = await start({ "plan.md": "# Plan\n", "todo.md": "- one\n" });
    await until(() => a.seen.pending.at(-1) === false, "the service to confirm the first folder");
    // A busy machine may see a second connection attempt before the first "online".
    expect(a.seen.statuses[0]).toBe("connecting");
    expect(a.seen.statuses).toContain("online");
    const b = await start({});
    await until(() => b.read("plan.md") === "# Plan\n" && b.read("todo.md") === "- one\n", "both notes on the second device");

    // The map's copy in the page agrees with the worker's writes.
    await until(() => b.session.docIdForPath("todo.md") !== undefined, "the map's copy");
    expect(b.session.docIdForPath("todo.md")).toBe(a.session.docIdForPath("todo.md"));
    expect(b.session.isSelfWrite("plan.md", "# Plan\n")).toBe(true);
    expect(b.session.isSelfWrite("plan.md", "# Plan, edited\n")).toBe(false);

    // An edit in one page reaches the other's file and editor, not its own editor;
    // how its push went reaches its own page before the answer.
    await a.session.updateNoteContent("plan.md", "# Plan\n\nmore\n", "# Plan\n");
    expect(a.seen.pushed).toEqual([["plan.md", { text: "# Plan\n\nmore\n", before: "# Plan\n", result: "# Plan\n\nmore\n" }]]);
    await until(() => b.read("plan.md") === "# Plan\n\nmore\n", "the edit on the second device");
    expect(b.seen.content).toContainEqual(["plan.md", "# Plan\n\nmore\n"]);
    expect(a.seen.content.some(([, text]) => text === "# Plan\n\nmore\n")).toBe(false);

    // An operation's answer comes after the map changes it made.
    const id = b.session.docIdForPath("todo.md");
    await b.session.renameNote("todo.md", "done.md");
    expect(b.session.docIdForPath("done.md")).toBe(id);
    expect(b.session.docIdForPath("todo.md")).toBeUndefined();
    await until(() => a.read("done.md") === "- one\n" && a.read("todo.md") === undefined, "the rename on the first device");

    // The text a note's document was made from, once a push found none, reaches the page.
    writeFileSync(join(b.notes, "new.md"), "# New\n");
    await b.session.updateNoteContent("new.md", "# New\n\nmine\n");
    b.session.notifyExternalChange();
    await until(() => b.seen.made.length > 0, "the new note's document");
    expect(b.seen.made).toEqual([["new.md", "# New\n"]]);

    // Failures cross as their messages.
    await expect(b.session.replaceNoteContentDurably("missing.md", "x")).rejects.toThrow("The note is not available in this workspace.");

    await Promise.all([a.session.stop(), b.session.stop()]);
    expect([a.worker.terminated, b.worker.terminated]).toEqual([true, true]);
    await expect(a.session.updateNoteContent("plan.md", "late\n")).rejects.toThrow(SYNC_WORKER_STOPPED_MESSAGE);
  });

  it("ends a start stopped during its first sync before its next file change, and a new start finishes the folder", async () => {
    const notes = Object.fromEntries(Array.from({ length: 40 }, (_, n) => [`n${n}.md`, `note ${n}\n`]));
    const a = await start(notes);
    await until(() => a.seen.pending.at(-1) === false, "the service to hold the notes");

    const folder = join(temp, "stopped-while-starting");
    mkdirSync(folder, { recursive: true });
    const stop = new AbortController();
    const changes: string[] = [];
    const starting = start({}, true, folder, {
      signal: stop.signal,
      onFileChange: (operation, path) => {
        changes.push(`${operation} ${path}`);
        if (changes.length === 3) stop.abort();
      },
    });
    await expect(starting).rejects.toThrow(SyncStartCancelledError);
    expect(workers.at(-1)!.terminated).toBe(true);
    const settled = changes.length;
    // The stop reached the worker between two operations, not after the whole folder.
    expect(settled).toBeLessThan(10);
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(changes).toHaveLength(settled);

    // The next start takes the files already written as the notes they are.
    const b = await start({}, true, folder);
    // (The workspace also holds the notes of the test before.)
    const written = () => readdirSync(folder).filter((name) => name in notes || name.includes("conflict"));
    await until(() => written().length >= 40, "every note in the folder");
    expect(written().sort()).toEqual(Object.keys(notes).sort());
    expect(b.read("n7.md")).toBe("note 7\n");
    await Promise.all([a.session.stop(), b.session.stop()]);
  });

  it("ends the worker when the session cannot start, with the reason", async () => {
    const missing = join(temp, "no-such-folder");
    await expect(start({}, true, missing)).rejects.toThrow(missing);
    expect(workers.at(-1)!.terminated).toBe(true);
  });

  it("fails the start with the worker's error when its script fails, and ends it", async () => {
    let terminated = false;
    const worker: SyncWorkerPort = { postMessage: () => undefined, onmessage: null, onerror: null, terminate: () => void (terminated = true) };
    const port = createNodePort({ appDataDir: join(temp, "failing"), trashDir: join(temp, "failing-trash") });
    const starting = startWorkspaceSyncInWorker({
      worker,
      adapter: createFileAdapter(port),
      source: { id: "f", path: temp, kind: "folder", name: "f", sync: { workspaceId: workspace.id, indexDocUrl: workspace.indexDocUrl } },
      port,
      baseUrl: service.origin,
      api: account.api,
      deviceId: "d",
      deviceSecret: "s",
      sockets: nodeSocketPort(),
      store: nodeStorePort(join(temp, "failing")),
    });
    worker.onerror!({ message: "WebAssembly.instantiate failed" });
    await expect(starting).rejects.toThrow(`${SYNC_WORKER_FAILED_MESSAGE}: WebAssembly.instantiate failed`);
    expect(terminated).toBe(true);
  });

  it("reports only the entries of the map that changed", () => {
    const before = { a: { path: "a.md", hash: "1" }, b: { path: "b.md", hash: "2" }, c: { path: "c.md", hash: "3" } };
    const after = { a: { path: "a.md", hash: "1" }, b: { path: "b2.md", hash: "2" }, d: { path: "d.md", hash: "4" } };
    expect(mapChanges(before, after)).toEqual([
      ["b", { path: "b2.md", hash: "2" }],
      ["d", { path: "d.md", hash: "4" }],
      ["c", null],
    ]);
  });
});
