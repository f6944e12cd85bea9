/**
 * Tags: what a tag is, reading a note's tags (front matter first, then the
 * text outside code, raw HTML, comments and link syntax), and the library's
 * tag index with the counts the tag suggestions are ordered by.
 *
 * Tags are stored and counted without their "#" and compared by `foldTag`.
 * Everything here is pure and never throws.
 */

import { parseFrontmatterBlock, readFrontmatterStrings } from "./frontmatter";
import { WHITESPACE_CLASS, isBlank, isWhitespaceCode } from "./text";

/** One tag of the index: the form first met and the number of notes carrying it. */
export interface TagCount {
  readonly tag: string;
  readonly count: number;
}

/**
 * Every tag of the library, one entry per `foldTag`, by count (highest
 * first), then by tag text in the interface's locale; ties keep their order.
 */
export type TagIndex = readonly TagCount[];

const SEGMENT = "[\\p{L}\\p{M}\\p{N}_\\-]+";

/** A whole tag body: segments of letters, marks, numbers, "_" and "-" joined by single "/". */
export const tagPathPattern = new RegExp(`^${SEGMENT}(?:/${SEGMENT})*$`, "u");

const NUMBERS_ONLY_RE = /^\p{N}+$/u;
// The run after a "#" in text: tag characters and "/" in any arrangement,
// so that an invalid run is seen whole and never shortened into a tag.
const TAG_RUN_RE = /[\p{L}\p{M}\p{N}_\/\-]+/uy;
const FENCE_RE = new RegExp(`^[${WHITESPACE_CLASS}]{0,3}(\`{3,}|~{3,})`);
const HTML_BLOCK_OPEN_RE = new RegExp(`^[${WHITESPACE_CLASS}]{0,3}<(script|pre|style)(?=[${WHITESPACE_CLASS}>])`, "i");
const HTML_BLOCK_CLOSE_RE: Record<string, RegExp> = {
  script: closingTagPattern("script"),
  pre: closingTagPattern("pre"),
  style: closingTagPattern("style"),
};

function closingTagPattern(name: string): RegExp {
  return new RegExp(`</${name}[${WHITESPACE_CLASS}]*>`, "i");
}

function withoutHash(tag: string): string {
  return tag.startsWith("#") ? tag.slice(1) : tag;
}

/**
 * Whether the text, with or without one leading "#", is a tag: a tag body
 * in which every segment holds something besides numbers ("2024" and
 * "a/2024" are not tags; "2024-01", "q3" and "2024/q1" are).
 */
export function isValidTag(text: string): boolean {
  const body = withoutHash(text);
  if (!tagPathPattern.test(body)) return false;
  return body.split("/").every((segment) => !NUMBERS_ONLY_RE.test(segment));
}

/** The comparison key of a tag: one leading "#" removed, lower case by English rules, not normalised. */
export function foldTag(tag: string): string {
  return withoutHash(tag).toLocaleLowerCase("en");
}

interface ScanState {
  fence: { char: string; run: number } | undefined;
  htmlBlock: string | undefined;
  inComment: boolean;
}

/**
 * The inline tags of a note, in order of appearance with repeats, from the
 * body after a complete front-matter block (or the whole text otherwise).
 *
 * Fenced code, pre/script/style blocks, HTML comments, code spans, anything
 * between "<" and ">" and inline links are skipped. The scan is linear in the
 * text's length, also for texts full of unclosed openers.
 */
export function extractInlineTags(text: string): string[] {
  const block = parseFrontmatterBlock(text);
  const scanned = block.state === "present" ? block.body : text;
  const tags: string[] = [];
  const state: ScanState = { fence: undefined, htmlBlock: undefined, inComment: false };
  let start = 0;
  while (start <= scanned.length) {
    const lf = scanned.indexOf("\n", start);
    const end = lf === -1 ? scanned.length : lf;
    const lineEnd = end > start && scanned.charCodeAt(end - 1) === 13 ? end - 1 : end;
    scanLine(scanned.slice(start, lineEnd), state, tags);
    if (lf === -1) break;
    start = lf + 1;
  }
  return tags;
}

function scanLine(line: string, state: ScanState, tags: string[]): void {
  const fence = FENCE_RE.exec(line);
  if (state.fence) {
    const run = fence?.[1];
    if (run && run[0] === state.fence.char && run.length >= state.fence.run && isBlank(line.slice(fence[0].length))) {
      state.fence = undefined;
    }
    return;
  }
  if (fence?.[1]) {
    state.fence = { char: fence[1][0] ?? "`", run: fence[1].length };
    return;
  }
  if (state.htmlBlock) {
    if (HTML_BLOCK_CLOSE_RE[state.htmlBlock]?.test(line)) state.htmlBlock = undefined;
    return;
  }
  const html = HTML_BLOCK_OPEN_RE.exec(line);
  if (html?.[1]) {
    const name = html[1].toLowerCase();
    if (!HTML_BLOCK_CLOSE_RE[name]?.test(line)) state.htmlBlock = name;
    return;
  }

  const comments = commentStretches(line, state);
  // The comment state had to be carried; with no "#" there is nothing else to do.
  if (line.indexOf("#") === -1) return;
  let blanked = blank(line, comments);
  // Code spans are found on the line as written, so a backtick inside a
  // comment still pairs up.
  blanked = blank(blanked, codeSpanStretches(line));
  blanked = blank(blanked, angleStretches(blanked));
  blanked = blank(blanked, linkStretches(blanked));
  findTags(blanked, tags);
}

type Stretch = readonly [start: number, end: number];

/** Replaces each stretch (sorted, not overlapping) by spaces, keeping the length. */
function blank(line: string, stretches: readonly Stretch[]): string {
  if (stretches.length === 0) return line;
  const parts: string[] = [];
  let pos = 0;
  for (const [start, end] of stretches) {
    parts.push(line.slice(pos, start), " ".repeat(end - start));
    pos = end;
  }
  parts.push(line.slice(pos));
  return parts.join("");
}

function commentStretches(line: string, state: ScanState): Stretch[] {
  const stretches: Stretch[] = [];
  let pos = 0;
  if (state.inComment) {
    const close = line.indexOf("-->");
    if (close === -1) return [[0, line.length]];
    stretches.push([0, close + 3]);
    pos = close + 3;
    state.inComment = false;
  }
  for (;;) {
    const open = line.indexOf("<!--", pos);
    if (open === -1) break;
    // "<!-->" does not close itself: the closer must begin after the opener.
    const close = line.indexOf("-->", open + 4);
    if (close === -1) {
      stretches.push([open, line.length]);
      state.inComment = true;
      break;
    }
    stretches.push([open, close + 3]);
    pos = close + 3;
  }
  return stretches;
}

function codeSpanStretches(line: string): Stretch[] {
  if (line.indexOf("`") === -1) return [];
  const starts: number[] = [];
  const lengths: number[] = [];
  for (let i = 0; i < line.length; ) {
    if (line.charCodeAt(i) !== 96) {
      i++;
      continue;
    }
    let j = i + 1;
    while (j < line.length && line.charCodeAt(j) === 96) j++;
    starts.push(i);
    lengths.push(j - i);
    i = j;
  }
  // Runs grouped by length, each group with a cursor that only moves
  // forward: finding the closer of every opener stays linear even on a line
  // of many unmatched runs of different lengths.
  const byLength = new Map<number, { runs: number[]; cursor: number }>();
  lengths.forEach((length, index) => {
    const group = byLength.get(length);
    if (group) group.runs.push(index);
    else byLength.set(length, { runs: [index], cursor: 0 });
  });
  const stretches: Stretch[] = [];
  for (let k = 0; k < starts.length; ) {
    const length = lengths[k] ?? 0;
    const group = byLength.get(length);
    if (!group) break;
    while (group.cursor < group.runs.length && (group.runs[group.cursor] ?? Infinity) <= k) group.cursor++;
    const closer = group.runs[group.cursor];
    if (closer === undefined) {
      k++;
      continue;
    }
    stretches.push([starts[k] ?? 0, (starts[closer] ?? 0) + length]);
    k = closer + 1;
  }
  return stretches;
}

/** Every "<" through the next ">": HTML tags, autolinks and any such pair. */
function angleStretches(line: string): Stretch[] {
  const stretches: Stretch[] = [];
  let open = line.indexOf("<");
  while (open !== -1) {
    const close = line.indexOf(">", open + 1);
    // No ">" is left for this or any later "<".
    if (close === -1) break;
    stretches.push([open, close + 1]);
    open = line.indexOf("<", close + 1);
  }
  return stretches;
}

/** Inline links and images: an optional "!", "[…]" and "(…)" up to the first unescaped ")". */
function linkStretches(line: string): Stretch[] {
  const stretches: Stretch[] = [];
  let from = 0;
  for (;;) {
    const open = line.indexOf("[", from);
    if (open === -1) break;
    const close = line.indexOf("]", open + 1);
    if (close === -1) break;
    if (line.charCodeAt(close + 1) !== 40) {
      // Every "[" up to here reaches the same "]", so none of them is a link.
      from = close + 1;
      continue;
    }
    let end = -1;
    for (let k = close + 2; k < line.length; k++) {
      const code = line.charCodeAt(k);
      if (code === 92) k++;
      else if (code === 41) {
        end = k;
        break;
      }
    }
    // Without a ")" here, no later "(" finds one either: the escapes pair up
    // the same way from any "(" onwards.
    if (end === -1) break;
    const start = open > 0 && line.charCodeAt(open - 1) === 33 ? open - 1 : open;
    stretches.push([start, end + 1]);
    from = end + 1;
  }
  return stretches;
}

function findTags(line: string, tags: string[]): void {
  let hash = line.indexOf("#");
  while (hash !== -1) {
    let next = hash + 1;
    if (hash === 0 || isWhitespaceCode(line.charCodeAt(hash - 1))) {
      TAG_RUN_RE.lastIndex = hash + 1;
      const run = TAG_RUN_RE.exec(line)?.[0];
      if (run) {
        if (isValidTag(run)) tags.push(run);
        next = hash + 1 + run.length;
      }
    }
    hash = line.indexOf("#", next);
  }
}

/**
 * The tags under the front matter's one `tags` key: a string is one
 * candidate as a whole, a list gives its string items; each loses one
 * leading "#" and is kept when it is a valid tag.
 */
export function extractFrontmatterTags(text: string): string[] {
  const tags: string[] = [];
  for (const candidate of readFrontmatterStrings(text, "tags")) {
    const tag = withoutHash(candidate);
    // A second "#" would otherwise be dropped by isValidTag's own "#" rule
    // and stored as part of the tag.
    if (!tag.startsWith("#") && isValidTag(tag)) tags.push(tag);
  }
  return tags;
}

/** A note's tags: front-matter tags, then inline ones, each `foldTag` once in its first form. */
export function extractNoteTags(text: string): string[] {
  const seen = new Set<string>();
  const tags: string[] = [];
  for (const tag of [...extractFrontmatterTags(text), ...extractInlineTags(text)]) {
    const key = foldTag(tag);
    if (seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  return tags;
}

let collator: Intl.Collator | undefined;

function ordered(entries: Iterable<TagCount>): TagCount[] {
  collator ??= new Intl.Collator();
  const compare = collator.compare;
  // Array sort is stable, so entries equal in both keys keep their order.
  return [...entries].sort((a, b) => b.count - a.count || compare(a.tag, b.tag));
}

/**
 * Builds the tag index from one tag list per note; a tag counts once per
 * list and keeps the form of the first list that has it.
 */
export function buildTagIndex(lists: readonly (readonly string[])[]): TagIndex {
  const entries = new Map<string, TagCount>();
  for (const list of lists) {
    for (const tag of list) addTag(entries, tag);
  }
  return ordered(entries.values());
}

function addTag(entries: Map<string, TagCount>, tag: string): void {
  const key = foldTag(tag);
  const entry = entries.get(key);
  entries.set(key, entry ? { tag: entry.tag, count: entry.count + 1 } : { tag: withoutHash(tag), count: 1 });
}

/**
 * A new index with one note's old tags counted down (entries reaching 0
 * dropped) and its new tags counted up. The given index is not changed.
 */
export function updateTagIndex(index: TagIndex, oldTags: readonly string[], newTags: readonly string[]): TagIndex {
  const entries = new Map<string, TagCount>();
  for (const entry of index) entries.set(foldTag(entry.tag), entry);
  for (const tag of oldTags) {
    const key = foldTag(tag);
    const entry = entries.get(key);
    if (!entry) continue;
    if (entry.count <= 1) entries.delete(key);
    else entries.set(key, { tag: entry.tag, count: entry.count - 1 });
  }
  for (const tag of newTags) addTag(entries, tag);
  return ordered(entries.values());
}

/** The entries whose folded tag begins with the folded prefix ("#" and case ignored), in index order. */
export function suggestTags(index: TagIndex, prefix: string): TagCount[] {
  const key = foldTag(prefix);
  return ordered(index.filter((entry) => foldTag(entry.tag).startsWith(key)));
}
