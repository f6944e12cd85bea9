// Where the memory of the app's processes goes, 5 s after a start that
// reopens the last note: by default the first note of a 10,000-note library
// (as in bench/app-start.mjs); with BENCH_NOTE=long a 1 MB note alone in its
// folder, with BENCH_NOTE=short a 2 KB one. Printed:
//  - the bare WebKitGTK window's memory in the same run, the baseline;
//  - private dirty memory of each process, and of the web process split into
//    anonymous memory (the script heap, compiled code, the page) and the
//    libraries' own pages, and its anonymous memory by kind of mapping
//    (compiled code, the C library's heap, the engine's allocators), beside
//    the bare window's;
//  - the page's elements, style rules and loaded faces;
//  - the web process's threads (the page's workers, the engine's compilers);
//  - the engine's own split of the web process (its script heap's blocks
//    beside everything else), before and 3 s after a full collection: what
//    the collection gives back is garbage the page left and the engine had
//    not yet collected;
//  - the script heap after that collection, from a heap snapshot taken
//    through WebKit's remote inspector: size and count by cell class, and the
//    object shapes held most often (records kept per note show up there).
// A profiling aid for one person at a time, not part of `make bench`. Prints
// figures, asserts nothing.
//
// Run: scripts/headless.sh node bench/app-heap.mjs
// (BENCH_SNAPSHOT=<file> keeps the heap snapshot there, to be read further.)
// (TARNEL_BINARY=<a copy of another build's build/cmake/tarnel> profiles that build.)
// (BENCH_LEAVE=1, with BENCH_NOTE: a few letters are typed into the note, and
// once its snapshot is taken a short note beside it is opened in its place;
// measured 5 s later: what the note left behind.)
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import WebSocket from "ws";
import { freePort } from "../e2e/lib/http.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";
import { longNote } from "../e2e/lib/long-note.mjs";
import { generateLibrary, prepareLibraryStart } from "./library-fixture.mjs";
import { bareWindow, buildBareWindow, describeTree, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
const NOTE_SIZES = { long: 1024 * 1024, short: 2048 };
const NOTE = process.env.BENCH_NOTE;
const LEAVE = process.env.BENCH_LEAVE === "1";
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

/**
 * Anonymous private dirty memory of one process by kind of mapping: compiled
 * code (mappings that may execute), the C library's heap, the stack, and the
 * rest (the engine's own allocators, the script heap among them).
 */
function anonymousKinds(pid) {
  const kinds = new Map();
  let kind = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (mapping) {
      const [, perms, name] = mapping;
      kind = name.startsWith("/") ? "" : perms.includes("x") ? "executable" : name || "other";
      continue;
    }
    const dirty = line.match(/^Private_Dirty:\s+(\d+) kB/);
    if (dirty && kind) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(dirty[1]));
  }
  return [...kinds]
    .sort((a, b) => b[1] - a[1])
    .map(([name, kib]) => `${name} ${(kib / 1024).toFixed(1)} MB`)
    .join(", ");
}

/** What the page holds that costs memory outside its script heap: elements, style rules, loaded faces. */
const PAGE_COUNTS = `(() => {
  let rules = 0;
  for (const sheet of document.styleSheets) {
    try { rules += sheet.cssRules.length; } catch {}
  }
  const fonts = [...document.fonts].filter((face) => face.status === "loaded").length;
  return JSON.stringify({ elements: document.getElementsByTagName("*").length, rules, fonts });
})()`;

/**
 * The web process's threads by name: a worker of the page runs as a thread
 * of its own, and the engine's compiler threads hold what they compiled
 * with until they end, about 10 s after the last compilation.
 */
function threadNames(pid) {
  const counts = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim();
      counts.set(name, (counts.get(name) ?? 0) + 1);
    } catch {
      // ended while we looked
    }
  }
  return [...counts].map(([name, count]) => (count > 1 ? `${name} ×${count}` : name)).join(", ");
}

/** Sends inspector commands to the page target behind the remote inspector's socket. */
async function inspectPage(port) {
  const events = [];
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
      if (reply.method) events.push(reply);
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
  return { send, events, close: () => socket.close() };
}

/** Types a letter at the start of the note's first paragraph, as the engine's own editing does it. */
const TYPE_LETTER = `(() => {
  const paragraph = document.querySelector(".ProseMirror p");
  if (!paragraph) return false;
  const range = document.createRange();
  range.setStart(paragraph, 0);
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  return document.execCommand("insertText", false, "x");
})()`;

/** Opens the note of that name from the sidebar. */
const openNamed = (name) => `(() => {
  const row = [...document.querySelectorAll(".tree-row")].find((element) => element.textContent.includes(${JSON.stringify(name)}));
  row?.click();
  return Boolean(row);
})()`;

/** The engine's own split of the web process's memory in MB, by category ("javascript" is the script heap's blocks). */
async function engineSplit(page) {
  const before = page.events.length;
  await page.send("Memory.startTracking");
  await sleep(1500);
  await page.send("Memory.stopTracking");
  const update = page.events.slice(before).findLast((event) => event.method === "Memory.trackingUpdate");
  const categories = update?.params.event.categories ?? [];
  return categories
    .filter((category) => category.size > 0)
    .map((category) => `${category.type} ${mb(category.size)} MB`)
    .join(", ");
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
  if (!existsSync(bareWindow)) buildBareWindow();
  const bare = startProgram(sandbox.env, bareWindow, "BARE_PAGE_LOADED");
  try {
    await bare.ready;
    await sleep(5000);
    const memory = treeMemory(bare.child.pid);
    console.log(`bare window, 5 s after the start:\n${describeTree(memory)}`);
    const web = memory.processes.find((process) => process.name.startsWith("WebKitWebProces"));
    if (web) console.log(`  web process anonymous private dirty by mapping: ${anonymousKinds(web.pid)}`);
  } finally {
    await stopProgram(bare.child);
  }

  const folder = join(sandbox.home, "Big");
  let what = `${NOTES}-note library`;
  if (NOTE) {
    const size = NOTE_SIZES[NOTE];
    if (!size) throw new Error(`BENCH_NOTE is one of ${Object.keys(NOTE_SIZES).join(", ")}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "Note.md"), longNote(size));
    what = `${(size / 1024).toFixed(0)} KB note`;
    if (LEAVE) {
      writeFileSync(join(folder, "Other.md"), "# Other\n\nA short note.\n");
      what += ", typed into and left for a short one";
    }
  } else {
    generateLibrary(folder, NOTES);
  }
  const kept = await prepareLibraryStart(sandbox, folder);
  const port = await freePort();
  const env = { ...sandbox.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
  const { child, ready } = startProgram(env, appBinary, "TARNEL_FRONTEND_READY");
  try {
    await ready;
    await sleep(5000);
    if (NOTE && LEAVE) {
      const page = await inspectPage(port);
      try {
        for (let letter = 0; letter < 5; letter++) {
          const typed = await page.send("Runtime.evaluate", { expression: TYPE_LETTER, returnByValue: true });
          if (typed.result?.result?.value !== true) throw new Error(`could not type into the note: ${JSON.stringify(typed)}`);
          await sleep(300);
        }
        // Past the pause after which the recovery snapshot is taken and the file saved.
        await sleep(3000);
        const opened = await page.send("Runtime.evaluate", { expression: openNamed("Other.md"), returnByValue: true });
        if (opened.result?.result?.value !== true) throw new Error("the short note's row is not in the sidebar");
      } finally {
        page.close();
      }
      await sleep(5000);
    }
    const memory = treeMemory(child.pid);
    console.log(`${what}, last opened note ${kept.active}, 5 s after the start:\n${describeTree(memory)}`);
    const web = memory.processes.find((process) => process.name.startsWith("WebKitWebProces"));
    if (web) {
      const split = privateDirtySplit(web.pid);
      console.log(`  web process private dirty: anonymous ${(split.anon / 1024).toFixed(1)} MB, libraries ${(split.files / 1024).toFixed(1)} MB`);
      console.log(`  web process threads: ${threadNames(web.pid)}`);
      console.log(`  web process anonymous private dirty by mapping: ${anonymousKinds(web.pid)}`);
    }
    const page = await inspectPage(port);
    try {
      console.log(`  the engine's split of the web process: ${await engineSplit(page)}`);
      const counts = await page.send("Runtime.evaluate", { expression: PAGE_COUNTS, returnByValue: true });
      console.log(`  the page: ${counts.result?.result?.value ?? JSON.stringify(counts)}`);
      await page.send("Heap.gc");
      await sleep(3000);
      console.log(`3 s after a full collection:\n${describeTree(treeMemory(child.pid))}`);
      console.log(`  the engine's split of the web process: ${await engineSplit(page)}`);
      if (web) console.log(`  web process anonymous private dirty by mapping: ${anonymousKinds(web.pid)}`);
      await page.send("Heap.gc");
      const reply = await page.send("Heap.snapshot");
      if (process.env.BENCH_SNAPSHOT) writeFileSync(process.env.BENCH_SNAPSHOT, reply.result.snapshotData);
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
