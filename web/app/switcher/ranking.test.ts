import { describe, expect, it } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import {
  createSwitcherRanker,
  fuzzyScore,
  prepareSwitcherItems,
  rankSwitcherItems,
  resultCountText,
  scoreSwitcherItem,
  switcherLabel,
} from "./ranking";

const folder = (id: string, name: string, workspaceName?: string): LibrarySource => ({
  id,
  path: `/home/u/${name}`,
  kind: "folder",
  name,
  ...(workspaceName ? { sync: { workspaceId: "w", indexDocUrl: "u", workspaceName } } : {}),
});
const note = (relativePath: string, tags?: string[]): LibraryNote => ({
  name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
  relativePath,
  ...(tags ? { tags } : {}),
});

describe("fuzzyScore", () => {
  it.each([
    // Runs of adjacent matches weigh more; a match at the start earns 3 more.
    ["ab", "abc", 11 / 3],
    ["ac", "abc", 9 / 3],
    ["bc", "abc", 8 / 3],
    ["x", "abc", 0],
    ["ABC", "abc", 6],
    ["ba", "abc", 0],
    // The label's length divides the sum: a folder note's whole label counts.
    ["plan", "Notes / Plan.md", 24 / 15],
    ["np", "Notes / Plan.md", 9 / 15],
    // Blanks around the query do not count; a blank inside it must occur in the label.
    ["  ab  ", "abc", 11 / 3],
    ["a b", "ab", 0],
    ["s p", "Notes / Plan.md", fuzzyScore("s p", "notes / plan.md")],
    ["", "abc", 1],
    ["   ", "abc", 1],
    ["a", "", 0],
    // Case folds both ways; accents are letters of their own.
    ["CAFÉ", "café", 27 / 4],
    ["cafe", "café", 0],
    // A name written decomposed (as some file systems store it) matches the composed query.
    ["café", "cafe\u0301", 27 / 4],
    // A character outside the BMP is one code point of two code units.
    ["😀x", "😀x", (1 + 2 + 3 + (1 + 4)) / 3],
    ["x", "😀x", 3 / 3],
  ])("scores %j in %j as %d", (query, label, score) => {
    expect(fuzzyScore(query, label)).toBeCloseTo(score, 10);
  });
});

describe("scoreSwitcherItem", () => {
  const tagged = (tags: string[], label = "Notes / Plan.md") => ({ label, tags });
  it.each([
    // A tag term matches the tag itself or a nested one, never a longer name.
    ["#project", ["project"], 1],
    ["#project", ["project/alpha"], 1],
    ["#project", ["projects"], 0],
    ["#project", ["pro"], 0],
    ["#project", [], 0],
    ["#Project", ["PROJECT"], 1],
    // Every term must match some tag.
    ["#a #b", ["a", "b"], 1],
    ["#a #b", ["a"], 0],
    // A lone "#" is neither tag nor text.
    ["#", [], 1],
    ["# plan", [], 24 / 15],
    // With a tag term, the text words are matched on the label, joined by one space.
    ["#project plan", ["project"], 24 / 15],
    ["plan   #project", ["project/x"], 24 / 15],
    ["#project nothing", ["project"], 0],
    ["n  /", [], fuzzyScore("n /", "Notes / Plan.md")],
  ])("scores %j against tags %j as %d", (query, tags, score) => {
    expect(scoreSwitcherItem(query, tagged(tags))).toBeCloseTo(score, 10);
  });
});

describe("switcher labels", () => {
  it("labels a pinned file by its name and a folder note by folder (or workspace) and path", () => {
    const pinned: LibrarySource = { id: "p", path: "/home/u/todo.md", kind: "file", name: "todo.md" };
    expect(switcherLabel(pinned, { name: "todo.md", relativePath: "" })).toBe("todo.md");
    expect(switcherLabel(folder("f", "Notes"), note("Work/Plan.md"))).toBe("Notes / Work/Plan.md");
    expect(switcherLabel(folder("f", "Notes", "Team"), note("Plan.md"))).toBe("Team / Plan.md");
  });
});

describe("the status line", () => {
  it("counts one result in the singular and any other number in the plural", () => {
    expect([0, 1, 2, 50].map(resultCountText)).toEqual(["0 results", "1 result", "2 results", "50 results"]);
  });
});

describe("ranking the library", () => {
  const sources = [folder("a", "Notes"), folder("b", "Work", "Office")];
  const listings: Record<string, LibraryNote[]> = {
    a: [note("Plan.md", ["project"]), note("Ideas.md"), note("Old/plan-b.md", ["project/alpha"])],
    b: [note("Planning.md", ["projects"]), note("Zebra.md")],
  };
  const items = prepareSwitcherItems(sources, (id) => listings[id] ?? []);
  const labels = (query: string, limit?: number) => rankSwitcherItems(items, query, limit).map((item) => item.label);

  it.each([
    // No text: every note in library order.
    ["", ["Notes / Plan.md", "Notes / Ideas.md", "Notes / Old/plan-b.md", "Office / Planning.md", "Office / Zebra.md"]],
    // Best first; the workspace name stands for its folder.
    ["plan", ["Notes / Plan.md", "Office / Planning.md", "Notes / Old/plan-b.md"]],
    ["office", ["Office / Zebra.md", "Office / Planning.md"]],
    ["#project", ["Notes / Plan.md", "Notes / Old/plan-b.md"]],
    ["#project plan", ["Notes / Plan.md", "Notes / Old/plan-b.md"]],
    ["#project #projects", []],
    ["qqq", []],
  ])("ranks %j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it("keeps the item order among equal scores and cuts the list at the limit, keeping the best", () => {
    const many = Array.from({ length: 120 }, (_, i) => note(`n${String(i).padStart(3, "0")}.md`));
    // A shorter label scores higher for the same match: it must survive the cut from the end of the list.
    many.push(note("n.md"));
    const ranked = rankSwitcherItems(prepareSwitcherItems([folder("a", "A")], () => many), "n");
    expect(ranked).toHaveLength(50);
    expect(ranked[0]!.label).toBe("A / n.md");
    expect(ranked.slice(1).map((item) => item.note.name)).toEqual(many.slice(0, 49).map((n) => n.name));
    expect(rankSwitcherItems(prepareSwitcherItems([folder("a", "A")], () => many), "")).toHaveLength(50);
  });

  it("labels a listing again when its source is renamed, and reuses it otherwise", () => {
    const notes = [note("Plan.md")];
    const first = prepareSwitcherItems([folder("a", "Notes")], () => notes);
    expect(prepareSwitcherItems([first[0]!.item.source], () => notes)[0]).toBe(first[0]);
    const renamed = prepareSwitcherItems([folder("a", "Archive")], () => notes);
    expect(renamed[0]!.item.label).toBe("Archive / Plan.md");
    expect(rankSwitcherItems(renamed, "archive")).toHaveLength(1);
  });
});

describe("ranking a query as it is typed", () => {
  // More than 50 matches for most short queries, so a narrowed ranking must look past the listed
  // ones; tags nested, alike and unlike, so tag terms typed a key at a time change what they keep.
  const tags = [["project"], ["project/alpha"], ["projects"], ["p"], ["pro"], []];
  const notes = Array.from({ length: 160 }, (_, i) =>
    note(`${["Plan", "Ideas", "Old/plan-b", "Pro"][i % 4]} ${i}.md`, tags[i % tags.length]),
  );
  const items = prepareSwitcherItems([folder("a", "Notes"), folder("b", "Work", "Office")], (id) =>
    id === "a" ? notes.slice(0, 100) : notes.slice(100),
  );
  const typed = (text: string) => Array.from({ length: text.length + 1 }, (_, i) => text.slice(0, i));

  it.each([
    // Typed a key at a time, then erased.
    ["typing and erasing", [...typed("plan 1"), ...typed("plan 1").reverse()]],
    ["tag terms typed a key at a time", [...typed("#project plan 1"), ...typed("#project plan 1").reverse()]],
    // The same text under other tags, and the same tags under other text.
    [
      "tags added, changed and dropped",
      ["plan", "plan #p", "plan #pro", "plan #project", "plan #projects", "plan", "pl #project/alpha"],
    ],
    // Text that shares a beginning but is not an extension, and blanks that change nothing or something.
    [
      "text changed in the middle",
      ["pla", "pl", "pln", "plan", "pan", "p a", "pa", "p  a ", "ideas 1", "ideas 12", "ideas 2"],
    ],
    ["the same query again", ["o", "ol", "old", "o", "ol", "old", "old/", "", "old/"]],
  ])("gives what a fresh ranking gives, %s", (_, queries) => {
    const rank = createSwitcherRanker(items);
    for (const query of queries) {
      const fresh = rankSwitcherItems(items, query).map((item) => item.label);
      expect(rank(query).map((item) => item.label), query).toEqual(fresh);
    }
  });
});
