// @vitest-environment jsdom
import { createRoot } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import { bindTextSize, createEditorPreferences, type EditorPreferences } from "./preferences";

/** A Storage over a plain map, optionally refusing reads or writes the way a browser does. */
function memoryStorage(entries: Record<string, string> = {}, fail: { read?: boolean; write?: boolean } = {}) {
  const map = new Map(Object.entries(entries));
  const storage = {
    get length() {
      return map.size;
    },
    key: (index: number) => [...map.keys()][index] ?? null,
    getItem(key: string) {
      if (fail.read) throw new DOMException("The operation is insecure.", "SecurityError");
      return map.get(key) ?? null;
    },
    setItem(key: string, value: string) {
      if (fail.write) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      map.set(key, value);
    },
    removeItem: (key: string) => void map.delete(key),
    clear: () => map.clear(),
  } satisfies Storage;
  return { storage, map };
}

function values(preferences: EditorPreferences) {
  return {
    textSize: preferences.textSize(),
    spellcheck: preferences.spellcheck(),
    autoUpdateCheck: preferences.autoUpdateCheck(),
    dateShortcutMode: preferences.dateShortcutMode(),
    dateShortcutHintSeen: preferences.dateShortcutHintSeen(),
  };
}

const DEFAULTS = { textSize: "m", spellcheck: true, autoUpdateCheck: true, dateShortcutMode: "plain", dateShortcutHintSeen: false };

describe("createEditorPreferences", () => {
  it.each([
    ["nothing stored", {}, DEFAULTS],
    [
      "valid stored values",
      {
        "tarnel.textSize": "xl",
        "tarnel.spellcheck": "false",
        "tarnel.autoUpdateCheck": "false",
        "tarnel.dateShortcuts.mode": "formatted",
        "tarnel.featureHint.dateShortcuts.v1": "seen",
      },
      { textSize: "xl", spellcheck: false, autoUpdateCheck: false, dateShortcutMode: "formatted", dateShortcutHintSeen: true },
    ],
    // Unknown ids fall back to the default; a flag holding any other text than "true" is off, not the default.
    [
      "unknown or odd stored texts",
      {
        "tarnel.textSize": "xxl",
        "tarnel.spellcheck": "TRUE",
        "tarnel.autoUpdateCheck": "yes",
        "tarnel.dateShortcuts.mode": "chip",
        "tarnel.featureHint.dateShortcuts.v1": "true",
      },
      { textSize: "m", spellcheck: false, autoUpdateCheck: false, dateShortcutMode: "plain", dateShortcutHintSeen: false },
    ],
    [
      "texts that only look like ids",
      { "tarnel.textSize": "toString", "tarnel.spellcheck": "", "tarnel.dateShortcuts.mode": " off" },
      { ...DEFAULTS, spellcheck: false },
    ],
  ])("reads %s", (_name, stored, expected) => {
    const { storage } = memoryStorage(stored);
    createRoot((dispose) => {
      expect(values(createEditorPreferences(storage))).toEqual(expected);
      dispose();
    });
  });

  it("gives the defaults when storage refuses every read", () => {
    const { storage } = memoryStorage({ "tarnel.textSize": "xl" }, { read: true });
    createRoot((dispose) => {
      expect(values(createEditorPreferences(storage))).toEqual(DEFAULTS);
      dispose();
    });
  });

  it("stores each change as its text", () => {
    const { storage, map } = memoryStorage();
    createRoot((dispose) => {
      const preferences = createEditorPreferences(storage);
      preferences.setTextSize("l");
      preferences.setSpellcheck(false);
      preferences.setAutoUpdateCheck(true);
      preferences.setDateShortcutMode("off");
      preferences.markDateShortcutHintSeen();
      expect(Object.fromEntries(map)).toEqual({
        "tarnel.textSize": "l",
        "tarnel.spellcheck": "false",
        "tarnel.autoUpdateCheck": "true",
        "tarnel.dateShortcuts.mode": "off",
        "tarnel.featureHint.dateShortcuts.v1": "seen",
      });
      // Read back by a later run.
      expect(values(createEditorPreferences(storage))).toEqual({
        textSize: "l",
        spellcheck: false,
        autoUpdateCheck: true,
        dateShortcutMode: "off",
        dateShortcutHintSeen: true,
      });
      dispose();
    });
  });

  it("keeps a change for the run when storage refuses to write it", () => {
    const { storage, map } = memoryStorage({}, { write: true });
    createRoot((dispose) => {
      const preferences = createEditorPreferences(storage);
      expect(() => {
        preferences.setTextSize("xl");
        preferences.setSpellcheck(false);
        preferences.setAutoUpdateCheck(false);
        preferences.setDateShortcutMode("formatted");
        preferences.markDateShortcutHintSeen();
      }).not.toThrow();
      expect(values(preferences)).toEqual({
        textSize: "xl",
        spellcheck: false,
        autoUpdateCheck: false,
        dateShortcutMode: "formatted",
        dateShortcutHintSeen: true,
      });
      expect(map.size).toBe(0);
      dispose();
    });
  });

  it("works without any storage at all", () => {
    createRoot((dispose) => {
      const preferences = createEditorPreferences(undefined);
      preferences.setTextSize("s");
      expect(values(preferences)).toEqual({ ...DEFAULTS, textSize: "s" });
      dispose();
    });
  });
});

describe("bindTextSize", () => {
  afterEach(() => document.documentElement.style.removeProperty("--tl-editor-font-scale"));

  it("puts the scale of the text size on the root element at once and on every change", () => {
    const { storage } = memoryStorage({ "tarnel.textSize": "m" });
    const scale = () => document.documentElement.style.getPropertyValue("--tl-editor-font-scale");
    const dispose = createRoot((dispose) => {
      const preferences = createEditorPreferences(storage);
      bindTextSize(preferences);
      return () => {
        const seen = [scale()];
        for (const size of ["s", "l", "xl"] as const) {
          preferences.setTextSize(size);
          seen.push(scale());
        }
        expect(seen).toEqual(["1", "0.9", "1.12", "1.25"]);
        dispose();
      };
    });
    dispose();
  });
});
