import { describe, expect, it } from "vitest";

import { createNoteMetadataIndex, INDEX_BATCH_BYTES, INDEX_BATCH_NOTES, PAGE_EXTRACT_BYTES } from "./metadata-index";
import type { LibraryNote } from "./state";

const note = (relativePath: string, size?: number, modifiedAt?: number): LibraryNote => ({
  name: relativePath.split("/").at(-1) ?? relativePath,
  relativePath,
  ...(size === undefined ? {} : { size }),
  ...(modifiedAt === undefined ? {} : { modifiedAt }),
});

/** A reader over fixed texts that records its reads and the most reads outstanding at once. */
function reader(texts: Record<string, string>, delayMs = 2) {
  const stats = { reads: [] as string[], inFlight: 0, maxInFlight: 0 };
  const read = async (path: string): Promise<string> => {
    stats.reads.push(path);
    stats.inFlight += 1;
    stats.maxInFlight = Math.max(stats.maxInFlight, stats.inFlight);
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    stats.inFlight -= 1;
    const text = texts[path];
    if (text === undefined) throw new Error(`ENOENT ${path}`);
    return text;
  };
  return { read, stats };
}

describe("NoteMetadataIndex", () => {
  it("reads every note once with at most four reads in flight and builds its metadata", async () => {
    const texts: Record<string, string> = {};
    const listing: LibraryNote[] = [];
    for (let i = 0; i < 20; i += 1) {
      const path = `n${String(i).padStart(2, "0")}.md`;
      texts[path] = `plain #tag${i}`;
      listing.push(note(path, i, 1));
    }
    texts["n03.md"] = "---\nicon: 🚀\naliases: [Rocket, R]\ntype: person\ntags: [space]\n---\nBody #launch #Space\n";
    const { read, stats } = reader(texts);
    const index = createNoteMetadataIndex();
    const result = await index.index("s", listing, read);
    expect(stats.reads).toHaveLength(20);
    expect(stats.maxInFlight).toBe(4);
    expect(result[3]).toEqual({
      ...listing[3],
      icon: "🚀",
      aliases: ["Rocket", "R"],
      person: true,
      tags: ["space", "launch"],
    });
    expect(result[0]).toEqual({ ...listing[0], aliases: [], person: false, tags: ["tag0"] });
    expect(result.map((entry) => entry.relativePath)).toEqual(listing.map((entry) => entry.relativePath));
  });

  it("honours another worker count, and never starts more workers than notes", async () => {
    const texts = { "a.md": "a", "b.md": "b", "c.md": "c" };
    const listing = Object.keys(texts).map((path) => note(path, 1, 1));
    const one = reader(texts);
    await createNoteMetadataIndex().index("s", listing, one.read, 1);
    expect(one.stats.maxInFlight).toBe(1);
    const many = reader(texts);
    await createNoteMetadataIndex().index("s", listing, many.read, 16);
    expect(many.stats.maxInFlight).toBe(3);
  });

  it("reads only new, changed and invalidated notes on the next run", async () => {
    const texts = { "a.md": "#a", "b.md": "#b", "c.md": "#c" };
    const index = createNoteMetadataIndex();
    await index.index("s", [note("a.md", 1, 1), note("b.md", 1, 1), note("c.md", 1, 1)], reader(texts).read);

    const listing = [note("a.md", 1, 1), note("b.md", 2, 1), note("c.md", 1, 1), note("d.md", 1, 1)];
    index.invalidate("s", ["c.md"]);
    // The cached listing shows what is still current before anything is read.
    expect(index.cachedListing("s", listing).map((entry) => entry.tags)).toEqual([["a"], undefined, undefined, undefined]);
    const second = reader({ ...texts, "d.md": "#d" });
    const result = await index.index("s", listing, second.read);
    expect(second.stats.reads.sort()).toEqual(["b.md", "c.md", "d.md"]);
    expect(result.map((entry) => entry.tags)).toEqual([["a"], ["b"], ["c"], ["d"]]);

    const third = reader(texts);
    const again = await index.index("s", listing, third.read);
    expect(third.stats.reads).toEqual([]);
    // Unchanged notes come back as the records already held, not as copies:
    // a large library keeps one record per note.
    again.forEach((entry, i) => expect(entry).toBe(result[i]));
    index.cachedListing("s", listing).forEach((entry, i) => expect(entry).toBe(result[i]));
  });

  it("keeps a note that fails to read as a plain entry and tries it again next time", async () => {
    const index = createNoteMetadataIndex();
    const listing = [note("gone.md", 1, 1), note("ok.md", 1, 1)];
    const first = await index.index("s", listing, reader({ "ok.md": "#ok" }).read);
    expect(first[0]).toEqual(listing[0]);
    const retry = reader({ "ok.md": "#ok" });
    await index.index("s", listing, retry.read);
    expect(retry.stats.reads).toEqual(["gone.md"]);

    // An invalidated note that fails stays invalidated.
    index.invalidate("s", ["ok.md"]);
    await index.index("s", listing, reader({}).read);
    const again = reader({ "ok.md": "#ok" });
    await index.index("s", listing, again.read);
    expect(again.stats.reads.sort()).toEqual(["gone.md", "ok.md"]);
  });

  it("reads a note without size and time once, then only after it is invalidated", async () => {
    const index = createNoteMetadataIndex();
    const listing = [note("x.md")];
    const runs = [reader({ "x.md": "#one" }), reader({ "x.md": "#two" }), reader({ "x.md": "#three" })];
    await index.index("s", listing, runs[0]!.read);
    const unchanged = await index.index("s", listing, runs[1]!.read);
    expect(runs[1]!.stats.reads).toEqual([]);
    expect(unchanged[0]?.tags).toEqual(["one"]);
    index.invalidate("s", ["x.md"]);
    const reread = await index.index("s", listing, runs[2]!.read);
    expect(reread[0]?.tags).toEqual(["three"]);
  });

  it("drops notes that left the listing and forgets a whole source", async () => {
    const index = createNoteMetadataIndex();
    await index.index("s", [note("a.md", 1, 1), note("b.md", 1, 1)], reader({ "a.md": "#a", "b.md": "#b" }).read);
    await index.index("s", [note("a.md", 1, 1)], reader({}).read);
    expect(index.cachedListing("s", [note("b.md", 1, 1)])[0]?.tags).toBeUndefined();
    expect(index.cachedListing("s", [note("a.md", 1, 1)])[0]?.tags).toEqual(["a"]);
    expect(index.cachedListing("other", [note("a.md", 1, 1)])[0]?.tags).toBeUndefined();
    index.invalidate("s");
    expect(index.cachedListing("s", [note("a.md", 1, 1)])[0]?.tags).toBeUndefined();
  });

  it("keeps what overlapping refreshes of one source read, and shows it between and after them", async () => {
    const index = createNoteMetadataIndex();
    const listing = [note("a.md", 1, 1), note("b.md", 1, 1), note("c.md", 1, 1)];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const slow = index.index("s", listing, async (path) => {
      if (path === "c.md") await held;
      return `#${path.slice(0, 1)}`;
    });
    await new Promise((resolve) => setTimeout(resolve, 5));
    // A quicker refresh of the same source, with a note added, ends first.
    const wider = [...listing, note("d.md", 1, 1)];
    const quick = await index.index("s", wider, reader({ "a.md": "#a", "b.md": "#b", "c.md": "#c1", "d.md": "#d" }).read);
    expect(quick.map((entry) => entry.tags)).toEqual([["a"], ["b"], ["c1"], ["d"]]);
    expect(index.cachedListing("s", wider).map((entry) => entry.tags)).toEqual([["a"], ["b"], ["c1"], ["d"]]);
    release();
    await slow;
    // The slower one read c.md last; it left the listing it was given without d.md.
    expect(index.cachedListing("s", wider).map((entry) => entry.tags)).toEqual([["a"], ["b"], ["c"], undefined]);
    expect(index.snapshot("s").map((entry) => entry.relativePath).sort()).toEqual(["a.md", "b.md", "c.md"]);
    const none = reader({});
    await index.index("s", listing, none.read);
    expect(none.stats.reads).toEqual([]);
  });

  it("reads runs of notes with a batch reader, at most four calls outstanding, each bounded in notes and bytes", async () => {
    const texts: Record<string, string> = {};
    const listing: LibraryNote[] = [];
    const count = 5 * INDEX_BATCH_NOTES;
    for (let i = 0; i < count; i += 1) {
      const path = `n${String(i).padStart(3, "0")}.md`;
      texts[path] = `#t${i}`;
      // Two large notes: each fills a batch on its own; one of unknown size goes alone too.
      listing.push(i === 40 || i === 41 ? note(path, INDEX_BATCH_BYTES, 1) : i === 90 ? note(path) : note(path, 10, 1));
    }
    delete texts["n005.md"];
    const batches: string[][] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const single = reader(texts);
    const result = await createNoteMetadataIndex().index("s", listing, single.read, undefined, async (paths) => {
      batches.push([...paths]);
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 2));
      inFlight -= 1;
      return paths.map((path) => texts[path] ?? new Error(`ENOENT ${path}`));
    });
    expect(single.stats.reads).toEqual([]);
    expect(maxInFlight).toBe(4);
    expect(batches.flat().sort()).toEqual(listing.map((entry) => entry.relativePath));
    expect(Math.max(...batches.map((batch) => batch.length))).toBe(INDEX_BATCH_NOTES);
    for (const alone of ["n040.md", "n041.md", "n090.md"]) expect(batches.find((b) => b.includes(alone))?.at(-1)).toBe(alone);
    expect(result[5]).toEqual(listing[5]);
    expect(result[count - 1]?.tags).toEqual([`t${count - 1}`]);
  });

  it("spreads a few pending notes over the workers, and keeps a failed batch call's notes plain", async () => {
    const listing = ["a.md", "b.md", "c.md", "d.md", "e.md"].map((path) => note(path, 1, 1));
    const batches: string[][] = [];
    const index = createNoteMetadataIndex();
    const failed = await index.index("s", listing, reader({}).read, undefined, async (paths) => {
      batches.push([...paths]);
      throw new Error("bridge gone");
    });
    expect(batches.map((batch) => batch.length)).toEqual([2, 2, 1]);
    expect(failed).toEqual(listing);
    const retry = await index.index("s", listing, reader({}).read, undefined, async (paths) => paths.map((p) => `#${p[0]}`));
    expect(retry.map((entry) => entry.tags)).toEqual([["a"], ["b"], ["c"], ["d"], ["e"]]);
  });

  it("is seeded from an earlier run's notes and snapshots what is worth keeping", async () => {
    const index = createNoteMetadataIndex();
    index.invalidate("s", ["b.md"]);
    const kept = { ...note("a.md", 1, 1), aliases: [], person: false, tags: ["kept"] };
    // Entries of the wrong shape, or without size and time, are not taken.
    index.seed("s", [kept, { ...note("b.md", 1, 1), tags: ["stale"] }, note("c.md"), { relativePath: 3 }, null]);
    const listing = [note("a.md", 1, 1), note("b.md", 1, 1), note("c.md")];
    expect(index.cachedListing("s", listing)[0]).toBe(kept);
    const before = index.revision("s");
    const read = reader({ "b.md": "#fresh", "c.md": "#c" });
    const result = await index.index("s", listing, read.read);
    expect(read.stats.reads.sort()).toEqual(["b.md", "c.md"]);
    expect(result.map((entry) => entry.tags)).toEqual([["kept"], ["fresh"], ["c"]]);
    expect(index.revision("s")).toBeGreaterThan(before);
    // The note without size and time is not kept for a later run.
    expect(index.snapshot("s").map((entry) => entry.relativePath).sort()).toEqual(["a.md", "b.md"]);
    // A source that already has cached notes is not seeded again.
    index.seed("s", [{ ...kept, tags: ["older"] }]);
    expect(index.cachedListing("s", listing)[0]?.tags).toEqual(["kept"]);
    const unchanged = index.revision("s");
    await index.index("s", listing, reader({}).read);
    expect(index.revision("s")).toBe(unchanged);
  });

  it("takes a batch's metadata from the extractor, and extracts here when the extractor fails", async () => {
    const listing = ["a.md", "b.md", "c.md", "d.md", "e.md", "f.md", "g.md", "h.md"].map((path) => note(path, PAGE_EXTRACT_BYTES / 8, 1));
    const read = async (paths: readonly string[]) => paths.map((path) => `#${path[0]}`);
    const sent: string[][] = [];
    const elsewhere = await createNoteMetadataIndex({
      extract: async (texts) => {
        sent.push([...texts]);
        // The first text of each batch "could not be used" there: it is extracted here instead.
        return texts.map((text, k) => (k === 0 ? undefined : { aliases: [], person: false, tags: [`x${text.slice(1)}`] }));
      },
    }).index("s", listing, reader({}).read, undefined, read);
    expect(sent.flat().sort()).toEqual(listing.map((entry) => `#${entry.relativePath[0]}`));
    expect(elsewhere.map((entry) => entry.tags?.[0])).toEqual(["a", "xb", "c", "xd", "e", "xf", "g", "xh"]);

    const failing = await createNoteMetadataIndex({ extract: () => Promise.reject(new Error("worker gone")) }).index(
      "s",
      listing,
      reader({}).read,
      undefined,
      read,
    );
    expect(failing.map((entry) => entry.tags)).toEqual(listing.map((entry) => [entry.relativePath[0]]));
  });

  it("extracts a refresh of a few small notes here, and gives the extractor any of unknown size", async () => {
    const read = async (paths: readonly string[]) => paths.map((path) => `#${path[0]}`);
    const cases: [LibraryNote[], number][] = [
      [[note("a.md", PAGE_EXTRACT_BYTES / 2 - 1, 1), note("b.md", PAGE_EXTRACT_BYTES / 2, 1)], 0],
      [[note("a.md", PAGE_EXTRACT_BYTES / 2, 1), note("b.md", PAGE_EXTRACT_BYTES / 2, 1)], 2],
      [[note("a.md")], 1],
    ];
    for (const [listing, extracted] of cases) {
      const sent: string[] = [];
      const notes = await createNoteMetadataIndex({
        extract: async (texts) => {
          sent.push(...texts);
          return texts.map((text) => ({ aliases: [], person: false, tags: [text.slice(1)] }));
        },
      }).index("s", listing, reader({}).read, undefined, read);
      expect(sent).toHaveLength(extracted);
      expect(notes.map((entry) => entry.tags)).toEqual(listing.map((entry) => [entry.relativePath[0]]));
    }
  });

  it("reads the next batch while the last one is extracted, holding at most one batch waiting", async () => {
    const listing = Array.from({ length: 5 * INDEX_BATCH_NOTES }, (_, i) => note(`n${i}.md`, 128, 1));
    const events: string[] = [];
    let extracting = 0;
    let mostExtracting = 0;
    const result = await createNoteMetadataIndex({
      extract: async (texts) => {
        extracting += 1;
        mostExtracting = Math.max(mostExtracting, extracting);
        events.push("extract");
        await new Promise((resolve) => setTimeout(resolve, 10));
        extracting -= 1;
        return texts.map((text) => ({ aliases: [], person: false, tags: [text.slice(1)] }));
      },
    }).index("s", listing, reader({}).read, 1, async (paths) => {
      // With one reader, a read overlaps an extraction only when the reader does not wait for the workers.
      if (extracting > 0) events.push("read during extraction");
      await new Promise((resolve) => setTimeout(resolve, 1));
      return paths.map((path) => `#${path.slice(0, -3)}`);
    });
    expect(events).toContain("read during extraction");
    expect(mostExtracting).toBe(1);
    expect(events.filter((event) => event === "extract")).toHaveLength(5);
    expect(result.map((entry) => entry.tags)).toEqual(listing.map((entry) => [entry.relativePath.slice(0, -3)]));
  });
});
