/**
 * The application bundle's entry. For now it mounts a placeholder screen and
 * reports ready to the shell; the full application shell replaces it.
 */
import { render } from "solid-js/web";
import { invoke, isDesktopShell } from "../platform/core";

export async function mountDesktopApp(root: HTMLElement): Promise<void> {
  render(
    () => (
      <main class="placeholder" data-testid="placeholder">
        <h1>Tarnel</h1>
        <p>Local-first visual Markdown notes</p>
      </main>
    ),
    root,
  );
  document.documentElement.dataset.tarnelMounted = "true";
  if (isDesktopShell()) {
    await invoke<unknown[]>("frontend_ready");
  }
}
