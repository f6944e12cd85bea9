/**
 * Memos that keep the last long text they were asked about (a note's whole
 * text, or two versions of it) so the next question about the same text is
 * answered without another pass over it. They are worth it while that note
 * is open; after it closes they would hold megabytes of a text nothing else
 * needs until another long text takes their place, which with short notes
 * open is never. Each registers how to let go of what it holds, and closing
 * a note lets go of them all.
 */
const forgetters: Array<() => void> = [];

/** Registers `forget`, which drops what one memo holds, to be called when a note closes. */
export function forgetOnNoteClose(forget: () => void): void {
  forgetters.push(forget);
}

/** Drops every long text a memo still holds: the note they were kept for is closed. */
export function forgetLongTexts(): void {
  for (const forget of forgetters) forget();
}
