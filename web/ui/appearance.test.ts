// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (event: { matches: boolean }) => void;

/** A controllable "(prefers-color-scheme: dark)" query. */
function installSystemScheme(dark: boolean) {
  const listeners = new Set<Listener>();
  const query = {
    matches: dark,
    media: "(prefers-color-scheme: dark)",
    addEventListener: vi.fn((_type: string, listener: Listener) => listeners.add(listener)),
    removeEventListener: vi.fn((_type: string, listener: Listener) => listeners.delete(listener)),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    query,
    listeners,
    change(nowDark: boolean) {
      query.matches = nowDark;
      for (const listener of [...listeners]) listener({ matches: nowDark });
    },
  };
}

const root = document.documentElement;

function documentTheme() {
  return {
    theme: root.getAttribute("data-theme"),
    scheme: root.getAttribute("data-scheme"),
    colorScheme: root.style.getPropertyValue("color-scheme"),
    themeColor: document.querySelector('meta[name="theme-color"]')?.getAttribute("content"),
  };
}

// The start-up listener is installed once per page; a fresh module is a fresh
// page. Solid is reloaded with it, so roots come from the same instance.
async function freshAppearance() {
  vi.resetModules();
  const { createRoot } = await import("solid-js");
  return { createRoot, ...(await import("./appearance")) };
}

const warn = console.warn;

beforeEach(() => {
  // Reloading the module graph reloads Solid too, which Solid warns about.
  vi.spyOn(console, "warn").mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).includes("multiple instances of Solid")) warn(...args);
  });
  localStorage.clear();
  root.removeAttribute("data-theme");
  root.removeAttribute("data-scheme");
  root.removeAttribute("style");
  document.head.innerHTML = '<meta name="theme-color" content="#ede9e3">';
});

afterEach(() => {
  vi.restoreAllMocks();
  delete (window as { matchMedia?: unknown }).matchMedia;
});

describe("applyInitialTheme", () => {
  it.each([
    [false, "light", "#ede9e3"],
    [true, "dark", "#141210"],
  ])("themes an empty storage as editorial in the system scheme (dark %s)", async (dark, scheme, color) => {
    installSystemScheme(dark);
    const { applyInitialTheme } = await freshAppearance();
    expect(applyInitialTheme()).toEqual({ theme: "editorial", schemePreference: "auto", resolvedScheme: scheme });
    expect(documentTheme()).toEqual({ theme: "editorial", scheme, colorScheme: scheme, themeColor: color });
  });

  it("keeps a stored explicit scheme when the system scheme changes", async () => {
    const system = installSystemScheme(false);
    localStorage.setItem("tarnel.colorScheme", "dark");
    const { applyInitialTheme } = await freshAppearance();
    applyInitialTheme();
    expect(documentTheme().scheme).toBe("dark");
    system.change(true);
    system.change(false);
    expect(documentTheme().scheme).toBe("dark");
  });

  it("treats an unknown stored scheme as auto, following system changes", async () => {
    const system = installSystemScheme(false);
    localStorage.setItem("tarnel.colorScheme", "purple");
    localStorage.setItem("tarnel.editorTheme", "book");
    const { applyInitialTheme } = await freshAppearance();
    expect(applyInitialTheme().schemePreference).toBe("auto");
    system.change(true);
    expect(documentTheme()).toEqual({ theme: "book", scheme: "dark", colorScheme: "dark", themeColor: "#0f1110" });
  });

  it("reads storage again on a system change", async () => {
    const system = installSystemScheme(false);
    const { applyInitialTheme } = await freshAppearance();
    applyInitialTheme();
    localStorage.setItem("tarnel.editorTheme", "nonsense");
    system.change(true);
    expect(documentTheme().theme).toBe("editorial");
    localStorage.setItem("tarnel.editorTheme", "tech");
    localStorage.setItem("tarnel.colorScheme", "light");
    system.change(false);
    expect(documentTheme()).toMatchObject({ theme: "editorial", scheme: "dark" });
  });

  it("falls back to editorial for an unknown stored theme and colours mono dark #0b0d0d", async () => {
    installSystemScheme(true);
    localStorage.setItem("tarnel.editorTheme", "solarized");
    const { applyInitialTheme } = await freshAppearance();
    expect(applyInitialTheme().theme).toBe("editorial");
    localStorage.setItem("tarnel.editorTheme", "mono");
    applyInitialTheme();
    expect(documentTheme().themeColor).toBe("#0b0d0d");
    expect(localStorage.getItem("tarnel.editorTheme")).toBe("mono");
  });

  it("installs the system listener only once per page", async () => {
    const system = installSystemScheme(false);
    const { applyInitialTheme } = await freshAppearance();
    applyInitialTheme();
    applyInitialTheme();
    expect(system.query.addEventListener).toHaveBeenCalledTimes(1);
  });

  it("resolves auto to light without media queries and themes a page without a theme-colour tag", async () => {
    document.head.innerHTML = "";
    const { applyInitialTheme } = await freshAppearance();
    expect(applyInitialTheme().resolvedScheme).toBe("light");
    expect(documentTheme()).toMatchObject({ theme: "editorial", scheme: "light", themeColor: undefined });
  });

  it("behaves as empty storage when storage throws", async () => {
    installSystemScheme(true);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { applyInitialTheme } = await freshAppearance();
    expect(applyInitialTheme()).toEqual({ theme: "editorial", schemePreference: "auto", resolvedScheme: "dark" });
  });
});

describe("appearance state", () => {
  it("reads the stored settings and resolves auto to the system scheme", async () => {
    const system = installSystemScheme(false);
    localStorage.setItem("tarnel.editorTheme", "tech");
    localStorage.setItem("tarnel.onboarded", "true");
    const { createRoot, createAppearanceState } = await freshAppearance();
    createRoot((dispose) => {
      const state = createAppearanceState();
      expect([state.theme(), state.schemePref(), state.resolvedScheme(), state.onboarded()]).toEqual([
        "tech",
        "auto",
        "light",
        true,
      ]);
      system.change(true);
      expect(state.resolvedScheme()).toBe("dark");
      state.setSchemePref("light");
      expect(state.resolvedScheme()).toBe("light");
      dispose();
    });
    expect(system.listeners.size).toBe(0);
  });

  it.each([["yes"], ["TRUE"], [null]])("is not onboarded when the flag reads %s", async (stored) => {
    installSystemScheme(false);
    if (stored !== null) localStorage.setItem("tarnel.onboarded", stored);
    const { createRoot, createAppearanceState } = await freshAppearance();
    createRoot((dispose) => {
      expect(createAppearanceState().onboarded()).toBe(false);
      dispose();
    });
  });

  it("persists every change and keeps the in-memory state when storage refuses writes", async () => {
    installSystemScheme(false);
    const { createRoot, createAppearanceState } = await freshAppearance();
    createRoot((dispose) => {
      const state = createAppearanceState();
      state.setTheme("mono");
      state.setSchemePref("dark");
      state.completeOnboarding();
      expect(localStorage.getItem("tarnel.editorTheme")).toBe("mono");
      expect(localStorage.getItem("tarnel.colorScheme")).toBe("dark");
      expect(localStorage.getItem("tarnel.onboarded")).toBe("true");

      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new Error("quota");
      });
      state.setTheme("book");
      expect(state.theme()).toBe("book");
      expect(localStorage.getItem("tarnel.editorTheme")).toBe("mono");
      dispose();
    });
  });

  it("binds theme and resolved scheme to the document in the same turn", async () => {
    const system = installSystemScheme(false);
    const { createRoot, createAppearanceState, bindDocumentTheme } = await freshAppearance();
    const [state, dispose] = createRoot((dispose) => {
      const state = createAppearanceState();
      bindDocumentTheme(state);
      return [state, dispose] as const;
    });
    expect(documentTheme()).toEqual({ theme: "editorial", scheme: "light", colorScheme: "light", themeColor: "#ede9e3" });
    state.setTheme("tech");
    system.change(true);
    expect(documentTheme()).toEqual({ theme: "tech", scheme: "dark", colorScheme: "dark", themeColor: "#090909" });
    // An id outside the catalogue themes the document as the default theme.
    state.setTheme("sepia" as never);
    expect(documentTheme()).toMatchObject({ theme: "editorial", themeColor: "#141210" });
    dispose();
  });
});
