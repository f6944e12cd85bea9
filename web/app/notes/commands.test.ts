import "../../platform/test-window";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeShell, type FakeShell } from "../../platform/fake";
import {
  createDocumentPersistence,
  createFileAdapter,
  createLibraryStore,
  createRecoverySnapshots,
  leaveFlushFailedMessage,
  type DocumentPersistence,
  type LibrarySource,
  type LibraryStore,
  type PlatformPort,
} from "../../library";
import { createDesktopPort } from "../../library/desktop-port";
import { createMemoryStorage } from "../../library/testing/memory-storage";
import {
  createNoteCommands,
  FOLDER_GONE_MESSAGE,
  type NoteCommands,
  type NoteCommandsOptions,
  type NoteCommandsSyncSession,
} from "./commands";

const notes = "/home/user/Notes";

interface World {
  shell: FakeShell;
  port: PlatformPort;
  store: LibraryStore;
  p: DocumentPersistence;
  c: NoteCommands;
  source: LibrarySource;
  errors: (string | undefined)[];
  toasts: {
    title: string;
    duration: number;
    action?: { label: string; onClick: () => void };
  }[];
  saveAnswers: (string | null)[];
  exported: Map<string, string>;
  /** How many times the commands gave the focus to the editor. */
  editorFocused: number;
}

let world: World | undefined;

afterEach(() => {
  world?.p.dispose();
  world?.store.dispose();
  world = undefined;
  delete (window as { __TARNEL_INTERNALS__?: unknown }).__TARNEL_INTERNALS__;
});

/** A folder of notes on an in-memory volume, with the commands over the real store and persistence. */
async function setUp(
  files: Record<string, string>,
  volume: { caseInsensitive?: boolean } = {},
  sync: Pick<NoteCommandsOptions, "syncSession" | "restoreDeletedNote"> = {},
): Promise<World> {
  const shell = installFakeShell(volume);
  shell.facilities.fs.mkdir(notes, true);
  shell.facilities.scope.grant(notes);
  for (const [path, text] of Object.entries(files))
    shell.facilities.fs.put(`${notes}/${path}`, text);
  shell.handle("confirm_quit", () => null);
  const port: PlatformPort = { ...createDesktopPort() };
  const adapter = createFileAdapter(port);
  const snapshots = createRecoverySnapshots(port);
  let p!: DocumentPersistence;
  const errors: (string | undefined)[] = [];
  const actionError = {
    get: () => errors.at(-1),
    set: (message: string | undefined) => void errors.push(message),
  };
  const store = createLibraryStore({
    adapter: () => adapter,
    getActive: () => p.activeRef(),
    onExternalChange: () => undefined,
    storage: createMemoryStorage(),
  });
  p = createDocumentPersistence({
    store,
    adapter: () => adapter,
    snapshots,
    confirmQuit: async () => undefined,
    actionError,
  });
  const toasts: World["toasts"] = [];
  const saveAnswers: (string | null)[] = [];
  const exported = new Map<string, string>();
  const c = createNoteCommands({
    store,
    persistence: p,
    adapter: () => adapter,
    setActionError: actionError.set,
    translate: (key) =>
      ({
        "app.toast.movedToTrash": "Moved to Trash",
        "app.toast.undo": "Undo",
      })[key] ?? key,
    focusEditor: () => void (world!.editorFocused += 1),
    narrowWindow: () => false,
    openDrawer: () => undefined,
    closeDrawer: () => undefined,
    openSettings: () => undefined,
    showToast: (toast) => void toasts.push(toast),
    saveDialog: async () => saveAnswers.shift() ?? null,
    writeTextFile: async (path, text) => void exported.set(path, text),
    reveal: async () => undefined,
    moveRecoverySnapshot: snapshots.moveRecoverySnapshot,
    ...sync,
  });
  const { source } = await store.addFolder(notes);
  world = {
    shell,
    port,
    store,
    p,
    c,
    source,
    errors,
    toasts,
    saveAnswers,
    exported,
    editorFocused: 0,
  };
  return world;
}

const text = (w: World, relativePath: string) =>
  w.shell.facilities.fs.text(`${notes}/${relativePath}`);
const exists = (w: World, relativePath: string) =>
  w.shell.facilities.fs.exists(`${notes}/${relativePath}`);
const listing = (w: World) =>
  w.store.notesFor(w.source.id).map((note) => note.relativePath);
const lastError = (w: World) => w.errors.at(-1);

async function open(w: World, relativePath: string): Promise<void> {
  const note = w.store
    .notesFor(w.source.id)
    .find((entry) => entry.relativePath === relativePath)!;
  await w.p.openNote(w.source, note);
  expect(w.p.activeNote()?.note.relativePath).toBe(relativePath);
}

async function rename(w: World, typed: string): Promise<void> {
  w.c.startRename();
  await w.c.commitNoteRename(typed);
}

describe("renaming the open note", () => {
  // Each case: the volume, the other file beside Notes.md, what is typed, and
  // either the path the note ends at or the message the user reads.
  const cases: {
    name: string;
    caseInsensitive: boolean;
    other?: string;
    typed: string;
    path?: string;
    error?: string;
  }[] = [
    {
      name: "case only, nothing else there",
      caseInsensitive: false,
      typed: "notes",
      path: "notes.md",
    },
    {
      name: "case only on a case-insensitive volume",
      caseInsensitive: true,
      typed: "notes",
      path: "notes.md",
    },
    {
      name: "case only onto another file of that exact name",
      caseInsensitive: false,
      other: "notes.md",
      typed: "notes",
      error: "A note named notes.md already exists.",
    },
    {
      name: "onto a listed note differing in case",
      caseInsensitive: false,
      other: "other.md",
      typed: "Other",
      error: "A note named Other.md already exists.",
    },
    {
      name: "onto a listed note differing in case, case-insensitive volume",
      caseInsensitive: true,
      other: "other.md",
      typed: "Other",
      error: "A note named Other.md already exists.",
    },
    {
      name: "onto a listed note written in the other Unicode form",
      caseInsensitive: false,
      other: "Cafe\u0301.md",
      typed: "Café",
      error: "A note named Café.md already exists.",
    },
    {
      name: "into a folder that does not exist yet",
      caseInsensitive: false,
      typed: "Archive/Notes",
      path: "Archive/Notes.md",
    },
  ];

  it.each(cases)(
    "$name",
    async ({ caseInsensitive, other, typed, path, error }) => {
      const files: Record<string, string> = { "Notes.md": "mine\n" };
      if (other) files[other] = "theirs\n";
      const w = await setUp(files, { caseInsensitive });
      await open(w, "Notes.md");
      await rename(w, typed);
      if (error) {
        expect(lastError(w)).toBe(error);
        expect(text(w, "Notes.md")).toBe("mine\n");
        expect(text(w, other!)).toBe("theirs\n");
        expect(w.p.activeNote()?.note.relativePath).toBe("Notes.md");
        return;
      }
      expect(lastError(w)).toBeUndefined();
      expect(w.p.activeNote()?.note.relativePath).toBe(path);
      expect(text(w, path!)).toBe("mine\n");
      expect(listing(w)).toEqual([path]);
      expect(w.p.editorText()).toBe("mine\n");
    },
  );

  it("refuses a name another file took after the listing, with the existing-note message", async () => {
    // Listed, the folder holds Notes.md only; Other.md appears before any report of it arrives.
    const w = await setUp({ "Notes.md": "mine\n" });
    await open(w, "Notes.md");
    w.shell.facilities.fs.put(`${notes}/Other.md`, "theirs\n");
    await rename(w, "Other");
    expect(lastError(w)).toBe("A note named Other.md already exists.");
    expect(text(w, "Other.md")).toBe("theirs\n");
    expect(text(w, "Notes.md")).toBe("mine\n");
  });

  it("renames nothing for an unchanged field, and commits Enter then blur once", async () => {
    const w = await setUp({ "ideas/Plan.md": "plan\n" });
    await open(w, "ideas/Plan.md");
    await rename(w, " ideas/Plan.md ");
    expect(exists(w, "ideas/Plan.md")).toBe(true);
    w.c.startRename();
    await Promise.all([
      w.c.commitNoteRename("Goals"),
      w.c.commitNoteRename("Other"),
    ]);
    expect(listing(w)).toEqual(["Goals.md"]);
    expect(w.c.renaming()).toBe(false);
  });

  it("writes unsaved edits before the rename and keeps them in the editor", async () => {
    const w = await setUp({ "Notes.md": "old\n" });
    await open(w, "Notes.md");
    w.p.setEditorText("typed\n");
    await rename(w, "Renamed");
    expect(text(w, "Renamed.md")).toBe("typed\n");
    expect(w.p.editorText()).toBe("typed\n");
    expect(w.p.isDirty()).toBe(false);
  });

  it("renames a pinned file within its folder, never onto another file, never out of it", async () => {
    const w = await setUp({});
    w.shell.facilities.fs.put("/home/user/Journal.markdown", "diary\n");
    w.shell.facilities.fs.put("/home/user/Taken.md", "other\n");
    w.shell.facilities.scope.grant("/home/user");
    const { source } = await w.store.addFile("/home/user/Journal.markdown");
    await w.p.openNote(source, w.store.notesFor(source.id)[0]!);
    for (const [typed, error] of [
      ["Inbox/Journal", "Rename a pinned file without moving it."],
      ["Taken", "A note named Taken.md already exists."],
    ] as const) {
      w.c.startRename();
      await w.c.commitNoteRename(typed);
      expect(lastError(w)).toBe(error);
    }
    expect(w.shell.facilities.fs.text("/home/user/Taken.md")).toBe("other\n");
    w.c.startRename();
    await w.c.commitNoteRename("Diary");
    expect(lastError(w)).toBeUndefined();
    expect(w.shell.facilities.fs.text("/home/user/Diary.md")).toBe("diary\n");
    expect(w.shell.facilities.fs.exists("/home/user/Journal.markdown")).toBe(
      false,
    );
    expect(w.store.findSource(source.id)?.path).toBe("/home/user/Diary.md");
    expect(w.p.activeNote()?.source.path).toBe("/home/user/Diary.md");
  });

  it("reports a bad name and leaves the note where it is", async () => {
    const w = await setUp({ "Notes.md": "x\n" });
    await open(w, "Notes.md");
    await rename(w, "a\\b");
    expect(lastError(w)).toBe("Use / to place a note in a folder.");
    expect(listing(w)).toEqual(["Notes.md"]);
  });
});

describe("a rename that finishes after another note was opened", () => {
  it("renames its own note and leaves the newly open note where it is", async () => {
    const w = await setUp({ "A.md": "aaa", "C.md": "ccc" });
    await open(w, "A.md");
    const c = w.store
      .notesFor(w.source.id)
      .find((note) => note.relativePath === "C.md")!;
    w.c.startRename();
    await Promise.all([
      w.c.commitNoteRename("B"),
      w.p.openNote(w.source, c),
    ]);
    expect(w.p.activeNote()?.note.relativePath).toBe("C.md");
    expect(w.p.editorText()).toBe("ccc");
    expect(text(w, "B.md")).toBe("aaa");
    expect(exists(w, "A.md")).toBe(false);
    w.p.setEditorText("ccc and more");
    expect(await w.p.flushActiveNote()).toBe(true);
    expect([text(w, "C.md"), text(w, "B.md")]).toEqual(["ccc and more", "aaa"]);
  });
});

describe("an action on the open note while its edits cannot be kept", () => {
  it.each([
    { action: "delete", run: (w: World) => w.c.deleteActiveNote() },
    { action: "rename", run: (w: World) => rename(w, "Other") },
  ])("$action is refused and the file stays", async ({ run }) => {
    const w = await setUp({ "Plan.md": "on disk\n" });
    await open(w, "Plan.md");
    w.p.setEditorText("typed\n");
    w.port.writeTextFile = async (path) => {
      throw new Error(
        `failed to write ${path}: No space left on device (os error 28)`,
      );
    };
    await run(w);
    expect(lastError(w)).toBe(leaveFlushFailedMessage);
    expect(w.shell.facilities.trashed).toEqual([]);
    expect([exists(w, "Plan.md"), exists(w, "Other.md")]).toEqual([true, false]);
    expect(w.p.activeNote()?.note.relativePath).toBe("Plan.md");
    expect(w.p.editorText()).toBe("typed\n");
  });
});

describe("deleting a note and undoing it", () => {
  const five = {
    "1.md": "one",
    "2.md": "two",
    "3.md": "three",
    "4.md": "four",
    "5.md": "five",
  };

  it.each([
    { open: "3.md", next: "4.md" },
    { open: "5.md", next: "4.md" },
  ])(
    "deleting the open $open opens $next, the note now at its place",
    async ({ open: path, next }) => {
      const w = await setUp(five);
      await open(w, path);
      await w.c.deleteActiveNote();
      expect(w.shell.facilities.trashed).toEqual([`${notes}/${path}`]);
      expect(w.p.activeNote()?.note.relativePath).toBe(next);
      // The menu item that ran the delete is gone: a keyboard user goes on typing in the next note.
      expect(w.editorFocused).toBe(1);
      expect(
        w.toasts.map((toast) => [
          toast.title,
          toast.duration,
          toast.action?.label,
        ]),
      ).toEqual([["Moved to Trash", 6000, "Undo"]]);
    },
  );

  it("deleting the only note leaves nothing open", async () => {
    const w = await setUp({ "only.md": "x" });
    await open(w, "only.md");
    await w.c.deleteActiveNote();
    expect(w.p.activeNote()).toBeUndefined();
    expect(listing(w)).toEqual([]);
    expect(w.editorFocused).toBe(0);
  });

  it("undo writes back the text the file had, edits included, and the note is listed again", async () => {
    const w = await setUp({ "Plan.md": "saved\n", "b.md": "b" });
    await open(w, "Plan.md");
    w.p.setEditorText("saved\nand typed\n");
    await w.c.deleteActiveNote();
    expect(exists(w, "Plan.md")).toBe(false);
    w.toasts[0]!.action!.onClick();
    await vi.waitFor(() => expect(listing(w)).toContain("Plan.md"));
    expect(text(w, "Plan.md")).toBe("saved\nand typed\n");
    expect(w.p.activeNote()?.note.relativePath).toBe("b.md");
  });

  it("undo never replaces a note created at the path meanwhile", async () => {
    const w = await setUp({ "Plan.md": "old\n" });
    const note = w.store.notesFor(w.source.id)[0]!;
    await w.c.deleteNoteWithUndo(w.source, note);
    w.shell.facilities.fs.put(`${notes}/Plan.md`, "new note\n");
    w.toasts[0]!.action!.onClick();
    await vi.waitFor(() =>
      expect(lastError(w)).toBe("A note named Plan.md already exists."),
    );
    expect(text(w, "Plan.md")).toBe("new note\n");
  });

  it("undo after the folder left the library asks for it again", async () => {
    const w = await setUp({ "Plan.md": "old\n" });
    await w.c.deleteNoteWithUndo(w.source, w.store.notesFor(w.source.id)[0]!);
    w.store.removeSource(w.source.id);
    w.toasts[0]!.action!.onClick();
    await vi.waitFor(() => expect(lastError(w)).toBe(FOLDER_GONE_MESSAGE));
    expect(exists(w, "Plan.md")).toBe(false);
  });
});

describe("exporting a note", () => {
  it("writes the editor's text where the save dialog says, and nothing when it is cancelled", async () => {
    const w = await setUp({ "Plan.md": "on disk\n", "b.md": "b text" });
    await open(w, "Plan.md");
    w.p.setEditorText("typed\n");
    w.saveAnswers.push("/home/user/Desktop/Plan.md");
    await w.c.exportActiveNote();
    expect(w.exported.get("/home/user/Desktop/Plan.md")).toBe("typed\n");
    // Another note is exported as its file holds it; a cancelled dialog writes nothing.
    w.saveAnswers.push("/home/user/Desktop/Plan.md");
    await w.c.exportNote(
      w.source,
      w.store.notesFor(w.source.id).find((note) => note.name === "b.md")!,
    );
    expect(w.exported.get("/home/user/Desktop/Plan.md")).toBe("b text");
    await w.c.exportActiveNote();
    expect(w.exported.size).toBe(1);
    expect(lastError(w)).toBeUndefined();
  });

  it("is refused with the error shown when the open note's edits cannot be kept", async () => {
    const w = await setUp({ "Plan.md": "on disk\n" });
    await open(w, "Plan.md");
    w.p.setEditorText("typed\n");
    w.port.writeTextFile = async (path) => {
      throw new Error(
        `failed to write ${path}: No space left on device (os error 28)`,
      );
    };
    w.saveAnswers.push("/home/user/Desktop/Plan.md");
    await w.c.exportActiveNote();
    expect(lastError(w)).toBe(leaveFlushFailedMessage);
    expect(w.saveAnswers).toHaveLength(1);
    expect(w.exported.size).toBe(0);
  });
});

describe("new notes", () => {
  it("the untouched row reopens a blank Untitled.md instead of creating another", async () => {
    const w = await setUp({ "Untitled.md": "  \n", "a.md": "a" });
    w.c.beginNewNote();
    await w.c.submitNewNote("Untitled");
    expect(w.p.activeNote()?.note.relativePath).toBe("Untitled.md");
    expect(listing(w)).toEqual(["a.md", "Untitled.md"]);
    expect(w.c.newNoteTarget()).toBeUndefined();
  });

  it("creates the next untitled note when the first holds text, and trashes it when left blank", async () => {
    const w = await setUp({ "Untitled.md": "words", "a.md": "a" });
    w.c.beginNewNote(w.source);
    expect(await w.c.createUntitledNote(w.source)).toBe(true);
    expect(w.p.activeNote()?.note.relativePath).toBe("Untitled 1.md");
    await open(w, "a.md");
    await vi.waitFor(() =>
      expect(w.shell.facilities.trashed).toEqual([`${notes}/Untitled 1.md`]),
    );
  });

  it.each([
    { typed: "untitled", error: "A note named untitled.md already exists." },
    // The listed name is decomposed (e + combining acute), the typed one composed.
    { typed: "café", error: "A note named café.md already exists." },
    { typed: "/", error: "Name a note to create it." },
    {
      typed: ".hidden",
      error: "Note names cannot be empty or start with a dot.",
    },
  ])("the row keeps $typed open with its error", async ({ typed, error }) => {
    const w = await setUp({ "Untitled.md": "words", "Cafe\u0301.md": "words" });
    w.c.beginNewNote();
    await w.c.submitNewNote(typed);
    expect(w.c.newNoteError()).toBe(error);
    expect(w.c.newNoteTarget()?.id).toBe(w.source.id);
  });

  it("a typed name inside folders creates them and opens the note, never trashed as blank", async () => {
    const w = await setUp({ "a.md": "a" });
    w.c.beginNewNote(w.source, "Projects/2024/");
    expect(w.c.newNoteInitialValue()).toBe("Projects/2024/");
    await w.c.submitNewNote("Projects/2024/Plan");
    expect(exists(w, "Projects/2024/Plan.md")).toBe(true);
    expect(w.p.activeNote()?.note.relativePath).toBe("Projects/2024/Plan.md");
    await open(w, "a.md");
    expect(exists(w, "Projects/2024/Plan.md")).toBe(true);
  });

  it("without a folder in the library asks for one", async () => {
    const w = await setUp({});
    w.store.removeSource(w.source.id);
    w.c.beginNewNote();
    expect(lastError(w)).toBe("Add a folder to create notes in.");
    expect(w.c.newNoteTarget()).toBeUndefined();
  });
});

describe("the explicit save", () => {
  it("a second press while a save runs waits for it: never two writes at once", async () => {
    const w = await setUp({ "Plan.md": "old\n" });
    await open(w, "Plan.md");
    const write = w.port.writeTextFile;
    let running = 0;
    let most = 0;
    const writes: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    w.port.writeTextFile = async (path, data, options) => {
      if (!path.startsWith(notes)) return write(path, data, options);
      running += 1;
      most = Math.max(most, running);
      writes.push(data);
      if (writes.length === 1) await gate;
      await write(path, data, options);
      running -= 1;
    };
    w.p.setEditorText("first\n");
    const first = w.c.saveNote();
    await vi.waitFor(() => expect(writes).toHaveLength(1));
    w.p.setEditorText("second\n");
    const second = w.c.saveNote();
    const third = w.c.saveNote();
    release();
    await Promise.all([first, second, third]);
    expect(most).toBe(1);
    expect(writes).toEqual(["first\n", "second\n"]);
    expect(text(w, "Plan.md")).toBe("second\n");
  });
});

describe("removing a folder and its file writes", () => {
  it("is refused with the error shown while the open note's edits cannot be kept", async () => {
    const w = await setUp({ "Plan.md": "on disk\n" });
    await open(w, "Plan.md");
    w.p.setEditorText("typed\n");
    w.port.writeTextFile = async (path) => {
      throw new Error(
        `failed to write ${path}: No space left on device (os error 28)`,
      );
    };
    expect(await w.c.removeSourceFromLibrary(w.source)).toBe(false);
    expect(lastError(w)).toBe(leaveFlushFailedMessage);
    expect(w.store.findSource(w.source.id)).toBeDefined();
    expect(w.p.editorText()).toBe("typed\n");
  });

  it("writes the open note's edits, closes it and its new-note row, and leaves the files", async () => {
    const w = await setUp({ "Plan.md": "on disk\n" });
    await open(w, "Plan.md");
    w.p.setEditorText("typed\n");
    w.c.beginNewNote(w.source);
    expect(await w.c.removeSourceFromLibrary(w.source)).toBe(true);
    expect(text(w, "Plan.md")).toBe("typed\n");
    expect(w.p.activeNote()).toBeUndefined();
    expect(w.c.newNoteTarget()).toBeUndefined();
    expect(w.store.sources()).toEqual([]);
  });

  it("manual file writes stop the pending autosave and keep the edits in a snapshot", async () => {
    vi.useFakeTimers();
    try {
      const w = await setUp({ "Plan.md": "on disk\n" });
      await open(w, "Plan.md");
      w.p.setEditorText("typed\n");
      await w.c.changeFileWrites(w.source, "manual");
      await vi.advanceTimersByTimeAsync(5000);
      expect(text(w, "Plan.md")).toBe("on disk\n");
      const snapshot = `${w.shell.facilities.appDataDir}/recovery/${w.source.id}/Plan.md.json`;
      expect(JSON.parse(w.shell.facilities.fs.text(snapshot)).markdown).toBe(
        "typed\n",
      );
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("notes of a linked folder", () => {
  /** A running session that knows a document for `a.md` only, and records what it is asked. */
  function linked() {
    const calls: string[] = [];
    const session: NoteCommandsSyncSession = {
      docIdForPath: (path) => (path === "a.md" ? "automerge:a" : undefined),
      notifyExternalChange: () => void calls.push("notify"),
      renameNote: async (from, to) => void calls.push(`rename ${from} ${to}`),
      deleteNote: async (path) => void calls.push(`delete ${path}`),
      setFileWrites: async (mode) => {
        calls.push(`writes ${mode}`);
        if (mode === "manual") throw new Error("The session could not switch.");
      },
    };
    const restoreDeletedNote = vi.fn(async () => undefined);
    return { calls, session, restoreDeletedNote };
  }

  it("renames and deletes a note through the session that knows its document, others on disk", async () => {
    const { calls, session, restoreDeletedNote } = linked();
    const w = await setUp({ "a.md": "A\n", "b.md": "B\n" }, {}, { syncSession: () => session, restoreDeletedNote });
    await open(w, "a.md");
    await rename(w, "c.md");
    await open(w, "b.md");
    await rename(w, "d.md");
    // The file it had no document for is an outside change to it.
    expect(calls).toEqual(["rename a.md c.md", "notify"]);
    expect(exists(w, "d.md")).toBe(true);
    // The session moved nothing here: the file is its to move.
    expect(exists(w, "a.md")).toBe(true);

    await w.c.deleteNoteWithUndo(w.source, { name: "a.md", relativePath: "a.md" });
    const syncedUndo = w.toasts.at(-1)!;
    await w.c.deleteNoteWithUndo(w.source, { name: "d.md", relativePath: "d.md" });
    // The session deletes a file it has no document for too, in its own turn.
    expect(calls).toEqual(["rename a.md c.md", "notify", "delete a.md", "delete d.md"]);
    expect(exists(w, "a.md")).toBe(true);
    syncedUndo.action!.onClick();
    await vi.waitFor(() => expect(restoreDeletedNote).toHaveBeenCalledWith(w.source.id, "automerge:a"));
    // The file put back by the undo of the other is news to the session.
    // (The recording session moved nothing: its deletion is done by hand.)
    w.shell.facilities.fs.remove(`${notes}/d.md`);
    w.toasts.at(-1)!.action!.onClick();
    await vi.waitFor(() => expect(calls.at(-1)).toBe("notify"));
    expect(text(w, "d.md")).toBe("B\n");
  });

  it("tells the session of a new note and keeps a folder's file writes only once its session switched", async () => {
    const { calls, session } = linked();
    const w = await setUp({ "a.md": "A\n" }, {}, { syncSession: () => session });
    w.c.beginNewNote(w.source);
    await w.c.submitNewNote("Fresh");
    expect(calls).toEqual(["notify"]);
    await w.c.changeFileWrites(w.source, "manual");
    expect(lastError(w)).toBe("The session could not switch.");
    expect(w.store.findSource(w.source.id)?.fileWrites ?? "auto").toBe("auto");
  });
});
