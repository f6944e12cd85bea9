/**
 * The library drawer's plain functions: the folder tree of a source's
 * listing and the hint that tells two sources of the same name apart.
 * No DOM, no shell calls.
 */
import type { LibraryNote } from "../../library";

export type NoteTreeNode =
  | { kind: "directory"; name: string; path: string; children: NoteTreeNode[] }
  | { kind: "note"; name: string; note: LibraryNote };

type DirectoryNode = Extract<NoteTreeNode, { kind: "directory" }>;

/** Folders before notes; within each kind by name with the default locale comparison. */
function sortLevel(nodes: NoteTreeNode[]): NoteTreeNode[] {
  nodes.sort((a, b) => (a.kind === b.kind ? a.name.localeCompare(b.name) : a.kind === "directory" ? -1 : 1));
  for (const node of nodes) if (node.kind === "directory") sortLevel(node.children);
  return nodes;
}

/** The folder tree of a listing: one folder node per folder path, each note in its folder. */
export function buildNoteTree(notes: readonly LibraryNote[]): NoteTreeNode[] {
  const root: NoteTreeNode[] = [];
  const folders = new Map<string, DirectoryNode>();
  const folderChildren = (path: string): NoteTreeNode[] => {
    if (path === "") return root;
    const known = folders.get(path);
    if (known) return known.children;
    const cut = path.lastIndexOf("/");
    const node: DirectoryNode = { kind: "directory", name: path.slice(cut + 1), path, children: [] };
    folders.set(path, node);
    folderChildren(cut < 0 ? "" : path.slice(0, cut)).push(node);
    return node.children;
  };
  for (const note of notes) {
    const cut = note.relativePath.lastIndexOf("/");
    folderChildren(cut < 0 ? "" : note.relativePath.slice(0, cut)).push({ kind: "note", name: note.name, note });
  }
  return sortLevel(root);
}

/** The folder that holds the last segment of a path, or "" at the top. */
export function parentFolderName(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments.length > 1 ? segments[segments.length - 2]! : "";
}
