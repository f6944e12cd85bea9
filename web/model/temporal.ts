/**
 * Temporal tokens: the grammar of "@date(…)", "@time(…)" and "@datetime(…)",
 * their validators, the local-time format helpers, and the conversion of a
 * date-time picker's value into a token value.
 *
 * Everything here is pure given its input instant; nothing throws, and
 * invalid input gives `undefined` or `false`.
 */

import { trimWhitespace } from "./text";

/** A parsed temporal token. */
export interface TemporalToken {
  kind: "date" | "time" | "datetime";
  /** The text between the parentheses. */
  value: string;
  /** The whole token text. */
  source: string;
}

const ISO_DATE_RE = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/;
const CLOCK_TIME_RE = /^([0-9]{2}):([0-9]{2})$/;
// The date and time parts are checked by their own validators, so any
// characters are let through here; `[^]` also takes line terminators.
const OFFSET_DATE_TIME_RE = /^([^]{10})T([^]{5})(?:Z|[+-]([0-9]{2}):([0-9]{2}))$/;
const DATE_TOKEN_RE = /^@date\(([^)]*)\)$/;
const TIME_TOKEN_RE = /^@time\(([^)]*)\)$/;
const DATETIME_TOKEN_RE = /^@datetime\(([^)]*)\)$/;
const PICKER_VALUE_RE =
  /^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2})(?::[0-9]{2}(?:\.[0-9]+)?)?$/;

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

function isLeapYear(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return isLeapYear(year) ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/**
 * Whether the text is a real Gregorian date written YYYY-MM-DD.
 *
 * The check is arithmetic rather than a round trip through `Date`, so the
 * years 0000 to 0099 are accepted like any other.
 */
export function isValidIsoDate(text: string): boolean {
  const m = ISO_DATE_RE.exec(text);
  if (!m) return false;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

/** Whether the text is a clock time HH:MM from 00:00 to 23:59. */
export function isValidClockTime(text: string): boolean {
  const m = CLOCK_TIME_RE.exec(text);
  if (!m) return false;
  return Number(m[1]) <= 23 && Number(m[2]) <= 59;
}

/**
 * Whether the text is YYYY-MM-DDTHH:MM followed by "Z" or an offset from
 * -14:00 to +14:00 (hours 00 to 14, minutes 00 to 59, nothing past 14:00).
 */
export function isValidOffsetDateTime(text: string): boolean {
  const m = OFFSET_DATE_TIME_RE.exec(text);
  if (!m) return false;
  if (!isValidIsoDate(m[1] ?? "") || !isValidClockTime(m[2] ?? "")) return false;
  if (m[3] === undefined) return true; // "Z"
  const hours = Number(m[3]);
  const minutes = Number(m[4]);
  if (hours > 14 || minutes > 59) return false;
  return hours < 14 || minutes === 0;
}

/**
 * Parses a whole token text. Names are case-sensitive, no space is allowed
 * anywhere, and nothing may stand before or after the token.
 */
export function parseTemporalSource(text: string): TemporalToken | undefined {
  let m = DATE_TOKEN_RE.exec(text);
  if (m && isValidIsoDate(m[1] ?? "")) return { kind: "date", value: m[1] ?? "", source: text };
  m = TIME_TOKEN_RE.exec(text);
  if (m && isValidClockTime(m[1] ?? "")) return { kind: "time", value: m[1] ?? "", source: text };
  m = DATETIME_TOKEN_RE.exec(text);
  if (m && isValidOffsetDateTime(m[1] ?? "")) {
    return { kind: "datetime", value: m[1] ?? "", source: text };
  }
  return undefined;
}

/** The local date as YYYY-MM-DD (the year not zero-filled). */
export function formatLocalDate(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** The local time of day as HH:MM. */
export function formatLocalTime(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The local offset from UTC at that instant: "Z", or "+HH:MM" / "-HH:MM". */
export function formatUtcOffset(d: Date): string {
  const east = -d.getTimezoneOffset();
  if (east === 0) return "Z";
  // Historic local mean times can carry seconds; they are dropped, never
  // rounded up into a minute the zone did not have.
  const abs = Math.floor(Math.abs(east));
  const sign = east > 0 ? "+" : "-";
  return `${sign}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

/** The local date, "T", the local time and the local UTC offset. */
export function formatLocalDateTime(d: Date): string {
  return `${formatLocalDate(d)}T${formatLocalTime(d)}${formatUtcOffset(d)}`;
}

/**
 * Turns a date-time picker's value (YYYY-MM-DDTHH:MM, optionally with
 * seconds and fractions, which are dropped) into a date-time token value
 * with the local offset in force at that instant.
 *
 * A local time skipped by a daylight-saving change, or any field that does
 * not read back unchanged, gives `undefined`; a local time that occurs twice
 * takes the earlier instant.
 */
export function parseLocalDateTime(text: string): string | undefined {
  const trimmed = trimWhitespace(text);
  const m = PICKER_VALUE_RE.exec(trimmed);
  if (!m) return undefined;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const hour = Number(m[4]);
  const minute = Number(m[5]);

  // Starting from noon and setting the year with setFullYear avoids the
  // Date constructor's mapping of the years 0 to 99 onto 1900 to 1999.
  const local = new Date(2000, 0, 1, 12, 0, 0, 0);
  local.setFullYear(year, month - 1, day);
  local.setHours(hour, minute, 0, 0);
  if (
    Number.isNaN(local.getTime()) ||
    local.getFullYear() !== year ||
    local.getMonth() !== month - 1 ||
    local.getDate() !== day ||
    local.getHours() !== hour ||
    local.getMinutes() !== minute
  ) {
    return undefined;
  }
  // The engine resolves a repeated local time to the earlier instant, which
  // is the one wanted; a skipped one moves forward and fails the read-back.
  const value = trimmed.slice(0, 16) + formatUtcOffset(local);
  return isValidOffsetDateTime(value) ? value : undefined;
}
