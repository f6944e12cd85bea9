import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGlobalShortcuts, NOT_REGISTERED_MESSAGE, type GlobalShortcutFacility } from "./manager";
import { SHORTCUTS_STORAGE_KEY, type ShortcutPair } from "./shortcuts";

const pair = (id: string, accelerator: string, over: Partial<ShortcutPair> = {}): ShortcutPair => ({
  id,
  accelerator,
  action: "open-note",
  sourceId: "s1",
  relativePath: `${id}.md`,
  label: `Notes / ${id}.md`,
  ...over,
});

let storage: Map<string, string>;
beforeEach(() => {
  storage = new Map();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, v),
  });
});
afterEach(() => vi.unstubAllGlobals());

const stored = (pairs: unknown[]) => storage.set(SHORTCUTS_STORAGE_KEY, JSON.stringify({ version: 1, filePairs: pairs }));
const storedPairs = () => (JSON.parse(storage.get(SHORTCUTS_STORAGE_KEY)!) as { filePairs: ShortcutPair[] }).filePairs;

/** A facility that holds each accelerator once, as the shell does. */
function fakeFacility() {
  const handlers = new Map<string, (event: { state?: string }) => void>();
  const log: string[] = [];
  const refuse = new Map<string, string>();
  const silent = new Set<string>();
  const failUnregister = new Set<string>();
  const facility: GlobalShortcutFacility = {
    register: async (shortcut, handler) => {
      log.push(`register ${shortcut}`);
      const refusal = refuse.get(shortcut);
      if (refusal) throw new Error(refusal);
      if (handlers.has(shortcut)) throw new Error(`${shortcut} is already registered`);
      if (!silent.has(shortcut)) handlers.set(shortcut, handler);
    },
    isRegistered: async (shortcut) => handlers.has(shortcut),
    unregister: async (shortcut) => {
      log.push(`unregister ${shortcut}`);
      handlers.delete(shortcut);
      if (failUnregister.has(shortcut)) throw new Error(`cannot release ${shortcut}`);
    },
  };
  const press = (shortcut: string, state = "Pressed") => handlers.get(shortcut)?.({ state });
  return { facility, handlers, log, refuse, silent, failUnregister, press };
}

function manager() {
  const fake = fakeFacility();
  const triggered: string[] = [];
  const shortcuts = createGlobalShortcuts({
    onTrigger: (p) => void triggered.push(p.id),
    loadFacility: async () => fake.facility,
  });
  return { ...fake, triggered, shortcuts };
}

describe("initialize", () => {
  it.each([
    ["version 2", JSON.stringify({ version: 2, filePairs: [] })],
    ["a null position", JSON.stringify({ version: 1, filePairs: [{ ...pair("a", "Control+Alt+KeyA"), position: null }] })],
  ])("replaces a stored file with %s by an empty one", async (_name, text) => {
    storage.set(SHORTCUTS_STORAGE_KEY, text);
    const { shortcuts, log } = manager();
    await shortcuts.initialize();
    expect(shortcuts.pairs()).toEqual([]);
    expect(storage.get(SHORTCUTS_STORAGE_KEY)).toBe('{"version":1,"filePairs":[]}');
    expect(log).toEqual([]);
  });

  it("registers every stored pair, keeping each failure with its pair and going on", async () => {
    stored([pair("a", "Control+Alt+KeyA"), pair("b", "Control+Alt+Hyper"), pair("c", "Control+Alt+KeyC"), pair("d", "Control+Alt+KeyD")]);
    const m = manager();
    m.refuse.set("Control+Alt+Hyper", "Unknown key code: Hyper");
    m.silent.add("Control+Alt+KeyC");
    await m.shortcuts.initialize();
    expect(m.shortcuts.pairs().map((p) => p.id)).toEqual(["a", "b", "c", "d"]);
    expect([...m.shortcuts.errors()]).toEqual([
      ["b", "Unknown key code: Hyper"],
      ["c", NOT_REGISTERED_MESSAGE],
    ]);
    expect([...m.handlers.keys()]).toEqual(["Control+Alt+KeyA", "Control+Alt+KeyD"]);
  });

  it("keeps the stored pairs when a pair is added before it", async () => {
    stored([pair("a", "Control+Alt+KeyA")]);
    const m = manager();
    await m.shortcuts.addPair(pair("b", "Control+Alt+KeyB"));
    expect(m.log).toEqual([]);
    await m.shortcuts.initialize();
    expect(storedPairs().map((p) => p.id)).toEqual(["a", "b"]);
    expect([...m.handlers.keys()]).toEqual(["Control+Alt+KeyA", "Control+Alt+KeyB"]);
  });
});

describe("hot keys", () => {
  it("runs the pair as it is at the press, on presses only", async () => {
    const m = manager();
    await m.shortcuts.initialize();
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyJ"));
    m.press("Control+Alt+KeyJ", "Released");
    m.press("Control+Alt+KeyJ", "PRESSED");
    expect(m.triggered).toEqual(["a"]);
    // A press that arrives for a pair removed meanwhile does nothing.
    const handler = m.handlers.get("Control+Alt+KeyJ")!;
    await m.shortcuts.removePair("a");
    handler({ state: "Pressed" });
    expect(m.triggered).toEqual(["a"]);
  });
});

describe("adding and removing", () => {
  it("retries a failed pair at every change and clears its error once registered", async () => {
    const m = manager();
    await m.shortcuts.initialize();
    m.refuse.set("Control+Alt+KeyA", "busy");
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyA"));
    expect(m.shortcuts.errors().get("a")).toBe("busy");
    m.refuse.clear();
    await m.shortcuts.addPair(pair("b", "Control+Alt+KeyB"));
    expect(m.shortcuts.errors().size).toBe(0);
    expect(m.log.filter((l) => l === "register Control+Alt+KeyA")).toHaveLength(2);
  });

  it("removing a source removes its pairs and releases their hot keys", async () => {
    const m = manager();
    await m.shortcuts.initialize();
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyA"));
    await m.shortcuts.addPair(pair("b", "Control+Alt+KeyB", { sourceId: "s2" }));
    await m.shortcuts.addPair(pair("c", "Control+Alt+KeyC"));
    await m.shortcuts.removeForSource("s1");
    expect(m.shortcuts.pairs().map((p) => p.id)).toEqual(["b"]);
    expect(storedPairs().map((p) => p.id)).toEqual(["b"]);
    expect([...m.handlers.keys()]).toEqual(["Control+Alt+KeyB"]);
  });

  it("passes on a failed release but forgets the hot key all the same", async () => {
    const m = manager();
    await m.shortcuts.initialize();
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyA"));
    m.failUnregister.add("Control+Alt+KeyA");
    await expect(m.shortcuts.removePair("a")).rejects.toThrow("cannot release Control+Alt+KeyA");
    m.failUnregister.clear();
    // A new pair on the same keys registers afresh.
    await m.shortcuts.addPair(pair("b", "Control+Alt+KeyA"));
    expect(m.shortcuts.errors().size).toBe(0);
    m.press("Control+Alt+KeyA");
    expect(m.triggered).toEqual(["b"]);
  });

  it("a failing storage keeps the list for the session", async () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("quota");
      },
    });
    const m = manager();
    await m.shortcuts.initialize();
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyA"));
    expect(m.shortcuts.pairs().map((p) => p.id)).toEqual(["a"]);
    expect(m.handlers.has("Control+Alt+KeyA")).toBe(true);
  });
});

describe("dispose", () => {
  it("releases every hot key and registers nothing afterwards", async () => {
    const m = manager();
    await m.shortcuts.initialize();
    await m.shortcuts.addPair(pair("a", "Control+Alt+KeyA"));
    await m.shortcuts.addPair(pair("b", "Control+Alt+KeyB"));
    await m.shortcuts.dispose();
    expect(m.handlers.size).toBe(0);
    m.log.length = 0;
    await m.shortcuts.addPair(pair("c", "Control+Alt+KeyC"));
    expect(m.log).toEqual([]);
  });
});
