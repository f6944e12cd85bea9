import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { LibrarySource } from "../../library";
import type { AppShell } from "./app-shell";
import { libraryTabProps, type LibrarySyncShell } from "./library-tab-wiring";

const plain: LibrarySource = { id: "s1", kind: "folder", name: "Notes", path: "/n" };
const linked: LibrarySource = { id: "s2", kind: "folder", name: "Team", path: "/t", sync: { workspaceId: "w", indexDocUrl: "x" } };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const refuse = (message: string) => () => {
  throw new Error(message);
};

/** The shell as far as the tab reads it; its sync wiring is signed out unless `sync` says otherwise. */
function fakeApp(sync: Partial<LibrarySyncShell> = {}) {
  const errors: Array<string | undefined> = [];
  const signedOut: LibrarySyncShell = {
    compareLink: async () => refuse("Sign in to connect a folder.")(),
    chooseDownloadFolder: async () => refuse("Sign in to connect a folder.")(),
    confirmLink: async () => refuse("Sign in to connect a folder.")(),
    disconnectFolder: vi.fn(),
    renameWorkspace: vi.fn(),
    deleteWorkspace: vi.fn(),
    restoreDeletedNote: refuse("Connect this workspace before restoring its notes."),
    retrySync: vi.fn(),
    workspaces: () => [],
    deletedNotesBySource: () => new Map(),
    syncErrors: () => new Map(),
    lastSyncedAt: () => new Map(),
    syncStatuses: () => new Map(),
    syncHistory: { forSource: () => [], clear: vi.fn() },
  };
  const app = {
    libraryStore: { sources: () => [plain, linked], unavailable: () => new Set(), notesFor: () => [], refreshSource: vi.fn(async () => undefined) },
    setActionError: (message: string | undefined) => errors.push(message),
    removeSourceFromLibrary: vi.fn(async () => true),
    changeFileWrites: vi.fn(async () => undefined),
    adding: { pickAndAddFolder: vi.fn(), pickAndAddFiles: vi.fn() },
    ...signedOut,
    ...sync,
  };
  return { app, errors, props: createRoot(() => libraryTabProps(app as unknown as AppShell)) };
}

describe("the Library tab's wiring", () => {
  it("retries a linked folder's sync, and lists any other folder again", () => {
    const retrySync = vi.fn();
    const { app, props } = fakeApp({ retrySync });
    for (const retry of [props.onRetrySync, props.onRetryFolder]) {
      retry(linked);
      retry(plain);
    }
    expect(retrySync.mock.calls).toEqual([[linked], [linked]]);
    expect(app.libraryStore.refreshSource.mock.calls).toEqual([[plain], [plain]]);
  });

  it("keeps the signed-out tab empty, hands the wiring's refusal of a link to the flow, and shows a thrown one as an action error", async () => {
    const { props, errors } = fakeApp();
    expect([props.workspaces, props.deletedNotes, [...props.syncErrors], props.syncHistoryFor("s1")]).toEqual([[], [], [], []]);
    await expect(props.onCompare(plain, { id: "w", name: "W", role: "owner", indexDocUrl: "x" })).rejects.toThrow(
      "Sign in to connect a folder.",
    );
    props.onRestoreDeletedNote("s2", "d");
    expect(errors).toEqual(["Connect this workspace before restoring its notes."]);
  });

  it("shows a failed operation as an action error, and hands the deleted notes over per folder", async () => {
    const { props, errors } = fakeApp({
      renameWorkspace: async () => {
        throw new Error("Workspace name taken.");
      },
      deletedNotesBySource: () => new Map([["s2", [{ docId: "d", relativePath: "a.md", deletedAt: 1 }]]]),
    });
    props.onRenameWorkspace({ id: "w", name: "W", role: "owner", indexDocUrl: "x" }, "V");
    await flush();
    expect(errors).toEqual(["Workspace name taken."]);
    expect(props.deletedNotes).toEqual([{ docId: "d", relativePath: "a.md", deletedAt: 1, sourceId: "s2", workspaceName: "Team" }]);
  });
});
