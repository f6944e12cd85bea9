import { isScalar, isSeq } from "yaml";
import { describe, expect, it } from "vitest";

import { frontmatterStrings, pairsWithKey, parseFrontmatterYaml } from "./frontmatter";
import {
  INDEXED_FRONTMATTER_KEYS,
  type PlainFrontmatterFields,
  plainFrontmatterStrings,
  readPlainFrontmatter,
} from "./frontmatterfields";
import { iconStateOf } from "./icon";
import { readNoteMetadata } from "./metadata";
import { extractFrontmatterTags, isValidTag } from "./tags";

/**
 * What the YAML reader gives under the indexed keys, in the quick reader's
 * terms; "unlike" for a node the quick reader must never claim to have read
 * (a number, a boolean, a mapping, a sequence with other items…), and
 * "refused" when the YAML reader refuses the content.
 */
function fromYaml(content: string): Record<string, unknown[]> | "refused" {
  const parsed = parseFrontmatterYaml(content);
  if (parsed.state === "invalid") return "refused";
  const fields: Record<string, unknown[]> = {};
  for (const key of INDEXED_FRONTMATTER_KEYS) {
    const pairs = parsed.state === "mapping" ? pairsWithKey(parsed.mapping, key) : [];
    fields[key] = pairs.map(({ value }) => {
      if (isScalar(value)) return value.value === null || typeof value.value === "string" ? value.value : "unlike";
      if (isSeq(value) && value.items.every((item) => isScalar(item) && typeof item.value === "string")) {
        return value.items.map((item) => (isScalar(item) ? item.value : undefined));
      }
      return "unlike";
    });
  }
  return fields;
}

/** A note's metadata and front-matter tags read through the YAML reader alone. */
function metadataFromYaml(content: string) {
  const parsed = parseFrontmatterYaml(content);
  const icon = iconStateOf(parsed);
  const only = (key: string) => {
    const pairs = parsed.state === "mapping" ? pairsWithKey(parsed.mapping, key) : [];
    return pairs.length === 1 ? pairs[0]?.value : undefined;
  };
  const type = only("type");
  return {
    aliases: frontmatterStrings(only("aliases")),
    ...(icon.state === "valid" ? { icon: icon.icon } : {}),
    person: isScalar(type) && type.value === "person",
    tags: frontmatterStrings(only("tags"))
      .map((tag) => (tag.startsWith("#") ? tag.slice(1) : tag))
      .filter((tag) => !tag.startsWith("#") && isValidTag(tag)),
  };
}

function asRecord(fields: PlainFrontmatterFields | undefined): Record<string, unknown[]> | undefined {
  return fields && Object.fromEntries(INDEXED_FRONTMATTER_KEYS.map((key) => [key, [...fields[key]]]));
}

describe("readPlainFrontmatter", () => {
  it.each([
    ["empty content", "", { icon: [], aliases: [], type: [], tags: [] }],
    [
      "scalars, flow and block sequences, comments and blank lines",
      "# c\nicon: 📘\n\naliases: [Alias 1, 'It''s', \"q #x\"]\ntype: person\ntags:\n  - a/b\n  - 'c'\ntitle: x:y [z]\n",
      { icon: ["📘"], aliases: [["Alias 1", "It's", "q #x"]], type: ["person"], tags: [["a/b", "c"]] },
    ],
    ["CRLF lines, an empty value, repeated keys", "tags:\r\ntags: [ ]\r\nicon: ''\r\n", { tags: [null, []], icon: [""] }],
    ["items at the left margin", "aliases:\n- one\n- two\nicon: x\n", { aliases: [["one", "two"]], icon: ["x"] }],
    ["other keys with any plain scalar", "date: 2024-01-01\ncount: 3\nflag: true\nn: ~\n", { icon: [] }],
  ])("reads %s", (_name, content, expected) => {
    expect(asRecord(readPlainFrontmatter(content))).toMatchObject(expected);
  });

  // Each of these either means something else to YAML than it seems or is
  // refused by it: the quick reader leaves all of them to the YAML reader.
  it.each([
    ["a tag that is a number", "tags: [a, 2024]\n"],
    ["a value that is a boolean", "type: True\n"],
    ["a null spelled out", "icon: null\n"],
    ["a comment after a value", "icon: x # note\n"],
    ["a plain scalar going on on the next line", "aliases: a\n  b\n"],
    ["items after a value", "tags: a\n  - b\n"],
    ["items of different indentation", "tags:\n  - a\n - b\n"],
    ["a nested mapping", "tags:\n  a: b\n"],
    ["a flow mapping", "tags: {a: b}\n"],
    ["a flow sequence over two lines", "tags: [a,\n  b]\n"],
    ["a trailing comma", "tags: [a, b,]\n"],
    ["an escape", 'icon: "\\u263A"\n'],
    ["an alias", "tags: *x\n"],
    ["a block scalar", "aliases: |\n  a\n"],
    ["a tab", "icon:\tx\n"],
    ["a quoted key", "'icon': x\n"],
    ["an indented mapping", "  icon: x\n"],
    ["a directive", "%YAML 1.1\n"],
    ["a lone surrogate", "icon: \uD83D\n"],
    ["a mapping in a flow sequence", "tags: [a: b]\n"],
  ])("leaves %s to the YAML reader", (_name, content) => {
    expect(readPlainFrontmatter(content)).toBeUndefined();
  });

  it("gives the strings of a value as the YAML reader's node gives them", () => {
    expect(plainFrontmatterStrings("a")).toEqual(["a"]);
    expect(plainFrontmatterStrings(["a", "b"])).toEqual(["a", "b"]);
    expect(plainFrontmatterStrings(null)).toEqual([]);
    expect(plainFrontmatterStrings(undefined)).toEqual([]);
  });
});

describe("readPlainFrontmatter agrees with the YAML reader on generated front matter", () => {
  // Deterministic pseudo-random numbers (mulberry32), so a failure repeats.
  function random(seed: number): () => number {
    let a = seed;
    return () => {
      a = (a + 0x6d2b79f5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  function pick<T>(next: () => number, items: readonly T[]): T {
    return items[Math.floor(next() * items.length)] as T;
  }

  const keys = [
    ...INDEXED_FRONTMATTER_KEYS, ...INDEXED_FRONTMATTER_KEYS, "title", "Icon", "tag s", "a-b_c", "2024", "true", "null",
    "'tags'", "\"icon\"", " icon", "icon ", "? icon", "<<", "-", "#tags", "tags:x", "ta\tgs", "x".repeat(70),
  ];
  // Pieces of scalars: plain words, YAML's indicators and resolvable words,
  // quotes, comments, Unicode and its troublemakers.
  const scalarPieces = [
    "a", "Word", "p5", "x y", "📘", "❤️", "🇫🇷", "é", "日本", "\u00A0", "#", " #", "#c", ":", ": ", ":x", "-", "- ", "?",
    ",", "[", "]", "{", "}", "&a", "*a", "!", "!!str", "|", ">", "%", "@", "`", "'", "''", "\"", "\\", "\\\"",
    "0", "12", "-3", "+1", "0x1F", "0o7", "1e3", ".5", ".inf", ".NaN", "~", "null", "Null", "NULL", "true", "False",
    "yes", "on", " ", "  ", "\t", "\r", "\uFEFF", "\u2028", "\u0085", "\x7F", "\uD800", "\uFFFE", "---", "...",
  ];
  const scalar = (next: () => number): string => {
    const parts: string[] = [];
    const count = 1 + Math.floor(next() * 3);
    for (let i = 0; i < count; i++) parts.push(pick(next, next() < 0.5 ? ["a", "b c", "📘", "p5", "x-y"] : scalarPieces));
    const text = parts.join("");
    const form = next();
    if (form < 0.15) return `'${text}'`;
    if (form < 0.25) return `"${text}"`;
    return text;
  };
  const separators = [", ", ",", " , ", ",  ", ", ,", " "];
  const value = (next: () => number): string => {
    const form = next();
    if (form < 0.1) return "";
    if (form < 0.2) return " ";
    if (form < 0.5) {
      const items: string[] = [];
      const count = Math.floor(next() * 4);
      for (let i = 0; i < count; i++) items.push(scalar(next));
      return `${pick(next, ["[", "[ ", "{"])}${items.join(pick(next, separators))}${pick(next, ["]", " ]", "],", "", "] #c", "]  "])}`;
    }
    return scalar(next);
  };
  const indents = ["", " ", "  ", "   ", "    ", "\t"];
  function line(next: () => number, lines: string[]): void {
    const form = next();
    if (form < 0.1) {
      lines.push(pick(next, ["", "# comment", " # indented", "  ", "---", "...", "%TAG ! x", "- a"]));
      return;
    }
    const key = pick(next, keys);
    const text = value(next);
    lines.push(`${key}:${text === "" ? "" : pick(next, [" ", "  ", ""])}${text}`);
    if (text === "" || next() < 0.1) {
      // Items under an empty value (or, now and then, under a scalar).
      const indent = pick(next, indents);
      const count = Math.floor(next() * 4);
      for (let i = 0; i < count; i++) {
        const itemIndent = next() < 0.9 ? indent : pick(next, indents);
        lines.push(next() < 0.9 ? `${itemIndent}- ${scalar(next)}` : `${itemIndent}${pick(next, ["-", "- ", "-x", "  more", "- [a]", "- - a"])}`);
      }
    }
  }
  function content(next: () => number): string {
    const lines: string[] = [];
    const count = Math.floor(next() * 6);
    for (let i = 0; i < count; i++) line(next, lines);
    return lines.map((text) => text + (next() < 0.85 ? "\n" : "\r\n")).join("");
  }

  it("gives what the YAML reader gives wherever it answers", () => {
    const next = random(1729);
    let answered = 0;
    const total = 40000;
    for (let i = 0; i < total; i++) {
      const text = content(next);
      const fields = asRecord(readPlainFrontmatter(text));
      if (!fields) continue;
      answered++;
      expect([text, fields]).toEqual([text, fromYaml(text)]);
      const note = `---\n${text}---\n`;
      expect([text, { ...readNoteMetadata(note), tags: extractFrontmatterTags(note) }]).toEqual([text, metadataFromYaml(text)]);
    }
    // The comparison means something only when the quick reader answers often.
    expect(answered).toBeGreaterThan(total / 10);
  }, 120_000);
});
