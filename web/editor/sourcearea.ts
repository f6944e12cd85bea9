/**
 * Where the reader is in source mode: the line at the top of the text area
 * and the caret, as offsets into the text the area shows (the file text
 * with LF line breaks). Read from the text area alone, without the visual
 * editor's code, which the source view must not wait for.
 */
export interface SourcePlace {
  /** Start of the first line with text at the top of the source view. */
  readonly top: number;
  /** The caret. */
  readonly caret: number;
}

/** The source place of a text area whose scroller stood at `scrollTop` (a detached area forgets it). */
export function sourcePlaceOf(area: HTMLTextAreaElement, text: string, scrollTop: number): SourcePlace {
  const height = Math.max(1, area.scrollHeight - area.clientHeight);
  // Lines wrap, so the scroll fraction is only near the place; the line it falls in is the place.
  const guess = Math.min(text.length, Math.max(0, Math.round((scrollTop / height) * text.length)));
  const caret = Math.min(text.length, area.selectionStart);
  if (scrollTop <= 0) return { top: 0, caret };
  // A caret within two screens of the guess is what the reader looks at (a text area keeps its caret in
  // view while typing): its line is the place, more surely than the guess.
  const screen = (area.clientHeight / Math.max(1, area.scrollHeight)) * text.length;
  const at = Math.abs(caret - guess) <= 2 * screen ? caret : guess;
  return { top: firstTextLine(text, text.lastIndexOf("\n", at - 1) + 1), caret };
}

/** The start of the first line from `from` on that holds more than white space. */
export function firstTextLine(text: string, from: number): number {
  let start = from;
  for (;;) {
    const end = text.indexOf("\n", start);
    if (end < 0 || text.slice(start, end).trim() !== "") return start;
    start = end + 1;
  }
}

/** The one span in which `next` differs from `old`, and where offsets into `old` land in `next`. */
export interface TextChange {
  /** Start of the span, the same in both texts. */
  readonly start: number;
  /** End of the span in `old`. */
  readonly end: number;
  /** What stands in the span's place in `next`. */
  readonly inserted: string;
  map(offset: number): number;
}

export function changeBetween(old: string, next: string): TextChange {
  const shortest = Math.min(old.length, next.length);
  let start = 0;
  while (start < shortest && old.charCodeAt(start) === next.charCodeAt(start)) start++;
  let tail = 0;
  while (tail < shortest - start && old.charCodeAt(old.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)) tail++;
  // Never between the halves of a surrogate pair, nor between CR and LF: a caret could land there.
  if (start > 0 && (isHighSurrogate(old.charCodeAt(start - 1)) || (old[start - 1] === "\r" && old[start] === "\n"))) start--;
  if (tail > 0 && (isLowSurrogate(old.charCodeAt(old.length - tail)) || (old[old.length - tail] === "\n" && old[old.length - tail - 1] === "\r"))) tail--;
  const end = old.length - tail;
  const newEnd = next.length - tail;
  const map = (offset: number) => {
    if (offset < start || (offset === start && start === end)) return offset;
    if (offset >= end) return offset + newEnd - end;
    // Changes on both sides of the caret read as one span; a line kept whole inside it still holds the caret.
    const kept = keptLineAt(old, next, offset, start, end, newEnd);
    if (kept !== undefined) return kept;
    // Otherwise what the offset pointed at is gone: it goes to the change's end (nothing before it changed at the start).
    return offset === start ? start : newEnd;
  };
  return { start, end, inserted: next.slice(start, newEnd), map };
}

/**
 * `outside`, a text that changed elsewhere from `base`, with what was typed
 * over `base` meanwhile (giving `typed`) put in too; undefined when the two
 * changed the same text, and no one text holds both.
 */
export function withTypingKept(base: string, typed: string, outside: string): string | undefined {
  const mine = changeBetween(base, typed);
  const theirs = changeBetween(base, outside);
  if (mine.end <= theirs.start)
    return base.slice(0, mine.start) + mine.inserted + base.slice(mine.end, theirs.start) + theirs.inserted + base.slice(theirs.end);
  if (theirs.end <= mine.start)
    return base.slice(0, theirs.start) + theirs.inserted + base.slice(theirs.end, mine.start) + mine.inserted + base.slice(mine.end);
  return undefined;
}

/**
 * Where `offset`, inside the changed span `from`..`oldEnd` of `old`, lands in
 * `next` (changed there up to `newEnd`): in its line when that line, not
 * blank, stands once in each side's changed lines; else undefined.
 */
function keptLineAt(old: string, next: string, offset: number, from: number, oldEnd: number, newEnd: number): number | undefined {
  const lineStart = old.lastIndexOf("\n", offset - 1) + 1;
  const lineEnd = lineEndAt(old, offset);
  const line = old.slice(lineStart, lineEnd);
  if (line.trim() === "") return undefined;
  const only = (text: string, regionStart: number, regionEnd: number): number | undefined => {
    let found: number | undefined;
    const first = text.lastIndexOf("\n", regionStart - 1) + 1;
    const last = lineEndAt(text, regionEnd);
    for (let at = text.indexOf(line, first); at >= 0 && at + line.length <= last; at = text.indexOf(line, at + 1)) {
      const whole = (at === 0 || text[at - 1] === "\n") && (at + line.length === text.length || text[at + line.length] === "\n");
      if (!whole) continue;
      if (found !== undefined) return undefined;
      found = at;
    }
    return found;
  };
  if (only(old, from, oldEnd) !== lineStart) return undefined;
  const at = only(next, from, newEnd);
  return at === undefined ? undefined : at + (offset - lineStart);
}

function lineEndAt(text: string, offset: number): number {
  const end = text.indexOf("\n", offset);
  return end < 0 ? text.length : end;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;
