/**
 * Sorting in a collator's order without asking the collator about every
 * pair. A library of thousands of notes is sorted at every start, and the
 * collator's comparison is the slow part of it; most paths are plain ASCII,
 * and for those the collator's order can be had from a key string compared
 * code unit by code unit.
 *
 * The key of an ASCII text is the primary weight of each character, a
 * separator below every weight, then the tertiary (case) weight of each
 * character: exactly how the collator compares such texts when each
 * character is one collation element, as in the locales listed below. The
 * weights are taken from the collator itself, and a table of probes must
 * come out in the collator's order before keys are used at all. Any other
 * text is compared by the collator, which keeps the order total: for two
 * ASCII texts the keys and the collator agree.
 */

// Languages whose collation has no contraction or expansion among ASCII
// letters and punctuation, so every ASCII character weighs alone.
const PLAIN_ASCII_LANGUAGES = new Set(["en", "de", "fr", "it", "nl", "pt", "und"]);

const FIRST_PRINTABLE = 0x20;
const LAST_PRINTABLE = 0x7e;

interface AsciiWeights {
  primary: string[];
  tertiary: string[];
}

// Pairs the keys must order as the collator does before they are trusted.
const PROBES = [
  "", " ", "a", "A", "b", "B", "aa", "aA", "Aa", "AA", "ab", "aB", "ch", "ci", "cz", "ll", "lm", "ny", "nz",
  "a b", "a-b", "a_b", "a.b", "a/b", "ab", "a1", "a10", "a2", "1", "10", "9", "x.md", "x-1.md", "x 1.md",
  "X.md", "x/y.md", "x.markdown", "xy.md", "~a", "#a", "(a)", "[a]", "a'", "a!",
];

function weightsOf(collator: Intl.Collator): AsciiWeights | undefined {
  const options = collator.resolvedOptions();
  const language = options.locale.split("-")[0] ?? "";
  if (
    !PLAIN_ASCII_LANGUAGES.has(language) ||
    options.usage !== "sort" ||
    options.sensitivity !== "variant" ||
    options.ignorePunctuation ||
    options.numeric ||
    options.collation !== "default"
  ) {
    return undefined;
  }
  const primaryCollator = new Intl.Collator(options.locale, { sensitivity: "base" });
  const chars: string[] = [];
  for (let code = FIRST_PRINTABLE; code <= LAST_PRINTABLE; code++) chars.push(String.fromCharCode(code));
  chars.sort(collator.compare);
  const primary: string[] = [];
  const tertiary: string[] = [];
  let group = 0;
  let inGroup = 0;
  chars.forEach((char, position) => {
    const previous = chars[position - 1];
    if (previous === undefined || primaryCollator.compare(previous, char) !== 0) {
      group += 1;
      inGroup = 0;
    } else {
      inGroup += 1;
    }
    // Every weight is above the separator U+0000.
    primary[char.charCodeAt(0)] = String.fromCharCode(group);
    tertiary[char.charCodeAt(0)] = String.fromCharCode(inGroup + 1);
  });
  const weights = { primary, tertiary };
  const sign = (n: number): number => (n < 0 ? -1 : n > 0 ? 1 : 0);
  for (const a of PROBES) {
    for (const b of PROBES) {
      const ka = keyOf(weights, a) as string;
      const kb = keyOf(weights, b) as string;
      if (sign(collator.compare(a, b)) !== (ka < kb ? -1 : ka > kb ? 1 : 0)) return undefined;
    }
  }
  return weights;
}

/** The key of a text of printable ASCII; nothing for any other text. */
function keyOf(weights: AsciiWeights, text: string): string | undefined {
  let primary = "";
  let tertiary = "";
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < FIRST_PRINTABLE || code > LAST_PRINTABLE) return undefined;
    primary += weights.primary[code] as string;
    tertiary += weights.tertiary[code] as string;
  }
  return `${primary}\u0000${tertiary}`;
}

const weightsByCollator = new WeakMap<Intl.Collator, AsciiWeights | null>();

/** Sorts `items` in place by `text` of each, in the order of `collator`; answers `items`. */
export function sortByCollation<T>(items: T[], text: (item: T) => string, collator: Intl.Collator): T[] {
  let weights = weightsByCollator.get(collator);
  if (weights === undefined) {
    weights = weightsOf(collator) ?? null;
    weightsByCollator.set(collator, weights);
  }
  if (weights === null || items.length < 2) return items.sort((a, b) => collator.compare(text(a), text(b)));
  const table = weights;
  const keyed = items.map((item) => {
    const value = text(item);
    return { item, value, key: keyOf(table, value) };
  });
  keyed.sort((a, b) => {
    if (a.key !== undefined && b.key !== undefined) return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
    return collator.compare(a.value, b.value);
  });
  keyed.forEach((entry, position) => {
    items[position] = entry.item;
  });
  return items;
}
