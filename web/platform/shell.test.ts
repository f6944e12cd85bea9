import "./test-window";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "./fake";
import * as shell from "./shell";

let fake: FakeShell;
beforeEach(() => {
  fake = installFakeShell();
});

describe("shell commands", () => {
  it("sends each command with exactly its argument keys", async () => {
    for (const cmd of [
      "allow_paths", "move_to_trash", "confirm_quit", "set_tray_state", "focus_main_window",
      "keychain_set", "keychain_delete", "credentials_file_set", "credentials_file_delete",
    ]) {
      fake.handle(cmd, () => null);
    }
    const state: shell.TrayStatePayload = {
      syncLabel: "Synced",
      shortcuts: [{ id: "a", title: "Inbox", shortcutLabel: "⌃⌥N", enabled: true, status: null }],
      hasMoreShortcuts: false,
    };
    await shell.allowPaths(["/n", "/n"]);
    await shell.moveToTrash("/n/a.md");
    await shell.setTrayState(state);
    await shell.focusMainWindow();
    await shell.keychainSet("app.tarnel", "device.id", "s");
    await shell.keychainDelete("app.tarnel", "device.id");
    await shell.credentialsFileSet("app.tarnel", "a", "s");
    await shell.credentialsFileDelete("app.tarnel", "a");
    await shell.confirmQuit();
    expect(fake.calls).toEqual([
      { cmd: "allow_paths", args: { paths: ["/n", "/n"] } },
      { cmd: "move_to_trash", args: { path: "/n/a.md" } },
      { cmd: "set_tray_state", args: { state } },
      { cmd: "focus_main_window", args: {} },
      { cmd: "keychain_set", args: { service: "app.tarnel", account: "device.id", secret: "s" } },
      { cmd: "keychain_delete", args: { service: "app.tarnel", account: "device.id" } },
      { cmd: "credentials_file_set", args: { service: "app.tarnel", account: "a", secret: "s" } },
      { cmd: "credentials_file_delete", args: { service: "app.tarnel", account: "a" } },
      { cmd: "confirm_quit", args: {} },
    ]);
  });

  it("reads results defensively and passes error texts on bare", async () => {
    fake.handle("frontend_ready", () => [{ action: "open-settings", value: null }, { action: 5 }, "x"]);
    fake.handle("take_pending_open_files", () => ["/a.md", 7, "/b.md"]);
    fake.handle("keychain_get", (args) => (args.account === "device.id" ? "secret" : { not: "text" }));
    fake.handle("credentials_file_get", () => null);
    fake.handle("resolve_library_attachment", (args) => `/lib/${String(args.requestedPath)}`);
    fake.handle("set_tray_state", () => {
      throw new Error("invalid args `state` for command `set_tray_state`: missing field `hasMoreShortcuts`");
    });

    expect(await shell.frontendReady()).toEqual([{ action: "open-settings", value: null }]);
    expect(await shell.takePendingOpenFiles()).toEqual(["/a.md", "/b.md"]);
    expect(await shell.keychainGet("app.tarnel", "device.id")).toBe("secret");
    expect(await shell.keychainGet("app.tarnel", "other")).toBeNull();
    expect(await shell.credentialsFileGet("app.tarnel", "a")).toBeNull();
    const query = { root: "/lib", notePath: "a.md", requestedPath: "img/x.png", indexedPaths: ["img/x.png"] };
    expect(await shell.resolveLibraryAttachment(query)).toBe("/lib/img/x.png");
    expect(fake.calls.at(-1)).toEqual({ cmd: "resolve_library_attachment", args: query });
    await expect(
      shell.setTrayState({ syncLabel: "", shortcuts: [], hasMoreShortcuts: false }),
    ).rejects.toBe("invalid args `state` for command `set_tray_state`: missing field `hasMoreShortcuts`");
    await expect(shell.focusMainWindow()).rejects.toBe("Command focus_main_window not found");
  });
});

describe("shell events", () => {
  it("delivers each event's payload in its own type until unlistened", async () => {
    const seen: unknown[] = [];
    const stops = await Promise.all([
      shell.onOpenFiles((paths) => seen.push(["open", paths])),
      shell.onRequestQuit(() => seen.push(["quit"])),
      shell.onOpenSettings((tab) => seen.push(["settings", tab])),
      shell.onNewNote(() => seen.push(["new"])),
      shell.onCloseNote(() => seen.push(["close"])),
      shell.onRunShortcut((id) => seen.push(["shortcut", id])),
      shell.onWebProcessRestarted((reason) => seen.push(["restarted", reason])),
      shell.onFindBarShown((open) => seen.push(["find bar", open])),
    ]);
    // What a faulty shell could send: the page keeps to the manifest's types.
    const malformed = <T>(value: unknown) => value as T;
    fake.emit("tarnel://open-files", ["/a.md", "/b c.md"]);
    fake.emit("tarnel://request-quit", null);
    fake.emit("tarnel://open-settings", null);
    fake.emit("tarnel://open-settings", "shortcuts");
    fake.emit("tarnel://new-note", null);
    fake.emit("tarnel://close-note", null);
    fake.emit("tarnel://run-shortcut", "");
    fake.emit("tarnel://run-shortcut", malformed<string>(5));
    fake.emit("tarnel://web-process-restarted", { reason: "crashed" });
    fake.emit("tarnel://web-process-restarted", malformed<{ reason: "crashed" }>({ reason: 3 }));
    fake.emit("tarnel://find-bar", { open: true });
    fake.emit("tarnel://find-bar", malformed<{ open: boolean }>({ open: "no" }));
    fake.emit("tarnel://find-bar", malformed<{ open: boolean }>(null));
    fake.emit("tarnel://find-bar", { open: false });
    for (const stop of stops) stop();
    fake.emit("tarnel://new-note", null);
    expect(seen).toEqual([
      ["open", ["/a.md", "/b c.md"]],
      ["quit"],
      ["settings", null],
      ["settings", "shortcuts"],
      ["new"],
      ["close"],
      ["shortcut", ""],
      ["restarted", "crashed"],
      ["restarted", "terminated"],
      ["find bar", true],
      ["find bar", false],
    ]);
  });
});
