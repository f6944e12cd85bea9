/**
 * The style system's design configuration apart from the recipes: the token
 * scale the recipes are written in, the semantic tokens bridged to the
 * theme's `--tl-` properties, the state conditions, the keyframes and the
 * global defaults. Only the bridged tokens follow theme and scheme; the
 * style system's own light and dark conditions are never switched on.
 */
import {
  defineGlobalStyles,
  defineKeyframes,
  defineSemanticTokens,
  defineTextStyles,
  defineTokens,
} from "@pandacss/dev";
import { tokenPaths, tokenPropertyName } from "../tokens";

function spacingScale(): Record<string, { value: string }> {
  const steps = [
    0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52,
    56, 60, 64, 72, 80, 96,
  ];
  return Object.fromEntries(steps.map((step) => [String(step), { value: step === 0 ? "0rem" : `${step * 0.25}rem` }]));
}

export const tokens = defineTokens({
  spacing: spacingScale(),
  sizes: {
    ...spacingScale(),
    xs: { value: "20rem" },
    sm: { value: "24rem" },
    md: { value: "28rem" },
    lg: { value: "32rem" },
    xl: { value: "36rem" },
    full: { value: "100%" },
  },
  fontSizes: {
    xs: { value: "0.75rem" },
    sm: { value: "0.875rem" },
    md: { value: "1rem" },
    lg: { value: "1.125rem" },
    xl: { value: "1.25rem" },
    "3xl": { value: "1.875rem" },
  },
  fontWeights: {
    medium: { value: "500" },
    semibold: { value: "600" },
  },
  radii: {
    xs: { value: "0.125rem" },
    sm: { value: "0.25rem" },
    md: { value: "0.375rem" },
    full: { value: "9999px" },
  },
  durations: {
    fastest: { value: "50ms" },
    faster: { value: "0.1s" },
    fast: { value: "0.15s" },
    normal: { value: "0.2s" },
    slow: { value: "0.25s" },
    slower: { value: "0.3s" },
    slowest: { value: "0.4s" },
  },
  easings: {
    default: { value: "cubic-bezier(0.2, 0, 0, 1)" },
    "emphasized-in": { value: "cubic-bezier(0.05, 0.7, 0.1, 1)" },
    "emphasized-out": { value: "cubic-bezier(0.3, 0, 0.8, 0.15)" },
  },
  zIndex: {
    dropdown: { value: 1000 },
    modal: { value: 1400 },
    popover: { value: 1500 },
    toast: { value: 1700 },
    tooltip: { value: 1800 },
  },
  colors: {
    black: { value: "#000000" },
    white: { value: "#ffffff" },
  },
});

type TokenTree = { [key: string]: TokenTree | { value: string } };

/**
 * The theme's colour tokens as semantic colours of the same path
 * (`foreground.onAccent` is `var(--tl-color-foreground-on-accent)`). The
 * disabled opacity is a number, not a colour, and stays out.
 */
function bridgedColors(): TokenTree {
  const tree: TokenTree = {};
  for (const path of tokenPaths) {
    if (path[0] !== "color" || path[2] === "disabledOpacity") continue;
    let node = tree;
    for (const segment of path.slice(1, -1)) {
      node[segment] ??= {};
      node = node[segment] as TokenTree;
    }
    node[path[path.length - 1]!] = { value: `var(${tokenPropertyName(path)})` };
  }
  return tree;
}

const bridged = bridgedColors();

/** A colour that is `light` in light schemes and `dark` in dark ones. */
function inScheme(light: string, dark: string) {
  return { value: { base: light, _schemeDark: dark } };
}

function inkAlpha(percent: number): string {
  return `color-mix(in srgb, var(--tl-color-foreground-default) ${percent}%, transparent)`;
}

/** The four roles of a colour palette: black on light, the scheme's text colour on dark. */
function paletteTokens() {
  return {
    default: inScheme("{colors.black}", "var(--tl-color-foreground-default)"),
    emphasized: inScheme("#202020", "var(--tl-color-foreground-subtle)"),
    fg: inScheme("{colors.white}", "var(--tl-color-background-surface)"),
    text: inScheme("{colors.black}", "var(--tl-color-foreground-default)"),
  };
}

export const semanticTokens = defineSemanticTokens({
  colors: {
    ...bridged,
    // The grey and red scales keep their fixed values in light schemes.
    // Those are dark marks for light surfaces: in a dark scheme the same
    // roles take the scheme's own colours, or black text and borders would
    // sit on near-black surfaces.
    fg: {
      default: inScheme("#202020", "var(--tl-color-foreground-default)"),
      muted: inScheme("#646464", "var(--tl-color-foreground-muted)"),
      disabled: inScheme("#8d8d8d", "var(--tl-color-foreground-disabled)"),
      error: inScheme("#e5484d", "var(--tl-color-feedback-danger)"),
    },
    bg: {
      default: inScheme("{colors.white}", "var(--tl-color-background-surface)"),
      muted: inScheme("#f0f0f0", "var(--tl-color-interaction-hover)"),
      emphasized: inScheme("#e8e8e8", "var(--tl-color-interaction-pressed)"),
      disabled: inScheme("#e0e0e0", "var(--tl-color-interaction-pressed)"),
    },
    border: {
      ...(bridged.border as TokenTree),
      disabled: inScheme("#e0e0e0", "var(--tl-color-border-default)"),
      error: inScheme("#e5484d", "var(--tl-color-feedback-danger)"),
    },
    neutral: paletteTokens(),
    gray: {
      ...paletteTokens(),
      // The alpha steps darken whatever they lie on; in a dark scheme they
      // lighten it by the same amounts of the scheme's text colour.
      a2: inScheme("#00000006", inkAlpha(2.4)),
      a3: inScheme("#0000000f", inkAlpha(5.9)),
      a4: inScheme("#00000017", inkAlpha(9)),
      a7: inScheme("#00000031", inkAlpha(19.2)),
    },
  },
  shadows: {
    xs: { value: "var(--tl-elevation-raised)" },
    sm: { value: "var(--tl-elevation-raised)" },
    md: { value: "var(--tl-elevation-raised)" },
    lg: { value: "var(--tl-elevation-overlay)" },
    xl: { value: "var(--tl-elevation-overlay)" },
    "2xl": { value: "var(--tl-elevation-overlay)" },
    inset: { value: "inset 0 0 0 1px var(--tl-color-border-subtle)" },
  },
  radii: {
    l1: { value: "{radii.xs}" },
    l2: { value: "{radii.sm}" },
    l3: { value: "{radii.md}" },
  },
});

export const breakpoints = {
  sm: "40rem",
  md: "48rem",
  lg: "64rem",
  xl: "80rem",
  "2xl": "96rem",
};

/** State selectors that differ from the style system's defaults. */
export const conditions = {
  checked: "&:is(:checked, [data-checked], [data-state=checked], [aria-checked=true], [data-state=indeterminate])",
  invalid: "&:is(:user-invalid, [data-invalid], [aria-invalid=true])",
  // Hover and press feedback never shows on a disabled control.
  hover: "&:is(:hover, [data-hover]):not(:disabled)",
  active: "&:is(:active, [data-active]):not(:disabled)",
  // The document's (or a themed preview's) resolved scheme is dark.
  schemeDark: "[data-scheme=dark] &",
};

const slide = (from: string) => ({ "0%": { translate: from }, "100%": { translate: "0 0" } });
const slideOut = (to: string) => ({ "0%": { translate: "0 0" }, "100%": { translate: to } });

export const keyframes = defineKeyframes({
  "fade-in": { from: { opacity: 0 }, to: { opacity: 1 } },
  "fade-out": { from: { opacity: 1 }, to: { opacity: 0 } },
  "scale-in": { from: { scale: "0.95" }, to: { scale: "1" } },
  "scale-out": { from: { scale: "1" }, to: { scale: "0.95" } },
  "slide-from-top": slide("0 -0.5rem"),
  "slide-from-bottom": slide("0 0.5rem"),
  "slide-from-left": slide("-0.5rem 0"),
  "slide-from-right": slide("0.5rem 0"),
  "slide-to-top": slideOut("0 -0.5rem"),
  "slide-to-bottom": slideOut("0 0.5rem"),
  "slide-to-left": slideOut("-0.5rem 0"),
  "slide-to-right": slideOut("0.5rem 0"),
  fadeIn: {
    from: { opacity: 0, transform: "translateY(-4px)" },
    to: { opacity: 1, transform: "none" },
  },
  fadeOut: {
    from: { opacity: 1, transform: "none" },
    to: { opacity: 0, transform: "translateY(-4px)" },
  },
  "slide-in": {
    from: { opacity: 0, transform: "translateY(64px)" },
    to: { opacity: 1, transform: "translateY(0)" },
  },
  "slide-out": {
    from: { opacity: 1, transform: "translateY(0)" },
    to: { opacity: 0, transform: "translateY(64px)" },
  },
  spin: { from: { transform: "rotate(0deg)" }, to: { transform: "rotate(360deg)" } },
});

export const textStyles = defineTextStyles({
  sm: { value: { fontSize: "0.875rem", lineHeight: "1.25rem" } },
});

/** The disabled look every recipe shares. */
export const disabledStyle = {
  cursor: "not-allowed",
  opacity: "var(--tl-color-interaction-disabled-opacity)",
} as const;

export const layerStyles = {
  disabled: { value: { _disabled: disabledStyle } },
};

export const globalCss = defineGlobalStyles({
  // Buttons take the surrounding font, and those without the button recipe
  // its text colour too. These sit below the recipes, which set their own
  // type and colours.
  button: { font: "inherit" },
  "button:not(.button)": { color: "inherit" },
  html: {
    colorPalette: "neutral",
    "--global-color-border": "var(--tl-color-border-subtle)",
    "--global-color-selection": "var(--tl-color-accent-subtle)",
    "--global-color-focus-ring": "var(--tl-color-border-focus)",
  },
});
