import { forgetOnNoteClose } from "./longtexts";

/**
 * The content hash both this app and the sync service compute for a note's
 * text: two 32-bit FNV-1a hashes over the UTF-16 code units, one fed the low
 * byte of each unit and one the high byte, written as 16 lower-case hex
 * digits. The text is hashed exactly as given (a byte-order mark included).
 */
const OFFSET_BASIS = 2166136261;
const PRIME = 16777619;

export function contentHash(text: string): string {
  const last = lastHashed;
  if (last && last.text.length === text.length && last.text === text) return last.hash;
  const hash = hashOf(text);
  if (text.length >= REMEMBERED_FROM) lastHashed = { text, hash };
  return hash;
}

/**
 * The last long text hashed and its hash: the recovery snapshot taken at
 * each pause in typing hashes the same saved text of the open note, a
 * pass over all of a long note every time.
 */
let lastHashed: { readonly text: string; readonly hash: string } | undefined;
/** Shorter texts are hashed again: it costs less than comparing them. */
const REMEMBERED_FROM = 64 * 1024;
forgetOnNoteClose(() => {
  lastHashed = undefined;
});

function hashOf(text: string): string {
  let low = OFFSET_BASIS;
  let high = OFFSET_BASIS;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    low = Math.imul(low ^ (unit & 0xff), PRIME) >>> 0;
    high = Math.imul(high ^ (unit >>> 8), PRIME) >>> 0;
  }
  return hex8(low) + hex8(high);
}

function hex8(value: number): string {
  return value.toString(16).padStart(8, "0");
}
