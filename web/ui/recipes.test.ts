import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  absoluteCenter,
  alert,
  button,
  dialog,
  input,
  menu,
  progress,
  segmentedControl,
  switchControl,
} from "./generated/styled-system/recipes";
import { configRecipes } from "./recipes/config-recipes";
import { controlRecipes } from "./recipes/control-recipes";
import { overlayRecipes } from "./recipes/overlay-recipes";

const classes = (list: string) => list.split(" ").sort();

describe("recipe class names", () => {
  it("gives a button without properties its class and the default variant classes only", () => {
    expect(classes(button())).toEqual(["button", "button--size_md", "button--variant_primary"]);
  });

  it.each([
    [{ variant: undefined, size: "sm" }, ["button", "button--size_sm", "button--variant_primary"]],
    [{ size: "huge" }, ["button", "button--size_huge", "button--variant_primary"]],
    [{ size: "a b" }, ["button", "button--size_a_b", "button--variant_primary"]],
    [{ variant: "quiet", size: "2xs" }, ["button", "button--size_2xs", "button--variant_quiet"]],
  ])("maps %j to its classes", (props, expected) => {
    expect(classes(button(props as Parameters<typeof button>[0]))).toEqual(expected);
  });

  it("names the renamed recipes by their class names", () => {
    expect(classes(absoluteCenter())).toEqual(["absolute-center", "absolute-center--axis_both"]);
    expect(switchControl().root).toBe("tarnel-switch__root");
    expect(segmentedControl().item).toBe("segmented-control__item");
    expect(classes(progress().track)).toEqual(["tarnel-progress__track", "tarnel-progress__track--size_md"]);
  });

  it("gives each slot its class and the slot variant classes", () => {
    const parts = menu({ size: "lg" });
    expect(classes(parts.item)).toEqual(["menu__item", "menu__item--size_lg"]);
    expect(classes(parts.content)).toEqual(["menu__content", "menu__content--size_lg"]);
    expect(classes(dialog().content)).toEqual([
      "dialog__content",
      "dialog__content--motionPreset_scale",
      "dialog__content--placement_center",
      "dialog__content--scrollBehavior_outside",
      "dialog__content--size_md",
    ]);
    expect(classes(alert({ tone: "danger" }).title)).toEqual(["alert__title", "alert__title--tone_danger"]);
  });

  it("splits variant properties from the rest and merges them over the defaults", () => {
    const [variants, rest] = input.splitVariantProps({ size: "sm", placeholder: "Email", variant: undefined });
    expect(variants).toEqual({ size: "sm", variant: undefined });
    expect(rest).toEqual({ placeholder: "Email" });
    expect(input.getVariantProps({ size: "sm" })).toMatchObject({ variant: "outline", size: "sm" });
    expect(button.variantKeys).toEqual(["variant", "size"]);
    expect(button.variantMap.variant).toEqual([
      "solid", "outline", "ghost", "link", "subtle", "primary", "secondary", "quiet", "destructive",
    ]);
  });
});

describe("generated recipe style sheet", () => {
  const repoRoot = fileURLToPath(new URL("../../", import.meta.url));
  let dir = "";
  let css = "";

  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "tarnel-panda-"));
    const outfile = join(dir, "styles.css");
    execFileSync(process.execPath, ["node_modules/@pandacss/dev/bin.js", "cssgen", "--silent", "--outfile", outfile], {
      cwd: repoRoot,
      stdio: "pipe",
    });
    css = readFileSync(outfile, "utf8");
  }, 60_000);

  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  const section = (from: string, to?: string) => css.slice(css.indexOf(from), to ? css.indexOf(to) : undefined);

  it("orders the layers reset, base, tokens, recipes with nested slots, utilities", () => {
    expect(css.startsWith("@layer reset, base, tokens, recipes, utilities;")).toBe(true);
    // The base rules come first, in the order the sources use the recipes, then the variants.
    const baseRules = (layer: string) => layer.slice(layer.indexOf("@layer _base{"), layer.search(/\.[\w-]+--[\w-]+_/));
    const recipes = section("@layer recipes{", "@layer recipes.slots{");
    expect(baseRules(recipes)).toMatch(/\n\s*\.button \{/);
    expect(recipes).toContain(".button--variant_primary {");
    const slots = section("@layer recipes.slots{");
    expect(baseRules(slots)).toMatch(/\n\s*\.dialog__backdrop \{/);
    expect(slots).toContain(".menu__item--size_lg {");
    expect(slots).not.toContain(".button--");
  });

  type Styles = Record<string, unknown>;
  const hasStyles = (styles: unknown) => typeof styles === "object" && styles !== null && Object.keys(styles).length > 0;

  it("emits every variant value that has styles, for every recipe and slot", () => {
    const expected: string[] = [];
    for (const recipe of Object.values(configRecipes)) {
      for (const [key, values] of Object.entries((recipe.variants ?? {}) as Record<string, Styles>)) {
        for (const [value, styles] of Object.entries(values)) {
          if (hasStyles(styles)) expected.push(`.${recipe.className}--${key}_${value}`);
        }
      }
    }
    for (const recipe of Object.values({ ...overlayRecipes, ...controlRecipes })) {
      for (const [key, values] of Object.entries((recipe.variants ?? {}) as Record<string, Record<string, Styles>>)) {
        for (const [value, slots] of Object.entries(values)) {
          for (const [slot, styles] of Object.entries(slots)) {
            if (hasStyles(styles)) expected.push(`.${recipe.className}__${slot}--${key}_${value}`);
          }
        }
      }
    }
    expect(expected.length).toBeGreaterThan(100);
    const selectors = new Set(css.match(/\.[\w-]+(?:__\w+)?--\w+_[\w-]+/g));
    expect(expected.filter((selector) => !selectors.has(selector))).toEqual([]);
  });

  it("lets the link button override any size with important declarations", () => {
    expect(css).toMatch(/\.button--variant_link \{[^}]*padding-inline: var\(--spacing-0\) !important;[^}]*height: auto !important;/);
  });

  it("bridges the semantic tokens to the theme properties on every themed element", () => {
    const tokens = section("@layer tokens{", "@layer recipes{");
    expect(tokens).toContain(":where(:root, :host, [data-theme][data-scheme]) {");
    for (const line of [
      "--colors-foreground-on-accent: var(--tl-color-foreground-on-accent);",
      "--colors-feedback-danger-surface: var(--tl-color-feedback-danger-surface);",
      "--colors-interaction-selected: var(--tl-color-interaction-selected);",
      "--colors-fg-error: #e5484d;",
      "--shadows-md: var(--tl-elevation-raised);",
      "--shadows-2xl: var(--tl-elevation-overlay);",
      "--shadows-inset: inset 0 0 0 1px var(--tl-color-border-subtle);",
      "--radii-l3: var(--radii-md);",
      "--easings-default: cubic-bezier(0.2, 0, 0, 1);",
      "--spacing-3\\.5: 0.875rem;",
    ]) {
      expect(tokens).toContain(line);
    }
    expect(tokens).not.toContain("--colors-interaction-disabled-opacity");
    const base = section("@layer base{", "@layer tokens{");
    expect(base).toContain("--global-color-border: var(--tl-color-border-subtle);");
    expect(base).toContain("--global-color-selection: var(--tl-color-accent-subtle);");
    expect(base).toContain("--global-color-focus-ring: var(--tl-color-border-focus);");
    expect(base).toContain("--colors-color-palette-default: var(--colors-neutral-default);");
  });

  it("draws the outside focus ring in the global focus-ring colour", () => {
    expect(css).toContain("--focus-ring-color: var(--focus-ring-color-prop, var(--global-color-focus-ring, #005FCC));");
    expect(css).toMatch(/\.button:is\(:focus-visible, \[data-focus-visible\]\) \{\s*outline-width: var\(--focus-ring-width, 2px\);\s*outline-offset: var\(--focus-ring-offset, 2px\);/);
    expect(css).toMatch(/\.input--variant_outline:is\(:user-invalid, \[data-invalid\], \[aria-invalid=true\]\) \{[^}]*--focus-ring-color-prop: var\(--colors-feedback-danger\);/);
  });
});
