import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import {
  createVersionHistoryState,
  isPayloadTooLarge,
  sizeInKb,
  type VersionHistorySource,
  type VersionPage,
  type VersionSummary,
} from "./version-history-state";
import { deferred } from "../../platform/test-deferred";

const version = (versionId: string, origin = "auto"): VersionSummary => ({
  versionId,
  createdAt: "2026-12-01T10:00:00Z",
  origin,
  sizeBytes: 100,
});

function setup(source: Partial<VersionHistorySource>) {
  return createRoot((dispose) => ({
    state: createVersionHistoryState({
      loadVersions: async () => ({ versions: [] }),
      loadVersion: async (id) => ({ markdown: `text of ${id}` }),
      onRestore: async () => undefined,
      ...source,
    }),
    dispose,
  }));
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("version sizes and payload errors", () => {
  it.each([
    [0, 1],
    [1, 1],
    [1024, 1],
    [1025, 2],
    [3000, 3],
  ])("%d bytes read as %d KB", (bytes, kb) => expect(sizeInKb(bytes)).toBe(kb));

  it.each([
    [{ code: "PAYLOAD_TOO_LARGE" }, true],
    [{ status: 413 }, true],
    [{ status: 500, code: "INTERNAL" }, false],
    [new Error("413"), false],
    [null, false],
    ["PAYLOAD_TOO_LARGE", false],
  ])("%j is too large: %s", (error, expected) => expect(isPayloadTooLarge(error)).toBe(expected));
});

describe("the version list", () => {
  it("loads the first page and previews its first version; an empty history allows no restore", async () => {
    const { state } = setup({ loadVersions: async () => ({ versions: [version("a"), version("b")], nextCursor: "c1" }) });
    await state.loadVersions();
    expect(state.listState()).toBe("ready");
    expect(state.selection()?.versionId).toBe("a");
    expect(state.preview()).toEqual({ kind: "ready", versionId: "a", markdown: "text of a" });
    expect(state.cursor()).toBe("c1");
    expect(state.canRestore()).toBe(true);

    const empty = setup({}).state;
    await empty.loadVersions();
    expect([empty.listState(), empty.canRestore(), empty.cursor()]).toEqual(["empty", false, undefined]);
  });

  it("appends the next page, marks it loading meanwhile, and keeps the list when a next page fails", async () => {
    const pages: Record<string, VersionPage> = { first: { versions: [version("a")], nextCursor: "2" } };
    const second = deferred<VersionPage>();
    const { state } = setup({ loadVersions: (cursor) => (cursor === "2" ? second.promise : Promise.resolve(pages.first!)) });
    await state.loadVersions();
    state.loadMore();
    expect(state.loadingMore()).toBe(true);
    state.loadMore(); // a second press while it loads asks for nothing more
    second.resolve({ versions: [version("b")] });
    await flush();
    expect(state.versions().map((v) => v.versionId)).toEqual(["a", "b"]);
    expect([state.loadingMore(), state.cursor()]).toEqual([false, undefined]);

    const failing = setup({
      loadVersions: async (cursor) => {
        if (cursor) throw new Error("offline");
        return pages.first!;
      },
    }).state;
    await failing.loadVersions();
    failing.loadMore();
    await flush();
    expect([failing.listState(), failing.loadingMore(), failing.versions().length, failing.selection()?.versionId]).toEqual([
      "error",
      false,
      1,
      "a",
    ]);
  });

  it("resets list, cursor, selection and preview when the first page fails, and loads it again on retry", async () => {
    let fail = false;
    const { state } = setup({
      loadVersions: async () => {
        if (fail) throw new Error("offline");
        return { versions: [version("a")], nextCursor: "2" };
      },
    });
    await state.loadVersions();
    fail = true;
    await state.loadVersions();
    expect([state.listState(), state.versions(), state.cursor(), state.selection(), state.preview()]).toEqual([
      "error",
      [],
      undefined,
      undefined,
      { kind: "idle" },
    ]);
    fail = false;
    await state.loadVersions();
    expect(state.preview().kind).toBe("ready");
  });
});

describe("previews", () => {
  it("shows the later selection when an earlier answer arrives after it, and ignores a late failure", async () => {
    const answers = { a: deferred<{ markdown: string }>(), b: deferred<{ markdown: string }>(), c: deferred<{ markdown: string }>() };
    const { state } = setup({ loadVersion: (id) => answers[id as "a" | "b" | "c"].promise });
    void state.selectVersion(version("a"));
    void state.selectVersion(version("b"));
    answers.b.resolve({ markdown: "B" });
    await flush();
    answers.a.resolve({ markdown: "A" });
    await flush();
    expect(state.preview()).toEqual({ kind: "ready", versionId: "b", markdown: "B" });

    void state.selectVersion(version("c"));
    void state.selectVersion(version("b"));
    answers.c.reject({ status: 413 });
    await flush();
    expect(state.preview()).toEqual({ kind: "ready", versionId: "b", markdown: "B" });
  });

  it("reports a too-large version without a restore, and any other failure with a retry", async () => {
    let error: unknown = { code: "PAYLOAD_TOO_LARGE" };
    const { state } = setup({
      loadVersions: async () => ({ versions: [version("a")] }),
      loadVersion: async () => {
        if (error) throw error;
        return { markdown: "A" };
      },
    });
    await state.loadVersions();
    expect(state.preview()).toEqual({ kind: "error", versionId: "a", tooLarge: true });
    expect(state.canRestore()).toBe(false);
    error = new Error("timeout");
    state.retryPreview();
    await flush();
    expect(state.preview()).toEqual({ kind: "error", versionId: "a", tooLarge: false });
    error = undefined;
    state.retryPreview();
    await flush();
    expect(state.canRestore()).toBe(true);
  });
});

describe("restoring", () => {
  it("confirms first, leaves the confirmation when another version is selected, and restores the previewed text", async () => {
    const onRestore = vi.fn(async () => undefined);
    const { state } = setup({ loadVersions: async () => ({ versions: [version("a", "checkpoint"), version("b")] }), onRestore });
    await state.loadVersions();
    expect(state.askToRestore()).toBe(true);
    expect(state.confirming()).toBe(true);
    await state.selectVersion(version("b"));
    expect(state.confirming()).toBe(false);
    state.askToRestore();
    await state.restore();
    expect(onRestore).toHaveBeenCalledExactlyOnceWith({ version: version("b"), markdown: "text of b" });
    expect([state.restoring(), state.restoreFailed()]).toEqual([false, false]);
  });

  it("shows the failure and keeps the dialog's state when the restore is refused, and runs one restore at a time", async () => {
    const refusal = deferred<void>();
    const onRestore = vi.fn(() => refusal.promise);
    const { state } = setup({ loadVersions: async () => ({ versions: [version("a")] }), onRestore });
    await state.loadVersions();
    state.askToRestore();
    const running = state.restore();
    expect(state.restoring()).toBe(true);
    await state.restore();
    refusal.reject(new Error("checkpoint failed"));
    await running;
    expect(onRestore).toHaveBeenCalledTimes(1);
    expect([state.restoring(), state.restoreFailed(), state.selection()?.versionId]).toEqual([false, true, "a"]);
  });

  it("restores nothing while the preview is not ready for the selection", async () => {
    const later = deferred<{ markdown: string }>();
    const onRestore = vi.fn(async () => undefined);
    const { state } = setup({ loadVersions: async () => ({ versions: [version("a")] }), loadVersion: () => later.promise, onRestore });
    void state.loadVersions();
    await flush();
    expect(state.askToRestore()).toBe(false);
    await state.restore();
    expect(onRestore).not.toHaveBeenCalled();
  });
});
