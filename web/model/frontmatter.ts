/**
 * Front matter: locating the YAML block at the start of a note and reading it.
 *
 * This module owns the one way the note model parses front matter (one YAML
 * 1.2 document, core schema, duplicate keys allowed, plain error messages), so
 * every reader (icon, aliases, person flag, tags) sees the same document.
 * Nothing here throws; problems are reported as states.
 */

import { type Document, isMap, isScalar, isSeq, parseDocument, type Pair, type YAMLMap } from "yaml";

import { BOM, type LineEnding } from "./text";

/**
 * YAML's indicator characters, which may not begin a plain scalar: "#"
 * would start a comment and "*" an alias, so keycaps such as "#️⃣" and "*️⃣"
 * cannot stay plain.
 */
export const YAML_INDICATORS = "-?:,[]{}#&*!|>'\"%@`";

/** The front-matter block of a note, or its absence. */
export type FrontmatterBlock =
  | {
      readonly state: "absent";
      readonly bom: string;
      readonly lineEnding: LineEnding;
      /** The whole text without its byte-order mark. */
      readonly body: string;
    }
  | {
      readonly state: "present";
      readonly bom: string;
      readonly lineEnding: LineEnding;
      /** "---" with its line break. */
      readonly opening: string;
      /** The YAML source between the delimiter lines; empty or ending with a line break. */
      readonly content: string;
      /** "---" with its line break, or without one when it ends the text. */
      readonly closing: string;
      /** Everything after the closing line, empty lines included. */
      readonly body: string;
    };

/** A present front-matter block. */
export type PresentFrontmatterBlock = Extract<FrontmatterBlock, { state: "present" }>;

/** Line-ending style for front-matter edits: "crlf" as soon as the text holds any CRLF. */
export function frontmatterLineEnding(text: string): LineEnding {
  return text.includes("\r\n") ? "crlf" : "lf";
}

/** Locates the front-matter block between two "---" lines at the start of a note. */
export function parseFrontmatterBlock(text: string): FrontmatterBlock {
  const bom = text.startsWith(BOM) ? BOM : "";
  const rest = bom ? text.slice(1) : text;
  const lineEnding = frontmatterLineEnding(text);
  const absent: FrontmatterBlock = { state: "absent", bom, lineEnding, body: rest };

  const firstLf = rest.indexOf("\n");
  if (firstLf === -1 || lineWithoutCr(rest, 0, firstLf) !== "---") return absent;

  let pos = firstLf + 1;
  while (pos <= rest.length) {
    const lf = rest.indexOf("\n", pos);
    const lineEnd = lf === -1 ? rest.length : lf;
    if (lineEnd - pos <= 4 && lineWithoutCr(rest, pos, lineEnd) === "---") {
      const closingEnd = lf === -1 ? rest.length : lf + 1;
      return {
        state: "present",
        bom,
        lineEnding,
        opening: rest.slice(0, firstLf + 1),
        content: rest.slice(firstLf + 1, pos),
        closing: rest.slice(pos, closingEnd),
        body: rest.slice(closingEnd),
      };
    }
    if (lf === -1) break;
    pos = lf + 1;
  }
  return absent;
}

function lineWithoutCr(text: string, start: number, end: number): string {
  return text.slice(start, end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end);
}

/** Whether the text (after a byte-order mark) opens a front-matter block, closed or not. */
export function opensFrontmatter(text: string): boolean {
  const start = text.startsWith(BOM) ? 1 : 0;
  return text.startsWith("---\n", start) || text.startsWith("---\r\n", start);
}

/** The text of a present block with its content replaced. */
export function joinFrontmatterBlock(block: PresentFrontmatterBlock, content: string): string {
  return block.bom + block.opening + content + block.closing + block.body;
}

/** The outcome of reading front-matter content as YAML. */
export type FrontmatterYaml =
  /** Nothing but whitespace and comments. */
  | { readonly state: "empty"; readonly document: Document }
  | { readonly state: "mapping"; readonly document: Document; readonly mapping: YAMLMap<unknown, unknown> }
  /** A parse error (the first one's message) or a root that is not a mapping. */
  | { readonly state: "invalid"; readonly message: string };

export const NOT_A_MAPPING_MESSAGE = "Frontmatter must be a YAML mapping.";

/**
 * Parses front-matter content (the `content` of a present block) the way the
 * whole note model does: one YAML 1.2 document with the core schema, repeated
 * keys allowed, error messages without source excerpts. Source ranges of the
 * returned nodes are offsets into `content`.
 */
export function parseFrontmatterYaml(content: string): FrontmatterYaml {
  // Reading one note's icon, metadata and tags parses the same block three
  // times in a row; the results are never changed, so the last one is kept.
  if (content === lastParsed?.content) return lastParsed.result;
  const result = parseFrontmatterYamlUncached(content);
  lastParsed = { content, result };
  return result;
}

let lastParsed: { content: string; result: FrontmatterYaml } | undefined;

function parseFrontmatterYamlUncached(content: string): FrontmatterYaml {
  let document: Document;
  try {
    document = parseDocument(content, { uniqueKeys: false, prettyErrors: false });
  } catch (error) {
    // The reader reports problems as errors; this only guards the promise
    // that front-matter reading never throws.
    return { state: "invalid", message: error instanceof Error ? error.message : String(error) };
  }
  const firstError = document.errors[0];
  if (firstError) return { state: "invalid", message: firstError.message };
  const root = document.contents;
  if (root === null || root === undefined) return { state: "empty", document };
  if (!isMap(root)) return { state: "invalid", message: NOT_A_MAPPING_MESSAGE };
  return { state: "mapping", document, mapping: root };
}

/**
 * The root mapping of a note's front matter, or undefined when the note has
 * no complete block, its YAML does not parse, or its root is not a mapping.
 * An empty block gives undefined too: it has no keys to read.
 */
export function readFrontmatterMapping(text: string): YAMLMap<unknown, unknown> | undefined {
  const block = parseFrontmatterBlock(text);
  if (block.state !== "present") return undefined;
  const parsed = parseFrontmatterYaml(block.content);
  return parsed.state === "mapping" ? parsed.mapping : undefined;
}

/**
 * The pairs of `mapping`, in source order, whose key is a scalar whose value
 * is exactly the string `key` (case-sensitive; quoting of the key does not
 * matter). Repeated keys give several pairs.
 */
export function pairsWithKey(mapping: YAMLMap<unknown, unknown>, key: string): Pair<unknown, unknown>[] {
  return mapping.items.filter((pair) => isScalar(pair.key) && pair.key.value === key);
}

/**
 * The strings a front-matter value gives: a scalar string gives itself; a
 * sequence gives each item that is a scalar string, in order; anything else
 * (numbers, mappings, aliases, missing) gives none. Nothing is trimmed or
 * de-duplicated.
 */
export function frontmatterStrings(value: unknown): string[] {
  if (isScalar(value)) return typeof value.value === "string" ? [value.value] : [];
  if (!isSeq(value)) return [];
  const strings: string[] = [];
  for (const item of value.items) {
    if (isScalar(item) && typeof item.value === "string") strings.push(item.value);
  }
  return strings;
}

/**
 * The strings under `key` in a note's front matter (as `frontmatterStrings`
 * reads them), or none when the block is missing or unusable, or when the key
 * is absent or appears more than once. This is how aliases and front-matter
 * tags are read.
 */
export function readFrontmatterStrings(text: string, key: string): string[] {
  const mapping = readFrontmatterMapping(text);
  if (!mapping) return [];
  const pairs = pairsWithKey(mapping, key);
  return pairs.length === 1 && pairs[0] ? frontmatterStrings(pairs[0].value) : [];
}
