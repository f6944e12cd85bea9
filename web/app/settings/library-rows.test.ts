import { describe, expect, it, vi } from "vitest";
import type { LibrarySource } from "../../library";
import type { SyncHistoryEntry } from "../../sync/history";
import type { Workspace } from "../../sync/records";
import { deletedNotesOf } from "../sync";
import {
  diagnosticsText,
  folderStatusText,
  needsSyncRetry,
  sourceMenuItems,
  type FolderState,
  type SyncErrorInfo,
} from "./library-rows";

const NOW = Date.UTC(2026, 11, 18, 12, 0, 0);
const plain: LibrarySource = { id: "s1", kind: "folder", name: "Notes", path: "/home/u/Notes" };
const linked: LibrarySource = { ...plain, id: "s2", sync: { workspaceId: "w-team-0001", indexDocUrl: "automerge:x", workspaceName: "Team" } };
const error: SyncErrorInfo = { message: "Socket closed", terminal: false, closeCode: 4001, at: NOW - 5000 };
const team: Workspace = { id: "w-team-0001", name: "Team", role: "owner", indexDocUrl: "automerge:x" };

describe("a folder's status line and retry", () => {
  const state = (over: Partial<FolderState>): FolderState => ({ unavailable: false, status: undefined, error: undefined, lastSyncedAt: undefined, ...over });
  it.each<[string, LibrarySource, Partial<FolderState>, string, boolean]>([
    // The first rule that applies decides, in this order.
    ["unavailable before an error", linked, { unavailable: true, error }, "Folder unavailable", true],
    ["an error before the status", linked, { error, status: "online" }, "Needs attention — Socket closed", true],
    ["a folder without a link", plain, { status: "online" }, "Only on this computer", false],
    ["connecting", linked, { status: "connecting" }, "Connection interrupted · retrying", true],
    ["no status reads as offline", linked, {}, "Offline · changes stay local", true],
    ["syncing", linked, { status: "syncing", lastSyncedAt: NOW }, "Waiting for cloud confirmation…", false],
    ["online with a last sync", linked, { status: "online", lastSyncedAt: NOW - 3 * 60_000 }, "Up to date on this computer · 3 min. ago", false],
    ["online, never settled", linked, { status: "online" }, "Connected", false],
    ["an error status without a recorded error", linked, { status: "error" }, "Connected", true],
  ])("%s", (_name, source, over, text, retry) => {
    const folder = state(over);
    expect(folderStatusText(source, folder, "en", NOW)).toBe(text);
    expect(needsSyncRetry(folder.status, folder.error)).toBe(retry);
  });
});

describe("copying diagnostics", () => {
  it("writes the error's line, then one line per history entry oldest first, each its message or else its kind", () => {
    const history = [
      { kind: "error", message: "Socket closed", lastAt: NOW - 60_000 },
      { kind: "recovered", lastAt: NOW - 30_000 },
    ] as SyncHistoryEntry[];
    expect(diagnosticsText(linked, error, history)).toBe(
      [
        "Socket closed · close code 4001 · workspace w-team-0001 · 2026-12-18T11:59:55.000Z",
        "2026-12-18T11:59:00.000Z Socket closed",
        "2026-12-18T11:59:30.000Z recovered",
      ].join("\n"),
    );
    const { closeCode: _, ...noCode } = error;
    expect(diagnosticsText(plain, noCode, []).split("\n")[0]).toBe("Socket closed · close code unknown · workspace unknown · 2026-12-18T11:59:55.000Z");
  });
});

describe("a source's actions menu", () => {
  const actions = () => ({ onDisconnect: vi.fn(), onRemove: vi.fn(), onFileWritesChange: vi.fn(), onRename: vi.fn(), onDelete: vi.fn() });
  it.each<[string, LibrarySource, Workspace[], string[]]>([
    ["a plain folder", plain, [team], ["Remove from Library", "Write changes to Markdown files — Automatically"]],
    ["a folder of a workspace it owns", { ...linked, fileWrites: "manual" }, [team], ["Disconnect from workspace…", "Write changes to Markdown files — Only when I save", "Rename workspace…", "Delete workspace…"]],
    ["a folder of a workspace it edits", linked, [{ ...team, role: "editor" }], ["Disconnect from workspace…", "Write changes to Markdown files — Automatically"]],
    ["a folder of an unlisted workspace", linked, [], ["Disconnect from workspace…", "Write changes to Markdown files — Automatically"]],
    ["a pinned file", { ...plain, kind: "file", name: "Todo.md" }, [team], ["Remove from Library"]],
  ])("%s", (_name, source, workspaces, labels) => {
    expect(sourceMenuItems(source, workspaces, actions()).map((item) => item.label)).toEqual(labels);
  });

  it("switches file writes to the other mode", () => {
    const calls = actions();
    sourceMenuItems(plain, [], calls)[1]!.onSelect(undefined);
    sourceMenuItems({ ...plain, fileWrites: "manual" }, [], calls)[1]!.onSelect(undefined);
    expect(calls.onFileWritesChange.mock.calls.map(([, mode]) => mode)).toEqual(["manual", "auto"]);
  });
});

describe("recently deleted notes", () => {
  it("lists folders in library order, each newest first, named after the workspace or else the folder", () => {
    const bySource = new Map([
      [linked.id, [{ docId: "a", relativePath: "a.md", deletedAt: 1 }, { docId: "b", relativePath: "b.md", deletedAt: 3 }]],
      [plain.id, [{ docId: "c", relativePath: "c.md", deletedAt: 2 }]],
      ["gone", [{ docId: "d", relativePath: "d.md", deletedAt: 4 }]],
    ]);
    expect(deletedNotesOf([plain, linked], bySource).map((note) => [note.docId, note.sourceId, note.workspaceName])).toEqual([
      ["c", "s1", "Notes"],
      ["b", "s2", "Team"],
      ["a", "s2", "Team"],
    ]);
  });
});
