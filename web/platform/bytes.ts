/**
 * Bytes to and from the base64 text in which they cross the bridge. Uses the
 * engine's native base64 of typed arrays where it has one (one call, no
 * per-byte script work), else `atob`/`btoa`.
 */

interface NativeBase64Constructor {
  fromBase64?: (text: string) => Uint8Array;
}
interface NativeBase64Array {
  toBase64?: () => string;
}

const nativeFrom = (Uint8Array as unknown as NativeBase64Constructor).fromBase64;

export function bytesFromBase64(text: string): Uint8Array {
  if (nativeFrom) return nativeFrom(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as unknown as NativeBase64Array).toBase64;
  if (typeof native === "function") return native.call(bytes);
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}
