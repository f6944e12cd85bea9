import { readFile, readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createFileAdapter, type FileAdapter, type LibraryNote, type LibrarySource } from "../../library";
import { createTempLibrary } from "../../library/testing/node-port";
import type { NoteIndexEntry } from "../../model";
import type { EditorCommitResult } from "./commits";
import { createLinkedNoteCreator, type LinkedNoteOptions } from "./linked-notes";

let lib: Awaited<ReturnType<typeof createTempLibrary>>;
let adapter: FileAdapter;
let folder: LibrarySource;

beforeEach(async () => {
  lib = await createTempLibrary();
  adapter = createFileAdapter(lib.port);
  folder = { id: "f", path: lib.notes, kind: "folder", name: "Notes" };
});
afterEach(() => lib.cleanup());

/** A library of one folder read from disk, an editor answering `answer`, and a record of what happened. */
function setup(answer: EditorCommitResult | ((target: string) => EditorCommitResult), extra: Partial<LinkedNoteOptions> = {}) {
  let listing: LibraryNote[] = [];
  let entries: NoteIndexEntry[] = [];
  const events: string[] = [];
  const errors: string[] = [];
  const refresh = async () => {
    listing = await adapter.listNotes(folder);
    entries = listing.map((note) => ({
      id: `f:${note.relativePath}`,
      path: note.relativePath,
      name: note.name,
      aliases: [],
      person: false,
    }));
  };
  const options: LinkedNoteOptions = {
    activeSource: () => folder,
    openNoteKey: () => "f:Plan.md",
    sources: () => [folder],
    notesFor: () => listing,
    indexEntries: () => entries,
    adapter: () => adapter,
    runOwnFileOperation: (operation) => operation(),
    refreshSource: refresh,
    async requestLink(id, target) {
      // The editor may only be asked once the file is on disk.
      const onDisk = await readdir(lib.notes, { recursive: true });
      events.push(`link ${id} ${target} (${onDisk.filter((name) => name.endsWith(".md")).sort().join(",")})`);
      return typeof answer === "function" ? answer(target) : answer;
    },
    flushActiveNote: async () => {
      events.push("flush");
      return true;
    },
    openNote: async (_source, note) => void events.push(`open ${note.relativePath}`),
    setActionError: (message) => void errors.push(message),
    ...extra,
  };
  return { create: createLinkedNoteCreator(options), events, errors, refresh };
}

const success: EditorCommitResult = { state: "success" };
const trashedNames = () => [...lib.port.trashed.keys()].map((path) => path.slice(lib.notes.length + 1));

describe("creating the note behind a link", () => {
  it("creates the file before pointing the link at it, then saves and opens it", async () => {
    const { create, events, errors } = setup(success);
    await create({ name: "Beta", sessionId: "s1" });
    expect(events).toEqual(["link s1 Beta (Beta.md)", "flush", "open Beta.md"]);
    expect(await readFile(join(lib.notes, "Beta.md"), "utf8")).toBe("");
    expect(errors).toEqual([]);
  });

  it("reuses an existing note without touching it, and never removes it on failure", async () => {
    await writeFile(join(lib.notes, "beta.md"), "kept");
    const { create, events, errors, refresh } = setup({ state: "stale" });
    await refresh();
    await create({ name: "Beta", sessionId: "s1" });
    // The link names the planned file; the existing one matches it by folded case.
    expect(events).toEqual(["link s1 Beta (beta.md)"]);
    expect(await readFile(join(lib.notes, "beta.md"), "utf8")).toBe("kept");
    expect(trashedNames()).toEqual([]);
    expect(errors).toEqual(["That note link changed before it could be created. Try again."]);
  });

  it("never empties a file the library has not listed yet", async () => {
    await writeFile(join(lib.notes, "Beta.md"), "written by someone else");
    const { create, events, errors } = setup(success);
    await create({ name: "Beta", sessionId: "s1" });
    expect(events).toEqual([]);
    expect(await readFile(join(lib.notes, "Beta.md"), "utf8")).toBe("written by someone else");
    expect(trashedNames()).toEqual([]);
    expect(errors).toEqual(["A note named Beta.md already exists."]);
  });

  it("writes a person note under People/, with a new name when the planned one is not a person", async () => {
    const { create, events } = setup(success);
    await create({ name: "Ada Lovelace", type: "person", sessionId: "p1" });
    expect(events.at(-1)).toBe("open People/Ada Lovelace.md");
    expect(await readFile(join(lib.notes, "People/Ada Lovelace.md"), "utf8")).toBe(
      "---\ntype: person\n---\n\n# Ada Lovelace\n",
    );
    // This index calls no note a person, so the same suggestion again counts up.
    const second = setup(success);
    await second.refresh();
    await second.create({ name: "Ada Lovelace", type: "person", sessionId: "p2" });
    expect(second.events[0]).toBe("link p2 People/Ada Lovelace 2 (People/Ada Lovelace 2.md,People/Ada Lovelace.md)");
  });

  // Until the editor has taken the link, the file this call made goes to the Trash.
  it.each<[string, EditorCommitResult, string]>([
    ["stale", { state: "stale" }, "That note link changed before it could be created. Try again."],
    ["unmounted", { state: "unmounted" }, "That note link changed before it could be created. Try again."],
    ["invalid with a reason", { state: "invalid", reason: "Enter a valid note target." }, "Enter a valid note target."],
    ["invalid without one", { state: "invalid" }, "The note link is invalid."],
  ])("moves the new file to the Trash when the editor answers %s", async (_name, answer, message) => {
    const { create, errors } = setup(answer);
    await create({ name: "Beta", sessionId: "s1" });
    expect(errors).toEqual([message]);
    expect(trashedNames()).toEqual(["Beta.md"]);
    expect((await readdir(lib.notes)).filter((name) => name.endsWith(".md"))).toEqual([]);
  });

  // The editor the link lives in went with its note while the file was being made: it is never asked.
  it.each([
    ["another note", "f:Zed.md"],
    ["no note", undefined],
  ])("moves the new file to the Trash when %s is open by the time it exists", async (_name, later) => {
    let open: string | undefined = "f:Plan.md";
    const { create, events, errors } = setup(success, {
      openNoteKey: () => open,
      runOwnFileOperation: async (operation) => {
        const result = await operation();
        open = later;
        return result;
      },
    });
    await create({ name: "Beta", sessionId: "s1" });
    expect(events).toEqual([]);
    expect(errors).toEqual(["That note link changed before it could be created. Try again."]);
    expect(trashedNames()).toEqual(["Beta.md"]);
  });

  it("in a linked folder the new file goes through the folder's session, told of it when made", async () => {
    const told: string[] = [];
    const { create } = setup(
      { state: "stale" },
      {
        notifyExternalChange: (sourceId) => void told.push(`notify ${sourceId}`),
        deleteNote: async (source, path) => {
          told.push(`delete ${path}`);
          await adapter.deleteNote(source, path);
        },
      },
    );
    await create({ name: "Beta", sessionId: "s1" });
    expect(told).toEqual(["notify f", "delete Beta.md"]);
    expect(trashedNames()).toEqual(["Beta.md"]);
  });

  it("keeps the file once the link is committed, whatever fails after", async () => {
    const unsaved = setup(success, { flushActiveNote: async () => false });
    await unsaved.create({ name: "Beta", sessionId: "s1" });
    expect(unsaved.errors).toEqual(["Could not save the updated note link."]);

    const unopened = setup(success, {
      openNote: async () => {
        throw new Error("could not read Gamma.md");
      },
    });
    await unopened.create({ name: "Gamma", sessionId: "s2" });
    expect(unopened.errors).toEqual(["could not read Gamma.md"]);
    expect(trashedNames()).toEqual([]);
    expect((await readdir(lib.notes)).sort()).toEqual(["Beta.md", "Gamma.md"]);
  });

  it("moves a person note whose template could not be written to the Trash", async () => {
    const failing: FileAdapter = {
      ...adapter,
      writeNote: async () => {
        throw new Error("disk full");
      },
    };
    const { create, events, errors } = setup(success, { adapter: () => failing });
    await create({ name: "Ada", type: "person", sessionId: "p1" });
    expect(events).toEqual([]);
    expect(errors).toEqual(["disk full"]);
    expect(trashedNames()).toEqual(["People/Ada.md"]);
  });

  it("goes to the open note's folder, else the first folder, and needs one", async () => {
    const pinned: LibrarySource = { id: "p", path: join(lib.root, "loose.md"), kind: "file", name: "loose.md" };
    const fromPinned = setup(success, { activeSource: () => pinned, sources: () => [pinned, folder] });
    await fromPinned.create({ name: "Beta", sessionId: "s1" });
    expect(fromPinned.events.at(-1)).toBe("open Beta.md");

    const none = setup(success, { activeSource: () => pinned, sources: () => [pinned] });
    await none.create({ name: "Gamma", sessionId: "s2" });
    expect(none.errors).toEqual(["Add a folder before creating linked notes."]);
    expect(none.events).toEqual([]);
  });
});
