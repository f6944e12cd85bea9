/**
 * The application bundle's entry. It applies the stored theme before the
 * first paint, loads the texts and mounts the application; until the full
 * application shell lands, a placeholder screen stands in for it.
 */
import "../ui/design-system.css";
import { render } from "solid-js/web";
import { isDesktopShell } from "../platform/core";
import { confirmQuit, frontendReady, onRequestQuit } from "../platform/shell";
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
    // Nothing is open to flush yet, so a quit is confirmed at once; without
    // this the shell would hold every quit request forever.
    await onRequestQuit(() => void confirmQuit());
    const pending = await frontendReady();
    if (pending.some((action) => action.action === "request-quit")) await confirmQuit();
  }
}
