/**
 * Tags: what a tag is, reading a note's tags (front matter first, then the
 * text outside code, raw HTML, comments and link syntax), and the library's
 * tag index with the counts the tag suggestions are ordered by.
 *
 * Tags are stored and counted without their "#" and compared by `foldTag`.
 * Everything here is pure and never throws.
 */

import {
  type FrontmatterBlock,
  frontmatterStrings,
  pairsWithKey,
  parseFrontmatterBlock,
  parseFrontmatterYaml,
} from "./frontmatter";
import { plainFrontmatterStrings, readPlainFrontmatter } from "./frontmatterfields";
import { forgetOnNoteClose } from "./longtexts";
import { WHITESPACE_CLASS, equalEnds, isWhitespaceCode } from "./text";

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

// Tag characters are classified by char code: a table for ASCII, and these
// sticky regexes (tried at one position, a whole code point at a time) for
// everything else. Letters, marks, "_" and "-" make a segment more than a
// number; numbers alone do not.
const NOT_TAG = 0;
const WORD = 1;
const DIGIT = 2;
const SLASH = 3;
const ASCII_TAG_CLASS = new Uint8Array(128);
for (let code = 0; code < 128; code++) {
  const ch = String.fromCharCode(code);
  ASCII_TAG_CLASS[code] = /[A-Za-z_-]/.test(ch) ? WORD : /[0-9]/.test(ch) ? DIGIT : ch === "/" ? SLASH : NOT_TAG;
}
const WORD_CHAR_RE = /[\p{L}\p{M}]/uy;
const NUMBER_CHAR_RE = /\p{N}/uy;

const HTML_BLOCK_NAMES = ["script", "pre", "style"] as const;
type HtmlBlockName = (typeof HTML_BLOCK_NAMES)[number];
const HTML_BLOCK_CLOSE_RE: Record<HtmlBlockName, RegExp> = {
  script: closingTagPattern("script"),
  pre: closingTagPattern("pre"),
  style: closingTagPattern("style"),
};

/**
 * A link reference definition's line: after the indentation and the
 * markers of the block quotes and list items it stands in, "[", a label,
 * "]:", whitespace and a destination. Nothing on it is text the note shows,
 * so its destination (often a "#heading" anchor) is no tag.
 */
const DEFINITION_LINE_RE = new RegExp(
  `^[${WHITESPACE_CLASS}]*(?:(?:>|(?:[-+*]|[0-9]{1,9}[.)])[${WHITESPACE_CLASS}])[${WHITESPACE_CLASS}]*)*` +
    `\\[[^\\]\\r\\n]+\\]:[${WHITESPACE_CLASS}]+[^${WHITESPACE_CLASS}]`,
);

function closingTagPattern(name: string): RegExp {
  return new RegExp(`</${name}[${WHITESPACE_CLASS}]*>`, "i");
}

function withoutHash(tag: string): string {
  return tag.startsWith("#") ? tag.slice(1) : tag;
}

// Set by `tagRunEnd`: whether the run it measured is a valid tag.
let runIsTag = false;

/**
 * The end of the run of tag characters and "/" from `start` (the run after a
 * "#" is taken whole, so an invalid run is never shortened into a tag), and
 * in `runIsTag` whether every one of its segments holds something besides
 * numbers (which also rules out empty segments).
 */
function tagRunEnd(s: string, start: number): number {
  let i = start;
  let valid = true;
  let segmentHasWord = false;
  const length = s.length;
  while (i < length) {
    const code = s.charCodeAt(i);
    if (code < 128) {
      const kind = ASCII_TAG_CLASS[code];
      if (kind === WORD) segmentHasWord = true;
      else if (kind === SLASH) {
        if (!segmentHasWord) valid = false;
        segmentHasWord = false;
      } else if (kind !== DIGIT) break;
      i++;
      continue;
    }
    WORD_CHAR_RE.lastIndex = i;
    if (WORD_CHAR_RE.test(s)) {
      segmentHasWord = true;
      i = WORD_CHAR_RE.lastIndex;
      continue;
    }
    NUMBER_CHAR_RE.lastIndex = i;
    if (!NUMBER_CHAR_RE.test(s)) break;
    i = NUMBER_CHAR_RE.lastIndex;
  }
  runIsTag = valid && segmentHasWord;
  return i;
}

/**
 * Whether the text, with or without one leading "#", is a tag: a tag body
 * in which every segment holds something besides numbers ("2024" and
 * "a/2024" and "2024/q1" are not tags; "2024-01" and "q3" are).
 */
export function isValidTag(text: string): boolean {
  const start = text.charCodeAt(0) === 35 ? 1 : 0;
  return tagRunEnd(text, start) === text.length && runIsTag;
}

/** The comparison key of a tag: one leading "#" removed, lower case by English rules, not normalised. */
export function foldTag(tag: string): string {
  // English has no language-specific case mappings (only Turkish,
  // Azerbaijani and Lithuanian do), so the locale-free mapping gives the same
  // result, final sigma included, without the locale machinery's cost.
  return withoutHash(tag).toLowerCase();
}

/**
 * The inline tags of a note, in order of appearance with repeats, from the
 * body after a complete front-matter block (or the whole text otherwise).
 *
 * Fenced code, pre/script/style blocks, HTML comments, code spans, anything
 * between "<" and ">", inline links and link reference definitions are
 * skipped. The scan is linear in the
 * text's length, also for texts full of unclosed openers.
 */
export function extractInlineTags(text: string): string[] {
  const block = parseFrontmatterBlock(text);
  const tags: string[] = [];
  new InlineScan(block.state === "present" ? block.body : text, tags).run();
  return tags;
}

// "Not found" for remembered positions: past the end of any string, and a
// small integer, so positions never turn into doubles in the hot loops.
const NONE = 0x7fffffff;

/**
 * One pass over a note body, line by line, in place: no line is copied
 * unless something on it has to be blanked out before its tags are read.
 *
 * The `next…` fields remember where a searched string next occurs at or
 * after the last place it was looked for. Searches only move forward, so a
 * remembered position stays right until the scan passes it, and a line
 * without the string costs nothing even when the next occurrence is far away.
 */
class InlineScan {
  private fenceChar = 0;
  private fenceRun = 0;
  private htmlBlock: HtmlBlockName | undefined = undefined;
  private inComment = false;
  private nextHash = -1;
  private nextCommentOpen = -1;
  private nextCommentClose = -1;
  private nextBacktick = -1;
  private nextAngle = -1;
  private nextBracket = -1;
  private nextBracketClose = -1;
  private nextDefinitionMark = -1;

  constructor(
    private readonly text: string,
    private readonly tags: string[],
  ) {}

  run(): void {
    const text = this.text;
    let start = 0;
    for (;;) {
      const lf = text.indexOf("\n", start);
      const end = lf === -1 ? text.length : lf;
      this.scanLine(start, end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end);
      if (lf === -1) break;
      start = lf + 1;
    }
  }

  /** Where `search` next occurs at or after `from`, through the remembered `known` position. */
  private find(search: string, known: number, from: number): number {
    if (known >= from) return known;
    const at = this.text.indexOf(search, from);
    return at === -1 ? NONE : at;
  }

  private scanLine(start: number, end: number): void {
    const text = this.text;
    // Fences and pre/script/style blocks open after at most three
    // whitespace characters; only a line whose first other character is a
    // backtick, a tilde or "<" can open or close one.
    let first = start;
    while (first < end && first - start < 3 && isWhitespaceCode(text.charCodeAt(first))) first++;
    const lead = first < end ? text.charCodeAt(first) : -1;
    let fenceRun = 0;
    if (lead === 96 || lead === 126) {
      let j = first + 1;
      while (j < end && text.charCodeAt(j) === lead) j++;
      if (j - first >= 3) fenceRun = j - first;
    }
    if (this.fenceRun > 0) {
      if (lead === this.fenceChar && fenceRun >= this.fenceRun && isBlankRange(text, first + fenceRun, end)) {
        this.fenceRun = 0;
      }
      return;
    }
    if (fenceRun > 0) {
      this.fenceChar = lead;
      this.fenceRun = fenceRun;
      return;
    }
    if (this.htmlBlock) {
      if (HTML_BLOCK_CLOSE_RE[this.htmlBlock].test(text.slice(start, end))) this.htmlBlock = undefined;
      return;
    }
    if (lead === 60) {
      const name = htmlBlockOpening(text, first + 1, end);
      if (name) {
        if (!HTML_BLOCK_CLOSE_RE[name].test(text.slice(start, end))) this.htmlBlock = name;
        return;
      }
    }

    const wasInComment = this.inComment;
    const commented = wasInComment || this.hasCommentOpen(start, end);
    if (commented && this.passComments(start, end)) return;
    // The comment state had to be carried; with no "#" there is nothing else to do.
    this.nextHash = this.find("#", this.nextHash, start);
    if (this.nextHash >= end) return;
    // A line that starts inside a comment is no definition, whatever follows the comment's end.
    if (!wasInComment && this.isDefinitionLine(start, end)) return;

    if (commented || this.hasBacktick(start, end) || this.hasAngle(start, end) || this.hasLink(start, end)) {
      findTags(blankedLine(text.slice(start, end), wasInComment), this.tags);
      return;
    }
    this.nextHash = findTagsIn(text, start, end, this.nextHash, this.tags);
  }

  private hasCommentOpen(start: number, end: number): boolean {
    this.nextCommentOpen = this.find("<!--", this.nextCommentOpen, start);
    return this.nextCommentOpen < end;
  }

  /**
   * Carries the comment state over the line; true when the whole line lies
   * inside one comment.
   */
  private passComments(start: number, end: number): boolean {
    let pos = start;
    if (this.inComment) {
      this.nextCommentClose = this.find("-->", this.nextCommentClose, start);
      if (this.nextCommentClose >= end) return true;
      pos = this.nextCommentClose + 3;
      this.inComment = false;
    }
    for (;;) {
      this.nextCommentOpen = this.find("<!--", this.nextCommentOpen, pos);
      if (this.nextCommentOpen >= end) return false;
      this.nextCommentClose = this.find("-->", this.nextCommentClose, this.nextCommentOpen + 4);
      if (this.nextCommentClose >= end) {
        this.inComment = true;
        return false;
      }
      pos = this.nextCommentClose + 3;
    }
  }

  private isDefinitionLine(start: number, end: number): boolean {
    this.nextDefinitionMark = this.find("]:", this.nextDefinitionMark, start);
    return this.nextDefinitionMark < end && DEFINITION_LINE_RE.test(this.text.slice(start, end));
  }

  private hasBacktick(start: number, end: number): boolean {
    this.nextBacktick = this.find("`", this.nextBacktick, start);
    return this.nextBacktick < end;
  }

  private hasAngle(start: number, end: number): boolean {
    this.nextAngle = this.find("<", this.nextAngle, start);
    return this.nextAngle < end;
  }

  /** Whether the line, as written, holds an inline link (see `linkStretches`). */
  private hasLink(start: number, end: number): boolean {
    const text = this.text;
    let from = start;
    for (;;) {
      this.nextBracket = this.find("[", this.nextBracket, from);
      if (this.nextBracket >= end) return false;
      this.nextBracketClose = this.find("]", this.nextBracketClose, this.nextBracket + 1);
      const close = this.nextBracketClose;
      if (close >= end) return false;
      if (text.charCodeAt(close + 1) !== 40) {
        from = close + 1;
        continue;
      }
      for (let k = close + 2; k < end; k++) {
        const code = text.charCodeAt(k);
        if (code === 92) k++;
        else if (code === 41) return true;
      }
      return false;
    }
  }
}

function isBlankRange(text: string, start: number, end: number): boolean {
  for (let i = start; i < end; i++) {
    if (!isWhitespaceCode(text.charCodeAt(i))) return false;
  }
  return true;
}

/** The pre/script/style block a "<" at `at - 1` opens: the name in any case, then whitespace or ">" on the line. */
function htmlBlockOpening(text: string, at: number, end: number): HtmlBlockName | undefined {
  for (const name of HTML_BLOCK_NAMES) {
    const after = at + name.length;
    if (after >= end) continue;
    let k = 0;
    // ASCII letters only: a case-insensitive regex without the "u" flag
    // never matches a non-ASCII character to an ASCII one.
    while (k < name.length && (text.charCodeAt(at + k) | 0x20) === name.charCodeAt(k)) k++;
    if (k === name.length) {
      const code = text.charCodeAt(after);
      if (code === 62 || isWhitespaceCode(code)) return name;
    }
  }
  return undefined;
}

/**
 * The line with comments, code spans, "<…>" stretches and inline links
 * replaced by spaces, each found in the line as the earlier ones left it;
 * `inComment` is whether the line starts inside a comment.
 */
function blankedLine(line: string, inComment: boolean): string {
  let blanked = blank(line, commentStretches(line, inComment));
  // Code spans are found on the line as written, so a backtick inside a
  // comment still pairs up.
  blanked = blank(blanked, codeSpanStretches(line));
  blanked = blank(blanked, angleStretches(blanked));
  return blank(blanked, linkStretches(blanked));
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

function commentStretches(line: string, inComment: boolean): Stretch[] {
  const stretches: Stretch[] = [];
  let pos = 0;
  if (inComment) {
    const close = line.indexOf("-->");
    if (close === -1) return [[0, line.length]];
    stretches.push([0, close + 3]);
    pos = close + 3;
  }
  for (;;) {
    const open = line.indexOf("<!--", pos);
    if (open === -1) break;
    // "<!-->" does not close itself: the closer must begin after the opener.
    const close = line.indexOf("-->", open + 4);
    if (close === -1) {
      stretches.push([open, line.length]);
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

/**
 * Reads the tags of the line from `start` to the line break (or the end),
 * beginning at its first "#", `hash`; gives the first "#" after the line.
 */
function findTagsIn(s: string, start: number, end: number, hash: number, tags: string[]): number {
  while (hash < end) {
    let next = hash + 1;
    if (hash === start || isWhitespaceCode(s.charCodeAt(hash - 1))) {
      const runEnd = tagRunEnd(s, hash + 1);
      if (runEnd > hash + 1) {
        if (runIsTag) tags.push(s.slice(hash + 1, runEnd));
        next = runEnd;
      }
    }
    const at = s.indexOf("#", next);
    hash = at === -1 ? NONE : at;
  }
  return hash;
}

/** Reads the tags of a whole (blanked) line. */
function findTags(line: string, tags: string[]): void {
  const hash = line.indexOf("#");
  if (hash !== -1) findTagsIn(line, 0, line.length, hash, tags);
}

/**
 * The tags under the front matter's one `tags` key: a string is one
 * candidate as a whole, a list gives its string items; each loses one
 * leading "#" and is kept when it is a valid tag.
 */
export function extractFrontmatterTags(text: string): string[] {
  return frontmatterTags(parseFrontmatterBlock(text));
}

function frontmatterTags(block: FrontmatterBlock): string[] {
  if (block.state !== "present") return [];
  const tags: string[] = [];
  for (const candidate of frontmatterTagCandidates(block.content)) {
    const tag = withoutHash(candidate);
    // A second "#" would otherwise be dropped by isValidTag's own "#" rule
    // and stored as part of the tag.
    if (!tag.startsWith("#") && isValidTag(tag)) tags.push(tag);
  }
  return tags;
}

/** The strings under the one `tags` key of front-matter content. */
function frontmatterTagCandidates(content: string): string[] {
  const plain = readPlainFrontmatter(content);
  if (plain) return plain.tags.length === 1 ? plainFrontmatterStrings(plain.tags[0]) : [];
  const parsed = parseFrontmatterYaml(content);
  if (parsed.state !== "mapping") return [];
  const pairs = pairsWithKey(parsed.mapping, "tags");
  return pairs.length === 1 && pairs[0] ? frontmatterStrings(pairs[0].value) : [];
}

/** A note's tags: front-matter tags, then inline ones, each `foldTag` once in its first form. */
export function extractNoteTags(text: string): string[] {
  if (text.length < REREAD_FROM) return readNoteTags(text);
  const last = lastRead;
  if (last && ((last.text.length === text.length && last.text === text) || sameTagsAfterEdit(last.text, text))) {
    lastRead = { text, tags: last.tags };
    return [...last.tags];
  }
  const tags = readNoteTags(text);
  lastRead = { text, tags: [...tags] };
  return tags;
}

/**
 * The last long text read for its tags: the next one is mostly that text
 * with a letter typed, and is read again only where it changed.
 */
let lastRead: { readonly text: string; readonly tags: readonly string[] } | undefined;
/** Shorter texts are read whole every time: it costs less than comparing them. */
const REREAD_FROM = 64 * 1024;
forgetOnNoteClose(() => {
  lastRead = undefined;
});

/** The whole lines of `text` that hold its stretch `from` to `to`, without the last one's CR. */
function lineAround(text: string, from: number, to: number): string {
  const start = from === 0 ? 0 : text.lastIndexOf("\n", from - 1) + 1;
  const lf = text.indexOf("\n", to);
  const end = lf === -1 ? text.length : lf;
  return text.slice(start, end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end);
}

/**
 * Whether `after`, an edit of `before`, has the same tags for certain,
 * seen from the edited line alone: the edit stays on one line outside the
 * front matter, the line neither opens nor closes anything the scan carries
 * to the next lines (a fence, an HTML block, a comment, the front matter)
 * on either side of the edit, and it holds the same tags on both. Every
 * other line then reads as before.
 */
function sameTagsAfterEdit(before: string, after: string): boolean {
  const { head, tail } = equalEnds(before, after);
  const beforeEnd = before.length - tail;
  const afterEnd = after.length - tail;
  if (/[\n\r]/.test(before.slice(head, beforeEnd)) || /[\n\r]/.test(after.slice(head, afterEnd))) return false;
  // A text opening as front matter is read from where it ends; the rest starts at once.
  if (/^\uFEFF?---/.test(after.slice(0, 4))) {
    const block = parseFrontmatterBlock(after);
    if (block.state !== "present" || head <= after.length - block.body.length) return false;
  }
  const lines = [lineAround(before, head, beforeEnd), lineAround(after, head, afterEnd)];
  const carries = (line: string) => {
    let first = 0;
    while (first < line.length && first < 3 && isWhitespaceCode(line.charCodeAt(first))) first++;
    const lead = line.charCodeAt(first);
    return lead === 96 || lead === 126 || lead === 60 || line.includes("<!--") || line.includes("-->") || line.trim() === "---";
  };
  if (lines.some(carries)) return false;
  const [was, is] = lines as [string, string];
  if (Object.values(HTML_BLOCK_CLOSE_RE).some((close) => close.test(was) !== close.test(is))) return false;
  const tagsOf = (line: string) => {
    const found: string[] = [];
    new InlineScan(line, found).run();
    return found;
  };
  const wasTags = tagsOf(was);
  const isTags = tagsOf(is);
  return wasTags.length === isTags.length && wasTags.every((tag, k) => tag === isTags[k]);
}

/** `extractNoteTags` read from the whole text. */
function readNoteTags(text: string): string[] {
  const block = parseFrontmatterBlock(text);
  const found = frontmatterTags(block);
  new InlineScan(block.state === "present" ? block.body : text, found).run();
  // Most tags of a note repeat word for word: a spelling met before needs
  // no folding.
  const spellings = new Set<string>();
  const keys = new Set<string>();
  const tags: string[] = [];
  for (const tag of found) {
    if (spellings.has(tag)) continue;
    spellings.add(tag);
    const key = foldTag(tag);
    if (keys.has(key)) continue;
    keys.add(key);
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
