/**
 * The single-part recipes of the component kit: button, spinner, absolute
 * centre, icon and input. Every colour is a bridged semantic token, so the
 * recipes follow the applied theme and scheme by themselves.
 */
import { defineRecipe } from "@pandacss/dev";
import { disabledStyle } from "./scale";

/** Outline drawn for keyboard focus by the solid, outline, ghost and subtle buttons. */
const paletteFocusOutline = {
  _focusVisible: {
    outlineWidth: "2px",
    outlineStyle: "solid",
    outlineColor: "colorPalette.default",
    outlineOffset: "2px",
  },
} as const;

function buttonSize(height: string, paddingX: string, fontSize: string, lineHeight: string, gap: string, svg: string) {
  return {
    height,
    minWidth: height,
    paddingInline: paddingX,
    fontSize,
    lineHeight,
    gap,
    "& svg": { width: svg, height: svg },
  };
}

export const button = defineRecipe({
  className: "button",
  base: {
    display: "inline-flex",
    alignItems: "center",
    justifyContent: "center",
    position: "relative",
    isolation: "isolate",
    gap: "2",
    borderRadius: "l2",
    fontWeight: "semibold",
    appearance: "none",
    cursor: "pointer",
    userSelect: "none",
    verticalAlign: "middle",
    whiteSpace: "nowrap",
    flexShrink: "0",
    minWidth: "0",
    outline: "0",
    transitionProperty: "background-color, border-color, color, box-shadow",
    transitionDuration: "normal",
    transitionTimingFunction: "default",
    focusVisibleRing: "outside",
    "&[hidden]": { display: "none" },
    "& svg": { fontSize: "1.1em", width: "1.1em", height: "1.1em", flexShrink: "0" },
    _disabled: disabledStyle,
  },
  variants: {
    variant: {
      solid: {
        bg: "colorPalette.default",
        color: "colorPalette.fg",
        _hover: { bg: "colorPalette.emphasized" },
        _disabled: { bg: "bg.disabled", color: "fg.disabled" },
        ...paletteFocusOutline,
      },
      outline: {
        colorPalette: "gray",
        borderWidth: "1px",
        borderColor: "colorPalette.a7",
        color: "colorPalette.text",
        _hover: { bg: "colorPalette.a2" },
        _selected: { bg: "accent.default", borderColor: "accent.default" },
        _disabled: { borderColor: "border.disabled", color: "fg.disabled" },
        ...paletteFocusOutline,
      },
      ghost: {
        colorPalette: "gray",
        color: "colorPalette.text",
        _hover: { bg: "colorPalette.a3" },
        _selected: { bg: "colorPalette.a3" },
        _disabled: { color: "fg.disabled" },
        ...paletteFocusOutline,
      },
      link: {
        verticalAlign: "baseline",
        // A link reads as text whatever size it is given.
        paddingInline: "0 !important",
        height: "auto !important",
        minWidth: "0 !important",
        _disabled: { color: "border.disabled" },
      },
      subtle: {
        colorPalette: "gray",
        bg: "colorPalette.a3",
        color: "colorPalette.text",
        _hover: { bg: "colorPalette.a4" },
        _disabled: { bg: "bg.disabled", color: "fg.disabled" },
        ...paletteFocusOutline,
      },
      primary: {
        bg: "accent.default",
        color: "foreground.onAccent",
        _hover: { bg: "accent.hover" },
        _active: { bg: "accent.pressed" },
      },
      secondary: {
        bg: "background.surface",
        borderWidth: "1px",
        borderColor: "border.default",
        color: "foreground.default",
        _hover: { bg: "interaction.hover", borderColor: "border.strong" },
        _active: { bg: "interaction.pressed" },
      },
      quiet: {
        bg: "transparent",
        color: "foreground.default",
        _hover: { bg: "interaction.hover" },
        _active: { bg: "interaction.pressed" },
      },
      destructive: {
        bg: "feedback.danger",
        color: "foreground.onAccent",
        _hover: { filter: "brightness(0.92)" },
        _active: { filter: "brightness(0.84)" },
      },
    },
    size: {
      "2xs": buttonSize("1.5rem", "0.5rem", "0.75rem", "1.125rem", "0.5rem", "0.875rem"),
      xs: buttonSize("2rem", "0.625rem", "0.875rem", "1.25rem", "0.5rem", "1rem"),
      sm: buttonSize("2.25rem", "0.75rem", "0.875rem", "1.25rem", "0.5rem", "1rem"),
      md: buttonSize("2.5rem", "0.875rem", "0.875rem", "1.25rem", "0.5rem", "1.25rem"),
      lg: buttonSize("2.75rem", "1rem", "1rem", "1.5rem", "0.5rem", "1.25rem"),
      xl: buttonSize("3rem", "1.125rem", "1rem", "1.5rem", "0.625rem", "1.375rem"),
      "2xl": buttonSize("4rem", "1.5rem", "1.25rem", "1.875rem", "0.75rem", "1.5rem"),
    },
  },
  defaultVariants: { variant: "primary", size: "md" },
});

export const spinner = defineRecipe({
  className: "spinner",
  base: {
    display: "inline-block",
    width: "var(--spinner-size)",
    height: "var(--spinner-size)",
    borderRadius: "full",
    borderWidth: "2px",
    borderStyle: "solid",
    borderColor: "currentColor",
    "--spinner-track-color": "transparent",
    borderInlineStartColor: "var(--spinner-track-color)",
    borderBottomColor: "var(--spinner-track-color)",
    animationName: "spin",
    animationDuration: "0.4s",
    animationTimingFunction: "linear",
    animationIterationCount: "infinite",
  },
  variants: {
    size: {
      inherit: { "--spinner-size": "1em" },
      xs: {},
      sm: {},
      md: { "--spinner-size": "1.25rem" },
      lg: {},
      xl: {},
      "2xl": {},
    },
  },
  defaultVariants: { size: "md" },
});

export const absoluteCenter = defineRecipe({
  className: "absolute-center",
  base: {
    position: "absolute",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
  },
  variants: {
    axis: {
      horizontal: {},
      vertical: {},
      both: {
        insetInlineStart: "50%",
        top: "50%",
        translate: "-50% -50%",
        _rtl: { translate: "50% -50%" },
      },
    },
  },
  defaultVariants: { axis: "both" },
});

export const icon = defineRecipe({
  className: "icon",
  base: {
    display: "inline-block",
    lineHeight: "1em",
    flexShrink: "0",
    color: "currentColor",
    verticalAlign: "middle",
  },
  variants: {
    size: {
      "2xl": {},
      "2xs": {},
      xs: {},
      sm: {},
      md: { width: "1.25rem", height: "1.25rem" },
      lg: {},
      xl: {},
    },
  },
  defaultVariants: { size: "md" },
});

function inputSize(height: string, paddingX: string, fontSize: string, lineHeight: string) {
  return { "--input-height": height, paddingInline: paddingX, fontSize, lineHeight };
}

const insideRingWhenInvalid = {
  focusVisibleRing: "inside",
  _invalid: { borderColor: "border.danger", focusRingColor: "feedback.danger" },
} as const;

export const input = defineRecipe({
  className: "input",
  base: {
    position: "relative",
    width: "100%",
    appearance: "none",
    outline: "0",
    borderWidth: "1px",
    borderColor: "border.default",
    bg: "background.surface",
    borderRadius: "l2",
    color: "foreground.default",
    textAlign: "start",
    height: "var(--input-height)",
    minHeight: "var(--input-height)",
    minWidth: "var(--input-height)",
    transitionProperty: "box-shadow, border-color",
    transitionDuration: "normal",
    transitionTimingFunction: "default",
    _focus: {
      borderColor: "colorPalette.default",
      boxShadow: "0 0 0 1px var(--colors-color-palette-default)",
    },
    _invalid: {
      borderColor: "fg.error",
      _focus: { borderColor: "fg.error", boxShadow: "0 0 0 1px var(--colors-border-error)" },
    },
    _disabled: disabledStyle,
  },
  variants: {
    variant: {
      outline: {
        borderWidth: "1px",
        borderColor: "border.default",
        ...insideRingWhenInvalid,
      },
      surface: {
        borderWidth: "1px",
        borderColor: "border.default",
        bg: "background.surface",
        ...insideRingWhenInvalid,
      },
      subtle: {
        bg: "background.subtle",
        borderWidth: "1px",
        borderColor: "transparent",
        color: "foreground.default",
        ...insideRingWhenInvalid,
      },
      flushed: {
        paddingInline: "0",
        borderRadius: "0",
        borderWidth: "0",
        borderBottomWidth: "1px",
        borderColor: "border.default",
        _invalid: { borderColor: "border.danger" },
        _focus: {
          borderColor: "border.focus",
          boxShadow: "0 1px 0 0 var(--colors-border-focus)",
          _invalid: { borderColor: "border.danger", boxShadow: "0 1px 0 0 var(--colors-feedback-danger)" },
        },
      },
    },
    size: {
      "2xs": inputSize("1.75rem", "0.375rem", "0.75rem", "1.125rem"),
      xs: inputSize("2rem", "0.5rem", "0.875rem", "1.25rem"),
      sm: inputSize("2.25rem", "0.625rem", "0.875rem", "1.25rem"),
      md: inputSize("2.5rem", "0.75rem", "1rem", "1.5rem"),
      lg: inputSize("2.75rem", "0.875rem", "1rem", "1.5rem"),
      xl: inputSize("3rem", "1rem", "1.125rem", "1.75rem"),
      "2xl": inputSize("4rem", "1.125rem", "1.875rem", "2.375rem"),
    },
  },
  defaultVariants: { variant: "outline", size: "md" },
});

export const configRecipes = { button, spinner, absoluteCenter, icon, input };
