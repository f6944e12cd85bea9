/**
 * The application bundle's entry: applies the stored theme before anything
 * is drawn, loads the texts and mounts `App`.
 */
import "../ui/design-system.css";
import { render } from "solid-js/web";
import { applyInitialTheme, createI18n, I18nProvider, localeBackend } from "../ui";
import { App } from "./app";
import { startMark } from "./startup";

/** Resolves once `App` has rendered; rejects when the theme, the texts or the first render fail. */
export async function mountDesktopApp(root: HTMLElement): Promise<void> {
  startMark("app-loaded");
  applyInitialTheme();
  const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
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
