import { describe, expect, it } from "vitest";
import { shownName, shownText } from "./shownnames";

const controls = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;

// Names that would show as something else: a faked extension, every kind of
// embedding, override and isolate, marks, unbalanced and nested controls.
const hostile = [
  "é\u200B\u202Egnp.md",
  "\u202Dabc\u202C.md",
  "a\u202Ab\u202Bc.md",
  "\u2066x\u2067y\u2068z\u2069.md",
  "\u200Ename\u200F.md",
  "نص\u061C.md",
  "\u202E\u202E\u202E.md",
  "Plans/\u202Etxt.exe/q.md",
  // control characters that show as a space or as nothing: line breaks, tabs, escapes, DEL, C1
  "new\nline.md",
  "a\r\nb.md",
  "tab\there.md",
  "\u0000\u0001\u001B[31mred.md",
  "del\u007F.md",
  "next\u0085line\u009F.md",
];

/** The escapes read back into the control characters they stand for. */
const unescape = (text: string) => text.replace(/⟨U\+([0-9A-F]{4})⟩/g, (_, hex: string) => String.fromCodePoint(parseInt(hex, 16)));

describe("a shown name", () => {
  it.each(hostile)("spells out every direction and control character of %j and loses nothing", (name) => {
    const shown = shownName(name);
    expect(shown).not.toMatch(controls);
    expect(unescape(shown)).toBe(name);
  });

  it("leaves ordinary names, right-to-left letters and other invisible characters as they are", () => {
    for (const name of ["Notes.md", "日本語.md", "שלום.md", "a\u200Bb.md", "Café.md"]) expect(shownName(name)).toBe(name);
    expect(shownName("é\u200B\u202Egnp.md")).toBe("é\u200B⟨U+202E⟩gnp.md");
  });
});

describe("a shown message quoting names", () => {
  it("keeps its own line breaks and tabs, and spells out every other control and direction control", () => {
    expect(shownText("Could not open:\n\tPlans/\u202Etxt.md")).toBe("Could not open:\n\tPlans/⟨U+202E⟩txt.md");
    expect(shownText("a\u0000b\u001B[31m\u0085c\r\n")).toBe("a⟨U+0000⟩b⟨U+001B⟩[31m⟨U+0085⟩c\r\n");
  });
});
