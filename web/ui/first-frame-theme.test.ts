// @vitest-environment jsdom
// The start page's first-frame script reads the stored theme on its own,
// before any module code; the application then applies its own reading. Where
// the two differ the page changes look right after its first frame.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { editorThemes } from "./themes";

const SCRIPT = readFileSync(join(import.meta.dirname, "first-frame-theme.js"), "utf8");

function rootTheme() {
  const root = document.documentElement;
  return { theme: root.getAttribute("data-theme"), scheme: root.getAttribute("data-scheme"), colorScheme: root.style.getPropertyValue("color-scheme") };
}

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.removeAttribute("data-scheme");
  document.documentElement.removeAttribute("style");
  delete (window as { matchMedia?: unknown }).matchMedia;
  vi.resetModules();
});

const THEMES = [null, "", "nonsense", "Editorial", ...editorThemes.map((theme) => theme.id)];
const SCHEMES = [null, "", "auto", "light", "dark", "Dark", "sepia"];

describe("the first-frame theme script", () => {
  it("puts on the root what the application applies after it, for every stored theme, scheme and system scheme", async () => {
    for (const systemDark of [false, true, undefined]) {
      for (const theme of THEMES) {
        for (const scheme of SCHEMES) {
          if (theme === null) localStorage.removeItem("tarnel.editorTheme");
          else localStorage.setItem("tarnel.editorTheme", theme);
          if (scheme === null) localStorage.removeItem("tarnel.colorScheme");
          else localStorage.setItem("tarnel.colorScheme", scheme);
          // undefined: an engine without matchMedia.
          if (systemDark === undefined) delete (window as { matchMedia?: unknown }).matchMedia;
          else window.matchMedia = vi.fn(() => ({ matches: systemDark, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList);
          new Function(SCRIPT)();
          const early = rootTheme();
          document.documentElement.removeAttribute("data-theme");
          document.documentElement.removeAttribute("data-scheme");
          vi.resetModules();
          const { applyInitialTheme } = await import("./initial-theme");
          applyInitialTheme();
          expect(early, `theme ${theme}, scheme ${scheme}, system dark ${systemDark}`).toEqual(rootTheme());
        }
      }
    }
  });
});
