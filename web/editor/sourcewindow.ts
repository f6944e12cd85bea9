/**
 * The text of a long note's source view, of which only a window of whole
 * lines is in the text area. The note's text is kept in its own bytes
 * (CRLF, lone CR or mixed line endings as the file has them); the window
 * is shown with LF line breaks, as a text area holds text, and an edit
 * made there changes the note's bytes only where the edit was: a typed
 * line break takes the note's line ending, everything else keeps its own.
 */

const LF = 10;
const CR = 13;

/** One change to the note's bytes: `removed` at `at` became `inserted`. */
export interface SourceEdit {
  readonly at: number;
  readonly removed: string;
  readonly inserted: string;
}

/** The edit that takes `edit` back. */
export function invertEdit(edit: SourceEdit): SourceEdit {
  return { at: edit.at, removed: edit.inserted, inserted: edit.removed };
}

/** Whether a line starts at `offset` (never between CR and LF). */
export function isLineStart(text: string, offset: number): boolean {
  if (offset <= 0 || offset >= text.length) return true;
  const before = text.charCodeAt(offset - 1);
  return before === LF || (before === CR && text.charCodeAt(offset) !== LF);
}

/** The start of the line that holds `offset`. */
export function lineStartAt(text: string, offset: number): number {
  let at = Math.max(0, Math.min(text.length, offset));
  while (!isLineStart(text, at)) at--;
  return at;
}

/** The first line start at or after `offset`. */
export function lineStartFrom(text: string, offset: number): number {
  let at = Math.max(0, Math.min(text.length, offset));
  if (isLineStart(text, at)) return at;
  for (; at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code === LF) return at + 1;
    if (code === CR) return text.charCodeAt(at + 1) === LF ? at + 2 : at + 1;
  }
  return text.length;
}

/** Where the line that holds `offset` ends: its line break, or the end of the text. */
export function lineEndAt(text: string, offset: number): number {
  for (let at = Math.max(0, offset); at < text.length; at++) {
    const code = text.charCodeAt(at);
    if (code === LF || code === CR) return text.charCodeAt(at - 1) === CR && code === LF ? at - 1 : at;
  }
  return text.length;
}

/** What a line break typed into `text` becomes: its own line ending (CR alone where it has no other). */
export function typedLineEnding(text: string): "\n" | "\r\n" | "\r" {
  let crlf = 0;
  let lf = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
    lf++;
    if (text.charCodeAt(at - 1) === CR) crlf++;
  }
  if (lf === 0) return text.includes("\r") ? "\r" : "\n";
  return crlf > lf - crlf ? "\r\n" : "\n";
}

/** The text with LF line breaks, as a text area shows it. */
export const shownForm = (text: string) => text.replace(/\r\n?/g, "\n");

export class SourceWindow {
  private head = "";
  private body: string;
  private tail = "";
  /** The window's text as shown. */
  shown = "";
  /** Shown offsets of the window's breaks that are two characters (CRLF) in the note, in order. */
  private wide: number[] = [];

  /** `ending` is what a typed line break becomes. */
  constructor(
    text: string,
    private readonly ending: "\n" | "\r\n" | "\r",
  ) {
    this.body = text;
    this.show(0, 0);
  }

  /** The note's whole text. */
  get text(): string {
    return this.head + this.body + this.tail;
  }
  get length(): number {
    return this.head.length + this.body.length + this.tail.length;
  }
  /** Where the window starts and ends in the note's text. */
  get from(): number {
    return this.head.length;
  }
  get to(): number {
    return this.head.length + this.body.length;
  }
  /** The text before and after the window. */
  get before(): string {
    return this.head;
  }
  get after(): string {
    return this.tail;
  }

  /**
   * Puts the window on the whole lines that hold the note's text from
   * `from` to `to`, without the last one's line break: a caret at the
   * window's end is at the end of its last line.
   */
  show(from: number, to: number): void {
    const text = this.text;
    const start = lineStartAt(text, from);
    const end = lineEndAt(text, Math.max(start, to));
    this.head = text.slice(0, start);
    this.body = text.slice(start, end);
    this.tail = text.slice(end);
    this.reshow();
  }

  private reshow(): void {
    this.shown = shownForm(this.body);
    const wide: number[] = [];
    for (let at = this.body.indexOf("\r\n"); at >= 0; at = this.body.indexOf("\r\n", at + 2)) wide.push(at - wide.length);
    this.wide = wide;
  }

  /** The note offset of an offset into the shown window. */
  toSource(shownOffset: number): number {
    // Wide breaks that end before the offset.
    let low = 0;
    let high = this.wide.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.wide[middle]! < shownOffset) low = middle + 1;
      else high = middle;
    }
    return this.head.length + shownOffset + low;
  }

  /** The shown offset of a note offset in the window (a place inside a CRLF is before it), or undefined outside it. */
  toShown(offset: number): number | undefined {
    const local = offset - this.head.length;
    if (local < 0 || local > this.body.length) return undefined;
    let low = 0;
    let high = this.wide.length;
    // The k-th wide break's CR is at body offset wide[k] + k: each before `local` is one character less when shown.
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.wide[middle]! + middle < local) low = middle + 1;
      else high = middle;
    }
    return local - low;
  }

  /**
   * Takes in the shown window's text from `start` to `end` becoming
   * `inserted` (LF line breaks), as typed in the text area, and gives the
   * edit it made to the note.
   */
  replaceShown(start: number, end: number, inserted: string): SourceEdit {
    let at = this.toSource(start);
    const until = this.toSource(end);
    let bytes = inserted.replace(/\n/g, this.ending);
    const next = bytes !== "" ? bytes.charCodeAt(0) : this.charAt(until);
    // A lone CR just before would make one line break with an LF after it; it becomes a line break of the
    // note's own (a CRLF where an LF would in turn join a CR before it).
    if (next === LF && this.charAt(at - 1) === CR) {
      at--;
      bytes = `${this.charAt(at - 1) === CR ? "\r\n" : this.ending}${bytes}`;
    }
    const edit = { at, removed: this.slice(at, until), inserted: bytes };
    this.apply(edit);
    return edit;
  }

  /** Applies an edit to the note; the window keeps its lines (around the edit when it reaches past the window). */
  apply(edit: SourceEdit): void {
    const { at, removed, inserted } = edit;
    const end = at + removed.length;
    if (at >= this.head.length && end <= this.to) {
      const local = at - this.head.length;
      this.body = this.body.slice(0, local) + inserted + this.body.slice(local + removed.length);
      this.reshow();
      return;
    }
    const text = this.text;
    const from = Math.min(this.from, at);
    const to = Math.max(this.to, end);
    this.head = "";
    this.body = text.slice(0, at) + inserted + text.slice(end);
    this.tail = "";
    this.show(from, to - removed.length + inserted.length);
  }

  /**
   * Takes out what lies outside the window of the note's text from `start`
   * to `end`, the window's own text kept as it is: the text area, about to
   * replace its selection itself, then replaces all of it. Undefined where
   * the text does not reach into the window, or where the text would then
   * read differently (a lone CR left just before the window's leading LF
   * would join it into one line break).
   */
  cutOutside(start: number, end: number): SourceEdit | undefined {
    if (end < this.from || start > this.to) return undefined;
    const head = start < this.from ? this.head.slice(0, start) : this.head;
    const tail = end > this.to ? this.tail.slice(end - this.to) : this.tail;
    const joins = (first: string, second: string) => first.endsWith("\r") && second.startsWith("\n");
    if (joins(head, this.body) || joins(this.body, tail) || (this.body === "" && joins(head, tail))) return undefined;
    const kept = [Math.max(start, this.from), Math.max(start, this.from, Math.min(end, this.to))] as const;
    const edit = { at: start, removed: this.slice(start, end), inserted: this.slice(kept[0], kept[1]) };
    this.head = head;
    this.tail = tail;
    return edit;
  }

  private charAt(offset: number): number {
    if (offset < 0) return NaN;
    if (offset < this.head.length) return this.head.charCodeAt(offset);
    if (offset < this.to) return this.body.charCodeAt(offset - this.head.length);
    return this.tail.charCodeAt(offset - this.to);
  }

  private slice(from: number, to: number): string {
    if (from >= this.head.length && to <= this.to) return this.body.slice(from - this.head.length, to - this.head.length);
    return this.text.slice(from, to);
  }
}
