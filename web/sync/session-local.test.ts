// The session's own timing and modes, on one device with a repository and
// no network: the external-change debounce, manual file writes, and the
// durable replace with its rollback. Changes made straight on the
// repository stand for changes that came from elsewhere.
import { next as A } from "@automerge/automerge";
import { encodeHeads, type DocHandle, type Repo } from "@automerge/automerge-repo";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFileAdapter } from "../library/file-adapter";
import type { FileWritesMode, LibrarySource } from "../library/state";
import { createNodePort } from "../library/testing/node-port";
import { createRepo, type WorkspaceConnection } from "./connection";
import { SyncStartCancelledError } from "./cancel";
import type { SyncEvent } from "./materialize";
import { NOTE_UNAVAILABLE_MESSAGE, startWorkspaceSync, EXTERNAL_CHANGE_DELAY_MS, type MapPort } from "./session";

let temp: string;
beforeEach(() => {
  temp = mkdtempSync(join(tmpdir(), "tarnel-session-local-"));
});
afterEach(() => {
  vi.useRealTimers();
  rmSync(temp, { recursive: true, force: true });
});

async function until(condition: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

/** `again`: the same device starting again, with the repository and index of a session before. */
async function startLocal(
  files: Record<string, string>,
  fileWrites?: FileWritesMode,
  again?: { repo: Repo; index: DocHandle<{ notes: Record<string, unknown> }> },
) {
  const folder = join(temp, "notes");
  mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
  const port = createNodePort({ appDataDir: join(temp, "app"), trashDir: join(temp, "Trash") });
  let scans = 0;
  const readDir = port.readDir.bind(port);
  port.readDir = (path) => {
    if (path === folder) scans += 1;
    return readDir(path);
  };
  // The map's writes can be made to fail once, counted, or held for good (a crash).
  const mapPort: MapPort & { failNextWrite: Error | null; writes: number; hold: boolean } = {
    failNextWrite: null,
    writes: 0,
    hold: false,
    appDataDir: port.appDataDir,
    exists: port.exists,
    readTextFile: port.readTextFile,
    mkdir: port.mkdir,
    writeTextFile: async (...args) => {
      if (mapPort.hold) await new Promise(() => undefined);
      mapPort.writes += 1;
      const failure = mapPort.failNextWrite;
      mapPort.failNextWrite = null;
      if (failure) throw failure;
      return port.writeTextFile(...args);
    },
  };
  const repo = again?.repo ?? createRepo({});
  const index = again?.index ?? repo.create<{ notes: Record<string, unknown> }>({ notes: {} });
  const connection: WorkspaceConnection = {
    repo,
    ready: Promise.resolve(),
    serverStorageId: Promise.resolve("server-storage"),
    disconnect: () => undefined,
  };
  const source: LibrarySource = {
    id: "local",
    path: folder,
    kind: "folder",
    name: "local",
    fileWrites,
    sync: { workspaceId: "w-local", indexDocUrl: index.url, firstLink: again === undefined },
  };
  const content: [string, string][] = [];
  const events: SyncEvent[] = [];
  let pending = true;
  const session = await startWorkspaceSync({
    adapter: createFileAdapter(port),
    source,
    connection,
    port: mapPort,
    onNoteContent: (path, markdown) => content.push([path, markdown]),
    onEvent: (event) => events.push(event),
    onPendingChange: (value) => (pending = value),
    // No service answers for the index here.
    indexPatienceMs: 0,
  });
  const handleOf = (path: string) => repo.find<{ markdown: string }>(session.docIdForPath(path) as never);
  const editElsewhere = (handle: DocHandle<{ markdown: string }>, text: string) =>
    handle.change((doc) => A.updateText(doc, ["markdown"], text));
  /** Notes created elsewhere, each listed by an index change of its own. */
  const arriveFromElsewhere = (count: number, text: (n: number) => string) => {
    for (let n = 0; n < count; n++) {
      const note = repo.create({ markdown: text(n), file: { id: `r${n}.md`, relativePath: `r${n}.md` } });
      index.change((doc) => void (doc.notes[note.url] = { relativePath: `r${n}.md` }));
    }
  };
  return {
    session,
    repo,
    index,
    folder,
    content,
    events,
    mapPort,
    arriveFromElsewhere,
    scans: () => scans,
    read: (name: string) => readFileSync(join(folder, name), "utf8"),
    write: (name: string, text: string) => writeFileSync(join(folder, name), text),
    mapFile: () => readFileSync(join(temp, "app", "materialized", "w-local.json"), "utf8"),
    handleOf,
    editElsewhere,
    pending: () => pending,
  };
}

describe("changes on disk", () => {
  it("reconciles once, 200 ms after the last of several reports", async () => {
    const local = await startLocal({ "a.md": "a\n" });
    local.write("b.md", "b\n");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const before = local.scans();
    for (let i = 0; i < 3; i++) {
      local.session.notifyExternalChange();
      if (i < 2) await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS - 1);
    expect(local.scans()).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await until(() => local.session.docIdForPath("b.md") !== undefined, "the new note");
    expect(local.scans()).toBe(before + 1);
    await local.session.stop();
  });

  it("starts no reconcile for a report pending when the session stops", async () => {
    const local = await startLocal({ "a.md": "a\n" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const before = local.scans();
    local.session.notifyExternalChange();
    await local.session.stop();
    await vi.advanceTimersByTimeAsync(EXTERNAL_CHANGE_DELAY_MS * 2);
    expect(local.scans()).toBe(before);
  });
});

describe("stopping a start", () => {
  it("ends a start still waiting for the network at once, and its connection with it", async () => {
    const stop = new AbortController();
    const disconnect = vi.fn();
    const never = new Promise<never>(() => undefined);
    const starting = startWorkspaceSync({
      adapter: createFileAdapter(createNodePort({ appDataDir: join(temp, "app"), trashDir: join(temp, "Trash") })),
      source: { id: "offline", path: temp, kind: "folder", name: "offline", sync: { workspaceId: "w", indexDocUrl: "automerge:none" } },
      connection: { repo: createRepo({}), ready: never, serverStorageId: never, disconnect },
      port: createNodePort({ appDataDir: join(temp, "app"), trashDir: join(temp, "Trash") }),
      signal: stop.signal,
    });
    stop.abort();
    await expect(starting).rejects.toThrow(SyncStartCancelledError);
    expect(disconnect).toHaveBeenCalled();
  });
});

describe("manual file writes", () => {
  it("leaves files alone until saved, and writes every changed note before switching to auto", async () => {
    const local = await startLocal({ "n.md": "one\n", "m.md": "same\n" }, "manual");
    const handle = await local.handleOf("n.md");

    local.editElsewhere(handle, "two\n");
    // The editor hears of it at once; the file waits for a save.
    expect(local.content).toContainEqual(["n.md", "two\n"]);
    await local.session.materializeFiles();
    expect(local.read("n.md")).toBe("two\n");

    local.editElsewhere(handle, "three\n");
    await local.session.updateNoteContent("m.md", "same\n");
    expect(local.read("n.md")).toBe("two\n");
    // The switch lands only after every document is on disk.
    await local.session.setFileWrites("auto");
    expect(local.read("n.md")).toBe("three\n");
    expect(local.read("m.md")).toBe("same\n");

    local.editElsewhere(handle, "four\n");
    await until(() => local.read("n.md") === "four\n", "the automatic write");

    await local.session.setFileWrites("manual");
    local.editElsewhere(handle, "five\n");
    await local.session.updateNoteContent("m.md", "same\n");
    expect(local.read("n.md")).toBe("four\n");
    await local.session.stop();
  });
});

describe("waiting for the service to hold this device's changes", () => {
  type Local = Awaited<ReturnType<typeof startLocal>>;
  /** The service says it holds these heads of the document, as the repository records its word. */
  const report = (handle: DocHandle<unknown>, heads: string[]) =>
    handle.setSyncInfo("server-storage" as never, { lastHeads: heads as never, lastSyncTimestamp: Date.now() });
  // The service names its heads in a message of their own (the first of a
  // connection, before it knows what this device holds) and sends the
  // changes after; its heads do not change when they arrive, so it says
  // nothing more. Here another device built on this device's change, so the
  // heads named are that device's.
  const cases: [string, "note" | "index", (local: Local) => Promise<void>, (doc: never) => void, (local: Local) => boolean][] = [
    [
      "an edit of a note",
      "note",
      (local) => local.session.updateNoteContent("n.md", "two\n"),
      (doc: { markdown: string }) => A.updateText(doc, ["markdown"], "three\n"),
      (local) => local.read("n.md") === "three\n",
    ],
    [
      "a rename in the index",
      "index",
      (local) => local.session.renameNote("n.md", "m.md"),
      (doc: { notes: Record<string, { relativePath: string }> }) => {
        for (const entry of Object.values(doc.notes)) entry.relativePath = "k.md";
      },
      (local) => existsSync(join(local.folder, "k.md")) && !existsSync(join(local.folder, "m.md")),
    ],
  ];
  it.each(cases)(
    "%s: ends once the document holds heads the service named before it sent their changes",
    async (_, which, changeHere, changeElsewhere, filesRight) => {
      const local = await startLocal({ "n.md": "one\n" });
      const docs = { note: (await local.handleOf("n.md")) as DocHandle<unknown>, index: local.index as DocHandle<unknown> };
      for (const handle of Object.values(docs)) report(handle, handle.heads());
      await until(() => !local.pending(), "the first confirmation");
      await changeHere(local);
      expect(local.pending()).toBe(true);
      const handle = docs[which];
      for (const other of Object.values(docs)) if (other !== handle) report(other, other.heads());
      const elsewhere = A.change(A.load<never>(A.save(handle.doc() as never)), changeElsewhere);
      report(handle, encodeHeads(A.getHeads(elsewhere)));
      // Nothing can tell yet whether those heads hold this device's change.
      expect(local.pending()).toBe(true);
      handle.update((doc) => A.merge(doc as never, elsewhere));
      await until(() => !local.pending(), "the wait for the service to end");
      await until(() => filesRight(local), "the change from elsewhere in the folder");
      await local.session.stop();
    },
  );

  it("ends for a document this device had at older heads than the service's once the newer changes arrive", async () => {
    // A device back after a while: its copy of a note is older than the service's.
    const local = await startLocal({ "n.md": "one\n" });
    const note = (await local.handleOf("n.md")) as DocHandle<unknown>;
    report(local.index as DocHandle<unknown>, local.index.heads());
    expect(local.pending()).toBe(true);
    const elsewhere = A.change(A.load<{ markdown: string }>(A.save(note.doc() as never)), (doc) => A.updateText(doc, ["markdown"], "newer\n"));
    report(note, encodeHeads(A.getHeads(elsewhere)));
    expect(local.pending()).toBe(true);
    note.update((doc) => A.merge(doc as never, elsewhere as never));
    await until(() => !local.pending(), "the wait for the service to end");
    await until(() => local.read("n.md") === "newer\n", "the newer text in the file");
    await local.session.stop();
  });
});

describe("replacing a note durably", () => {
  it("writes file, document and map, and tells the editor once", async () => {
    const local = await startLocal({ "n.md": "current\n" });
    const handle = await local.handleOf("n.md");
    await local.session.replaceNoteContentDurably("n.md", "restored\n");
    expect(local.read("n.md")).toBe("restored\n");
    expect(handle.doc().markdown).toBe("restored\n");
    expect(local.session.isSelfWrite("n.md", "restored\n")).toBe(true);
    expect(local.mapFile()).toContain(handle.url);
    expect(local.content.filter(([, text]) => text === "restored\n")).toEqual([["n.md", "restored\n"]]);
    await expect(local.session.replaceNoteContentDurably("missing.md", "x\n")).rejects.toThrow(NOTE_UNAVAILABLE_MESSAGE);
    await local.session.stop();
  });

  it("puts file, document and map back when the map cannot be saved", async () => {
    const local = await startLocal({ "n.md": "current\n" });
    const handle = await local.handleOf("n.md");
    const mapBefore = local.mapFile();
    local.mapPort.failNextWrite = new Error("disk full");
    await expect(local.session.replaceNoteContentDurably("n.md", "restored\n")).rejects.toThrow("disk full");
    expect(local.read("n.md")).toBe("current\n");
    expect(handle.doc().markdown).toBe("current\n");
    expect(local.mapFile()).toBe(mapBefore);
    expect(local.session.isSelfWrite("n.md", "current\n")).toBe(true);
    expect(local.content.some(([, text]) => text === "restored\n")).toBe(false);
    // The session goes on.
    await local.session.replaceNoteContentDurably("n.md", "restored\n");
    expect(local.read("n.md")).toBe("restored\n");
    await local.session.stop();
  });
});

describe("saving the map", () => {
  it("saves once for a run of changes, and reports each done only once the saved map holds it", async () => {
    const files = Object.fromEntries(Array.from({ length: 40 }, (_, n) => [`n${n}.md`, `note ${n}\n`]));
    const local = await startLocal(files);
    const before = local.mapPort.writes;
    const savedWhenDone: boolean[] = [];
    await Promise.all(
      Array.from({ length: 40 }, (_, n) =>
        local.session.renameNote(`n${n}.md`, `m${n}.md`).then(() => savedWhenDone.push(local.mapFile().includes(`"m${n}.md"`))),
      ),
    );
    expect(savedWhenDone).toEqual(Array(40).fill(true));
    expect(readdirSync(local.folder).sort()).toEqual(Array.from({ length: 40 }, (_, n) => `m${n}.md`).sort());
    // One save per rename was 40 writes of the whole map.
    expect(local.mapPort.writes - before).toBeLessThan(10);
    // A save that fails reports the tasks that waited for it as failed; the next one saves it all.
    local.mapPort.failNextWrite = new Error("disk full");
    await expect(local.session.renameNote("m0.md", "k0.md")).rejects.toThrow("disk full");
    await local.session.renameNote("m1.md", "k1.md");
    expect(local.mapFile()).toContain('"k0.md"');
    expect(local.mapFile()).toContain('"k1.md"');
    await local.session.stop();
  });

  it("loses nothing when the app ends after notes reached their files but before the map was saved", async () => {
    const local = await startLocal({ "mine.md": "mine\n" });
    local.mapPort.hold = true;
    local.arriveFromElsewhere(30, (n) => `from elsewhere ${n}\n`);
    await until(() => Array.from({ length: 30 }, (_, n) => `r${n}.md`).every((name) => existsSync(join(local.folder, name))), "the files");
    const saved = local.mapFile();
    expect(saved).not.toContain("r0.md");
    const texts = () => Object.fromEntries(readdirSync(local.folder).map((name) => [name, local.read(name)]));
    const onDisk = texts();

    // The same device starts again from what reached its disk (the old session never ends).
    const again = await startLocal({}, undefined, { repo: local.repo, index: local.index });
    expect(texts()).toEqual(onDisk);
    expect(again.events).toEqual([]);
    for (let n = 0; n < 30; n++) {
      const handle = await again.handleOf(`r${n}.md`);
      expect(handle.doc().markdown).toBe(`from elsewhere ${n}\n`);
      expect(again.session.isSelfWrite(`r${n}.md`, `from elsewhere ${n}\n`)).toBe(true);
    }
    expect(Object.keys(local.index.doc().notes)).toHaveLength(31);
    expect(again.mapFile()).toContain("r29.md");
    await again.session.stop();
  });
});
