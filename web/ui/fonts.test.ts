import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { FONT_FACES_FILE, GENERATED_DIR } from "./build/stylesheets";
import { fontFaces, subsetRanges } from "./fonts";

const repoRoot = fileURLToPath(new URL("../../", import.meta.url));
const generatedDir = resolve(repoRoot, GENERATED_DIR);

describe("font faces", () => {
  const faces = fontFaces();

  it("declares 53 faces, family by family in order", () => {
    const counts = new Map<string, number>();
    for (const face of faces) counts.set(face.family, (counts.get(face.family) ?? 0) + 1);
    expect([...counts]).toEqual([
      ["Geist Variable", 10],
      ["Manrope Variable", 6],
      ["Inter Variable", 14],
      ["Newsreader Variable", 6],
      ["Source Serif 4 Variable", 12],
      ["IBM Plex Mono", 5],
    ]);
  });

  it("orders a variable family's faces by style, then by subset", () => {
    const newsreader = faces.filter((face) => face.family === "Newsreader Variable");
    expect(newsreader.map((face) => `${face.style} ${face.subset}`)).toEqual([
      "normal vietnamese",
      "normal latin-ext",
      "normal latin",
      "italic vietnamese",
      "italic latin-ext",
      "italic latin",
    ]);
    for (const face of newsreader) {
      expect(face.weight).toBe("200 800");
      expect(face.unicodeRange).toBe(subsetRanges[face.subset]);
      expect(face.sources).toEqual([
        { file: `files/newsreader-${face.subset}-wght-${face.style}.woff2`, format: "woff2-variations" },
      ]);
    }
  });

  it("gives IBM Plex Mono static faces with WOFF2 then WOFF and no unicode range", () => {
    const mono = faces.filter((face) => face.family === "IBM Plex Mono");
    expect(mono.map((face) => `${face.weight} ${face.style}`)).toEqual([
      "400 normal",
      "400 italic",
      "500 normal",
      "600 normal",
      "700 normal",
    ]);
    for (const face of mono) {
      expect(face.unicodeRange).toBeUndefined();
      expect(face.sources.map((source) => source.format)).toEqual(["woff2", "woff"]);
    }
  });

  it("takes every file from the installed font packages", () => {
    for (const face of faces) {
      const packageDir = resolve(repoRoot, "node_modules", face.packageName);
      for (const source of face.sources) expect(existsSync(resolve(packageDir, source.file)), source.file).toBe(true);
    }
  });
});

describe("generated font-face style sheet", () => {
  const text = readFileSync(resolve(generatedDir, FONT_FACES_FILE), "utf8");
  const rules = text.match(/@font-face \{[^}]*\}/g) ?? [];

  it("holds one rule per face, each drawn with swap, then the Inter faces again as \"Inter\"", () => {
    expect(rules).toHaveLength(53 + 14);
    for (const rule of rules) expect(rule).toContain("font-display: swap;");
    const inter = rules.filter((rule) => rule.includes(`font-family: "Inter Variable";`));
    const aliases = rules.slice(53);
    expect(aliases).toEqual(inter.map((rule) => rule.replace(`"Inter Variable"`, `"Inter"`)));
  });

  it("carries only the Manrope cyrillic-ext face inline and points the rest at bundled files", () => {
    const inline = rules.filter((rule) => rule.includes("data:"));
    expect(inline).toHaveLength(1);
    expect(inline[0]).toContain(`font-family: "Manrope Variable"`);
    expect(inline[0]).toContain(`unicode-range: ${subsetRanges["cyrillic-ext"]};`);
    expect(inline[0]).toMatch(/url\("data:font\/woff2;base64,d09GMg[A-Za-z0-9+/=]+"\)/);

    const urls = [...text.matchAll(/url\("([^"]+)"\)/g)].map((match) => match[1]!).filter((url) => !url.startsWith("data:"));
    expect(urls).toHaveLength(52 + 5 + 14);
    for (const url of urls) {
      expect(url).not.toMatch(/^[a-z]+:|^\//);
      expect(existsSync(resolve(generatedDir, url)), url).toBe(true);
    }
  });

  it("writes the static faces' sources in preference order", () => {
    const bold = rules.find((rule) => rule.includes("IBM Plex Mono") && rule.includes("font-weight: 700;"));
    expect(bold).toMatch(/latin-700-normal\.woff2"\) format\("woff2"\), url\("[^"]+latin-700-normal\.woff"\) format\("woff"\)/);
    expect(bold).not.toContain("unicode-range");
  });
});
