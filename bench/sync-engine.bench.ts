/**
 * The sync engine against the loopback stand-in of the service, in Node
 * (figures are hints; the app's engine is WebKitGTK). Prints figures,
 * asserts nothing. Run: npx vitest bench --run bench/sync-engine.bench.ts
 *
 * - first sync of a folder of TARNEL_BENCH_NOTES (default 10,000) notes into
 *   an empty workspace, until the service has confirmed every note; then a
 *   second, empty device receiving all of them as files;
 * - one changed note reaching the other device's file;
 * - the longest stall of the event loop during each, beside a baseline:
 *   writing the same notes through the file adapter, and one remote call.
 */
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { Session } from "node:inspector/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bench, describe } from "vitest";
import { launchStandIn } from "../e2e/service/launch.mjs";
import { createFileAdapter } from "../web/library/file-adapter";
import type { LibrarySource } from "../web/library/state";
import { createNodePort } from "../web/library/testing/node-port";
import { createAccountService } from "../web/sync/account";
import { connectWorkspace } from "../web/sync/connection";
import type { Workspace } from "../web/sync/records";
import { startWorkspaceSync, type WorkspaceSyncSession } from "../web/sync/session";
import { memoryKeychain } from "../web/sync/test-support";
import { nodeSocketPort, nodeStorePort } from "../web/sync/testing/node-sync";

const NOTES = Number(process.env.TARNEL_BENCH_NOTES ?? 10_000);
/** A folder for CPU profiles of the service's process (the client's: vitest --pool=forks --execArgv=--cpu-prof). */
const PROFILE_DIR = process.env.TARNEL_BENCH_PROFILE_DIR;

/** Records a CPU profile of `work` into PROFILE_DIR, when set. */
async function profiled<T>(name: string, work: () => Promise<T>): Promise<T> {
  if (!PROFILE_DIR) return work();
  const session = new Session();
  session.connect();
  await session.post("Profiler.enable");
  await session.post("Profiler.start");
  try {
    return await work();
  } finally {
    const { profile } = await session.post("Profiler.stop");
    writeFileSync(join(PROFILE_DIR, `client-${name}.cpuprofile`), JSON.stringify(profile));
    session.disconnect();
  }
}

/** The longest gap between 1 ms timers while `work` runs, minus the timer's own period. */
async function withStallMonitor<T>(work: () => Promise<T>): Promise<{ result: T; ms: number; stallMs: number }> {
  let last = performance.now();
  let worst = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    worst = Math.max(worst, now - last - 1);
    last = now;
  }, 1);
  const started = performance.now();
  try {
    const result = await work();
    return { result, ms: performance.now() - started, stallMs: worst };
  } finally {
    clearInterval(timer);
  }
}

async function until(condition: () => boolean, timeoutMs = 600_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error("bench timed out");
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

function note(n: number): string {
  return `# Note ${n}\n\nSome text of note ${n}, with a [[link]] and #tag.\n`;
}

describe("sync engine on loopback", () => {
  bench(
    `first sync of ${NOTES} notes, then one change`,
    async () => {
      const temp = mkdtempSync(join(tmpdir(), "tarnel-sync-bench-"));
      // The service runs in its own process, as it does for the app: stalls and the profile are the client's alone.
      const service = await launchStandIn({}, PROFILE_DIR ? ["--cpu-prof", `--cpu-prof-dir=${PROFILE_DIR}`] : []);
      const account = createAccountService(service.origin, {
        invoke: memoryKeychain().invoke,
        localStorage: { getItem: () => null, setItem: () => undefined },
      });
      try {
        await account.signUp(`bench-${Date.now()}@example.test`, "correct horse battery");
        const workspace = await account.api.workspaces.create({ name: "Bench" });

        const baselineFolder = join(temp, "baseline");
        mkdirSync(baselineFolder);
        const baselinePort = createNodePort({ appDataDir: join(temp, "x"), trashDir: join(temp, "t") });
        const baselineSource: LibrarySource = { id: "b", path: baselineFolder, kind: "folder", name: "b" };
        const baselineAdapter = createFileAdapter(baselinePort);
        const baseline = await withStallMonitor(async () => {
          for (let n = 0; n < NOTES; n++) await baselineAdapter.writeNote(baselineSource, `n${n}.md`, note(n));
        });
        const call = await withStallMonitor(() => account.api.workspaces.list());

        const a = device(temp, "a");
        for (let n = 0; n < NOTES; n++) writeFileSync(join(a.folder, `n${n}.md`), note(n));
        let pendingA = true;
        const first = await profiled("first", () => withStallMonitor(async () => {
          const t0 = performance.now();
          if (process.env.TARNEL_BENCH_TRACE) console.log(`${t0.toFixed(0)} start`);
          const session = await start(a, workspace, (pending) => (pendingA = pending));
          if (process.env.TARNEL_BENCH_TRACE) console.log(`started after ${fmt(performance.now() - t0)}`);
          await until(() => !pendingA);
          return session;
        }));
        const b = device(temp, "b");
        // Counted as the adapter writes them: listing a folder of thousands every millisecond would stall the bench itself.
        let written = 0;
        const second = await profiled("second", () => withStallMonitor(async () => {
          const session = await start(b, workspace, () => undefined, () => (written += 1));
          await until(() => written >= NOTES);
          return session;
        }));
        if (readdirSync(b.folder).length < NOTES) throw new Error("the second device holds fewer notes than it wrote");
        const change = await withStallMonitor(async () => {
          await first.result.updateNoteContent("n7.md", "changed\n");
          await until(() => readFileSync(join(b.folder, "n7.md"), "utf8") === "changed\n", 30_000);
        });

        console.log(
          [
            `sync: first sync of ${NOTES} notes into an empty workspace (confirmed by the service): ${fmt(first.ms)}, longest stall ${fmt(first.stallMs)}`,
            `sync: a second device receiving them as files: ${fmt(second.ms)}, longest stall ${fmt(second.stallMs)}`,
            `sync: baseline, writing ${NOTES} notes through the file adapter: ${fmt(baseline.ms)}, longest stall ${fmt(baseline.stallMs)}`,
            `sync: one changed note reaching the other device's file: ${fmt(change.ms)}, longest stall ${fmt(change.stallMs)}`,
            `sync: baseline, one remote call to the same service: ${fmt(call.ms)}`,
          ].join("\n"),
        );
        await first.result.stop();
        await second.result.stop();
      } finally {
        await service.close();
        rmSync(temp, { recursive: true, force: true });
      }

      function device(root: string, name: string) {
        const folder = join(root, name, "notes");
        mkdirSync(folder, { recursive: true });
        return { name, root: join(root, name), folder };
      }

      async function start(
        d: { name: string; root: string; folder: string },
        w: Workspace,
        onPendingChange: (pending: boolean) => void,
        onWrite: () => void = () => undefined,
      ): Promise<WorkspaceSyncSession> {
        const port = createNodePort({ appDataDir: join(d.root, "app"), trashDir: join(d.root, "Trash") });
        const credential = account.device()!;
        const adapter = createFileAdapter(port);
        return startWorkspaceSync({
          adapter: {
            ...adapter,
            writeNote: async (...args) => {
              await adapter.writeNote(...args);
              onWrite();
            },
          },
          source: { id: d.name, path: d.folder, kind: "folder", name: d.name, sync: { workspaceId: w.id, indexDocUrl: w.indexDocUrl, firstLink: true } },
          connection: connectWorkspace({
            baseUrl: service.origin,
            workspaceId: w.id,
            api: account.api,
            deviceId: credential.deviceId,
            deviceSecret: credential.deviceSecret,
            sockets: nodeSocketPort(),
            store: nodeStorePort(join(d.root, "app")),
          }),
          port,
          onPendingChange,
          log: (line) => process.env.TARNEL_BENCH_TRACE && console.log(`${performance.now().toFixed(0)} ${line}`),
        });
      }
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});

function fmt(ms: number): string {
  return ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${ms.toFixed(1)} ms`;
}
