/**
 * The editor preferences kept in the page's local storage: text size, spell
 * checking, automatic update checks and date shortcuts. The settings screen
 * edits them; the shell reads them.
 *
 * Storage may be missing or refuse access (a private mode, a full quota):
 * a read that fails gives the default, and a write that fails leaves the
 * new value in effect for the rest of the run without storing it.
 */
import { createEffect, createSignal, type Accessor } from "solid-js";
import type { DateShortcutMode } from "../../model";
import { applyTextSize, isTextSize, TEXT_SIZE_KEY, type TextSize } from "./text-size";

export { isTextSize, TEXT_SIZE_KEY, textSizeScales, type TextSize } from "./text-size";

export const textSizeLabels: Record<TextSize, string> = { s: "Small", m: "Medium", l: "Large", xl: "Extra large" };

export const SPELLCHECK_KEY = "tarnel.spellcheck";
export const AUTO_UPDATE_CHECK_KEY = "tarnel.autoUpdateCheck";
export const DATE_SHORTCUTS_KEY = "tarnel.dateShortcuts.mode";
export const DATE_SHORTCUT_HINT_KEY = "tarnel.featureHint.dateShortcuts.v1";

export interface EditorPreferences {
  textSize: Accessor<TextSize>;
  setTextSize: (size: TextSize) => void;
  spellcheck: Accessor<boolean>;
  setSpellcheck: (on: boolean) => void;
  autoUpdateCheck: Accessor<boolean>;
  setAutoUpdateCheck: (on: boolean) => void;
  dateShortcutMode: Accessor<DateShortcutMode>;
  setDateShortcutMode: (mode: DateShortcutMode) => void;
  dateShortcutHintSeen: Accessor<boolean>;
  markDateShortcutHintSeen: () => void;
}

function isDateShortcutMode(value: unknown): value is DateShortcutMode {
  return value === "off" || value === "plain" || value === "formatted";
}

/** The page's local storage, or nothing when merely touching it throws. */
function pageStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/**
 * The preferences, read once from storage (later changes made there by
 * anyone else are not observed). Each setter changes the value first and
 * then stores it, so a refused write still changes what the user sees.
 */
export function createEditorPreferences(storage: Storage | undefined = pageStorage()): EditorPreferences {
  const read = (key: string): string | null => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string): void => {
    try {
      storage?.setItem(key, value);
    } catch {
      // The value stays in effect for this run.
    }
  };
  const flag = (key: string): boolean => {
    const stored = read(key);
    return stored === null || stored === "true";
  };

  const storedSize = read(TEXT_SIZE_KEY);
  const [textSize, setSize] = createSignal<TextSize>(isTextSize(storedSize) ? storedSize : "m");
  const [spellcheck, setSpell] = createSignal(flag(SPELLCHECK_KEY));
  const [autoUpdateCheck, setAutoCheck] = createSignal(flag(AUTO_UPDATE_CHECK_KEY));
  const storedMode = read(DATE_SHORTCUTS_KEY);
  const [dateShortcutMode, setMode] = createSignal<DateShortcutMode>(isDateShortcutMode(storedMode) ? storedMode : "plain");
  const [dateShortcutHintSeen, setHintSeen] = createSignal(read(DATE_SHORTCUT_HINT_KEY) === "seen");

  return {
    textSize,
    setTextSize(size) {
      setSize(size);
      write(TEXT_SIZE_KEY, size);
    },
    spellcheck,
    setSpellcheck(on) {
      setSpell(on);
      write(SPELLCHECK_KEY, String(on));
    },
    autoUpdateCheck,
    setAutoUpdateCheck(on) {
      setAutoCheck(on);
      write(AUTO_UPDATE_CHECK_KEY, String(on));
    },
    dateShortcutMode,
    setDateShortcutMode(mode) {
      setMode(mode);
      write(DATE_SHORTCUTS_KEY, mode);
    },
    dateShortcutHintSeen,
    markDateShortcutHintSeen() {
      setHintSeen(true);
      write(DATE_SHORTCUT_HINT_KEY, "seen");
    },
  };
}

/** Keeps the editor's font scale on the root element in step with the text size. */
export function bindTextSize(preferences: EditorPreferences): void {
  createEffect(() => {
    applyTextSize(preferences.textSize());
  });
}
