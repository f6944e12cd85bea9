// Opening a large folder in the real app: 10,000 notes of about 5 KB in 50
// folders, front matter (icon, aliases, tags) on every third. The library's
// own code is bundled and loaded into the running page, where a library
// store adds the folder through the shell's file-system facility.
//
// Prints, for a cold first start and a warm second start of the app (the
// system's page cache is left alone: dropping it would slow every other
// process on a shared machine):
//  - listing: from the start until the listing is published (read_dir and
//    stat of every note);
//  - index: from the start until the published listing holds every note's
//    metadata: the first start reads every note, the second finds the folder
//    in the stored library and its metadata kept from the first;
//  - settled: until the add (first start) or the start-up (second) returns,
//    with the folder watched and the library persisted;
//  - refresh: a second refresh in the same run, where the metadata cache
//    leaves only the listing to do;
// and where the time goes: the time of each part inside the page, the
// metadata parsing alone, and a native baseline (one Node thread reading the
// same files). Asserts nothing.
//
// Run: scripts/headless.sh node bench/library-open.mjs
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { generateLibrary } from "./library-fixture.mjs";

const NOTES = Number(process.env.BENCH_NOTES ?? 10_000);
function nativeBaseline(folder) {
  const start = process.hrtime.bigint();
  let bytes = 0;
  for (const area of readdirSync(folder)) {
    for (const name of readdirSync(join(folder, area))) bytes += readFileSync(join(folder, area, name)).length;
  }
  return { ms: Number(process.hrtime.bigint() - start) / 1e6, bytes };
}

// Runs in the page: times the add, the listing inside it and a refresh, and the metadata parsing alone.
const measure = `
  const [folder] = arguments;
  const done = (value) => (window.__benchResult = value);
  const L = window.__tarnelLibrary;
  (async () => {
    await window.__TARNEL_INTERNALS__.invoke("allow_paths", { paths: [folder] });
    const adapter = L.requireDesktopFileAdapter();
    // Where the time goes: the bridge reads and the worker extractions, each summed over its calls and
    // as the wall time while at least one is in flight; the page's thread busy, as the lateness of a
    // message posted to itself every few milliseconds; the kept metadata's write.
    const spans = {};
    const timed = (name, call) => async (...args) => {
      const span = (spans[name] ??= { calls: 0, sum: 0, open: 0, since: 0, wall: 0 });
      const start = performance.now();
      if (span.open++ === 0) span.since = start;
      try {
        return await call(...args);
      } finally {
        const end = performance.now();
        span.calls++;
        span.sum += end - start;
        if (--span.open === 0) span.wall += end - span.since;
      }
    };
    const readNotes = adapter.readNotes.bind(adapter);
    adapter.readNotes = timed("read", readNotes);
    const cache = L.desktopMetadataCache();
    const metadataCache = Object.assign(Object.create(cache), { save: timed("keep", cache.save.bind(cache)) });
    const extract = L.desktopMetadataExtractor();
    const busy = { ms: 0, probing: true };
    {
      const channel = new MessageChannel();
      let posted = performance.now();
      channel.port1.onmessage = () => {
        const now = performance.now();
        if (now - posted > 4) busy.ms += now - posted - 1;
        posted = now;
        if (busy.probing) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
    }
    const store = L.createLibraryStore({
      adapter: () => adapter,
      getActive: () => undefined,
      onExternalChange: () => {},
      metadataCache,
      extractMetadata: extract && timed("extract", extract),
    });
    let listedAt;
    let indexedAt;
    const start = performance.now();
    store.subscribe(() => {
      const listed = store.sources()[0] ? store.notesFor(store.sources()[0].id) : [];
      if (listed.length === 0) return;
      listedAt ??= performance.now();
      // Complete once every note of the published listing carries its tags.
      if (indexedAt === undefined && listed.every((note) => note.tags !== undefined)) indexedAt = performance.now();
    });
    // A second start finds the folder in the stored library, with the metadata kept by the first.
    await store.initialize();
    const source = store.sources()[0] ?? (await store.addFolder(folder)).source;
    const settledAt = performance.now();
    const busyMs = busy.ms;
    busy.probing = false;
    const notes = store.notesFor(source.id);
    const refreshStart = performance.now();
    await store.refreshSource(source);
    const refreshMs = performance.now() - refreshStart;
    // The metadata work alone, without the bridge or the workers: the same texts parsed again on the
    // page's thread (a first pass warms the engine up).
    const texts = await Promise.all(notes.slice(0, 1000).map((n) => adapter.readNote(source, n.relativePath)));
    const reread = async (p) => texts[notes.findIndex((n) => n.relativePath === p)];
    const plain = notes.slice(0, 1000).map((n) => ({ name: n.name, relativePath: n.relativePath }));
    await L.createNoteMetadataIndex().index("bench", plain, reread);
    const parseStart = performance.now();
    await L.createNoteMetadataIndex().index("bench", plain, reread);
    const parsePer1000 = performance.now() - parseStart;
    // A bridge answer is one JSON text the page parses: the parse of 1 MB of notes alone.
    const answer = JSON.stringify({ ok: true, result: texts.slice(0, 200) });
    JSON.parse(answer);
    const parseStartJson = performance.now();
    JSON.parse(answer);
    const jsonPerMB = (performance.now() - parseStartJson) / (answer.length / 1e6);
    store.dispose();
    return {
      spans,
      busyMs,
      jsonPerMB,
      sourceId: source.id,
      listMs: listedAt - start,
      indexMs: indexedAt - start,
      settledMs: settledAt - start,
      refreshMs,
      parsePer1000,
      notes: notes.length,
      withIcon: notes.filter((n) => n.icon).length,
    };
  })().then(done, (error) => done({ error: String(error) }));
  return null;
`;

async function run(sandbox, folder, code) {
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await app.execute(code);
    await app.execute(measure, folder);
    // Polled rather than awaited in one script: WebDriver's script timeout is shorter than a cold index.
    const result = await app.waitFor("return window.__benchResult", { timeout: 300_000 });
    if (result.error) throw new Error(result.error);
    // The kept metadata is written after the index completes; the next start needs it.
    result.keptNotes = await app.executeAsync(
      `const [source, done] = arguments;
       (async () => {
         for (let i = 0; i < 200; i++) {
           const notes = await window.__tarnelLibrary.desktopMetadataCache().load(source);
           if (notes) return notes.length;
           await new Promise((resolve) => setTimeout(resolve, 50));
         }
         return 0;
       })().then(done);`,
      { id: result.sourceId, path: folder },
    );
    return result;
  } finally {
    await app.stop();
  }
}

const sandbox = isolatedEnv();
try {
  const folder = join(sandbox.home, "Big");
  const FOLDERS = generateLibrary(folder, NOTES);
  const code = await pageBundle(join(repoRoot, "web/library/index.ts"), "__tarnelLibrary");
  const cold = await run(sandbox, folder, code);
  const warm = await run(sandbox, folder, code);
  const native = nativeBaseline(folder);
  const fmt = (r) =>
    `listing ${r.listMs.toFixed(0)} ms, complete index ${r.indexMs.toFixed(0)} ms, settled ${r.settledMs.toFixed(0)} ms, ` +
    `refresh with cache ${r.refreshMs.toFixed(0)} ms`;
  console.log(`library open (${cold.notes} notes, ${cold.withIcon} with an icon, ${(native.bytes / 1e6).toFixed(1)} MB):`);
  console.log(`  cold (first start of the app, file contents in the page cache): ${fmt(cold)}`);
  console.log(`  warm: ${fmt(warm)}`);
  console.log(`  where the time goes: cold ${cold.listMs.toFixed(0)} ms listing, ` +
    `${(cold.indexMs - cold.listMs).toFixed(0)} ms reads + metadata in the workers (on the page's thread alone the metadata takes ${cold.parsePer1000.toFixed(0)} ms per 1000 notes); ` +
    `warm ${warm.listMs.toFixed(0)} ms listing with the kept metadata, ${(warm.indexMs - warm.listMs).toFixed(0)} ms to finish`);
  const span = (r, name) => {
    const s = r.spans[name];
    return s ? `${name} ${s.calls} calls, ${s.sum.toFixed(0)} ms summed, ${s.wall.toFixed(0)} ms in flight` : `${name} none`;
  };
  for (const [label, r] of [["cold", cold], ["warm", warm]]) {
    console.log(`  ${label} steps: ${span(r, "read")}; ${span(r, "extract")}; ${span(r, "keep")}; ` +
      `page's thread busy ${r.busyMs.toFixed(0)} ms until settled; a 1 MB bridge answer parses in ${r.jsonPerMB.toFixed(1)} ms`);
  }
  console.log(`  bridge calls: ${FOLDERS + 1} read_dir, ${NOTES} stat in ${Math.ceil(NOTES / 1024)} calls of up to 1024, and reads in batches of up to 128 notes (1 MiB), four at a time`);
  console.log(`  metadata kept for the next start: ${cold.keptNotes} notes`);
  console.log(`  native baseline: one Node thread reads the ${NOTES} files in ${native.ms.toFixed(0)} ms; ` +
    `cold complete index ${(cold.indexMs / native.ms).toFixed(1)}× that`);
} finally {
  sandbox.cleanup();
}
