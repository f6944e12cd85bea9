/**
 * The token builder: turns one theme palette and its feedback colours into a
 * complete set of design tokens, and writes those sets as the `--tl-` custom
 * property blocks of the style sheet. The blocks are generated from here at
 * build time; at run time only the canvas colour is read (for the window's
 * theme colour).
 */
import {
  colorSchemes,
  defaultEditorTheme,
  editorThemes,
  feedbackColors,
  sharedTokens,
  themePalettes,
  type ColorScheme,
  type EditorThemeId,
  type FeedbackColors,
  type ThemePalette,
  type ThemeTable,
} from "./themes";

type Space = typeof sharedTokens.space;
type Radius = typeof sharedTokens.radius;
type ZIndex = typeof sharedTokens.zIndex;
type Motion = typeof sharedTokens.motion;

export interface DesignTokens {
  color: {
    background: { canvas: string; surface: string; elevated: string; subtle: string; scrim: string };
    foreground: { default: string; muted: string; subtle: string; disabled: string; onAccent: string };
    border: { subtle: string; default: string; strong: string; focus: string; selected: string; danger: string };
    accent: { default: string; hover: string; pressed: string; subtle: string; subtleHover: string };
    interaction: { hover: string; pressed: string; selected: string; disabledOpacity: string };
    feedback: FeedbackColors;
  };
  typography: {
    interface: { body: string; label: string; caption: string; title: string };
    editor: {
      body: string;
      heading: string;
      fontSize: string;
      lineHeight: string;
      contentWidth: string;
      titleSize: string;
      titleWeight: string;
      headingWeight: string;
      headingTracking: string;
    };
    code: string;
  };
  space: { [K in keyof Space]: string };
  radius: { [K in keyof Radius]: string };
  zIndex: { [K in keyof ZIndex]: string };
  motion: { [K in keyof Motion]: string };
  elevation: { raised: string; overlay: string };
  editor: {
    paper: string;
    stage: string;
    ink: string;
    muted: string;
    accent: string;
    accentSoft: string;
    divider: string;
    hover: string;
    code: string;
    codeInk: string;
    quote: string;
    check: string;
    complete: string;
    focus: string;
    menu: string;
    shadow: string;
    blockSpacing: string;
    taskSpacing: string;
    taskLineHeight: string;
    checkboxRadius: string;
  };
}

const INTERFACE_FONT = `"Inter Variable", ui-sans-serif, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif`;

/** Derives one theme-and-scheme set of tokens from its palette. */
export function buildThemeTokens(palette: ThemePalette, feedback: FeedbackColors): DesignTokens {
  const dark = palette.scheme === "dark";
  return {
    color: {
      background: {
        canvas: palette.stage,
        surface: palette.paper,
        elevated: palette.menu,
        subtle: palette.code,
        scrim: dark ? "rgba(0, 0, 0, 0.68)" : "rgba(20, 18, 16, 0.46)",
      },
      foreground: {
        default: palette.ink,
        muted: palette.muted,
        subtle: palette.quote,
        disabled: palette.complete,
        onAccent: dark ? palette.stage : palette.menu,
      },
      border: {
        subtle: palette.borderSubtle,
        default: palette.divider,
        strong: palette.borderStrong,
        focus: palette.focus,
        selected: palette.accent,
        danger: feedback.danger,
      },
      accent: {
        default: palette.accent,
        hover: palette.accentHover,
        pressed: palette.accentPressed,
        subtle: palette.accentSoft,
        subtleHover: palette.accentSoftHover,
      },
      interaction: {
        hover: palette.hover,
        pressed: palette.pressed,
        selected: palette.accentSoft,
        disabledOpacity: "0.44",
      },
      feedback: {
        danger: feedback.danger,
        dangerSurface: feedback.dangerSurface,
        warning: feedback.warning,
        warningSurface: feedback.warningSurface,
        success: feedback.success,
        successSurface: feedback.successSurface,
        info: feedback.info,
        infoSurface: feedback.infoSurface,
      },
    },
    typography: {
      interface: { body: INTERFACE_FONT, label: INTERFACE_FONT, caption: INTERFACE_FONT, title: INTERFACE_FONT },
      editor: {
        body: palette.bodyFont,
        heading: palette.headingFont,
        fontSize: palette.fontSize,
        lineHeight: palette.lineHeight,
        contentWidth: palette.contentWidth,
        titleSize: palette.titleSize,
        titleWeight: palette.titleWeight,
        headingWeight: palette.headingWeight,
        headingTracking: palette.headingTracking,
      },
      code: palette.codeFont,
    },
    space: { ...sharedTokens.space },
    radius: { ...sharedTokens.radius },
    zIndex: { ...sharedTokens.zIndex },
    motion: { ...sharedTokens.motion },
    elevation: {
      raised: `0 3px 14px ${palette.shadow}`,
      overlay: `0 12px 36px ${palette.shadow}`,
    },
    editor: {
      paper: palette.paper,
      stage: palette.stage,
      ink: palette.ink,
      muted: palette.muted,
      accent: palette.accent,
      accentSoft: palette.accentSoft,
      divider: palette.divider,
      hover: palette.hover,
      code: palette.code,
      codeInk: palette.codeInk,
      quote: palette.quote,
      check: palette.accent,
      complete: palette.complete,
      focus: palette.focus,
      menu: palette.menu,
      shadow: palette.shadow,
      blockSpacing: "0.48em",
      taskSpacing: "0.16em",
      taskLineHeight: `calc(${palette.lineHeight} + 0.04)`,
      checkboxRadius: palette.checkboxRadius,
    },
  };
}

function buildAllThemeTokens(): ThemeTable<DesignTokens> {
  const table = {} as ThemeTable<DesignTokens>;
  for (const { id } of editorThemes) {
    table[id] = {
      light: buildThemeTokens(themePalettes[id].light, feedbackColors[id].light),
      dark: buildThemeTokens(themePalettes[id].dark, feedbackColors[id].dark),
    };
  }
  // Monospaced task rows need tighter spacing and a taller line than the
  // derivation gives, or the checkbox drifts off the text's first line.
  for (const scheme of colorSchemes) {
    const editor = table.mono[scheme].editor;
    editor.taskSpacing = "0.06em";
    editor.taskLineHeight = `calc(${themePalettes.mono[scheme].lineHeight} + 0.06)`;
  }
  return table;
}

/** The eight token sets, by theme id and scheme. */
export const themeTokens: ThemeTable<DesignTokens> = buildAllThemeTokens();

/** The window's theme colour for a pair: its canvas colour. */
export function themeColor(theme: EditorThemeId, scheme: ColorScheme): string {
  return themeTokens[theme][scheme].color.background.canvas;
}

/**
 * Every token leaf in the order its custom property is declared. The order
 * is part of the published style sheet, so it is spelt out rather than taken
 * from the shape of `DesignTokens` (the code font sits between the editor's
 * fonts and its measures).
 */
export const tokenPaths: readonly (readonly string[])[] = [
  ...["canvas", "surface", "elevated", "subtle", "scrim"].map((leaf) => ["color", "background", leaf]),
  ...["default", "muted", "subtle", "disabled", "onAccent"].map((leaf) => ["color", "foreground", leaf]),
  ...["subtle", "default", "strong", "focus", "selected", "danger"].map((leaf) => ["color", "border", leaf]),
  ...["default", "hover", "pressed", "subtle", "subtleHover"].map((leaf) => ["color", "accent", leaf]),
  ...["hover", "pressed", "selected", "disabledOpacity"].map((leaf) => ["color", "interaction", leaf]),
  ...["danger", "dangerSurface", "warning", "warningSurface", "success", "successSurface", "info", "infoSurface"].map(
    (leaf) => ["color", "feedback", leaf],
  ),
  ...["body", "label", "caption", "title"].map((leaf) => ["typography", "interface", leaf]),
  ["typography", "editor", "body"],
  ["typography", "editor", "heading"],
  ["typography", "code"],
  ...["fontSize", "lineHeight", "contentWidth", "titleSize", "titleWeight", "headingWeight", "headingTracking"].map(
    (leaf) => ["typography", "editor", leaf],
  ),
  ...Object.keys(sharedTokens.space).map((step) => ["space", step]),
  ...Object.keys(sharedTokens.radius).map((leaf) => ["radius", leaf]),
  ...Object.keys(sharedTokens.zIndex).map((leaf) => ["zIndex", leaf]),
  ...Object.keys(sharedTokens.motion).map((leaf) => ["motion", leaf]),
  ["elevation", "raised"],
  ["elevation", "overlay"],
  ...[
    "paper", "stage", "ink", "muted", "accent", "accentSoft", "divider", "hover", "code", "codeInk", "quote",
    "check", "complete", "focus", "menu", "shadow", "blockSpacing", "taskSpacing", "taskLineHeight", "checkboxRadius",
  ].map((leaf) => ["editor", leaf]),
];

function kebab(segment: string): string {
  return segment.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
}

/** The custom property of a token path: `["zIndex", "toast"]` is `--tl-z-index-toast`. */
export function tokenPropertyName(path: readonly string[]): string {
  return `--tl-${path.map(kebab).join("-")}`;
}

function leafAt(tokens: DesignTokens, path: readonly string[]): string {
  let node: unknown = tokens;
  for (const segment of path) {
    node = typeof node === "object" && node !== null ? (node as Record<string, unknown>)[segment] : undefined;
  }
  if (typeof node !== "string") throw new Error(`No design token at ${path.join(".")}`);
  return node;
}

/** The custom properties of one token set, in declaration order. */
export function tokenDeclarations(tokens: DesignTokens): [property: string, value: string][] {
  return tokenPaths.map((path) => [tokenPropertyName(path), leafAt(tokens, path)]);
}

export interface TokenBlock {
  selector: string;
  theme: EditorThemeId;
  scheme: ColorScheme;
}

/**
 * The nine blocks in style-sheet order: `:root` carries the default pair for
 * a document without theme attributes, then one block per pair. The pair
 * selectors match any element, so a preview card that carries both
 * attributes themes its own subtree; two attribute selectors also outrank
 * `:root` on the root element.
 */
export function tokenBlocks(): TokenBlock[] {
  const blocks: TokenBlock[] = [{ selector: ":root", theme: defaultEditorTheme, scheme: "light" }];
  for (const { id } of editorThemes) {
    for (const scheme of colorSchemes) {
      blocks.push({ selector: `[data-theme="${id}"][data-scheme="${scheme}"]`, theme: id, scheme });
    }
  }
  return blocks;
}

/** The style-sheet text of the nine token blocks. */
export function renderThemeTokenStyleSheet(): string {
  return tokenBlocks()
    .map(({ selector, theme, scheme }) => {
      const lines = tokenDeclarations(themeTokens[theme][scheme]).map(([name, value]) => `  ${name}: ${value};`);
      return `${selector} {\n${lines.join("\n")}\n}\n`;
    })
    .join("\n");
}
