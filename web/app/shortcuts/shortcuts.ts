/**
 * Key combinations and their text forms, the standard bindings of the main
 * window, and the stored global-shortcut pairs with their validation. Pure:
 * no DOM beyond reading a keydown event's fields, no platform calls.
 */
import { readSetting, writeSetting } from "../../ui/settings";

export interface KeyCombo {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  /** The physical key's code as keyboard events report it ("KeyK", "Digit1", "Comma"…). */
  code: string;
}

/** The keyboard fields of a keydown event this module reads. */
export type KeyFields = Pick<KeyboardEvent, "ctrlKey" | "altKey" | "shiftKey" | "metaKey" | "code">;

/** The one place the page asks which platform it runs on. */
function detectMac(): boolean {
  const platform = typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

export const isMacPlatform: boolean = detectMac();

export const modifierKeyCodes: ReadonlySet<string> = new Set([
  "AltLeft",
  "AltRight",
  "ControlLeft",
  "ControlRight",
  "MetaLeft",
  "MetaRight",
  "ShiftLeft",
  "ShiftRight",
]);

/** The combination of a keydown, or nothing for a modifier alone or a key without code. */
export function comboFromKeyEvent(event: KeyFields): KeyCombo | undefined {
  if (!event.code || modifierKeyCodes.has(event.code)) return undefined;
  return { ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey, code: event.code };
}

/** "Control+Alt+Shift+Super+<code>", the held modifiers only, always in this order. */
export function formatAccelerator(combo: KeyCombo): string {
  const parts: string[] = [];
  if (combo.ctrl) parts.push("Control");
  if (combo.alt) parts.push("Alt");
  if (combo.shift) parts.push("Shift");
  if (combo.meta) parts.push("Super");
  parts.push(combo.code);
  return parts.join("+");
}

/** Reads an accelerator text back; the last part is the code, modifiers may stand anywhere. */
export function parseAccelerator(text: string): KeyCombo | undefined {
  const parts = text.split("+").filter((part) => part !== "");
  const code = parts.at(-1);
  if (code === undefined) return undefined;
  return {
    ctrl: parts.includes("Control"),
    alt: parts.includes("Alt"),
    shift: parts.includes("Shift"),
    meta: parts.includes("Super"),
    code,
  };
}

const punctuationLabels: Readonly<Record<string, string>> = {
  Backquote: "`",
  Backslash: "\\",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Equal: "=",
  Minus: "-",
  Period: ".",
  Quote: "'",
  Semicolon: ";",
  Slash: "/",
  Space: "Space",
};

export function keyLabel(code: string): string {
  const punctuation = punctuationLabels[code];
  if (punctuation !== undefined) return punctuation;
  if (/^Key[A-Za-z]$/.test(code)) return code.slice(3).toUpperCase();
  if (code.startsWith("Digit") && code.length > 5) return code.slice(5);
  if (code.startsWith("Numpad") && code.length > 6) return code.slice(6);
  if (/^Arrow(Up|Down|Left|Right)$/.test(code)) return code.slice(5);
  return code;
}

/** The held modifiers alone: "⌃⌥⇧⌘" glyphs on a Mac, else "Ctrl+Alt+Shift+Win+" names. */
export function formatModifiers(combo: Omit<KeyCombo, "code">, mac: boolean = isMacPlatform): string {
  const held: [boolean, string, string][] = [
    [combo.ctrl, "⌃", "Ctrl"],
    [combo.alt, "⌥", "Alt"],
    [combo.shift, "⇧", "Shift"],
    [combo.meta, "⌘", "Win"],
  ];
  return held
    .filter(([on]) => on)
    .map(([, glyph, name]) => (mac ? glyph : `${name}+`))
    .join("");
}

export function formatComboLabel(combo: KeyCombo, mac: boolean = isMacPlatform): string {
  return formatModifiers(combo, mac) + keyLabel(combo.code);
}

export function formatAcceleratorLabel(text: string, mac: boolean = isMacPlatform): string {
  const combo = parseAccelerator(text);
  return combo ? formatComboLabel(combo, mac) : text;
}

/** Exact match: the same code and the same four modifier flags (an extra modifier is no match). */
export function matchesCombo(event: KeyFields, combo: KeyCombo): boolean {
  return (
    event.code === combo.code &&
    event.ctrlKey === combo.ctrl &&
    event.altKey === combo.alt &&
    event.shiftKey === combo.shift &&
    event.metaKey === combo.meta
  );
}

export type StandardShortcutId = "save" | "new" | "close" | "open" | "quick-switch" | "source-mode" | "settings";

export interface StandardShortcut {
  id: StandardShortcutId;
  description: string;
  combo: KeyCombo;
}

export function defaultShortcuts(mac: boolean): StandardShortcut[] {
  const mod = (code: string, shift = false): KeyCombo => ({ ctrl: !mac, alt: false, shift, meta: mac, code });
  return [
    { id: "save", description: "Save", combo: mod("KeyS") },
    { id: "new", description: "New note", combo: mod("KeyN") },
    { id: "close", description: "Close note", combo: mod("KeyW") },
    { id: "open", description: "Add files", combo: mod("KeyO") },
    { id: "quick-switch", description: "Find note", combo: mod("KeyK") },
    { id: "source-mode", description: "Toggle Source mode", combo: mod("KeyM", true) },
    { id: "settings", description: "Settings", combo: mod("Comma") },
  ];
}

export const standardShortcuts: readonly StandardShortcut[] = defaultShortcuts(isMacPlatform);

export function standardCombo(id: StandardShortcutId, list: readonly StandardShortcut[] = standardShortcuts): KeyCombo {
  const found = list.find((shortcut) => shortcut.id === id);
  if (!found) throw new Error(`No standard shortcut "${id}"`);
  return found.combo;
}

export const WINDOW_POSITIONS = ["fullscreen", "left-half", "right-half", "centered", "top-fit"] as const;
export type WindowPosition = (typeof WINDOW_POSITIONS)[number];

export const windowPositionLabels: Readonly<Record<WindowPosition, string>> = {
  fullscreen: "Fullscreen",
  "left-half": "Left half",
  "right-half": "Right half",
  centered: "Centered",
  "top-fit": "Top fit",
};

export interface ShortcutPair {
  id: string;
  accelerator: string;
  action: "open-note" | "new-note";
  sourceId: string;
  relativePath: string;
  label: string;
  position?: WindowPosition;
  /** Keys written by other versions are carried along unchanged. */
  [key: string]: unknown;
}

export interface ShortcutPairsFile {
  version: 1;
  filePairs: ShortcutPair[];
}

export const SHORTCUTS_STORAGE_KEY = "tarnel.shortcuts";

/** "Already used by <description>." or "Already used by another shortcut.", else nothing. */
export function findShortcutConflict(
  accelerator: string,
  pairs: readonly Pick<ShortcutPair, "accelerator">[],
  standard: readonly StandardShortcut[] = standardShortcuts,
): string | undefined {
  const taken = standard.find((shortcut) => formatAccelerator(shortcut.combo) === accelerator);
  if (taken) return `Already used by ${taken.description}.`;
  if (pairs.some((pair) => pair.accelerator === accelerator)) return "Already used by another shortcut.";
  return undefined;
}

export function isShortcutPair(value: unknown): value is ShortcutPair {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const pair = value as Record<string, unknown>;
  const strings = ["id", "accelerator", "sourceId", "relativePath", "label"].every((key) => typeof pair[key] === "string");
  if (!strings) return false;
  if (pair.action !== "open-note" && pair.action !== "new-note") return false;
  return !("position" in pair) || (WINDOW_POSITIONS as readonly unknown[]).includes(pair.position);
}

export function parseShortcutPairs(text: string): ShortcutPairsFile | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const file = value as Record<string, unknown>;
  if (file.version !== 1 || !Array.isArray(file.filePairs)) return undefined;
  if (!file.filePairs.every(isShortcutPair)) return undefined;
  return { version: 1, filePairs: file.filePairs };
}

/** The stored pairs; a missing, empty, unreadable or invalid value gives none. */
export function loadShortcutPairs(): ShortcutPairsFile {
  const text = readSetting(SHORTCUTS_STORAGE_KEY);
  return (text ? parseShortcutPairs(text) : undefined) ?? { version: 1, filePairs: [] };
}

/** Stores the pairs; a storage that refuses the write leaves the session's list as it is. */
export function saveShortcutPairs(file: ShortcutPairsFile): void {
  writeSetting(SHORTCUTS_STORAGE_KEY, JSON.stringify({ version: file.version, filePairs: file.filePairs }));
}
