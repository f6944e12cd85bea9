/**
 * Sync errors as the user and the sync history see them: secrets removed,
 * one line, at most 500 characters; which errors end a connection for good;
 * and the wait before the next connection attempt.
 */
import { ORPCError } from "@orpc/client";

export const SYNC_FAILED = "Sync failed.";
const MAX_MESSAGE_LENGTH = 500;

export const authorizationPattern = /\bauthorization\s*[:=]\s*(?:bearer\s+)?[^\s,;]+/gi;
export const secretValuePattern = /\b(token|secret|deviceproof|devicesecret|password)\b\s*[:=]\s*[^\s,;]+/gi;
export const jwtPattern = /\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\b/g;

// Forms the patterns above miss but this app's own requests and the
// service's answers carry: the device proof header, JSON fields holding a
// token or secret ({"token":"…"}, "sessionToken": "…") and cookie-style
// pairs such as sessionToken=… or session_token=….
const deviceHeaderPattern = /\b((?:x-tarnel-)?device[-_](?:proof|secret))\s*[:=]\s*[^\s,;]+/gi;
const jsonSecretFieldPattern =
  /"([A-Za-z0-9_.-]*(?:token|secret|proof|password|authorization)[A-Za-z0-9_.-]*)"\s*:\s*"(?:[^"\\]|\\.)*"?/gi;
const compoundSecretPattern = /\b([A-Za-z0-9_.-]*?(?:token|secret|proof|password))\s*[:=]\s*[^\s,;&"]+/gi;

/** Replaces authorization values, tokens, secrets, device proofs and passwords in a text. */
export function redactSecrets(text: string): string {
  return text
    .replace(authorizationPattern, "Authorization: [redacted]")
    .replace(secretValuePattern, (_match, word: string) => `${word} [redacted]`)
    .replace(jwtPattern, "[redacted token]")
    .replace(deviceHeaderPattern, (_match, name: string) => `${name}: [redacted]`)
    .replace(jsonSecretFieldPattern, (_match, field: string) => `"${field}":"[redacted]"`)
    .replace(compoundSecretPattern, (match, word: string) => (match.endsWith("[redacted]") ? match : `${word} [redacted]`));
}

/** The same, folded to one line of at most 500 characters; "Sync failed." when nothing is left. */
export function redactSyncError(text: string): string {
  const result = redactSecrets(text).replace(/[\r\n]+/g, " ").trim().slice(0, MAX_MESSAGE_LENGTH);
  return result === "" ? SYNC_FAILED : result;
}

export interface ClassifiedSyncError {
  message: string;
  terminal: boolean;
}

/** An error's redacted message; terminal only for the service's FORBIDDEN. */
export function classifySyncError(error: unknown): ClassifiedSyncError {
  const message =
    error instanceof Error ? redactSyncError(error.message) : typeof error === "string" ? redactSyncError(error) : SYNC_FAILED;
  return { message, terminal: error instanceof ORPCError && error.code === "FORBIDDEN" };
}

export interface CloseFrame {
  code?: number;
  reason?: string;
}

/** A close with code 1008 (policy violation) ends the connection for good; any other close retries. */
export function classifyCloseFrame(frame: CloseFrame | null | undefined): ClassifiedSyncError | undefined {
  if (!frame || frame.code !== 1008) return undefined;
  const reason = frame.reason ? frame.reason : "connection rejected";
  return { message: redactSyncError(reason), terminal: true };
}

export interface ReconnectLimits {
  baseDelayMs?: number;
  maxDelayMs?: number;
}

/** Full-jitter exponential back-off: random() × min(max, base × 2^attempt), in whole milliseconds. */
export function reconnectDelay(attempt: number, random: () => number, limits: ReconnectLimits = {}): number {
  const base = limits.baseDelayMs ?? 500;
  const max = limits.maxDelayMs ?? 30000;
  return Math.round(random() * Math.min(max, base * 2 ** attempt));
}

/** An error whose message no longer holds a secret: the same object, its message redacted in place. */
export function withoutSecrets(error: unknown): unknown {
  if (error instanceof Error) {
    const redacted = redactSecrets(error.message);
    if (redacted !== error.message) error.message = redacted;
    return error;
  }
  return typeof error === "string" ? redactSecrets(error) : error;
}
