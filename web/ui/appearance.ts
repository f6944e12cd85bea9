/**
 * Applying the editor theme and colour scheme to the document: once at
 * start-up before anything is drawn, and afterwards through the reactive
 * appearance state that settings and onboarding change.
 */
import { createEffect, createMemo, createSignal, onCleanup, type Accessor } from "solid-js";
import { COLOR_SCHEME_KEY, EDITOR_THEME_KEY, ONBOARDED_KEY, readSetting, writeSetting } from "./settings";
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

export interface AppearanceState {
  theme: Accessor<EditorThemeId>;
  setTheme: (theme: EditorThemeId) => void;
  schemePref: Accessor<SchemePreference>;
  setSchemePref: (pref: SchemePreference) => void;
  resolvedScheme: Accessor<ColorScheme>;
  onboarded: Accessor<boolean>;
  completeOnboarding: () => void;
}

function storedTheme(): EditorThemeId {
  const value = readSetting(EDITOR_THEME_KEY);
  return isEditorThemeId(value) ? value : defaultEditorTheme;
}

function storedSchemePreference(): SchemePreference {
  const value = readSetting(COLOR_SCHEME_KEY);
  return isSchemePreference(value) ? value : defaultSchemePreference;
}

function darkQuery(): MediaQueryList | null {
  if (typeof globalThis.matchMedia !== "function") return null;
  try {
    return globalThis.matchMedia(DARK_QUERY);
  } catch {
    return null;
  }
}

function resolveScheme(pref: SchemePreference, systemScheme: ColorScheme): ColorScheme {
  return pref === "auto" ? systemScheme : pref;
}

function schemeOf(query: MediaQueryList | null): ColorScheme {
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

/**
 * The reactive appearance state. Must be created inside a reactive owner:
 * the system-scheme listener is removed when that owner is disposed.
 */
export function createAppearanceState(): AppearanceState {
  const [theme, setThemeValue] = createSignal<EditorThemeId>(storedTheme());
  const [schemePref, setSchemePrefValue] = createSignal<SchemePreference>(storedSchemePreference());
  const [onboarded, setOnboarded] = createSignal(readSetting(ONBOARDED_KEY) === "true");

  const query = darkQuery();
  const [systemScheme, setSystemScheme] = createSignal<ColorScheme>(schemeOf(query));
  if (query) {
    const onChange = (event: MediaQueryListEvent): void => {
      setSystemScheme(event.matches ? "dark" : "light");
    };
    query.addEventListener("change", onChange);
    onCleanup(() => query.removeEventListener("change", onChange));
  }

  const resolvedScheme = createMemo(() => resolveScheme(schemePref(), systemScheme()));

  return {
    theme,
    setTheme(id) {
      setThemeValue(() => id);
      writeSetting(EDITOR_THEME_KEY, id);
    },
    schemePref,
    setSchemePref(pref) {
      setSchemePrefValue(() => pref);
      writeSetting(COLOR_SCHEME_KEY, pref);
    },
    resolvedScheme,
    onboarded,
    completeOnboarding() {
      setOnboarded(true);
      writeSetting(ONBOARDED_KEY, "true");
    },
  };
}

/** Keeps the document's theme attributes and theme colour in step with the state. */
export function bindDocumentTheme(state: AppearanceState): void {
  createEffect(() => applyDocumentTheme(state.theme(), state.resolvedScheme()));
}
