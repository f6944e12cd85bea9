/** Secrets the stand-in keeps only as SHA-256 and compares in constant time. */
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";

export function newSecret(): string {
  return randomBytes(32).toString("base64url");
}

export function sha256(text: string): Buffer {
  return createHash("sha256").update(text, "utf8").digest();
}

export function matchesHash(text: string, hash: Buffer): boolean {
  return timingSafeEqual(sha256(text), hash);
}
