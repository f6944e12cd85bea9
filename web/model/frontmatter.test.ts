import { describe, expect, it } from "vitest";

import {
  frontmatterLineEnding,
  joinFrontmatterBlock,
  parseFrontmatterBlock,
  parseFrontmatterYaml,
  readFrontmatterStrings,
} from "./frontmatter";
import { readNoteMetadata } from "./metadata";

const BOM = "\uFEFF";

describe("parseFrontmatterBlock", () => {
  it("cuts a present block into its parts, empty lines after it going to the body", () => {
    const text = `${BOM}---\r\na: 1\r\n---\r\n\r\nText`;
    const block = parseFrontmatterBlock(text);
    expect(block).toEqual({
      state: "present",
      bom: BOM,
      lineEnding: "crlf",
      opening: "---\r\n",
      content: "a: 1\r\n",
      closing: "---\r\n",
      body: "\r\nText",
    });
    if (block.state === "present") expect(joinFrontmatterBlock(block, block.content)).toBe(text);
  });

  it.each([
    ["an empty block", "---\n---\nx", { state: "present", content: "", closing: "---\n", body: "x" }],
    ["a closing line that ends the text", "---\na: 1\n---", { state: "present", content: "a: 1\n", closing: "---", body: "" }],
    ["a closing line ending in CR", "---\na: 1\n---\r", { state: "present", closing: "---\r", body: "" }],
    ["no closing line", "---\na: 1\n", { state: "absent", body: "---\na: 1\n" }],
    ["no line break at all", "---", { state: "absent", body: "---" }],
    ["an opening line with text after it", "---x\n---\n", { state: "absent" }],
    ["a byte-order mark and no block", `${BOM}Hi`, { state: "absent", bom: BOM, body: "Hi" }],
  ])("%s", (_name, text, expected) => {
    expect(parseFrontmatterBlock(text)).toMatchObject(expected);
  });

  it("takes CRLF as soon as the text holds one", () => {
    expect(frontmatterLineEnding("a\nb\nc\r\n")).toBe("crlf");
    expect(frontmatterLineEnding("a\nb\r")).toBe("lf");
  });
});

describe("parseFrontmatterYaml", () => {
  it.each([
    ["", "empty"],
    ["# only a comment\n", "empty"],
    ["a: 1\na: 2\n", "mapping"],
    ["{a: 1, b: 2}\n", "mapping"],
    ["- a\n", "invalid"],
    ["a: [\n", "invalid"],
  ])("reads %j as %s", (content, state) => {
    expect(parseFrontmatterYaml(content).state).toBe(state);
  });

  it("carries plain error messages without a source excerpt", () => {
    const parsed = parseFrontmatterYaml("a: [\n");
    expect(parsed.state === "invalid" && parsed.message).toMatch(/^[^\n]+$/);
  });
});

describe("readFrontmatterStrings", () => {
  it.each([
    ["a string", "---\ntags: one two\n---\n", ["one two"]],
    ["a sequence, skipping non-strings", "---\ntags:\n  - a\n  - 3\n  - [x]\n  - 'b'\n---\n", ["a", "b"]],
    ["a flow sequence", "---\ntags: [a, \"\", c]\n---\n", ["a", "", "c"]],
    ["a repeated key", "---\ntags: a\ntags: b\n---\n", []],
    ["a mapping value", "---\ntags: {a: 1}\n---\n", []],
    ["an unclosed block", "---\ntags: a\n", []],
    ["invalid YAML", "---\ntags: [a\n---\n", []],
  ])("%s", (_name, text, expected) => {
    expect(readFrontmatterStrings(text, "tags")).toEqual(expected);
  });
});

describe("readNoteMetadata", () => {
  it.each([
    ["no front matter", "# Hi\n", { aliases: [], person: false }],
    ["one alias string", "---\naliases: Bob\n---\n", { aliases: ["Bob"], person: false }],
    ["an alias list, numbers skipped, nothing trimmed", "---\naliases:\n  - ' B '\n  - 42\n  - ''\n  - B\n---\n", { aliases: [" B ", "", "B"], person: false }],
    ["two aliases keys", "---\naliases: a\naliases: b\n---\n", { aliases: [], person: false }],
    ["a person with an icon", "---\ntype: person\nicon: 🙂\n---\n", { aliases: [], icon: "🙂", person: true }],
    ["a quoted person type and key", "---\n\"type\": 'person'\n---\n", { aliases: [], person: true }],
    ["the type in other case", "---\ntype: Person\n---\n", { aliases: [], person: false }],
    ["two type keys", "---\ntype: person\ntype: person\n---\n", { aliases: [], person: false }],
    ["an invalid icon", "---\nicon: star\naliases: [x]\n---\n", { aliases: ["x"], person: false }],
    ["a root that is a list", "---\n- aliases\n---\n", { aliases: [], person: false }],
  ])("%s", (_name, text, expected) => {
    expect(readNoteMetadata(text)).toEqual(expected);
  });
});
