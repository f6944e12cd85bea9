// Durable autosave in the real app: the page's atomic write of a 5 KB and a
// 150 KB note (temporary sibling, write, fsync, rename, fsync of the folder),
// timed from the page's save call to the shell's reply, beside a native loop
// making the same system calls on the same files in the same run.
// Run twice: in the sandbox's home (a disk, where fsync dominates) and, when
// the machine has one, in a memory file system (/dev/shm), where fsync costs
// nothing and what remains is the path from the page to the write.
// A save of a long text goes to the shell as a request body on the page
// scheme, a short one as a bridge message: the two sizes take one path each.
// Last, the fixed cost of any call: one bridge round trip that makes a
// single system call (`exists`, an lstat) beside the same lstat natively.
// Prints figures, asserts nothing.
import { closeSync, constants, existsSync, fchmodSync, fsyncSync, lstatSync, mkdtempSync, openSync, renameSync, rmSync, writeSync } from "node:fs";
import { join } from "node:path";
import { randomUUID } from "node:crypto";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../e2e/lib/env.mjs";

const ROUNDS = 300;
const WARM_UP = 30;

// Note-like text: mostly ASCII prose with a few characters outside it.
function noteText(bytes) {
  const line = "Lorem ipsum dolor sit amet, “consectetur” adipiscing elit — sed do eiusmod tempor.\n";
  let text = "---\ntitle: Autosave\n---\n# Autosave\n\n";
  while (Buffer.byteLength(text) < bytes) text += line;
  return text;
}

// The shell's atomic write, one call after another: lstat, open of a new
// temporary sibling, fchmod to the target's bits, write, fsync, close,
// rename over the target, fsync of the folder.
function nativeSave(path, data) {
  const started = process.hrtime.bigint();
  const st = lstatSync(path, { throwIfNoEntry: false });
  const temp = `${path}.tarnel-${randomUUID()}.tmp`;
  const fd = openSync(temp, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_CLOEXEC, 0o600);
  if (st) fchmodSync(fd, st.mode & 0o7777);
  writeSync(fd, data);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(temp, path);
  const dir = openSync(join(path, ".."), constants.O_RDONLY | constants.O_DIRECTORY);
  fsyncSync(dir);
  closeSync(dir);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// The page's clock counts whole milliseconds here, so on the memory file
// system each figure is the mean of a batch of saves made one after another.
const inPage = `
  const [path, text, rounds, warmUp, batch, done] = arguments;
  const invoke = (cmd, args) => window.__TARNEL_INTERNALS__.invoke(cmd, args);
  (async () => {
    const times = [];
    for (let i = 0; i < warmUp + rounds; i++) {
      const started = performance.now();
      for (let k = 0; k < batch; k++) {
        // A different text each time, as typing makes it.
        const data = text + String(i * batch + k);
        const reply = await invoke("plugin:fs|write_text_file", { path, data, options: { atomic: true } });
        if (reply && reply.ok === false) throw new Error(reply.error);
      }
      if (i >= warmUp) times.push((performance.now() - started) / batch);
    }
    return times;
  })().then(done, (e) => done({ error: String(e) }));
`;

// Round trips of a call that makes one lstat, in batches as above.
const roundTrips = `
  const [path, rounds, batch, done] = arguments;
  const invoke = (cmd, args) => window.__TARNEL_INTERNALS__.invoke(cmd, args);
  (async () => {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const started = performance.now();
      for (let k = 0; k < batch; k++) await invoke("plugin:fs|exists", { path });
      times.push((performance.now() - started) / batch);
    }
    return times;
  })().then(done, (e) => done({ error: String(e) }));
`;

const quantile = (xs, q) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

const sandbox = isolatedEnv();
const folders = [["disk", mkdtempSync(join(sandbox.home, "Notes-")), 1]];
if (existsSync("/dev/shm")) folders.push(["memory, batches of 20", mkdtempSync("/dev/shm/tarnel-autosave-"), 20]);
let app;
try {
  app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  const granted = await app.invoke("allow_paths", { paths: folders.map(([, folder]) => folder) });
  if (!granted.ok) throw new Error(granted.error);

  const f = (x) => x.toFixed(2);
  for (const [where, folder, batch] of folders) {
    for (const [label, bytes] of [["5 KB", 5 * 1024], ["150 KB", 150 * 1024]]) {
      const text = noteText(bytes);
      const path = join(folder, `Autosave ${label}.md`);
      nativeSave(path, text);
      // Interleaved halves, so a change in the machine's load touches both sides alike.
      const native = [];
      const page = [];
      for (let half = 0; half < 2; half++) {
        for (let i = 0; i < WARM_UP + ROUNDS / 2; i++) {
          let ms = 0;
          for (let k = 0; k < batch; k++) ms += nativeSave(path, text + String(i * batch + k));
          if (i >= WARM_UP) native.push(ms / batch);
        }
        // In runs short enough for the driver's script time-out.
        const perRun = Math.max(1, Math.floor(150 / batch));
        for (let done = 0, warm = WARM_UP; done < ROUNDS / 2; done += perRun, warm = 0) {
          const r = await app.executeAsync(inPage, path, text, Math.min(perRun, ROUNDS / 2 - done), warm, batch);
          if (!Array.isArray(r)) throw new Error(r.error);
          page.push(...r);
        }
      }
      const n50 = quantile(native, 0.5);
      const n99 = quantile(native, 0.99);
      const p50 = quantile(page, 0.5);
      const p99 = quantile(page, 0.99);
      console.log(
        `autosave (${where}): ${label} note, atomic write with fsync: page p50 ${f(p50)} ms, p99 ${f(p99)} ms; ` +
          `native loop p50 ${f(n50)} ms, p99 ${f(n99)} ms; p99 ${f(p99 / n99)}× native (p50 ${f(p50 / n50)}×)`,
      );
    }
  }
  // The fixed cost of a call, where nothing waits on the disk.
  const [, folder, batch] = folders.at(-1);
  const path = join(folder, "Autosave 5 KB.md");
  const native = [];
  const page = [];
  for (let half = 0; half < 2; half++) {
    for (let i = 0; i < ROUNDS / 2; i++) {
      const started = process.hrtime.bigint();
      for (let k = 0; k < batch; k++) lstatSync(path);
      native.push(Number(process.hrtime.bigint() - started) / 1e6 / batch);
    }
    const r = await app.executeAsync(roundTrips, path, ROUNDS / 2, batch);
    if (!Array.isArray(r)) throw new Error(r.error);
    page.push(...r);
  }
  console.log(
    `autosave: one bridge round trip making one lstat (exists): page p50 ${f(quantile(page, 0.5))} ms, ` +
      `p99 ${f(quantile(page, 0.99))} ms; native lstat p50 ${f(quantile(native, 0.5) * 1000)} µs, ` +
      `p99 ${f(quantile(native, 0.99) * 1000)} µs`,
  );
} finally {
  await app?.stop();
  for (const [, folder] of folders) rmSync(folder, { recursive: true, force: true });
  sandbox.cleanup();
}
