import { describe, expect, it } from "vitest";

import { parseWikiLink, resolveWikiLink, type WikiLink, wikiLinkTextFor } from "./links";
import { createNoteLookup, entriesInSource, type NoteIndexEntry, searchNoteIndex } from "./noteindex";
import { noteNameFromPath } from "./notenames";

// Orders below hold in any Latin-script locale; the npm test script pins
// en-US for the process so the collator never depends on the machine.

function entry(id: string, overrides: Partial<NoteIndexEntry> = {}): NoteIndexEntry {
  const path = id.slice(id.indexOf(":") + 1);
  return { id, path, name: noteNameFromPath(path), aliases: [], person: false, ...overrides };
}

describe("parseWikiLink", () => {
  it.each<[string, Partial<WikiLink> | undefined]>([
    ["[[Note]]", { source: "[[Note]]", target: "Note", noteTarget: "Note" }],
    ["[[Note#Part two]]", { target: "Note#Part two", noteTarget: "Note", heading: "Part two" }],
    ["[[Note#^abc123]]", { noteTarget: "Note", block: "abc123" }],
    ["[[Note#^]]", { noteTarget: "Note", heading: "^" }],
    ["[[Note#a#b|x|y]]", { target: "Note#a#b", noteTarget: "Note", heading: "a#b", label: "x|y" }],
    ["[[ dir/Note.md | Label ]]", { target: " dir/Note.md ", noteTarget: " dir/Note.md ", label: " Label " }],
    ["[[Note|]]", undefined],
    ["[[Note#]]", undefined],
    ["[[#Heading]]", undefined],
    ["[[|label]]", undefined],
    ["[[]]", undefined],
    ["[[a\nb]]", undefined],
    ["[[a\rb]]", undefined],
    ["[[a[b]]", undefined],
    ["[[a]b]]", undefined],
    ["[Note]]", undefined],
    ["[[Note]] ", undefined],
  ])("%j", (text, expected) => {
    const link = parseWikiLink(text);
    if (expected === undefined) expect(link).toBeUndefined();
    else expect(link).toMatchObject(expected);
  });

  it("leaves out the fields a link does not have", () => {
    expect(parseWikiLink("[[Note]]")).toEqual({ source: "[[Note]]", target: "Note", noteTarget: "Note" });
  });
});

describe("resolveWikiLink", () => {
  const entries = [
    entry("s:Inbox.md", { aliases: ["Start", "Café"] }),
    entry("s:Work/Plan.md"),
    entry("s:Home/Plan.md"),
    entry("s:Archive/Inbox old.md"),
    entry("s:Zeta/Plan.md"),
  ];

  it.each<[string, string, string[]]>([
    ["a name in another case", "[[INBOX]]", ["resolved", "s:Inbox.md"]],
    ["a name written with .md", "[[Inbox.MD]]", ["resolved", "s:Inbox.md"]],
    ["an alias in another normalisation form", "[[cafe\u0301]]", ["resolved", "s:Inbox.md"]],
    ["a heading plays no part", "[[start#Top|go]]", ["resolved", "s:Inbox.md"]],
    ["a path", "[[work/plan]]", ["resolved", "s:Work/Plan.md"]],
    ["a path with backslashes and ./", "[[./Home\\Plan.md]]", ["resolved", "s:Home/Plan.md"]],
    ["a path only matches paths", "[[x/Inbox]]", ["unresolved"]],
    ["a shared name, sorted by path", "[[plan]]", ["ambiguous", "s:Home/Plan.md", "s:Work/Plan.md", "s:Zeta/Plan.md"]],
    ["spaces inside the brackets", "[[ Inbox ]]", ["unresolved"]],
    ["an unknown name", "[[Nothing]]", ["unresolved"]],
  ])("%s", (_name, text, expected) => {
    const link = parseWikiLink(text);
    expect(link).toBeDefined();
    if (!link) return;
    const lookup = createNoteLookup(entries);
    for (const resolution of [resolveWikiLink(link, entries), resolveWikiLink(link, lookup)]) {
      const ids =
        resolution.state === "resolved"
          ? [resolution.entry.id]
          : resolution.state === "ambiguous"
            ? resolution.entries.map((e) => e.id)
            : [];
      expect([resolution.state, ...ids]).toEqual(expected);
    }
  });

  it("lists a note once when its name and an alias both match", () => {
    const notes = [entry("s:Bob.md", { aliases: ["BOB", "bob"] })];
    expect(resolveWikiLink({ noteTarget: "bob" }, notes)).toMatchObject({ state: "resolved" });
    expect(resolveWikiLink({ noteTarget: "bob" }, createNoteLookup(notes))).toMatchObject({ state: "resolved" });
    // Another note known by the same key through an alias, with the key between other aliases.
    const shared = [...notes, entry("s:Robert.md", { aliases: ["x", "Bob", "y"] }), entry("s:Zed.md", { aliases: ["bo"] })];
    for (const index of [shared, createNoteLookup(shared)]) {
      const resolution = resolveWikiLink({ noteTarget: "bob" }, index);
      expect(resolution.state === "ambiguous" && resolution.entries.map((e) => e.id)).toEqual(["s:Bob.md", "s:Robert.md"]);
    }
  });

  it("resolves through the lookup exactly as against the list, over a generated library", () => {
    // Names shared across folders and told apart only by case or Unicode form,
    // aliases equal to other notes' names, and two names whose keys share a hash.
    let seed = 7;
    const next = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const words = ["Plan", "plan", "Caf\u00e9", "Cafe\u0301", "Inbox", "note 133189", "note 1019624", "R\u00e9sum\u00e9", "Zed"];
    const notes = Array.from({ length: 400 }, () =>
      entry(`s:${["", "Work/", "Home/", "a/b/"][next(4)]}${words[next(words.length)]} ${next(3)}.md`, {
        aliases: Array.from({ length: next(3) }, () => `${words[next(words.length)]} ${next(3)}`),
      }),
    );
    const targets = [
      ...words.flatMap((word) => [0, 1, 2].map((n) => `${word} ${n}`)),
      ...notes.map((note) => note.path),
      ...notes.map((note) => note.path.toUpperCase()),
      "note 133189",
      "note 1019624",
      "nothing",
    ];
    const lookup = createNoteLookup(notes);
    for (const noteTarget of targets) {
      expect(resolveWikiLink({ noteTarget }, lookup), noteTarget).toEqual(resolveWikiLink({ noteTarget }, notes));
    }
    const colliding = [entry("s:note 133189.md"), entry("s:note 1019624.md")];
    for (const note of colliding) {
      expect(resolveWikiLink({ noteTarget: note.name }, createNoteLookup(colliding))).toEqual({ state: "resolved", entry: note });
    }
  });
});

describe("searchNoteIndex", () => {
  const entries = [
    entry("s:zebra.md"),
    entry("s:Projects/alpha plan.md"),
    entry("s:Beta.md", { aliases: ["plan"] }),
    entry("s:b/alpha.md"),
    entry("s:a/alpha.md"),
    entry("s:Planning.md"),
  ];
  const paths = (list: NoteIndexEntry[]) => list.map((e) => e.path);

  it("returns every entry for a blank query, by name then path", () => {
    const all = ["s:a/alpha.md", "s:b/alpha.md", "s:Projects/alpha plan.md", "s:Beta.md", "s:Planning.md", "s:zebra.md"];
    expect(searchNoteIndex(entries, "").map((e) => e.id)).toEqual(all);
    expect(searchNoteIndex(entries, " \t\u3000").map((e) => e.id)).toEqual(all);
  });

  it("puts an exact alias match before names that merely contain the query", () => {
    expect(paths(searchNoteIndex(entries, " PLAN "))).toEqual(["Beta.md", "Projects/alpha plan.md", "Planning.md"]);
  });

  it("matches on the path and keeps the input order among equals", () => {
    const twins = [entry("x:n.md"), entry("y:n.md")];
    expect(searchNoteIndex(twins, "N").map((e) => e.id)).toEqual(["x:n.md", "y:n.md"]);
    expect(paths(searchNoteIndex(entries, "projects/"))).toEqual(["Projects/alpha plan.md"]);
  });
});

describe("entriesInSource and wikiLinkTextFor", () => {
  const entries = [entry("s1:Plan.md"), entry("s1:Work/plan.md"), entry("s10:Other.md"), entry("s1:Unique.md")];

  it("picks the entries of one source by id prefix", () => {
    expect(entriesInSource(entries, "s1").map((e) => e.id)).toEqual(["s1:Plan.md", "s1:Work/plan.md", "s1:Unique.md"]);
  });

  it.each([
    ["a unique name", "s1:Unique.md", "Unique"],
    ["a shared name in a folder", "s1:Work/plan.md", "Work/plan"],
    ["a shared name at the top", "s1:Plan.md", "Plan"],
  ])("%s", (_name, id, text) => {
    const chosen = entries.find((e) => e.id === id);
    expect(chosen && wikiLinkTextFor(chosen, entries)).toBe(text);
  });

  it("a link written for a top-level note with a shared name is ambiguous", () => {
    const chosen = entries[0];
    if (!chosen) throw new Error("fixture");
    const link = parseWikiLink(`[[${wikiLinkTextFor(chosen, entries)}]]`);
    expect(link && resolveWikiLink(link, entries).state).toBe("ambiguous");
  });
});
