/** The relative times the drawer and the bars show. */

/** Halves up, as the drawer's times are rounded. */
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/** How long ago a time was: "now", seconds, minutes, hours, and the date from 24 hours on. */
export function formatRelativeTime(time: number, locale = "en", now = Date.now()): string {
  const format = new Intl.RelativeTimeFormat(locale, { style: "short", numeric: "auto" });
  const s = Math.max(0, roundHalfUp((now - time) / 1000));
  if (s < 10) return format.format(0, "second");
  if (s < 60) return format.format(-s, "second");
  const m = roundHalfUp(s / 60);
  if (m < 60) return format.format(-m, "minute");
  const h = roundHalfUp(m / 60);
  if (h < 24) return format.format(-h, "hour");
  return new Date(time).toLocaleDateString(locale, { dateStyle: "short" });
}
