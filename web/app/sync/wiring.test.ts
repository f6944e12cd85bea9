import "../../platform/test-window";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../platform/fake";
import { confirmQuit } from "../../platform/shell";
import { createDesktopPort } from "../../library/desktop-port";
import { createFileAdapter, type FileAdapter } from "../../library/file-adapter";
import { createDocumentPersistence, type DocumentPersistence } from "../../library/persistence";
import { createRecoverySnapshots } from "../../library/recovery";
import type { LibrarySource } from "../../library/state";
import { createLibraryStore, type LibraryStore } from "../../library/store";
import { createMemoryStorage } from "../../library/testing/memory-storage";
import { SyncStartCancelledError } from "../../sync/cancel";
import { createSyncHistory, type SyncHistory } from "../../sync/history";
import { LinkPlanChangedError, type LinkPlanItem } from "../../sync/linkplan";
import type { SnapshotNote, Workspace } from "../../sync/records";
import type { WorkspaceSyncSession } from "../../sync/session";
import {
  createSyncWiring,
  FOLDER_UNAVAILABLE,
  ONLY_FOLDERS_CONNECT,
  overlappingFolderMessage,
  QUIT_SYNC_PATIENCE_MS,
  REGISTER_DEVICE_TO_CONNECT,
  renameKeepingOpenNote,
  SIGN_IN_TO_CONNECT,
  type SessionStart,
  type SyncWiring,
  type Toast,
} from "./wiring";
import { createVersionHistoryService } from "./services";
import { displayedSyncStatuses, traySyncLabelKey } from "../workspace";

const root = "/home/user";
const notes = `${root}/Notes`;
const device = { deviceId: "dev-1", deviceSecret: "secret" };
const workspace = (id: string, name = id): Workspace => ({ id, name, role: "owner", indexDocUrl: `automerge:${id}` });

let shell: FakeShell;
let adapter: FileAdapter;
let store: LibraryStore;
let p: DocumentPersistence;
let history: SyncHistory;
let wiring: SyncWiring;
let source: LibrarySource;
let actionErrors: (string | undefined)[];
let toasts: Toast[];
let signedIn: { email: string | null; device: typeof device | null; offline?: boolean };
/** Settles when the fake account's stored session has been checked by the service. */
let sessionChecked: Promise<void>;
let remote: { workspaces: Workspace[]; devices: { id: string; name: string; platform: string; revokedAt?: number }[]; pages: unknown[] };
let api: ReturnType<typeof fakeApi>;
/** Every session start, resolved by hand unless `autoStart`. */
let starts: { start: SessionStart; session: FakeSession; resolve: () => void; reject: (error: Error) => void }[];
let autoStart: boolean;
let calls: string[];

type FakeSession = WorkspaceSyncSession & { docs: Map<string, string> };

function fakeSession(): FakeSession {
  const docs = new Map<string, string>();
  return {
    docs,
    isSelfWrite: () => false,
    notifyExternalChange: () => undefined,
    updateNoteContent: async () => undefined,
    replaceNoteContentDurably: async () => undefined,
    setFileWrites: async () => undefined,
    materializeFiles: async () => undefined,
    docIdForPath: (path) => docs.get(path),
    renameNote: async () => undefined,
    deleteNote: async () => undefined,
    restoreNote: vi.fn(async () => undefined),
    stop: vi.fn(async () => void calls.push("session.stop")),
  };
}

function fakeApi() {
  return {
    devices: {
      register: vi.fn(),
      list: vi.fn(async () => remote.devices),
      revoke: vi.fn(async () => undefined),
    },
    sync: { token: vi.fn() },
    workspaces: {
      list: vi.fn(async () => remote.workspaces),
      create: vi.fn(async ({ name }: { name: string }) => {
        const created = workspace(`w-${name}`, name);
        remote.workspaces.push(created);
        return created;
      }),
      rename: vi.fn(async ({ id, name }: { id: string; name: string }) => ({ ...workspace(id), name })),
      delete: vi.fn(async () => undefined),
    },
    mobile: {
      workspaceSnapshot: vi.fn(async () => remote.pages.shift() ?? { notes: [], deleted: [], incomplete: false }),
      note: { rename: vi.fn(async () => undefined) },
    },
    versions: { checkpoint: vi.fn(async () => undefined), list: vi.fn(), get: vi.fn() },
  };
}

function createWiring(): SyncWiring {
  return createSyncWiring({
    account: {
      email: () => signedIn.email,
      device: () => signedIn.device,
      offline: () => signedIn.offline === true,
      sessionChecked: () => sessionChecked,
      api: api as never,
      signIn: async (email) => {
        calls.push("signIn");
        signedIn = { email, device };
      },
      signUp: async () => "verification-required",
      signOut: async () => {
        calls.push("signOut");
        signedIn = { email: null, device: null };
      },
    },
    history,
    store,
    adapter: () => adapter,
    startSession: (start) =>
      new Promise((resolve, reject) => {
        const session = fakeSession();
        starts.push({ start, session, resolve: () => resolve(session), reject });
        if (autoStart) resolve(session);
      }),
    receiveNoteContent: (sourceId, path, markdown) => p.receiveRemoteContent(sourceId, path, markdown),
    grantPathAccess: async (paths) => paths.forEach((path) => shell.facilities.scope.grant(path)),
    runOwnFileOperation: (operation) => p.runOwnFileOperation(operation),
    renameLocalNote: (target, from, to) => renameKeepingOpenNote(p, adapter, target, from, to),
    setActionError: (message) => actionErrors.push(message),
    toast: (toast) => toasts.push(toast),
    translate: (key, options) => (options ? `${key} ${JSON.stringify(options)}` : key),
    randomId: () => "mutation-1",
    now: () => 1000,
  });
}

const bind = (target: LibrarySource, workspaceId = "w1", extra = {}) =>
  store.setSyncBinding(target.id, { workspaceId, indexDocUrl: `automerge:${workspaceId}`, workspaceName: workspaceId, ...extra });
const current = () => store.findSource(source.id)!;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  shell = installFakeShell();
  shell.facilities.fs.mkdir(notes, true);
  shell.facilities.scope.grant(root);
  shell.facilities.fs.put(`${notes}/a.md`, "Alpha\n");
  adapter = createFileAdapter(createDesktopPort());
  store = createLibraryStore({
    adapter: () => adapter,
    getActive: () => p.activeRef(),
    onExternalChange: () => undefined,
    storage: createMemoryStorage(),
  });
  p = createDocumentPersistence({
    store,
    adapter: () => adapter,
    snapshots: createRecoverySnapshots(createDesktopPort()),
    confirmQuit,
    sync: {
      session: (id) => {
        const session = wiring.session(id);
        return session && { ...session, checkpoint: (path: string, markdown: string) => wiring.checkpoint(id, path, markdown) };
      },
      mergeMarkdown: (base, mine, theirs) => `${theirs}|${mine}`,
    },
    onVersionTooLarge: () => toasts.push({ title: "app.toast.versionTooLarge", description: "", type: "warning", closable: true }),
  });
  history = createSyncHistory(createMemoryStorage(), () => 1000);
  actionErrors = [];
  toasts = [];
  starts = [];
  calls = [];
  autoStart = true;
  signedIn = { email: "me@example.test", device };
  sessionChecked = Promise.resolve();
  remote = { workspaces: [workspace("w1"), workspace("w2")], devices: [{ id: "dev-1", name: "Here", platform: "macos" }], pages: [] };
  api = fakeApi();
  wiring = createWiring();
  await store.initialize();
  ({ source } = await store.addFolder(notes));
});

afterEach(() => {
  p.dispose();
  store.dispose();
});

describe("starting and stopping a folder's sync", () => {
  it("starts once, clears the first-link flag, and stops the session with its state", async () => {
    bind(source, "w1", { firstLink: true });
    await Promise.all([wiring.startSync(current()), wiring.startSync(current())]);
    expect(starts).toHaveLength(1);
    expect(starts[0]!.start.deviceId).toBe("dev-1");
    expect(wiring.sessionSourceIds().has(source.id)).toBe(true);
    expect(current().sync?.firstLink).toBe(false);
    starts[0]!.start.onStatus("online");
    starts[0]!.start.onPendingChange(false);
    expect(wiring.lastSyncedAt().get(source.id)).toBe(1000);

    await wiring.stopSync(source.id);
    expect(starts[0]!.session.stop).toHaveBeenCalledTimes(1);
    expect(wiring.session(source.id)).toBeUndefined();
    expect(wiring.connectionStatuses().size).toBe(0);
    // Reports of a stopped session change nothing.
    starts[0]!.start.onStatus("online");
    expect(wiring.connectionStatuses().size).toBe(0);
  });

  it("a quit waits until every session wrote out its work, and a session that never ends holds it only for its patience", async () => {
    bind(source);
    await wiring.startSync(current());
    let stopped!: () => void;
    vi.mocked(starts[0]!.session.stop).mockImplementationOnce(() => new Promise<void>((resolve) => (stopped = resolve)));
    const confirm = vi.fn(async () => undefined);
    const quitting = wiring.quitAfterSync(confirm);
    await tick();
    expect(starts[0]!.session.stop).toHaveBeenCalledTimes(1);
    expect(confirm).not.toHaveBeenCalled();
    stopped();
    await quitting;
    expect(confirm).toHaveBeenCalledTimes(1);

    await wiring.startSync(current());
    vi.mocked(starts[1]!.session.stop).mockImplementationOnce(() => new Promise<void>(() => undefined));
    vi.useFakeTimers();
    try {
      const held = wiring.quitAfterSync(confirm);
      await vi.advanceTimersByTimeAsync(QUIT_SYNC_PATIENCE_MS - 1);
      expect(confirm).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      await held;
      expect(confirm).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("starts the folders' sync again when the shell refuses the quit", async () => {
    bind(source);
    await wiring.startSync(current());
    await expect(wiring.quitAfterSync(() => Promise.reject(new Error("refused")))).rejects.toThrow("refused");
    expect(starts[0]!.session.stop).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(wiring.session(source.id)).toBe(starts[1]!.session));
  });

  it("does nothing without a binding or without a registered device", async () => {
    await wiring.startSync(current());
    bind(source);
    signedIn.device = null;
    await wiring.startSync(current());
    expect(starts).toHaveLength(0);
    expect(wiring.connectionStatuses().size).toBe(0);
    expect(wiring.pendingChanges().size).toBe(0);
  });

  it("cancels a start a stop overtakes, waits for it to end, and only then starts the folder anew", async () => {
    bind(source);
    autoStart = false;
    // Never two sessions on one folder: a restart waits for the cancelled start,
    // also when the folder was removed and added again under a new source id.
    for (const again of [() => current(), () => ({ ...current(), id: "re-added" })]) {
      const before = starts.length;
      const first = wiring.startSync(current());
      await tick();
      let stopped = false;
      const stopping = wiring.stopSync(source.id).then(() => (stopped = true));
      expect(starts[before]!.start.signal.aborted).toBe(true);
      const next = again();
      const second = wiring.startSync(next);
      await tick();
      expect([starts.length - before, stopped]).toEqual([1, false]);
      // The start ends at its next step, cancelled, which is no failure.
      starts[before]!.reject(new SyncStartCancelledError());
      await expect(first).resolves.toBeUndefined();
      await stopping;
      await vi.waitFor(() => expect(starts).toHaveLength(before + 2));
      starts[before + 1]!.resolve();
      await second;
      expect(wiring.session(next.id)).toBe(starts[before + 1]!.session);
      await wiring.stopSync(next.id);
    }
    expect(history.forSource(source.id)).toEqual([]);

    // A start that answered just as the folder stopped: its session is stopped, not kept.
    const late = wiring.startSync(current());
    await tick();
    const last = starts.at(-1)!;
    last.resolve();
    await wiring.stopSync(source.id);
    expect(last.session.stop).toHaveBeenCalled();
    await late;
    expect(wiring.session(source.id)).toBeUndefined();

    // An overtaken start that fails is silent.
    void wiring.stopSync(source.id);
    const third = wiring.startSync(current());
    await tick();
    void wiring.stopSync(source.id);
    starts.at(-1)!.reject(new Error("socket closed"));
    await expect(third).resolves.toBeUndefined();
    expect(history.forSource(source.id)).toEqual([]);
  });

  it("records a failed start, stops the folder and shows the failure unless a sync error shows it already", async () => {
    bind(source);
    autoStart = false;
    const failing = wiring.startSync(current());
    await tick();
    starts[0]!.reject(new Error("no route"));
    await expect(failing).rejects.toThrow("no route");
    expect(history.last(source.id)).toMatchObject({ kind: "error", message: "no route", terminal: false, workspaceId: "w1" });
    expect(wiring.isStarted(source.id)).toBe(false);
    expect(wiring.pendingChanges().has(source.id)).toBe(false);

    wiring.restartSyncAll();
    await tick();
    starts[1]!.reject(new Error("still no route"));
    await tick();
    expect(actionErrors).toEqual(["still no route"]);

    wiring.restartSyncAll();
    await tick();
    starts[2]!.start.onStatus("error", { message: "refused", terminal: true, closeCode: 1008 });
    starts[2]!.reject(new Error("refused"));
    await tick();
    expect(actionErrors).toEqual(["still no route"]);
    expect(wiring.syncErrors().get(source.id)).toEqual({ message: "refused", terminal: true, closeCode: 1008, at: 1000 });
    expect(toasts.map((toast) => toast.id)).toEqual([`sync-error-${source.id}`]);
  });
});

describe("status bookkeeping", () => {
  it("shows an unconfirmed online folder as syncing and the worst status overall", async () => {
    const other = (await store.addFolder(`${root}/Other`)).source;
    shell.facilities.fs.mkdir(`${root}/Other`, true);
    bind(source);
    bind(other, "w2");
    await wiring.startSync(current());
    await wiring.startSync(store.findSource(other.id)!);
    const label = () => traySyncLabelKey(displayedSyncStatuses(wiring.connectionStatuses(), wiring.pendingChanges()));
    const [a, b] = starts;
    const cases: [() => void, string][] = [
      [() => a!.start.onStatus("online"), "app.sync.syncing"],
      [() => a!.start.onPendingChange(false), "app.sync.synced"],
      [() => b!.start.onStatus("connecting"), "app.sync.syncing"],
      [() => b!.start.onStatus("error", { message: "down", terminal: false }), "app.sync.attention"],
      [() => b!.start.onStatus("online"), "app.sync.syncing"],
    ];
    for (const [step, expected] of cases) {
      step();
      expect(label()).toBe(expected);
    }
    // The error came and went: the log says so and the error entry is gone.
    expect(history.forSource(other.id).map((entry) => entry.kind)).toEqual(["error", "recovered"]);
    expect(wiring.syncErrors().has(other.id)).toBe(false);
    await wiring.stopAllSync();
    expect(label()).toBe("app.sync.off");
  });

  it("gives a remote change only to the open note at exactly that path, merged with unsaved typing", async () => {
    shell.facilities.fs.put(`${notes}/dir/a.md`, "Other\n");
    await store.refreshSource(current());
    bind(source);
    await wiring.startSync(current());
    await p.openNote(current(), { name: "a.md", relativePath: "a.md" });
    const report = starts[0]!.start.onNoteContent;
    report("dir/a.md", "Elsewhere\n");
    report("A.md", "Case\n");
    expect(p.editorText()).toBe("Alpha\n");
    report("a.md", "Remote\n");
    expect(p.editorText()).toBe("Remote\n");
    expect(p.savedText()).toBe("Alpha\n");
    p.setEditorText("Remote\nmine\n");
    report("a.md", "Remote 2\n");
    expect(p.editorText()).toBe("Remote 2\n|Remote\nmine\n");
    expect(p.crdtText()).toBe("Remote 2\n");
  });
});

describe("account", () => {
  it("signs in, names bindings after their workspaces and starts every linked folder", async () => {
    signedIn = { email: null, device: null };
    bind(source, "w1", { workspaceName: "old name" });
    remote.workspaces = [workspace("w1", "Renamed")];
    await wiring.signInAndSync("me@example.test", "password");
    expect(calls).toEqual(["signIn"]);
    expect(wiring.workspaces()).toEqual(remote.workspaces);
    expect(wiring.devices()).toEqual(remote.devices);
    expect(current().sync?.workspaceName).toBe("Renamed");
    expect(wiring.session(source.id)).toBeDefined();
  });

  it("starts the linked folders once the service has answered for a session stored while offline", async () => {
    bind(source);
    let answer = () => undefined as void;
    sessionChecked = new Promise<void>((resolve) => (answer = resolve));
    signedIn = { email: null, device, offline: true };
    await wiring.startSyncAtStartUp();
    await tick();
    expect(starts).toHaveLength(0);
    signedIn = { email: "me@example.test", device };
    answer();
    await vi.waitFor(() => expect(starts).toHaveLength(1));
    expect(wiring.workspaces()).toEqual(remote.workspaces);
  });

  it("starts the linked folders at start-up even when the workspaces cannot be listed", async () => {
    bind(source);
    api.workspaces.list.mockRejectedValueOnce(new Error("Load failed"));
    await wiring.startSyncAtStartUp();
    expect(actionErrors).toEqual(["Load failed"]);
    expect(starts).toHaveLength(1);
  });

  it("signs out after the sessions stopped, with workspaces, devices, times and the history gone", async () => {
    bind(source);
    await wiring.startSyncAfterSignIn();
    starts[0]!.start.onPendingChange(false);
    history.record(source.id, { kind: "merged", path: "a.md" });
    await wiring.signOutAndStopSync();
    expect(calls).toEqual(["session.stop", "signOut"]);
    expect(wiring.workspaces()).toEqual([]);
    expect(wiring.devices()).toEqual([]);
    expect(wiring.lastSyncedAt().size).toBe(0);
    expect(history.forSource(source.id)).toEqual([]);
    expect(wiring.sessionSourceIds().size).toBe(0);
  });

  it("cancels a start still running on sign-out, and signs out only once it has ended", async () => {
    bind(source);
    autoStart = false;
    const starting = wiring.startSync(current());
    await tick();
    const signedOut = wiring.signOutAndStopSync();
    expect(starts[0]!.start.signal.aborted).toBe(true);
    await tick();
    // The first reconcile may still be changing files: the credential stays until it ends.
    expect(calls).toEqual([]);
    starts[0]!.reject(new SyncStartCancelledError());
    await signedOut;
    expect(calls).toEqual(["signOut"]);
    await expect(starting).resolves.toBeUndefined();
  });

  it.each([
    ["listed as revoked", () => (remote.devices = [{ id: "dev-1", name: "Here", platform: "linux", revokedAt: 5 }])],
    ["no longer listed", () => (remote.devices = [{ id: "dev-2", name: "Other", platform: "linux" }])],
  ])("a device removed from the account elsewhere (%s) is signed out and told so; folders and notes stay", async (_, revoke) => {
    bind(source);
    await wiring.startSyncAfterSignIn();
    revoke();
    starts[0]!.start.onStatus("error", { message: "device revoked", terminal: true, closeCode: 1008 });
    await vi.waitFor(() => expect(toasts.map((toast) => toast.id)).toEqual(["device-removed"]));
    expect(calls).toEqual(["session.stop", "signOut"]);
    expect(wiring.sessionSourceIds().size).toBe(0);
    expect(current().sync?.workspaceId).toBe("w1");
    expect(shell.facilities.fs.text(`${notes}/a.md`)).toBe("Alpha\n");
  });

  it("a connection that gives up while the device is still listed, or the list cannot be read, asks for attention only", async () => {
    bind(source);
    await wiring.startSyncAfterSignIn();
    starts[0]!.start.onStatus("error", { message: "workspace deleted", terminal: true, closeCode: 1008 });
    api.devices.list.mockRejectedValueOnce(new Error("offline"));
    starts[0]!.start.onStatus("error", { message: "refused", terminal: true, closeCode: 1008 });
    await vi.waitFor(() => expect(toasts).toHaveLength(2));
    expect(toasts.map((toast) => toast.description)).toEqual(["workspace deleted", "refused"]);
    expect(calls).toEqual([]);
    expect(signedIn.email).toBe("me@example.test");
  });

  it("revoking this device signs out; revoking another reloads the list", async () => {
    await wiring.revokeDevice({ id: "dev-2", name: "Old", platform: "macos" });
    expect(api.devices.revoke).toHaveBeenLastCalledWith({ deviceId: "dev-2" });
    expect(wiring.devices()).toEqual(remote.devices);
    expect(calls).toEqual([]);
    await wiring.revokeDevice({ id: "dev-1", name: "Here", platform: "macos" });
    expect(calls).toEqual(["signOut"]);
    api.devices.revoke.mockRejectedValueOnce(new Error("offline"));
    await wiring.revokeDevice({ id: "dev-3", name: "x", platform: "macos" });
    expect(actionErrors).toEqual(["offline"]);
  });
});

describe("connecting a folder", () => {
  it("refuses with the first reason that applies", async () => {
    const pinnedPath = `${root}/pinned.md`;
    shell.facilities.fs.put(pinnedPath, "x");
    const pinned = (await store.addFile(pinnedPath)).source;
    const inner = (await store.addFolder(`${notes}/dir`)).source;
    const cases: [() => void, LibrarySource, string | undefined][] = [
      [() => (signedIn = { email: null, device: null }), pinned, SIGN_IN_TO_CONNECT],
      [() => (signedIn = { email: "me@example.test", device: null }), pinned, REGISTER_DEVICE_TO_CONNECT],
      [() => (signedIn.device = device), pinned, ONLY_FOLDERS_CONNECT],
      [() => undefined, inner, FOLDER_UNAVAILABLE],
      [() => bind(source), current(), undefined],
    ];
    for (const [arrange, target, message] of cases) {
      arrange();
      if (message) expect(() => wiring.assertFolderCanConnect(target), message).toThrow(message);
      else expect(() => wiring.assertFolderCanConnect(target)).not.toThrow();
    }
    // The folder inside a connected one overlaps it once it is listed.
    shell.facilities.fs.mkdir(`${notes}/dir`, true);
    await store.refreshSource(inner);
    expect(() => wiring.assertFolderCanConnect(store.findSource(inner.id)!)).toThrow(overlappingFolderMessage("Notes"));
  });

  it("reads the snapshot page by page, live notes before deleted ones, until a last page", async () => {
    const note = (id: string): SnapshotNote => ({ docId: id, relativePath: `${id}.md`, markdown: "", contentHash: "0", deletedAt: null });
    remote.pages = [
      { notes: [note("a")], deleted: [note("b")], incomplete: true, nextCursor: "c1" },
      { notes: [note("c")], deleted: [], incomplete: false, nextCursor: "c2" },
      { notes: [note("never")], deleted: [], incomplete: false },
    ];
    expect((await wiring.loadWorkspaceSnapshot("w1")).map((n) => n.docId)).toEqual(["a", "b", "c"]);
    expect((api.mobile.workspaceSnapshot.mock.calls as unknown[][]).map((call) => call[0])).toEqual([
      { workspaceId: "w1", includeDeleted: true },
      { workspaceId: "w1", cursor: "c1", includeDeleted: true },
    ]);
    remote.pages = [{ notes: [note("d")], deleted: [], incomplete: true }];
    expect((await wiring.loadWorkspaceSnapshot("w1")).map((n) => n.docId)).toEqual(["d"]);
  });

  it("changes nothing when the plan changed since it was reviewed", async () => {
    const reviewed = await wiring.compareLink(current(), workspace("w2"));
    shell.facilities.fs.put(`${notes}/new.md`, "New\n");
    const failure = await wiring.confirmLink(current(), { kind: "connect", workspaceId: "w2" }, reviewed, "cloud").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LinkPlanChangedError);
    expect((failure as LinkPlanChangedError).refreshedItems.map((item) => item.path)).toEqual(["a.md", "new.md"]);
    expect(current().sync).toBeUndefined();
    expect(starts).toHaveLength(0);
  });

  it("leaves notes sync never writes or takes out of the plan", async () => {
    shell.facilities.fs.put(`${notes}/.obsidian/local.md`, "Local\n");
    const note = (relativePath: string): SnapshotNote => ({ docId: `automerge:${relativePath}`, relativePath, markdown: "x\n", contentHash: "x", deletedAt: null });
    remote.pages = [{ notes: [note("run.sh"), note(".git/hooks/x.md"), note("node_modules/a.md"), note("b.md")], deleted: [], incomplete: false }];
    const items = await wiring.compareLink(current(), workspace("w2"));
    expect(items.map((item) => [item.kind, item.path])).toEqual([
      ["local-only", "a.md"],
      ["cloud-only", "b.md"],
    ]);
  });

  it("keeps both sides of a conflict, binds the folder and starts it", async () => {
    const cloud: SnapshotNote = { docId: "automerge:d1", relativePath: "a.md", markdown: "Cloud\n", contentHash: "x", deletedAt: null };
    remote.pages = [{ notes: [cloud], deleted: [], incomplete: false }];
    const items = await wiring.compareLink(current(), workspace("w2"));
    expect(items.map((item) => item.kind)).toEqual(["conflict"]);
    remote.pages = [{ notes: [cloud], deleted: [], incomplete: false }];
    await wiring.confirmLink(current(), { kind: "connect", workspaceId: "w2" }, items, "cloud");
    expect(shell.facilities.fs.exists(`${notes}/a.md`)).toBe(false);
    expect(shell.facilities.fs.text(`${notes}/${items[0]!.localCopyPath}`)).toBe("Alpha\n");
    expect(current().sync).toEqual({ workspaceId: "w2", indexDocUrl: "automerge:w2", workspaceName: "w2", firstLink: false });
    expect(starts).toHaveLength(1);
    expect(starts[0]!.start.source.sync?.firstLink).toBe(true);
  });

  it("keeps the open note's unsaved edits in this computer's copy and moves the note there, in a folder written only on save", async () => {
    store.setFileWrites(source.id, "manual");
    await p.openNote(current(), { name: "a.md", relativePath: "a.md" });
    p.setEditorText("Alpha local edit\n");
    const cloud: SnapshotNote = { docId: "automerge:d1", relativePath: "a.md", markdown: "Cloud\n", contentHash: "x", deletedAt: null };
    remote.pages = [{ notes: [cloud], deleted: [], incomplete: false }];
    const items = await wiring.compareLink(current(), workspace("w2"));
    remote.pages = [{ notes: [cloud], deleted: [], incomplete: false }];
    await wiring.confirmLink(current(), { kind: "connect", workspaceId: "w2" }, items, "cloud");
    const copy = items[0]!.localCopyPath!;
    expect(shell.facilities.fs.text(`${notes}/${copy}`)).toBe("Alpha local edit\n");
    expect(p.activeRef()).toEqual({ sourceId: source.id, relativePath: copy });
    expect(p.isDirty()).toBe(false);
  });

  it("reuses the workspace a failed first attempt created, and keeps or sets the first-link flag", async () => {
    autoStart = false;
    const attempt = wiring.confirmLink(current(), { kind: "create" }, [], "cloud");
    await vi.waitFor(() => expect(starts).toHaveLength(1));
    starts[0]!.reject(new Error("offline"));
    await expect(attempt).rejects.toThrow("offline");
    expect(api.workspaces.create).toHaveBeenCalledTimes(1);
    expect(current().sync).toMatchObject({ workspaceId: "w-Notes", firstLink: true });

    autoStart = true;
    await wiring.confirmLink(current(), { kind: "create" }, [], "cloud");
    expect(api.workspaces.create).toHaveBeenCalledTimes(1);
    expect(starts[1]!.start.source.sync).toMatchObject({ workspaceId: "w-Notes", firstLink: true });

    // Linked elsewhere: the running session stops and the new link starts fresh.
    const items: LinkPlanItem[] = await wiring.compareLink(current(), workspace("w1"));
    await wiring.confirmLink(current(), { kind: "connect", workspaceId: "w1" }, items, "cloud");
    expect(starts[1]!.session.stop).toHaveBeenCalled();
    expect(starts[2]!.start.source.sync).toMatchObject({ workspaceId: "w1", firstLink: true });
  });
});

describe("workspaces, deleted notes and versions", () => {
  it("deleting a workspace disconnects its folders and keeps their files", async () => {
    bind(source);
    await wiring.startSync(current());
    starts[0]!.start.onDeletedChange([{ docId: "d", relativePath: "x.md", deletedAt: 1 }]);
    await wiring.deleteWorkspace(workspace("w1"));
    expect(current().sync).toBeUndefined();
    expect(wiring.deletedNotesBySource().size).toBe(0);
    expect(wiring.session(source.id)).toBeUndefined();
    expect(shell.facilities.fs.text(`${notes}/a.md`)).toBe("Alpha\n");
  });

  it("restores a deleted note only through a running session", async () => {
    bind(source);
    await wiring.restoreDeletedNote(source.id, "d");
    expect(actionErrors).toEqual(["Connect this workspace before restoring its notes."]);
    await wiring.startSync(current());
    await wiring.restoreDeletedNote(source.id, "d");
    expect(starts[0]!.session.restoreNote).toHaveBeenCalledWith("d");
  });

  it("checkpoints an explicit save of a synced note and warns only when the version is too large", async () => {
    // Opened before its folder was linked: the open note's record has no binding.
    await p.openNote(current(), { name: "a.md", relativePath: "a.md" });
    bind(source);
    await wiring.startSync(current());
    await p.saveWithCheckpoint();
    expect(api.versions.checkpoint).not.toHaveBeenCalled();
    starts[0]!.session.docs.set("a.md", "automerge:d1");
    const cases: [unknown, number][] = [
      [undefined, 0],
      [Object.assign(new Error("boom"), { code: "INTERNAL_SERVER_ERROR" }), 0],
      [Object.assign(new Error("big"), { code: "PAYLOAD_TOO_LARGE" }), 1],
    ];
    for (const [failure, warnings] of cases) {
      toasts = [];
      if (failure) api.versions.checkpoint.mockRejectedValueOnce(failure);
      await p.saveWithCheckpoint();
      await tick();
      expect(toasts).toHaveLength(warnings);
    }
    expect(api.versions.checkpoint).toHaveBeenLastCalledWith({ workspaceId: "w1", docId: "automerge:d1", markdown: "Alpha\n" });
  });

  it("restores a version only after the current text is kept as a checkpoint", async () => {
    bind(source);
    await wiring.startSync(current());
    const versions = createVersionHistoryService({ account: { api: api as never }, documentOf: wiring.documentOf, session: wiring.session });
    expect(versions.targetFor(source.id, "a.md")).toBeUndefined();
    const session = starts[0]!.session;
    session.docs.set("a.md", "automerge:d1");
    const replaced = vi.spyOn(session, "replaceNoteContentDurably");
    const target = versions.targetFor(source.id, "a.md")!;
    expect(target).toMatchObject({ workspaceId: "w1", docId: "automerge:d1" });

    api.versions.checkpoint.mockRejectedValueOnce(new Error("offline"));
    await expect(versions.restoreVersion(target, "Current\n", "Old\n")).rejects.toThrow("offline");
    expect(replaced).not.toHaveBeenCalled();

    await versions.restoreVersion(target, "Current\n", "Old\n");
    expect(api.versions.checkpoint).toHaveBeenLastCalledWith({ workspaceId: "w1", docId: "automerge:d1", markdown: "Current\n" });
    expect(replaced).toHaveBeenCalledWith("a.md", "Old\n");

    await wiring.stopSync(source.id);
    await expect(versions.restoreVersion(target, "Current\n", "Old\n")).rejects.toThrow("Nothing was changed.");
    expect(replaced).toHaveBeenCalledTimes(1);
  });
});
