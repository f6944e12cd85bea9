import { describe, expect, it, vi } from "vitest";
import { createAttachmentResolver, listFolderFiles, type ListedEntry } from "./attachment-resolver";

const file = (name: string): ListedEntry => ({ name, isDirectory: false, isFile: true, isSymlink: false });
const dir = (name: string): ListedEntry => ({ name, isDirectory: true, isFile: false, isSymlink: false });
const link = (name: string): ListedEntry => ({ name, isDirectory: false, isFile: false, isSymlink: true });

const tree: Record<string, ListedEntry[]> = {
  "/notes": [file("Plan.md"), dir("img"), dir(".git"), dir("node_modules"), link("elsewhere")],
  "/notes/img": [file("x.png"), dir("deep")],
  "/notes/img/deep": [file("y.png")],
  "/notes/.git": [file("HEAD")],
  "/notes/node_modules": [file("a.js")],
};

function setup(options: { kind?: string; desktop?: boolean } = {}) {
  const listDirectory = vi.fn(async (path: string) => {
    const entries = tree[path];
    if (!entries) throw new Error(`not listed: ${path}`);
    return entries;
  });
  const resolveLibraryAttachment = vi.fn(async (query: { requestedPath: string; indexedPaths: string[] }) =>
    query.indexedPaths.includes(query.requestedPath) ? `/notes/${query.requestedPath}` : null,
  );
  const resolver = createAttachmentResolver({
    activeNote: () => ({ source: { id: "s1", kind: options.kind ?? "folder", path: "/notes" }, relativePath: "Plan.md" }),
    isDesktop: () => options.desktop ?? true,
    listDirectory,
    resolveLibraryAttachment,
    fileUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  });
  return { resolver, listDirectory, resolveLibraryAttachment };
}

describe("resolving the open note's attachments", () => {
  it("lists the folder without links, version-control folders and node_modules", async () => {
    const { listDirectory } = setup();
    expect((await listFolderFiles("/notes/", listDirectory)).sort()).toEqual(["Plan.md", "img/deep/y.png", "img/x.png"]);
  });

  it("answers a found file with its local-file URL, and a remote image with itself", async () => {
    const { resolver } = setup();
    expect(await resolver.resolveAttachment(".\\img\\x.png", false)).toEqual({
      state: "resolved",
      url: "asset://localhost/%2Fnotes%2Fimg%2Fx.png",
    });
    expect(await resolver.resolveAttachment("img/none.png", false)).toEqual({ state: "missing" });
    expect(await resolver.resolveAttachment("https://example.com/a.png", true)).toEqual({
      state: "resolved",
      url: "https://example.com/a.png",
    });
  });

  // Paths that would leave the folder or name the disk are missing without asking the shell.
  it.each(["..\\assets\\x.png", "img/../../x.png", "/x.png", "C:\\x.png", "", "./"])("%j is missing", async (path) => {
    const { resolver, resolveLibraryAttachment } = setup();
    expect(await resolver.resolveAttachment(path, false)).toEqual({ state: "missing" });
    expect(resolveLibraryAttachment).not.toHaveBeenCalled();
  });

  it("says where a file of a pinned note or a page outside the app is available", async () => {
    for (const { resolver } of [setup({ kind: "file" }), setup({ desktop: false })]) {
      expect(await resolver.resolveAttachment("img/x.png", false)).toEqual({
        state: "unavailable",
        reason: "img/x.png is available from a desktop library folder.",
      });
    }
  });

  it("asks once per path and lists once until the folder changes outside the app", async () => {
    const { resolver, listDirectory, resolveLibraryAttachment } = setup();
    await Promise.all([resolver.resolveAttachment("img/x.png", false), resolver.resolveAttachment("img/x.png", false)]);
    await resolver.resolveAttachment("img/deep/y.png", false);
    expect(resolveLibraryAttachment).toHaveBeenCalledTimes(2);
    expect(listDirectory).toHaveBeenCalledTimes(3);

    resolver.invalidate("s1");
    await resolver.resolveAttachment("img/x.png", false);
    expect(resolveLibraryAttachment).toHaveBeenCalledTimes(3);
    expect(listDirectory).toHaveBeenCalledTimes(6);
  });

  it("reads a failed listing as missing, keeps that answer and lists afresh for another path", async () => {
    const { resolver, listDirectory } = setup();
    listDirectory.mockRejectedValueOnce(new Error("Permission denied"));
    expect(await resolver.resolveAttachment("img/x.png", false)).toEqual({ state: "missing" });
    expect(await resolver.resolveAttachment("img/x.png", false)).toEqual({ state: "missing" });
    expect((await resolver.resolveAttachment("img/deep/y.png", false)).state).toBe("resolved");
  });
});
