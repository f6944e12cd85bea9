// Helpers shared by the build-time generators of the shell's sources.
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";

/** A C++ string literal for any bytes: printable ASCII as is, the rest as octal escapes. */
export function cString(value) {
  const bytes = Buffer.isBuffer(value) ? value : Buffer.from(String(value), "utf8");
  let out = '"';
  for (const b of bytes) {
    if (b === 0x22 || b === 0x5c) out += "\\" + String.fromCharCode(b);
    else if (b >= 0x20 && b < 0x7f && b !== 0x3f) out += String.fromCharCode(b); // "?" avoids trigraphs
    else out += "\\" + b.toString(8).padStart(3, "0");
  }
  return out + '"';
}

/** Writes only when the content changed, so unchanged outputs do not trigger rebuilds. */
export function writeIfChanged(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  if (existsSync(path) && readFileSync(path).equals(Buffer.from(content))) return;
  writeFileSync(path, content);
}

export function byteArray(bytes) {
  const rows = [];
  for (let i = 0; i < bytes.length; i += 24) rows.push("  " + [...bytes.subarray(i, i + 24)].join(", ") + ",");
  return rows.join("\n");
}
