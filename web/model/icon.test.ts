import { describe, expect, it } from "vitest";

import { parseDocument, type Scalar } from "yaml";

import {
  FLOW_STYLE_MESSAGE,
  NO_CLOSING_DELIMITER_MESSAGE,
  isSingleEmoji,
  quoteLikeScalar,
  readIconField,
  readNoteIcon,
  setNoteIcon,
} from "./icon";

const BOM = "\uFEFF";
const KEYCAP_HASH = "#\uFE0F\u20E3";
const KEYCAP_STAR = "*\uFE0F\u20E3";

describe("isSingleEmoji", () => {
  it.each([
    ["😀", true],
    ["🇩🇪", true],
    ["1\uFE0F\u20E3", true],
    ["1\u20E3", true],
    [KEYCAP_HASH, true],
    // A family joined by zero-width joiners.
    ["👨\u200D👩\u200D👧", true],
    ["👍🏽", true],
    ["👩🏽\u200D💻", true],
    ["❤\uFE0F", true],
    ["©", true],
    // England: black flag with tag characters.
    ["🏴\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}", true],
    ["🇩", false],
    ["1", false],
    ["😀😀", false],
    ["😀 ", false],
    [" 😀", false],
    ["👨\u200D", false],
    ["a", false],
    ["", false],
  ])("%j is %s", (text, expected) => {
    expect(isSingleEmoji(text)).toBe(expected);
  });
});

describe("readNoteIcon", () => {
  it.each([
    ["no front matter", "# Title\n", { state: "absent" }],
    ["an empty block", "---\n---\n", { state: "absent" }],
    ["a block of comments", "---\n# note\n---\n", { state: "absent" }],
    ["a plain icon", "---\nicon: 🌱\n---\n", { state: "valid", icon: "🌱" }],
    ["an icon with a comment after it", "---\nicon: '🌱' # plant\n---\n", { state: "valid", icon: "🌱" }],
    ["a quoted key", "---\n\"icon\": 🌱\n---\n", { state: "valid", icon: "🌱" }],
    ["a flow mapping", "---\n{icon: 🌱, a: 1}\n---\n", { state: "valid", icon: "🌱" }],
    ["a key in other case is not the icon", "---\nIcon: 🌱\n---\n", { state: "absent" }],
    ["no closing line", "---\nicon: 🌱\n", { state: "invalid-yaml", message: NO_CLOSING_DELIMITER_MESSAGE }],
    ["a list root", "---\n- icon\n---\n", { state: "invalid-yaml", message: "Frontmatter must be a YAML mapping." }],
    ["two icon keys", "---\nicon: 🌱\nicon: 🌲\n---\n", { state: "duplicate" }],
    ["a word", "---\nicon: star\n---\n", { state: "conflict", value: "star" }],
    ["a number", "---\nicon: 12\n---\n", { state: "conflict", value: 12 }],
    ["a boolean", "---\nicon: true\n---\n", { state: "conflict", value: true }],
    ["an empty value", "---\nicon:\n---\n", { state: "conflict", value: null }],
    ["a quoted number is a string", "---\nicon: '12'\n---\n", { state: "conflict", value: "12" }],
    // A plain "#" starts a comment, so this keycap reads as null.
    ["a plain keycap with #", `---\nicon: ${KEYCAP_HASH}\n---\n`, { state: "conflict", value: null }],
    ["a list value", "---\nicon: [🌱]\n---\n", { state: "conflict" }],
  ])("%s", (_name, text, expected) => {
    expect(readNoteIcon(text)).toEqual(expected);
  });

  it("reports the first YAML error for unusable content", () => {
    const state = readIconField("icon: [\n");
    expect(state.state).toBe("invalid-yaml");
  });
});

describe("quoteLikeScalar", () => {
  const scalarOf = (source: string): Scalar => parseDocument(`v: ${source}`).get("v", true) as Scalar;

  it.each([
    ["'a'", "it's", "'it''s'"],
    ["a", "🌱", "🌱"],
    ["a", KEYCAP_HASH, JSON.stringify(KEYCAP_HASH)],
    ["a", KEYCAP_STAR, JSON.stringify(KEYCAP_STAR)],
    ['"a"', "🌱", '"🌱"'],
    ["|\n  a", "🌱", '"🌱"'],
  ])("replaces %j by %j as %j", (old, icon, expected) => {
    expect(quoteLikeScalar(icon, scalarOf(old))).toBe(expected);
  });

  it("writes JSON without an old node", () => {
    expect(quoteLikeScalar("🌱", undefined)).toBe('"🌱"');
  });
});

describe("setNoteIcon", () => {
  const ok = (markdown: string, icon?: string) => ({
    ok: true,
    markdown,
    icon: icon === undefined ? { state: "absent" } : { state: "valid", icon },
  });

  describe("sets an icon", () => {
    it.each([
      ["in a new block", "# Title\n", "🌱", '---\nicon: "🌱"\n---\n# Title\n'],
      ["in a new block after the byte-order mark, with CRLF", `${BOM}a\nb\r\n`, "🌱", `${BOM}---\r\nicon: "🌱"\r\n---\r\na\nb\r\n`],
      ["in an empty text", "", "🌱", '---\nicon: "🌱"\n---\n'],
      ["in an empty block", "---\n---\nText", "🌱", '---\nicon: "🌱"\n---\nText'],
      ["after the last key", "---\ntitle: A  # keep\n---\n\nText", "🌱", '---\ntitle: A  # keep\nicon: "🌱"\n---\n\nText'],
      ["after the last key, CRLF", "---\r\ntitle: A\r\n---\r\n", "🌱", '---\r\ntitle: A\r\nicon: "🌱"\r\n---\r\n'],
      ["in place of a plain icon", "---\nicon: 🌲 # tree\nb: 2\n---\n", "🌱", "---\nicon: 🌱 # tree\nb: 2\n---\n"],
      ["in place of a single-quoted icon", "---\nicon: '🌲'\n---\n", "🌱", "---\nicon: '🌱'\n---\n"],
      ["in place of a double-quoted icon", '---\nicon:   "🌲"   # c\n---\n', "🌱", '---\nicon:   "🌱"   # c\n---\n'],
      ["in place of an icon in a flow mapping", "---\n{a: 1, icon: 🌲}\n---\n", "🌱", "---\n{a: 1, icon: 🌱}\n---\n"],
      ["in place of a block scalar icon", "---\nicon: |-\n  🌲\n\nb: 1\n---\n", "🌱", '---\nicon: "🌱"\n\nb: 1\n---\n'],
      // A plain "#️⃣" would read as a comment, "*️⃣" as an alias.
      ["a keycap with # in place of a plain icon", "---\nicon: 🌲\n---\n", KEYCAP_HASH, `---\nicon: "${KEYCAP_HASH}"\n---\n`],
      ["a keycap with * in place of a plain icon", "---\nicon: 🌲\n---\n", KEYCAP_STAR, `---\nicon: "${KEYCAP_STAR}"\n---\n`],
    ])("%s", (_name, text, icon, expected) => {
      expect(setNoteIcon(text, icon)).toEqual(ok(expected, icon));
    });
  });

  describe("removes an icon", () => {
    it.each([
      ["its line alone", "---\na: 1\nicon: 🌲 # c\nb: 2\n---\nText", "---\na: 1\nb: 2\n---\nText"],
      ["its CRLF line", "---\r\nicon: '🌲'\r\nb: 2\r\n---\r\n", "---\r\nb: 2\r\n---\r\n"],
      ["and the whole block when nothing is left", `${BOM}---\nicon: 🌲\n---\n\nText`, `${BOM}\nText`],
      ["but keeps a block that still holds a comment", "---\n# keep\nicon: 🌲\n---\n", "---\n# keep\n---\n"],
      ["from a flow mapping line", "---\n{\nicon: 🌲,\na: 1\n}\n---\n", "---\n{\na: 1\n}\n---\n"],
      ["nothing when there is no block", "Text", "Text"],
      ["nothing when the block has no icon", "---\na: 1\n---\n", "---\na: 1\n---\n"],
      ["nothing from a flow mapping without icon", "---\n{a: 1}\n---\n", "---\n{a: 1}\n---\n"],
    ])("%s", (_name, text, expected) => {
      expect(setNoteIcon(text, null)).toEqual(ok(expected));
    });
  });

  describe("refuses", () => {
    it.each([
      ["a text that is no emoji", "---\nicon: 🌲\n---\n", "star", { state: "conflict", value: "star" }],
      ["two emoji", "Text", "🌱🌱", { state: "conflict", value: "🌱🌱" }],
      ["a block without closing line", "---\na: 1\n", "🌱", { state: "invalid-yaml", message: NO_CLOSING_DELIMITER_MESSAGE }],
      ["a block without closing line, removing", "---\na: 1\n", null, { state: "invalid-yaml", message: NO_CLOSING_DELIMITER_MESSAGE }],
      ["duplicate icon keys", "---\nicon: 🌱\nicon: 🌲\n---\n", "🌱", { state: "duplicate" }],
      ["duplicate icon keys, removing", "---\nicon: 🌱\nicon: 🌲\n---\n", null, { state: "duplicate" }],
      ["a conflicting value", "---\nicon: star\n---\n", "🌱", { state: "conflict", value: "star" }],
      ["a conflicting value, removing", "---\nicon: 12\n---\n", null, { state: "conflict", value: 12 }],
      ["an empty value", "---\nicon:\n---\n", "🌱", { state: "conflict", value: null }],
      ["a flow mapping without icon", "---\n{a: 1}\n---\n", "🌱", { state: "invalid-yaml", message: FLOW_STYLE_MESSAGE }],
      ["a list root", "---\n- a\n---\n", "🌱", { state: "invalid-yaml", message: "Frontmatter must be a YAML mapping." }],
      ["a value on the next line, removing", "---\nicon:\n  🌲\n---\n", null, { state: "valid", icon: "🌲" }],
      ["a quoted key, removing", "---\n'icon': 🌲\n---\n", null, { state: "valid", icon: "🌲" }],
      ["an icon inside a one-line flow mapping, removing", "---\n{icon: 🌲, a: 1}\n---\n", null, { state: "valid", icon: "🌲" }],
    ])("%s", (_name, text, icon, state) => {
      expect(setNoteIcon(text, icon)).toEqual({ ok: false, markdown: text, icon: state });
    });

    it("an appended icon line that would not read back", () => {
      // The root mapping is indented, so a key at column 0 breaks it.
      const text = "---\n  a: 1\n---\n";
      const result = setNoteIcon(text, "🌱");
      expect(result.ok).toBe(false);
      expect(result.markdown).toBe(text);
      expect(result.icon.state).toBe("invalid-yaml");
    });

    it("an appended icon line that would land after a document end marker", () => {
      const text = "---\na: 1\n...\n---\n";
      expect(setNoteIcon(text, "🌱")).toMatchObject({ ok: false, markdown: text });
    });
  });

  it("every successful edit reads back as the intended state", () => {
    const texts = [
      "",
      "Text\r\n",
      "---\n---\n",
      "---\na: 1\n---\n",
      "---\nicon: 🌲\n---\n",
      "---\nicon: '🌲'\r\nb: x\r\n---\r\n",
      "---\r\nb: |\r\n  block\r\n---\r\n",
    ];
    for (const text of texts) {
      for (const icon of ["🌱", KEYCAP_HASH, KEYCAP_STAR, "🇩🇪", null]) {
        const result = setNoteIcon(text, icon);
        if (!result.ok) continue;
        expect(readNoteIcon(result.markdown)).toEqual(icon === null ? { state: "absent" } : { state: "valid", icon });
      }
    }
  });
});
