// @vitest-environment jsdom
import { createRoot, createSignal, type JSX } from "solid-js";
import { cleanup, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bindDocumentTheme, createAppearanceState, type AppearanceState } from "./appearance";
import { createI18n, localeBackend, type I18nInstance } from "./i18n";
import { I18nProvider } from "./i18n-context";
import { ColorSchemeControl, ThemePicker } from "./theme-controls";
import type { EditorThemeId } from "./themes";

let i18n: I18nInstance;
let systemDark = false;

beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

beforeEach(() => {
  localStorage.clear();
  systemDark = false;
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: systemDark && query.includes("dark"),
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function withTexts(ui: () => JSX.Element) {
  return render(() => <I18nProvider i18n={i18n}>{ui()}</I18nProvider>);
}

describe("ThemePicker", () => {
  it("shows the four themes in order, each in its own theme and the resolved scheme", () => {
    const onChange = vi.fn();
    const [theme, setTheme] = createSignal<EditorThemeId>("book");
    withTexts(() => <ThemePicker theme={theme()} resolvedScheme="dark" onChange={onChange} />);
    const group = screen.getByRole("radiogroup", { name: "Editor theme" });
    const cards = [...group.querySelectorAll<HTMLButtonElement>("button.theme-card")];
    expect(cards.map((card) => card.querySelector("strong")?.textContent)).toEqual(["Tech", "Editorial", "Book", "Mono"]);
    expect(cards.map((card) => card.dataset.theme)).toEqual(["tech", "editorial", "book", "mono"]);
    expect(cards.every((card) => card.dataset.scheme === "dark" && card.type === "button")).toBe(true);
    expect(cards.map((card) => card.getAttribute("aria-checked"))).toEqual(["false", "false", "true", "false"]);
    expect(cards.map((card) => card.classList.contains("selected"))).toEqual([false, false, true, false]);
    expect(cards[0]!.querySelector(".theme-card-preview")?.getAttribute("aria-hidden")).toBe("true");
    expect(cards[0]!.querySelector(".theme-card-heading")?.textContent).toBe("A quiet thought");
    expect(cards[0]!.querySelectorAll(".theme-card-lines > i")).toHaveLength(3);
    cards[3]!.click();
    expect(onChange).toHaveBeenCalledWith("mono");
    setTheme("mono");
    expect(cards[3]!.getAttribute("aria-checked")).toBe("true");
    expect(cards[2]!.classList.contains("selected")).toBe(false);
  });
});

describe("ColorSchemeControl", () => {
  it("offers Light, Dark and System and drives the appearance state", async () => {
    let state!: AppearanceState;
    let dispose!: () => void;
    systemDark = true;
    createRoot((d) => {
      dispose = d;
      state = createAppearanceState();
      bindDocumentTheme(state);
    });
    const { container } = withTexts(() => <ColorSchemeControl value={state.schemePref()} onChange={state.setSchemePref} />);
    expect(screen.getByText("Appearance").className).toContain("segmented-control__label");
    const values = [...container.querySelectorAll("[data-tarnel-segment-value]")].map((item) => [
      item.getAttribute("data-tarnel-segment-value"),
      item.textContent,
    ]);
    expect(values).toEqual([
      ["light", "Light"],
      ["dark", "Dark"],
      ["auto", "System"],
    ]);
    expect(document.documentElement.dataset.scheme).toBe("dark");
    container.querySelector<HTMLInputElement>("[data-tarnel-segment-value=light] input")!.click();
    await waitFor(() => expect(localStorage.getItem("tarnel.colorScheme")).toBe("light"));
    expect(document.documentElement.dataset.scheme).toBe("light");
    // Back to the system's (dark) scheme.
    container.querySelector<HTMLInputElement>("[data-tarnel-segment-value=auto] input")!.click();
    await waitFor(() => expect(localStorage.getItem("tarnel.colorScheme")).toBe("auto"));
    expect(document.documentElement.dataset.scheme).toBe("dark");
    dispose();
  });
});
