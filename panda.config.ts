import { defineConfig } from "@pandacss/dev";
import { configRecipes } from "./web/ui/recipes/config-recipes";
import { controlRecipes } from "./web/ui/recipes/control-recipes";
import { overlayRecipes } from "./web/ui/recipes/overlay-recipes";
import {
  breakpoints,
  conditions,
  globalCss,
  keyframes,
  layerStyles,
  semanticTokens,
  textStyles,
  tokens,
} from "./web/ui/recipes/scale";

// The style system of the component kit. Its output (recipe functions and
// the generated style layers) goes to web/ui/generated/styled-system, which
// is rebuilt by `npm run codegen` and never committed.
export default defineConfig({
  preflight: true,
  // Builds and the dev server report only problems.
  logLevel: "warn",
  // Only the base preset (utilities, patterns, default conditions): every
  // token the recipes read is defined below.
  presets: [],
  include: ["./web/**/*.{ts,tsx}"],
  exclude: ["./web/ui/generated/**", "./web/**/*.test.{ts,tsx}"],
  outdir: "web/ui/generated/styled-system",
  jsxFramework: "solid",
  // The bridged tokens are declared again on every element that carries a
  // theme pair, so a themed preview card resolves them to its own pair
  // instead of inheriting the document's resolved values.
  cssVarRoot: ":where(:root, :host, [data-theme][data-scheme])",
  conditions: { extend: conditions },
  globalCss,
  theme: {
    breakpoints,
    tokens,
    semanticTokens,
    keyframes,
    textStyles,
    layerStyles,
    recipes: configRecipes,
    slotRecipes: { ...overlayRecipes, ...controlRecipes },
  },
  // Every variant value of every recipe is emitted, whether or not the
  // source uses it literally: the kit passes variants through at run time.
  staticCss: { recipes: "*" },
});
