import { describe, expect, it } from "vitest";

import type { NoteIndexEntry } from "./noteindex";
import {
  findNoteByPath,
  foldKey,
  markdownFilePattern,
  normalizeLinkPath,
  noteFileNameFor,
  noteNameFromPath,
  personNoteTemplate,
  planNewNotePath,
  sameNotePath,
} from "./notenames";

function entry(id: string, overrides: Partial<NoteIndexEntry> = {}): NoteIndexEntry {
  const path = id.slice(id.indexOf(":") + 1);
  return { id, path, name: noteNameFromPath(path), aliases: [], person: false, ...overrides };
}

describe("foldKey", () => {
  it.each([
    // NFD "é" folds to the NFC form.
    ["Cafe\u0301", "café"],
    ["ÉCOLE", "école"],
    // Full case mapping: capital I with dot above becomes two code points.
    ["İstanbul", "i\u0307stanbul"],
    // No Turkish tailoring: a plain capital I is a plain i.
    ["IRMAK", "irmak"],
    // Final sigma is mapped by context.
    ["ΟΔΟΣ", "οδος"],
    ["Straße", "straße"],
  ])("%j folds to %j", (text, key) => {
    expect(foldKey(text)).toBe(key);
  });
});

describe("same note path", () => {
  it.each([
    ["Notes/Plan.md", "notes/PLAN.md", true],
    ["Cafe\u0301.md", "CAFÉ.md", true],
    ["Plan.md", "Plan.markdown", false],
    ["a/Plan.md", "b/Plan.md", false],
    // Full case mapping: capital I with dot above is not a plain i.
    ["İ.md", "i.md", false],
  ])("%j and %j: %j", (a, b, same) => {
    expect(sameNotePath(a, b)).toBe(same);
  });

  it("finds the first listed note of that path, or none", () => {
    const notes = [{ relativePath: "Other.md" }, { relativePath: "Cafe\u0301.md" }, { relativePath: "café.md" }];
    expect(findNoteByPath(notes, "Café.md")).toBe(notes[1]);
    expect(findNoteByPath(notes, "Cafe.md")).toBeUndefined();
  });
});

describe("paths and names", () => {
  it.each([
    ["Projects/Plans/Roadmap.MD", "Roadmap"],
    ["a\\b\\c.md", "c"],
    ["folder/", ""],
    ["v1.2 notes.md", "v1.2 notes"],
    ["notes.md.md", "notes.md"],
    ["plain", "plain"],
  ])("noteNameFromPath(%j) is %j", (path, name) => {
    expect(noteNameFromPath(path)).toBe(name);
  });

  it.each([
    [".\\Projects\\Plan.Md", "Projects/Plan"],
    ["../up/Note.md", "../up/Note"],
    ["/abs/./x.md", "/abs/./x"],
    ["././x", "./x"],
    ["x.mdx", "x.mdx"],
  ])("normalizeLinkPath(%j) is %j", (path, normalised) => {
    expect(normalizeLinkPath(path)).toBe(normalised);
  });

  it("matches .md in any case only at the end", () => {
    expect(["a.md", "a.MD", "a.mD", "a.md.txt", "amd"].map((t) => markdownFilePattern.test(t))).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });

  it.each([
    ["Meeting notes#Agenda", undefined, "Meeting notes.md"],
    ["Projects/Sub\\Plan.md", undefined, "Plan.md"],
    ['a:b*c?"d<e>f|g', undefined, "a-b-c--d-e-f-g.md"],
    [':*?"<>|', undefined, "-------.md"],
    ["", undefined, "Untitled.md"],
    [" \u00A0\u3000", undefined, "Untitled.md"],
    ["#Heading", undefined, "Untitled.md"],
    ["folder/", undefined, "Untitled.md"],
    ["  Ada Lovelace  ", "person", "People/Ada Lovelace.md"],
    ["", "person", "People/Untitled.md"],
  ] as const)("noteFileNameFor(%j, %s) is %j", (name, type, fileName) => {
    expect(noteFileNameFor(name, type)).toBe(fileName);
  });
});

describe("planNewNotePath", () => {
  const entries = [
    entry("s:Ideas.md"),
    entry("s:CAFE\u0301.md"),
    entry("s:People/Ada.md", { person: true }),
    entry("s:People/Bob.md"),
    entry("s:People/Bob 2.md"),
    entry("s:People/bob 3.MD"),
  ];

  it.each([
    ["a new note", "Fresh idea", undefined, { path: "Fresh idea.md" }],
    ["an existing note in another case", "ideas", undefined, { path: "ideas.md", existingId: "s:Ideas.md" }],
    ["an existing note in another normalisation form", "Café", undefined, { path: "Café.md", existingId: "s:CAFE\u0301.md" }],
    ["an existing person note", "Ada", "person", { path: "People/Ada.md", existingId: "s:People/Ada.md" }],
    ["an ordinary note where a person is wanted", "Bob", "person", { path: "People/Bob 4.md" }],
    ["an ordinary note in the people folder", "Bob", undefined, { path: "Bob.md" }],
  ] as const)("%s", (_name, name, type, expected) => {
    expect(planNewNotePath(name, type, entries)).toEqual(expected);
  });

  it("reuses the last of several entries with the same key", () => {
    const twins = [entry("a:Note.md"), entry("b:note.md")];
    expect(planNewNotePath("NOTE", undefined, twins)).toEqual({ path: "NOTE.md", existingId: "b:note.md" });
  });
});

describe("personNoteTemplate", () => {
  it.each([
    ["Ada", undefined, "---\ntype: person\n---\n\n# Ada\n"],
    ["Ada", "lf", "---\ntype: person\n---\n\n# Ada\n"],
    ["  A: B  ", "crlf", "---\r\ntype: person\r\n---\r\n\r\n#   A: B  \r\n"],
  ] as const)("%j with %s", (name, style, text) => {
    expect(personNoteTemplate(name, style)).toBe(text);
  });
});
