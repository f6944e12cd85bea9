import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { GENERATED_DIR, THEME_TOKENS_FILE } from "./build/stylesheets";
import { editorThemes, feedbackColors, themePalettes, type ColorScheme, type EditorThemeId } from "./themes";
import {
  buildThemeTokens,
  themeColor,
  themeTokens,
  tokenDeclarations,
  tokenPaths,
  tokenPropertyName,
  type DesignTokens,
} from "./tokens";

const repoRoot = fileURLToPath(new URL("../../", import.meta.url));
const pairs = editorThemes.flatMap(({ id }) => (["light", "dark"] as const).map((scheme) => [id, scheme] as const));

function leafPaths(node: unknown, prefix: string[] = []): string[] {
  if (typeof node !== "object" || node === null) return [prefix.join(".")];
  return Object.entries(node).flatMap(([key, value]) => leafPaths(value, [...prefix, key]));
}

function value(tokens: DesignTokens, property: string): string | undefined {
  return tokenDeclarations(tokens).find(([name]) => name === property)?.[1];
}

describe("design tokens", () => {
  it("declares 92 distinct properties covering exactly the leaves of every token set", () => {
    const names = tokenPaths.map(tokenPropertyName);
    expect(names).toHaveLength(92);
    expect(new Set(names).size).toBe(92);
    const declared = tokenPaths.map((path) => path.join(".")).sort();
    for (const [theme, scheme] of pairs) {
      expect(leafPaths(themeTokens[theme][scheme]).sort()).toEqual(declared);
    }
  });

  it("names properties by kebab-cased path segments", () => {
    expect(tokenPropertyName(["color", "accent", "subtleHover"])).toBe("--tl-color-accent-subtle-hover");
    expect(tokenPropertyName(["zIndex", "toast"])).toBe("--tl-z-index-toast");
    expect(tokenPropertyName(["space", "16"])).toBe("--tl-space-16");
    const names = tokenPaths.map(tokenPropertyName);
    expect(names.slice(0, 3)).toEqual([
      "--tl-color-background-canvas",
      "--tl-color-background-surface",
      "--tl-color-background-elevated",
    ]);
    // The code font sits between the editor fonts and the editor measures.
    expect(names.slice(37, 41)).toEqual([
      "--tl-typography-editor-body",
      "--tl-typography-editor-heading",
      "--tl-typography-code",
      "--tl-typography-editor-font-size",
    ]);
    expect(names.at(-1)).toBe("--tl-editor-checkbox-radius");
  });

  // Values that differ by scheme or are derived rather than copied.
  it.each([
    ["tech", "dark", "--tl-color-background-canvas", "#090909"],
    ["tech", "dark", "--tl-color-foreground-on-accent", "#090909"],
    ["tech", "light", "--tl-color-foreground-on-accent", "#ffffff"],
    ["book", "dark", "--tl-color-background-scrim", "rgba(0, 0, 0, 0.68)"],
    ["book", "light", "--tl-color-background-scrim", "rgba(20, 18, 16, 0.46)"],
    ["editorial", "light", "--tl-color-border-danger", "#a33b32"],
    ["editorial", "light", "--tl-color-interaction-selected", "#eee3df"],
    ["editorial", "light", "--tl-elevation-raised", "0 3px 14px rgba(63, 52, 43, 0.14)"],
    ["mono", "dark", "--tl-elevation-overlay", "0 12px 36px rgba(0, 0, 0, 0.42)"],
    ["mono", "light", "--tl-editor-check", "#3f716b"],
    ["book", "light", "--tl-typography-editor-font-size", "17px"],
    ["tech", "light", "--tl-typography-editor-body", `"Geist Variable", sans-serif`],
    ["tech", "light", "--tl-typography-interface-caption", `"Inter Variable", ui-sans-serif, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif`],
    ["mono", "light", "--tl-typography-editor-heading", `"IBM Plex Mono", monospace`],
    ["book", "dark", "--tl-editor-checkbox-radius", "5px"],
    ["tech", "dark", "--tl-space-12", "3rem"],
    ["tech", "dark", "--tl-motion-easing", "cubic-bezier(0.2, 0, 0, 1)"],
    ["tech", "dark", "--tl-color-interaction-disabled-opacity", "0.44"],
  ] as const)("%s %s gives %s = %s", (theme, scheme, property, expected) => {
    expect(value(themeTokens[theme][scheme], property)).toBe(expected);
  });

  it.each([
    ["tech", "0.16em", "calc(1.68 + 0.04)"],
    ["editorial", "0.16em", "calc(1.7 + 0.04)"],
    ["book", "0.16em", "calc(1.75 + 0.04)"],
    ["mono", "0.06em", "calc(1.72 + 0.06)"],
  ] as const)("spaces %s task rows by %s with line height %s in both schemes", (theme, spacing, lineHeight) => {
    for (const scheme of ["light", "dark"] as const) {
      expect(themeTokens[theme][scheme].editor.taskSpacing).toBe(spacing);
      expect(themeTokens[theme][scheme].editor.taskLineHeight).toBe(lineHeight);
    }
  });

  it.each([
    ["tech", "#f0f0f0", "#090909"],
    ["editorial", "#ede9e3", "#141210"],
    ["book", "#e9e9e2", "#0f1110"],
    ["mono", "#e7ebea", "#0b0d0d"],
  ] as const)("gives %s the theme colours %s and %s", (theme, light, dark) => {
    expect(themeColor(theme, "light")).toBe(light);
    expect(themeColor(theme, "dark")).toBe(dark);
  });
});

describe("generated token style sheet", () => {
  const text = readFileSync(`${repoRoot}/${GENERATED_DIR}/${THEME_TOKENS_FILE}`, "utf8");
  const blocks = [...text.matchAll(/([^{}]+)\{([^}]*)\}/g)].map((match) => ({
    selector: match[1]!.replace(/\/\*.*?\*\//gs, "").trim(),
    declarations: match[2]!
      .split(";")
      .map((line) => line.trim())
      .filter(Boolean)
      .map((line) => {
        const colon = line.indexOf(":");
        return [line.slice(0, colon), line.slice(colon + 1).trim()];
      }),
  }));

  it("holds the :root block, then one block per pair in catalogue order", () => {
    expect(blocks.map((block) => block.selector)).toEqual([
      ":root",
      ...pairs.map(([theme, scheme]) => `[data-theme="${theme}"][data-scheme="${scheme}"]`),
    ]);
  });

  it("declares the same properties in the same order in every block", () => {
    const names = tokenPaths.map(tokenPropertyName);
    for (const block of blocks) expect(block.declarations.map(([name]) => name)).toEqual(names);
  });

  it("matches buildThemeTokens for every pair, with the mono task measures", () => {
    const expected = (theme: EditorThemeId, scheme: ColorScheme): string[][] => {
      const tokens = buildThemeTokens(themePalettes[theme][scheme], feedbackColors[theme][scheme]);
      if (theme === "mono") {
        tokens.editor.taskSpacing = "0.06em";
        tokens.editor.taskLineHeight = "calc(1.72 + 0.06)";
      }
      return tokenDeclarations(tokens);
    };
    expect(blocks[0]!.declarations).toEqual(expected("editorial", "light"));
    pairs.forEach(([theme, scheme], index) => {
      expect(blocks[index + 1]!.declarations).toEqual(expected(theme, scheme));
    });
  });
});
