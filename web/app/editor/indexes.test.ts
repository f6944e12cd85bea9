import { describe, expect, it } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import {
  editorNoteIndex,
  editorTagIndex,
  libraryTagIndex,
  noteIndexEntries,
  readActiveNoteMetadata,
  readActiveNoteTags,
  sameMetadata,
  sourceIndexEntries,
} from "./indexes";

const source = (id: string): LibrarySource => ({ id, path: `/${id}`, kind: "folder", name: id });
const listings: Record<string, LibraryNote[]> = {
  a: [
    { name: "Plan.md", relativePath: "Plan.md", aliases: ["Roadmap"], icon: "📌", tags: ["work", "q3"] },
    { name: "Ann.md", relativePath: "People/Ann.md", person: true, tags: ["work"] },
  ],
  b: [{ name: "Other.md", relativePath: "Other.md", tags: ["home"] }],
};
const sources = [source("a"), source("b")];
const notesFor = (id: string) => listings[id] ?? [];

describe("what the editor is told about the library", () => {
  it("indexes every note, and gives the editor its own folder with the open note as typed", () => {
    const entries = noteIndexEntries(sources, notesFor);
    expect(entries.map((entry) => entry.id)).toEqual(["a:Plan.md", "a:People/Ann.md", "b:Other.md"]);
    expect(entries[1]).toEqual({ id: "a:People/Ann.md", path: "People/Ann.md", name: "Ann", aliases: [], person: true });

    // The icon was removed and an alias typed, not saved yet.
    const live = readActiveNoteMetadata("a:Plan.md", "---\naliases: [Later]\n---\n# Plan\n");
    const inSource = sourceIndexEntries("a", notesFor("a"));
    expect(inSource).toEqual(entries.slice(0, 2));
    const index = editorNoteIndex(inSource, "a", live);
    expect(index.map((entry) => entry.id)).toEqual(["a:Plan.md", "a:People/Ann.md"]);
    expect(index[0]).toEqual({ id: "a:Plan.md", path: "Plan.md", name: "Plan", aliases: ["Later"], person: false });
    expect(index[1]).toBe(entries[1]);
    // Another source's note of the same path keeps its listed entry.
    expect(editorNoteIndex(sourceIndexEntries("b", [{ name: "Plan.md", relativePath: "Plan.md" }]), "b", live)[0]).toMatchObject({ id: "b:Plan.md", aliases: [] });
    expect(editorNoteIndex(inSource, undefined, undefined)).toEqual([]);
  });

  it("keeps a note's entry while its record is the same, in its own source only", () => {
    const entries = noteIndexEntries(sources, notesFor);
    const [plan, ann] = listings.a as LibraryNote[];
    const changed = { ...(ann as LibraryNote), aliases: ["Annie"] };
    const again = noteIndexEntries(sources, (id) => (id === "a" ? [plan as LibraryNote, changed] : notesFor(id)));
    expect(again[0]).toBe(entries[0]);
    expect(again[1]).toMatchObject({ id: "a:People/Ann.md", aliases: ["Annie"] });
    expect(again[2]).toBe(entries[2]);
    // A note added before them shifts every record; each keeps its entry still.
    const added = { name: "A.md", relativePath: "A.md" };
    const shifted = noteIndexEntries(sources, (id) => (id === "a" ? [added, plan as LibraryNote, changed] : notesFor(id)));
    expect(shifted.map((entry) => entry.id)).toEqual(["a:A.md", "a:Plan.md", "a:People/Ann.md", "b:Other.md"]);
    expect(shifted.slice(1)).toEqual([entries[0], again[1], entries[2]]);
    expect(shifted[1]).toBe(entries[0]);
    expect(shifted[2]).toBe(again[1]);
    expect(shifted[3]).toBe(entries[2]);
    // The same record listed under another source is that source's note.
    expect(noteIndexEntries([source("ab")], () => [plan as LibraryNote])[0]?.id).toBe("ab:Plan.md");
  });

  it("treats metadata as unchanged while id, icon, person flag and aliases in order are", () => {
    const one = readActiveNoteMetadata("a:Plan.md", "---\naliases: [A, B]\nicon: 📌\n---\nText");
    expect(sameMetadata(one, readActiveNoteMetadata("a:Plan.md", "---\naliases: [A, B]\nicon: 📌\n---\nOther text"))).toBe(true);
    expect(sameMetadata(one, readActiveNoteMetadata("a:Plan.md", "---\naliases: [B, A]\nicon: 📌\n---\nText"))).toBe(false);
    expect(sameMetadata(one, readActiveNoteMetadata("b:Plan.md", "---\naliases: [A, B]\nicon: 📌\n---\nText"))).toBe(false);
  });

  it("counts the open note's tags as typed instead of as listed", () => {
    const library = libraryTagIndex(sources, notesFor);
    expect(library.index).toEqual([
      { tag: "work", count: 2 },
      { tag: "home", count: 1 },
      { tag: "q3", count: 1 },
    ]);
    const typed = readActiveNoteTags("a:Plan.md", "Now #home and #new.");
    expect(editorTagIndex(library, typed)).toEqual([
      { tag: "home", count: 2 },
      { tag: "new", count: 1 },
      { tag: "work", count: 1 },
    ]);
    expect(editorTagIndex(library, undefined)).toBe(library.index);
    // A note of another source, and a note not listed yet (nothing to count down).
    expect(editorTagIndex(library, readActiveNoteTags("b:Other.md", "#work"))).toEqual([
      { tag: "work", count: 3 },
      { tag: "q3", count: 1 },
    ]);
    expect(editorTagIndex(library, readActiveNoteTags("a:New.md", "#home")).slice(0, 2)).toEqual([
      { tag: "home", count: 2 },
      { tag: "work", count: 2 },
    ]);
  });
});
