/**
 * How the open note's images and attachments find their files: a path as
 * written in the note becomes a local-file URL the shell serves, or an
 * answer saying why it cannot. Each folder's files are listed once per
 * revision of that folder and every answer is kept until the folder changes
 * outside the app, so a note showing the same image twice asks once.
 * Answers never reject: every failure reads as "missing".
 */
import type { AttachmentQuery } from "../../platform/shell";

export interface AttachmentResolution {
  readonly state: "resolved" | "missing" | "unavailable";
  readonly url?: string;
  readonly reason?: string;
}

export interface ListedEntry {
  readonly name: string;
  readonly isDirectory: boolean;
  readonly isFile: boolean;
  readonly isSymlink: boolean;
}

export interface AttachmentResolverOptions {
  /** The open note's source (its id, kind and absolute path) and relative path, or nothing. */
  activeNote(): { source: { id: string; kind: string; path: string }; relativePath: string } | undefined;
  /** Whether the page runs as the desktop application. */
  isDesktop(): boolean;
  listDirectory(path: string): Promise<readonly ListedEntry[]>;
  resolveLibraryAttachment(query: AttachmentQuery): Promise<string | null>;
  /** The local-file URL the shell serves an absolute path under. */
  fileUrl(path: string): string;
}

export interface AttachmentResolver {
  resolveAttachment(path: string, remote: boolean): Promise<AttachmentResolution>;
  /** Forgets the folder's listing and answers: its files changed outside the app. */
  invalidate(sourceId: string): void;
}

const SKIPPED = new Set([".git", ".svn", "node_modules"]);

export const unavailableReason = (path: string): string => `${path} is available from a desktop library folder.`;

/** "\" as "/", one leading "./" dropped; undefined for a path that may not leave or bypass the folder. */
export function normalizeAttachmentPath(path: string): string | undefined {
  let normalized = path.replace(/\\/g, "/");
  if (normalized.startsWith("./")) normalized = normalized.slice(2);
  if (normalized === "" || normalized.startsWith("/") || /^[A-Za-z]:/.test(normalized)) return undefined;
  if (normalized.split("/").includes("..")) return undefined;
  return normalized;
}

/** Every file below the folder, as "/"-joined relative paths; links are not followed. */
export async function listFolderFiles(
  root: string,
  listDirectory: (path: string) => Promise<readonly ListedEntry[]>,
): Promise<string[]> {
  const files: string[] = [];
  const base = root.endsWith("/") ? root.slice(0, -1) : root;
  const walk = async (relative: string): Promise<void> => {
    const entries = await listDirectory(relative === "" ? base : `${base}/${relative}`);
    const below: Promise<void>[] = [];
    for (const entry of entries) {
      if (entry.isSymlink || SKIPPED.has(entry.name)) continue;
      const path = relative === "" ? entry.name : `${relative}/${entry.name}`;
      if (entry.isDirectory) below.push(walk(path));
      else if (entry.isFile) files.push(path);
    }
    await Promise.all(below);
  };
  await walk("");
  return files;
}

export function createAttachmentResolver(options: AttachmentResolverOptions): AttachmentResolver {
  const revisions = new Map<string, number>();
  const listings = new Map<string, { revision: number; paths: Promise<string[]> }>();
  const resolutions = new Map<string, Promise<AttachmentResolution>>();

  function listingFor(sourceId: string, root: string, revision: number): Promise<string[]> {
    const stored = listings.get(sourceId);
    if (stored && stored.revision === revision) return stored.paths;
    const paths = listFolderFiles(root, options.listDirectory);
    listings.set(sourceId, { revision, paths });
    return paths;
  }

  async function resolve(
    source: { id: string; path: string },
    notePath: string,
    requestedPath: string,
    revision: number,
  ): Promise<AttachmentResolution> {
    try {
      const indexedPaths = await listingFor(source.id, source.path, revision);
      const found = await options.resolveLibraryAttachment({ root: source.path, notePath, requestedPath, indexedPaths });
      return found === null ? { state: "missing" } : { state: "resolved", url: options.fileUrl(found) };
    } catch {
      // The next request walks the folder again rather than reusing a failed listing.
      if (listings.get(source.id)?.revision === revision) listings.delete(source.id);
      return { state: "missing" };
    }
  }

  return {
    resolveAttachment(path, remote) {
      if (remote) return Promise.resolve({ state: "resolved", url: path });
      const active = options.activeNote();
      if (!active || active.source.kind !== "folder" || !options.isDesktop()) {
        return Promise.resolve({ state: "unavailable", reason: unavailableReason(path) });
      }
      const requested = normalizeAttachmentPath(path);
      if (requested === undefined) return Promise.resolve({ state: "missing" });
      const { source, relativePath } = active;
      const revision = revisions.get(source.id) ?? 0;
      const key = [source.id, revision, relativePath, requested].join("\u0000");
      let answer = resolutions.get(key);
      if (!answer) {
        answer = resolve(source, relativePath, requested, revision);
        resolutions.set(key, answer);
      }
      return answer;
    },
    invalidate(sourceId) {
      revisions.set(sourceId, (revisions.get(sourceId) ?? 0) + 1);
      listings.delete(sourceId);
      const prefix = `${sourceId}\u0000`;
      for (const key of [...resolutions.keys()]) if (key.startsWith(prefix)) resolutions.delete(key);
    },
  };
}
