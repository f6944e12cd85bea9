// The facilities' hot paths in the real app, measured from the page:
//  - bridge round trip: sequential, and with many calls in flight, for a
//    command answered on the main thread and one that goes through the
//    file-system worker threads;
//  - the first 4 KB of 10,000 files against a native loop over the same
//    files: through the page's wrapper (web/platform/fs.ts, which batches),
//    and with one "plugin:fs|read_text_file" call per file; the same for
//    the 10,000 stats of a library listing.
// Prints figures, asserts nothing.
import { closeSync, mkdirSync, openSync, readSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { build } from "vite";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";

const FILES = 10_000;
const PREFIX = 4096;

function makeLibrary(root) {
  const paths = [];
  const body = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ".repeat(100);
  for (let i = 0; i < FILES; i++) {
    const dir = join(root, `folder-${Math.floor(i / 200)}`);
    if (i % 200 === 0) mkdirSync(dir, { recursive: true });
    const path = join(dir, `Note ${i}.md`);
    writeFileSync(path, `---\ntitle: Note ${i}\ntags: [a, b]\n---\n# Note ${i}\n\n${body}`);
    paths.push(path);
  }
  return paths;
}

function nativePrefixes(paths) {
  const buffer = Buffer.alloc(PREFIX);
  const decoder = new TextDecoder();
  const started = process.hrtime.bigint();
  let chars = 0;
  for (const path of paths) {
    const fd = openSync(path, "r");
    const n = readSync(fd, buffer, 0, PREFIX, 0);
    closeSync(fd);
    chars += decoder.decode(buffer.subarray(0, n)).length;
  }
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, chars };
}

// The page's own file-system module, bundled so the page can run it.
async function bundledFsModule() {
  const out = await build({
    configFile: false,
    root: repoRoot,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      target: "es2022",
      lib: { entry: join(repoRoot, "web/platform/fs.ts"), formats: ["iife"], name: "tarnelBenchFs", fileName: () => "fs.js" },
    },
  });
  return `${out[0].output[0].code}\nwindow.__fs = tarnelBenchFs; return true;`;
}

const inPage = `
  const [paths, prefix, done] = arguments;
  const invoke = (cmd, args) => window.__TARNEL_INTERNALS__.invoke(cmd, args);
  const fs = window.__fs;
  const time = async (fn) => { const t = performance.now(); const r = await fn(); return [performance.now() - t, r]; };
  const chars = (texts) => texts.reduce((n, t) => n + t.length, 0);
  (async () => {
    const out = { bridge: {} };
    for (const [label, cmd, args] of [
      ["main thread (app|version)", "plugin:app|version", {}],
      ["worker (fs|exists)", "plugin:fs|exists", { path: paths[0] }],
    ]) {
      for (let i = 0; i < 200; i++) await invoke(cmd, args);  // warm up
      const seq = 2000;
      const [ts] = await time(async () => { for (let i = 0; i < seq; i++) await invoke(cmd, args); });
      const many = 5000;
      const [tm] = await time(() => Promise.all(Array.from({ length: many }, () => invoke(cmd, args))));
      out.bridge[label] = { sequentialUs: (ts * 1000) / seq, inFlightUs: (tm * 1000) / many };
    }
    const options = { maxBytes: prefix };
    // Once to warm the engine and the allocator up, then measured.
    await Promise.all(paths.map((path) => fs.readTextFile(path, options)));
    const [tw, viaWrapper] = await time(() => Promise.all(paths.map((path) => fs.readTextFile(path, options))));
    const [tc, perCall] = await time(() =>
      Promise.all(paths.map((path) => invoke("plugin:fs|read_text_file", { path, options }))));
    const [tb, bytes] = await time(() => Promise.all(paths.map((path) => fs.readFile(path, options))));
    const [sw] = await time(() => Promise.all(paths.map((path) => fs.stat(path))));
    const [sc] = await time(() => Promise.all(paths.map((path) => invoke("plugin:fs|stat", { path }))));
    const [t1] = await time(async () => { for (const path of paths.slice(0, 1000)) await fs.readTextFile(path, options); });
    out.prefix = {
      wrapper: { ms: tw, chars: chars(viaWrapper) },
      perCall: { ms: tc, chars: chars(perCall) },
      bytesWrapper: { ms: tb, bytes: bytes.reduce((n, b) => n + b.length, 0) },
      oneAtATimeUs: t1,
    };
    out.stat = { wrapper: sw, perCall: sc };
    return out;
  })().then(done, (e) => done({ error: String(e) }));
`;

const sandbox = isolatedEnv();
let app;
try {
  const library = join(sandbox.home, "Library");
  const paths = makeLibrary(library);
  app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  const granted = await app.invoke("allow_paths", { paths: [library] });
  if (!granted.ok) throw new Error(granted.error);

  nativePrefixes(paths); // warm the page cache for both sides
  const native = nativePrefixes(paths);
  await app.execute(await bundledFsModule());
  const r = await app.executeAsync(inPage, paths, PREFIX);
  if (r.error) throw new Error(r.error);

  const f = (x) => x.toFixed(1);
  const vs = (ms) => `${f(ms)} ms (${f(ms / native.ms)}× native)`;
  for (const [label, t] of Object.entries(r.bridge)) {
    console.log(`facilities: bridge round trip, ${label}: sequential ${f(t.sequentialUs)} µs/call, 5000 in flight ${f(t.inFlightUs)} µs/call`);
  }
  console.log(`facilities: first ${PREFIX} B of ${FILES} files, native loop (Node, open/read/close + decode): ${f(native.ms)} ms`);
  console.log(`  through fs.readTextFile (batched), all at once: ${vs(r.prefix.wrapper.ms)}`);
  console.log(`  one "read_text_file" call per file, all in flight: ${vs(r.prefix.perCall.ms)}`);
  console.log(`  through fs.readFile (batched, base64 bytes): ${vs(r.prefix.bytesWrapper.ms)}`);
  console.log(`  one file at a time through fs.readTextFile: ${f(r.prefix.oneAtATimeUs)} µs/file`);
  console.log(`facilities: stat of ${FILES} files: batched ${f(r.stat.wrapper)} ms, one call per file ${f(r.stat.perCall)} ms`);
  if (r.prefix.wrapper.chars !== native.chars) console.log(`  (text differs: ${r.prefix.wrapper.chars} vs ${native.chars} characters)`);
} finally {
  await app?.stop();
  sandbox.cleanup();
}
