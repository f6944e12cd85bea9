import { describe, expect, it } from "vitest";

import {
  countWords,
  createWordCounter,
  detectLineEnding,
  findFrontmatterEnd,
  isReferenceDefinitionBlock,
  joinNoteText,
  matchLineEndings,
  type NoteEnvelope,
  splitNoteText,
  withFinalNewline,
} from "./envelope";

const BOM = "\uFEFF";

function seededRandom(seed: number): () => number {
  // mulberry32: small, fast and good enough to spread cases.
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("detectLineEnding", () => {
  it.each([
    ["", "lf"],
    ["no breaks\r", "lf"],
    ["a\r\nb\r\nc\n", "crlf"],
    // A tie goes to LF.
    ["a\r\nb\nc", "lf"],
    ["a\nb\n", "lf"],
    // A CR not followed by LF is an ordinary character.
    ["a\rb\r\n", "crlf"],
  ] as const)("%j is %s", (text, style) => {
    expect(detectLineEnding(text)).toBe(style);
  });
});

describe("findFrontmatterEnd", () => {
  it.each([
    ["---\na: 1\n---\n\n\nText", 15],
    ["---\r\na: 1\r\n---\r\n\r\nText", 18],
    ["---\n---\n", 8],
    ["---\na: 1\n---", 12],
    // A CR as the very last character is not part of the closing line.
    ["---\na: 1\n---\r", 13],
    // Empty lines are taken; a line of spaces stops them.
    ["---\n---\n\n  \nx", 9],
    ["---\na: 1\n", undefined],
    ["--- \na\n---\n", undefined],
    ["---a\n---\n", undefined],
    ["---", undefined],
    ["---\na\n--- \n...\n", undefined],
    ["\n---\na\n---\n", undefined],
  ] as const)("%j ends at %s", (text, end) => {
    expect(findFrontmatterEnd(text)).toBe(end);
  });
});

describe("isReferenceDefinitionBlock", () => {
  it.each([
    ["\n\n[a]: https://x", true],
    ["\r\n\r\n[a]: <x> \"t\"\r\n[b]:\tY\r\n", true],
    ["\n\n[a]: x\n  'title'\n\t(t2)\n", true],
    ["\n\n[a]: x\n\n[b]: y\n", true],
    // An indented line after an empty line is no continuation.
    ["\n\n[a]: x\n\n  more", false],
    ["\n\n[a]:x", false],
    ["\n\n[a]: \n", false],
    ["\n\n[]: x", false],
    ["\n\n [a]: x", false],
    ["\n\n[a]: x\nprose", false],
    ["\n\n\n", false],
    ["", false],
  ] as const)("%j is %s", (tail, expected) => {
    expect(isReferenceDefinitionBlock(tail)).toBe(expected);
  });
});

type Parts = Pick<NoteEnvelope, "prefix" | "body" | "suffix"> & Partial<NoteEnvelope>;

describe("splitNoteText", () => {
  const cases: [string, string, Parts][] = [
    ["the empty text", "", { prefix: "", body: "", suffix: "", lineEnding: "lf", hasFinalNewline: false, hasFrontmatter: false }],
    [
      "front matter takes the empty lines after it",
      "---\ntitle: x\n---\n\n\nText\n",
      { prefix: "---\ntitle: x\n---\n\n\n", body: "Text\n", suffix: "", hasFrontmatter: true, hasFinalNewline: true },
    ],
    [
      "an unclosed block is body",
      "---\ntitle: x\nText\n",
      { prefix: "", body: "---\ntitle: x\nText\n", suffix: "", hasFrontmatter: false },
    ],
    ["an opening line with a trailing space is body", "--- \na\n---\n", { prefix: "", body: "--- \na\n---\n", suffix: "" }],
    [
      "a closing line at the very end is all prefix",
      "---\na: 1\n---",
      { prefix: "---\na: 1\n---", body: "", suffix: "", hasFrontmatter: true, hasFinalNewline: false },
    ],
    ["a byte-order mark alone", `${BOM}Hello`, { prefix: BOM, body: "Hello", suffix: "", hasFrontmatter: false }],
    [
      "a byte-order mark before front matter",
      `${BOM}---\r\na: 1\r\n---\r\nHi\r\n`,
      { prefix: `${BOM}---\r\na: 1\r\n---\r\n`, body: "Hi\n", suffix: "", lineEnding: "crlf", hasFrontmatter: true },
    ],
    [
      "CRLF in the body becomes LF, lone CRs stay",
      "a\r\nb\rc\r\n",
      { prefix: "", body: "a\nb\rc\n", suffix: "", lineEnding: "crlf", hasFinalNewline: true },
    ],
    [
      "a full reference link sets the definitions apart",
      "See [docs][d].\n\n[d]: https://example.com",
      { prefix: "", body: "See [docs][d].", suffix: "\n\n[d]: https://example.com", hasFinalNewline: false },
    ],
    [
      "a collapsed reference link counts; the suffix keeps CRLF",
      "---\nx: 1\n---\nSee [d][].\r\n\r\n[d]: /a\r\n  \"Title\"\r\n",
      { prefix: "---\nx: 1\n---\n", body: "See [d][].", suffix: "\r\n\r\n[d]: /a\r\n  \"Title\"\r\n" },
    ],
    [
      "extra empty lines before the definitions stay in the body",
      "[a][b]\n\n\n\n[b]: x\n",
      { prefix: "", body: "[a][b]\n\n", suffix: "\n\n[b]: x\n" },
    ],
    ["shortcut references set nothing apart", "See [d].\n\n[d]: /a\n", { prefix: "", body: "See [d].\n\n[d]: /a\n", suffix: "" }],
    ["text after the definitions", "[a][b]\n\n[b]: x\nmore\n", { prefix: "", body: "[a][b]\n\n[b]: x\nmore\n", suffix: "" }],
    ["no blank after the colon", "[a][b]\n\n[b]:x\n", { prefix: "", body: "[a][b]\n\n[b]:x\n", suffix: "" }],
    [
      "an indented line after an empty line spoils the block",
      "[a][b]\n\n[b]: x\n\n  indented\n",
      { prefix: "", body: "[a][b]\n\n[b]: x\n\n  indented\n", suffix: "" },
    ],
    [
      "only the first candidate is tried",
      "[a][b]\n\n[b]: x\nprose\n\n[c]: y\n",
      { prefix: "", body: "[a][b]\n\n[b]: x\nprose\n\n[c]: y\n", suffix: "" },
    ],
    [
      "the reference link must stand before the cut",
      "text\n\n[b]: x\n[a][b]\n",
      { prefix: "", body: "text\n\n[b]: x\n[a][b]\n", suffix: "" },
    ],
    [
      "a reference link split across lines does not count",
      "[a]\n[b]\n\n[b]: x",
      { prefix: "", body: "[a]\n[b]\n\n[b]: x", suffix: "" },
    ],
  ];

  it.each(cases)("%s", (_name, text, expected) => {
    const envelope = splitNoteText(text);
    expect(envelope).toMatchObject(expected);
  });

  it("sets definitions apart behind front matter", () => {
    const text = "---\na: 1\n---\n[x][y]\n\n[y]: z";
    expect(splitNoteText(text)).toMatchObject({ prefix: "---\na: 1\n---\n", body: "[x][y]", suffix: "\n\n[y]: z" });
  });
});

describe("withFinalNewline", () => {
  it.each([
    ["a\n\r\n\n", "crlf", true, "a\r\n"],
    ["a\n\n", "lf", false, "a"],
    ["a\r", "lf", true, "a\r\n"],
    ["", "lf", true, "\n"],
  ] as const)("%j (%s, %s) gives %j", (text, style, final, expected) => {
    expect(withFinalNewline(text, style, final)).toBe(expected);
  });
});

describe("joinNoteText", () => {
  const envelope = (overrides: Partial<NoteEnvelope>): NoteEnvelope => ({
    prefix: "",
    body: "",
    suffix: "",
    lineEnding: "lf",
    hasFinalNewline: false,
    hasFrontmatter: false,
    ...overrides,
  });

  it.each([
    ["LF body into a CRLF note with a final newline", envelope({ lineEnding: "crlf", hasFinalNewline: true }), "a\nb\n", "a\r\nb\r\n"],
    ["LF body into a CRLF note without one", envelope({ lineEnding: "crlf" }), "a\nb\n", "a\r\nb"],
    ["trailing empty lines collapse", envelope({ hasFinalNewline: true }), "a\n\n\n", "a\n"],
    ["an empty body keeps the prefix alone", envelope({ prefix: "---\na: 1\n---\n\n", hasFrontmatter: true, hasFinalNewline: true }), "", "---\na: 1\n---\n\n"],
    ["an empty body before a suffix", envelope({ prefix: BOM, suffix: "\n\n[a]: b\n" }), "", `${BOM}\n\n[a]: b\n`],
    ["the body's trailing breaks go before a suffix", envelope({ suffix: "\r\n\r\n[a]: b", lineEnding: "crlf" }), "x [y][a]\n\n", "x [y][a]\r\n\r\n[a]: b"],
    ["nothing at all", envelope({}), "", ""],
    ["an empty body with a final newline", envelope({ lineEnding: "crlf", hasFinalNewline: true }), "", "\r\n"],
    // The closing line ended the file; new text must not be glued onto it.
    ["text after a closing line without a break", envelope({ prefix: "---\na: 1\n---", hasFrontmatter: true }), "Hi", "---\na: 1\n---\nHi"],
    ["text after a closing line ending in CR", envelope({ prefix: "---\r\na: 1\r\n---\r", hasFrontmatter: true, lineEnding: "crlf" }), "Hi\n", "---\r\na: 1\r\n---\r\nHi"],
  ])("%s", (_name, env, body, expected) => {
    expect(joinNoteText(env, body)).toBe(expected);
  });

  it("keeps the front matter closed after text is added behind it", () => {
    const original = "---\nicon: x\n---";
    const joined = joinNoteText(splitNoteText(original), "New text\n");
    expect(splitNoteText(joined)).toMatchObject({ prefix: "---\nicon: x\n---\n", body: "New text", hasFrontmatter: true });
  });

  it.each([
    ["a body ending in three LFs comes back with one", "Text\n\n\n", "Text\n"],
    ["mixed breaks take the majority style", "a\r\nb\r\nc\nd\r\n", "a\r\nb\r\nc\r\nd\r\n"],
    ["extra empty lines before the suffix are dropped", "[a][b]\n\n\n\n[b]: x\n", "[a][b]\n\n[b]: x\n"],
  ])("normalises where the round trip cannot hold: %s", (_name, text, expected) => {
    const envelope = splitNoteText(text);
    expect(joinNoteText(envelope, envelope.body)).toBe(expected);
  });
});

describe("split and join", () => {
  it.each([
    "",
    "\n",
    "\r\n",
    `${BOM}`,
    `${BOM}---\r\nicon: "😀"\r\n---\r\n\r\n# Title\r\n\r\nBody\r\n`,
    "---\na: 1\n---",
    "---\na: 1\n---\n\n\n",
    "---\n---\n",
    "Title\nline",
    "See [a][b].\n\n[b]: https://x\n  \"t\"\n",
    "See [a][b].\r\n\r\n[b]: https://x\r\n",
    "lone\rCR\n",
  ])("gives back %j byte for byte", (text) => {
    const envelope = splitNoteText(text);
    expect(joinNoteText(envelope, envelope.body)).toBe(text);
  });

  // Texts built from the pieces that trip the envelope up; the rebuilt text
  // must equal the input whenever the round-trip conditions hold, and the
  // invariant prefix + raw body + suffix must hold always.
  const PIECES = [
    "---",
    "---\n",
    "---\r\n",
    "\n",
    "\r\n",
    "\r",
    "\n\n",
    BOM,
    "[ref]: https://example.com/x",
    "[a][ref]",
    "[b][]",
    "[c]",
    "  \"title\"",
    " ",
    "word",
    "key: value",
    "# Heading",
  ];

  function randomText(random: () => number): string {
    const count = Math.floor(random() * 14);
    let text = "";
    for (let i = 0; i < count; i++) text += PIECES[Math.floor(random() * PIECES.length)];
    return text;
  }

  function roundTripHolds(text: string, envelope: NoteEnvelope): boolean {
    const rawBody = text.slice(envelope.prefix.length, text.length - envelope.suffix.length);
    const hasCrlf = /\r\n/.test(rawBody);
    const hasLoneLf = /(^|[^\r])\n/.test(rawBody);
    if (envelope.lineEnding === "lf" ? hasCrlf : hasLoneLf) return false;
    if (envelope.suffix === "") return envelope.body === "" || !/(\r?\n){2}$/.test(text);
    return !/\n$/.test(rawBody);
  }

  it("rebuilds random texts from dangerous pieces exactly", () => {
    const random = seededRandom(0x7a2e1);
    let checked = 0;
    for (let i = 0; i < 20000; i++) {
      const text = randomText(random);
      const envelope = splitNoteText(text);
      const rawBody = text.slice(envelope.prefix.length, text.length - envelope.suffix.length);
      expect(envelope.prefix + rawBody + envelope.suffix).toBe(text);
      expect(envelope.body).toBe(rawBody.replace(/\r\n/g, "\n"));
      if (envelope.suffix !== "") {
        expect(envelope.suffix).toMatch(/^(\r?\n){2}\[/);
        expect(isReferenceDefinitionBlock(envelope.suffix)).toBe(true);
      }
      if (roundTripHolds(text, envelope)) {
        checked++;
        expect(joinNoteText(envelope, envelope.body), JSON.stringify(text)).toBe(text);
      }
    }
    // The generator must keep producing texts the round trip applies to.
    expect(checked).toBeGreaterThan(5000);
  });
});

describe("matchLineEndings", () => {
  it.each([
    ["a\r\nb\r\n", "x\ny\r\nz", "x\r\ny\r\nz"],
    ["a\nb\n", "x\r\ny\rz\n", "x\ny\rz\n"],
    // The typed text's byte-order mark stays; the note's is not copied.
    [`${BOM}a\r\n`, `${BOM}x\n`, `${BOM}x\r\n`],
    [`${BOM}a\r\n`, "x\n", "x\r\n"],
  ])("against %j turns %j into %j", (current, typed, expected) => {
    expect(matchLineEndings(current, typed)).toBe(expected);
  });
});

describe("countWords", () => {
  it.each([
    ["", 0],
    [" \t\u3000\n", 0],
    ["---\ntitle: many words here\n---\n", 0],
    ["---\ntitle: many words here\n---\n# Hello\n\nTwo\u00A0words", 4],
    ["[a][b] c\n\n[b]: https://x", 2],
    ["one\u2003two\u200Bthree", 2],
    ["\uFEFF a\u2028b\u1680c\u205Fd\u3000 ", 4],
    ["a\r\n\r\nb\tc  ", 3],
  ])("%j has %i words", (text, count) => {
    expect(countWords(text)).toBe(count);
  });
});

describe("createWordCounter", () => {
  // Edits made of the pieces that decide where words start and end.
  const PIECES = ["word", " ", "\n", "\n\n", "\u3000", "\u00A0", "\u200B", "x", "---\n", "title: t\n", "[a]: https://x\n", "\r\n"];
  const piece = (random: () => number) => PIECES[Math.floor(random() * PIECES.length)] ?? "";

  it("counts as countWords through a seeded run of edits anywhere in the note", () => {
    const random = seededRandom(0x51c3);
    for (let run = 0; run < 200; run++) {
      const count = createWordCounter();
      let text = Array.from({ length: Math.floor(random() * 30) }, () => piece(random)).join("");
      for (let step = 0; step < 30; step++) {
        const at = Math.floor(random() * (text.length + 1));
        const removed = Math.floor(random() * 4);
        const inserted = random() < 0.7 ? piece(random) : "";
        text = text.slice(0, at) + inserted + text.slice(at + removed);
        expect(count(text), JSON.stringify(text)).toBe(countWords(text));
      }
    }
  });

  it("counts the change, not the note: a letter typed into a long note", () => {
    const count = createWordCounter();
    const long = "word ".repeat(200_000);
    expect(count(long)).toBe(200_000);
    expect(count(`${long.slice(0, 500_000)}x${long.slice(500_000)}`)).toBe(200_000);
    expect(count(`${long.slice(0, 500_000)} x ${long.slice(500_000)}`)).toBe(200_001);
  });
});
