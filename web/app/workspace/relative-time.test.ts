import { describe, expect, it } from "vitest";
import { formatRelativeTime } from "./relative-time";

describe("formatRelativeTime", () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  const ago = (seconds: number) => formatRelativeTime(now - seconds * 1000, "en", now);

  it.each([
    [5, "now"],
    [-30, "now"],
    [9.4, "now"],
    [59, "59 sec. ago"],
    [90, "2 min. ago"],
    [3570, "1 hr. ago"],
    [59 * 60 + 40, "1 hr. ago"],
    [23 * 3600, "23 hr. ago"],
  ])("%s s ago reads %j", (seconds, text) => expect(ago(seconds)).toBe(text));

  it("gives the date from 23.5 hours on", () => {
    const time = now - 23.6 * 3600 * 1000;
    expect(ago(23.6 * 3600)).toBe(new Date(time).toLocaleDateString("en", { dateStyle: "short" }));
    expect(ago(23.5 * 3600)).not.toMatch(/ago/);
  });
});
