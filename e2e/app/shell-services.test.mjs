// The shell's services in the real app: the status item's menu read and
// clicked over DBusMenu, files from the command line and a second launch,
// and the Trash.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, startSessionBus } from "../lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../lib/env.mjs";
import { menuLabels, startProbe } from "../lib/status-item.mjs";

describe("the shell's services", () => {
  let app;
  let sandbox;
  let bus;
  let probe;
  let notes;

  before(async () => {
    sandbox = isolatedEnv();
    notes = join(sandbox.home, "Notes");
    mkdirSync(notes, { recursive: true });
    for (const name of ["first.md", "Second.MD", "third.md", "trash-me.md"]) writeFileSync(join(notes, name), name);
    bus = await startSessionBus(sandbox.home);
    const env = { ...sandbox.env, TARNEL_TEST_HOOKS: "1" };
    probe = startProbe({ ...env, DBUS_SESSION_BUS_ADDRESS: bus.address });
    await probe.next("watching");
    app = await launchMounted(sandbox, { env, bus, args: [join(notes, "first.md"), join(notes, "notes.txt")] });
    await app.execute(`
      window.__seen = [];
      for (const name of ["tarnel://open-files", "tarnel://request-quit"]) {
        window.__TARNEL_INTERNALS__.listen(name, (e) => window.__seen.push([e.event, e.payload]));
      }`);
  });

  after(async () => {
    probe?.stop();
    await app?.stop();
    await bus?.stop();
    sandbox?.cleanup();
  });

  it("hands files from the command line and from a second launch to the page", async () => {
    // The application takes the file named on the command line at start-up and opens it.
    await app.waitFor(
      "return document.querySelector(\".tarnel-milkdown-root [contenteditable='true']\")?.innerText.trim() === 'first.md'",
      { timeout: 15000 },
    );
    assert.deepEqual(await app.invoke("take_pending_open_files"), { ok: true, value: [] });

    // A second launch from the notes folder, naming a file relative to it.
    const second = spawn(appBinary, ["Second.MD", "ignored.txt"], { env: app.appEnv, cwd: notes, stdio: "ignore" });
    const status = await new Promise((resolve) => second.once("exit", (code) => resolve(code)));
    assert.equal(status, 0);
    await app.waitFor("return window.__seen.length === 1");
    assert.deepEqual(await app.execute("return window.__seen"), [["tarnel://open-files", [join(notes, "Second.MD")]]]);
    assert.deepEqual(await app.invoke("take_pending_open_files"), { ok: true, value: [join(notes, "Second.MD")] });

    // Delivered files are granted to the file-system facility; the file
    // beside them that nobody named is not.
    assert.deepEqual(await app.invoke("plugin:fs|read_text_file", { path: join(notes, "Second.MD") }), {
      ok: true,
      value: "Second.MD",
    });
    const beside = await app.invoke("plugin:fs|read_text_file", { path: join(notes, "third.md") });
    assert.equal(beside.error, `forbidden path: ${join(notes, "third.md")}`);
  });

  it("moves a note to the Trash where it can be restored from", async () => {
    const path = join(notes, "trash-me.md");
    // Only what the page may reach goes to the Trash.
    assert.deepEqual(await app.invoke("move_to_trash", { path }), { ok: false, error: `forbidden path: ${path}` });
    assert.equal(existsSync(path), true);
    await app.invoke("allow_paths", { paths: [path, join(notes, "gone.md")] });
    assert.deepEqual(await app.invoke("move_to_trash", { path }), { ok: true, value: null });
    assert.equal(existsSync(path), false);
    const trash = join(sandbox.env.XDG_DATA_HOME, "Trash");
    assert.equal(readFileSync(join(trash, "files", "trash-me.md"), "utf8"), "trash-me.md");
    assert.match(readFileSync(join(trash, "info", "trash-me.md.trashinfo"), "utf8"), new RegExp(`Path=${path}`));

    const missing = await app.invoke("move_to_trash", { path: join(notes, "gone.md") });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /gone\.md|No such file/);
  });

  it("shows the tray state in the status item's menu and quits from it", async () => {
    await probe.next("registered");
    assert.deepEqual(menuLabels(await probe.layout()), [
      "Sync off", "Show Tarnel", "New Note...", "Settings...", "---", "Quit Tarnel",
    ]);

    const state = {
      syncLabel: "  Synced ",
      shortcuts: [
        { id: "inbox", title: "Open Inbox", shortcutLabel: "⌃⌥N", enabled: true, status: "missing" },
        { id: "journal", title: "Journal", shortcutLabel: "", enabled: false },
      ],
      hasMoreShortcuts: true,
    };
    assert.deepEqual(await app.invoke("set_tray_state", { state }), { ok: true, value: null });
    const layout = await probe.layout();
    assert.deepEqual(menuLabels(layout), [
      "Synced", "Show Tarnel", "New Note...", "Settings...", "---",
      "Open Inbox (missing)    ⌃⌥N", "Journal", "Edit Shortcuts...", "---", "Quit Tarnel",
    ]);
    assert.equal(layout[0].enabled, false);
    assert.equal(layout[6].enabled, false);
    assert.deepEqual(await app.invoke("set_tray_state", { state: { syncLabel: "x" } }), {
      ok: false,
      error: "invalid args `state` for command `set_tray_state`: missing field `shortcuts`",
    });

    const quit = layout.find((row) => row.label === "Quit Tarnel");
    assert.equal(quit.shortcut, "[['Control', 'q']]");
    await probe.click(quit.id);
    // The ready page confirms the quit request at once.
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });
});
