// @vitest-environment jsdom
// These modules also define the kit's node types, and the kit needs a DOM to load.
import { describe, expect, it } from "vitest";
import { calloutDefaultTitle, calloutTone } from "./callouts";
import { isImagePath } from "./images";
import {
  definedReferenceLabels,
  definitionBlockNodes,
  hasUnsupportedSyntax,
  normalizeReferenceLabel,
  unsupportedPatterns,
  usesShortcutReference,
} from "./opaque";
import { normalizeTaskStatus, taskStateLabel, taskStateSlug } from "./tasks";

describe("task states", () => {
  it.each([
    [" ", "To do", "todo"],
    ["x", "Done", "done"],
    ["X", "Done", "done"],
    ["/", "In progress", "progress"],
    ["-", "Cancelled", "cancelled"],
    ["?", "Unrecognized state (?)", "unknown"],
  ])("%j", (status, label, slug) => {
    expect(taskStateLabel(status)).toBe(label);
    expect(taskStateSlug(status)).toBe(slug);
  });

  it.each([
    ["x", "x"],
    ["xyz", "x"],
    ["😀!", "😀"],
    ["]", null],
    ["\n", null],
    ["", null],
    [null, null],
    [7, null],
  ])("normalises %j", (value, expected) => {
    expect(normalizeTaskStatus(value)).toBe(expected);
  });
});

describe("callout types", () => {
  it.each([
    ["note", "info", "Note"],
    ["NOTE", "info", "Note"],
    ["tldr", "info", "Tldr"],
    [" Warning ", "warning", " Warning "],
    ["bug", "danger", "Bug"],
    ["done", "success", "Done"],
    ["quote", "neutral", "Quote"],
    ["my-custom_type", "neutral", "MyCustomType"],
    ["x-1", "neutral", "X-1"],
  ])("%j", (type, tone, title) => {
    expect(calloutTone(type)).toBe(tone);
    expect(calloutDefaultTitle(type)).toBe(title);
  });
});

describe("image paths", () => {
  it.each([
    ["a.png", true],
    ["photos/A.JPEG?w=2", true],
    ["b.svg#frag", true],
    ["doc.pdf", false],
    ["png", false],
    ["a.png.txt", false],
  ])("%s", (path, expected) => {
    expect(isImagePath(path)).toBe(expected);
  });
});

describe("reference labels and definition blocks", () => {
  it("normalises labels and finds the defined ones", () => {
    expect(normalizeReferenceLabel("  Foo \t Bar ")).toBe("foo bar");
    expect(definedReferenceLabels("[Docs]: a.pdf\n[x]:\n  [no]: indented\n[b]: c")).toEqual(new Set(["docs", "b"]));
    // The destination alone on the next line, with a title or without.
    expect(definedReferenceLabels("[a]:\n  https://x.org/a\n[b]:\n  b.pdf 'B'\n[c]:\n\n  c.pdf")).toEqual(new Set(["a", "b"]));
  });

  it.each([
    ["See [docs].", true],
    ["See ![docs].", true],
    ["See \\[docs].", false],
    ["See [docs](x).", false],
    ["See [docs][].", false],
    ["See [other].", false],
  ])("%s uses a shortcut reference: %s", (text, expected) => {
    expect(usesShortcutReference(text, new Set(["docs"]))).toBe(expected);
  });

  it("cuts definition blocks with their continuation lines", () => {
    const text = "intro\n[a]: x\n  more\n\t tab\n[b]: y\r\n  crlf\nafter\n";
    expect(definitionBlockNodes(text).map((n) => [n.value, n.position?.start.offset, n.position?.end.offset])).toEqual([
      ["[a]: x\n  more\n\t tab", 6, 25],
      ["[b]: y\r\n  crlf", 26, 40],
    ]);
  });
});

/** A small seeded generator for texts made of the patterns' pieces. */
function random(seed: number): () => number {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 4294967296;
  };
}

describe("hasUnsupportedSyntax", () => {
  it("agrees with the plain patterns on texts made of their pieces", () => {
    const pieces = ["<", "/", "a", ">", "<!--", "[", "]", "^", "x", " ", "\n", ":", "=", "%", "-", "!", "(", ")"];
    const next = random(7);
    for (let n = 0; n < 4000; n++) {
      let text = "";
      const length = Math.floor(next() * 14);
      for (let i = 0; i < length; i++) text += pieces[Math.floor(next() * pieces.length)];
      const expected = unsupportedPatterns.some((pattern) => pattern.test(text));
      expect(hasUnsupportedSyntax(text), JSON.stringify(text)).toBe(expected);
    }
  });

  it.each([
    ["a <3 b", false],
    ["x < y and y > z", false],
    ["<b>bold</b>", true],
    ["1 <a\n\n>", true],
    ["[^]", false],
    ["[^] and [^1]", true],
    ["[a]\n[b]", false],
    ["[a][]", true],
  ])("%j", (text, expected) => {
    expect(hasUnsupportedSyntax(text)).toBe(expected);
  });
});
