/**
 * Memory and time of syncing one long note, the app's side apart from the
 * service's: the service runs in its own process, and each side of the app
 * runs alone in this one (the sync library's memory never shrinks, so a
 * second side measured after the first would reuse what the first left).
 * Prints figures, asserts nothing (Node figures are hints for WebKitGTK).
 *
 *   TARNEL_BENCH_MB=5 TARNEL_BENCH_SIDE=send npx vitest bench --run bench/sync-long-note.bench.ts
 *
 * - send: a device links a folder holding the note, until the service has
 *   confirmed it;
 * - receive: the service holds the note already, and an empty device links
 *   its folder until the note's file is written;
 * then, on either side, the same device starting again on what it stored.
 * The baseline is the same process reading and writing the note's file.
 * Beside them, the library alone in a process of its own: loading the
 * document the device then holds, as its repository's storage does at every
 * later start (the receiving device's document arrives as such a whole
 * document, so this is most of what receiving costs).
 */
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as A from "@automerge/automerge";
import { bench, describe } from "vitest";
import { launchStandIn } from "../e2e/service/launch.mjs";
import { createFileAdapter } from "../web/library/file-adapter";
import { createNodePort } from "../web/library/testing/node-port";
import { createAccountService } from "../web/sync/account";
import { connectWorkspace, type WorkspaceConnection } from "../web/sync/connection";
import type { NoteDoc } from "../web/sync/materialize";
import type { Workspace } from "../web/sync/records";
import { startWorkspaceSync, type WorkspaceSyncSession } from "../web/sync/session";
import { memoryKeychain } from "../web/sync/test-support";
import { nodeSocketPort, nodeStorePort } from "../web/sync/testing/node-sync";

const MB = Number(process.env.TARNEL_BENCH_MB ?? 1);
const SIDE = process.env.TARNEL_BENCH_SIDE === "receive" ? "receive" : "send";

/** Resident and peak resident memory of a process in MB; `reset` starts a new peak. */
function memory(pid: number | "self", reset = false): { rss: number; peak: number } {
  if (reset) writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name: string) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0) / 1024;
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

/** Real Markdown from the change logs under node_modules, to about `MB` megabytes. */
function longNote(): string {
  const parts = ["@automerge/automerge-repo", "vite", "vitest", "typescript"].map((name) => {
    try {
      return readFileSync(join("node_modules", name, "CHANGELOG.md"), "utf8");
    } catch {
      return readFileSync(join("node_modules", name, "README.md"), "utf8");
    }
  });
  let text = "";
  for (let n = 0; text.length < MB * 1_000_000; n += 1) text += `${parts[n % parts.length]}\n`;
  return text.slice(0, MB * 1_000_000);
}

/**
 * Loads a saved document in a new process, as the repository's storage loads
 * a stored one: its time and its peak memory over the process's own start.
 */
function loadAlone(file: string): { ms: number; peak: number } {
  const script = `
    const A = require(process.argv[1]);
    const { readFileSync } = require("node:fs");
    const field = (name) => Number(readFileSync("/proc/self/status", "utf8").split("\\n").find((line) => line.startsWith(name + ":")).replace(/[^0-9]/g, "")) / 1024;
    const bytes = readFileSync(process.argv[2]);
    const before = field("VmRSS");
    const started = performance.now();
    const doc = A.loadIncremental(A.init(), bytes);
    if (typeof doc.markdown !== "string") throw new Error("no note text");
    console.log(JSON.stringify({ ms: performance.now() - started, peak: field("VmHWM") - before }));`;
  const run = spawnSync(process.execPath, ["-e", script, createRequire(import.meta.url).resolve("@automerge/automerge"), file], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`loading the document alone failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as { ms: number; peak: number };
}

async function until(condition: () => boolean, timeoutMs = 600_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error("bench timed out");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

describe("one long note on loopback", () => {
  bench(
    `${SIDE} a ${MB} MB note`,
    async () => {
      const temp = mkdtempSync(join(tmpdir(), "tarnel-long-bench-"));
      const service = await launchStandIn({});
      const account = createAccountService(service.origin, {
        invoke: memoryKeychain().invoke,
        localStorage: { getItem: () => null, setItem: () => undefined },
      });
      try {
        await account.signUp(`bench-${Date.now()}@example.test`, "correct horse battery");
        const workspace = await account.api.workspaces.create({ name: "Long" });
        const text = longNote();
        const folder = join(temp, "d", "notes");
        mkdirSync(folder, { recursive: true });

        const base = memory("self", true);
        const baselineStarted = performance.now();
        writeFileSync(join(temp, "baseline.md"), text);
        if (readFileSync(join(temp, "baseline.md"), "utf8") !== text) throw new Error("the baseline's file differs");
        const baseline = { ms: performance.now() - baselineStarted, ...memory("self") };

        if (SIDE === "send") writeFileSync(join(folder, "long.md"), text);
        else await service.control("createNote", workspace.id, "long.md", text);
        globalThis.gc?.();
        const before = memory("self", true);
        const serviceBefore = memory(service.pid!, true);
        let pending = true;
        let written = false;
        const started = performance.now();
        const { session, connection } = await start(workspace, folder, join(temp, "d"), (value) => (pending = value), () => (written = true));
        await until(() => (SIDE === "send" ? !pending : written));
        const ms = performance.now() - started;
        const after = memory("self");
        const serviceAfter = memory(service.pid!);
        if (readFileSync(join(folder, "long.md"), "utf8") !== text) throw new Error("the note's file differs from the text");
        const held = (await service.control("notes", workspace.id)) as { markdown?: string }[];
        if (held[0]?.markdown !== text) throw new Error("the service holds another text");
        const handle = Object.values(connection.repo.handles).find((candidate) => candidate.isReady() && (candidate.doc() as NoteDoc | undefined)?.markdown === text);
        if (!handle) throw new Error("the device holds no document of the note");
        writeFileSync(join(temp, "note.automerge"), A.save(handle.doc() as A.Doc<NoteDoc>));
        await session.stop();
        const alone = loadAlone(join(temp, "note.automerge"));

        // The same device starting again on what it stored. The library's
        // memory never shrinks, so this counts only what the start needs
        // beyond the peak the first session left behind.
        globalThis.gc?.();
        const beforeRestart = memory("self", true);
        let restartPending = true;
        const restartStarted = performance.now();
        const again = await start(workspace, folder, join(temp, "d"), (value) => (restartPending = value), () => undefined, false);
        await until(() => !restartPending);
        const restart = { ms: performance.now() - restartStarted, ...memory("self") };
        if (readFileSync(join(folder, "long.md"), "utf8") !== text) throw new Error("the note's file changed on the next start");
        await again.session.stop();

        const mb = (value: number) => `${value.toFixed(0)} MB`;
        console.log(
          [
            `sync: ${SIDE} a ${MB} MB note: ${(ms / 1000).toFixed(2)} s; the app's process ${mb(before.rss)} before, peak ${mb(after.peak)} (+${mb(after.peak - before.rss)}), ${mb(after.rss)} after`,
            `sync: the service's process meanwhile: ${mb(serviceBefore.rss)} before, peak ${mb(serviceAfter.peak)} (+${mb(serviceAfter.peak - serviceBefore.rss)})`,
            `sync: baseline, writing and reading the note's file: ${baseline.ms.toFixed(0)} ms, peak +${mb(baseline.peak - base.rss)}`,
            `sync: the same device's next start: ${(restart.ms / 1000).toFixed(2)} s, peak ${mb(restart.peak)} (+${mb(restart.peak - beforeRestart.rss)} over what the first session left)`,
            `sync: the library alone loading the document the device holds (as every later start does): ${(alone.ms / 1000).toFixed(2)} s, peak +${mb(alone.peak)}`,
          ].join("\n"),
        );
      } finally {
        await service.close();
        rmSync(temp, { recursive: true, force: true });
      }

      async function start(
        w: Workspace,
        folder: string,
        root: string,
        onPendingChange: (pending: boolean) => void,
        onWrite: () => void,
        firstLink = true,
      ): Promise<{ session: WorkspaceSyncSession; connection: WorkspaceConnection }> {
        const port = createNodePort({ appDataDir: join(root, "app"), trashDir: join(root, "Trash") });
        const credential = account.device()!;
        const adapter = createFileAdapter(port);
        const connection = connectWorkspace({
          baseUrl: service.origin,
          workspaceId: w.id,
          api: account.api,
          deviceId: credential.deviceId,
          deviceSecret: credential.deviceSecret,
          sockets: nodeSocketPort(),
          store: nodeStorePort(join(root, "app")),
        });
        const session = await startWorkspaceSync({
          adapter: {
            ...adapter,
            writeNote: async (...args) => {
              await adapter.writeNote(...args);
              onWrite();
            },
          },
          source: { id: "d", path: folder, kind: "folder", name: "d", sync: { workspaceId: w.id, indexDocUrl: w.indexDocUrl, firstLink } },
          connection,
          port,
          onPendingChange,
        });
        return { session, connection };
      }
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
