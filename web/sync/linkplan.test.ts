import { describe, expect, it } from "vitest";
import { contentHash } from "../model/hash";
import {
  LinkPlanChangedError,
  compareFolderWithWorkspace,
  copyName,
  reserveCopyName,
  resolveLinkWorkspace,
  samePlan,
  summarizeLinkPlan,
  type LocalNoteText,
} from "./linkplan";
import type { SnapshotNote, Workspace } from "./records";

const local = (path: string, text: string, hash = contentHash(text)): LocalNoteText => ({ path, text, hash });
const cloud = (docId: string, relativePath: string, markdown: string, deletedAt: number | null = null): SnapshotNote => ({
  docId,
  relativePath,
  markdown,
  contentHash: contentHash(markdown),
  deletedAt,
});

describe("copy names", () => {
  it.each([
    ["notes/Plan.md", "local", 1, "notes/Plan (local copy).md"],
    ["notes/Plan.md", "local", 2, "notes/Plan (local copy 2).md"],
    ["README", "cloud", 1, "README (cloud copy)"],
    [".md", "local", 1, ".md (local copy)"],
    ["a.b.md", "local", 1, "a.b (local copy).md"],
    ["v1.0/notes", "cloud", 3, "v1.0/notes (cloud copy 3)"],
  ] as const)("copyName(%j, %j, %i) is %j", (path, word, n, expected) => {
    expect(copyName(path, word, n)).toBe(expected);
  });

  it("skips names whose key is taken, whatever their case, and reserves the one it gives", () => {
    const used = new Set(["plan (local copy).md", "plan (local copy 2).md"]);
    expect(reserveCopyName("Plan.md", "local", used)).toBe("Plan (local copy 3).md");
    expect(used.has("plan (local copy 3).md")).toBe(true);
  });
});

describe("compareFolderWithWorkspace", () => {
  it("pairs by path key and decides by text or hash", () => {
    const items = compareFolderWithWorkspace(
      [local("Plan.md", "a"), local("Same.md", "x", "h1"), local("Other.md", "b")],
      [cloud("d1", "plan.md", "a"), { ...cloud("d2", "same.md", "y"), contentHash: "h1" }, cloud("d3", "other.md", "c")],
    );
    expect(items.map((item) => [item.kind, item.path, item.cloud?.docId])).toEqual([
      ["conflict", "Other.md", "d3"],
      ["identical", "Plan.md", "d1"],
      ["identical", "Same.md", "d2"],
    ]);
    expect(items[0]).toEqual({
      kind: "conflict",
      path: "Other.md",
      localText: "b",
      cloud: cloud("d3", "other.md", "c"),
      localCopyPath: "Other (local copy).md",
      cloudCopyPath: "Other (cloud copy).md",
    });
  });

  it("numbers a copy name past files and notes that hold it", () => {
    const items = compareFolderWithWorkspace(
      [local("Plan.md", "a"), local("Plan (local copy).md", "old copy")],
      [cloud("d1", "Plan.md", "b"), cloud("d2", "PLAN (CLOUD COPY).md", "other")],
    );
    const conflict = items.find((item) => item.kind === "conflict");
    expect(conflict?.localCopyPath).toBe("Plan (local copy 2).md");
    expect(conflict?.cloudCopyPath).toBe("Plan (cloud copy 2).md");
  });

  it("keeps the later of two files whose paths differ only in letter case", () => {
    const items = compareFolderWithWorkspace(
      [local("a.md", "1"), local("A.MD", "2")],
      [cloud("d1", "a.md", "3")],
    );
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ kind: "conflict", path: "A.MD", localText: "2", localCopyPath: "A (local copy).MD" });
  });

  it("sorts tombstones, local-only and cloud-only items in with the rest", () => {
    const items = compareFolderWithWorkspace(
      [local("B.md", "b"), local("gone.md", "g"), local("a.md", "a")],
      [cloud("d1", "c.md", "c"), cloud("d2", "gone.md", "g", 5), cloud("d3", "deleted-only.md", "x", 7)],
    );
    expect(items.map((item) => [item.kind, item.path])).toEqual([
      ["local-only", "a.md"],
      ["local-only", "B.md"],
      ["cloud-only", "c.md"],
      ["tombstone", "gone.md"],
    ]);
    expect(summarizeLinkPlan(items)).toEqual({ upload: 3, download: 1, identical: 0, conflicts: 0, tombstones: 1 });
  });

  it("lets a live note decide where a deleted one shares its path", () => {
    const items = compareFolderWithWorkspace([local("n.md", "t")], [cloud("old", "n.md", "t", 3), cloud("new", "N.md", "u")]);
    expect(items.map((item) => [item.kind, item.cloud?.docId])).toEqual([["conflict", "new"]]);
  });

  it("counts a snapshot entry without deletedAt as live", () => {
    const { deletedAt: _omitted, ...withoutDeletedAt } = cloud("d1", "n.md", "t");
    const items = compareFolderWithWorkspace([local("n.md", "t")], [withoutDeletedAt]);
    expect(items.map((item) => item.kind)).toEqual(["identical"]);
  });

  it("gives an empty plan and zero summary for nothing", () => {
    const items = compareFolderWithWorkspace([], []);
    expect(items).toEqual([]);
    expect(summarizeLinkPlan(items)).toEqual({ upload: 0, download: 0, identical: 0, conflicts: 0, tombstones: 0 });
  });

  it("gives README without extension its copy names", () => {
    const [item] = compareFolderWithWorkspace([local("README", "a")], [cloud("d", "README", "b")]);
    expect([item?.localCopyPath, item?.cloudCopyPath]).toEqual(["README (local copy)", "README (cloud copy)"]);
  });
});

describe("stale plans", () => {
  const before = compareFolderWithWorkspace([local("a.md", "1"), local("b.md", "2")], [cloud("d", "b.md", "3")]);

  it.each([
    ["the same inputs", [local("a.md", "1"), local("b.md", "2")], [cloud("d", "b.md", "3")], true],
    ["an edited file", [local("a.md", "1!"), local("b.md", "2")], [cloud("d", "b.md", "3")], false],
    ["an added note", [local("a.md", "1"), local("b.md", "2")], [cloud("d", "b.md", "3"), cloud("e", "z.md", "")], false],
    [
      "a shifted copy name",
      [local("a.md", "1"), local("b.md", "2"), local("b (local copy).md", "")],
      [cloud("d", "b.md", "3")],
      false,
    ],
  ])("compares %s as %s", (_label, files, notes, same) => {
    expect(samePlan(before, compareFolderWithWorkspace(files, notes))).toBe(same);
  });

  it("reports a stale plan with the new one", () => {
    const error = new LinkPlanChangedError(before);
    expect(error.name).toBe("LinkPlanChangedError");
    expect(error.message).toBe("The folder or workspace changed during review. Check the updated comparison before connecting.");
    expect(error.refreshedItems).toBe(before);
  });
});

describe("resolveLinkWorkspace", () => {
  const existing: Workspace = { id: "w1", name: "Notes", role: "owner", indexDocUrl: "automerge:x" };

  it("returns the workspace an earlier attempt created", async () => {
    const result = await resolveLinkWorkspace({
      sourceName: "Notes",
      existingWorkspaceId: "w1",
      workspaces: [existing],
      createWorkspace: () => Promise.reject(new Error("must not create")),
    });
    expect(result).toEqual({ workspace: existing, created: false });
  });

  it("fails when that workspace is gone", async () => {
    await expect(
      resolveLinkWorkspace({
        sourceName: "Notes",
        existingWorkspaceId: "w9",
        workspaces: [existing],
        createWorkspace: async () => existing,
      }),
    ).rejects.toThrow("The workspace created by the previous attempt is no longer available.");
  });

  it("creates one named after the folder otherwise", async () => {
    const names: string[] = [];
    const result = await resolveLinkWorkspace({
      sourceName: "Journal",
      workspaces: [existing],
      createWorkspace: async (name) => (names.push(name), { ...existing, id: "w2", name }),
    });
    expect(names).toEqual(["Journal"]);
    expect(result.created).toBe(true);
  });
});
