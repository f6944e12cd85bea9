import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { cbor } from "@automerge/automerge-repo";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createNodePort } from "../library/testing/node-port";
import { createFileWritesMode, loadMaterializedMap, saveMaterializedMap, tryApplyThenCommit } from "./session";
import { SyncSocketAdapter, type SocketMessage, type SyncSocket } from "./socket";
import { createAutomergeStore, KeyValueStorageAdapter } from "./storage";
import { nodeStorePort } from "./testing/node-sync";

let root: string;
beforeEach(() => void (root = mkdtempSync(join(tmpdir(), "tarnel-store-"))));
afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("the repository's storage in the app-data folder", () => {
  it("stores keys as nested files and lists a prefix depth-first", async () => {
    const storage = new KeyValueStorageAdapter(createAutomergeStore(nodeStorePort(root)));
    await storage.save(["doc1", "snapshot", "h1"], new Uint8Array([1]));
    await storage.save(["doc1", "incremental", "h2"], new Uint8Array([2]));
    await storage.save(["storage-adapter-id"], new Uint8Array([3]));
    expect(existsSync(join(root, "automerge", "doc1", "snapshot", "h1"))).toBe(true);
    const range = await storage.loadRange(["doc1"]);
    expect(range.map((chunk) => chunk.key).sort()).toEqual([
      ["doc1", "incremental", "h2"],
      ["doc1", "snapshot", "h1"],
    ]);
    expect(await storage.loadRange(["storage-adapter-id"])).toEqual([{ key: ["storage-adapter-id"], data: new Uint8Array([3]) }]);
    expect(await storage.loadRange(["missing"])).toEqual([]);
    await storage.removeRange(["doc1"]);
    expect(await storage.load(["doc1", "snapshot", "h1"])).toBeUndefined();
  });

  it("makes a key's folder once, and again when it was removed under the store", async () => {
    const port = nodeStorePort(root);
    let mkdirs = 0;
    const store = createAutomergeStore({ ...port, mkdir: (path, options) => ((mkdirs += 1), port.mkdir(path, options)) });
    await store.write(["doc1", "incremental", "h1"], new Uint8Array([1]));
    const afterFirst = mkdirs;
    await store.write(["doc1", "incremental", "h2"], new Uint8Array([2]));
    await store.write(["doc1", "incremental", "h3"], new Uint8Array([3]));
    expect(mkdirs).toBe(afterFirst);
    rmSync(join(root, "automerge", "doc1"), { recursive: true });
    await store.write(["doc1", "incremental", "h4"], new Uint8Array([4]));
    expect(await store.read(["doc1", "incremental", "h4"])).toEqual(new Uint8Array([4]));
    expect(await store.list(["doc1"])).toEqual([["doc1", "incremental", "h4"]]);
  });

  // The repository compacts while it loads and saves, and two compactions of one document
  // can overlap (a timed save and a flush): each removes the older chunks it knew of.
  describe("when a chunk is removed by another compaction meanwhile", () => {
    const chunk = (hash: string) => join(root, "automerge", "doc1", "snapshot", hash);
    /** A port that lets the other compaction remove `hash` just before this call touches it. */
    function racedPort(call: "readFile" | "remove", hash: string) {
      const port = nodeStorePort(root);
      const raced = (path: string) => {
        if (path === chunk(hash)) rmSync(path, { force: true });
      };
      return {
        ...port,
        readFile: (path: string) => (call === "readFile" && raced(path), port.readFile(path)),
        remove: (path: string) => (call === "remove" && raced(path), port.remove(path)),
      };
    }
    async function saved(port: ReturnType<typeof nodeStorePort>) {
      const storage = new KeyValueStorageAdapter(createAutomergeStore(port));
      await storage.save(["doc1", "snapshot", "h1"], new Uint8Array([1]));
      await storage.save(["doc1", "snapshot", "h2"], new Uint8Array([2]));
      return storage;
    }

    it.each([
      ["a load of the range skips a chunk gone after the listing", "readFile", (s: KeyValueStorageAdapter) => s.loadRange(["doc1"]), [{ key: ["doc1", "snapshot", "h2"], data: new Uint8Array([2]) }]],
      ["a load of the chunk finds nothing", "readFile", (s: KeyValueStorageAdapter) => s.load(["doc1", "snapshot", "h1"]), undefined],
      ["a remove of the chunk ends as removed", "remove", (s: KeyValueStorageAdapter) => s.remove(["doc1", "snapshot", "h1"]), undefined],
      ["a remove of the range ends as removed", "remove", async (s: KeyValueStorageAdapter) => (await s.removeRange(["doc1"]), s.loadRange(["doc1"])), []],
    ] as const)("%s", async (_name, call, act, expected) => {
      const storage = await saved(racedPort(call, "h1"));
      expect(await act(storage)).toEqual(expected);
      expect(existsSync(chunk("h1"))).toBe(false);
    });

    it("still reports a read or remove that failed on a chunk that is there", async () => {
      const port = nodeStorePort(root);
      const refused = () => Promise.reject(new Error("Permission denied"));
      const storage = await saved({ ...port, readFile: refused, remove: refused });
      await expect(storage.loadRange(["doc1"])).rejects.toThrow("Permission denied");
      await expect(storage.remove(["doc1", "snapshot", "h1"])).rejects.toThrow("Permission denied");
      expect(existsSync(chunk("h1"))).toBe(true);
    });
  });

  it("refuses key elements that are not one file name", async () => {
    const storage = new KeyValueStorageAdapter(createAutomergeStore(nodeStorePort(join(root, "app"))));
    for (const key of [[".."], ["..", "escape"], ["a/b"], ["a\\b"], [""], ["."], ["n\0"]]) {
      await expect(storage.save(key, new Uint8Array([1]))).rejects.toThrow(/not a single file name/);
    }
    await storage.save(["fine"], new Uint8Array([1]));
    expect(readdirSync(root)).toEqual(["app"]);
    expect(readdirSync(join(root, "app", "automerge"))).toEqual(["fine"]);
  });
});

describe("the materialised map file", () => {
  const port = () => createNodePort({ appDataDir: root, trashDir: join(root, "Trash") });
  const good = {
    "automerge:a": { path: "a.md", hash: "0123456789abcdef" },
    "automerge:b": { path: "b.md", hash: "0123456789abcdef", heads: ["4mVmR9yXzXm3y3yXWkXqVbwJYgW6WcXbQ3Ej7HcTn2Ka"] },
  };

  it("round-trips a sound map", async () => {
    await saveMaterializedMap(port(), "w1", good);
    expect(await loadMaterializedMap(port(), "w1")).toEqual(good);
  });

  // Anything unsound reads as empty, so the next reconcile rebuilds the map from the files.
  it.each([
    ["a number", "42"],
    ["null", "null"],
    ["invalid JSON", "{"],
    ["an array", "[]"],
    ["an escaping path", JSON.stringify({ "automerge:a": { path: "../a.md", hash: "0123456789abcdef" } })],
    ["an absolute path", JSON.stringify({ "automerge:a": { path: "/a.md", hash: "0123456789abcdef" } })],
    ["a bad hash", JSON.stringify({ "automerge:a": { path: "a.md", hash: 7 } })],
    ["a bad id", JSON.stringify({ "../x": { path: "a.md", hash: "0123456789abcdef" } })],
    ["bad heads", JSON.stringify({ "automerge:a": { path: "a.md", hash: "0123456789abcdef", heads: ["0OIl"] } })],
  ])("reads a map file holding %s as empty", async (_name, text) => {
    mkdirSync(join(root, "materialized"), { recursive: true });
    writeFileSync(join(root, "materialized", "w1.json"), text);
    expect(await loadMaterializedMap(port(), "w1")).toEqual({});
  });

  it("refuses a workspace id that is not a file name", async () => {
    await expect(saveMaterializedMap(port(), "../w", good)).rejects.toThrow(/not a single file name/);
  });
});

function fakeSocket() {
  let listener: (message: SocketMessage) => void = () => undefined;
  const sent: unknown[] = [];
  const socket: SyncSocket = {
    onMessage: (l) => void (listener = l),
    sendBinary: (data) => void sent.push(cbor.decode(data)),
    close: () => undefined,
  };
  return { socket, sent, receive: (message: unknown) => listener({ type: "Binary", data: Array.from(cbor.encode(message)) }), close: (code: number, reason: string) => listener({ type: "Close", data: { code, reason } }) };
}

describe("the socket adapter", () => {
  it("joins, drops empty data, follows the server's storage id and reports the close frame", async () => {
    const fake = fakeSocket();
    const adapter = new SyncSocketAdapter(fake.socket);
    const events: string[] = [];
    adapter.on("peer-candidate", () => events.push("peer-candidate"));
    adapter.on("peer-disconnected", () => events.push("peer-disconnected"));
    adapter.on("close", () => events.push("close"));
    adapter.connect("me" as never, { storageId: "mine" } as never);
    expect(fake.sent).toEqual([{ type: "join", senderId: "me", peerMetadata: { storageId: "mine" }, supportedProtocolVersions: ["1"] }]);
    adapter.send({ type: "sync", senderId: "me", targetId: "srv", documentId: "d", data: new Uint8Array() } as never);
    expect(fake.sent).toHaveLength(1);
    fake.receive({ type: "peer", senderId: "srv", peerMetadata: { storageId: "s1" } });
    await adapter.whenReady();
    fake.receive({ type: "peer", senderId: "srv", peerMetadata: { storageId: "s2" } });
    fake.receive({ type: "error", message: "ignored" });
    // Frames close behind another may wait for the next slice: the close comes after all of them.
    const closed = new Promise<void>((resolve) => adapter.once("close", () => resolve()));
    fake.close(1008, "revoked");
    await closed;
    expect(adapter.remoteStorageId).toBe("s2");
    expect(adapter.closeFrame).toEqual({ code: 1008, reason: "revoked" });
    expect(events).toEqual(["peer-candidate", "peer-candidate", "peer-disconnected", "close"]);
  });

  it("hands a burst of frames on in order over several slices, the close after all of them", async () => {
    const fake = fakeSocket();
    const adapter = new SyncSocketAdapter(fake.socket);
    const seen: unknown[] = [];
    // Slower frames than the slice's share (a loaded machine) must not open a new slice each.
    adapter.on("message", (message) => {
      seen.push(message.documentId);
      const until = performance.now() + 3;
      while (performance.now() < until);
    });
    const closed = new Promise<void>((resolve) => adapter.once("close", () => resolve()));
    const ids = Array.from({ length: 60 }, (_, n) => `d${n}`);
    for (const documentId of ids) fake.receive({ type: "sync", senderId: "srv", targetId: "me", documentId, data: new Uint8Array([1]) });
    fake.close(1000, "");
    // The burst did not hold the thread for all sixty frames at once.
    expect(seen.length).toBeLessThan(ids.length);
    expect(adapter.closed).toBe(false);
    await closed;
    expect(seen).toEqual(ids);
  });
});

describe("frames handed on one task at a time", () => {
  it("share a slice while they follow closely, and yield once it is used up", async () => {
    const fake = fakeSocket();
    const adapter = new SyncSocketAdapter(fake.socket);
    const seen: unknown[] = [];
    adapter.on("message", (message) => {
      seen.push(message.documentId);
      const until = performance.now() + 3;
      while (performance.now() < until);
    });
    let handedOnAtOnce = 0;
    const ids = Array.from({ length: 20 }, (_, n) => `d${n}`);
    for (const documentId of ids) {
      const before = seen.length;
      fake.receive({ type: "sync", senderId: "srv", targetId: "me", documentId, data: new Uint8Array([1]) });
      if (seen.length > before) handedOnAtOnce += 1;
      // The event loop turns between frames, as in the shell's socket.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(seen).toEqual(ids);
    expect(handedOnAtOnce).toBeLessThan(ids.length);
    // A frame after a quiet spell is handled at once.
    fake.receive({ type: "sync", senderId: "srv", targetId: "me", documentId: "late", data: new Uint8Array([1]) });
    expect(seen.at(-1)).toBe("late");
  });
});

describe("the file-writes mode", () => {
  it("takes a new mode only when the step commits, and drops a commit overtaken by another transition", async () => {
    const mode = createFileWritesMode("manual");
    const seen: boolean[] = [];
    await mode.transition("auto", ({ requiresConvergence }) => void seen.push(requiresConvergence));
    expect(mode.current()).toBe("manual");
    let late: () => void = () => undefined;
    await mode.transition("auto", ({ commit }) => void (late = commit));
    await mode.transition("auto", ({ commit }) => commit());
    expect(mode.current()).toBe("auto");
    await mode.transition("manual", ({ requiresConvergence, commit }) => {
      seen.push(requiresConvergence);
      commit();
    });
    late();
    expect([mode.current(), seen]).toEqual(["manual", [true, false]]);
  });

  it("commits after the apply step and reports its failure instead", async () => {
    const committed: string[] = [];
    const errors: unknown[] = [];
    expect(await tryApplyThenCommit("auto", async () => undefined, (v) => committed.push(v), (e) => errors.push(e))).toBe(true);
    const failure = new Error("disk full");
    expect(await tryApplyThenCommit("manual", async () => Promise.reject(failure), (v) => committed.push(v), (e) => errors.push(e))).toBe(false);
    expect([committed, errors]).toEqual([["auto"], [failure]]);
  });
});
