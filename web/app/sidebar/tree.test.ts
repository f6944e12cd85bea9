import { describe, expect, it } from "vitest";
import {
  buildNoteTree,
  formatRelativeTime,
  parentFolderName,
  type NoteTreeNode,
} from "./tree";

const note = (relativePath: string) => ({ name: relativePath.slice(relativePath.lastIndexOf("/") + 1), relativePath });

/** A tree as nested names: folders as [name, children], notes by name. */
const shape = (nodes: NoteTreeNode[]): unknown[] =>
  nodes.map((node) => (node.kind === "directory" ? [node.name, shape(node.children)] : node.name));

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

  it("keeps the listed record on each note node and shows the listed name", () => {
    const listed = { name: "Plan.MD", relativePath: "Work/Plan.MD", icon: "📌" };
    const [folder] = buildNoteTree([listed]);
    expect(folder).toMatchObject({ kind: "directory", children: [{ kind: "note", name: "Plan.MD", note: listed }] });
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

describe("formatRelativeTime", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  const ago = (seconds: number) => formatRelativeTime(now - seconds * 1000, "en", now);

  it.each([
    [5, "now"],
    [-30, "now"],
    [9.4, "now"],
    [59, "59 sec. ago"],
    [90, "2 min. ago"],
    [3570, "1 hr. ago"],
    [59 * 60 + 40, "1 hr. ago"],
    [23 * 3600, "23 hr. ago"],
  ])("%s s ago reads %j", (seconds, text) => expect(ago(seconds)).toBe(text));

  it("gives the date from 23.5 hours on", () => {
    const time = now - 23.6 * 3600 * 1000;
    expect(ago(23.6 * 3600)).toBe(new Date(time).toLocaleDateString("en", { dateStyle: "short" }));
    expect(ago(23.5 * 3600)).not.toMatch(/ago/);
  });
});
