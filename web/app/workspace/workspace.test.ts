import { describe, expect, it } from "vitest";
import type { LibrarySource } from "../../library";
import { documentTitle, firstHeadingTitle } from "./workspace";

const BOM = "\uFEFF";

describe("the open note's title", () => {
  // [text, title]: each with and without a byte-order mark, with LF and CRLF line breaks.
  const cases: [string, string | undefined][] = [
    ["# Plan\n\nBody.\n", "Plan"],
    ["# Plan ##\n", "Plan"],
    ["---\ntitle: x\n---\n# Plan\n", "Plan"],
    ["```\n# not this\n```\n# Plan\n", "Plan"],
    ["#  \n# Plan\n", ""],
    ["Body.\n", undefined],
    ["#Plan\n", undefined],
  ];
  for (const [text, title] of cases) {
    for (const variant of [text, BOM + text, text.replace(/\n/g, "\r\n"), BOM + text.replace(/\n/g, "\r\n")]) {
      it(`reads ${JSON.stringify(variant)} as ${JSON.stringify(title)}`, () => {
        expect(firstHeadingTitle(variant)).toBe(title);
      });
    }
  }

  it("falls back to the folder and path, or the pinned file's name", () => {
    const folder: LibrarySource = { id: "f", path: "/n", kind: "folder", name: "Notes" };
    const pinned: LibrarySource = { id: "p", path: "/x/todo.md", kind: "file", name: "todo.md" };
    expect(documentTitle({ source: folder, note: { name: "a.md", relativePath: "w/a.md" } }, `${BOM}# Plan\n`)).toBe("Plan");
    expect(documentTitle({ source: folder, note: { name: "a.md", relativePath: "w/a.md" } }, `${BOM}Body\n`)).toBe("Notes / w/a.md");
    expect(documentTitle({ source: pinned, note: { name: "todo.md", relativePath: "" } }, "")).toBe("todo.md");
    expect(documentTitle(undefined, "# Plan")).toBe("");
  });
});
