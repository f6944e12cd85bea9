import "./test-window";
import { beforeEach, describe, expect, it } from "vitest";
import * as app from "./app";
import * as dialog from "./dialog";
import { installFakeShell, type FakeShell } from "./fake";
import * as fs from "./fs";
import * as globalShortcut from "./global-shortcut";
import * as opener from "./opener";
import * as path from "./path";
import * as webview from "./webview";
import * as win from "./window";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

describe("dialogs", () => {
  it("answers with the chosen paths and grants them", async () => {
    shell.facilities.fs.put("/elsewhere/Plan.md", "plan");
    shell.facilities.dialogAnswers.push(["/elsewhere/Plan.md"], null, "/exports/Plan.md");
    const filters = [{ name: "Markdown", extensions: ["md", "markdown"] }];
    expect(await dialog.open({ title: "Add Markdown files", multiple: true, filters })).toEqual(["/elsewhere/Plan.md"]);
    expect(await fs.readTextFile("/elsewhere/Plan.md")).toBe("plan");
    expect(await dialog.open({ directory: true })).toBeNull();
    shell.facilities.fs.mkdir("/exports");
    const target = await dialog.save({ title: "Export Markdown note", defaultPath: "Plan.md" });
    expect(target).toBe("/exports/Plan.md");
    await fs.writeTextFile(target as string, "exported");
    expect(shell.facilities.dialogRequests.map((r) => [r.kind, r.options.title])).toEqual([
      ["open", "Add Markdown files"],
      ["open", undefined],
      ["save", "Export Markdown note"],
    ]);
  });
});

describe("global shortcuts", () => {
  it("delivers each press and release of a held hot key to its handler until it is released", async () => {
    const events: string[] = [];
    await globalShortcut.register("Control+Alt+KeyJ", (event) => void events.push(`${event.shortcut} ${event.state}`));
    await expect(globalShortcut.register("Control+Alt+KeyJ", () => undefined)).rejects.toThrow(
      "Control+Alt+KeyJ is already registered",
    );
    expect(await globalShortcut.isRegistered("Control+Alt+KeyJ")).toBe(true);
    shell.facilities.globalShortcuts.press("Control+Alt+KeyJ");
    await globalShortcut.unregister("Control+Alt+KeyJ");
    // A press the shell sent before it let the key go reaches no one.
    shell.emit("tarnel://global-shortcut", { shortcut: "Control+Alt+KeyJ", state: "Pressed" });
    expect(events).toEqual(["Control+Alt+KeyJ Pressed", "Control+Alt+KeyJ Released"]);
    expect(await globalShortcut.isRegistered("Control+Alt+KeyJ")).toBe(false);
  });
});

describe("opener", () => {
  it("opens web and contact links only, and reveals existing files in the scope", async () => {
    for (const url of ["https://example.com/a?b", "http://x.test", "mailto:a@b.c", "tel:+123"]) await opener.openUrl(url);
    expect(shell.facilities.opened).toHaveLength(4);
    for (const url of ["file:///etc/passwd", "tarnel://localhost/x", "javascript:alert(1)"]) {
      await expect(opener.openUrl(url)).rejects.toThrow(`Not allowed to open url ${url}`);
    }
    shell.facilities.fs.put("/n/a.md", "a");
    await expect(opener.revealItemInDir("/n/a.md")).rejects.toThrow("forbidden path: /n/a.md");
    shell.facilities.scope.grant("/n");
    await opener.revealItemInDir("/n/a.md");
    await expect(opener.revealItemInDir("/n/gone.md")).rejects.toThrow("No such file or directory (os error 2)");
    expect(shell.facilities.revealed).toEqual(["/n/a.md"]);
  });
});

describe("window", () => {
  it("places the window in logical pixels and reports physical ones", async () => {
    const monitor = shell.facilities.window.monitor;
    if (monitor) monitor.scaleFactor = 2;
    const sizes: win.PhysicalSize[] = [];
    const stop = await win.onResized((s) => sizes.push(s));
    await win.setPosition(320.4, 112.5);
    await win.setSize(800, 700);
    expect(await win.outerPosition()).toEqual({ x: 640, y: 226 });
    expect(await win.innerSize()).toEqual({ width: 1600, height: 1400 });
    expect(sizes).toEqual([{ width: 1600, height: 1400 }]);
    stop();
    expect((await win.currentMonitor())?.workArea.size).toEqual({ width: 1920, height: 1055 });
    await win.maximize();
    expect(await win.isMaximized()).toBe(true);
    await win.setTheme("dark");
    expect(await win.theme()).toBe("dark");
    await win.setTheme(null);
    expect(await win.theme()).toBe("light");
  });
});

describe("paths, application and drops", () => {
  it("resolves the app-data folder, joins, and names the application", async () => {
    expect(await path.appDataDir()).toBe("/home/user/.local/share/dev.tarnel.desktop");
    expect(await path.resolveDirectory("appData", "recovery")).toBe("/home/user/.local/share/dev.tarnel.desktop/recovery");
    expect(await path.join("/notes", "a", "b.md")).toBe("/notes/a/b.md");
    expect(await path.normalize("/a/./b/../c")).toBe("/a/c");
    expect([await app.getName(), await app.getVersion()]).toEqual(["Tarnel", "0.3.1"]);
  });

  it("delivers drag-and-drop events with absolute paths", async () => {
    const events: webview.DragDropEvent[] = [];
    const stop = await webview.onDragDropEvent((e) => events.push(e));
    shell.facilities.dropFiles(["/home/user/Notes", "/tmp/a.md"]);
    stop();
    shell.facilities.dropFiles(["/x"]);
    expect(events.map((e) => e.type)).toEqual(["enter", "over", "drop"]);
    expect(events[2]).toEqual({ type: "drop", paths: ["/home/user/Notes", "/tmp/a.md"], position: { x: 10, y: 10 } });
  });
});
