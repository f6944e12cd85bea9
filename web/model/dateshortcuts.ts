/**
 * Date shortcuts such as "@tomorrow": the alias list, their resolution
 * against a reference instant, prefix suggestions, and the text each
 * date-shortcut setting inserts.
 *
 * Days are stepped at local noon so that a daylight-saving change never
 * moves a result onto the wrong calendar date.
 */

import { formatLocalDate, formatLocalDateTime, formatLocalTime } from "./temporal";

/** The date shortcuts, in the order the suggestions list them. */
export const dateShortcutAliases = [
  "@today",
  "@tomorrow",
  "@yesterday",
  "@nextmonday",
  "@nexttuesday",
  "@nextwednesday",
  "@nextthursday",
  "@nextfriday",
  "@nextsaturday",
  "@nextsunday",
  "@nextweek",
  "@nextmonth",
  "@time",
  "@now",
] as const;

type DateShortcutAlias = (typeof dateShortcutAliases)[number];

/** One resolved shortcut. */
export interface TemporalConversion {
  /** The lower-case alias. */
  alias: string;
  kind: "date" | "time" | "datetime";
  value: string;
  /** The text inserted in plain mode (the value). */
  plain: string;
  /** The token, e.g. "@date(2024-05-01)". */
  formatted: string;
  /** The same token text. */
  source: string;
}

/**
 * What a chosen shortcut becomes: kept as typed ("off"), its plain value
 * ("plain", the default) or its token ("formatted").
 */
export type DateShortcutMode = "off" | "plain" | "formatted";

const WEEKDAY_TARGETS: Partial<Record<DateShortcutAlias, number>> = {
  "@nextsunday": 0,
  "@nextmonday": 1,
  "@nexttuesday": 2,
  "@nextwednesday": 3,
  "@nextthursday": 4,
  "@nextfriday": 5,
  "@nextsaturday": 6,
  "@nextweek": 1,
};

function isAlias(text: string): text is DateShortcutAlias {
  return (dateShortcutAliases as readonly string[]).includes(text);
}

function isValidInstant(d: Date): boolean {
  return !Number.isNaN(d.getTime());
}

/** The local noon of `t`'s day moved by `days` calendar days. */
export function noonPlusDays(t: Date, days: number): Date {
  const d = new Date(t.getTime());
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() + days);
  return d;
}

/** The date conversion of `d`'s local calendar date under `alias`. */
export function dateConversion(alias: string, d: Date): TemporalConversion {
  const value = formatLocalDate(d);
  const token = `@date(${value})`;
  return { alias, kind: "date", value, plain: value, formatted: token, source: token };
}

/**
 * Resolves an alias (any letter case) against the reference instant;
 * `undefined` for a word that is not a shortcut or an invalid reference.
 */
export function resolveDateShortcut(
  alias: string,
  reference: Date = new Date(),
): TemporalConversion | undefined {
  const key = alias.toLowerCase();
  if (!isAlias(key) || !isValidInstant(reference)) return undefined;
  switch (key) {
    case "@today":
      return dateConversion(key, reference);
    case "@tomorrow":
      return dateConversion(key, noonPlusDays(reference, 1));
    case "@yesterday":
      return dateConversion(key, noonPlusDays(reference, -1));
    case "@nextmonth": {
      const d = new Date(reference.getTime());
      d.setHours(12, 0, 0, 0);
      // Day 1 first, so that the 31st never overflows into the month after.
      d.setDate(1);
      d.setMonth(d.getMonth() + 1);
      return dateConversion(key, d);
    }
    case "@time": {
      const value = formatLocalTime(reference);
      const token = `@time(${value})`;
      return { alias: key, kind: "time", value, plain: value, formatted: token, source: token };
    }
    case "@now": {
      const value = formatLocalDateTime(reference);
      const token = `@datetime(${value})`;
      return {
        alias: key,
        kind: "datetime",
        value,
        plain: value,
        formatted: token,
        source: token,
      };
    }
    default: {
      const target = WEEKDAY_TARGETS[key] ?? 1;
      // Always 1 to 7 days ahead: a weekday equal to today means next week.
      const days = (target - reference.getDay() + 7) % 7 || 7;
      return dateConversion(key, noonPlusDays(reference, days));
    }
  }
}

/**
 * The shortcuts whose alias begins with the typed prefix (its "@" included,
 * any letter case), in list order, resolved against one reference instant.
 */
export function suggestDateShortcuts(
  prefix: string,
  reference: Date = new Date(),
): TemporalConversion[] {
  const key = prefix.toLowerCase();
  const result: TemporalConversion[] = [];
  for (const alias of dateShortcutAliases) {
    if (!alias.startsWith(key)) continue;
    const conversion = resolveDateShortcut(alias, reference);
    if (conversion) result.push(conversion);
  }
  return result;
}

/**
 * The text a chosen shortcut becomes under the setting. Any mode other than
 * "off" and "formatted" (a stale stored value, say) acts as "plain".
 */
export function renderShortcut(conversion: TemporalConversion, mode: DateShortcutMode): string {
  if (mode === "off") return conversion.alias;
  if (mode === "formatted") return conversion.formatted;
  return conversion.plain;
}
