import { describe, expect, it } from "vitest";

import {
  createLibrarySource,
  isLibrarySource,
  loadLibraryState,
  migrateLegacySession,
  parseLibraryState,
  saveLibraryState,
  serializeLibraryState,
  sourceNameFromPath,
} from "./state";
import { createMemoryStorage } from "./testing/memory-storage";

const folder = { id: "f1", path: "/a/Notes", kind: "folder", name: "Notes" };
const stored = (value: unknown): string => JSON.stringify(value);

describe("sourceNameFromPath", () => {
  it.each([
    ["/Users/a/Notes/", "Notes"],
    ["C:\\Notes\\Plan.md", "Plan.md"],
    ["/", "/"],
    ["", ""],
    ["Inbox.md", "Inbox.md"],
  ])("names %j as %j", (path, name) => {
    expect(sourceNameFromPath(path)).toBe(name);
  });
});

describe("parseLibraryState", () => {
  it("takes over version 2 as version 3 with the same sources, extra members kept", () => {
    const source = { ...folder, fileWrites: "manual", color: "red" };
    const state = parseLibraryState(stored({ version: 2, sources: [source], expanded: { f1: false } }));
    expect(state).toEqual({ version: 3, sources: [source], expanded: { f1: false } });
  });

  // Any one of these makes the whole stored library invalid.
  it.each([
    ["version 4", { version: 4, sources: [folder] }],
    ["a kind that is neither folder nor file", { version: 3, sources: [{ ...folder, kind: "link" }] }],
    ["fileWrites Manual", { version: 3, sources: [{ ...folder, fileWrites: "Manual" }] }],
    ["a binding without indexDocUrl", { version: 3, sources: [{ ...folder, sync: { workspaceId: "w" } }] }],
    [
      "a binding whose workspaceName is null",
      { version: 3, sources: [{ ...folder, sync: { workspaceId: "w", indexDocUrl: "u", workspaceName: null } }] },
    ],
    ["a binding whose firstLink is a string", { version: 3, sources: [{ ...folder, sync: { workspaceId: "w", indexDocUrl: "u", firstLink: "yes" } }] }],
    ["a source without a name", { version: 3, sources: [{ id: "x", path: "/x", kind: "file" }] }],
    ["sources that are not a list", { version: 3, sources: {} }],
    ["null", null],
  ])("refuses %s", (_label, value) => {
    expect(parseLibraryState(stored(value))).toBeUndefined();
  });

  it("refuses text that is not JSON", () => {
    expect(parseLibraryState("{version: 3")).toBeUndefined();
  });

  it("drops an active note whose sourceId is not a string and keeps the rest", () => {
    const state = parseLibraryState(
      stored({ version: 3, sources: [folder], active: { sourceId: 7, relativePath: "a.md" }, expanded: null }),
    );
    expect(state).toEqual({ version: 3, sources: [folder], expanded: {} });
  });

  it("keeps a valid binding and an active note that names no source", () => {
    const sync = { workspaceId: "w", indexDocUrl: "automerge:x", firstLink: true };
    const state = parseLibraryState(
      stored({ version: 3, sources: [{ ...folder, sync }], active: { sourceId: "gone", relativePath: "a.md" } }),
    );
    expect(state?.sources[0]?.sync).toEqual(sync);
    expect(state?.active).toEqual({ sourceId: "gone", relativePath: "a.md" });
  });
});

describe("the stored text", () => {
  it("is compact JSON with members in the fixed order", () => {
    const source = { ...createLibrarySource("/a/Notes", "folder"), fileWrites: "manual" as const };
    const text = serializeLibraryState({
      expanded: { [source.id]: true },
      active: { sourceId: source.id, relativePath: "Inbox.md" },
      sources: [source],
      version: 2,
    });
    expect(text).toBe(
      `{"version":3,"sources":[{"id":"${source.id}","path":"/a/Notes","kind":"folder","name":"Notes","fileWrites":"manual"}],` +
        `"active":{"sourceId":"${source.id}","relativePath":"Inbox.md"},"expanded":{"${source.id}":true}}`,
    );
  });

  it("omits active when no note is open and round-trips through parsing", () => {
    const state = { version: 3, sources: [folder as never], expanded: {} };
    const text = serializeLibraryState(state);
    expect(text).toBe(`{"version":3,"sources":[${stored(folder)}],"expanded":{}}`);
    expect(parseLibraryState(text)).toEqual(state);
  });

  it("gives new sources a version 4 UUID and no optional members", () => {
    const source = createLibrarySource("/a/Plan.md", "file");
    expect(source.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Object.keys(source)).toEqual(["id", "path", "kind", "name"]);
    expect(isLibrarySource(source)).toBe(true);
  });
});

describe("loading and the legacy session", () => {
  it("migrates tarnel.session once into an expanded folder with its note open", () => {
    const storage = createMemoryStorage({ "tarnel.session": stored({ root: "/Users/a/Notes", note: "Inbox.md" }) });
    const state = loadLibraryState(storage);
    const source = state?.sources[0];
    expect(source).toMatchObject({ path: "/Users/a/Notes", kind: "folder", name: "Notes" });
    expect(state?.active).toEqual({ sourceId: source?.id, relativePath: "Inbox.md" });
    expect(state?.expanded).toEqual({ [source?.id ?? ""]: true });
    expect(storage.values.has("tarnel.session")).toBe(false);
    expect(parseLibraryState(storage.getItem("tarnel.library") ?? "")).toEqual(state);
  });

  it.each([
    ["not JSON", "{root:"],
    ["not an object", "[]"],
    ["a root that is not a string", stored({ root: 1 })],
  ])("removes a legacy value that is %s and yields nothing", (_label, text) => {
    const storage = createMemoryStorage({ "tarnel.session": text });
    expect(migrateLegacySession(storage)).toBeUndefined();
    expect([...storage.values.keys()]).toEqual([]);
  });

  it("leaves an invalid library stored and never looks at the legacy key then", () => {
    const invalid = stored({ version: 4, sources: [] });
    const legacy = stored({ root: "/x" });
    const storage = createMemoryStorage({ "tarnel.library": invalid, "tarnel.session": legacy });
    expect(loadLibraryState(storage)).toBeUndefined();
    expect(storage.getItem("tarnel.library")).toBe(invalid);
    expect(storage.getItem("tarnel.session")).toBe(legacy);
  });

  it("replaces the stored value on save and passes a storage error on", () => {
    const storage = createMemoryStorage({ "tarnel.library": "junk" });
    saveLibraryState({ version: 3, sources: [], expanded: {} }, storage);
    expect(storage.getItem("tarnel.library")).toBe(`{"version":3,"sources":[],"expanded":{}}`);
    const full = {
      ...storage,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    expect(() => saveLibraryState({ version: 3, sources: [], expanded: {} }, full)).toThrow("QuotaExceededError");
  });
});
