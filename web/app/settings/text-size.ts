/**
 * The editor's text size as stored and as the document applies it, free of
 * the reactive runtime: the start page applies it before it draws the
 * reopened note's first screen, which would otherwise be drawn at the
 * default size and grow once the application applied the stored one.
 */
export type TextSize = "s" | "m" | "l" | "xl";

export const textSizeScales: Record<TextSize, number> = { s: 0.9, m: 1, l: 1.12, xl: 1.25 };

export const TEXT_SIZE_KEY = "tarnel.textSize";

export function isTextSize(value: unknown): value is TextSize {
  return typeof value === "string" && Object.hasOwn(textSizeScales, value);
}

/** The stored text size (in the page's local storage unless given another), or the default when none is stored or storage refuses. */
export function storedTextSize(storage?: Storage): TextSize {
  try {
    const stored = (storage ?? globalThis.localStorage).getItem(TEXT_SIZE_KEY);
    return isTextSize(stored) ? stored : "m";
  } catch {
    return "m";
  }
}

/** Sets the editor's font scale on the root element. */
export function applyTextSize(size: TextSize): void {
  document.documentElement.style.setProperty("--tl-editor-font-scale", String(textSizeScales[size]));
}
