import "../platform/test-window";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeShell, type FakeShell } from "../platform/fake";
import { deferred } from "../platform/test-deferred";
import { confirmQuit } from "../platform/shell";
import { mergeMarkdown } from "../sync/docs";
import { forgetOnNoteClose } from "../model/longtexts";
import { createDesktopPort } from "./desktop-port";
import { createFileAdapter, type FileAdapter } from "./file-adapter";
import {
  createDocumentPersistence,
  type DocumentPersistence,
  leaveFlushFailedMessage,
  type NoteSyncSession,
  RECOVERY_CHECK_WAIT_MS,
  type NoteSyncSessions,
  restoreNeedsSaveMessage,
} from "./persistence";
import type { PlatformPort } from "./platform-port";
import { createRecoverySnapshots } from "./recovery";
import { quitFlushFailedMessage } from "./scheduler";
import type { FileWritesMode, LibrarySource } from "./state";
import { createLibraryStore, type LibraryStore } from "./store";
import { createMemoryStorage, type MemoryStorage } from "./testing/memory-storage";

const notes = "/home/user/Notes";
const diskFull = (path: string) => new Error(`failed to write ${path}: No space left on device (os error 28)`);

let shell: FakeShell;
let storage: MemoryStorage;
/** Writes of notes and of snapshots that fail as on a full disk. */
let faults: { notes: boolean; snapshots: boolean };
/** While set, reads of snapshots wait for it: a recovery check slower than the note's own read. */
let snapshotReadsHeld: Promise<void> | undefined;
let port: PlatformPort;
let adapter: FileAdapter;
let store: LibraryStore;
let p: DocumentPersistence;
let replaced: string[];
let quits: number;
let source: LibrarySource;

function start(sync?: NoteSyncSessions): void {
  adapter = createFileAdapter(port);
  store = createLibraryStore({
    adapter: () => adapter,
    getActive: () => p.activeRef(),
    onExternalChange: (sourceId) => p.onLibraryChange(sourceId),
    storage,
  });
  p = createDocumentPersistence({
    store,
    adapter: () => adapter,
    snapshots: createRecoverySnapshots(port),
    confirmQuit,
    onEditorTextReplaced: (text) => replaced.push(text),
    ...(sync ? { sync } : {}),
  });
}

const file = (relativePath: string): string => shell.facilities.fs.text(`${notes}/${relativePath}`);
const snapshotPath = (relativePath: string): string =>
  `${shell.facilities.appDataDir}/recovery/${source.id}/${encodeURIComponent(relativePath)}.json`;
const snapshotOf = (relativePath: string): string | undefined => {
  const path = snapshotPath(relativePath);
  return shell.facilities.fs.exists(path) ? (JSON.parse(shell.facilities.fs.text(path)) as { markdown: string }).markdown : undefined;
};

async function open(relativePath: string): Promise<void> {
  const note = store.notesFor(source.id).find((entry) => entry.relativePath === relativePath) ?? {
    name: relativePath,
    relativePath,
  };
  await p.openNote(store.findSource(source.id)!, note);
}

beforeEach(async () => {
  vi.useFakeTimers();
  shell = installFakeShell();
  shell.facilities.fs.mkdir(notes, true);
  shell.facilities.scope.grant(notes);
  shell.facilities.fs.put(`${notes}/a.md`, "---\r\ntitle: A\r\n---\r\nAlpha\r\n");
  shell.facilities.fs.put(`${notes}/b.md`, "Beta\n");
  quits = 0;
  shell.handle("confirm_quit", () => {
    quits += 1;
    return null;
  });
  faults = { notes: false, snapshots: false };
  const base = createDesktopPort();
  snapshotReadsHeld = undefined;
  port = {
    ...base,
    async readTextFile(path, options) {
      if (path.startsWith(shell.facilities.appDataDir)) await snapshotReadsHeld;
      return base.readTextFile(path, options);
    },
    async writeTextFile(path, data, options) {
      const isSnapshot = path.startsWith(shell.facilities.appDataDir);
      if (isSnapshot ? faults.snapshots : faults.notes) throw diskFull(path);
      return base.writeTextFile(path, data, options);
    },
  };
  storage = createMemoryStorage();
  replaced = [];
  start();
  ({ source } = await store.addFolder(notes));
});

afterEach(() => {
  p.dispose();
  store.dispose();
  vi.useRealTimers();
  delete (window as { __TARNEL_INTERNALS__?: unknown }).__TARNEL_INTERNALS__;
});

describe("the save schedule of the open note", () => {
  it("writes a snapshot after 1000 ms and the file after 1500 ms of quiet, then drops the snapshot", async () => {
    await open("a.md");
    expect(p.statusText()).toBe("app.status.saved");
    const text = "---\r\ntitle: A\r\n---\r\nAlpha and more\r\n";
    p.setEditorText("---\r\ntitle: A\r\n---\r\nAlpha and\r\n");
    await vi.advanceTimersByTimeAsync(800);
    // Typing again restarts both timers.
    p.setEditorText(text);
    expect(p.statusText()).toBe("app.status.edited");
    await vi.advanceTimersByTimeAsync(999);
    expect(snapshotOf("a.md")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(snapshotOf("a.md")).toBe(text);
    expect(file("a.md")).toBe("---\r\ntitle: A\r\n---\r\nAlpha\r\n");
    const statusWhileWriting: string[] = [];
    const write = port.writeTextFile;
    port.writeTextFile = async (path, data, options) => {
      if (path.startsWith(notes)) statusWhileWriting.push(p.statusText());
      return write(path, data, options);
    };
    await vi.advanceTimersByTimeAsync(499);
    expect(file("a.md")).toBe("---\r\ntitle: A\r\n---\r\nAlpha\r\n");
    await vi.advanceTimersByTimeAsync(1);
    expect(file("a.md")).toBe(text);
    expect(statusWhileWriting).toEqual(["app.status.saving"]);
    expect(p.savedText()).toBe(text);
    expect(snapshotOf("a.md")).toBeUndefined();
    expect(p.statusText()).toBe("app.status.saved");
    // The own write is not taken for an outside change once the watch reports it.
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.externalChangeNotice()).toBeUndefined();
    expect(replaced).toEqual([]);
  });

  it("keeps typing during a save in a snapshot, then saves it at once", async () => {
    await open("b.md");
    p.setEditorText("Beta 1\n");
    let release = (): void => undefined;
    const snapshotAtWrite: (string | undefined)[] = [];
    const write = port.writeTextFile;
    port.writeTextFile = async (path, data, options) => {
      if (path.startsWith(notes)) {
        snapshotAtWrite.push(snapshotOf("b.md"));
        if (snapshotAtWrite.length === 1) await new Promise<void>((resolve) => (release = resolve));
      }
      return write(path, data, options);
    };
    await vi.advanceTimersByTimeAsync(1500);
    p.setEditorText("Beta 12\n");
    release();
    await vi.advanceTimersByTimeAsync(10);
    expect(snapshotAtWrite).toEqual(["Beta 1\n", "Beta 12\n"]);
    expect(file("b.md")).toBe("Beta 12\n");
    expect(snapshotOf("b.md")).toBeUndefined();
  });

  it("lets an explicit save pressed during the autosave's write wait for it, so the newer text lands last", async () => {
    await open("b.md");
    p.setEditorText("Beta 1\n");
    let release = (): void => undefined;
    let writing = 0;
    let overlapped = false;
    const write = port.writeTextFile;
    port.writeTextFile = async (path, data, options) => {
      if (!path.startsWith(notes)) return write(path, data, options);
      overlapped ||= writing > 0;
      writing += 1;
      if (data === "Beta 1\n") await new Promise<void>((resolve) => (release = resolve));
      try {
        return await write(path, data, options);
      } finally {
        writing -= 1;
      }
    };
    await vi.advanceTimersByTimeAsync(1500);
    p.setEditorText("Beta 12\n");
    const saved = p.saveWithCheckpoint();
    await vi.advanceTimersByTimeAsync(10);
    release();
    await saved;
    await vi.advanceTimersByTimeAsync(10);
    expect(overlapped).toBe(false);
    expect(file("b.md")).toBe("Beta 12\n");
    expect(p.statusText()).toBe("app.status.saved");
  });

  it("writes no file in a folder with manual file writes until the explicit save; the snapshot keeps the edits", async () => {
    await open("b.md");
    p.setEditorText("Draft\n");
    store.setFileWrites(source.id, "manual");
    await p.fileWritesChanged("manual");
    expect(snapshotOf("b.md")).toBe("Draft\n");
    p.setEditorText("Draft 2\n");
    await vi.advanceTimersByTimeAsync(5000);
    expect(file("b.md")).toBe("Beta\n");
    expect(snapshotOf("b.md")).toBe("Draft 2\n");
    // Leaving is safe on the snapshot alone.
    await expect(p.flushActiveNote()).resolves.toBe(true);
    await p.saveWithCheckpoint();
    expect(file("b.md")).toBe("Draft 2\n");
    expect(snapshotOf("b.md")).toBeUndefined();
    expect(store.notesFor(source.id).find((note) => note.relativePath === "b.md")?.tags).toEqual([]);
  });

  it("takes characters the editor has not reported into the flush", async () => {
    await open("b.md");
    p.setEditorHandle({ flushValue: () => "Beta typed\n" });
    await expect(p.flushActiveNote()).resolves.toBe(true);
    expect(file("b.md")).toBe("Beta typed\n");
    // The editor of the note left never reports into the next one.
    await open("a.md");
    expect(p.flushEditorValue()).toBe(file("a.md"));
    expect(p.isDirty()).toBe(false);
  });
});

describe("a flush that cannot keep the edits", () => {
  // Each action that leaves the open note stays on it with the edits and the error.
  it.each([
    ["switching notes", async () => void (await open("b.md"))],
    ["closing the note", async () => void (await p.closeActiveNote())],
    ["any other leaving action", async () => void (await p.flushBeforeLeaving())],
  ])("keeps %s on the note when neither the file nor a snapshot can be written", async (_name, leave) => {
    await open("a.md");
    p.setEditorText("Unsaved\n");
    faults.notes = true;
    faults.snapshots = true;
    await leave();
    expect(p.activeRef()).toEqual({ sourceId: source.id, relativePath: "a.md" });
    expect(p.editorText()).toBe("Unsaved\n");
    expect(p.actionError()).toBe(leaveFlushFailedMessage);
    expect(await p.flushBeforeLeaving()).toBe(false);
    // Once the disk has room again the same action goes through.
    faults.notes = false;
    faults.snapshots = false;
    await open("b.md");
    expect(p.activeRef()?.relativePath).toBe("b.md");
    expect(file("a.md")).toBe("Unsaved\n");
  });

  it("leaves the note when the snapshot keeps the edits, and offers them when it is opened again", async () => {
    await open("a.md");
    p.setEditorText("Kept in a snapshot\n");
    faults.notes = true;
    await open("b.md");
    expect(p.activeRef()?.relativePath).toBe("b.md");
    expect(snapshotOf("a.md")).toBe("Kept in a snapshot\n");
    await open("a.md");
    expect(p.recoveryNotice()?.markdown).toBe("Kept in a snapshot\n");
    expect(p.statusText()).toBe("app.status.recovery");
  });

  it("does not count a save withheld by an outside-change notice as kept", async () => {
    await open("b.md");
    p.setEditorText("Mine\n");
    shell.facilities.fs.put(`${notes}/b.md`, "Theirs\n");
    await vi.advanceTimersByTimeAsync(300);
    expect(p.externalChangeNotice()).toEqual({ markdown: "Theirs\n" });
    faults.snapshots = true;
    await expect(p.flushActiveNote()).resolves.toBe(false);
    faults.snapshots = false;
    await expect(p.flushActiveNote()).resolves.toBe(true);
    expect(snapshotOf("b.md")).toBe("Mine\n");
    expect(file("b.md")).toBe("Theirs\n");
  });
});

describe("quitting", () => {
  it("writes a pending edit before it confirms the quit", async () => {
    await open("b.md");
    p.setEditorText("Last words\n");
    await expect(p.quitApp()).resolves.toBe(true);
    expect(file("b.md")).toBe("Last words\n");
    expect(quits).toBe(1);
    const confirmAt = shell.calls.findIndex((call) => call.cmd === "confirm_quit");
    const writeAt = shell.calls.findIndex((call) => call.cmd === "plugin:fs|write_text_file");
    expect(writeAt).toBeGreaterThanOrEqual(0);
    expect(writeAt).toBeLessThan(confirmAt);
  });

  it("confirms once the snapshot is safe, and stays open when nothing could be kept", async () => {
    await open("b.md");
    p.setEditorText("Edits\n");
    faults.notes = true;
    faults.snapshots = true;
    await expect(p.quitApp()).resolves.toBe(false);
    expect(p.actionError()).toBe(quitFlushFailedMessage);
    expect(quits).toBe(0);
    expect(p.editorText()).toBe("Edits\n");
    faults.snapshots = false;
    await expect(p.quitApp()).resolves.toBe(true);
    expect(quits).toBe(1);
    expect(snapshotOf("b.md")).toBe("Edits\n");
  });

  it("passes a refused confirm_quit on as the action error", async () => {
    shell.handle("confirm_quit", () => {
      throw new Error("exit refused");
    });
    await expect(p.quitApp()).resolves.toBe(false);
    expect(p.actionError()).toBe("exit refused");
  });
});

describe("recovery at the next start", () => {
  it("offers unsaved edits of a crashed run and restores or discards them", async () => {
    await open("a.md");
    store.persist();
    p.setEditorText("Typed before the crash\n");
    await vi.advanceTimersByTimeAsync(1000);
    // The process dies: no flush, no save.
    p.dispose();
    store.dispose();
    start();
    const ref = await store.initialize();
    await expect(p.reopenNote(ref)).resolves.toBe(true);
    expect(p.recoveryNotice()?.markdown).toBe("Typed before the crash\n");
    expect(p.isDirty()).toBe(false);
    p.restoreRecovered();
    expect(replaced).toEqual(["Typed before the crash\n"]);
    expect(p.recoveryNotice()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1600);
    expect(file("a.md")).toBe("Typed before the crash\n");
    expect(snapshotOf("a.md")).toBeUndefined();

    // Discard drops the snapshot and leaves the file alone.
    p.setEditorText("Again\n");
    await vi.advanceTimersByTimeAsync(1000);
    p.dispose();
    start();
    await store.initialize();
    await open("a.md");
    p.discardRecovered();
    await vi.advanceTimersByTimeAsync(10);
    expect(snapshotOf("a.md")).toBeUndefined();
    expect(file("a.md")).toBe("Typed before the crash\n");
  });

  it("drops a snapshot equal to the file without a notice", async () => {
    await open("b.md");
    p.setEditorText("Same\n");
    await vi.advanceTimersByTimeAsync(1000);
    shell.facilities.fs.put(`${notes}/b.md`, "Same\n");
    p.dispose();
    start();
    await store.initialize();
    await open("b.md");
    await vi.advanceTimersByTimeAsync(10);
    expect(p.recoveryNotice()).toBeUndefined();
    expect(snapshotOf("b.md")).toBeUndefined();
  });
});

describe("a recovery check slower than the note's read", () => {
  /** Types into the open note, lets the snapshot be written and ends the run before the save. */
  async function crash(relativePath: string, typed: string[]): Promise<void> {
    await open(relativePath);
    store.persist();
    for (const text of typed) {
      p.setEditorText(text);
      await vi.advanceTimersByTimeAsync(1000);
      // A second text is typed under the notice of the first, which a restart offers.
      if (typed.length > 1 && text === typed[0]) {
        p.dispose();
        store.dispose();
        start();
        await p.reopenNote(await store.initialize());
      }
    }
    p.dispose();
    store.dispose();
  }

  /** Starts again with the snapshot read held; resolves once the note is shown, with the release. */
  async function restartHeld(): Promise<() => Promise<void>> {
    const held = deferred<void>();
    snapshotReadsHeld = held.promise;
    start();
    const ref = await store.initialize();
    const reopened = p.reopenNote(ref);
    await vi.waitFor(() => expect(p.activeNote()).toBeDefined());
    return async () => {
      held.resolve();
      await reopened;
      await vi.advanceTimersByTimeAsync(0);
    };
  }

  it("shows the note at once, not loading, and offers the edits once it answers", async () => {
    await crash("b.md", ["Typed before the crash\n"]);
    const release = await restartHeld();
    expect(p.editorText()).toBe("Beta\n");
    expect(p.loading()).toBe(false);
    expect(p.statusText()).toBe("app.status.saved");
    await release();
    expect(p.recoveryNotice()?.markdown).toBe("Typed before the crash\n");
  });

  it.each([
    ["edits of a crashed run", ["Typed before the crash\n"], "Typed before the crash\n"],
    ["typing done under the notice of such edits", ["Recovered\n", "Typed under the notice\n"], "Typed under the notice\n"],
  ])("keeps typing done before it answers, waits with the saves, and offers %s", async (_case, typed, offered) => {
    await crash("b.md", typed);
    const release = await restartHeld();
    p.setEditorText("Beta, typed at once\n");
    await vi.advanceTimersByTimeAsync(3000);
    // Neither the save nor the snapshot went over the snapshot not yet read.
    expect(file("b.md")).toBe("Beta\n");
    expect(snapshotOf("b.md")).toBe(typed.at(-1));
    await release();
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.editorText()).toBe("Beta, typed at once\n");
    expect(p.recoveryNotice()?.markdown).toBe(offered);
    expect(file("b.md")).toBe("Beta, typed at once\n");
    // What the notice offers is still on disk until it is answered.
    const kept = JSON.parse(shell.facilities.fs.text(snapshotPath("b.md"))) as { markdown: string; recovered?: { markdown: string } };
    expect([kept.markdown, kept.recovered?.markdown]).toContain(offered);
  });

  it("holds the saves back no longer than its bound when it never answers", async () => {
    await crash("b.md", ["Typed before the crash\n"]);
    await restartHeld();
    p.setEditorText("Beta, typed at once\n");
    await vi.advanceTimersByTimeAsync(3000);
    expect(file("b.md")).toBe("Beta\n");
    await vi.advanceTimersByTimeAsync(RECOVERY_CHECK_WAIT_MS);
    expect(file("b.md")).toBe("Beta, typed at once\n");
  });
});

describe("reopening the last note at the next start", () => {
  /** Starts again with `relativePath` as the stored open note; the note is read while the library is listed. */
  async function restart(relativePath: string): Promise<boolean> {
    p.dispose();
    store.dispose();
    storage.setItem(
      "tarnel.library",
      JSON.stringify({ version: 3, sources: [source], active: { sourceId: source.id, relativePath }, expanded: {} }),
    );
    start();
    shell.calls.length = 0;
    let early: Promise<boolean> | undefined;
    const ref = await store.initialize((stored) => {
      early = p.reopenNoteEarly(stored);
    });
    return p.reopenNote(ref, early);
  }

  const fsCalls = () => shell.calls.filter((call) => call.cmd.startsWith("plugin:fs|"));

  it("reads the note before the listing and keeps it open once the listing holds it", async () => {
    shell.facilities.fs.put(`${notes}/a.md`, "---\nicon: 🌿\n---\nAlpha\n");
    await expect(restart("a.md")).resolves.toBe(true);
    const calls = fsCalls();
    const read = calls.findIndex((call) => call.cmd === "plugin:fs|read_text_file" && call.args.path === `${notes}/a.md`);
    const watched = calls.findIndex((call) => call.cmd === "plugin:fs|watch");
    // Ahead of the listing's metadata reads, which come in thousands in a large library.
    const listed = calls.findIndex((call) => call.cmd === "plugin:fs|stat");
    expect(watched).toBeGreaterThanOrEqual(0);
    expect(watched < read && read < listed).toBe(true);
    // The icon shows at once, as the listing gives it.
    expect(p.activeNote()?.note).toEqual({ name: "a.md", relativePath: "a.md", icon: "🌿" });
    expect(p.editorText()).toBe("---\nicon: 🌿\n---\nAlpha\n");
    expect(p.actionError()).toBeUndefined();
  });

  it.each([
    ["a note that is gone", "gone.md", () => undefined],
    ["a file the listing leaves out", "notes.txt", () => shell.facilities.fs.put(`${notes}/notes.txt`, "Plain\n")],
    ["a note in a skipped folder", "node_modules/x.md", () => shell.facilities.fs.put(`${notes}/node_modules/x.md`, "X\n")],
  ])("leaves %s closed without an error", async (_case, relativePath, prepare) => {
    if (relativePath.includes("/")) shell.facilities.fs.mkdir(`${notes}/node_modules`, true);
    prepare();
    await expect(restart(relativePath)).resolves.toBe(false);
    expect(p.activeNote()).toBeUndefined();
    expect(p.editorText()).toBe("");
    expect(p.actionError()).toBeUndefined();
  });

  it("shows why a listed note cannot be read, as when it is opened by hand", async () => {
    shell.facilities.fs.writeBytes(`${notes}/a.md`, new Uint8Array([0x41, 0xff, 0x42]));
    await expect(restart("a.md")).resolves.toBe(false);
    expect(p.activeNote()).toBeUndefined();
    expect(p.actionError()).toBeTruthy();
  });

  it("keeps the edits typed into a note the listing then leaves out", async () => {
    shell.facilities.fs.put(`${notes}/notes.txt`, "Plain\n");
    p.dispose();
    store.dispose();
    storage.setItem(
      "tarnel.library",
      JSON.stringify({ version: 3, sources: [source], active: { sourceId: source.id, relativePath: "notes.txt" }, expanded: {} }),
    );
    start();
    let early: Promise<boolean> | undefined;
    const ref = await store.initialize((stored) => {
      early = p.reopenNoteEarly(stored);
      void early.then(() => p.setEditorText("Plain, typed\n"));
    });
    await expect(p.reopenNote(ref, early)).resolves.toBe(false);
    expect(p.activeNote()).toBeUndefined();
    expect(file("notes.txt")).toBe("Plain, typed\n");
  });
});

describe("opening the open note again", () => {
  it("keeps unsaved edits and the editor's text, and overtakes an open still reading", async () => {
    await open("b.md");
    p.setEditorText("Beta typed\n");
    await open("b.md");
    expect(p.editorText()).toBe("Beta typed\n");
    expect(replaced).toEqual([]);
    expect(file("b.md")).toBe("Beta\n");
    const leaving = open("a.md");
    await open("b.md");
    await leaving;
    expect(p.activeRef()?.relativePath).toBe("b.md");
    expect(p.loading()).toBe(false);
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe("Beta typed\n");
  });
});

describe("memos of the open note's long text", () => {
  // A memo as the text modules keep one: the last long text asked about.
  let held: string | undefined;
  forgetOnNoteClose(() => {
    held = undefined;
  });
  const hold = () => {
    held = p.editorText();
  };

  it("are let go when another note opens or the note closes, and kept while it stays open", async () => {
    await open("a.md");
    hold();
    await open("a.md");
    expect(held).toBe(file("a.md"));
    await open("b.md");
    expect(held).toBeUndefined();
    hold();
    await p.closeActiveNote();
    expect(held).toBeUndefined();
  });

  it("are kept when the note cannot be left, its edits being nowhere safe", async () => {
    await open("a.md");
    p.setEditorText("Unsaved\n");
    hold();
    faults.notes = true;
    faults.snapshots = true;
    await open("b.md");
    await p.closeActiveNote();
    expect(held).toBe("Unsaved\n");
  });
});

describe("outside changes of the open file", () => {
  it("takes the new text into a clean note", async () => {
    await open("b.md");
    shell.facilities.fs.put(`${notes}/b.md`, "Changed elsewhere\n");
    await vi.advanceTimersByTimeAsync(300);
    expect(p.savedText()).toBe("Changed elsewhere\n");
    expect(replaced).toEqual(["Changed elsewhere\n"]);
    expect(p.externalChangeNotice()).toBeUndefined();
  });

  it("never autosaves over it while the notice is shown; Reload and Keep mine answer it", async () => {
    await open("b.md");
    p.setEditorText("Mine\n");
    shell.facilities.fs.put(`${notes}/b.md`, "Theirs\n");
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.statusText()).toBe("app.status.externalChange");
    expect(file("b.md")).toBe("Theirs\n");

    p.keepMineOverExternalChange();
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe("Mine\n");

    p.setEditorText("Mine again\n");
    shell.facilities.fs.put(`${notes}/b.md`, "Theirs again\n");
    await vi.advanceTimersByTimeAsync(300);
    p.reloadExternalChange();
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.editorText()).toBe("Theirs again\n");
    expect(p.isDirty()).toBe(false);
    expect(file("b.md")).toBe("Theirs again\n");
    expect(snapshotOf("b.md")).toBeUndefined();
  });
});

describe("blank new notes", () => {
  async function createBlank(relativePath: string): Promise<void> {
    shell.facilities.fs.put(`${notes}/${relativePath}`, "");
    p.markBlankNewNote(source.id, relativePath);
    await store.refreshSource(source);
    await open(relativePath);
  }

  // What was typed into a note created blank, and whether leaving it moves it to the Trash.
  it.each([
    ["", true],
    [" \n\t", true],
    ["x", false],
  ])("typed %j: trashed on leaving is %s", async (typed, trashed) => {
    await createBlank("Untitled.md");
    p.setEditorText(typed);
    await open("b.md");
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.facilities.trashed.includes(`${notes}/Untitled.md`)).toBe(trashed);
    expect(store.notesFor(source.id).some((note) => note.relativePath === "Untitled.md")).toBe(!trashed);
  });

  it("takes no snapshot along to the Trash and leaves none behind", async () => {
    await createBlank("Untitled.md");
    p.setEditorText("draft");
    await vi.advanceTimersByTimeAsync(1000);
    expect(snapshotOf("Untitled.md")).toBe("draft");
    p.setEditorText("");
    await p.closeActiveNote();
    expect(shell.facilities.trashed).toEqual([`${notes}/Untitled.md`]);
    expect(snapshotOf("Untitled.md")).toBeUndefined();
  });

  // Its save failed, the snapshot holds the text: leaving it or quitting keeps both.
  it.each([
    ["leaving it", async () => void (await open("b.md"))],
    ["quitting", async () => void (await p.quitApp())],
  ])("keeps a note whose file is blank only because its save failed, on %s", async (_name, leave) => {
    await createBlank("Untitled.md");
    p.setEditorText("only in the snapshot");
    faults.notes = true;
    await leave();
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.facilities.trashed).toEqual([]);
    expect(snapshotOf("Untitled.md")).toBe("only in the snapshot");
  });

  it("moves a blank note open at quit to the Trash before confirming", async () => {
    await createBlank("Untitled.md");
    await expect(p.quitApp()).resolves.toBe(true);
    expect(shell.facilities.trashed).toEqual([`${notes}/Untitled.md`]);
    expect(quits).toBe(1);
  });
});

describe("the workspace-document buffer", () => {
  it("reports sync off: nothing to push, no syncing status", async () => {
    await open("b.md");
    p.setEditorText("x");
    expect(p.needsCrdtPush()).toBe(false);
    expect(p.statusText()).toBe("app.status.edited");
  });
});

/**
 * A session as the sync worker runs it: one document text, pushes merged
 * against their base when the document moved on, each push reported before
 * it settles, and pushes held at a gate the way a long reconcile holds the
 * session's queue.
 */
function documentSession(initial: string | undefined) {
  const state = { doc: initial, gate: Promise.resolve(), pushes: 0, history: [initial] };
  const session: NoteSyncSession = {
    async updateNoteContent(path, text, base) {
      state.pushes += 1;
      // No document holds the note yet: the push changes nothing and is not reported.
      const found = state.doc !== undefined;
      await state.gate;
      const before = state.doc;
      if (!found || before === undefined) return;
      state.doc = base === undefined || before === base ? text : mergeMarkdown(base, text, before);
      state.history.push(state.doc);
      p.receivePushedContent(source.id, path, { text, before, result: state.doc });
    },
    materializeFiles: async () => undefined,
    notifyExternalChange: () => undefined,
    isSelfWrite: () => false,
  };
  return {
    state,
    session,
    /** The session makes the note's document from the file's text as a reconcile read it. */
    made(text: string) {
      state.doc = text;
      state.history = [text];
      p.receiveDocumentMade(source.id, "b.md", text);
    },
    /** A change from another device: the document takes it, the open note hears of it. */
    remote(text: string) {
      state.doc = text;
      state.history = [text];
      p.receiveRemoteContent(source.id, "b.md", text);
    },
  };
}

describe("pushes that wait behind the session's other work", () => {
  /** Opens b.md in a folder whose session is a fresh `documentSession`; `gated` holds its pushes until `release`. */
  async function openSynced(initial: string | undefined, options: { gated?: boolean; fileWrites?: FileWritesMode } = {}) {
    p.dispose();
    const fake = documentSession(initial);
    let release = (): void => undefined;
    if (options.gated) fake.state.gate = new Promise<void>((resolve) => (release = resolve));
    start({ session: () => fake.session, mergeMarkdown });
    await store.initialize();
    if (options.fileWrites) store.setFileWrites(source.id, options.fileWrites);
    await open("b.md");
    return { fake, release };
  }

  it("keep a remote change that reached the document first, and a second push does not repeat the first one's edit", async () => {
    const { fake, release } = await openSynced("Beta\n", { gated: true });
    p.setEditorText("Beta\nmine\n");
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.state.pushes).toBe(1);
    fake.remote("theirs\nBeta\n");
    expect(p.editorText()).toBe("theirs\nBeta\nmine\n");
    p.setEditorText("theirs\nBeta\nmine\nmore\n");
    // The autosave's push waits for the first one instead of going out beside it.
    await vi.advanceTimersByTimeAsync(1500);
    expect(fake.state.pushes).toBe(1);
    release();
    await vi.advanceTimersByTimeAsync(1);
    // From the remote change on, the document held each edit exactly once.
    expect(fake.state.history).toEqual(["theirs\nBeta\n", "theirs\nBeta\nmine\n", "theirs\nBeta\nmine\nmore\n"]);
    expect(p.editorText()).toBe(fake.state.doc);
    expect(p.crdtText()).toBe(fake.state.doc);
    expect(file("b.md")).toBe(fake.state.doc);
  });

  it("carry no base after one found no document, so the document the file became takes the editor's text", async () => {
    const { fake } = await openSynced(undefined);
    p.setEditorText("Beta\nmine\n");
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.state.pushes).toBe(1);
    // The session makes the note's document from the file, which the autosave has not written yet.
    fake.state.doc = "Beta\n";
    p.setEditorText("Beta\nmine\nmore\n");
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.state.doc).toBe("Beta\nmine\nmore\n");
    expect(p.editorText()).toBe("Beta\nmine\nmore\n");
    expect(p.crdtText()).toBe("Beta\nmine\nmore\n");
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe("Beta\nmine\nmore\n");
  });

  // The file the document is made from stays older than the editor until the autosave, or for good with manual file writes.
  for (const mode of ["auto", "manual"] as const) {
    it(`after one found no document, merge another device's change to the document made from the file without undoing typing (${mode} file writes)`, async () => {
      const { fake } = await openSynced(undefined, { fileWrites: mode });
      p.setEditorText("Beta\nmine\n");
      await vi.advanceTimersByTimeAsync(500);
      expect(fake.state.pushes).toBe(1);
      // The session makes the document from the file, and another device adds to it before this page pushes again.
      fake.state.doc = "Beta\n";
      p.setEditorHandle({ flushValue: () => "Beta\nmine\nmore\n" });
      fake.remote("Beta\nremote\n");
      await vi.advanceTimersByTimeAsync(2000);
      expect(p.editorText().split("\n").sort()).toEqual(["", "Beta", "mine", "more", "remote"]);
      expect(fake.state.doc).toBe(p.editorText());
      expect(file("b.md")).toBe(mode === "auto" ? p.editorText() : "Beta\n");
    });
  }

  // The reconcile read the file before the autosave wrote the typing to it: the document holds less than the file.
  for (const mode of ["auto", "manual"] as const) {
    it(`merge another device's change against the text the document was made from, not the newer file (${mode} file writes)`, async () => {
      const { fake } = await openSynced(undefined, { fileWrites: mode });
      p.setEditorText("Beta\nmine\n");
      if (mode === "manual") await p.saveWithCheckpoint();
      await vi.advanceTimersByTimeAsync(2000);
      expect(fake.state.pushes).toBe(1);
      expect(file("b.md")).toBe("Beta\nmine\n");
      fake.made("Beta\n");
      p.setEditorHandle({ flushValue: () => "Beta\nmine\nmore\n" });
      fake.remote("Beta\nremote\n");
      await vi.advanceTimersByTimeAsync(2000);
      expect(p.editorText().split("\n").sort()).toEqual(["", "Beta", "mine", "more", "remote"]);
      expect(fake.state.doc).toBe(p.editorText());
      expect(p.crdtText()).toBe(p.editorText());
    });
  }

  it("put the text of a push that found no document into the document made meanwhile, against what it was made from", async () => {
    const { fake, release } = await openSynced(undefined, { gated: true });
    p.setEditorText("Beta\nmine\n");
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.state.pushes).toBe(1);
    // The push looked before the reconcile made the document, and settles after.
    fake.made("Beta\n");
    fake.state.gate = Promise.resolve();
    release();
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.state.pushes).toBe(2);
    expect(fake.state.history).toEqual(["Beta\n", "Beta\nmine\n"]);
    expect(p.crdtText()).toBe("Beta\nmine\n");
    fake.remote("Beta\nmine\nremote\n");
    expect(p.editorText()).toBe("Beta\nmine\nremote\n");
  });

  it("leave the explicit save in a folder with manual file writes to write the file itself when no document took the text", async () => {
    const { fake } = await openSynced(undefined, { fileWrites: "manual" });
    p.setEditorText("Beta\nmine\n");
    await p.saveWithCheckpoint();
    expect(file("b.md")).toBe("Beta\nmine\n");
    expect(p.isDirty()).toBe(false);
  });

  it("do not let a save write a note renamed while its push waited back at the old path", async () => {
    const { fake, release } = await openSynced("Beta\n", { gated: true });
    p.setEditorText("Beta\nmine\n");
    const saved = p.saveActiveNote(true);
    await vi.advanceTimersByTimeAsync(1);
    const from = p.activeNote()!;
    shell.facilities.fs.rename(`${notes}/b.md`, `${notes}/c.md`);
    p.renameActiveNote(from, from.source, { ...from.note, name: "c.md", relativePath: "c.md" });
    release();
    await saved;
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);
    // The edits are still unsaved, and the next save writes them at the new path.
    await vi.advanceTimersByTimeAsync(5000);
    expect(file("c.md")).toBe("Beta\nmine\n");
  });

  it("bring a change the page was never told of into the editor, typing included", async () => {
    const { fake } = await openSynced("Beta\n");
    p.setEditorText("Beta\nmine\n");
    // Taken into the document from the file by the session, with no report to the page.
    fake.state.doc = "from disk\nBeta\n";
    p.setEditorHandle({ flushValue: () => "Beta\nmine\ntyped\n" });
    await vi.advanceTimersByTimeAsync(500);
    expect(p.editorText()).toBe("from disk\nBeta\nmine\ntyped\n");
    expect(fake.state.doc).toBe(p.editorText());
    expect(p.crdtText()).toBe(p.editorText());
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe(fake.state.doc);
  });
});

describe("remote text for the open note", () => {
  // The editor reports its text only after a pause in typing: what it holds
  // but has not reported must be merged, never replaced by the remote text.
  for (const [name, reported] of [
    ["while the reported text still equals the document's", "Beta\n"],
    ["while reported edits are not yet in the document", "Beta t\n"],
  ] as const) {
    it(`merges typing not yet reported ${name}`, async () => {
      p.dispose();
      const session: NoteSyncSession = {
        updateNoteContent: async () => undefined,
        materializeFiles: async () => undefined,
        notifyExternalChange: () => undefined,
        isSelfWrite: () => false,
      };
      start({ session: () => session, mergeMarkdown: (_base, mine, theirs) => `${theirs}${mine}` });
      await store.initialize();
      await open("b.md");
      if (reported !== "Beta\n") p.setEditorText(reported);
      p.setEditorHandle({ flushValue: () => "Beta typed\n" });
      p.receiveRemoteContent(source.id, "b.md", "Remote\n");
      expect(p.editorText()).toBe("Remote\nBeta typed\n");
      expect(p.crdtText()).toBe("Remote\n");
    });
  }
});

describe("the library after a save", () => {
  it("reads again only the saved note's folder, and still lists outside creates, renames and deletes", async () => {
    for (let f = 0; f < 20; f += 1) {
      for (let n = 0; n < 10; n += 1) shell.facilities.fs.put(`${notes}/Area ${f}/Note ${n}.md`, `# ${f}.${n}\n`);
    }
    await store.refreshSource(source);
    await vi.advanceTimersByTimeAsync(300);
    expect(store.notesFor(source.id)).toHaveLength(202);
    await open("Area 3/Note 4.md");
    const asked = (cmd: string) =>
      shell.calls.filter((call) => call.cmd === `plugin:fs|${cmd}`).flatMap(({ args }) => (args.paths ?? [args.path]) as string[]);
    shell.calls.length = 0;
    p.setEditorText("# 3.4\n\nMore #later\n");
    await vi.advanceTimersByTimeAsync(1500 + 300);
    expect(file("Area 3/Note 4.md")).toBe("# 3.4\n\nMore #later\n");
    expect(asked("read_dir")).toEqual([`${notes}/Area 3`]);
    // The save's look that the file is still there, and the listing's.
    expect(asked("stat")).toEqual([`${notes}/Area 3/Note 4.md`, `${notes}/Area 3/Note 4.md`]);
    expect(store.notesFor(source.id).find((note) => note.relativePath === "Area 3/Note 4.md")?.tags).toEqual(["later"]);
    expect(p.externalChangeNotice()).toBeUndefined();

    const { fs } = shell.facilities;
    fs.put(`${notes}/Area 5/New.md`, "#fresh\n");
    fs.rename(`${notes}/Area 6/Note 1.md`, `${notes}/Area 7/Moved.md`);
    fs.remove(`${notes}/Area 8/Note 2.md`, false);
    fs.mkdir(`${notes}/Area 20/Deep`, true);
    fs.put(`${notes}/Area 20/Deep/Inner.md`, "#inner\n");
    fs.remove(`${notes}/Area 9`, true);
    await vi.advanceTimersByTimeAsync(300);
    const listed = store.notesFor(source.id);
    expect(listed.map((note) => note.relativePath)).toEqual((await adapter.listNotes(source)).map((note) => note.relativePath));
    expect(listed).toHaveLength(202 + 1 - 1 - 10 + 1);
    expect(listed.filter((note) => note.tags?.length).map((note) => [note.relativePath, note.tags])).toEqual([
      ["Area 20/Deep/Inner.md", ["inner"]],
      ["Area 3/Note 4.md", ["later"]],
      ["Area 5/New.md", ["fresh"]],
    ]);
  });
});

describe("recovered edits and what happens around them", () => {
  const recoveredText = "Typed before the crash\n";

  /** Types into the open note, lets the snapshot be written and ends the run before the save. */
  async function crash(typed: string): Promise<void> {
    store.persist();
    p.setEditorText(typed);
    await vi.advanceTimersByTimeAsync(1000);
    p.dispose();
    store.dispose();
  }

  async function restart(): Promise<void> {
    start();
    const ref = await store.initialize();
    await p.reopenNote(ref);
  }

  /** The snapshot file's record, or nothing. */
  const record = (relativePath: string): { markdown: string; recovered?: { markdown: string } } | undefined => {
    const path = snapshotPath(relativePath);
    return shell.facilities.fs.exists(path) ? JSON.parse(shell.facilities.fs.text(path)) : undefined;
  };
  /** Every text kept on disk for the note: its file, and its snapshot's texts. */
  const onDisk = (relativePath: string): string[] => {
    const kept = record(relativePath);
    const texts = shell.facilities.fs.exists(`${notes}/${relativePath}`) ? [file(relativePath)] : [];
    if (kept) texts.push(kept.markdown, ...(kept.recovered ? [kept.recovered.markdown] : []));
    return texts;
  };

  it("keeps them apart from typing under the notice until Restore, which keeps both texts", async () => {
    await open("b.md");
    await crash(recoveredText);
    await restart();
    expect(p.recoveryNotice()).toMatchObject({ markdown: recoveredText, fileChanged: false });
    p.setEditorText("Beta, typed under the notice\n");
    await vi.advanceTimersByTimeAsync(3000);
    // The typing is saved; the recovered edits are still offered and still on disk.
    expect(file("b.md")).toBe("Beta, typed under the notice\n");
    expect(p.recoveryNotice()?.markdown).toBe(recoveredText);
    expect(p.statusText()).toBe("app.status.recovery");
    expect(record("b.md")?.markdown).toBe(recoveredText);

    await p.restoreRecovered();
    expect(p.editorText()).toBe(recoveredText);
    expect(p.recoveryNotice()).toBeUndefined();
    expect(p.externalChangeNotice()).toEqual({ markdown: "Beta, typed under the notice\n", restored: true });
    await vi.advanceTimersByTimeAsync(3000);
    expect(file("b.md")).toBe("Beta, typed under the notice\n");
    expect(record("b.md")?.markdown).toBe(recoveredText);
    p.keepMineOverExternalChange();
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe(recoveredText);
    expect(record("b.md")).toBeUndefined();
  });

  it("lets Discard drop them and keeps the typing done meanwhile", async () => {
    await open("b.md");
    await crash(recoveredText);
    await restart();
    p.setEditorText("Beta, typed\n");
    await vi.advanceTimersByTimeAsync(1000);
    expect(record("b.md")).toMatchObject({ markdown: "Beta, typed\n", recovered: { markdown: recoveredText } });
    p.discardRecovered();
    await vi.advanceTimersByTimeAsync(10);
    expect(record("b.md")).toEqual(expect.objectContaining({ markdown: "Beta, typed\n" }));
    expect(record("b.md")?.recovered).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1500);
    expect(file("b.md")).toBe("Beta, typed\n");
    expect(record("b.md")).toBeUndefined();
  });

  it("says when the file changed since, and Restore leaves the file's newer text on disk until Keep mine", async () => {
    await open("b.md");
    await crash(recoveredText);
    shell.facilities.fs.put(`${notes}/b.md`, "Beta\nAppended elsewhere\n");
    await restart();
    expect(p.recoveryNotice()).toMatchObject({ markdown: recoveredText, fileChanged: true });
    await p.restoreRecovered();
    expect(p.editorText()).toBe(recoveredText);
    expect(p.externalChangeNotice()).toEqual({ markdown: "Beta\nAppended elsewhere\n", restored: true });
    expect(p.statusText()).toBe("app.status.externalChange");
    await vi.advanceTimersByTimeAsync(3000);
    expect(file("b.md")).toBe("Beta\nAppended elsewhere\n");
    // Reload brings the file's text back; the restored one stays until then in the snapshot.
    expect(record("b.md")?.markdown).toBe(recoveredText);
    p.reloadExternalChange();
    expect(p.editorText()).toBe("Beta\nAppended elsewhere\n");
    expect(p.isDirty()).toBe(false);
  });

  it("restores plainly when nothing changed since the edits were made", async () => {
    await open("b.md");
    await crash(recoveredText);
    await restart();
    await p.restoreRecovered();
    expect(p.externalChangeNotice()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1600);
    expect(file("b.md")).toBe(recoveredText);
  });

  it("does not restore over typing that cannot reach the file first, and says why", async () => {
    await open("b.md");
    await crash(recoveredText);
    await restart();
    faults.notes = true;
    p.setEditorText("Beta, typed\n");
    await p.restoreRecovered();
    expect(p.editorText()).toBe("Beta, typed\n");
    expect(p.recoveryNotice()?.markdown).toBe(recoveredText);
    expect(p.actionError()).toMatch(/No space left on device/);
  });

  // Seeded runs of typing with pauses of every length under the notice, outside
  // writes and further crashes: whatever happens, the recovered text, the last
  // typing and the last outside text are each kept, on disk, until the person answers.
  it.each(Array.from({ length: 12 }, (_, seed) => seed + 1))("loses nothing of a seeded run (seed %i)", async (seed) => {
    let state = seed * 2654435761;
    const random = (n: number): number => {
      state = (Math.imul(state ^ (state >>> 15), 2246822519) + 0x6d2b79f5) >>> 0;
      return state % n;
    };
    await open("b.md");
    await crash(recoveredText);
    await restart();
    let typed = p.editorText();
    let outside: string | undefined;
    for (let step = 0; step < 8; step += 1) {
      const action = random(6);
      if (action <= 2) {
        typed = `${p.editorText()}word${step} `;
        p.setEditorText(typed);
        await vi.advanceTimersByTimeAsync([200, 1100, 1600, 3000][random(4)]!);
      } else if (action === 3) {
        outside = `Outside ${step}\n`;
        shell.facilities.fs.put(`${notes}/b.md`, outside);
        await vi.advanceTimersByTimeAsync(300);
        // A clean note takes the new text: the typing was saved, and another program wrote over it.
        if (p.editorText() === outside) {
          typed = outside;
          outside = undefined;
        }
      } else if (action === 4) {
        await crash(p.editorText());
        await restart();
        typed = p.editorText();
      } else {
        await p.flushActiveNote();
      }
      const kept = [...onDisk("b.md"), p.editorText(), p.externalChangeNotice()?.markdown];
      expect(kept).toContain(recoveredText);
      expect(p.recoveryNotice()?.markdown).toBe(recoveredText);
      expect(kept).toContain(typed);
      if (outside !== undefined) expect(kept).toContain(outside);
    }
    await p.flushActiveNote();
    expect(onDisk("b.md")).toContain(p.editorText());
    await p.restoreRecovered();
    if (p.recoveryNotice()) {
      // Refused while typing could not reach the file (an outside change waits for an answer), and said so.
      expect(p.actionError()).toBe(restoreNeedsSaveMessage);
      return;
    }
    expect(p.editorText()).toBe(recoveredText);
    const others = [...onDisk("b.md"), p.externalChangeNotice()?.markdown];
    expect(others).toContain(typed);
  });
});

describe("a note that cannot be opened", () => {
  /** Makes reading `relativePath` fail as an unreadable file does. */
  const unreadable = (relativePath: string) => shell.facilities.fs.writeBytes(`${notes}/${relativePath}`, new Uint8Array([0x41, 0xff]));
  const snapshotRecord = () =>
    JSON.parse(shell.facilities.fs.text(snapshotPath("b.md"))) as { markdown: string; recovered?: { markdown: string } };

  it.each([
    [
      "an outside change",
      async () => {
        await open("b.md");
        p.setEditorText("Mine\n");
        shell.facilities.fs.put(`${notes}/b.md`, "Theirs\n");
        await vi.advanceTimersByTimeAsync(300);
      },
      () => p.externalChangeNotice()?.markdown === "Theirs\n",
      () => file("b.md") === "Theirs\n",
    ],
    [
      "recovered edits",
      async () => {
        await open("b.md");
        store.persist();
        p.setEditorText("Recovered\n");
        await vi.advanceTimersByTimeAsync(1000);
        p.dispose();
        store.dispose();
        start();
        await p.reopenNote(await store.initialize());
        p.setEditorText("Typed since\n");
      },
      () => p.recoveryNotice()?.markdown === "Recovered\n",
      () => (snapshotRecord().recovered?.markdown ?? snapshotRecord().markdown) === "Recovered\n",
    ],
    [
      "a file deleted outside",
      async () => {
        await open("b.md");
        p.setEditorText("Mine\n");
        shell.facilities.fs.remove(`${notes}/b.md`);
        await vi.advanceTimersByTimeAsync(300);
      },
      () => p.missingFileNotice(),
      () => !shell.facilities.fs.exists(`${notes}/b.md`),
    ],
  ])("leaves the open note's notice of %s in place", async (_case, prepare, shown, kept) => {
    await prepare();
    expect(shown()).toBe(true);
    unreadable("a.md");
    await open("a.md");
    expect(p.activeRef()?.relativePath).toBe("b.md");
    expect(p.actionError()).toBeTruthy();
    expect(shown()).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    // Nothing answered the notice: what it protects is as it was.
    expect(shown()).toBe(true);
    expect(kept()).toBe(true);
  });
});

describe("the open note's file deleted or moved outside", () => {
  it.each([
    ["with unsaved edits", "Beta, edited\n"],
    ["clean", undefined],
  ])("is told in the person's words, never saved back by typing, and kept or closed on request (%s)", async (_case, edited) => {
    await open("b.md");
    if (edited) p.setEditorText(edited);
    shell.facilities.fs.remove(`${notes}/b.md`);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.missingFileNotice()).toBe(true);
    expect(p.actionError()).toBeUndefined();
    expect(p.statusText()).toBe("app.status.missing");
    p.setEditorText("Typed after\n");
    await vi.advanceTimersByTimeAsync(3000);
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);
    expect(p.editorText()).toBe("Typed after\n");
    expect(snapshotOf("b.md")).toBe("Typed after\n");
    // Leaving it keeps the text in the snapshot without writing the file.
    await expect(p.flushActiveNote()).resolves.toBe(true);
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);

    await expect(p.keepMissingNote()).resolves.toBe(true);
    expect(file("b.md")).toBe("Typed after\n");
    expect(p.missingFileNotice()).toBe(false);
    expect(p.statusText()).toBe("app.status.saved");
    expect(store.notesFor(source.id).map((note) => note.relativePath)).toContain("b.md");
    await vi.advanceTimersByTimeAsync(300);
    expect(snapshotOf("b.md")).toBeUndefined();
    expect(p.externalChangeNotice()).toBeUndefined();

    shell.facilities.fs.remove(`${notes}/b.md`);
    await vi.advanceTimersByTimeAsync(300);
    await p.closeMissingNote();
    expect(p.activeNote()).toBeUndefined();
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);
  });

  it("takes a folder put in its place for the note gone: the edits stay, Save again says why it cannot write", async () => {
    await open("b.md");
    p.setEditorText("Beta, edited\n");
    shell.facilities.fs.remove(`${notes}/b.md`);
    shell.facilities.fs.mkdir(`${notes}/b.md`, true);
    shell.facilities.fs.put(`${notes}/b.md/Inside.md`, "Inside\n");
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.missingFileNotice()).toBe(true);
    expect(p.actionError()).toBeUndefined();
    expect(p.editorText()).toBe("Beta, edited\n");
    expect(snapshotOf("b.md")).toBe("Beta, edited\n");
    await expect(p.flushActiveNote()).resolves.toBe(true);
    await expect(p.keepMissingNote()).resolves.toBe(false);
    expect(p.actionError()).toMatch(/b\.md: Is a directory \(os error 21\)/);
    expect(file("b.md/Inside.md")).toBe("Inside\n");
    expect(snapshotOf("b.md")).toBe("Beta, edited\n");
  });

  it("is seen by the save itself when the deletion lands just before it", async () => {
    await open("b.md");
    p.setEditorText("Beta, edited\n");
    await vi.advanceTimersByTimeAsync(1400);
    shell.facilities.fs.remove(`${notes}/b.md`);
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);
    expect(p.missingFileNotice()).toBe(true);
    expect(snapshotOf("b.md")).toBe("Beta, edited\n");
  });

  it("tells of a pinned file deleted outside and writes it back only on Save again", async () => {
    shell.facilities.fs.mkdir("/home/user/Loose", true);
    shell.facilities.scope.grant("/home/user/Loose");
    shell.facilities.fs.put("/home/user/Loose/Pinned.md", "Pinned\n");
    const { source: pinned } = await store.addFile("/home/user/Loose/Pinned.md");
    await p.openNote(store.findSource(pinned.id)!, store.notesFor(pinned.id)[0]!);
    p.setEditorText("Pinned, edited\n");
    shell.facilities.fs.remove("/home/user/Loose/Pinned.md");
    await vi.advanceTimersByTimeAsync(3000);
    expect(p.missingFileNotice()).toBe(true);
    expect(shell.facilities.fs.exists("/home/user/Loose/Pinned.md")).toBe(false);
    await expect(p.keepMissingNote()).resolves.toBe(true);
    expect(shell.facilities.fs.text("/home/user/Loose/Pinned.md")).toBe("Pinned, edited\n");
    expect(store.unavailable().has(pinned.id)).toBe(false);
  });

  it("leaves no notice once the application's own rename has moved the open note", async () => {
    await open("b.md");
    const active = p.activeNote();
    await p.runOwnFileOperation(() => adapter.renameNote(source, "b.md", "c.md"));
    // The watch reports the move before the rename flow has pointed the note at its new path.
    await vi.advanceTimersByTimeAsync(300);
    p.renameActiveNote(active, source, { name: "c.md", relativePath: "c.md" });
    expect(p.missingFileNotice()).toBe(false);
    expect(p.statusText()).toBe("app.status.saved");
  });

  it("clears the notice when the file comes back", async () => {
    await open("b.md");
    shell.facilities.fs.rename(`${notes}/b.md`, `${notes}/moved.md`);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.missingFileNotice()).toBe(true);
    shell.facilities.fs.rename(`${notes}/moved.md`, `${notes}/b.md`);
    await vi.advanceTimersByTimeAsync(300);
    expect(p.missingFileNotice()).toBe(false);
    expect(p.statusText()).toBe("app.status.saved");
  });
});

describe("switching notes", () => {
  it("asks the editor for keys it has not reported while the next note is read", async () => {
    await open("b.md");
    let shown = "Beta\n";
    p.setEditorHandle({ flushValue: () => shown });
    const read = port.readTextFile;
    port.readTextFile = async (path, options) => {
      // Typed within the editor's report delay, while a.md is being read.
      if (path.endsWith("/a.md")) shown = "Beta, typed just before\n";
      return read(path, options);
    };
    await open("a.md");
    expect(p.activeRef()?.relativePath).toBe("a.md");
    expect(file("b.md")).toBe("Beta, typed just before\n");
  });
});

describe("an outside write during the application's own save", () => {
  it.each([
    ["clean afterwards", false],
    ["typed into during the save", true],
  ])("is seen once the save is over (%s)", async (_case, typeDuringSave) => {
    await open("b.md");
    const release = deferred();
    const write = port.writeTextFile;
    let held = false;
    port.writeTextFile = async (path, data, options) => {
      await write(path, data, options);
      if (path === `${notes}/b.md` && !held) {
        held = true;
        // Another program writes the file right after; its report comes while this save is still running.
        shell.facilities.fs.put(path, "Written elsewhere\n");
        await release.promise;
      }
    };
    p.setEditorText("Mine\n");
    await vi.advanceTimersByTimeAsync(1500);
    if (typeDuringSave) p.setEditorText("Mine, and more\n");
    await vi.advanceTimersByTimeAsync(400);
    release.resolve();
    await vi.advanceTimersByTimeAsync(50);
    if (typeDuringSave) {
      expect(p.externalChangeNotice()?.markdown).toBe("Written elsewhere\n");
      await vi.advanceTimersByTimeAsync(3000);
      expect(file("b.md")).toBe("Written elsewhere\n");
    } else {
      expect(p.editorText()).toBe("Written elsewhere\n");
      expect(p.isDirty()).toBe(false);
    }
  });
});

describe("the open note's file moved by sync for a rename on another device", () => {
  it.each([
    ["told of the move before the folder's report", false],
    ["told of the move after the folder reported the old name gone", true],
  ])("follows it with its editor: typing before and after lands in the renamed file once, no notice (%s)", async (_case, reportFirst) => {
    p.dispose();
    const fake = documentSession("Beta\n");
    const pushedTo: string[] = [];
    const push = fake.session.updateNoteContent.bind(fake.session);
    fake.session.updateNoteContent = (path, text, base) => (pushedTo.push(path), push(path, text, base));
    start({ session: () => fake.session, mergeMarkdown });
    await store.initialize();
    await open("b.md");
    p.setEditorText("Beta\nbefore\n");
    shell.facilities.fs.rename(`${notes}/b.md`, `${notes}/Renamed b.md`);
    if (reportFirst) {
      await vi.advanceTimersByTimeAsync(300);
      expect(p.missingFileNotice()).toBe(true);
    }
    p.receiveNoteMoved(source.id, "b.md", "Renamed b.md");
    expect(p.activeNote()?.note.relativePath).toBe("Renamed b.md");
    expect(p.missingFileNotice()).toBe(false);
    p.setEditorText("Beta\nbefore\nafter\n");
    await vi.advanceTimersByTimeAsync(3000);

    expect(file("Renamed b.md")).toBe("Beta\nbefore\nafter\n");
    expect(shell.facilities.fs.exists(`${notes}/b.md`)).toBe(false);
    expect(fake.state.doc).toBe("Beta\nbefore\nafter\n");
    expect(pushedTo.at(-1)).toBe("Renamed b.md");
    expect(p.statusText()).toBe("app.status.saved");
    // The editor was never given another text: caret, scroll and undo stay.
    expect(replaced).toEqual([]);
  });

  it("leaves another open note alone", async () => {
    await open("a.md");
    p.receiveNoteMoved(source.id, "b.md", "Renamed b.md");
    expect(p.activeNote()?.note.relativePath).toBe("a.md");
  });
});
