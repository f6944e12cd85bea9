/**
 * The library drawer's plain functions: the folder tree of a source's
 * listing and the hint that tells two sources of the same name apart.
 * No DOM, no shell calls.
 */
import type { LibraryNote } from "../../library";

/** A folder of the tree: its last segment, its path inside the source, what it holds. */
export class DirectoryNode {
  readonly kind = "directory";
  readonly name: string;
  readonly path: string;
  readonly children: NoteTreeNode[] = [];
  constructor(name: string, path: string) {
    this.name = name;
    this.path = path;
  }
}

/**
 * A folder, or a note as its listing record: a library of thousands of notes
 * would otherwise hold a wrapper object for each of them all the time.
 */
export type NoteTreeNode = DirectoryNode | LibraryNote;

// By class, not by a member: a note's record comes from files and kept data, and could hold any member.
export const isDirectoryNode = (node: NoteTreeNode): node is DirectoryNode => node instanceof DirectoryNode;

/** Folders before notes; within each kind by name with the default locale comparison. */
function sortLevel(nodes: NoteTreeNode[]): NoteTreeNode[] {
  nodes.sort((a, b) => {
    const folderA = isDirectoryNode(a);
    return folderA === isDirectoryNode(b) ? a.name.localeCompare(b.name) : folderA ? -1 : 1;
  });
  for (const node of nodes) if (isDirectoryNode(node)) sortLevel(node.children);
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
    const node = new DirectoryNode(path.slice(cut + 1), path);
    folders.set(path, node);
    folderChildren(cut < 0 ? "" : path.slice(0, cut)).push(node);
    return node.children;
  };
  for (const note of notes) {
    const cut = note.relativePath.lastIndexOf("/");
    folderChildren(cut < 0 ? "" : note.relativePath.slice(0, cut)).push(note);
  }
  return sortLevel(root);
}

/** The folder that holds the last segment of a path, or "" at the top. */
export function parentFolderName(path: string): string {
  const segments = path.split(/[/\\]/).filter((segment) => segment !== "");
  return segments.length > 1 ? segments[segments.length - 2]! : "";
}
