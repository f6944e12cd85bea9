/**
 * The floor of a first upload: a bare repository (documents in memory, no
 * files, no session) sending an index and N small notes to the stand-in of
 * the service in its own process on loopback, until the service's storage
 * holds every note. It tells what the sync library and the service allow,
 * whatever the app does around them. Prints figures, asserts nothing.
 *
 *   TARNEL_BENCH_NOTES=2000 TARNEL_FLOOR_STRATEGIES=all,wave:500,wave:500+drop \
 *     npx vitest bench --run bench/sync-floor.bench.ts
 *
 * Strategies: "all" creates every document at once; "wave:W" creates W, waits
 * until the service holds each, then the next W; "+drop" drops a document's
 * handle from the repository's cache once the service holds it.
 */
import { readFileSync, writeFileSync } from "node:fs";
import { Session } from "node:inspector/promises";
import { join } from "node:path";
import {
  Repo,
  type AutomergeUrl,
  type DocHandle,
  type PeerId,
  type StorageAdapterInterface,
  type StorageKey,
  type UrlHeads,
} from "@automerge/automerge-repo";
import { bench, describe } from "vitest";
import { launchStandIn } from "../e2e/service/launch.mjs";
import { newNoteDoc } from "../web/sync/docs";
import type { NoteDoc, WorkspaceIndexDoc } from "../web/sync/materialize";
import { syncSocketUrl } from "../web/sync/origin";
import { createSlicer } from "../web/sync/slices";
import { SyncSocketAdapter, type SyncSocketPort } from "../web/sync/socket";
import { signedUpAccount } from "../web/sync/test-support";
import { nodeSocketPort } from "../web/sync/testing/node-sync";

const NOTES = Number(process.env.TARNEL_BENCH_NOTES ?? 2_000);
const STRATEGIES = (
  process.env.TARNEL_FLOOR_STRATEGIES ?? "all,wave:500"
).split(",");
/** How long one slice of incoming frames runs (the sync worker's budget). */
const FRAME_SLICE_MS = 50;
const LIST_BATCH = 250;
/** A folder for a CPU profile of the client, one per strategy. */
const PROFILE_DIR = process.env.TARNEL_BENCH_PROFILE_DIR;

class MemoryStorage implements StorageAdapterInterface {
  readonly data = new Map<string, { key: StorageKey; bytes: Uint8Array }>();
  async load(key: StorageKey) {
    return this.data.get(key.join("/"))?.bytes;
  }
  async save(key: StorageKey, bytes: Uint8Array) {
    this.data.set(key.join("/"), { key, bytes });
  }
  async remove(key: StorageKey) {
    this.data.delete(key.join("/"));
  }
  async loadRange(prefix: StorageKey) {
    const start = prefix.join("/");
    return [...this.data.values()]
      .filter(({ key }) => key.join("/").startsWith(start))
      .map(({ key, bytes }) => ({ key, data: bytes }));
  }
  async removeRange(prefix: StorageKey) {
    for (const { key } of await this.loadRange(prefix))
      this.data.delete(key.join("/"));
  }
}

/** CPU seconds (user + system) of a process, from /proc. */
function cpuSeconds(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8")
    .split(") ")[1]!
    .split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function note(n: number): string {
  return `# Note ${n}\n\nSome text of note ${n}, with a [[link]] and #tag.\n`;
}

const sameHeads = (a: UrlHeads | undefined, b: UrlHeads) =>
  a !== undefined &&
  a.length === b.length &&
  a.every((head) => b.includes(head));

async function run(strategy: string): Promise<string> {
  const wave = strategy.startsWith("wave:")
    ? Number.parseInt(strategy.slice(5), 10)
    : NOTES;
  const drop = strategy.endsWith("+drop");
  const service = await launchStandIn({});
  try {
    const account = await signedUpAccount(service.origin, "floor");
    const workspace = await account.api.workspaces.create({ name: "Floor" });
    const device = account.device()!;
    const counts = { out: 0, in: 0, reconnects: 0 };
    const sockets = nodeSocketPort();
    const counted: SyncSocketPort = {
      async connect(url, headers) {
        const socket = await sockets.connect(url, headers);
        return {
          onMessage: (listener) =>
            socket.onMessage((message) => (counts.in++, listener(message))),
          sendBinary: (data) => (counts.out++, socket.sendBinary(data)),
          close: socket.close,
        };
      },
    };
    const repo = new Repo({
      storage: new MemoryStorage(),
      enableRemoteHeadsGossiping: true,
      peerId: `floor-${Date.now()}` as PeerId,
    });
    let stopping = false;
    let current: SyncSocketAdapter | undefined;
    // As the app's connection does: a socket the service dropped is opened again.
    async function open(): Promise<SyncSocketAdapter> {
      const { token } = await account.api.sync.token({
        workspaceId: workspace.id,
        deviceId: device.deviceId,
        deviceProof: device.deviceSecret,
      });
      const socket = await counted.connect(
        syncSocketUrl(service.origin, workspace.id),
        { Authorization: `Bearer ${token}` },
      );
      const adapter = new SyncSocketAdapter(socket, FRAME_SLICE_MS);
      current = adapter;
      adapter.on("close", () => {
        if (stopping) return;
        counts.reconnects += 1;
        console.log(
          `  ${strategy}: the socket closed: ${JSON.stringify(adapter.closeFrame)}; opening another`,
        );
        void open();
      });
      repo.networkSubsystem.addNetworkAdapter(adapter);
      await adapter.whenReady();
      return adapter;
    }
    const storageId = (await open()).remoteStorageId!;
    const index = await repo.find<WorkspaceIndexDoc>(
      workspace.indexDocUrl as AutomergeUrl,
    );

    const profiler = PROFILE_DIR ? new Session() : undefined;
    if (profiler) {
      profiler.connect();
      await profiler.post("Profiler.enable");
      await profiler.post("Profiler.start");
    }
    const serviceCpu0 = cpuSeconds(service.pid);
    const clientCpu0 = process.cpuUsage();
    const t0 = performance.now();
    let confirmed = 0;
    let waiting = new Set<string>();
    let wake: (() => void) | undefined;
    function await_(handle: DocHandle<unknown>): void {
      const heads = handle.heads();
      const done = () => {
        handle.off("remote-heads", listener as never);
        confirmed += 1;
        waiting.delete(handle.url);
        if (drop) void repo.removeFromCache(handle.documentId);
        if (waiting.size === 0) wake?.();
      };
      const listener = (payload: { storageId: string; heads: UrlHeads }) => {
        if (payload.storageId === storageId && sameHeads(payload.heads, heads))
          done();
      };
      waiting.add(handle.url);
      handle.on("remote-heads", listener as never);
    }
    // The longest the client's event loop went without a turn: the service drops a socket whose pong is 5 s late.
    let beat = performance.now();
    let stall = 0;
    const beats = setInterval(() => {
      stall = Math.max(stall, performance.now() - beat);
      beat = performance.now();
    }, 5);
    const progress = setInterval(() => {
      console.log(
        `  ${strategy}: ${((performance.now() - t0) / 1000).toFixed(1)} s, ${confirmed} confirmed, frames ${counts.out}/${counts.in}, client stall ${stall.toFixed(0)} ms`,
      );
      stall = 0;
    }, 10_000);
    try {
      const pause = createSlicer();
      for (let start = 0; start < NOTES; start += wave) {
        waiting = new Set();
        const ids: { url: string; path: string }[] = [];
        for (let n = start; n < Math.min(NOTES, start + wave); n++) {
          const handle = repo.create<NoteDoc>(newNoteDoc(`n${n}.md`, note(n)));
          await_(handle as DocHandle<unknown>);
          ids.push({ url: handle.url, path: `n${n}.md` });
          if (
            ids.length % LIST_BATCH === 0 ||
            n === Math.min(NOTES, start + wave) - 1
          ) {
            const batch = ids.slice(
              ids.length - (ids.length % LIST_BATCH || LIST_BATCH),
            );
            index.change((doc) => {
              for (const { url, path } of batch)
                doc.notes[url] = { relativePath: path };
            });
          }
          // As the session does: the event loop gets a turn every few milliseconds.
          await pause();
        }
        if (waiting.size > 0)
          await new Promise<void>((resolve) => (wake = resolve));
        wake = undefined;
      }
      // The index too: its last change is in the service.
      const indexHeads = index.heads();
      while (
        !sameHeads(index.getSyncInfo(storageId as never)?.lastHeads, indexHeads)
      )
        await new Promise((resolve) => setTimeout(resolve, 5));
    } finally {
      clearInterval(progress);
      clearInterval(beats);
    }
    const ms = performance.now() - t0;
    if (profiler) {
      const { profile } = await profiler.post("Profiler.stop");
      writeFileSync(
        join(
          PROFILE_DIR!,
          `floor-${strategy.replace(/\W/g, "-")}-${NOTES}.cpuprofile`,
        ),
        JSON.stringify(profile),
      );
      profiler.disconnect();
    }
    const serviceCpu = cpuSeconds(service.pid) - serviceCpu0;
    const clientCpu = process.cpuUsage(clientCpu0);
    const listed = Object.keys(index.doc().notes).length;
    const held = (await service.control("notes", workspace.id)) as {
      markdown?: string;
    }[];
    stopping = true;
    current?.disconnect();
    return [
      `floor ${strategy} N=${NOTES}: ${(ms / 1000).toFixed(1)} s`,
      `frames out/in per note ${(counts.out / NOTES).toFixed(2)}/${(counts.in / NOTES).toFixed(2)}`,
      `sockets dropped ${counts.reconnects}`,
      `client CPU ${((clientCpu.user + clientCpu.system) / 1e6).toFixed(1)} s, service CPU ${serviceCpu.toFixed(1)} s`,
      `listed ${listed}, service holds ${held.filter((entry) => entry.markdown !== undefined).length}`,
    ].join(", ");
  } finally {
    await service.close();
  }
}

describe("first upload floor", () => {
  bench(
    `${NOTES} notes`,
    async () => {
      for (const strategy of STRATEGIES) console.log(await run(strategy));
    },
    {
      iterations: 1,
      warmupIterations: 0,
      time: 0,
      warmupTime: 0,
      throws: true,
    },
  );
});
