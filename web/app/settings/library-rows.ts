/**
 * What the Library tab's rows show, as plain functions of the library and
 * sync state: a folder's status line and retry rule, its actions menu and
 * the diagnostics it copies.
 */
import type { LibrarySource } from "../../library";
import type { SyncHistoryEntry } from "../../sync/history";
import type { Workspace } from "../../sync/records";
import type { KebabMenuItem } from "../sidebar";
import type { SyncErrorInfo } from "../sync";
import { formatRelativeTime, type SyncStatus } from "../workspace";

/** The last failure of a folder's sync, as the shell keeps it per folder. */
export type { SyncErrorInfo };

/** The badge's state: a recorded error wins over the connection's status; no status reads as offline. */
export function badgeStatus(status: SyncStatus | undefined, error: SyncErrorInfo | undefined): SyncStatus {
  return error ? "error" : (status ?? "offline");
}

export function needsSyncRetry(status: SyncStatus | undefined, error: SyncErrorInfo | undefined): boolean {
  const shown = status ?? "offline";
  return error !== undefined || shown === "error" || shown === "offline" || shown === "connecting";
}

export interface FolderState {
  unavailable: boolean;
  status: SyncStatus | undefined;
  error: SyncErrorInfo | undefined;
  lastSyncedAt: number | undefined;
}

/** A folder's status line: the first rule that applies. */
export function folderStatusText(source: LibrarySource, state: FolderState, locale = "en", now = Date.now()): string {
  if (state.unavailable) return "Folder unavailable";
  if (state.error) return `Needs attention — ${state.error.message}`;
  if (!source.sync) return "Only on this computer";
  const status = state.status ?? "offline";
  if (status === "connecting") return "Connection interrupted · retrying";
  if (status === "offline") return "Offline · changes stay local";
  if (status === "syncing") return "Waiting for cloud confirmation…";
  if (state.lastSyncedAt !== undefined) return `Up to date on this computer · ${formatRelativeTime(state.lastSyncedAt, locale, now)}`;
  return "Connected";
}

/** What "Copy diagnostics" puts on the clipboard: the error's line, then one line per history entry, oldest first. */
export function diagnosticsText(source: LibrarySource, error: SyncErrorInfo, history: readonly SyncHistoryEntry[]): string {
  const head = [
    error.message,
    `close code ${error.closeCode ?? "unknown"}`,
    `workspace ${source.sync?.workspaceId ?? "unknown"}`,
    new Date(error.at).toISOString(),
  ].join(" · ");
  const lines = history.map((entry) => `${new Date(entry.lastAt).toISOString()} ${entry.message ?? entry.kind}`);
  return `${head}\n${lines.join("\n")}`;
}

export interface SourceMenuActions {
  onDisconnect: (source: LibrarySource) => void;
  onRemove: (source: LibrarySource) => void;
  onFileWritesChange: (source: LibrarySource, mode: "auto" | "manual") => void;
  /** `trigger` is the menu's button, which gets the focus back when the form closes. */
  onRename: (workspace: Workspace, trigger: HTMLElement | undefined) => void;
  onDelete: (workspace: Workspace, trigger: HTMLElement | undefined) => void;
}

/** The rename and delete items of a workspace the user owns; none otherwise. */
export function workspaceMenuItems(workspace: Workspace, actions: Pick<SourceMenuActions, "onRename" | "onDelete">): KebabMenuItem[] {
  if (workspace.role !== "owner") return [];
  return [
    { label: "Rename workspace…", onSelect: (trigger) => actions.onRename(workspace, trigger) },
    { label: "Delete workspace…", onSelect: (trigger) => actions.onDelete(workspace, trigger), tone: "danger", separatorBefore: true },
  ];
}

export function sourceMenuItems(source: LibrarySource, workspaces: readonly Workspace[], actions: SourceMenuActions): KebabMenuItem[] {
  const items: KebabMenuItem[] = source.sync
    ? [{ label: "Disconnect from workspace…", onSelect: () => actions.onDisconnect(source) }]
    : [{ label: "Remove from Library", onSelect: () => actions.onRemove(source) }];
  if (source.kind === "folder") {
    const auto = (source.fileWrites ?? "auto") === "auto";
    items.push({
      label: `Write changes to Markdown files — ${auto ? "Automatically" : "Only when I save"}`,
      onSelect: () => actions.onFileWritesChange(source, auto ? "manual" : "auto"),
    });
  }
  const binding = source.sync;
  const workspace = binding && workspaces.find((candidate) => candidate.id === binding.workspaceId);
  if (workspace) items.push(...workspaceMenuItems(workspace, actions));
  return items;
}
