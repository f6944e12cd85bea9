/**
 * The font faces the application carries. The files come from the npm
 * packages of the open-licence families and are bundled as assets (the page's
 * policy allows fonts only from 'self' and data: URLs); the `@font-face`
 * rules are generated from this table at build time.
 */

export type FontSubset = "cyrillic-ext" | "cyrillic" | "greek-ext" | "greek" | "vietnamese" | "latin-ext" | "latin";
export type FontStyle = "normal" | "italic";

/** Unicode ranges of the script subsets; the same for every family. */
export const subsetRanges: Record<FontSubset, string> = {
  "cyrillic-ext": "U+460-52F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F",
  cyrillic: "U+301, U+400-45F, U+490-491, U+4B0-4B1, U+2116",
  "greek-ext": "U+1F00-1FFF",
  greek: "U+370-377, U+37A-37F, U+384-38A, U+38C, U+38E-3A1, U+3A3-3FF",
  vietnamese:
    "U+102-103, U+110-111, U+128-129, U+168-169, U+1A0-1A1, U+1AF-1B0, U+300-301, U+303-304, U+308-309, U+323, U+329, U+1EA0-1EF9, U+20AB",
  "latin-ext":
    "U+100-2BA, U+2BD-2C5, U+2C7-2CC, U+2CE-2D7, U+2DD-2FF, U+304, U+308, U+329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF",
  latin:
    "U+0000-00FF, U+131, U+152-153, U+2BB-2BC, U+2C6, U+2DA, U+2DC, U+304, U+308, U+329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
};

interface VariableFamily {
  kind: "variable";
  family: string;
  /** Further names the same faces answer to. */
  aliases?: readonly string[];
  /** The npm package and the file-name prefix of its faces. */
  packageName: string;
  slug: string;
  weights: string;
  styles: readonly FontStyle[];
  subsets: readonly FontSubset[];
}

interface StaticFamily {
  kind: "static";
  family: string;
  packageName: string;
  slug: string;
  subset: FontSubset;
  faces: readonly { weight: number; style: FontStyle }[];
}

export type FontFamily = VariableFamily | StaticFamily;

/** The families in declaration order. */
export const fontFamilies: readonly FontFamily[] = [
  {
    kind: "variable",
    family: "Geist Variable",
    packageName: "@fontsource-variable/geist",
    slug: "geist",
    weights: "100 900",
    styles: ["normal", "italic"],
    subsets: ["cyrillic-ext", "cyrillic", "vietnamese", "latin-ext", "latin"],
  },
  {
    kind: "variable",
    family: "Manrope Variable",
    packageName: "@fontsource-variable/manrope",
    slug: "manrope",
    weights: "200 800",
    styles: ["normal"],
    subsets: ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    kind: "variable",
    family: "Inter Variable",
    // The interface font list asks for "Inter", after the system fonts of
    // other platforms; here the bundled face is what answers it.
    aliases: ["Inter"],
    packageName: "@fontsource-variable/inter",
    slug: "inter",
    weights: "100 900",
    styles: ["normal", "italic"],
    subsets: ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    kind: "variable",
    family: "Newsreader Variable",
    packageName: "@fontsource-variable/newsreader",
    slug: "newsreader",
    weights: "200 800",
    styles: ["normal", "italic"],
    subsets: ["vietnamese", "latin-ext", "latin"],
  },
  {
    kind: "variable",
    family: "Source Serif 4 Variable",
    packageName: "@fontsource-variable/source-serif-4",
    slug: "source-serif-4",
    weights: "200 900",
    styles: ["normal", "italic"],
    subsets: ["cyrillic-ext", "cyrillic", "greek", "vietnamese", "latin-ext", "latin"],
  },
  {
    kind: "static",
    family: "IBM Plex Mono",
    packageName: "@fontsource/ibm-plex-mono",
    slug: "ibm-plex-mono",
    subset: "latin",
    faces: [
      { weight: 400, style: "normal" },
      { weight: 400, style: "italic" },
      { weight: 500, style: "normal" },
      { weight: 600, style: "normal" },
      { weight: 700, style: "normal" },
    ],
  },
];

export interface FontSource {
  /** The file inside the family's npm package, relative to the package root. */
  file: string;
  format: "woff2-variations" | "woff2" | "woff";
}

export interface FontFace {
  family: string;
  /** Further family names declared for the same face, each by its own rule. */
  aliases: readonly string[];
  packageName: string;
  style: FontStyle;
  weight: string;
  subset: FontSubset;
  /** Absent for static faces, which cover every character of their files. */
  unicodeRange?: string;
  sources: FontSource[];
  /** Carried inside the style sheet as a data URL instead of as its own asset. */
  inline: boolean;
}

// Small enough that a separate request costs more than the bytes it saves.
const INLINE_FACES = new Set(["Manrope Variable/cyrillic-ext"]);

/** Every face, in declaration order: per family, normal style first, then by subset. */
export function fontFaces(): FontFace[] {
  const faces: FontFace[] = [];
  for (const family of fontFamilies) {
    if (family.kind === "variable") {
      for (const style of family.styles) {
        for (const subset of family.subsets) {
          faces.push({
            family: family.family,
            aliases: family.aliases ?? [],
            packageName: family.packageName,
            style,
            weight: family.weights,
            subset,
            unicodeRange: subsetRanges[subset],
            sources: [{ file: `files/${family.slug}-${subset}-wght-${style}.woff2`, format: "woff2-variations" }],
            inline: INLINE_FACES.has(`${family.family}/${subset}`),
          });
        }
      }
    } else {
      for (const { weight, style } of family.faces) {
        const stem = `files/${family.slug}-${family.subset}-${weight}-${style}`;
        faces.push({
          family: family.family,
          aliases: [],
          packageName: family.packageName,
          style,
          weight: String(weight),
          subset: family.subset,
          sources: [
            { file: `${stem}.woff2`, format: "woff2" },
            { file: `${stem}.woff`, format: "woff" },
          ],
          inline: false,
        });
      }
    }
  }
  return faces;
}

/**
 * The `@font-face` rules: one per face in declaration order, then one per
 * alias of a face. `url` gives the URL of one source: a path
 * the bundler turns into a hashed asset, or a data URL for an inline face.
 */
export function renderFontFaces(url: (face: FontFace, source: FontSource) => string): string {
  const rule = (face: FontFace, family: string): string => {
    const src = face.sources.map((source) => `url("${url(face, source)}") format("${source.format}")`).join(", ");
    const lines = [
      `  font-family: "${family}";`,
      `  font-style: ${face.style};`,
      `  font-display: swap;`,
      `  font-weight: ${face.weight};`,
      `  src: ${src};`,
    ];
    if (face.unicodeRange) lines.push(`  unicode-range: ${face.unicodeRange};`);
    return `@font-face {\n${lines.join("\n")}\n}\n`;
  };
  const faces = fontFaces();
  return [
    ...faces.map((face) => rule(face, face.family)),
    ...faces.flatMap((face) => face.aliases.map((alias) => rule(face, alias))),
  ].join("\n");
}
