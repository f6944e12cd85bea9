/**
 * The appearance settings kept in the web view's local storage. Storage may
 * be missing or refuse access (private modes, a full quota); these helpers
 * turn every such failure into "nothing stored" or a dropped write, so the
 * interface keeps working on defaults.
 */

export const EDITOR_THEME_KEY = "tarnel.editorTheme";
export const COLOR_SCHEME_KEY = "tarnel.colorScheme";
export const ONBOARDED_KEY = "tarnel.onboarded";

/** The stored string of a key, or null when there is none or storage fails. */
export function readSetting(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a string under a key; a failing storage is ignored. */
export function writeSetting(key: string, value: string): void {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // The in-memory state already holds the value for this session.
  }
}
