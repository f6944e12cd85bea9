/**
 * The theme catalogue and the design tables every token is derived from:
 * one palette and one set of feedback colours per editor theme and colour
 * scheme, plus the measures shared by all of them. The style sheet's token
 * blocks are generated from these tables at build time, so they are the one
 * place where a colour or a type measure of a theme is written down.
 */

export type EditorThemeId = "tech" | "editorial" | "book" | "mono";
export type ColorScheme = "light" | "dark";
export type SchemePreference = ColorScheme | "auto";

export interface EditorTheme {
  id: EditorThemeId;
  label: string;
  description: string;
}

/** The editor themes in the order the theme picker shows them. */
export const editorThemes: readonly EditorTheme[] = [
  { id: "tech", label: "Tech", description: "Crisp sans-serif type with a clean monochrome palette." },
  { id: "editorial", label: "Editorial", description: "Expressive headlines with a warm, considered page." },
  { id: "book", label: "Book", description: "Comfortable serif reading with a quiet green tint." },
  { id: "mono", label: "Mono", description: "Focused monospaced type with a subtle teal palette." },
];

export const defaultEditorTheme: EditorThemeId = "editorial";
export const defaultSchemePreference: SchemePreference = "auto";
export const colorSchemes: readonly ColorScheme[] = ["light", "dark"];

export function isEditorThemeId(value: unknown): value is EditorThemeId {
  return typeof value === "string" && editorThemes.some((theme) => theme.id === value);
}

export function isSchemePreference(value: unknown): value is SchemePreference {
  return value === "light" || value === "dark" || value === "auto";
}

export interface PaletteColors {
  paper: string;
  stage: string;
  ink: string;
  muted: string;
  accent: string;
  accentHover: string;
  accentPressed: string;
  accentSoft: string;
  accentSoftHover: string;
  divider: string;
  borderSubtle: string;
  borderStrong: string;
  hover: string;
  pressed: string;
  code: string;
  codeInk: string;
  quote: string;
  complete: string;
  focus: string;
  menu: string;
  shadow: string;
}

export interface PaletteType {
  bodyFont: string;
  headingFont: string;
  codeFont: string;
  fontSize: string;
  lineHeight: string;
  contentWidth: string;
  titleSize: string;
  titleWeight: string;
  headingWeight: string;
  headingTracking: string;
  checkboxRadius: string;
}

/** The input of the token builder: one theme in one scheme. */
export interface ThemePalette extends PaletteColors, PaletteType {
  scheme: ColorScheme;
}

export interface FeedbackColors {
  danger: string;
  dangerSurface: string;
  warning: string;
  warningSurface: string;
  success: string;
  successSurface: string;
  info: string;
  infoSurface: string;
}

export type ThemeTable<T> = Record<EditorThemeId, Record<ColorScheme, T>>;

const paletteColors: ThemeTable<PaletteColors> = {
  tech: {
    light: {
      paper: "#fafafa", stage: "#f0f0f0", ink: "#1a1a1a", muted: "#686868",
      accent: "#3f3f46", accentHover: "#303036", accentPressed: "#242428",
      accentSoft: "#e7e7e7", accentSoftHover: "#dddddd",
      divider: "#dedede", borderSubtle: "#e9e9e9", borderStrong: "#8a8a8a",
      hover: "#f0f0f0", pressed: "#e7e7e7", code: "#f2f2f2", codeInk: "#333333",
      quote: "#565656", complete: "#737373", focus: "#525252", menu: "#ffffff",
      shadow: "rgba(0, 0, 0, 0.12)",
    },
    dark: {
      paper: "#111111", stage: "#090909", ink: "#ededed", muted: "#a1a1a1",
      accent: "#d4d4d4", accentHover: "#e5e5e5", accentPressed: "#ffffff",
      accentSoft: "#2a2a2a", accentSoftHover: "#343434",
      divider: "#303030", borderSubtle: "#252525", borderStrong: "#737373",
      hover: "#202020", pressed: "#2a2a2a", code: "#1c1c1c", codeInk: "#d4d4d4",
      quote: "#b5b5b5", complete: "#8f8f8f", focus: "#c4c4c4", menu: "#171717",
      shadow: "rgba(0, 0, 0, 0.38)",
    },
  },
  editorial: {
    light: {
      paper: "#fbf8f3", stage: "#ede9e3", ink: "#302c28", muted: "#706861",
      accent: "#7a4b46", accentHover: "#693d39", accentPressed: "#59312e",
      accentSoft: "#eee3df", accentSoftHover: "#e6d8d3",
      divider: "#ded7cf", borderSubtle: "#e9e3dc", borderStrong: "#9c9188",
      hover: "#f3ede7", pressed: "#eae2db", code: "#f2ece6", codeInk: "#514640",
      quote: "#6a5c55", complete: "#736b64", focus: "#7a4b46", menu: "#fffdf9",
      shadow: "rgba(63, 52, 43, 0.14)",
    },
    dark: {
      paper: "#1e1b19", stage: "#141210", ink: "#eee8df", muted: "#ada49b",
      accent: "#c78f86", accentHover: "#d8a198", accentPressed: "#e6b0a7",
      accentSoft: "#3b2d2a", accentSoftHover: "#493633",
      divider: "#3c3733", borderSubtle: "#302c29", borderStrong: "#81756d",
      hover: "#292522", pressed: "#342e2a", code: "#292522", codeInk: "#dbc9c3",
      quote: "#c2aaa2", complete: "#9e9690", focus: "#d5a39b", menu: "#25211f",
      shadow: "rgba(0, 0, 0, 0.4)",
    },
  },
  book: {
    light: {
      paper: "#f8f6ef", stage: "#e9e9e2", ink: "#28302c", muted: "#69716d",
      accent: "#4d695b", accentHover: "#3f594c", accentPressed: "#334a3f",
      accentSoft: "#e2e8e2", accentSoftHover: "#d7e0d8",
      divider: "#d8dcd6", borderSubtle: "#e5e7e1", borderStrong: "#8c9690",
      hover: "#eef0eb", pressed: "#e4e8e2", code: "#edeee8", codeInk: "#3f4c45",
      quote: "#5e6d65", complete: "#69716d", focus: "#4d695b", menu: "#fdfcf8",
      shadow: "rgba(46, 56, 50, 0.13)",
    },
    dark: {
      paper: "#181b19", stage: "#0f1110", ink: "#e8eae5", muted: "#a7ada8",
      accent: "#8faf9e", accentHover: "#a0c0ae", accentPressed: "#afd0bd",
      accentSoft: "#26342d", accentSoftHover: "#304138",
      divider: "#343b37", borderSubtle: "#292e2b", borderStrong: "#75827b",
      hover: "#222824", pressed: "#2b342e", code: "#212622", codeInk: "#cbd5cf",
      quote: "#afc0b7", complete: "#9ca39e", focus: "#a0beae", menu: "#1f2320",
      shadow: "rgba(0, 0, 0, 0.4)",
    },
  },
  mono: {
    light: {
      paper: "#f7f9f8", stage: "#e7ebea", ink: "#202625", muted: "#606b69",
      accent: "#3f716b", accentHover: "#32615b", accentPressed: "#28514c",
      accentSoft: "#dce8e6", accentSoftHover: "#d0dfdc",
      divider: "#d4dddb", borderSubtle: "#e2e8e6", borderStrong: "#83918e",
      hover: "#edf2f1", pressed: "#e2eae8", code: "#e9efee", codeInk: "#334946",
      quote: "#56706c", complete: "#687370", focus: "#3f716b", menu: "#fcfdfd",
      shadow: "rgba(34, 53, 50, 0.13)",
    },
    dark: {
      paper: "#121615", stage: "#0b0d0d", ink: "#e1e7e5", muted: "#9da8a5",
      accent: "#77aaa3", accentHover: "#8bbdb6", accentPressed: "#9bcac4",
      accentSoft: "#243835", accentSoftHover: "#2d4642",
      divider: "#303c3a", borderSubtle: "#252e2c", borderStrong: "#6f807c",
      hover: "#1c2422", pressed: "#26302e", code: "#1c2523", codeInk: "#c5d6d2",
      quote: "#9bb6b1", complete: "#929d9a", focus: "#8dbdb6", menu: "#181d1c",
      shadow: "rgba(0, 0, 0, 0.42)",
    },
  },
};

const IBM_PLEX_MONO = `"IBM Plex Mono", monospace`;
const SOURCE_SERIF = `"Source Serif 4 Variable", serif`;

/** Type measures of each theme; the same in both of its schemes. */
const paletteType: Record<EditorThemeId, PaletteType> = {
  tech: {
    bodyFont: `"Geist Variable", sans-serif`,
    headingFont: `"Manrope Variable", sans-serif`,
    codeFont: IBM_PLEX_MONO,
    fontSize: "16px",
    lineHeight: "1.68",
    contentWidth: "780px",
    titleSize: "48px",
    titleWeight: "380",
    headingWeight: "380",
    headingTracking: "-0.02em",
    checkboxRadius: "4px",
  },
  editorial: {
    bodyFont: `"Inter Variable", sans-serif`,
    headingFont: `"Newsreader Variable", serif`,
    codeFont: IBM_PLEX_MONO,
    fontSize: "16px",
    lineHeight: "1.7",
    contentWidth: "760px",
    titleSize: "54px",
    titleWeight: "330",
    headingWeight: "380",
    headingTracking: "-0.02em",
    checkboxRadius: "4px",
  },
  book: {
    bodyFont: SOURCE_SERIF,
    headingFont: SOURCE_SERIF,
    codeFont: IBM_PLEX_MONO,
    fontSize: "17px",
    lineHeight: "1.75",
    contentWidth: "720px",
    titleSize: "50px",
    titleWeight: "350",
    headingWeight: "350",
    headingTracking: "-0.02em",
    checkboxRadius: "5px",
  },
  mono: {
    bodyFont: IBM_PLEX_MONO,
    headingFont: IBM_PLEX_MONO,
    codeFont: IBM_PLEX_MONO,
    fontSize: "15px",
    lineHeight: "1.72",
    contentWidth: "820px",
    titleSize: "39px",
    titleWeight: "500",
    headingWeight: "500",
    headingTracking: "-0.02em",
    checkboxRadius: "2px",
  },
};

function mapThemeTable<T>(build: (theme: EditorThemeId, scheme: ColorScheme) => T): ThemeTable<T> {
  const table = {} as ThemeTable<T>;
  for (const { id } of editorThemes) {
    table[id] = { light: build(id, "light"), dark: build(id, "dark") };
  }
  return table;
}

/** Every theme's palette in both schemes. */
export const themePalettes: ThemeTable<ThemePalette> = mapThemeTable((theme, scheme) => ({
  ...paletteColors[theme][scheme],
  ...paletteType[theme],
  scheme,
}));

/** The tinted text and surface colours of messages, per theme and scheme. */
export const feedbackColors: ThemeTable<FeedbackColors> = {
  tech: {
    light: {
      danger: "#b42318", dangerSurface: "#fef3f2", warning: "#9a3412", warningSurface: "#fff7ed",
      success: "#287a4b", successSurface: "#edf8f1", info: "#275d8c", infoSurface: "#eff7ff",
    },
    dark: {
      danger: "#ff8a80", dangerSurface: "#451b1b", warning: "#fdba74", warningSurface: "#431407",
      success: "#75c995", successSurface: "#143422", info: "#8bc4f5", infoSurface: "#142d43",
    },
  },
  editorial: {
    light: {
      danger: "#a33b32", dangerSurface: "#f9ebe8", warning: "#87501e", warningSurface: "#f7efe3",
      success: "#3f704d", successSurface: "#eaf2e9", info: "#3f6680", infoSurface: "#e9f0f3",
    },
    dark: {
      danger: "#ef968c", dangerSurface: "#44231f", warning: "#ddb06f", warningSurface: "#402e1f",
      success: "#88c099", successSurface: "#21372a", info: "#91b7cf", infoSurface: "#20323b",
    },
  },
  book: {
    light: {
      danger: "#9b4038", dangerSurface: "#f5e9e4", warning: "#7d571f", warningSurface: "#f3ede0",
      success: "#3c6d4d", successSurface: "#e6efe5", info: "#3d6577", infoSurface: "#e6eef0",
    },
    dark: {
      danger: "#e69288", dangerSurface: "#3f2421", warning: "#d5ab6a", warningSurface: "#3a301f",
      success: "#85bd92", successSurface: "#20382a", info: "#8bb5c5", infoSurface: "#20343a",
    },
  },
  mono: {
    light: {
      danger: "#943f3f", dangerSurface: "#f2e9e8", warning: "#775b25", warningSurface: "#f0ede3",
      success: "#336b4c", successSurface: "#e3eee7", info: "#346673", infoSurface: "#e2edef",
    },
    dark: {
      danger: "#e48f8f", dangerSurface: "#3b2324", warning: "#cfab69", warningSurface: "#35301f",
      success: "#80b996", successSurface: "#1d372b", info: "#82b2bc", infoSurface: "#1d3438",
    },
  },
};

/** Measures that are the same for every theme and scheme. */
export const sharedTokens = {
  space: {
    1: "0.25rem",
    2: "0.5rem",
    3: "0.75rem",
    4: "1rem",
    5: "1.25rem",
    6: "1.5rem",
    8: "2rem",
    10: "2.5rem",
    12: "3rem",
    16: "4rem",
  },
  radius: { control: "0.375rem", card: "0.5rem", overlay: "0.75rem", round: "9999px" },
  zIndex: { dropdown: "40", sticky: "50", overlay: "100", toast: "110" },
  motion: { instant: "0ms", fast: "120ms", normal: "180ms", slow: "260ms", easing: "cubic-bezier(0.2, 0, 0, 1)" },
} as const;
