/**
 * The editor preferences kept in the page's local storage: text size and
 * date shortcuts. The settings screen edits them; the shell reads them.
 */
import { createEffect, createSignal, type Accessor } from "solid-js";
import type { DateShortcutMode } from "../model";

export type TextSize = "s" | "m" | "l" | "xl";

export const textSizeScales: Record<TextSize, number> = { s: 0.9, m: 1, l: 1.12, xl: 1.25 };

const TEXT_SIZE_KEY = "tarnel.textSize";
const DATE_SHORTCUTS_KEY = "tarnel.dateShortcuts.mode";

export interface EditorPreferences {
  textSize: Accessor<TextSize>;
  setTextSize: (size: TextSize) => void;
  spellcheck: Accessor<boolean>;
  dateShortcutMode: Accessor<DateShortcutMode>;
  setDateShortcutMode: (mode: DateShortcutMode) => void;
}

function isTextSize(value: unknown): value is TextSize {
  return typeof value === "string" && Object.hasOwn(textSizeScales, value);
}

function isDateShortcutMode(value: unknown): value is DateShortcutMode {
  return value === "off" || value === "plain" || value === "formatted";
}

export function createEditorPreferences(storage: Storage = localStorage): EditorPreferences {
  const storedSize = storage.getItem(TEXT_SIZE_KEY);
  const [textSize, setSize] = createSignal<TextSize>(isTextSize(storedSize) ? storedSize : "m");
  const storedMode = storage.getItem(DATE_SHORTCUTS_KEY);
  const [dateShortcutMode, setMode] = createSignal<DateShortcutMode>(isDateShortcutMode(storedMode) ? storedMode : "plain");
  const [spellcheck] = createSignal(true);
  return {
    textSize,
    setTextSize(size) {
      storage.setItem(TEXT_SIZE_KEY, size);
      setSize(size);
    },
    spellcheck,
    dateShortcutMode,
    setDateShortcutMode(mode) {
      storage.setItem(DATE_SHORTCUTS_KEY, mode);
      setMode(mode);
    },
  };
}

/** Keeps the editor's font scale on the root element in step with the text size. */
export function bindTextSize(preferences: EditorPreferences): void {
  createEffect(() => {
    document.documentElement.style.setProperty("--tl-editor-font-scale", String(textSizeScales[preferences.textSize()]));
  });
}
