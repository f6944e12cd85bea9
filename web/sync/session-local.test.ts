// The session's own timing and modes, on one device with a repository and
// no network: the external-change debounce, manual file writes, and the
// durable replace with its rollback. Changes made straight on the
// repository stand for changes that came from elsewhere.
import { next as A } from "@automerge/automerge";
import type { DocHandle } from "@automerge/automerge-repo";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFileAdapter } from "../library/file-adapter";
import type { FileWritesMode, LibrarySource } from "../library/state";
import { createNodePort } from "../library/testing/node-port";
import { createRepo, type WorkspaceConnection } from "./connection";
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

async function startLocal(files: Record<string, string>, fileWrites?: FileWritesMode) {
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
  // The map's writes can be made to fail once.
  const mapPort: MapPort & { failNextWrite: Error | null } = {
    failNextWrite: null,
    appDataDir: port.appDataDir,
    exists: port.exists,
    readTextFile: port.readTextFile,
    mkdir: port.mkdir,
    writeTextFile: async (...args) => {
      const failure = mapPort.failNextWrite;
      mapPort.failNextWrite = null;
      if (failure) throw failure;
      return port.writeTextFile(...args);
    },
  };
  const repo = createRepo({});
  const index = repo.create<{ notes: Record<string, unknown> }>({ notes: {} });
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
    sync: { workspaceId: "w-local", indexDocUrl: index.url, firstLink: true },
  };
  const content: [string, string][] = [];
  const session = await startWorkspaceSync({
    adapter: createFileAdapter(port),
    source,
    connection,
    port: mapPort,
    onNoteContent: (path, markdown) => content.push([path, markdown]),
  });
  const handleOf = (path: string) => repo.find<{ markdown: string }>(session.docIdForPath(path) as never);
  const editElsewhere = (handle: DocHandle<{ markdown: string }>, text: string) =>
    handle.change((doc) => A.updateText(doc, ["markdown"], text));
  return {
    session,
    content,
    mapPort,
    scans: () => scans,
    read: (name: string) => readFileSync(join(folder, name), "utf8"),
    write: (name: string, text: string) => writeFileSync(join(folder, name), text),
    mapFile: () => readFileSync(join(temp, "app", "materialized", "w-local.json"), "utf8"),
    handleOf,
    editElsewhere,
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
