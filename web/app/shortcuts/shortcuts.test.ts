import { afterEach, describe, expect, it, vi } from "vitest";
import {
  comboFromKeyEvent,
  defaultShortcuts,
  findShortcutConflict,
  formatAccelerator,
  formatAcceleratorLabel,
  formatComboLabel,
  loadShortcutPairs,
  matchesCombo,
  parseAccelerator,
  parseShortcutPairs,
  saveShortcutPairs,
  SHORTCUTS_STORAGE_KEY,
  type KeyCombo,
  type ShortcutPair,
} from "./shortcuts";

const combo = (code: string, mods: Partial<KeyCombo> = {}): KeyCombo => ({
  ctrl: false,
  alt: false,
  shift: false,
  meta: false,
  code,
  ...mods,
});
const key = (code: string, mods: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean } = {}) => ({
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  code,
  ...mods,
});

const pair = (over: Partial<ShortcutPair> = {}): ShortcutPair => ({
  id: "p1",
  accelerator: "Control+Alt+KeyJ",
  action: "open-note",
  sourceId: "s1",
  relativePath: "a.md",
  label: "Notes / a.md",
  ...over,
});

describe("accelerator text", () => {
  it("writes the held modifiers in a fixed order and reads them back from anywhere", () => {
    const all = combo("KeyJ", { ctrl: true, alt: true, shift: true, meta: true });
    expect(formatAccelerator(all)).toBe("Control+Alt+Shift+Super+KeyJ");
    expect(parseAccelerator(formatAccelerator(all))).toEqual(all);
    expect(formatAccelerator(combo("KeyK", { meta: true }))).toBe("Super+KeyK");
    expect(parseAccelerator("Super+Control+F5")).toEqual(combo("F5", { ctrl: true, meta: true }));
    expect(parseAccelerator("Control++KeyJ+")).toEqual(combo("KeyJ", { ctrl: true }));
    expect(parseAccelerator("")).toBeUndefined();
    expect(parseAccelerator("+++")).toBeUndefined();
  });

  it("never ends a combination on a modifier key or a key without code", () => {
    expect(comboFromKeyEvent(key("ShiftLeft", { shiftKey: true }))).toBeUndefined();
    expect(comboFromKeyEvent(key("MetaRight", { metaKey: true }))).toBeUndefined();
    expect(comboFromKeyEvent(key(""))).toBeUndefined();
    expect(comboFromKeyEvent(key("KeyJ", { ctrlKey: true, altKey: true }))).toEqual(combo("KeyJ", { ctrl: true, alt: true }));
  });
});

describe("display text", () => {
  // [accelerator, on a Mac, elsewhere]
  const cases: [string, string, string][] = [
    ["Control+Alt+KeyJ", "⌃⌥J", "Ctrl+Alt+J"],
    ["Shift+Super+KeyM", "⇧⌘M", "Shift+Win+M"],
    ["Super+Comma", "⌘,", "Win+,"],
    ["Super+Digit1", "⌘1", "Win+1"],
    ["Control+Numpad1", "⌃1", "Ctrl+1"],
    ["Control+NumpadAdd", "⌃Add", "Ctrl+Add"],
    ["Control+ArrowUp", "⌃Up", "Ctrl+Up"],
    ["Control+Backquote", "⌃`", "Ctrl+`"],
    ["Control+Backslash", "⌃\\", "Ctrl+\\"],
    ["Control+Space", "⌃Space", "Ctrl+Space"],
    ["Control+F5", "⌃F5", "Ctrl+F5"],
    ["Alt+Enter", "⌥Enter", "Alt+Enter"],
    // Nothing to read: shown as written.
    ["", "", ""],
    ["+", "+", "+"],
  ];
  it.each(cases)("%s reads %s on a Mac and %s elsewhere", (accelerator, mac, other) => {
    expect(formatAcceleratorLabel(accelerator, true)).toBe(mac);
    expect(formatAcceleratorLabel(accelerator, false)).toBe(other);
  });

  it("labels the standard combinations for each platform", () => {
    const labels = (mac: boolean) => defaultShortcuts(mac).map((s) => formatComboLabel(s.combo, mac));
    expect(labels(false)).toEqual(["Ctrl+S", "Ctrl+N", "Ctrl+W", "Ctrl+O", "Ctrl+K", "Ctrl+Shift+M", "Ctrl+,"]);
    expect(labels(true)).toEqual(["⌘S", "⌘N", "⌘W", "⌘O", "⌘K", "⇧⌘M", "⌘,"]);
  });
});

describe("matching a keydown", () => {
  const mac = defaultShortcuts(true);
  const source = mac.find((s) => s.id === "source-mode")!.combo;
  const save = mac.find((s) => s.id === "save")!.combo;
  it("matches only the exact modifiers", () => {
    expect(matchesCombo(key("KeyM", { metaKey: true, shiftKey: true }), source)).toBe(true);
    expect(matchesCombo(key("KeyS", { metaKey: true, shiftKey: true }), save)).toBe(false);
    expect(matchesCombo(key("KeyS", { metaKey: true }), save)).toBe(true);
    expect(matchesCombo(key("KeyS", { ctrlKey: true }), save)).toBe(false);
  });
});

describe("conflicts", () => {
  const linux = defaultShortcuts(false);
  it("names the standard shortcut first, then any pair with the same text", () => {
    expect(findShortcutConflict("Control+KeyK", [], linux)).toBe("Already used by Find note.");
    expect(findShortcutConflict("Control+Comma", [], linux)).toBe("Already used by Settings.");
    expect(findShortcutConflict("Super+KeyK", [], defaultShortcuts(true))).toBe("Already used by Find note.");
    expect(findShortcutConflict("Control+KeyK", [pair({ accelerator: "Control+KeyK" })], linux)).toBe(
      "Already used by Find note.",
    );
    expect(findShortcutConflict("Control+Alt+KeyJ", [pair()], linux)).toBe("Already used by another shortcut.");
    // The text is compared as written, not as a combination.
    expect(findShortcutConflict("Alt+Control+KeyJ", [pair()], linux)).toBeUndefined();
  });
});

describe("stored pairs", () => {
  const file = (filePairs: unknown[], version: unknown = 1) => JSON.stringify({ version, filePairs });

  it("keeps valid pairs, with unknown keys carried along", () => {
    const stored = [pair({ position: "top-fit", extra: { kept: true } }), pair({ id: "p2", action: "new-note", relativePath: "" })];
    expect(parseShortcutPairs(file(stored))).toEqual({ version: 1, filePairs: stored });
  });

  // Each makes the whole file unreadable.
  const invalid: [string, string][] = [
    ["not JSON", "{"],
    ["not an object", "[]"],
    ["null", "null"],
    ["version 2", file([pair()], 2)],
    ["no pair list", JSON.stringify({ version: 1, filePairs: {} })],
    ["a null position", file([pair(), { ...pair(), position: null }])],
    ["an unknown position", file([{ ...pair(), position: "bottom" }])],
    ["an unknown action", file([{ ...pair(), action: "delete-note" }])],
    ["a numeric id", file([{ ...pair(), id: 7 }])],
    ["a missing label", file([{ ...pair(), label: undefined }])],
    ["a null pair", file([null])],
  ];
  it.each(invalid)("refuses a file with %s", (_name, text) => {
    expect(parseShortcutPairs(text)).toBeUndefined();
  });

  describe("in local storage", () => {
    afterEach(() => vi.unstubAllGlobals());

    function memoryStorage(initial: Record<string, string> = {}) {
      const map = new Map(Object.entries(initial));
      return {
        getItem: (k: string) => map.get(k) ?? null,
        setItem: (k: string, v: string) => void map.set(k, v),
        map,
      };
    }

    it("loads an empty list for a missing, empty or invalid value", () => {
      for (const initial of [{} as Record<string, string>, { [SHORTCUTS_STORAGE_KEY]: "" }, { [SHORTCUTS_STORAGE_KEY]: file([pair()], 2) }]) {
        vi.stubGlobal("localStorage", memoryStorage(initial));
        expect(loadShortcutPairs()).toEqual({ version: 1, filePairs: [] });
      }
    });

    it("writes version first and a pair without position without the key", () => {
      const storage = memoryStorage();
      vi.stubGlobal("localStorage", storage);
      saveShortcutPairs({ version: 1, filePairs: [pair()] });
      const text = storage.map.get(SHORTCUTS_STORAGE_KEY)!;
      expect(text.startsWith('{"version":1,"filePairs":[')).toBe(true);
      expect(text).not.toContain("position");
      expect(loadShortcutPairs().filePairs).toEqual([pair()]);
    });

    it("survives a storage that throws on read and on write", () => {
      const broken = {
        getItem: () => {
          throw new Error("SecurityError");
        },
        setItem: () => {
          throw new Error("QuotaExceededError");
        },
      };
      vi.stubGlobal("localStorage", broken);
      expect(loadShortcutPairs()).toEqual({ version: 1, filePairs: [] });
      expect(() => saveShortcutPairs({ version: 1, filePairs: [pair()] })).not.toThrow();
    });
  });
});
