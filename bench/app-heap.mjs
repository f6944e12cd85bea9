// Where the memory of the app's web process goes, 5 s after a start with
// the last opened note of a 10,000-note library (as in bench/app-start.mjs):
//  - private dirty memory of each process, and of the web process split into
//    anonymous memory (the script heap, compiled code, the page) and the
//    libraries' own pages;
//  - the script heap after a full collection, from a heap snapshot taken
//    through WebKit's remote inspector: size and count by cell class, and the
//    object shapes held most often (records kept per note show up there).
// A profiling aid for one person at a time, not part of `make bench`. Prints
// figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-heap.mjs
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import WebSocket from "ws";
import { freePort } from "../e2e/lib/http.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { describeTree, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const mb = (bytes) => (bytes / 1024 / 1024).toFixed(2);

/** Private dirty KiB of one process: anonymous mappings beside file-backed ones. */
function privateDirtySplit(pid) {
  let anon = 0;
  let files = 0;
  let named = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (mapping) named = mapping[1].startsWith("/");
    const dirty = line.match(/^Private_Dirty:\s+(\d+) kB/);
    if (dirty) (named ? (files += Number(dirty[1])) : (anon += Number(dirty[1])));
  }
  return { anon, files };
}

/** Sends inspector commands to the page target behind the remote inspector's socket. */
async function inspectPage(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
  const pending = new Map();
  let nextId = 1;
  const target = new Promise((resolve, reject) => {
    socket.on("error", reject);
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.method === "Target.targetCreated") resolve(message.params.targetInfo.targetId);
      if (message.method !== "Target.dispatchMessageFromTarget") return;
      const reply = JSON.parse(message.params.message);
      pending.get(reply.id)?.(reply);
      pending.delete(reply.id);
    });
  });
  const targetId = await target;
  const send = (method, params = {}) =>
    new Promise((resolve) => {
      const id = nextId++;
      pending.set(id, resolve);
      const message = JSON.stringify({ id, method, params });
      socket.send(JSON.stringify({ id: nextId++, method: "Target.sendMessageToTarget", params: { targetId, message } }));
    });
  return { send, close: () => socket.close() };
}

/** Sizes by cell class and the most frequent object shapes of a heap snapshot. */
function describeSnapshot(snapshot) {
  const { nodes, nodeClassNames, edges, edgeNames, edgeTypes } = snapshot;
  const byClass = new Map();
  const classOf = new Map();
  let total = 0;
  // Each node: id, size, class name index, flags.
  for (let i = 0; i < nodes.length; i += 4) {
    const name = nodeClassNames[nodes[i + 2]];
    const entry = byClass.get(name) ?? { size: 0, count: 0 };
    entry.size += nodes[i + 1];
    entry.count += 1;
    byClass.set(name, entry);
    classOf.set(nodes[i], { name, size: nodes[i + 1] });
    total += nodes[i + 1];
  }
  // Each edge: from, to, type index, name or index.
  const properties = new Map();
  for (let i = 0; i < edges.length; i += 4) {
    if (edgeTypes[edges[i + 2]] !== "Property") continue;
    const list = properties.get(edges[i]) ?? [];
    list.push(edgeNames[edges[i + 3]]);
    properties.set(edges[i], list);
  }
  const shapes = new Map();
  for (const [id, names] of properties) {
    const cell = classOf.get(id);
    if (cell?.name !== "Object") continue;
    const key = `{${[...new Set(names)].sort().join(", ")}}`;
    const entry = shapes.get(key) ?? { size: 0, count: 0 };
    entry.size += cell.size;
    entry.count += 1;
    shapes.set(key, entry);
  }
  const top = (map, n) =>
    [...map]
      .sort((a, b) => b[1].size - a[1].size)
      .slice(0, n)
      .map(([name, { size, count }]) => `    ${mb(size).padStart(6)} MB ${String(count).padStart(7)} × ${name.slice(0, 90)}`)
      .join("\n");
  return `  script heap after a full collection: ${mb(total)} MB in ${nodes.length / 4} cells\n  by class:\n${top(byClass, 14)}\n  object shapes:\n${top(shapes, 10)}`;
}

const sandbox = isolatedEnv();
try {
  const folder = join(sandbox.home, "Big");
  generateLibrary(folder, NOTES);
  const kept = await prepareLibraryStart(sandbox, folder);
  const port = await freePort();
  const env = { ...sandbox.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
  const { child, ready } = startProgram(env, appBinary, "TARNEL_FRONTEND_READY");
  try {
    await ready;
    await sleep(5000);
    const memory = treeMemory(child.pid);
    console.log(`${NOTES}-note library, last opened note ${kept.active}, 5 s after the start:\n${describeTree(memory)}`);
    const web = memory.processes.find((process) => process.name.startsWith("WebKitWebProces"));
    if (web) {
      const split = privateDirtySplit(web.pid);
      console.log(`  web process private dirty: anonymous ${(split.anon / 1024).toFixed(1)} MB, libraries ${(split.files / 1024).toFixed(1)} MB`);
    }
    const page = await inspectPage(port);
    try {
      await page.send("Heap.gc");
      const reply = await page.send("Heap.snapshot");
      console.log(describeSnapshot(JSON.parse(reply.result.snapshotData)));
    } finally {
      page.close();
    }
  } finally {
    await stopProgram(child);
  }
} finally {
  sandbox.cleanup();
}
