import { describe, expect, it } from "vitest";
import type { FileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import { SCAN_READ_BATCH, scanFolderNotes } from "./docs";
import { contentHash } from "../model/hash";

const source: LibrarySource = {
  id: "s",
  path: "/notes",
  kind: "folder",
  name: "s",
};

/** A folder of `count` notes whose batch reads are recorded; `broken` reads as an error. */
function folder(count: number, broken?: string) {
  const batches: number[] = [];
  const paths = Array.from({ length: count }, (_, n) => `n${n}.md`);
  const adapter = {
    listNotes: async () => paths.map((relativePath) => ({ relativePath })),
    readNotes: async (_source: LibrarySource, wanted: readonly string[]) => {
      batches.push(wanted.length);
      return wanted.map((path) =>
        path === broken
          ? new Error(`Could not decode ${path}`)
          : `text of ${path}`,
      );
    },
  } as unknown as FileAdapter;
  return { adapter, batches };
}

describe("scanning a linked folder", () => {
  it("reads a large folder in batches and records every note in listing order", async () => {
    const count = SCAN_READ_BATCH * 2 + 1;
    const { adapter, batches } = folder(count);
    const scan = await scanFolderNotes(adapter, source, contentHash);
    expect(batches).toEqual([SCAN_READ_BATCH, SCAN_READ_BATCH, 1]);
    expect([...scan.keys()]).toEqual(
      Array.from({ length: count }, (_, n) => `n${n}.md`),
    );
    expect(scan.get(`n${count - 1}.md`)).toEqual({
      hash: contentHash(`text of n${count - 1}.md`),
      text: `text of n${count - 1}.md`,
    });
  });

  it("marks a note that cannot be read in a later batch, reports its error and records the rest", async () => {
    const broken = `n${SCAN_READ_BATCH + 3}.md`;
    const { adapter } = folder(SCAN_READ_BATCH + 10, broken);
    const reported: [string, string][] = [];
    const scan = await scanFolderNotes(adapter, source, contentHash, (path, error) => reported.push([path, error.message]));
    expect(reported).toEqual([[broken, `Could not decode ${broken}`]]);
    expect(scan.get(broken)).toEqual({ hash: "", text: "", unreadable: true });
    expect(scan.size).toBe(SCAN_READ_BATCH + 10);
    expect(scan.get(`n${SCAN_READ_BATCH + 9}.md`)?.text).toBe(`text of n${SCAN_READ_BATCH + 9}.md`);
  });
});
