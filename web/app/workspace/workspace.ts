/**
 * What the workspace shows, as plain functions of the application's state:
 * the window title, the status item's sync label, the sync statuses shown,
 * and the small checks the shell's flows share. No DOM, no shell calls.
 */
import type { LibraryNote, LibrarySource } from "../../library";

export const SETTINGS_TABS = ["appearance", "editor", "library", "account", "shortcuts", "updates"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === "string" && (SETTINGS_TABS as readonly string[]).includes(value);
}

export type SyncStatus = "online" | "offline" | "connecting" | "syncing" | "error";

/** The source's id, ":" and the note's relative path. */
export function noteKey(source: Pick<LibrarySource, "id">, note: Pick<LibraryNote, "relativePath">): string {
  return `${source.id}:${note.relativePath}`;
}

export const NON_LOCAL_SOURCE_MESSAGE = "Desktop shell received a non-local source.";

export function requireLocalSource(source: LibrarySource): LibrarySource {
  if ((source.kind === "folder" || source.kind === "file") && typeof source.path === "string") return source;
  throw new Error(NON_LOCAL_SOURCE_MESSAGE);
}

/** A provisional listing entry until the source is listed again. */
export function noteFromPath(relativePath: string): LibraryNote {
  return { name: relativePath.slice(relativePath.lastIndexOf("/") + 1), relativePath };
}

function normalisedPath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "").normalize("NFC").toLocaleLowerCase();
}

export function pathsOverlap(a: string, b: string): boolean {
  const left = normalisedPath(a);
  const right = normalisedPath(b);
  return left === right || left.startsWith(`${right}/`) || right.startsWith(`${left}/`);
}

export function toDateTimeLocalValue(value: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${value.getFullYear()}-${pad(value.getMonth() + 1)}-${pad(value.getDate())}T${pad(value.getHours())}:${pad(value.getMinutes())}`;
}

const FENCE = /^\s*(```|~~~)/;
const HEADING = /^#\s+(.*?)(?:\s+#*)?\s*$/;

/**
 * The text of the first "# " heading outside fences; "" when that heading
 * is empty (the caller then falls back to the name); nothing without one.
 */
export function firstHeadingTitle(markdown: string): string | undefined {
  let fenced = false;
  // A byte-order mark is kept in the text but is no part of its first line.
  const text = markdown.startsWith("\uFEFF") ? markdown.slice(1) : markdown;
  // Line by line up to the heading: the title of a long note is read from its first lines.
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    const next = end === -1 ? text.length + 1 : end + 1;
    if (end === -1) end = text.length;
    else if (end > start && text.charCodeAt(end - 1) === 13) end--;
    const line = text.slice(start, end);
    start = next;
    if (FENCE.test(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    if (/^#\s{2,}$/.test(line)) return "";
    const match = HEADING.exec(line);
    if (match) return match[1]!.replace(/[\s#]+$/, "").trim();
  }
  return undefined;
}

export function documentTitle(
  active: { source: LibrarySource; note: LibraryNote } | undefined,
  editorText: string,
): string {
  if (!active) return "";
  const heading = firstHeadingTitle(editorText);
  if (heading) return heading;
  if (active.source.kind === "file") return active.note.name;
  return `${active.source.name} / ${active.note.relativePath}`;
}

/** "online" shown as "syncing" while the source may still have unconfirmed changes. */
export function displayedSyncStatuses(
  statuses: ReadonlyMap<string, SyncStatus>,
  pending: ReadonlyMap<string, boolean>,
): Map<string, SyncStatus> {
  const shown = new Map<string, SyncStatus>();
  for (const [id, status] of statuses) shown.set(id, status === "online" && pending.get(id) !== false ? "syncing" : status);
  return shown;
}

export function aggregateSyncStatus(shown: ReadonlyMap<string, SyncStatus>): SyncStatus {
  const values = new Set(shown.values());
  if (values.size === 0) return "offline";
  for (const status of ["error", "offline", "connecting", "syncing"] as const) if (values.has(status)) return status;
  return "online";
}

/** The key of the status item's sync label. */
export function traySyncLabelKey(shown: ReadonlyMap<string, SyncStatus>): string {
  if (shown.size === 0) return "app.sync.off";
  switch (aggregateSyncStatus(shown)) {
    case "online":
      return "app.sync.synced";
    case "error":
      return "app.sync.attention";
    case "offline":
      return "app.sync.offline";
    default:
      return "app.sync.syncing";
  }
}
