/**
 * The folder-to-workspace link planner: pairs a folder's Markdown files with
 * a workspace's notes and classifies every pair before anything changes, so
 * the user can review what linking will do. Pure: it reads what it is given
 * and returns records.
 */
import { pathKey, splitExtension, splitFolder } from "./paths";
import type { SnapshotNote, Workspace } from "./records";

/** One file of the folder as the comparison receives it. */
export interface LocalNoteText {
  /** The note's "/"-separated path relative to the folder. */
  path: string;
  text: string;
  /** The `contentHash` of `text`. */
  hash: string;
}

export type LinkPlanKind = "identical" | "conflict" | "tombstone" | "local-only" | "cloud-only";

export interface LinkPlanItem {
  kind: LinkPlanKind;
  /** The local file's path; for "cloud-only" the cloud note's path. */
  path: string;
  localText?: string;
  cloud?: SnapshotNote;
  /** For "conflict": where the local file goes when the cloud keeps the name. */
  localCopyPath?: string;
  /** For "conflict": where the cloud note goes when this computer keeps the name. */
  cloudCopyPath?: string;
}

export interface LinkSummary {
  upload: number;
  download: number;
  identical: number;
  conflicts: number;
  tombstones: number;
}

export type LinkChoice = { kind: "unselected" } | { kind: "create" } | { kind: "connect"; workspaceId: string };

/** "cloud": the local file moves to its copy name; "local": the workspace note does. */
export type ConflictPolicy = "cloud" | "local";

export const LINK_PLAN_CHANGED_MESSAGE =
  "The folder or workspace changed during review. Check the updated comparison before connecting.";
export const PREVIOUS_WORKSPACE_GONE_MESSAGE = "The workspace created by the previous attempt is no longer available.";

/** The plan went stale between review and confirmation; carries the new plan. */
export class LinkPlanChangedError extends Error {
  override readonly name = "LinkPlanChangedError";
  constructor(readonly refreshedItems: LinkPlanItem[]) {
    super(LINK_PLAN_CHANGED_MESSAGE);
  }
}

/** The n-th second copy of `path`: "notes/Plan.md", "local", 2 -> "notes/Plan (local copy 2).md". */
export function copyName(path: string, word: "local" | "cloud", n: number): string {
  const { folder, name } = splitFolder(path);
  const { stem, extension } = splitExtension(name);
  return `${folder}${stem} (${word} copy${n > 1 ? ` ${n}` : ""})${extension}`;
}

/** The first copy name whose key is free; the key is added to `usedKeys`. */
export function reserveCopyName(path: string, word: "local" | "cloud", usedKeys: Set<string>): string {
  for (let n = 1; ; n += 1) {
    const candidate = copyName(path, word, n);
    const key = pathKey(candidate);
    if (!usedKeys.has(key)) {
      usedKeys.add(key);
      return candidate;
    }
  }
}

// A snapshot entry without `deletedAt` is a live note: only a number marks a deletion.
function isLive(note: SnapshotNote): boolean {
  return note.deletedAt === null || note.deletedAt === undefined;
}

function indexByKey<T>(items: readonly T[], pathOf: (item: T) => string): Map<string, T> {
  const index = new Map<string, T>();
  // A later item with the same key replaces the earlier one at its place.
  for (const item of items) index.set(pathKey(pathOf(item)), item);
  return index;
}

/** Pairs the folder's files with the workspace's notes; items sorted by their path keys. */
export function compareFolderWithWorkspace(local: readonly LocalNoteText[], cloud: readonly SnapshotNote[]): LinkPlanItem[] {
  const localByKey = indexByKey(local, (file) => file.path);
  const liveByKey = indexByKey(
    cloud.filter((note) => isLive(note)),
    (note) => note.relativePath,
  );
  const deletedByKey = indexByKey(
    cloud.filter((note) => !isLive(note)),
    (note) => note.relativePath,
  );
  const usedKeys = new Set([...localByKey.keys(), ...liveByKey.keys()]);
  const items: LinkPlanItem[] = [];

  for (const [key, file] of localByKey) {
    const live = liveByKey.get(key);
    if (live) {
      if (file.text === live.markdown || file.hash === live.contentHash) {
        items.push({ kind: "identical", path: file.path, localText: file.text, cloud: live });
      } else {
        const localCopyPath = reserveCopyName(file.path, "local", usedKeys);
        const cloudCopyPath = reserveCopyName(file.path, "cloud", usedKeys);
        items.push({ kind: "conflict", path: file.path, localText: file.text, cloud: live, localCopyPath, cloudCopyPath });
      }
      continue;
    }
    const deleted = deletedByKey.get(key);
    items.push(
      deleted
        ? { kind: "tombstone", path: file.path, localText: file.text, cloud: deleted }
        : { kind: "local-only", path: file.path, localText: file.text },
    );
  }
  for (const [key, note] of liveByKey) {
    if (!localByKey.has(key)) items.push({ kind: "cloud-only", path: note.relativePath, cloud: note });
  }

  const collator = new Intl.Collator();
  const keyed = items.map((item) => ({ item, key: pathKey(item.path) }));
  keyed.sort((a, b) => collator.compare(a.key, b.key));
  return keyed.map(({ item }) => item);
}

export function summarizeLinkPlan(items: readonly LinkPlanItem[]): LinkSummary {
  const count = (kind: LinkPlanKind) => items.filter((item) => item.kind === kind).length;
  return {
    upload: count("local-only") + count("tombstone"),
    download: count("cloud-only"),
    identical: count("identical"),
    conflicts: count("conflict"),
    tombstones: count("tombstone"),
  };
}

export interface ResolveLinkWorkspaceOptions {
  sourceName: string;
  /** The workspace an earlier, failed attempt created and bound to the folder. */
  existingWorkspaceId?: string | null;
  workspaces: readonly Workspace[];
  createWorkspace: (name: string) => Promise<Workspace>;
}

/** The workspace a "create" choice links to: the one an earlier attempt made, or a new one named after the folder. */
export async function resolveLinkWorkspace(
  options: ResolveLinkWorkspaceOptions,
): Promise<{ workspace: Workspace; created: boolean }> {
  if (options.existingWorkspaceId) {
    const workspace = options.workspaces.find((candidate) => candidate.id === options.existingWorkspaceId);
    if (!workspace) throw new Error(PREVIOUS_WORKSPACE_GONE_MESSAGE);
    return { workspace, created: false };
  }
  return { workspace: await options.createWorkspace(options.sourceName), created: true };
}

/** The comparable form of an item: fixed field order, only what tells two plans apart. */
export function normalizePlanItem(item: LinkPlanItem): Record<string, unknown> {
  const normal: Record<string, unknown> = { kind: item.kind, path: item.path };
  if (item.localText !== undefined) normal.localText = item.localText;
  if (item.localCopyPath !== undefined) normal.localCopyPath = item.localCopyPath;
  if (item.cloudCopyPath !== undefined) normal.cloudCopyPath = item.cloudCopyPath;
  if (item.cloud !== undefined) {
    const { docId, relativePath, markdown, contentHash, deletedAt } = item.cloud;
    normal.cloud = { docId, relativePath, markdown, contentHash, deletedAt };
  }
  return normal;
}

/** True when both plans hold the same items in the same order. */
export function samePlan(a: readonly LinkPlanItem[], b: readonly LinkPlanItem[]): boolean {
  return JSON.stringify(a.map(normalizePlanItem)) === JSON.stringify(b.map(normalizePlanItem));
}
