// @vitest-environment jsdom
import { createRoot, createSignal } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import type { VersionHistoryService, VersionHistoryTarget } from "../sync";
import { createVersionHistoryFlow, versionRestoreNoteChangedMessage } from "./version-history-flow";

const source: LibrarySource = {
  id: "s1",
  path: "/home/user/Notes",
  kind: "folder",
  name: "Notes",
  sync: { workspaceId: "w1" } as LibrarySource["sync"],
};
const note = (relativePath: string): LibraryNote => ({ name: relativePath, relativePath });

/** The flow over a fake service, with the open note switched by the test. */
function setUp(restoreVersion: VersionHistoryService["restoreVersion"] = async () => undefined) {
  return createRoot((dispose) => {
    const [active, setActive] = createSignal<{ source: LibrarySource; note: LibraryNote } | undefined>({
      source,
      note: note("A.md"),
    });
    const service = {
      targetFor: (_: string, relativePath: string): VersionHistoryTarget => ({ workspaceId: "w1", docId: `doc:${relativePath}` }),
      listVersions: async () => ({ versions: [] }),
      getVersion: async () => ({ markdown: "" }),
      restoreVersion: vi.fn(restoreVersion),
    };
    const adopted: string[] = [];
    const flow = createVersionHistoryFlow({
      service,
      activeNote: active,
      flushActiveNote: async () => true,
      flushEditorValue: () => "current",
      adoptRestoredText: async (markdown) => void adopted.push(markdown),
    });
    return { flow, service, adopted, setActive, dispose };
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("restoring a version", () => {
  it("restores into the note the dialog was opened on and closes", async () => {
    const w = setUp();
    w.flow.openVersionHistory();
    await settle();
    await w.flow.restoreVersion(w.flow.versionHistoryTarget()!, "old text");
    expect(w.service.restoreVersion).toHaveBeenCalledWith({ workspaceId: "w1", docId: "doc:A.md", active: { source, note: note("A.md") } }, "current", "old text");
    expect(w.adopted).toEqual(["old text"]);
    expect(w.flow.versionHistoryOpen()).toBe(false);
    w.dispose();
  });

  it("closes the dialog when another note is opened, and refuses a restore meant for the note left", async () => {
    const w = setUp();
    w.flow.openVersionHistory();
    await settle();
    const target = w.flow.versionHistoryTarget()!;
    w.setActive({ source, note: note("B.md") });
    expect(w.flow.versionHistoryOpen()).toBe(false);
    await expect(w.flow.restoreVersion(target, "A's version")).rejects.toThrow(versionRestoreNoteChangedMessage);
    expect(w.service.restoreVersion).not.toHaveBeenCalled();
    expect(w.adopted).toEqual([]);
    w.dispose();
  });

  it("does not put the restored text into a note opened while the service restored", async () => {
    let finish!: () => void;
    const w = setUp(() => new Promise<void>((resolve) => (finish = resolve)));
    const restoring = w.flow.restoreVersion(w.flow.versionHistoryTarget()!, "A's version");
    await vi.waitFor(() => expect(w.service.restoreVersion).toHaveBeenCalled());
    w.setActive({ source, note: note("B.md") });
    finish();
    await expect(restoring).rejects.toThrow(versionRestoreNoteChangedMessage);
    expect(w.adopted).toEqual([]);
    w.dispose();
  });
});
