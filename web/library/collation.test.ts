import { describe, expect, it } from "vitest";
import { sortByCollation } from "./collation";

const NAMES = [
  "a.md", "A.md", "b.md", "B.md", "ab.md", "aB.md", "Ab.md", "a b.md", "a-b.md", "a_b.md", "a.b.md", "a/b.md", "a/B.md",
  "A/b.md", "a1.md", "a10.md", "a2.md", "1.md", "10.md", "2.md", "09.md", "x 1.md", "x-1.md", "x.markdown", "X.MD",
  "~tilde.md", "#hash.md", "(paren).md", "[bracket].md", "{brace}.md", "!bang.md", "'quote.md", "@at.md", "$dollar.md",
  "zeta.md", "Zeta.md", "zz/zz.md", "ch.md", "ci.md", "ll.md", "lm.md", "aa.md", "az.md",
  // Outside ASCII: the collator itself compares these, among the ASCII ones.
  "é.md", "e.md", "E.md", "f.md", "École.md", "ecole.md", "Ecole.md", "Ärger.md", "arger.md", "Zürich.md", "Zurich.md",
  "日本.md", "ß.md", "ss.md", "ﬁle.md", "file.md", "tab\there.md", "ø.md", "o.md",
];

function shuffled<T>(items: readonly T[], seed: number): T[] {
  const out = [...items];
  let state = seed;
  for (let i = out.length - 1; i > 0; i--) {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    const j = state % (i + 1);
    [out[i], out[j]] = [out[j] as T, out[i] as T];
  }
  return out;
}

/** Texts of random printable ASCII, biased to letters of both cases, digits and path punctuation. */
function randomPaths(count: number, seed: number): string[] {
  const alphabet = "aAbBcCzZ09 -_./~()#";
  let state = seed;
  const next = (): number => (state = (state * 1103515245 + 12345) % 2 ** 31);
  return Array.from({ length: count }, () => {
    let text = "";
    const length = 1 + (next() % 6);
    for (let i = 0; i < length; i++) {
      text += next() % 5 === 0 ? String.fromCharCode(0x20 + (next() % 95)) : alphabet[next() % alphabet.length];
    }
    return text;
  });
}

describe("sorting paths in the collator's order", () => {
  it.each(["en-US", "de", "fr", "da", "cs", "sv", "th"])("gives the collator's own order in %s", (locale) => {
    const collator = new Intl.Collator(locale);
    // Texts the collator finds equal (Thai ignores punctuation) may come in either order.
    const inOrder = (sorted: string[]): void => {
      for (let i = 1; i < sorted.length; i++) {
        expect(collator.compare(sorted[i - 1] as string, sorted[i] as string), `${sorted[i - 1]} / ${sorted[i]}`).toBeLessThanOrEqual(0);
      }
    };
    for (const seed of [1, 2, 3]) inOrder(sortByCollation(shuffled(NAMES, seed), (name) => name, collator));
    inOrder(sortByCollation(randomPaths(3000, 7), (path) => path, collator));
  });

  it("asks the collator about ASCII paths only while it learns its order, in English", () => {
    const real = new Intl.Collator("en-US");
    let asked = 0;
    const counting = {
      resolvedOptions: () => real.resolvedOptions(),
      compare: (a: string, b: string) => {
        asked += 1;
        return real.compare(a, b);
      },
    } as Intl.Collator;
    sortByCollation(randomPaths(100, 3), (path) => path, counting);
    const learning = asked;
    sortByCollation(randomPaths(5000, 4), (path) => path, counting);
    expect(asked).toBe(learning);
  });

  it("sorts the items by the text each gives", () => {
    const notes = shuffled(NAMES, 9).map((relativePath) => ({ relativePath }));
    const collator = new Intl.Collator("en-US");
    // No two of these compare equal in English, so there is one right order.
    expect(sortByCollation(notes, (note) => note.relativePath, collator).map((note) => note.relativePath)).toEqual(
      [...NAMES].sort(collator.compare),
    );
  });
});
