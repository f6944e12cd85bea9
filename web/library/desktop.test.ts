import "../platform/test-window";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeShell, type FakeShell } from "../platform/fake";
import {
  DESKTOP_SHELL_REQUIRED_MESSAGE,
  readRecoverySnapshot,
  requireDesktopFileAdapter,
  saveRecoverySnapshot,
} from "./desktop";
import type { FileAdapter } from "./file-adapter";
import type { LibrarySource } from "./state";
import { createLibraryStore } from "./store";
import { createMemoryStorage } from "./testing/memory-storage";

const home = "/home/user";
const notes = `${home}/Notes`;
let shell: FakeShell;
let adapter: FileAdapter;
const folder: LibrarySource = { id: "f", path: notes, kind: "folder", name: "Notes" };

function install(options: { caseInsensitive?: boolean } = {}): void {
  shell = installFakeShell(options);
  shell.facilities.fs.mkdir(notes, true);
  shell.facilities.scope.grant(notes);
  adapter = requireDesktopFileAdapter();
}

beforeEach(() => install());
afterEach(() => {
  delete (window as { __TARNEL_INTERNALS__?: unknown }).__TARNEL_INTERNALS__;
});

describe("the desktop adapter over the shell's facilities", () => {
  it("is refused outside the desktop shell", () => {
    delete (window as { __TARNEL_INTERNALS__?: unknown }).__TARNEL_INTERNALS__;
    expect(() => requireDesktopFileAdapter()).toThrow(DESKTOP_SHELL_REQUIRED_MESSAGE);
  });

  it("keeps a byte-order mark through the bridge and writes atomically", async () => {
    const bytes = Uint8Array.from([0xef, 0xbb, 0xbf, ...new TextEncoder().encode("# Ü\r\n")]);
    shell.facilities.fs.writeBytes(`${notes}/a.md`, bytes);
    const text = await adapter.readNote(folder, "a.md");
    expect(text).toBe("\uFEFF# Ü\r\n");
    await adapter.writeNote(folder, "deep/er/a.md", text);
    expect(shell.facilities.fs.readBytes(`${notes}/deep/er/a.md`)).toEqual(bytes);
    const writes = shell.calls.filter((c) => c.cmd === "plugin:fs|write_text_file");
    expect(writes.map((c) => c.args.options)).toEqual([{ atomic: true }]);
  });

  it("passes the shell's error texts on unchanged", async () => {
    shell.facilities.fs.writeBytes(`${notes}/bad.md`, Uint8Array.from([0x61, 0xff]));
    await expect(adapter.readNote(folder, "bad.md")).rejects.toThrow(
      `failed to read ${notes}/bad.md: stream did not contain valid UTF-8`,
    );
    expect(await adapter.readNotePrefix(folder, "bad.md", 10)).toBe("a\uFFFD");
    await expect(adapter.readNote({ ...folder, path: "/elsewhere" }, "x.md")).rejects.toThrow(
      "forbidden path: /elsewhere/x.md",
    );
    await expect(adapter.deleteNote(folder, "missing.md")).rejects.toThrow(/No such file or directory/);
  });

  it("renames case-only on a case-insensitive volume but never over another note", async () => {
    install({ caseInsensitive: true });
    shell.facilities.fs.put(`${notes}/Plan.md`, "plan");
    shell.facilities.fs.put(`${notes}/Other.md`, "other");
    expect(await adapter.renameNote(folder, "Plan.md", "plan.md")).toBe(`${notes}/plan.md`);
    expect(shell.facilities.fs.readDir(notes).map((e) => e.name).sort()).toEqual(["Other.md", "plan.md"]);
    await expect(adapter.renameNote(folder, "plan.md", "OTHER.md")).rejects.toThrow(
      "A note named OTHER.md already exists.",
    );
  });

  it("moves notes to the Trash and asks the dialogs for no recursive grant", async () => {
    shell.facilities.fs.put(`${notes}/Old.md`, "old");
    await adapter.deleteNote(folder, "Old.md");
    expect(shell.facilities.trashed).toEqual([`${notes}/Old.md`]);
    shell.facilities.dialogAnswers.push("/home/user/Other", ["/home/user/x.md"]);
    expect(await adapter.pickFolder()).toBe("/home/user/Other");
    expect(await adapter.pickFiles()).toEqual(["/home/user/x.md"]);
    expect(shell.facilities.dialogRequests.map((r) => r.options)).toEqual([
      { title: "Add a Markdown folder", directory: true, multiple: false, recursive: false },
      {
        title: "Add Markdown files",
        directory: false,
        multiple: true,
        filters: [{ name: "Markdown", extensions: ["md", "markdown"] }],
        recursive: false,
      },
    ]);
  });

  it("keeps a store's listing current: a folder with icons, aliases and tags, then a file created outside", async () => {
    shell.facilities.fs.put(`${notes}/Rocket.md`, "---\nicon: 🚀\naliases: [Launch]\n---\n#space\n");
    shell.facilities.fs.put(`${notes}/.git/HEAD.md`, "");
    const changed: string[] = [];
    const store = createLibraryStore({
      adapter: () => adapter,
      getActive: () => undefined,
      onExternalChange: (sourceId) => changed.push(sourceId),
      storage: createMemoryStorage(),
    });
    const { source } = await store.addFolder(notes);
    expect(store.notesFor(source.id)).toEqual([
      expect.objectContaining({ relativePath: "Rocket.md", icon: "🚀", aliases: ["Launch"], tags: ["space"] }),
    ]);
    shell.facilities.fs.put(`${notes}/Sub/New.md`, "#fresh");
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(changed).toEqual([]);
    await expect.poll(() => changed, { timeout: 2000 }).toEqual([source.id]);
    await store.refreshSource(source);
    expect(store.notesFor(source.id).map((n) => [n.relativePath, n.tags])).toEqual([
      ["Rocket.md", ["space"]],
      ["Sub/New.md", ["fresh"]],
    ]);
    store.dispose();
    await expect.poll(() => shell.calls.some((c) => c.cmd === "plugin:fs|unwatch")).toBe(true);
  });

  it("keeps recovery snapshots in the app-data folder through the application's queue", async () => {
    await saveRecoverySnapshot("S", { relativePath: "Projects/Plan A.md", markdown: "draft", savedAt: 5 });
    const file = `${shell.facilities.appDataDir}/recovery/S/Projects%2FPlan%20A.md.json`;
    expect(shell.facilities.fs.text(file)).toBe('{"relativePath":"Projects/Plan A.md","markdown":"draft","savedAt":5}');
    expect(await readRecoverySnapshot("S", "Projects/Plan A.md")).toEqual({
      relativePath: "Projects/Plan A.md",
      markdown: "draft",
      savedAt: 5,
    });
  });
});
