import { describe, expect, it } from "vitest";
import type { FileAdapter, LibraryStore } from "../../library";
import { createAdding } from "./adding";

/** Adding paths over a file system of folders and files; what it adds and the error it shows. */
function adding(entries: Record<string, "folder" | "file">) {
  const added: string[] = [];
  let error: string | undefined;
  const store = {
    addFolder: async (path: string) => (added.push(`folder ${path}`), { source: { id: path } }),
    addFile: async (path: string) => (added.push(`file ${path}`), { source: { id: path }, relativePath: "" }),
    notesFor: () => [],
    persist: () => undefined,
  } as unknown as LibraryStore;
  const adapter = {
    stat: async (path: string) => (entries[path] ? { isDirectory: entries[path] === "folder" } : undefined),
  } as unknown as FileAdapter;
  const flow = createAdding({
    store,
    adapter: () => adapter,
    grant: async () => undefined,
    activeNote: () => undefined,
    openNote: async () => undefined,
    remapActive: () => undefined,
    setActionError: (message) => void (error = message),
    ignoredMessage: (count) => `ignored ${count}`,
    unreadableMessage: (count, path) => `unreadable ${count} from ${path}`,
  });
  return { added, error: () => error, addPaths: flow.addPaths };
}

describe("adding paths handed to the app", () => {
  // [paths, what is added, the error shown]
  const cases: [string[], string[], string | undefined][] = [
    [["/n", "/n/a.md"], ["folder /n", "file /n/a.md"], undefined],
    // A Markdown path that is not there is not "only Markdown files and folders": it is said to be missing.
    [["/gone.md"], [], "unreadable 1 from /gone.md"],
    [["/gone.md", "/also/gone"], [], "unreadable 2 from /gone.md"],
    [["/n/photo.png"], [], "ignored 1"],
    [["/gone.md", "/n/photo.png", "/n"], ["folder /n"], "unreadable 1 from /gone.md ignored 1"],
    // As a terminal's completion or a typed command gives them: the same folder and note, never a second
    // source of the same folder, nor a note path with an empty or "." segment that nothing opens.
    [["/n/", "/n//a.md", "/n/./a.md", "/n/sub/../a.md", "//n///"], ["folder /n", "file /n/a.md", "file /n/a.md", "file /n/a.md", "folder /n"], undefined],
    [["/"], ["folder /"], undefined],
  ];
  it.each(cases)("adding %j adds %j and says %j", async (paths, added, error) => {
    const flow = adding({ "/": "folder", "/n": "folder", "/n/a.md": "file", "/n/photo.png": "file" });
    await flow.addPaths(paths);
    expect(flow.added).toEqual(added);
    expect(flow.error()).toBe(error);
  });
});
