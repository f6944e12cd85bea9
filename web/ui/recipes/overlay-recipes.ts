/**
 * Slot recipes of the components that float above the page: dialog, menu,
 * popover, tooltip and toast. Positions, sizes and stacking that the
 * headless components compute at run time reach these styles as custom
 * properties (`--layer-index`, `--available-height`, `--transform-origin`,
 * `--z-index` and the toast's own).
 */
import { defineSlotRecipe, type SystemStyleObject } from "@pandacss/dev";
import { disabledStyle } from "./scale";

const line = (fontSize: string, lineHeight: string) => ({ fontSize, lineHeight });
const small = line("0.875rem", "1.25rem");

function dialogMotion(open: string, closed: string) {
  return { content: { _open: { animationName: open }, _closed: { animationName: closed } } };
}

function dialogMaxWidth(maxWidth: string) {
  return { content: { maxWidth } };
}

export const dialog = defineSlotRecipe({
  className: "dialog",
  slots: [
    "trigger",
    "backdrop",
    "positioner",
    "content",
    "title",
    "description",
    "closeTrigger",
    "header",
    "body",
    "footer",
  ],
  base: {
    backdrop: {
      position: "fixed",
      top: "0",
      left: "0",
      width: "100dvw",
      height: "100dvh",
      bg: "background.scrim",
      backdropFilter: "blur(4px)",
      zIndex: "var(--z-index)",
      _open: { animationName: "fade-in", animationDuration: "normal", animationTimingFunction: "emphasized-in" },
      _closed: { animationName: "fade-out", animationDuration: "fast", animationTimingFunction: "emphasized-out" },
    },
    positioner: {
      position: "fixed",
      top: "0",
      left: "0",
      width: "100dvw",
      height: "100dvh",
      display: "flex",
      alignItems: "center",
      justifyContent: "center",
      overflow: "auto",
      overscrollBehaviorY: "none",
      zIndex: "calc(1400 + var(--layer-index, 0))",
    },
    content: {
      display: "flex",
      flexDirection: "column",
      position: "relative",
      width: "100%",
      minWidth: "24rem",
      gap: { base: "4", md: "6" },
      paddingBlock: { base: "4", md: "6" },
      bg: "background.elevated",
      borderWidth: "1px",
      borderColor: "border.subtle",
      borderRadius: "l3",
      color: "foreground.default",
      ...small,
      boxShadow: "lg",
      outline: "0",
      zIndex: "calc(1400 + var(--layer-index, 0))",
      marginBlock: "var(--dialog-margin, var(--dialog-base-margin))",
      _open: { animationName: "slide-in", animationDuration: "slowest", animationTimingFunction: "emphasized-in" },
      _closed: { animationName: "slide-out", animationDuration: "normal", animationTimingFunction: "emphasized-out" },
    },
    title: { fontWeight: "semibold", ...line("1.125rem", "1.75rem") },
    description: { color: "foreground.muted", ...small },
    closeTrigger: { position: "absolute", top: "0.75rem", insetInlineEnd: "0.75rem" },
    header: { display: "flex", flexDirection: "column", gap: "0.125rem", flex: "0", paddingInline: { base: "4", md: "6" } },
    body: {
      display: "flex",
      flexDirection: "column",
      flex: "1",
      alignItems: "flex-start",
      paddingInline: { base: "4", md: "6" },
    },
    footer: {
      display: "flex",
      gap: "0.75rem",
      flex: "0",
      alignItems: "center",
      justifyContent: "flex-end",
      paddingInline: { base: "4", md: "6" },
    },
  },
  variants: {
    motionPreset: {
      scale: dialogMotion("scale-in, fade-in", "scale-out, fade-out"),
      "slide-in-bottom": dialogMotion("slide-from-bottom, fade-in", "slide-to-bottom, fade-out"),
      "slide-in-top": dialogMotion("slide-from-top, fade-in", "slide-to-top, fade-out"),
      "slide-in-left": dialogMotion("slide-from-left, fade-in", "slide-to-left, fade-out"),
      "slide-in-right": dialogMotion("slide-from-right, fade-in", "slide-to-right, fade-out"),
      none: {},
    },
    size: {
      xs: dialogMaxWidth("20rem"),
      sm: dialogMaxWidth("24rem"),
      md: dialogMaxWidth("28rem"),
      lg: dialogMaxWidth("32rem"),
      xl: dialogMaxWidth("36rem"),
      cover: {
        positioner: { padding: "2rem" },
        content: { "--dialog-margin": "0", width: "100%", height: "100%" },
      },
      full: {
        content: { "--dialog-margin": "0", borderRadius: "0", maxWidth: "100dvw", minHeight: "100dvh" },
      },
    },
    placement: {
      center: {
        positioner: { alignItems: "center" },
        content: { "--dialog-base-margin": "auto", marginInline: "auto" },
      },
      top: {
        positioner: { alignItems: "flex-start" },
        content: { "--dialog-base-margin": "4rem", marginInline: "auto" },
      },
      bottom: {
        positioner: { alignItems: "flex-end" },
        content: { "--dialog-base-margin": "4rem", marginInline: "auto" },
      },
    },
    scrollBehavior: {
      inside: {
        positioner: { overflow: "hidden" },
        content: { maxHeight: "calc(100% - 7.5rem)" },
        body: { overflow: "auto" },
      },
      outside: {
        positioner: { pointerEvents: "auto", overflow: "auto" },
      },
    },
  },
  defaultVariants: { motionPreset: "scale", size: "md", placement: "center", scrollBehavior: "outside" },
});

interface MenuSize {
  content: SystemStyleObject;
  item: SystemStyleObject;
  svg: string;
  itemGroup: SystemStyleObject;
  itemGroupLabel: SystemStyleObject;
  separator: SystemStyleObject;
  triggerItem: SystemStyleObject;
}

function menuSize(size: MenuSize): Partial<Record<string, SystemStyleObject>> {
  return {
    content: size.content,
    item: { ...size.item, "& svg": { width: size.svg, height: size.svg } },
    itemGroup: size.itemGroup,
    itemGroupLabel: size.itemGroupLabel,
    separator: size.separator,
    triggerItem: size.triggerItem,
  };
}

function standardMenuSize(
  content: [padding: string, fontSize: string, lineHeight: string],
  item: [height: string, paddingX: string, svg: string],
  label: [paddingY: string, paddingX: string],
  separatorX: string,
  trigger: [paddingX: string, marginX: string],
) {
  const [height, paddingX, svg] = item;
  return menuSize({
    content: { padding: content[0], gap: "0.125rem", fontSize: content[1], lineHeight: content[2] },
    item: { height, minHeight: height, paddingInline: paddingX, marginInline: "0.25rem", gap: "0.5rem" },
    svg,
    itemGroup: { gap: "0.125rem" },
    itemGroupLabel: { paddingBlock: label[0], marginInline: "0.25rem", paddingInline: label[1], height },
    separator: { marginInline: separatorX, marginBlock: "0.125rem" },
    triggerItem: { paddingInline: trigger[0], marginInline: trigger[1], height },
  });
}

const menuItemTransition = {
  transitionProperty: "background, color",
  transitionDuration: "fast",
  transitionTimingFunction: "default",
} as const;

export const menu = defineSlotRecipe({
  className: "menu",
  slots: [
    "arrow",
    "arrowTip",
    "content",
    "contextTrigger",
    "indicator",
    "item",
    "itemGroup",
    "itemGroupLabel",
    "itemIndicator",
    "itemText",
    "positioner",
    "separator",
    "trigger",
    "triggerItem",
  ],
  base: {
    content: {
      display: "flex",
      flexDirection: "column",
      position: "relative",
      bg: "background.elevated",
      borderWidth: "1px",
      borderColor: "border.subtle",
      borderRadius: "l3",
      color: "foreground.default",
      boxShadow: "md",
      outline: "0",
      overflowX: "hidden",
      overflowY: "auto",
      width: "calc(100% + 2rem)",
      maxHeight: "min(var(--available-height), 24rem)",
      minWidth: "max(var(--reference-width), 10rem)",
      zIndex: "calc(1000 + var(--layer-index, 0))",
      "&[hidden]": { display: "none" },
      _open: {
        transformOrigin: "var(--transform-origin)",
        animationDuration: "fast",
        animationTimingFunction: "ease-out",
        animationName: "fadeIn",
        "&[data-placement^=top]": { animationName: "slide-from-bottom, fade-in" },
        "&[data-placement^=bottom]": { animationName: "slide-from-top, fade-in" },
        "&[data-placement^=left]": { animationName: "slide-from-right, fade-in" },
        "&[data-placement^=right]": { animationName: "slide-from-left, fade-in" },
      },
      _closed: {
        animationDuration: "faster",
        animationTimingFunction: "ease-out",
        animationName: "fadeOut",
        "&[data-placement^=top]": { animationName: "slide-to-bottom, fade-out" },
        "&[data-placement^=bottom]": { animationName: "slide-to-top, fade-out" },
        "&[data-placement^=left]": { animationName: "slide-to-right, fade-out" },
        "&[data-placement^=right]": { animationName: "slide-to-left, fade-out" },
      },
    },
    item: {
      display: "flex",
      alignItems: "center",
      width: "100%",
      flex: "none",
      borderRadius: "l2",
      cursor: "pointer",
      fontWeight: "medium",
      ...small,
      textAlign: "start",
      userSelect: "none",
      outline: "0",
      textDecoration: "none",
      ...menuItemTransition,
      "& svg": { color: "fg.muted" },
      _highlighted: { bg: "interaction.hover" },
      _hover: { bg: "bg.muted", "& svg": { color: "fg.default" } },
      _disabled: { color: "fg.disabled", ...disabledStyle, _hover: { bg: "transparent" } },
      "&[data-tone=danger]": {
        color: "feedback.danger",
        _highlighted: { bg: "feedback.dangerSurface" },
      },
    },
    itemGroup: { display: "flex", flexDirection: "column" },
    itemGroupLabel: {
      display: "flex",
      flexDirection: "column",
      ...small,
      fontWeight: "medium",
      color: "foreground.subtle",
      alignItems: "flex-start",
      gap: "1px",
      _after: { content: '""', display: "block", width: "100%", height: "1px", bg: "border.default" },
    },
    itemIndicator: {
      flex: "1",
      display: "flex",
      justifyContent: "flex-end",
      _checked: { "& svg": { color: "accent.default" } },
    },
    positioner: { zIndex: "1000" },
    trigger: { focusVisibleRing: "outside" },
    triggerItem: {
      display: "flex",
      alignItems: "center",
      flex: "none",
      borderRadius: "l1",
      cursor: "pointer",
      fontWeight: "medium",
      userSelect: "none",
      outline: "0",
      ...menuItemTransition,
      "& svg": { color: "fg.muted" },
      _highlighted: { bg: "bg.muted" },
      _hover: { bg: "bg.muted", "& svg": { color: "fg.default" } },
      _disabled: { color: "fg.disabled", ...disabledStyle, _hover: { bg: "transparent" } },
    },
  },
  variants: {
    size: {
      xs: standardMenuSize(
        ["0.25rem", "0.875rem", "1.25rem"],
        ["2rem", "0.25rem", "1rem"],
        ["0.375rem", "0.25rem"],
        "-0.25rem",
        ["0.375rem", "0.25rem"],
      ),
      sm: standardMenuSize(
        ["0.25rem", "0.875rem", "1.25rem"],
        ["2.25rem", "0.375rem", "1rem"],
        ["0.5rem", "0.375rem"],
        "-0.375rem",
        ["0.5rem", "0.375rem"],
      ),
      md: standardMenuSize(
        ["0.25rem", "1rem", "1.5rem"],
        ["2.5rem", "0.5rem", "1rem"],
        ["0.625rem", "0.5rem"],
        "-0.5rem",
        ["0.625rem", "0.375rem"],
      ),
      lg: standardMenuSize(
        ["0.25rem", "1rem", "1.5rem"],
        ["2.75rem", "0.625rem", "1.25rem"],
        ["0.625rem", "0.625rem"],
        "-0.625rem",
        ["0.625rem", "0.375rem"],
      ),
      xl: menuSize({
        content: { padding: "0.25rem", gap: "0.25rem", fontSize: "1.125rem", lineHeight: "1.75rem" },
        item: { minHeight: "3rem", paddingInline: "0.75rem", gap: "0.75rem" },
        svg: "1.25rem",
        itemGroup: { gap: "0.25rem" },
        itemGroupLabel: { paddingInline: "0.75rem", height: "3rem" },
        separator: { marginInline: "-0.75rem", marginBlock: "0" },
        triggerItem: {},
      }),
    },
  },
  defaultVariants: { size: "md" },
});

export const popover = defineSlotRecipe({
  className: "popover",
  slots: [
    "arrow",
    "arrowTip",
    "anchor",
    "trigger",
    "indicator",
    "positioner",
    "content",
    "title",
    "description",
    "closeTrigger",
    "header",
    "body",
    "footer",
  ],
  base: {
    arrow: { "--arrow-size": "0.75rem", "--arrow-background": "var(--popover-bg)" },
    arrowTip: { borderTopWidth: "0.5px", borderInlineStartWidth: "0.5px", borderLeftWidth: "1px" },
    positioner: { position: "relative" },
    content: {
      "--popover-bg": "var(--colors-background-elevated)",
      "--popover-padding": "1rem",
      position: "relative",
      padding: "1rem",
      bg: "var(--popover-bg)",
      borderWidth: "1px",
      borderColor: "border.subtle",
      borderRadius: "l3",
      color: "foreground.default",
      boxShadow: "lg",
      ...small,
      display: "flex",
      flexDirection: "column",
      outline: "0",
      width: "20rem",
      maxWidth: "24rem",
      maxHeight: "var(--available-height)",
      zIndex: "calc(1500 + var(--layer-index, 0))",
      transformOrigin: "var(--transform-origin)",
      "&[hidden]": { display: "none" },
      _open: {
        animationName: "scale-in, fade-in",
        animationDuration: "fast",
        animationTimingFunction: "ease-out",
        animationIterationCount: "1",
      },
      _closed: { animationName: "scale-out, fade-out", animationDuration: "faster", animationTimingFunction: "ease-out" },
    },
    title: { color: "foreground.default", fontWeight: "medium", ...line("1rem", "1.5rem") },
    description: { color: "foreground.muted", ...small },
    closeTrigger: { position: "absolute", top: "0.25rem", right: "0.25rem", color: "fg.muted" },
    header: {
      display: "flex",
      flexDirection: "column",
      paddingInline: "var(--popover-padding)",
      paddingTop: "var(--popover-padding)",
    },
    body: { display: "flex", flexDirection: "column", flex: "1", padding: "var(--popover-padding)" },
    footer: {
      display: "flex",
      gap: "0.75rem",
      alignItems: "center",
      justifyContent: "flex-end",
      paddingInline: "var(--popover-padding)",
      paddingBottom: "var(--popover-padding)",
    },
  },
});

export const tooltip = defineSlotRecipe({
  className: "tooltip",
  slots: ["trigger", "arrow", "arrowTip", "positioner", "content"],
  base: {
    content: {
      "--tooltip-bg": "var(--colors-background-elevated)",
      bg: "var(--tooltip-bg)",
      borderWidth: "1px",
      borderColor: "border.subtle",
      borderRadius: "l2",
      paddingBlock: "0.375rem",
      paddingInline: "0.5rem",
      zIndex: "1800",
      color: "foreground.default",
      boxShadow: "sm",
      fontWeight: "semibold",
      ...line("0.75rem", "1.125rem"),
      maxWidth: "20rem",
      transformOrigin: "var(--transform-origin)",
      _open: { animationName: "scale-in, fade-in", animationDuration: "fast", animationTimingFunction: "ease-out" },
      _closed: { animationName: "scale-out, fade-out", animationDuration: "faster", animationTimingFunction: "ease-out" },
    },
    arrow: { "--arrow-size": "0.5rem", "--arrow-background": "var(--tooltip-bg)" },
    arrowTip: { borderColor: "var(--tooltip-bg)", borderTopWidth: "1px", borderInlineStartWidth: "1px" },
  },
});

export const toast = defineSlotRecipe({
  className: "toast",
  slots: ["group", "root", "title", "description", "actionTrigger", "closeTrigger"],
  base: {
    root: {
      display: "flex",
      alignItems: "flex-start",
      position: "relative",
      gap: "1rem",
      padding: "1rem",
      bg: "background.elevated",
      borderWidth: "1px",
      borderColor: "border.subtle",
      borderRadius: "l3",
      color: "foreground.default",
      boxShadow: "lg",
      minWidth: "24rem",
      width: "100%",
      overflowWrap: "anywhere",
      height: "var(--height)",
      opacity: "var(--opacity)",
      scale: "var(--scale)",
      translate: "var(--x) var(--y)",
      zIndex: "var(--z-index)",
      transitionProperty: "translate, scale, opacity, height",
      transitionDuration: "slow",
      transitionTimingFunction: "default",
    },
    title: { color: "foreground.default", fontWeight: "medium", ...small },
    description: { color: "foreground.muted", ...small },
    actionTrigger: { color: "accent.default", cursor: "pointer", fontWeight: "semibold", ...small, marginTop: "0.5rem" },
    closeTrigger: { position: "absolute", top: "0.5rem", right: "0.75rem" },
  },
});

export const overlayRecipes = { dialog, menu, popover, tooltip, toast };
