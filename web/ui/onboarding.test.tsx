// @vitest-environment jsdom
import { createRoot, Show } from "solid-js";
import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bindDocumentTheme, createAppearanceState, type AppearanceState } from "./appearance";
import { createI18n, localeBackend, type I18nInstance } from "./i18n";
import { I18nProvider } from "./i18n-context";
import { OnboardingScreen } from "./onboarding";

let i18n: I18nInstance;

beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

/** Renders the screen the way the shell does: only while onboarding is not done. */
function mountLikeTheShell(): { state: AppearanceState; dispose: () => void } {
  let state!: AppearanceState;
  let dispose!: () => void;
  createRoot((d) => {
    dispose = d;
    state = createAppearanceState();
    bindDocumentTheme(state);
  });
  render(() => (
    <I18nProvider i18n={i18n}>
      <Show when={!state.onboarded()}>
        <OnboardingScreen
          theme={state.theme()}
          schemePref={state.schemePref()}
          resolvedScheme={state.resolvedScheme()}
          onThemeChange={state.setTheme}
          onSchemePrefChange={state.setSchemePref}
          onContinue={state.completeOnboarding}
        />
      </Show>
    </I18nProvider>
  ));
  return { state, dispose };
}

describe("OnboardingScreen", () => {
  // Only the exact text "true" marks onboarding as done.
  it.each(["TRUE", "1", null])("is shown when the stored flag is %s", (flag) => {
    if (flag !== null) localStorage.setItem("tarnel.onboarded", flag);
    const { dispose } = mountLikeTheShell();
    expect(screen.getByRole("dialog", { name: "Make your writing space yours." })).toBeTruthy();
    dispose();
  });

  it("opens in the stored theme and scheme with their choices marked", () => {
    localStorage.setItem("tarnel.editorTheme", "book");
    localStorage.setItem("tarnel.colorScheme", "dark");
    const { dispose } = mountLikeTheShell();
    expect(document.documentElement.dataset.theme).toBe("book");
    expect(document.documentElement.dataset.scheme).toBe("dark");
    expect(screen.getByRole("radio", { name: /Book/ }).getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector("[data-tarnel-segment-value=dark]")?.getAttribute("data-state")).toBe("checked");
    dispose();
  });

  it("lays out its header, picker, footer and continue button in order", () => {
    const { dispose } = mountLikeTheShell();
    const content = document.querySelector(".onboarding-screen")!;
    expect(content.classList.contains("dialog__content")).toBe(true);
    expect(document.querySelector(".dialog__backdrop")).toBeNull();
    const panel = content.querySelector(".onboarding-panel")!;
    expect([...panel.children].map((child) => child.className)).toEqual([
      "onboarding-header",
      "theme-picker",
      "onboarding-footer",
    ]);
    expect(panel.querySelector(".onboarding-eyebrow")?.textContent).toBe("Welcome to Tarnel");
    expect(panel.querySelector("h1")?.textContent).toBe("Make your writing space yours.");
    const dialog = screen.getByRole("dialog");
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe(
      "Choose a starting point. You can change the theme and appearance anytime in Settings.",
    );
    expect(panel.querySelector(".appearance-label")?.textContent).toBe("Appearance");
    const next = screen.getByRole("button", { name: "Continue" });
    expect(next.className).toContain("onboarding-continue");
    expect(next.hasAttribute("autofocus")).toBe(true);
    dispose();
  });

  it("stays open on Escape and applies choices at once; Continue ends it for good", async () => {
    const { state, dispose } = mountLikeTheShell();
    const dialog = screen.getByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    screen.getByRole("radio", { name: /Mono/ }).click();
    expect(localStorage.getItem("tarnel.editorTheme")).toBe("mono");
    expect(document.documentElement.dataset.theme).toBe("mono");
    expect(localStorage.getItem("tarnel.onboarded")).toBeNull();
    screen.getByRole("button", { name: "Continue" }).click();
    expect(state.onboarded()).toBe(true);
    expect(localStorage.getItem("tarnel.onboarded")).toBe("true");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    dispose();
  });
});
