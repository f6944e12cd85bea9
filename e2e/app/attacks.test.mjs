// The running app attacked the way a hostile page or a hostile folder would:
// hostile arguments for every command of the manifest, each argument given
// every wrong type, hostile paths, a folder swapped for a
// link while the page works in it, FIFOs, frames that are not our page, a
// killed app in the middle of atomic writes, a full disk, and the end of the
// web process. The shell must answer each with an error or do the right
// thing, touch nothing outside the granted folders, and keep its error
// output clean.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  linkSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp } from "../lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../lib/env.mjs";
import { loadManifest } from "../../scripts/gen-commands.mjs";

// Every command with a permission row, from the manifest the shell's
// registry is made from.
const { commands } = loadManifest();

// The JSON kinds a manifest type accepts: "string | null" takes strings and
// null, "X[]" arrays, a record type or "{ … }" objects.
function acceptedKinds(type) {
  const kinds = new Set();
  for (const part of type.split(/\|(?![^{]*})/).map((p) => p.trim())) {
    if (part === "null") kinds.add("null");
    else if (part === "number") kinds.add("number");
    else if (part === "boolean") kinds.add("boolean");
    else if (part.endsWith("[]")) kinds.add("array");
    else if (part === "string" || part === "path" || part.startsWith('"') || part === "Theme" || part === "DirectoryName") {
      kinds.add("string");
    } else kinds.add("object");
  }
  return kinds;
}

// Each argument of each command given every value of the wrong kind, a
// huge string where a string is wrong or a path is asked for, and nesting
// just inside the bridge's limit; the other arguments stay valid-looking
// where they come first, so the hostile one is reached.
const HUGE = "<a string of a million characters>";
function typeAttacks(granted) {
  const deep = (levels) => {
    let value = "x";
    for (let i = 0; i < levels; i++) value = [value];
    return value;
  };
  const plain = { string: "x", number: 1, boolean: true, array: [], object: {}, null: null };
  // Paths inside the granted folder, so that the scope check passes and the
  // hostile argument after them is read.
  const sample = (key, type) => {
    const kinds = acceptedKinds(type);
    if (/path/i.test(key)) return kinds.has("array") ? [join(granted, "attack.md")] : join(granted, "attack.md");
    if (type === "string[]") return ["x"];
    if (kinds.has("null")) return null;
    return plain[[...kinds][0]];
  };
  const attacks = [];
  for (const command of commands.filter((c) => c.offered)) {
    command.args.forEach((arg, index) => {
      const kinds = acceptedKinds(arg.type);
      if (arg.optional) kinds.add("null");
      const values = Object.entries(plain)
        .filter(([kind]) => !kinds.has(kind))
        .map(([kind, value]) => [kind, value]);
      if (!kinds.has("string") || arg.type === "path") values.push(["huge string", HUGE]);
      values.push(["nesting", deep(120)]);
      for (const [label, value] of values) {
        const args = {};
        for (const before of command.args.slice(0, index)) args[before.key] = sample(before.key, before.type);
        args[arg.key] = value;
        attacks.push({ cmd: command.name, key: arg.key, label: `${arg.key} as ${label}`, args });
      }
    });
  }
  return attacks;
}

describe("the shell under attack", () => {
  let app;
  let sandbox;
  let lib;
  let outside;
  const call = (cmd, args) => app.invoke(cmd, args);
  const start = () =>
    launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home });
  const grant = async () => assert.deepEqual(await call("allow_paths", { paths: [lib] }), { ok: true, value: null });

  before(async () => {
    sandbox = isolatedEnv();
    lib = join(sandbox.home, "lib");
    outside = join(sandbox.home, "outside");
    mkdirSync(lib);
    mkdirSync(outside);
    writeFileSync(join(outside, "secret.md"), "secret");
    app = await start();
    await grant();
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  const outsideUntouched = () => {
    assert.deepEqual(readdirSync(outside), ["secret.md"]);
    assert.equal(readFileSync(join(outside, "secret.md"), "utf8"), "secret");
  };

  it("answers every command's hostile arguments with an error", async () => {
    const other = join(lib, "other.md");
    writeFileSync(other, "keep");
    // Nested past the bridge's limit: refused before anything runs, so even
    // "confirm_quit" is safe to send.
    const deep = await app.executeAsync(
      `const [commands, done] = arguments;
       let deep = "x";
       for (let i = 0; i < 1000; i++) deep = [deep];
       Promise.all(commands.map((cmd) => window.__TARNEL_INTERNALS__.invoke(cmd, { deep }).then(
         () => cmd + ": answered", (error) => /nested deeper than 128 levels/.test(error) ? "refused" : cmd + ": " + error,
       ))).then(done);`,
      commands.map((c) => c.name),
    );
    assert.deepEqual(deep.filter((outcome) => outcome !== "refused"), []);
    // Paths the system would read as another file, or never finish with.
    const hostile = [`${other}\u0000.new`, `${lib}${"/a".repeat(3000)}`, `${lib}/../outside/secret.md`, "relative.md"];
    // A long text goes to the shell as a request body: the same checks apply.
    const long = "gone ".repeat(20_000);
    const withPath = (path) => [
      ["plugin:fs|write_text_file", { path, data: "gone" }],
      ["plugin:fs|write_text_file", { path, data: long, options: { atomic: true } }],
      ["plugin:fs|write_file", { path, data: "Z29uZQ==", options: { atomic: true } }],
      ["plugin:fs|remove", { path }],
      ["plugin:fs|read_text_file", { path }],
      ["plugin:fs|read_file", { paths: [path] }],
      ["plugin:fs|read_dir", { path }],
      ["plugin:fs|mkdir", { path, options: { recursive: true } }],
      ["plugin:fs|rename", { oldPath: other, newPath: path }],
      ["plugin:fs|watch", { paths: [path] }],
      ["plugin:opener|reveal_item_in_dir", { path }],
      ["move_to_trash", { path }],
    ];
    for (const path of hostile) {
      for (const [cmd, args] of withPath(path)) {
        const answer = await call(cmd, args);
        const failed = answer.ok === false || (Array.isArray(answer.value) && answer.value.every((item) => item.error));
        assert.ok(failed, `${cmd} ${JSON.stringify(path).slice(0, 80)}: ${JSON.stringify(answer).slice(0, 200)}`);
      }
    }
    assert.deepEqual(await call("allow_paths", { paths: [`${outside}\u0000`] }), {
      ok: false,
      error: "invalid args `paths` for command `allow_paths`: path contains a NUL character",
    });
    assert.equal(readFileSync(other, "utf8"), "keep");
    outsideUntouched();
  });

  it("answers each argument of every command given the wrong type with one line, and lives on", async () => {
    const attacks = typeAttacks(lib);
    const wrong = await app.executeAsync(
      `const [attacks, HUGE, done] = arguments;
       const invoke = window.__TARNEL_INTERNALS__.invoke;
       const huge = "/".repeat(1 << 20);
       const swap = (args) => Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v === HUGE ? huge : v]));
       const late = (cmd, label) => new Promise((resolve) => setTimeout(() => resolve(cmd + " " + label + ": no answer"), 10000));
       // One line that names the argument: its reader refused it.
       const named = (error, key) => typeof error === "string" && !error.includes("\\n") && error.includes("\`" + key + "\`");
       Promise.all(attacks.map(({ cmd, key, label, args }) => Promise.race([late(cmd, label), invoke(cmd, swap(args)).then(
         (value) => cmd + " " + label + ": answered " + JSON.stringify(value).slice(0, 80),
         (error) => named(error, key) ? null : cmd + " " + label + ": " + error,
       )]))).then((outcomes) => done(outcomes.filter((o) => o !== null)));`,
      attacks,
      HUGE,
    );
    assert.deepEqual(wrong, []);
    assert.ok(attacks.length > 200, `${attacks.length} attacks`);
    assert.deepEqual(await call("take_pending_open_files"), { ok: true, value: [] });
    outsideUntouched();
  });

  it("never reaches outside through a folder swapped for a link while the page works in it", async () => {
    const sub = join(lib, "sub");
    mkdirSync(sub);
    writeFileSync(join(sub, "n.md"), "inside");
    writeFileSync(join(outside, "n.md"), "outside");
    const link = join(lib, "sub-link");
    const real = join(lib, "sub-real");
    symlinkSync(outside, link);
    let swapping = true;
    const swapper = (async () => {
      while (swapping) {
        renameSync(sub, real);
        renameSync(link, sub);
        await sleep(0);
        renameSync(sub, link);
        renameSync(real, sub);
        await sleep(0);
      }
    })();
    const seen = await app.executeAsync(
      `const [sub, done] = arguments;
       const invoke = window.__TARNEL_INTERNALS__.invoke;
       const long = "inside ".repeat(10_000);
       (async () => {
         let outside = 0;
         for (let i = 0; i < 300; i++) {
           await invoke("plugin:fs|write_text_file", { path: sub + "/long" + (i % 3) + ".md", data: long, options: { atomic: i % 2 === 0 } })
             .catch(() => {});
           const texts = await invoke("plugin:fs|read_text_file", { paths: [sub + "/n.md", sub + "/n.md"] });
           outside += texts.filter((t) => t === "outside").length;
           await invoke("plugin:fs|write_text_file", { path: sub + "/w" + (i % 5) + ".md", data: "x" }).catch(() => {});
           await invoke("plugin:fs|write_text_file", { path: sub + "/n.md", data: "inside", options: { atomic: true } })
             .catch(() => {});
         }
         done(outside);
       })().catch((e) => done(String(e)));`,
      sub,
    );
    swapping = false;
    await swapper;
    assert.equal(seen, 0, "reads answered with the outside file");
    assert.deepEqual(readdirSync(outside).sort(), ["n.md", "secret.md"]);
    assert.equal(readFileSync(join(outside, "n.md"), "utf8"), "outside");
    rmSync(join(outside, "n.md"));
  });

  it("refuses hard links to outside files and FIFOs without holding up other calls", async () => {
    linkSync(join(outside, "secret.md"), join(lib, "hard.md"));
    const hard = await call("plugin:fs|read_text_file", { path: join(lib, "hard.md") });
    assert.deepEqual(hard, { ok: false, error: `failed to read ${join(lib, "hard.md")}: the file has more than one hard link` });
    execFileSync("mkfifo", [join(lib, "pipe.md")]);
    // More FIFO reads than the shell has workers, then an ordinary read.
    const answers = await Promise.all(
      Array.from({ length: 10 }, () => call("plugin:fs|read_text_file", { path: join(lib, "pipe.md") })),
    );
    for (const a of answers) assert.equal(a.error, `failed to read ${join(lib, "pipe.md")}: not a regular file`);
    const long = "x".repeat(100_000);
    const writes = await Promise.all(
      Array.from({ length: 10 }, () => call("plugin:fs|write_text_file", { path: join(lib, "pipe.md"), data: long })),
    );
    for (const w of writes) assert.equal(w.ok, false, JSON.stringify(w));
    writeFileSync(join(lib, "plain.md"), "plain");
    assert.deepEqual(await call("plugin:fs|read_text_file", { path: join(lib, "plain.md") }), { ok: true, value: "plain" });
    outsideUntouched();
  });

  it("keeps the page alive through absurd window sizes and positions", async () => {
    assert.deepEqual(await call("plugin:window|set_size", { width: 32768, height: 1e300 }), { ok: true, value: null });
    assert.deepEqual(await call("plugin:window|set_position", { x: 1e300, y: -1e300 }), { ok: true, value: null });
    await sleep(1500);
    assert.deepEqual(await call("take_pending_open_files"), { ok: true, value: [] });
    await call("plugin:window|set_size", { width: 1180, height: 760 });
    await call("plugin:window|set_position", { x: 0, y: 0 });
  });

  it("gives frames other than our page's top frame no answer", async () => {
    const outcome = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      const handler = frame.contentWindow.webkit?.messageHandlers?.tarnel;
      if (!handler) return done("no handler");
      const timer = setTimeout(() => done("no answer"), 1500);
      handler.postMessage(JSON.stringify({ cmd: "take_pending_open_files", args: {} })).then(
        (value) => { clearTimeout(timer); done(typeof value === "string" ? value : "no answer"); },
        () => { clearTimeout(timer); done("no answer"); });`);
    assert.ok(outcome === "no answer" || outcome === "no handler", JSON.stringify(outcome));
    assert.deepEqual(await call("take_pending_open_files"), { ok: true, value: [] });
  });

  it("takes a long save as a request body only from our page with this run's key, byte for byte", async () => {
    const note = join(lib, "posted.md");
    writeFileSync(note, "before");
    // CR LF, a byte-order mark, NUL, astral characters.
    const text = "\ufeff# Posted\r\n\u0000📘 ".padEnd(70_000, "é");
    assert.deepEqual(await call("plugin:fs|write_text_file", { path: note, data: text, options: { atomic: true } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(readFileSync(note), Buffer.from(text, "utf8"));
    // A lone surrogate has no UTF-8 form: the save is refused, long or short, and the note stays as it was.
    for (const data of [text.slice(0, 40_000) + "\ud800" + text.slice(40_000), "short \udc00"]) {
      const answer = await call("plugin:fs|write_text_file", { path: note, data, options: { atomic: true } });
      assert.equal(answer.ok, false);
      assert.match(answer.error, /unpaired UTF-16 surrogate/);
      assert.deepEqual(readFileSync(note), Buffer.from(text, "utf8"));
    }

    // Without the key, from the page or a frame of it, or any other way of asking: refused, nothing written.
    const refused = await app.executeAsync(
      `const [note, done] = arguments;
       const url = "tarnel://localhost/.tarnel-bridge";
       const body = JSON.stringify({ cmd: "plugin:fs|write_text_file", args: { path: note } }) + "\\nstolen";
       const frame = document.createElement("iframe");
       document.body.appendChild(frame);
       const status = (f, init) => f(url, init).then((r) => r.status, () => "failed");
       Promise.all([
         status(fetch, { method: "POST", body }),
         status(frame.contentWindow.fetch.bind(frame.contentWindow), { method: "POST", body }),
         status(fetch, { method: "PUT", body }),
         fetch("tarnel://localhost/index.html", { method: "POST", body }).then((r) => r.status, () => "failed"),
       ]).then((outcomes) => { frame.remove(); done(outcomes); });`,
      note,
    );
    assert.deepEqual(refused, [403, 403, 405, 405]);

    // Bytes that are not UTF-8 behind the key: refused, the note as it was.
    const broken = await app.executeAsync(
      `const [note, done] = arguments;
       const original = TextEncoder.prototype.encodeInto;
       TextEncoder.prototype.encodeInto = function (source, target) {
         const result = original.call(this, source, target);
         if (source.length > 1000) target[result.written - 1] = 0xff;
         return result;
       };
       window.__TARNEL_INTERNALS__.invoke("plugin:fs|write_text_file", { path: note, data: "z".repeat(70000) })
         .then(() => "written", (error) => String(error))
         .finally(() => { TextEncoder.prototype.encodeInto = original; })
         .then(done);`,
      note,
    );
    assert.equal(broken, "invalid args `data` for command `write_text_file`: stream did not contain valid UTF-8");
    assert.deepEqual(readFileSync(note), Buffer.from(text.replace("\ud800", "\ufffd"), "utf8"));
    outsideUntouched();
  });

  it("leaves a note whole when the app is killed during atomic writes, and its temporaries go", async () => {
    const note = join(lib, "big.md");
    const old = "old ".repeat(1 << 18);
    const next = "new ".repeat(1 << 18);
    writeFileSync(note, old);
    // What a writer killed before this version left behind.
    writeFileSync(`${note}.tarnel-0123456789abcdef.tmp`, "partial");
    await app.execute(
      `const [path, data] = arguments;
       const invoke = window.__TARNEL_INTERNALS__.invoke;
       (async () => { for (;;) await invoke("plugin:fs|write_text_file", { path, data, options: { atomic: true } }); })();
       return true;`,
      note,
      next,
    );
    await sleep(300);
    app.signal("SIGKILL");
    await app.exited;
    await app.stop();
    const text = readFileSync(note, "utf8");
    assert.ok(text === old || text === next, "the note is one version or the other, whole");

    app = await start();
    await grant();
    assert.deepEqual(await call("plugin:fs|write_text_file", { path: note, data: "final", options: { atomic: true } }), {
      ok: true,
      value: null,
    });
    assert.equal(readFileSync(note, "utf8"), "final");
    assert.deepEqual(readdirSync(lib).filter((name) => name.includes(".tarnel-")), []);
  });

  it("keeps the old content when the disk is full", async (t) => {
    if (process.getuid?.() !== 0) return t.skip("not running as root: no small tmpfs to fill");
    const small = join(sandbox.home, "small");
    mkdirSync(small);
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", small], { stdio: "ignore" });
    } catch {
      return t.skip("a small tmpfs cannot be mounted here");
    }
    try {
      assert.deepEqual(await call("allow_paths", { paths: [small] }), { ok: true, value: null });
      const note = join(small, "n.md");
      writeFileSync(note, "x".repeat(20_000));
      const big = "y".repeat(200_000);
      for (const options of [{}, { append: true }, { atomic: true }]) {
        const answer = await call("plugin:fs|write_text_file", { path: note, data: big, options });
        assert.equal(answer.ok, false, JSON.stringify(options));
        assert.match(answer.error, /No space left on device/);
        assert.equal(readFileSync(note, "utf8"), "x".repeat(20_000), JSON.stringify(options));
      }
      assert.deepEqual(readdirSync(small), ["n.md"]);
      assert.equal(statSync(note).size, 20_000);
    } finally {
      execFileSync("umount", [small]);
    }
  });
  it("loads the page again when its web process ends, and keeps the error output clean", async () => {
    const state = {
      syncLabel: "Synced",
      shortcuts: [{ id: "inbox", title: "Inbox", shortcutLabel: "⌃⌥N", enabled: true }],
      hasMoreShortcuts: false,
    };
    for (let i = 0; i < 3; i++) assert.deepEqual(await call("set_tray_state", { state }), { ok: true, value: null });
    // The page says it is ready at every start; the driver's session ends
    // with the process, so the shell's own output tells the second start.
    const readyMarkers = () => app.stderr().split("\n").filter((line) => line === "TARNEL_FRONTEND_READY").length;
    const before = readyMarkers();
    await app.execute("window.__beforeTheEnd = true");
    await call("test_end_web_process").catch(() => {});
    const start = Date.now();
    while (readyMarkers() === before && Date.now() - start < 15000) await sleep(100);
    assert.equal(readyMarkers(), before + 1, "the page started again and reached the shell");
    // A fresh page, which was told why once it was ready.
    await app.reconnect();
    await app.waitFor("return document.documentElement.dataset.tarnelRestartedAfter !== undefined");
    assert.equal(await app.execute("return document.documentElement.dataset.tarnelRestartedAfter"), "terminated");
    assert.equal(await app.execute("return window.__beforeTheEnd"), null);
    assert.deepEqual(await call("plugin:fs|exists", { path: lib }), { ok: true, value: true }, "the grants were kept");
    app.signal("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    // Each start of the page makes its silent update check, which cannot reach the feed from a test machine.
    const unrelated = (line) => line === "TARNEL_FRONTEND_READY" || / updater: update endpoint .* could not be reached: /.test(line);
    assert.deepEqual(app.stderr().split("\n").filter((line) => line && !unrelated(line)), []);
  });
});
