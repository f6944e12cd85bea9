/**
 * Note text encoding. Notes are UTF-8; a byte-order mark at the start stays
 * in the text as U+FEFF, so that writing the text back writes the mark again.
 * Nothing is ever added or removed here.
 */

const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const lenientDecoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });
const encoder = new TextEncoder();

/** Strict decoding of a whole note: any invalid byte sequence throws the decoder's error. */
export function decodeNoteText(bytes: Uint8Array): string {
  return strictDecoder.decode(bytes);
}

/**
 * Lenient decoding of the first bytes of a note: invalid sequences, a
 * character cut at the end included, become U+FFFD.
 */
export function decodeNotePrefix(bytes: Uint8Array, byteCount = bytes.length): string {
  return lenientDecoder.decode(bytes.subarray(0, byteCount));
}

/** The UTF-8 bytes of a note text; a leading U+FEFF becomes the byte-order mark. */
export function encodeNoteText(text: string): Uint8Array {
  return encoder.encode(text);
}
