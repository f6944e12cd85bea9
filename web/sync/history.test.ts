import { createRoot, createEffect } from "solid-js";
import { describe, expect, it } from "vitest";
import { SYNC_HISTORY_KEY, createSyncHistory, loadSyncHistory, type SyncHistoryStorage } from "./history";

function memoryStorage(initial?: string): SyncHistoryStorage & { value: string | null; failWrites: boolean } {
  return {
    value: initial ?? null,
    failWrites: false,
    getItem(key) {
      return key === SYNC_HISTORY_KEY ? this.value : null;
    },
    setItem(key, value) {
      if (this.failWrites) throw new Error("QuotaExceededError");
      if (key === SYNC_HISTORY_KEY) this.value = value;
    },
  };
}

function setup(initial?: string) {
  const storage = memoryStorage(initial);
  let now = 1_000_000;
  const history = createSyncHistory(storage, () => now);
  return { storage, history, advance: (ms: number) => (now += ms), now: () => now };
}

describe("sync history", () => {
  it("folds identical errors within a minute of the last into one entry", () => {
    const { history, advance } = setup();
    const start = 1_000_000;
    history.record("s", { kind: "error", message: "socket closed", terminal: false });
    advance(30000);
    history.record("s", { kind: "error", message: "socket closed", terminal: true });
    advance(30000);
    history.record("s", { kind: "error", message: "socket closed" });
    expect(history.forSource("s")).toEqual([
      { kind: "error", message: "socket closed", terminal: false, at: start + 60000, firstAt: start, lastAt: start + 60000, count: 3 },
    ]);
  });

  it.each([
    [60000, 1],
    [60001, 2],
  ])("errors %i ms apart make %i entries", (gap, entries) => {
    const { history, advance } = setup();
    history.record("s", { kind: "error", message: "x" });
    advance(gap);
    history.record("s", { kind: "error", message: "x" });
    expect(history.forSource("s")).toHaveLength(entries);
  });

  it("compares only with the newest entry, and close codes too", () => {
    const { history } = setup();
    history.record("s", { kind: "error", message: "x" });
    history.record("s", { kind: "recovered" });
    history.record("s", { kind: "error", message: "x" });
    history.record("s", { kind: "error", message: "x", closeCode: 1008 });
    expect(history.forSource("s").map((e) => [e.kind, e.closeCode])).toEqual([
      ["error", undefined],
      ["recovered", undefined],
      ["error", undefined],
      ["error", 1008],
    ]);
  });

  it("stores messages redacted, one line, cut to 500 characters", () => {
    const { history, storage, advance } = setup();
    history.record("s", { kind: "error", message: "rejected token=s3cr3t-one" });
    history.record("s", { kind: "error", message: "rejected token=s3cr3t-two" });
    advance(61000);
    history.record("s", { kind: "error", message: " \n\r\n " });
    advance(61000);
    history.record("s", { kind: "error", message: "" });
    history.record("s", { kind: "error", message: "y".repeat(600) });
    const entries = history.forSource("s");
    expect(entries.map((e) => e.message)).toEqual(["rejected token [redacted]", "Sync failed.", undefined, "y".repeat(500)]);
    expect(entries[0]?.count).toBe(2);
    expect("message" in entries[2]!).toBe(false);
    expect(storage.value).not.toMatch(/s3cr3t/);
  });

  it("keeps the newest 20 entries and the caller's other fields", () => {
    const { history } = setup();
    for (let i = 0; i < 21; i += 1) history.record("s", { kind: "merged", message: `Merged n${i}.md`, path: `n${i}.md`, extra: i });
    const entries = history.forSource("s");
    expect(entries).toHaveLength(20);
    expect(entries[0]).toMatchObject({ path: "n1.md", extra: 1 });
    expect(entries.at(-1)).toMatchObject({ path: "n20.md", extra: 20 });
  });

  it("persists every change and reads it back at the next start", () => {
    const { history, storage } = setup();
    history.record("a", { kind: "trashed", path: "x.md", workspaceId: "w" });
    history.record("b", { kind: "error", message: "m" });
    history.record("c", { kind: "error", message: "m" });
    history.clear("b");
    history.pruneTo(new Set(["a", "gone"]));
    const again = createSyncHistory(storage, () => 0);
    expect(Object.keys(loadSyncHistory(storage).sources)).toEqual(["a"]);
    expect(again.last("a")).toMatchObject({ kind: "trashed", path: "x.md", workspaceId: "w", count: 1 });
    again.clearAll();
    expect(storage.value).toBe('{"version":1,"sources":{}}');
  });

  it("keeps changes in memory when storage refuses the write", () => {
    const { history, storage } = setup();
    storage.failWrites = true;
    expect(() => history.record("s", { kind: "recovered" })).not.toThrow();
    expect(history.last("s")?.kind).toBe("recovered");
  });

  it("re-runs what renders it after every change", () => {
    const { history } = setup();
    const seen: number[] = [];
    const dispose = createRoot((dispose) => {
      createEffect(() => seen.push(history.forSource("s").length));
      return dispose;
    });
    history.record("s", { kind: "recovered" });
    history.record("t", { kind: "recovered" });
    dispose();
    expect(seen.at(-1)).toBe(1);
    expect(seen.length).toBeGreaterThanOrEqual(2);
  });
});

describe("loadSyncHistory", () => {
  const entry = { kind: "error", at: 1, firstAt: 1, lastAt: 1, count: 1 };
  it.each([
    ["missing", null],
    ["empty", ""],
    ["not JSON", "{oops"],
    ["another version", JSON.stringify({ version: 2, sources: { s: [entry] } })],
    ["sources not an object", JSON.stringify({ version: 1, sources: [] })],
    ["null", "null"],
  ])("reads a %s value as the empty log", (_label, value) => {
    expect(loadSyncHistory(memoryStorage(value ?? undefined))).toEqual({ version: 1, sources: {} });
  });

  it("drops only a source that holds an invalid entry", () => {
    const { count: _dropped, ...withoutCount } = entry;
    const stored = JSON.stringify({
      version: 1,
      sources: { good: [entry], bad: [entry, withoutCount], empty: [], __proto__: [entry] },
    });
    const log = loadSyncHistory(memoryStorage(stored));
    expect(Object.keys(log.sources).sort()).toEqual(["empty", "good"]);
  });

  it("keeps a source literally named __proto__ as a plain key", () => {
    const stored = `{"version":1,"sources":{"__proto__":[${JSON.stringify(entry)}]}}`;
    const log = loadSyncHistory(memoryStorage(stored));
    expect(Object.getPrototypeOf(log.sources)).toBe(Object.prototype);
    expect(Object.hasOwn(log.sources, "__proto__")).toBe(true);
  });
});
