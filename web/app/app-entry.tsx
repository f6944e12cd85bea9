/**
 * The application bundle's entry: applies the stored theme before anything
 * is drawn, loads the texts and mounts `App`.
 */
import "../ui/design-system.css";
import { render } from "solid-js/web";
import { applyInitialTheme, createI18n, I18nProvider, localeBackend } from "../ui";
import { LIBRARY_STORAGE_KEY, parseLibraryState } from "../library";
import { App, loadTestHooks } from "./shell";
import { expectReopenedNote } from "./editor";
import { startMark } from "./workspace";

/** Whether the stored library names an open note; read only, the library store loads it. */
function noteWillReopen(): boolean {
  try {
    const text = localStorage.getItem(LIBRARY_STORAGE_KEY);
    return !!text && parseLibraryState(text)?.active !== undefined;
  } catch {
    return false;
  }
}

/**
 * Starts loading the faces of the applied theme's editor headings and body
 * text. The reopened note's first layout asks for them only once its editor
 * has mounted, and until they arrive its text shows in a fallback face.
 */
function loadEditorFonts(): void {
  if (typeof document === "undefined" || !document.fonts) return;
  const style = getComputedStyle(document.documentElement);
  for (const token of ["--tl-typography-editor-heading", "--tl-typography-editor-body"]) {
    const family = style.getPropertyValue(token).trim();
    if (family) document.fonts.load(`1em ${family}`).catch(() => undefined);
  }
}

/** Resolves once `App` has rendered; rejects when the theme, the texts or the first render fail. */
export async function mountDesktopApp(root: HTMLElement): Promise<void> {
  startMark("app-loaded");
  // A note will reopen: its editor's faces are fetched while the texts load and the workspace mounts. Its
  // code is not: run meanwhile, it would hold up the note's first screen (the editor surface loads it).
  const reopening = noteWillReopen();
  applyInitialTheme();
  if (reopening) {
    loadEditorFonts();
    expectReopenedNote();
  }
  const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
  await loadTestHooks();
  render(
    () => (
      <I18nProvider i18n={i18n}>
        <App />
      </I18nProvider>
    ),
    root,
  );
  document.documentElement.dataset.tarnelMounted = "true";
}
