/**
 * The stored editor theme and colour scheme applied to the document at
 * start-up, before anything is drawn, and the faces the reopened note's
 * editor will ask for. Free of the reactive runtime, so the start page can
 * run it while the application bundle is still loading.
 */
import { COLOR_SCHEME_KEY, EDITOR_THEME_KEY, readSetting } from "./settings";
import {
  defaultEditorTheme,
  defaultSchemePreference,
  isEditorThemeId,
  isSchemePreference,
  type ColorScheme,
  type EditorThemeId,
  type SchemePreference,
} from "./themes";
import { themeColor } from "./tokens";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface InitialTheme {
  theme: EditorThemeId;
  schemePreference: SchemePreference;
  resolvedScheme: ColorScheme;
}

export function storedTheme(): EditorThemeId {
  const value = readSetting(EDITOR_THEME_KEY);
  return isEditorThemeId(value) ? value : defaultEditorTheme;
}

export function storedSchemePreference(): SchemePreference {
  const value = readSetting(COLOR_SCHEME_KEY);
  return isSchemePreference(value) ? value : defaultSchemePreference;
}

export function darkQuery(): MediaQueryList | null {
  if (typeof globalThis.matchMedia !== "function") return null;
  try {
    return globalThis.matchMedia(DARK_QUERY);
  } catch {
    return null;
  }
}

export function resolveScheme(pref: SchemePreference, systemScheme: ColorScheme): ColorScheme {
  return pref === "auto" ? systemScheme : pref;
}

export function schemeOf(query: MediaQueryList | null): ColorScheme {
  return query?.matches ? "dark" : "light";
}

/**
 * Sets the root's theme attributes, its `color-scheme` (so native controls
 * and scroll bars follow) and the window's theme colour. An id that is not a
 * theme of the catalogue themes the document as the default theme.
 */
export function applyDocumentTheme(theme: string, scheme: ColorScheme): void {
  if (typeof document === "undefined") return;
  const id = isEditorThemeId(theme) ? theme : defaultEditorTheme;
  const root = document.documentElement;
  root.setAttribute("data-theme", id);
  root.setAttribute("data-scheme", scheme);
  root.style.setProperty("color-scheme", scheme);
  document.querySelector('meta[name="theme-color"]')?.setAttribute("content", themeColor(id, scheme));
}

let systemListenerInstalled = false;

/**
 * Applies the stored theme and scheme to the document before the first
 * render. The first call also follows the system scheme for the rest of the
 * page's life, for as long as the stored preference is not an explicit one.
 */
export function applyInitialTheme(): InitialTheme {
  const theme = storedTheme();
  const schemePreference = storedSchemePreference();
  const query = darkQuery();
  const resolvedScheme = resolveScheme(schemePreference, schemeOf(query));
  applyDocumentTheme(theme, resolvedScheme);

  if (query && !systemListenerInstalled) {
    systemListenerInstalled = true;
    query.addEventListener("change", (event) => {
      // Storage is read again: the preference may have changed since start-up.
      if (readSetting(COLOR_SCHEME_KEY) === "light" || readSetting(COLOR_SCHEME_KEY) === "dark") return;
      applyDocumentTheme(storedTheme(), event.matches ? "dark" : "light");
    });
  }
  return { theme, schemePreference, resolvedScheme };
}


const asked = new Set<string>();
const INTERFACE_FACE = "--tl-typography-interface-body";
const EDITOR_FACES = ["--tl-typography-editor-heading", "--tl-typography-editor-body"];

/**
 * Starts loading the faces of the applied theme's interface text and, when a
 * note will reopen, of its editor's headings and body text, each once. The
 * first layout asks for them only as it meets them: their files then come,
 * and are read, in the middle of the first frame, and until they are in the
 * text shows in a fallback face and is drawn again.
 */
export function loadStartFonts(reopening: boolean): void {
  if (typeof document === "undefined" || !document.fonts) return;
  const style = getComputedStyle(document.documentElement);
  for (const token of [INTERFACE_FACE, ...(reopening ? EDITOR_FACES : [])]) {
    const family = style.getPropertyValue(token).trim();
    if (!family || asked.has(family)) continue;
    asked.add(family);
    document.fonts.load(`1em ${family}`).catch(() => undefined);
  }
}

/**
 * Settles once the faces the editor draws `text` in (its headings' and its
 * body's, in the parts covering the text's characters) are loaded, or
 * could not be.
 */
export function editorFacesLoaded(text: string): Promise<void> {
  if (typeof document === "undefined" || !document.fonts) return Promise.resolve();
  const style = getComputedStyle(document.documentElement);
  const loads = EDITOR_FACES.map((token) => style.getPropertyValue(token).trim())
    .filter((family) => family !== "")
    .map((family) => document.fonts.load(`1em ${family}`, text).catch(() => undefined));
  return Promise.all(loads).then(() => undefined);
}
