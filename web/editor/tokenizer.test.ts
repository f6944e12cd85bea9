// @vitest-environment jsdom
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { describe, expect, it } from "vitest";
import { benchNote } from "../../bench/editor-notes";
import { splitNoteText } from "../model/envelope";
import { notePieces } from "./pieces";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { tokenizeMarkdown } from "./tokenizer";

// Every syntax extension, always: what the tokenizer must give for every text.
const everyExtension = unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();

const here = dirname(fileURLToPath(import.meta.url));

/** The names of the texts whose trees differ from those read with every extension. */
function differing(texts: ReadonlyArray<readonly [string, string]>): string[] {
  return texts.flatMap(([name, text]) =>
    JSON.stringify(tokenizeMarkdown(text)) === JSON.stringify(everyExtension.parse(text)) ? [] : [name],
  );
}

/** The text and each of its pieces, as the workers are given them. */
const withPieces = (name: string, text: string): Array<readonly [string, string]> => [
  [name, text],
  ...notePieces(text).map((piece, i) => [`${name}, piece ${i}`, piece] as const),
];

// Fragments that come near what each extension's test looks for, and the
// constructs around them.
const FRAGMENTS = [
  "|", "-", ":", " ", "\t", "\n", "\n", "\n\n", "> ", "- ", "1. ", "  ", "a", "b c", "[", "]", "(", ")", "^", "[^a]", "[^a]: ",
  "~", "~~", "$", "$$", "@", "x@y.z", "www.", "WWW.a", "http://", "HTTPS://b.c", "mailto:", "[ ]", "[x]", "[X]", "*", "_",
  "`", "```", "\\", "<", ">", "&amp;", "\r\n", "\r", ":-:", "---", "|-|", "#",
];

describe("tokenizeMarkdown", () => {
  it("reads every text into the tree read with every syntax extension", () => {
    const fixtureDir = join(here, "fixtures");
    const texts = [
      ...commonMarkExamples.map((e) => [`example ${e.number}`, e.markdown] as const),
      ...readdirSync(fixtureDir).flatMap((name) =>
        withPieces(name, splitNoteText(readFileSync(join(fixtureDir, name), "utf8")).body),
      ),
      ...withPieces("the benchmark note", benchNote(60 * 1024)),
      // Real Markdown nobody here wrote, every other file of those the real-note test edits.
      ...realMarkdownNotes(join(here, "..", "..", "node_modules"))
        .filter((_note, index) => index % 2 === 0)
        .map((note) => [note.name, note.text] as const),
    ];
    expect(differing(texts)).toEqual([]);
  }, 180_000);

  it("reads seeded texts near each extension's syntax into the same tree", () => {
    const random = seededRandom(11);
    const texts = Array.from({ length: 4000 }, (_, n) => {
      const parts = Array.from({ length: 2 + Math.floor(random() * 24) }, () => FRAGMENTS[Math.floor(random() * FRAGMENTS.length)]);
      return [`seeded text ${n}: ${JSON.stringify(parts.join(""))}`, parts.join("")] as const;
    });
    expect(differing(texts)).toEqual([]);
  });
});
