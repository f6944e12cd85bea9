/**
 * The application bundle's entry. It applies the stored theme before the
 * first paint, loads the texts and mounts the application; until the full
 * application shell lands, a placeholder screen stands in for it.
 */
import "../ui/design-system.css";
import { render } from "solid-js/web";
import { invoke, isDesktopShell } from "../platform/core";
import { applyInitialTheme, bindDocumentTheme, createAppearanceState, createI18n, I18nProvider, localeBackend } from "../ui";

function App() {
  bindDocumentTheme(createAppearanceState());
  return (
    <main class="placeholder" data-testid="placeholder">
      <h1>Tarnel</h1>
      <p>Local-first visual Markdown notes</p>
    </main>
  );
}

export async function mountDesktopApp(root: HTMLElement): Promise<void> {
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
  if (isDesktopShell()) {
    await invoke<unknown[]>("frontend_ready");
  }
}
