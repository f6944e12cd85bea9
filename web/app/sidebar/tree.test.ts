import { describe, expect, it } from "vitest";
import {
  buildNoteTree,
  isDirectoryNode,
  parentFolderName,
  type DirectoryNode,
  type NoteTreeNode,
} from "./tree";

const note = (relativePath: string) => ({ name: relativePath.slice(relativePath.lastIndexOf("/") + 1), relativePath });

/** A tree as nested names: folders as [name, children], notes by name. */
const shape = (nodes: NoteTreeNode[]): unknown[] =>
  nodes.map((node) => (isDirectoryNode(node) ? [node.name, shape(node.children)] : node.name));

describe("buildNoteTree", () => {
  it("puts folders before notes, each level sorted by locale comparison", () => {
    expect(shape(buildNoteTree(["a.md", "B/c.md", "b.md", "A/d.md"].map(note)))).toEqual([
      ["A", ["d.md"]],
      ["B", ["c.md"]],
      "a.md",
      "b.md",
    ]);
  });

  it("creates every folder on the way once, with its path, even when only a deep note names it", () => {
    const tree = buildNoteTree(["x/y/z/deep.md", "x/top.md", "x/y/mid.md", "x/y/z/also.md"].map(note));
    expect(shape(tree)).toEqual([["x", [["y", [["z", ["also.md", "deep.md"]], "mid.md"]], "top.md"]]]);
    const x = tree[0] as Extract<NoteTreeNode, { kind: "directory" }>;
    const y = x.children[0] as Extract<NoteTreeNode, { kind: "directory" }>;
    expect([x.path, y.path, (y.children[0] as { path: string }).path]).toEqual(["x", "x/y", "x/y/z"]);
  });

  it("holds each note as its listed record, and no record as a folder whatever its members", () => {
    const listed = { name: "Plan.MD", relativePath: "Work/Plan.MD", icon: "📌" };
    const lookalike = { name: "x", relativePath: "Work/x.md", kind: "directory", children: [] };
    const [folder] = buildNoteTree([listed, lookalike]);
    expect(folder).toMatchObject({ kind: "directory", name: "Work" });
    const children = (folder as DirectoryNode).children;
    expect(children).toEqual([listed, lookalike]);
    expect(children[0]).toBe(listed);
    expect(children.map(isDirectoryNode)).toEqual([false, false]);
  });

  it("gives an empty listing no nodes", () => {
    expect(buildNoteTree([])).toEqual([]);
  });
});

describe("parentFolderName", () => {
  it.each([
    ["/x/Work/Notes", "Work"],
    ["/y/Home/Notes/", "Home"],
    ["C:\\Users\\me\\Notes", "me"],
    ["/Notes", ""],
    ["", ""],
  ])("%s gives %j", (path, expected) => expect(parentFolderName(path)).toBe(expected));
});
