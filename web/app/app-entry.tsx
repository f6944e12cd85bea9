/**
 * The application bundle's entry: applies the stored theme before anything
 * is drawn, loads the texts and mounts `App`.
 */
import "../ui/design-system.css";
import { render } from "solid-js/web";
import {
  applyInitialTheme,
  createI18n,
  createLocaleBackend,
  I18nProvider,
  localeModulePath,
  localeModules,
} from "../ui";
import commonTexts from "../locales/en/common.json";
import desktopTexts from "../locales/en/desktop.json";
import { LIBRARY_STORAGE_KEY, notePath, parseLibraryState, WATCH_DELAY_MS, type LibraryState } from "../library";
import { readTextEarly, watchEarly } from "../platform/fs";
import { App, loadTestHooks } from "./shell";
import { expectReopenedNote } from "./editor";
import { startMark } from "./workspace";

/**
 * The texts of the language every start begins in come with this chunk: loaded on demand, they were asked
 * for only once it had run, one round trip to the shell more before the first render. Other languages
 * still load on demand.
 */
const startTexts = createLocaleBackend({
  ...localeModules,
  [localeModulePath("en", "common")]: () => Promise.resolve({ default: commonTexts }),
  [localeModulePath("en", "desktop")]: () => Promise.resolve({ default: desktopTexts }),
});

/** The stored library, read only: the library store loads it. */
function storedLibrary(): LibraryState | undefined {
  try {
    const text = localStorage.getItem(LIBRARY_STORAGE_KEY);
    return text ? parseLibraryState(text) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Sends the library's watches and, once its source is watched, the
 * reopened note's read, as the library store will make them: their answers
 * wait for it while the rest of the page loads and renders.
 */
function startLibraryEarly(state: LibraryState): void {
  const watched = new Map<string, Promise<void>>();
  for (const source of state.sources) {
    const started = watchEarly(source.path, { recursive: source.kind === "folder", delayMs: WATCH_DELAY_MS });
    started.catch(() => undefined);
    watched.set(source.id, started);
  }
  const active = state.active;
  const source = active && state.sources.find((candidate) => candidate.id === active.sourceId);
  const after = source && watched.get(source.id);
  if (!active || !source || !after) return;
  after.then(() => startMark("early-watch"), () => undefined);
  try {
    readTextEarly(notePath(source, active.relativePath), after).then(() => startMark("early-read"), () => undefined);
  } catch {
    // A path the library refuses is refused again, in its words, when it opens the note.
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
  const library = storedLibrary();
  if (library) startLibraryEarly(library);
  const reopening = library?.active !== undefined;
  applyInitialTheme();
  if (reopening) {
    loadEditorFonts();
    expectReopenedNote();
  }
  const texts = createI18n({ lng: "en", ns: ["common", "desktop"], backend: startTexts });
  const i18n = await texts;
  await loadTestHooks();
  render(
    () => (
      <I18nProvider i18n={i18n}>
        <App />
      </I18nProvider>
    ),
    root,
  );
  startMark("rendered");
  document.documentElement.dataset.tarnelMounted = "true";
}
