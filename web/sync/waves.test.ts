import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as A from "@automerge/automerge";
import { encodeHeads, Repo, type UrlHeads } from "@automerge/automerge-repo";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createFileAdapter } from "../library/file-adapter";
import { createNodePort } from "../library/testing/node-port";
import { SyncStartCancelledError } from "./cancel";
import { connectWorkspace } from "./connection";
import { createVaultDocs } from "./docs";
import type { WorkspaceIndexDoc } from "./materialize";
import { startWorkspaceSync } from "./session";
import { signedUpAccount } from "./test-support";
import { nodeSocketPort, nodeStorePort } from "./testing/node-sync";
import { createUploadWaves, type UploadWaves, type WaveHandle } from "./waves";

type Listener = (payload: { storageId: string; heads: UrlHeads }) => void;

/** A document with one change, whose service reports arrive when the test says. */
function fakeHandle(text: string, confirmedBy?: string) {
  const doc = A.from({ text });
  const heads = encodeHeads(A.getHeads(doc));
  const listeners = new Set<Listener>();
  /** Listeners to the document's own heads, which never move here. */
  const headsListeners = new Set<unknown>();
  const of = (event: string) => (event === "remote-heads" ? listeners : headsListeners) as Set<unknown>;
  const handle: WaveHandle = {
    heads: () => heads,
    doc: () => doc,
    getSyncInfo: (storageId: string) =>
      storageId === confirmedBy ? { lastHeads: heads } : undefined,
    on: (event: string, listener: unknown) => of(event).add(listener),
    off: (event: string, listener: unknown) => of(event).delete(listener),
  } as WaveHandle;
  return {
    handle,
    listeners,
    headsListeners,
    report: (storageId: string, reported: UrlHeads = heads) =>
      [...listeners].forEach((listener) =>
        listener({ storageId, heads: reported }),
      ),
  };
}

describe("waiting for a wave", () => {
  it("ends once the service's storage holds every document, not before and not on another peer's word", async () => {
    const waves = createUploadWaves({ storageId: "service" });
    const [a, b, c] = [
      fakeHandle("a"),
      fakeHandle("b"),
      fakeHandle("c", "service"),
    ];
    let done = false;
    const waiting = waves
      .held([a.handle, b.handle, c.handle])
      .then(() => (done = true));
    a.report("service");
    b.report("another-peer");
    b.report("service", [] as unknown as UrlHeads);
    await Promise.resolve();
    expect(done).toBe(false);
    b.report("service");
    await waiting;
    expect([a.listeners.size, b.listeners.size, c.listeners.size]).toEqual([
      0, 0, 0,
    ]);
  });

  it("lets go of the documents at once when the start is stopped during a wait", async () => {
    let stop: (error: Error) => void = () => {};
    const stopped = new Promise<never>((_, reject) => (stop = reject));
    const waves = createUploadWaves({
      storageId: "service",
      race: (wait) => Promise.race([wait, stopped]),
    });
    const a = fakeHandle("a");
    const waiting = waves.held([a.handle]);
    expect(a.listeners.size).toBe(1);
    stop(new SyncStartCancelledError());
    await expect(waiting).rejects.toBeInstanceOf(SyncStartCancelledError);
    expect(a.listeners.size + a.headsListeners.size).toBe(0);
  });

  it("stops waiting when the service confirms nothing for a while, and then for good", async () => {
    vi.useFakeTimers();
    try {
      const waves = createUploadWaves({
        storageId: "service",
        patienceMs: 1000,
      });
      const [a, b] = [fakeHandle("a"), fakeHandle("b")];
      let done = false;
      void waves.held([a.handle, b.handle]).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(900);
      a.report("service");
      // A confirmation restarts the patience.
      await vi.advanceTimersByTimeAsync(900);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(200);
      expect(done).toBe(true);
      expect(b.listeners.size).toBe(0);
      // The service went quiet: later waves go at once.
      const next = fakeHandle("c");
      await expect(waves.held([next.handle])).resolves.toBeUndefined();
      expect(next.listeners.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("creating many notes in waves", () => {
  it("waits between waves, never after the last, with every note created so far already listed", async () => {
    const repo = new Repo({});
    const index = repo.create<WorkspaceIndexDoc>({ notes: {} });
    const waits: { wave: number; listed: number }[] = [];
    const waves: UploadWaves = {
      size: 4,
      held: async (handles) =>
        void waits.push({
          wave: handles.length,
          listed: Object.keys(index.doc().notes).length,
        }),
    };
    const items = Array.from({ length: 10 }, (_, n) => ({
      relativePath: `n${n}.md`,
      markdown: `${n}`,
    }));
    const ids = await createVaultDocs(repo, index, new Set(), waves).createMany(
      items,
    );
    expect(waits).toEqual([
      { wave: 4, listed: 4 },
      { wave: 4, listed: 8 },
    ]);
    expect(
      Object.entries(index.doc().notes).map(([id, entry]) => [
        id,
        entry.relativePath,
      ]),
    ).toEqual(ids.map((id, n) => [id, `n${n}.md`]));
  });
});

describe("a first upload in waves against the service", () => {
  let service: StandIn;
  let temp: string;
  beforeAll(async () => {
    service = await startStandIn();
    temp = mkdtempSync(join(tmpdir(), "tarnel-waves-"));
  });
  afterAll(async () => {
    await service.close();
    rmSync(temp, { recursive: true, force: true });
  });

  it("after a stop between waves, the next start uploads the rest with no note lost or listed twice, and remote edits still reach files", async () => {
    const account = await signedUpAccount(service.origin, "w");
    const workspace = await account.api.workspaces.create({ name: "Waves" });
    const credential = account.device()!;
    const folder = join(temp, "notes");
    mkdirSync(folder, { recursive: true });
    const texts = new Map<string, string>(
      Array.from(
        { length: 23 },
        (_, n) => [`n${n}.md`, `# Note ${n}\n`] as const,
      ),
    );
    for (const [path, text] of texts) writeFileSync(join(folder, path), text);
    const port = createNodePort({
      appDataDir: join(temp, "app"),
      trashDir: join(temp, "Trash"),
    });
    const source = {
      id: "w",
      path: folder,
      kind: "folder" as const,
      name: "w",
      sync: {
        workspaceId: workspace.id,
        indexDocUrl: workspace.indexDocUrl,
        firstLink: true,
      },
    };

    function begin(signal?: AbortSignal, onCreate?: (count: number) => void) {
      const connection = connectWorkspace({
        baseUrl: service.origin,
        workspaceId: workspace.id,
        api: account.api,
        deviceId: credential.deviceId,
        deviceSecret: credential.deviceSecret,
        sockets: nodeSocketPort(),
        store: nodeStorePort(join(temp, "app")),
      });
      if (onCreate) {
        const create = connection.repo.create.bind(connection.repo);
        let count = 0;
        connection.repo.create = ((value: never) => (
          onCreate((count += 1)), create(value)
        )) as typeof create;
      }
      let pending = true;
      const started = startWorkspaceSync({
        adapter: createFileAdapter(port),
        source,
        connection,
        port,
        signal,
        uploadWave: 4,
        onPendingChange: (value) => (pending = value),
      });
      return { started, pending: () => pending };
    }

    // Stopped while the second wave is being created: the start ends at the next wait.
    const stop = new AbortController();
    await expect(
      begin(stop.signal, (count) => count === 6 && stop.abort()).started,
    ).rejects.toThrow(SyncStartCancelledError);

    const again = begin();
    const session = await again.started;
    const end = Date.now() + 15_000;
    while (again.pending() && Date.now() < end)
      await new Promise((resolve) => setTimeout(resolve, 20));
    expect(again.pending()).toBe(false);

    const held = await service.controls.notes(workspace.id);
    expect(held.map((note) => note.path).sort()).toEqual(
      [...texts.keys()].sort(),
    );
    for (const note of held) expect(note.markdown).toBe(texts.get(note.path));

    const n3 = held.find((note) => note.path === "n3.md")!;
    await service.controls.updateText(
      workspace.id,
      n3.docId,
      "# Note 3, edited elsewhere\n",
    );
    const until = Date.now() + 10_000;
    while (
      readFileSync(join(folder, "n3.md"), "utf8") !==
        "# Note 3, edited elsewhere\n" &&
      Date.now() < until
    )
      await new Promise((resolve) => setTimeout(resolve, 20));
    expect(readFileSync(join(folder, "n3.md"), "utf8")).toBe(
      "# Note 3, edited elsewhere\n",
    );

    // Once started, a large import waits for nobody: here the service is gone.
    service.controls.refuseSockets(true);
    try {
      for (let n = 0; n < 6; n++)
        writeFileSync(join(folder, `m${n}.md`), `# More ${n}\n`);
      session.notifyExternalChange();
      const imported = Date.now() + 3_000;
      while (
        session.docIdForPath("m5.md") === undefined &&
        Date.now() < imported
      )
        await new Promise((resolve) => setTimeout(resolve, 20));
      expect(session.docIdForPath("m5.md")).toBeDefined();
    } finally {
      service.controls.refuseSockets(false);
    }
    await session.stop();
  });
});
