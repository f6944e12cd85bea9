/**
 * Applying the editor theme and colour scheme to the document: once at
 * start-up before anything is drawn, and afterwards through the reactive
 * appearance state that settings and onboarding change.
 */
import { createEffect, createMemo, createSignal, onCleanup, type Accessor } from "solid-js";
import {
  applyDocumentTheme,
  darkQuery,
  resolveScheme,
  schemeOf,
  storedSchemePreference,
  storedTheme,
} from "./initial-theme";
import { COLOR_SCHEME_KEY, EDITOR_THEME_KEY, ONBOARDED_KEY, readSetting, writeSetting } from "./settings";
import type { ColorScheme, EditorThemeId, SchemePreference } from "./themes";

export { applyDocumentTheme, applyInitialTheme, loadStartFonts, type InitialTheme } from "./initial-theme";

export interface AppearanceState {
  theme: Accessor<EditorThemeId>;
  setTheme: (theme: EditorThemeId) => void;
  schemePref: Accessor<SchemePreference>;
  setSchemePref: (pref: SchemePreference) => void;
  resolvedScheme: Accessor<ColorScheme>;
  onboarded: Accessor<boolean>;
  completeOnboarding: () => void;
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
