/**
 * Loading and mounting the application from the start page, and the failure
 * screen that replaces the page when that fails. Nothing here may come from
 * the application bundle: the screen has to work when that bundle, its
 * texts or its style sheet could not be loaded.
 */
export interface StartupOptions {
  root: HTMLElement;
  loadApp: () => Promise<{ mountDesktopApp: (root: HTMLElement) => Promise<void> }>;
  reload: () => void;
  quit: () => Promise<unknown>;
  logError?: (message: string, error: unknown) => void;
  /** Called before the failure screen replaces the page. */
  onFailure?: () => void;
}

function log(options: StartupOptions, message: string, error: unknown): void {
  (options.logError ?? ((text, cause) => console.error(text, cause)))(message, error);
}

export function createStartupButton(label: string, className: string, onClick: () => void): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = label;
  button.setAttribute("class", className);
  button.addEventListener("click", onClick);
  return button;
}

export function showStartupFailure(options: StartupOptions, error: unknown): void {
  const { root } = options;
  root.replaceChildren();
  const main = document.createElement("main");
  main.className = "startup-failure-shell";
  const section = document.createElement("section");
  section.className = "startup-failure";
  section.setAttribute("role", "alert");
  section.setAttribute("aria-labelledby", "startup-failure-title");
  const heading = document.createElement("h1");
  heading.id = "startup-failure-title";
  heading.textContent = "Tarnel couldn\u2019t start";
  const detail = document.createElement("p");
  detail.textContent = "Your notes are unchanged. Retry startup, or quit Tarnel and open it again.";
  const actions = document.createElement("div");
  actions.className = "startup-failure-actions";
  actions.append(
    createStartupButton("Retry", "startup-button startup-button-secondary", () => options.reload()),
    createStartupButton("Quit Tarnel", "startup-button startup-button-primary", () => {
      options.quit().catch((quitError: unknown) => log(options, "Tarnel could not quit after startup failure.", quitError));
    }),
  );
  section.append(heading, detail, actions);
  main.append(section);
  root.append(main);
  log(options, "Tarnel failed to start.", error);
}

export async function bootDesktopApp(options: StartupOptions): Promise<void> {
  try {
    const app = await options.loadApp();
    await app.mountDesktopApp(options.root);
  } catch (error) {
    options.onFailure?.();
    showStartupFailure(options, error);
  }
}
