/**
 * A quick reader for the front matter most notes carry: a mapping of plain
 * keys at the left margin whose values are one-line scalars, one-line flow
 * sequences or block sequences of one-line scalars. For such content it
 * answers what the YAML reader (`parseFrontmatterYaml`) gives under the keys
 * the library index reads; for anything else it answers nothing, and the
 * caller parses the YAML.
 *
 * Opening a folder reads every note's front matter in workers that start
 * cold, and the YAML parser runs several times slower there until the
 * engine has warmed it up over a few thousand notes. Only what this reader
 * can vouch for is answered here: any construct it does not know, any plain
 * scalar that the core schema might resolve to something other than a
 * string, and any character YAML might refuse send the content back to the
 * YAML reader.
 */

import { YAML_INDICATORS } from "./frontmatter";

/** The keys the library index reads from front matter. */
export const INDEXED_FRONTMATTER_KEYS = ["icon", "aliases", "type", "tags"] as const;

export type IndexedFrontmatterKey = (typeof INDEXED_FRONTMATTER_KEYS)[number];

/**
 * A value under an indexed key: a string scalar, a sequence of string
 * scalars, or null (an empty value).
 */
export type PlainFrontmatterValue = string | readonly string[] | null;

/** Per indexed key, the values of its pairs in source order (repeated keys give several). */
export type PlainFrontmatterFields = Readonly<Record<IndexedFrontmatterKey, readonly PlainFrontmatterValue[]>>;

/** The strings a value gives, as `frontmatterStrings` reads the YAML node. */
export function plainFrontmatterStrings(value: PlainFrontmatterValue | undefined): string[] {
  if (typeof value === "string") return [value];
  return value ? [...value] : [];
}

// Characters YAML refuses or treats specially anywhere in a document (control
// characters, tabs, the byte-order mark, non-characters, lone surrogates and
// the line breaks of older YAML versions), and a CR that is not part of CRLF.
const UNSURE_CHAR_RE = /[\x00-\x09\x0B\x0C\x0E-\x1F\x7F-\x9F\u2028\u2029\uFEFF\uFFFE\uFFFF\uD800-\uDFFF]|\r(?!\n)/u;

// A plain key at the left margin, its colon, and the spaces after it.
const KEY_RE = /([A-Za-z0-9_][A-Za-z0-9_-]*(?: [A-Za-z0-9_-]+)*):(?: +|$)/y;
const MAX_KEY_LENGTH = 64;

// A block sequence item: its indentation, then "- " or a lone "-".
const ITEM_RE = /( *)-(?: +|$)/y;


// What may not appear in a plain item of a flow sequence: the flow
// indicators, and characters that could start a comment, a pair or a quote.
const FLOW_PLAIN_STOPS = ",[]{}:#'\"";

/**
 * Whether the core schema could resolve the plain scalar to something other
 * than a string (null, a boolean, an integer or a float); deliberately broad.
 */
function mayNotBeString(plain: string): boolean {
  const first = plain.charCodeAt(0);
  if ((first >= 48 && first <= 57) || first === 43 || first === 45 || first === 46 || first === 126) return true;
  const lower = plain.toLowerCase();
  return lower === "null" || lower === "true" || lower === "false";
}

/** Thrown inside the reader for any content it does not vouch for. */
const DECLINE = Symbol("decline");

function decline(): never {
  throw DECLINE;
}

function endsInSpaces(text: string, from: number): void {
  for (let i = from; i < text.length; i++) if (text.charCodeAt(i) !== 32) decline();
}

/**
 * A quoted scalar on one line starting at `start`, and where it ends; a
 * double-quoted one only without escapes.
 */
function quoted(text: string, start: number): { value: string; end: number } {
  const quote = text.charCodeAt(start);
  let value = "";
  let i = start + 1;
  for (;;) {
    const next = text.indexOf(quote === 39 ? "'" : '"', i);
    if (next === -1) decline();
    const piece = text.slice(i, next);
    if (quote === 34 && piece.includes("\\")) decline();
    value += piece;
    if (quote === 39 && text.charCodeAt(next + 1) === 39) {
      value += "'";
      i = next + 2;
      continue;
    }
    return { value, end: next + 1 };
  }
}

/** A plain scalar in block context: the value with trailing spaces removed. */
function blockPlain(value: string, indexed: boolean): string {
  const plain = value.replace(/ +$/, "");
  if (YAML_INDICATORS.includes(plain[0] ?? "-")) decline();
  if (plain.includes(" #") || plain.includes(": ") || plain.endsWith(":")) decline();
  if (indexed && mayNotBeString(plain)) decline();
  return plain;
}

/** A scalar in block context, the whole rest of the line. */
function blockScalar(value: string, indexed: boolean): string {
  const first = value.charCodeAt(0);
  if (first === 39 || first === 34) {
    const { value: text, end } = quoted(value, 0);
    endsInSpaces(value, end);
    return text;
  }
  return blockPlain(value, indexed);
}

/** A flow sequence on one line, the whole rest of the line. */
function flowSequence(value: string, indexed: boolean): string[] {
  const items: string[] = [];
  let i = 1;
  while (value.charCodeAt(i) === 32) i++;
  if (value.charCodeAt(i) === 93) {
    endsInSpaces(value, i + 1);
    return items;
  }
  for (;;) {
    const first = value.charCodeAt(i);
    if (first === 39 || first === 34) {
      const item = quoted(value, i);
      items.push(item.value);
      i = item.end;
      while (value.charCodeAt(i) === 32) i++;
    } else {
      const start = i;
      while (i < value.length && !FLOW_PLAIN_STOPS.includes(value[i] as string)) i++;
      const item = value.slice(start, i).replace(/ +$/, "");
      if (item === "" || YAML_INDICATORS.includes(item[0] as string)) decline();
      if (indexed && mayNotBeString(item)) decline();
      items.push(item);
    }
    const separator = value.charCodeAt(i);
    if (separator === 93) {
      endsInSpaces(value, i + 1);
      return items;
    }
    if (separator !== 44) decline();
    i++;
    while (value.charCodeAt(i) === 32) i++;
    // A trailing comma, or nothing before the next one.
    const after = value.charCodeAt(i);
    if (after === 93 || after === 44 || i >= value.length) decline();
  }
}

function isIndexedKey(key: string): key is IndexedFrontmatterKey {
  return (INDEXED_FRONTMATTER_KEYS as readonly string[]).includes(key);
}

function readFields(content: string): PlainFrontmatterFields | undefined {
  if (UNSURE_CHAR_RE.test(content)) return undefined;
  const fields: Record<IndexedFrontmatterKey, PlainFrontmatterValue[]> = { icon: [], aliases: [], type: [], tags: [] };
  // The key whose value was left empty: block sequence items may follow.
  let open: { key: IndexedFrontmatterKey | undefined; indent: number; items: string[] } | undefined;
  const close = (): void => {
    if (open?.key) fields[open.key].push(open.items.length > 0 ? open.items : null);
    open = undefined;
  };
  try {
    let start = 0;
    while (start < content.length) {
      const lf = content.indexOf("\n", start);
      const end = lf === -1 ? content.length : lf;
      const line = content.slice(start, end > start && content.charCodeAt(end - 1) === 13 ? end - 1 : end);
      start = end + 1;

      ITEM_RE.lastIndex = 0;
      const item = ITEM_RE.exec(line);
      if (item) {
        const indent = (item[1] as string).length;
        if (!open || (open.indent !== -1 && open.indent !== indent)) decline();
        open.indent = indent;
        const value = line.slice(ITEM_RE.lastIndex);
        // An empty item, or a nested sequence or mapping.
        if (value === "" || value.charCodeAt(0) === 91) decline();
        open.items.push(blockScalar(value, open.key !== undefined));
        continue;
      }
      close();
      if (line === "" || line.charCodeAt(0) === 35) continue;
      KEY_RE.lastIndex = 0;
      const match = KEY_RE.exec(line);
      if (!match) decline();
      const name = match[1] as string;
      if (name.length > MAX_KEY_LENGTH) decline();
      const key = isIndexedKey(name) ? name : undefined;
      const value = line.slice(KEY_RE.lastIndex);
      if (value === "") {
        open = { key, indent: -1, items: [] };
        continue;
      }
      const parsed = value.charCodeAt(0) === 91 ? flowSequence(value, key !== undefined) : blockScalar(value, key !== undefined);
      if (key) fields[key].push(parsed);
    }
    close();
  } catch (error) {
    if (error === DECLINE) return undefined;
    throw error;
  }
  return fields;
}

let last: { content: string; fields: PlainFrontmatterFields | undefined } | undefined;

/**
 * The indexed keys' values of front-matter content (the `content` of a
 * present block), or undefined when the content is not of the simple kind
 * this reader vouches for.
 */
export function readPlainFrontmatter(content: string): PlainFrontmatterFields | undefined {
  // The index reads the metadata and then the tags of the same note.
  if (last?.content === content) return last.fields;
  const fields = readFields(content);
  last = { content, fields };
  return fields;
}
