import { readdir, readFile, writeFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createRecoverySnapshots, type RecoverySnapshots } from "./recovery";
import { createTempLibrary } from "./testing/node-port";

let lib: Awaited<ReturnType<typeof createTempLibrary>>;
let recovery: RecoverySnapshots;
let appData: string;

const snap = (relativePath: string, markdown: string, savedAt = 1) => ({ relativePath, markdown, savedAt });

beforeEach(async () => {
  lib = await createTempLibrary();
  appData = await lib.port.appDataDir();
  recovery = createRecoverySnapshots(lib.port);
});
afterEach(() => lib.cleanup());

describe("snapshot files", () => {
  it("lives at recovery/<source id>/<encoded path>.json as compact JSON in member order", async () => {
    await recovery.saveRecoverySnapshot("S", { savedAt: 1700000000000, markdown: "Plan\r\n", relativePath: "Projects/Plan A.md" } as never);
    const folder = join(appData, "recovery", "S");
    expect(await readdir(folder)).toEqual(["Projects%2FPlan%20A.md.json"]);
    expect(await readFile(join(folder, "Projects%2FPlan%20A.md.json"), "utf8")).toBe(
      '{"relativePath":"Projects/Plan A.md","markdown":"Plan\\r\\n","savedAt":1700000000000}',
    );
    expect(await recovery.readRecoverySnapshot("S", "Projects/Plan A.md")).toEqual(
      snap("Projects/Plan A.md", "Plan\r\n", 1700000000000),
    );
  });

  it.each([
    ["the pinned file of a source", "P", "", "recovery/P/.json"],
    ["unreserved marks and non-ASCII", "S", "a-_.!~*'()ü#?.md", "recovery/S/a-_.!~*'()%C3%BC%23%3F.md.json"],
  ])("names the file of %s", async (_label, sourceId, relativePath, path) => {
    expect((await recovery.recoveryLocation(sourceId, relativePath)).file).toBe(join(appData, path));
  });

  it.each(["", "..", "a/b", "a.b", "x\\y"])("refuses the source id %j as a folder name", async (sourceId) => {
    await expect(recovery.recoveryLocation(sourceId, "a.md")).rejects.toThrow(/Invalid source id/);
    await expect(recovery.saveRecoverySnapshot(sourceId, snap("a.md", "x"))).rejects.toThrow(/Invalid source id/);
    expect(await recovery.readRecoverySnapshot(sourceId, "a.md")).toBeUndefined();
  });

  it("reads invalid JSON, a string savedAt or a missing file as nothing; the next discard removes it", async () => {
    const folder = join(appData, "recovery", "S");
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, "bad.md.json"), "{not json");
    await writeFile(join(folder, "late.md.json"), JSON.stringify({ relativePath: "late.md", markdown: "x", savedAt: "now" }));
    expect(await recovery.readRecoverySnapshot("S", "bad.md")).toBeUndefined();
    expect(await recovery.readRecoverySnapshot("S", "late.md")).toBeUndefined();
    expect(await recovery.readRecoverySnapshot("S", "none.md")).toBeUndefined();
    await recovery.discardRecoverySnapshot("S", "bad.md");
    await recovery.discardRecoverySnapshot("S", "none.md");
    expect(await readdir(folder)).toEqual(["late.md.json"]);
  });

  it("keeps the order of writes: the second of two writes wins", async () => {
    const first = recovery.saveRecoverySnapshot("S", snap("a.md", "one"));
    const second = recovery.saveRecoverySnapshot("S", snap("a.md", "two"));
    await Promise.all([first, second]);
    expect((await recovery.readRecoverySnapshot("S", "a.md"))?.markdown).toBe("two");
  });

  it("passes a failed write on and never fails a discard", async () => {
    await mkdir(join(appData, "recovery"), { recursive: true });
    await writeFile(join(appData, "recovery", "S"), "a file where the folder belongs");
    await expect(recovery.saveRecoverySnapshot("S", snap("a.md", "x"))).rejects.toThrow();
    await expect(recovery.discardRecoverySnapshot("S", "a.md")).resolves.toBeUndefined();
  });
});

describe("moveRecoverySnapshot", () => {
  it("moves over an existing snapshot; rollback restores it, commit deletes the old one", async () => {
    await recovery.saveRecoverySnapshot("S", { ...snap("a.md", "from a"), extra: 1 } as never);
    await recovery.saveRecoverySnapshot("S", snap("b.md", "own b"));
    const move = await recovery.moveRecoverySnapshot("S", "a.md", "b.md");
    expect(await recovery.readRecoverySnapshot("S", "b.md")).toEqual({ ...snap("b.md", "from a"), extra: 1 });
    await move.rollback();
    expect(await recovery.readRecoverySnapshot("S", "b.md")).toEqual(snap("b.md", "own b"));

    const again = await recovery.moveRecoverySnapshot("S", "a.md", "b.md");
    await again.commit();
    expect(await recovery.readRecoverySnapshot("S", "a.md")).toBeUndefined();
    expect((await recovery.readRecoverySnapshot("S", "b.md"))?.markdown).toBe("from a");
  });

  it("rolls back a move onto a free path by deleting the copy", async () => {
    await recovery.saveRecoverySnapshot("S", snap("a.md", "x"));
    const move = await recovery.moveRecoverySnapshot("S", "a.md", "Sub/c.md");
    expect((await recovery.readRecoverySnapshot("S", "Sub/c.md"))?.relativePath).toBe("Sub/c.md");
    await move.rollback();
    expect(await recovery.readRecoverySnapshot("S", "Sub/c.md")).toBeUndefined();
    expect(await recovery.readRecoverySnapshot("S", "a.md")).toEqual(snap("a.md", "x"));
  });

  it("creates nothing for a note without a snapshot or a move onto itself", async () => {
    const none = await recovery.moveRecoverySnapshot("S", "a.md", "b.md");
    await none.commit();
    await none.rollback();
    await recovery.saveRecoverySnapshot("S", snap("same.md", "keep"));
    const self = await recovery.moveRecoverySnapshot("S", "same.md", "same.md");
    await self.commit();
    expect(await readdir(join(appData, "recovery", "S"))).toEqual(["same.md.json"]);
  });

  it("fails the move when the snapshot at the old path cannot be read", async () => {
    await mkdir(join(appData, "recovery", "S"), { recursive: true });
    await writeFile(join(appData, "recovery", "S", "a.md.json"), "{broken");
    await expect(recovery.moveRecoverySnapshot("S", "a.md", "b.md")).rejects.toThrow();
    expect(await readdir(join(appData, "recovery", "S"))).toEqual(["a.md.json"]);
  });
});
