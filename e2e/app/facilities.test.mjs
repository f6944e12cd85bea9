// The platform facilities in the real app: one round trip per facility
// family through the page's bridge, the watcher's debounced report of a file
// in a new folder, and refusals outside the file-system and URL scopes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { crc32, deflateSync } from "node:zlib";
import { launchMounted } from "../lib/app-process.mjs";
import { installFakeOpener } from "../lib/fake-opener.mjs";
import { isolatedEnv } from "../lib/env.mjs";
import { loadManifest } from "../../scripts/gen-commands.mjs";

async function waitUntil(check, timeout = 5000) {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - start > timeout) return value;
    await sleep(50);
  }
}

/** A grey PNG image of the given size. */
function png(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8);
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("platform facilities", () => {
  let app;
  let sandbox;
  let library;
  let opened;
  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  const refused = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, false, `${cmd} should fail`);
    return answer.error;
  };

  before(async () => {
    sandbox = isolatedEnv();
    opened = installFakeOpener(sandbox.env, sandbox.home, ["x-scheme-handler/https", "inode/directory", "text/plain"]);
    library = join(sandbox.home, "Notes");
    mkdirSync(library);
    writeFileSync(join(sandbox.home, "secret.md"), "secret");
    app = await launchMounted(sandbox, { env: { TARNEL_TEST_HOOKS: "1" } });
    await app.execute(`
      window.__events = [];
      for (const name of ["tarnel://fs-watch", "tarnel://window-resized"]) {
        window.__TARNEL_INTERNALS__.listen(name, (e) => window.__events.push({ name, at: Date.now(), payload: e.payload }));
      }`);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("registers exactly the commands the manifest offers", async () => {
    const registered = new Set(await ok("test_registered_commands", {}));
    const { commands } = loadManifest();
    const missing = commands.filter((c) => c.offered && !registered.has(c.name)).map((c) => c.name);
    const unlisted = [...registered].filter((name) => !commands.some((c) => c.name === name));
    const unoffered = commands.filter((c) => !c.offered && registered.has(c.name)).map((c) => c.name);
    assert.deepEqual({ missing, unlisted, unoffered }, { missing: [], unlisted: [], unoffered: [] });
    // A name the manifest does not list is refused before any handler.
    assert.equal(await refused("plugin:fs|copy_file", {}), "Command plugin:fs|copy_file not allowed by ACL");
    assert.equal(await refused("Allow_Paths", {}), "Command Allow_Paths not found");
  });

  it("reads and writes files inside the scope without losing a byte", async () => {
    await ok("allow_paths", { paths: [library] });
    const note = join(library, "sub", "Plan.md");
    await ok("plugin:fs|mkdir", { path: join(library, "sub"), options: { recursive: true } });
    await ok("plugin:fs|write_text_file", { path: note, data: "\uFEFF# Café\r\n", options: { createNew: true } });
    assert.deepEqual([...readFileSync(note)].slice(0, 3), [0xef, 0xbb, 0xbf]);
    await ok("plugin:fs|write_text_file", { path: note, data: "\uFEFF# Café 2\r\n", options: { atomic: true } });
    assert.equal(await ok("plugin:fs|read_text_file", { path: note }), "\uFEFF# Café 2\r\n");
    assert.equal(await ok("plugin:fs|read_text_file", { path: note, options: { maxBytes: 9 } }), "\uFEFF# Caf\uFFFD");
    const base64 = await ok("plugin:fs|read_file", { path: note });
    assert.deepEqual(Buffer.from(base64, "base64"), readFileSync(note));
    assert.deepEqual(await ok("plugin:fs|read_dir", { path: join(library, "sub") }), [
      { name: "Plan.md", isDirectory: false, isFile: true, isSymlink: false },
    ]);
    assert.equal((await ok("plugin:fs|stat", { path: note })).size, readFileSync(note).length);
    // The batch form answers each path on its own.
    const outside = join(sandbox.home, "secret.md");
    assert.deepEqual(await ok("plugin:fs|read_text_file", { paths: [note, outside], options: { maxBytes: 5 } }), [
      "\uFEFF# ",
      { error: `forbidden path: ${outside}` },
    ]);

    await ok("plugin:fs|write_text_file", { path: join(library, "Other.md"), data: "other" });
    assert.match(await refused("plugin:fs|rename", { oldPath: note, newPath: join(library, "Other.md") }), /File exists \(os error 17\)$/);
    await ok("plugin:fs|rename", { oldPath: note, newPath: join(library, "sub", "plan.md") });
    assert.equal(readFileSync(join(library, "Other.md"), "utf8"), "other");
    await ok("plugin:fs|remove", { path: join(library, "sub"), options: { recursive: true } });
    assert.equal(await ok("plugin:fs|exists", { path: join(library, "sub") }), false);
  });

  it("opens attachments inside the grants, never programs or files outside them", async () => {
    const assetUrl = (path) => `asset://localhost/${encodeURIComponent(path)}`;
    const attachment = join(library, "notes list.txt");
    writeFileSync(attachment, "plain");
    writeFileSync(join(library, "run.sh"), "#!/bin/sh\n");
    chmodSync(join(library, "run.sh"), 0o755);
    writeFileSync(join(library, "x.desktop"), "[Desktop Entry]\nType=Application\nExec=true\n");
    const before = opened().length;
    await ok("plugin:opener|open_url", { url: assetUrl(attachment) });
    for (const [url, message] of [
      [assetUrl(join(library, "run.sh")), `Not allowed to open ${join(library, "run.sh")}: it is a program`],
      [assetUrl(join(library, "x.desktop")), `Not allowed to open ${join(library, "x.desktop")}: it is a program`],
      [assetUrl(join(sandbox.home, "secret.md")), `Not allowed to open ${join(sandbox.home, "secret.md")}: it is outside the library`],
      ["javascript:alert(1)", "Not allowed to open url javascript:alert(1)"],
      ["data:text/html,x", "Not allowed to open url data:text/html,x"],
    ]) {
      assert.equal(await refused("plugin:opener|open_url", { url }), message);
    }
    const log = await waitUntil(() => (opened().length > before ? opened() : null));
    assert.deepEqual(log.slice(before), [attachment]);
  });
  it("shows a library image as it is on disk now, after it changed under the same address", async () => {
    await ok("allow_paths", { paths: [library] });
    const image = join(library, "figure.png");
    const sizeShown = (url) =>
      app.execute(
        `return new Promise((resolve) => {
           const img = new Image();
           img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
           img.onerror = () => resolve("not loaded");
           img.src = ${JSON.stringify(url)};
         })`,
      );
    const url = `asset://localhost/${encodeURIComponent(image)}`;
    writeFileSync(image, png(3, 2));
    assert.deepEqual(await sizeShown(url), [3, 2]);
    writeFileSync(image, png(5, 7));
    assert.deepEqual(await sizeShown(url), [5, 7]);
  });

  it("refuses reads outside the scope, also through '..'", async () => {
    const secret = join(sandbox.home, "secret.md");
    assert.equal(await refused("plugin:fs|read_text_file", { path: secret }), `forbidden path: ${secret}`);
    const sneaky = join(library, "..", "secret.md");
    assert.equal(await refused("plugin:fs|read_file", { path: sneaky }), `forbidden path: ${sneaky}`);
  });

  it("reports a file created in a new subfolder once, after the delay", async () => {
    const id = await ok("plugin:fs|watch", { paths: [library], options: { recursive: true, delayMs: 250 } });
    await app.execute("window.__events = window.__events.filter((e) => e.name !== 'tarnel://fs-watch')");
    mkdirSync(join(library, "fresh", "deeper"), { recursive: true });
    const file = join(library, "fresh", "deeper", "New.md");
    writeFileSync(file, "new");
    const written = Date.now();
    const first = await waitUntil(async () => {
      const seen = await app.execute("return window.__events.filter((e) => e.name === 'tarnel://fs-watch')");
      return seen.length > 0 ? seen : null;
    });
    assert.ok(first, "no watch report");
    await sleep(600);
    const events = await app.execute("return window.__events.filter((e) => e.name === 'tarnel://fs-watch')");
    assert.equal(events.length, 1, JSON.stringify(events));
    assert.equal(events[0].payload.id, id);
    assert.ok(events[0].payload.paths.includes(file), JSON.stringify(events[0].payload));
    assert.ok(first[0].at - written >= 200, `reported after ${first[0].at - written} ms`);
    await ok("plugin:fs|unwatch", { id });
  });

  it("answers the path and application facilities", async () => {
    const appData = join(sandbox.env.XDG_DATA_HOME, "dev.tarnel.desktop");
    assert.equal(await ok("plugin:path|resolve_directory", { directory: "appData" }), appData);
    assert.equal(await ok("plugin:path|join", { paths: [appData, "recovery", "a.json"] }), `${appData}/recovery/a.json`);
    assert.deepEqual([await ok("plugin:app|name"), await ok("plugin:app|version")], ["Tarnel", "0.3.1"]);
    // The app-data subfolders are in the scope from the start; the folder itself is not.
    await ok("plugin:fs|mkdir", { path: join(appData, "recovery", "src"), options: { recursive: true } });
    await ok("plugin:fs|write_text_file", { path: join(appData, "recovery", "src", "a.json"), data: "{}", options: { atomic: true } });
    assert.match(await refused("plugin:fs|write_text_file", { path: join(appData, "x.json"), data: "{}" }), /^forbidden path: /);
  });

  it("places the window and reports its size and monitor", async () => {
    await ok("plugin:window|set_size", { width: 900, height: 640 });
    const resized = await waitUntil(() =>
      app.execute("return window.__events.find((e) => e.name === 'tarnel://window-resized' && e.payload.width === 900)"),
    );
    assert.deepEqual(resized?.payload, { width: 900, height: 640 });
    assert.deepEqual(await ok("plugin:window|inner_size"), { width: 900, height: 640 });
    const monitor = await ok("plugin:window|current_monitor");
    assert.equal(monitor.scaleFactor, 1);
    assert.deepEqual(monitor.size, { width: 1400, height: 900 });
    assert.ok(monitor.workArea.size.width > 0);
    await ok("plugin:window|set_theme", { theme: "dark" });
    assert.equal(await ok("plugin:window|theme"), "dark");
    await ok("plugin:window|set_theme", { theme: null });
    assert.equal(await ok("plugin:window|is_visible"), true);
    await ok("plugin:window|unminimize");
    await ok("plugin:window|set_focus");
  });

  it("grants the files picked in dialogs, and the choosers leave no GTK complaints behind", async () => {
    const errorsBefore = app.stderr().length;
    const picked = join(sandbox.home, "Picked.md");
    writeFileSync(picked, "picked");
    assert.match(await refused("plugin:fs|read_text_file", { path: picked }), /^forbidden path/);
    const answer = app.invoke("plugin:dialog|open", {
      options: { title: "Add Markdown files", multiple: true, filters: [{ name: "Markdown", extensions: ["md", "markdown"] }] },
    });
    await sleep(300);
    assert.deepEqual(await app.invoke("test_answer_file_dialog", { paths: [picked] }), { ok: true, value: true });
    assert.deepEqual(await answer, { ok: true, value: [picked] });
    assert.equal(await ok("plugin:fs|read_text_file", { path: picked }), "picked");

    const cancelled = app.invoke("plugin:dialog|save", { options: { defaultPath: "Note.md" } });
    await sleep(300);
    await ok("test_answer_file_dialog", { paths: [] });
    assert.deepEqual(await cancelled, { ok: true, value: null });

    // A dialog still open when its window goes is closed with it.
    const orphaned = app.invoke("plugin:dialog|open", { options: { title: "Open" } });
    await sleep(300);
    await ok("test_cancel_window_work");
    assert.deepEqual(await orphaned, { ok: false, error: "Operation was cancelled" });
    assert.deepEqual(await app.invoke("test_answer_file_dialog", { paths: [] }), {
      ok: false,
      error: "no file dialog is open",
    });

    // A folder chooser started in a folder and cancelled, then a save chooser
    // answered, each with its filters: nothing the toolkit warns about.
    const folder = app.invoke("plugin:dialog|open", { options: { directory: true, defaultPath: library } });
    await sleep(300);
    await ok("test_answer_file_dialog", { paths: [] });
    assert.deepEqual(await folder, { ok: true, value: null });
    const saved = join(library, "Saved.md");
    const save = app.invoke("plugin:dialog|save", {
      options: { defaultPath: join(library, "Draft.md"), filters: [{ name: "Markdown", extensions: ["md"] }] },
    });
    await sleep(300);
    await ok("test_answer_file_dialog", { paths: [saved] });
    assert.deepEqual(await save, { ok: true, value: saved });
    await sleep(300);
    const complaints = app.stderr().slice(errorsBefore).split("\n").filter((line) => /-(CRITICAL|WARNING) \*\*/.test(line));
    assert.deepEqual(complaints, []);
  });

  it("opens web links and reveals files, and refuses other URLs", async () => {
    const before = opened().length;
    assert.equal(
      await refused("plugin:opener|open_url", { url: "file:///etc/passwd" }),
      "Not allowed to open /etc/passwd: it is outside the library",
    );
    await ok("plugin:opener|open_url", { url: "https://example.com/a?b=1" });
    await ok("plugin:fs|write_text_file", { path: join(library, "Shown.md"), data: "x" });
    // No file manager answers on this bus: the folder is opened instead.
    await ok("plugin:opener|reveal_item_in_dir", { path: join(library, "Shown.md") });
    const log = await waitUntil(() => (opened().length >= before + 2 ? opened() : null));
    // The folder of the file (a local path: the handler takes %u).
    assert.deepEqual(log.slice(before), ["https://example.com/a?b=1", library]);
  });


});
