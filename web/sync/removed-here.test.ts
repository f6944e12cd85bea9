// Two devices of one workspace through the stand-in service, while the app
// itself removes a note's file in the linked folder: a blank new note left
// blank goes to the Trash; a note goes to the Trash and is put back. The
// other device follows, and no later reconcile or restart writes back what
// the person threw away.
import { join } from "node:path";
import { writeFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { createFileAdapter } from "../library/file-adapter";
import { createDocumentPersistence, type NoteSyncSession } from "../library/persistence";
import { createRecoverySnapshots } from "../library/recovery";
import { createLibraryStore } from "../library/store";
import { createMemoryStorage } from "../library/testing/memory-storage";
import { createNodePort } from "../library/testing/node-port";
import type { Workspace } from "./records";
import { createDevice, folderFiles, goOffline, goOnline, settle, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-removed-");

let count = 0;
async function pair(notes: Record<string, string>): Promise<{ workspace: Workspace; a: TestDevice; b: TestDevice }> {
  count += 1;
  const workspace = await setup.owner.account.api.workspaces.create({ name: `Removed ${count}` });
  setup.service.controls.addMember(workspace.id, setup.member.email);
  const a = createDevice(setup.temp, `a${count}`, setup.owner.account);
  const b = createDevice(setup.temp, `b${count}`, setup.member.account);
  for (const [path, text] of Object.entries(notes)) writeFileSync(join(a.folder, path), text);
  await goOnline(setup.service, a, workspace);
  await until(() => !a.pending, "the first device's notes on the service");
  await goOnline(setup.service, b, workspace);
  await until(() => Object.keys(folderFiles(b.folder)).length === Object.keys(notes).length && !b.pending, "the notes on the second device", 30_000);
  return { workspace, a, b };
}

/** The app's open-note persistence over the device's folder, with the device's running session as the folder's. */
async function appOn(d: TestDevice) {
  const port = createNodePort({ appDataDir: join(d.root, "page"), trashDir: d.trashDir });
  const adapter = createFileAdapter(port);
  const noteSession = (): NoteSyncSession | undefined => {
    const session = d.session;
    if (!session) return undefined;
    return {
      updateNoteContent: (path, text, base) => session.updateNoteContent(path, text, base),
      materializeFiles: () => session.materializeFiles(),
      notifyExternalChange: () => session.notifyExternalChange(),
      isSelfWrite: (path, text) => session.isSelfWrite(path, text),
      deleteNote: (path) => {
        app.deletesAsked += 1;
        return session.deleteNote(path);
      },
    };
  };
  const store = createLibraryStore({
    adapter: () => adapter,
    getActive: () => persistence.activeRef(),
    onExternalChange: (sourceId) => persistence.onLibraryChange(sourceId),
    storage: createMemoryStorage(),
  });
  const persistence = createDocumentPersistence({
    store,
    adapter: () => adapter,
    snapshots: createRecoverySnapshots(port),
    confirmQuit: async () => undefined,
    sync: { session: noteSession, mergeMarkdown: (_base, mine) => mine },
  });
  const { source } = await store.addFolder(d.folder);
  const app = {
    /** Deletions asked of the session. */
    deletesAsked: 0,
    /** What New note does: a blank file, marked as new, taken in by sync, then opened. */
    async newBlankNote(path: string) {
      writeFileSync(join(d.folder, path), "");
      persistence.markBlankNewNote(source.id, path);
      d.session?.notifyExternalChange();
      await store.refreshSource(source);
      await persistence.openNote(store.findSource(source.id)!, { name: path, relativePath: path });
    },
    leave: () => persistence.closeActiveNote(),
    close() {
      persistence.dispose();
      store.dispose();
    },
  };
  return app;
}

describe("a blank new note discarded in a linked folder", () => {
  // When the person leaves it: once the other device has it; before sync
  // looked at the folder; while a look at the folder has read the file and
  // is about to take it in.
  it.each(["after the other device has it", "before sync took it in", "while sync takes it in"] as const)(
    "%s: gone from both devices, and not written back later",
    async (when) => {
      const { workspace, a, b } = await pair({ "Kept.md": "# Kept\n" });
      let release = (): void => undefined;
      let held = false;
      if (when === "while sync takes it in") {
        const hold = new Promise<void>((resolve) => (release = resolve));
        await goOffline(a);
        await goOnline(setup.service, a, workspace, false, {
          files: (adapter) => ({
            ...adapter,
            async readNotes(source, paths) {
              const texts = await adapter.readNotes!(source, paths);
              if (paths.includes("Untitled.md")) {
                held = true;
                await hold;
              }
              return texts;
            },
          }),
        });
      }
      const app = await appOn(a);
      await app.newBlankNote("Untitled.md");
      if (when === "after the other device has it") {
        await until(() => folderFiles(b.folder)["Untitled.md"] === "" && !a.pending, "the blank note on the second device");
      }
      if (when === "while sync takes it in") {
        await until(() => held, "the look at the folder to have read the blank note");
        const left = app.leave();
        await until(() => app.deletesAsked > 0, "the discard to reach the session");
        release();
        await left;
      } else {
        await app.leave();
      }
      // Any later look at the folder, and the next start of each device.
      a.session!.notifyExternalChange();
      b.session!.notifyExternalChange();
      expect(await settle(a, b, "both folders to settle equal")).toEqual({ "Kept.md": "# Kept\n" });
      await goOffline(a);
      await goOffline(b);
      await goOnline(setup.service, a, workspace);
      await goOnline(setup.service, b, workspace);
      expect(await settle(a, b, "both folders to settle equal after a restart")).toEqual({ "Kept.md": "# Kept\n" });
      app.close();
      await goOffline(a);
      await goOffline(b);
    },
    60_000,
  );
});

describe("a note moved to the Trash and the move undone", () => {
  it("leaves the other device and comes back to it with its text, and stays after a restart", async () => {
    const text = "# Plan\n\nbody\n";
    const { workspace, a, b } = await pair({ "Plan.md": text, "Kept.md": "# Kept\n" });
    const docId = a.session!.docIdForPath("Plan.md")!;
    await a.session!.deleteNote("Plan.md");
    expect(await settle(a, b, "the note gone from both")).toEqual({ "Kept.md": "# Kept\n" });
    await a.session!.restoreNote(docId);
    expect(await settle(a, b, "the note back on both")).toEqual({ "Kept.md": "# Kept\n", "Plan.md": text });
    await goOffline(a);
    await goOffline(b);
    await goOnline(setup.service, b, workspace);
    await goOnline(setup.service, a, workspace);
    expect(await settle(a, b, "both folders to settle equal after a restart")).toEqual({ "Kept.md": "# Kept\n", "Plan.md": text });
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});
