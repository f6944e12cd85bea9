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
  loadStartFonts,
  localeModulePath,
  localeModules,
} from "../ui";
import commonTexts from "../locales/en/common.json";
import desktopTexts from "../locales/en/desktop.json";
import { startLibraryEarly } from "../library/early";
import { App, loadTestHooks } from "./shell";
import { earlyScreenShown, expectReopenedNote } from "./editor";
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

/** Resolves once `App` has rendered; rejects when the theme, the texts or the first render fail. */
export async function mountDesktopApp(root: HTMLElement): Promise<void> {
  startMark("app-loaded");
  // The start page has usually done these already (web/early.ts); each is done once. When a note will reopen,
  // its editor's faces are fetched too, but not its code: run meanwhile, that would hold up the note's first
  // screen (the editor surface loads it).
  const early = startLibraryEarly();
  const reopening = early.state?.active !== undefined;
  applyInitialTheme();
  loadStartFonts(reopening);
  if (reopening) expectReopenedNote();
  const texts = createI18n({ lng: "en", ns: ["common", "desktop"], backend: startTexts });
  const i18n = await texts;
  await loadTestHooks();
  // The render is one long task: a first screen the start page drew is painted before it, not after.
  await earlyScreenShown();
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
