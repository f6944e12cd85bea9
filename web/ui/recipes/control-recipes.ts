/**
 * Slot recipes of the in-page controls: form field, alert, switch,
 * segmented control and progress bar.
 */
import { defineSlotRecipe } from "@pandacss/dev";
import { disabledStyle } from "./scale";

const small = { fontSize: "0.875rem", lineHeight: "1.25rem" } as const;

export const field = defineSlotRecipe({
  className: "field",
  slots: ["root", "errorText", "helperText", "input", "label", "select", "textarea", "requiredIndicator"],
  base: {
    // A field spans its container, also where that container (a dialog
    // body) lines its items up at the start instead of stretching them.
    root: { display: "flex", flexDirection: "column", gap: "0.375rem", width: "100%" },
    label: {
      display: "flex",
      alignItems: "center",
      gap: "0.125rem",
      fontWeight: "medium",
      color: "foreground.default",
      textAlign: "start",
      userSelect: "none",
      ...small,
      _disabled: { color: "fg.disabled", ...disabledStyle },
    },
    helperText: {
      color: "foreground.muted",
      ...small,
      _disabled: { color: "fg.disabled", ...disabledStyle },
    },
    errorText: {
      display: "inline-flex",
      alignItems: "center",
      gap: "0.5rem",
      color: "feedback.danger",
      ...small,
      _disabled: { color: "fg.disabled" },
    },
    requiredIndicator: { color: "accent.default" },
  },
});

function alertTone(surface: string, stroke: string) {
  return {
    root: { bg: surface, borderColor: stroke },
    description: { color: "foreground.default" },
    icon: { color: stroke },
    title: { color: stroke },
  };
}

export const alert = defineSlotRecipe({
  className: "alert",
  slots: ["root", "content", "description", "icon", "title"],
  base: {
    root: {
      display: "flex",
      width: "100%",
      gap: "0.75rem",
      padding: "1rem",
      bg: "background.subtle",
      borderWidth: "1px",
      borderColor: "border.default",
      borderRadius: "l3",
      color: "foreground.default",
    },
    content: { display: "flex", flexDirection: "column", gap: "0.25rem" },
    title: { color: "foreground.default", fontWeight: "semibold", ...small },
    description: { color: "foreground.muted", ...small },
    icon: { color: "accent.default", width: "1.25rem", height: "1.25rem", flexShrink: "0" },
  },
  variants: {
    tone: {
      neutral: {},
      info: alertTone("feedback.infoSurface", "feedback.info"),
      success: alertTone("feedback.successSurface", "feedback.success"),
      warning: alertTone("feedback.warningSurface", "feedback.warning"),
      danger: alertTone("feedback.dangerSurface", "feedback.danger"),
    },
  },
  defaultVariants: { tone: "neutral" },
});

const switchEasing = "cubic-bezier(0.4, 0, 0.2, 1)";

export const switchControl = defineSlotRecipe({
  className: "tarnel-switch",
  slots: ["root", "label", "control", "thumb"],
  base: {
    root: {
      display: "inline-flex",
      alignItems: "center",
      gap: "0.625rem",
      cursor: "pointer",
      userSelect: "none",
      _disabled: disabledStyle,
    },
    label: { color: "foreground.default", ...small },
    control: {
      display: "inline-flex",
      alignItems: "center",
      flexShrink: "0",
      width: "2.25rem",
      height: "1.25rem",
      padding: "0.125rem",
      borderRadius: "full",
      bg: "border.strong",
      focusVisibleRing: "outside",
      transitionProperty: "color, background-color, border-color, outline-color",
      transitionDuration: "fast",
      transitionTimingFunction: switchEasing,
      _checked: { bg: "accent.default" },
    },
    thumb: {
      width: "1rem",
      height: "1rem",
      borderRadius: "full",
      bg: "background.elevated",
      boxShadow: "xs",
      transitionProperty: "translate",
      transitionDuration: "fast",
      transitionTimingFunction: switchEasing,
      _checked: { translate: "1rem 0" },
    },
  },
});

export const segmentedControl = defineSlotRecipe({
  className: "segmented-control",
  slots: ["root", "label", "item", "itemText", "itemControl", "indicator"],
  base: {
    root: { display: "flex", flexDirection: "column", gap: "0.375rem" },
    // Hidden from sight but still read by assistive technology.
    label: {
      position: "absolute",
      width: "1px",
      height: "1px",
      padding: "0",
      margin: "-1px",
      overflow: "hidden",
      clip: "rect(0, 0, 0, 0)",
      whiteSpace: "nowrap",
      borderWidth: "0",
    },
    item: {
      display: "inline-flex",
      alignItems: "center",
      position: "relative",
      minHeight: "2.25rem",
      paddingInline: "0.75rem",
      borderRadius: "l2",
      color: "foreground.muted",
      cursor: "pointer",
      userSelect: "none",
      focusVisibleRing: "outside",
      _checked: {
        bg: "background.surface",
        color: "foreground.default",
        boxShadow: "xs",
        // A shadow does not show on a dark strip: the chosen segment is
        // lifted by a lighter surface and a ring instead.
        _schemeDark: { bg: "accent.subtle", boxShadow: "inset 0 0 0 1px var(--tl-color-border-strong)" },
      },
      _disabled: disabledStyle,
    },
    itemText: { ...small, fontWeight: "medium" },
    itemControl: { display: "none" },
    indicator: { display: "none" },
  },
});

export const progress = defineSlotRecipe({
  className: "tarnel-progress",
  slots: ["root", "label", "track", "range", "valueText", "view", "circle", "circleTrack", "circleRange"],
  base: {
    root: { display: "flex", flexDirection: "column", alignItems: "center", gap: "0.375rem", width: "100%" },
    label: { fontWeight: "medium", color: "foreground.default", ...small },
    track: { width: "100%", borderRadius: "full", overflow: "hidden", bg: "background.subtle" },
    range: {
      height: "100%",
      bg: "accent.default",
      transitionProperty: "width",
      transitionDuration: "normal",
      transitionTimingFunction: "default",
    },
    valueText: { color: "foreground.muted", fontSize: "0.75rem", lineHeight: "1.125rem" },
  },
  variants: {
    size: {
      sm: { track: { height: "0.375rem" } },
      md: { track: { height: "0.5rem" } },
      lg: { track: { height: "0.625rem" } },
    },
  },
  defaultVariants: { size: "md" },
});

export const controlRecipes = { field, alert, switchControl, segmentedControl, progress };
