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
