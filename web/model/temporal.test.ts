import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  dateShortcutAliases,
  renderShortcut,
  resolveDateShortcut,
  suggestDateShortcuts,
  type DateShortcutMode,
  type TemporalConversion,
} from "./dateshortcuts";
import {
  formatUtcOffset,
  isValidClockTime,
  isValidIsoDate,
  isValidOffsetDateTime,
  parseLocalDateTime,
  parseTemporalSource,
} from "./temporal";

function zonesFollowEnv(): boolean {
  const saved = process.env.TZ;
  process.env.TZ = "Asia/Kolkata";
  const follows = new Date(Date.UTC(2024, 0, 1)).getTimezoneOffset() === -330;
  restoreZone(saved);
  return follows;
}

function restoreZone(saved: string | undefined): void {
  if (saved === undefined) delete process.env.TZ;
  else process.env.TZ = saved;
}

const canSwitchZones = zonesFollowEnv();

/** Runs the group in `zone`, restoring the zone and real timers after each test. */
function inZone(zone: string, body: () => void): void {
  describe(`in ${zone}`, () => {
    let saved: string | undefined;
    beforeEach(() => {
      saved = process.env.TZ;
      process.env.TZ = zone;
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
      restoreZone(saved);
    });
    body();
  });
}

describe("time zones", () => {
  it("follow process.env.TZ in this test process", () => {
    // Zone tests need a process of their own (vitest's "forks" pool): a
    // worker thread keeps the zone it started with.
    expect(canSwitchZones).toBe(true);
  });
});

function dates(list: Array<TemporalConversion | undefined>): Array<string | undefined> {
  return list.map((c) => c?.value);
}

function resolveAt(alias: string, reference: Date): string | undefined {
  return resolveDateShortcut(alias, reference)?.value;
}

inZone("UTC", () => {
  describe("weekday shortcuts are 1 to 7 days ahead, never today", () => {
    // 2024-05-15 is a Wednesday, 2024-05-13 a Monday, 2024-05-19 a Sunday.
    it.each([
      ["2024-05-15", "@nextwednesday", "2024-05-22"],
      ["2024-05-15", "@nextthursday", "2024-05-16"],
      ["2024-05-15", "@nexttuesday", "2024-05-21"],
      ["2024-05-15", "@nextweek", "2024-05-20"],
      ["2024-05-13", "@nextmonday", "2024-05-20"],
      ["2024-05-13", "@nextweek", "2024-05-20"],
      ["2024-05-19", "@nextsunday", "2024-05-26"],
      ["2024-05-19", "@nextmonday", "2024-05-20"],
      ["2024-05-17", "@nextsaturday", "2024-05-18"],
      ["2024-05-17", "@nextfriday", "2024-05-24"],
    ])("from %s %s is %s", (day, alias, expected) => {
      for (const time of ["T00:00:00", "T12:00:00", "T23:59:59"]) {
        expect(resolveAt(alias, new Date(`${day}${time}`))).toBe(expected);
      }
    });
  });

  it("@nextmonth is the first of the next month without overflow", () => {
    expect(resolveAt("@nextmonth", new Date(2024, 11, 15, 9))).toBe("2025-01-01");
    expect(resolveAt("@nextmonth", new Date(2024, 0, 31, 23, 59))).toBe("2024-02-01");
    expect(resolveAt("@nextmonth", new Date(2023, 0, 31, 0, 0))).toBe("2023-02-01");
  });

  it("resolves every alias as one conversion with matching plain, formatted and source", () => {
    const ref = new Date(2024, 4, 15, 14, 30, 45, 500);
    expect(resolveDateShortcut("@today", ref)).toEqual({
      alias: "@today",
      kind: "date",
      value: "2024-05-15",
      plain: "2024-05-15",
      formatted: "@date(2024-05-15)",
      source: "@date(2024-05-15)",
    });
    expect(resolveDateShortcut("@time", ref)).toMatchObject({
      kind: "time",
      value: "14:30",
      formatted: "@time(14:30)",
    });
    expect(resolveDateShortcut("@now", ref)).toMatchObject({
      kind: "datetime",
      plain: "2024-05-15T14:30Z",
      source: "@datetime(2024-05-15T14:30Z)",
    });
    expect(resolveAt("@tomorrow", new Date(2024, 11, 31, 23, 59))).toBe("2025-01-01");
    expect(resolveAt("@yesterday", new Date(2024, 2, 1, 0, 0))).toBe("2024-02-29");
  });

  it("resolves aliases in any case to the lower-case alias and refuses other words", () => {
    const ref = new Date(2024, 4, 15, 10);
    expect(resolveDateShortcut("@TODAY", ref)?.alias).toBe("@today");
    expect(resolveDateShortcut("@NextWeek", ref)?.value).toBe("2024-05-20");
    for (const word of ["@someday", "today", "@today ", "", "@"]) {
      expect(resolveDateShortcut(word, ref)).toBeUndefined();
    }
    expect(resolveDateShortcut("@today", new Date(Number.NaN))).toBeUndefined();
  });

  it("suggests by prefix, @ included, in list order, from the fixed clock by default", () => {
    vi.setSystemTime(new Date(2024, 4, 15, 8, 5));
    expect(suggestDateShortcuts("@").map((c) => c.alias)).toEqual([...dateShortcutAliases]);
    expect(suggestDateShortcuts("").map((c) => c.alias)).toEqual([...dateShortcutAliases]);
    expect(dates(suggestDateShortcuts("@T"))).toEqual(["2024-05-15", "2024-05-16", "08:05"]);
    expect(suggestDateShortcuts("@next").map((c) => c.alias)).toEqual(
      dateShortcutAliases.filter((a) => a.startsWith("@next")),
    );
    expect(suggestDateShortcuts("@next")).toHaveLength(9);
    expect(suggestDateShortcuts("@NEXTM").map((c) => c.alias)).toEqual(["@nextmonday", "@nextmonth"]);
    expect(suggestDateShortcuts("today")).toEqual([]);
    expect(suggestDateShortcuts("@todayx")).toEqual([]);
    expect(resolveDateShortcut("@now")?.value).toBe("2024-05-15T08:05Z");
  });

  it("renders by mode, any unknown mode as plain", () => {
    const c = resolveDateShortcut("@tomorrow", new Date(2024, 4, 15, 10));
    if (!c) throw new Error("no conversion");
    expect(renderShortcut(c, "off")).toBe("@tomorrow");
    expect(renderShortcut(c, "formatted")).toBe("@date(2024-05-16)");
    expect(renderShortcut(c, "plain")).toBe("2024-05-16");
    expect(renderShortcut(c, "weird" as DateShortcutMode)).toBe("2024-05-16");
  });

  it("converts picker values at UTC with Z, dropping seconds and fractions", () => {
    expect(parseLocalDateTime("2024-07-01T09:15:30.123456")).toBe("2024-07-01T09:15Z");
    expect(parseLocalDateTime("\u00A0 2024-07-01T09:15\n\u3000")).toBe("2024-07-01T09:15Z");
    // Years below 100 are not read as 19xx.
    expect(parseLocalDateTime("0050-06-01T10:00")).toBe("0050-06-01T10:00Z");
  });

  it.each([
    "2024-02-30T10:00",
    "2023-02-29T10:00",
    "2024-13-01T10:00",
    "2024-00-10T10:00",
    "2024-07-01T24:00",
    "2024-07-01T09:60",
    "2024-07-01 09:15",
    "2024-07-01T9:15",
    "2024-07-01T09:15:3",
    "2024-07-01T09:15:30.",
    "2024-07-01T09:15Z",
    "2024-07-01",
    "",
  ])("refuses the picker value %j", (value) => {
    expect(parseLocalDateTime(value)).toBeUndefined();
  });
});

inZone("Asia/Kolkata", () => {
  it("writes the half-hour offset for @now, without seconds", () => {
    vi.setSystemTime(new Date(2024, 4, 15, 21, 7, 59));
    expect(resolveDateShortcut("@now")?.value).toBe("2024-05-15T21:07+05:30");
    expect(resolveDateShortcut("@today")?.value).toBe("2024-05-15");
    expect(parseLocalDateTime("2024-07-01T09:15:59")).toBe("2024-07-01T09:15+05:30");
  });

  it("uses local dates, not UTC ones, near midnight", () => {
    // 01:00 in Kolkata is still the previous day in UTC.
    const ref = new Date(2024, 4, 15, 1, 0);
    expect(resolveAt("@today", ref)).toBe("2024-05-15");
    expect(resolveAt("@yesterday", ref)).toBe("2024-05-14");
  });
});

// Daylight saving: New York moves 02:00→03:00 on 2024-03-10 and 02:00→01:00
// on 2024-11-03; Berlin moves 02:00→03:00 on 2024-03-31 and 03:00→02:00 on
// 2024-10-27. The fall-back days have 25 hours, which trips "+24 h" arithmetic.
inZone("America/New_York", () => {
  it.each([
    ["2024-03-10T00:30", "2024-03-11", "2024-03-09"],
    ["2024-11-03T00:30", "2024-11-04", "2024-11-02"],
    ["2024-11-03T23:30", "2024-11-04", "2024-11-02"],
    ["2024-03-11T00:30", "2024-03-12", "2024-03-10"],
  ])("steps calendar days across the change from %s", (local, tomorrow, yesterday) => {
    // Built inside the test: the table is evaluated before the zone is set.
    const ref = new Date(local);
    expect(resolveAt("@tomorrow", ref)).toBe(tomorrow);
    expect(resolveAt("@yesterday", ref)).toBe(yesterday);
  });

  it("gives the offset in force on each date and refuses skipped times", () => {
    expect(parseLocalDateTime("2024-07-01T09:15")).toBe("2024-07-01T09:15-04:00");
    expect(parseLocalDateTime("2024-01-15T09:15")).toBe("2024-01-15T09:15-05:00");
    expect(parseLocalDateTime("2024-03-10T02:30")).toBeUndefined();
    expect(parseLocalDateTime("2024-03-10T03:00")).toBe("2024-03-10T03:00-04:00");
    // The repeated hour takes its first, daylight-time instant.
    expect(parseLocalDateTime("2024-11-03T01:30")).toBe("2024-11-03T01:30-04:00");
    expect(resolveDateShortcut("@now", new Date(2024, 0, 2, 3, 4))?.value).toBe("2024-01-02T03:04-05:00");
  });
});

inZone("Europe/Berlin", () => {
  it.each([
    ["2024-03-31T00:30", "2024-04-01", "2024-03-30"],
    ["2024-10-27T00:30", "2024-10-28", "2024-10-26"],
    ["2024-10-27T23:30", "2024-10-28", "2024-10-26"],
  ])("steps calendar days across the change from %s", (local, tomorrow, yesterday) => {
    const ref = new Date(local);
    expect(resolveAt("@tomorrow", ref)).toBe(tomorrow);
    expect(resolveAt("@yesterday", ref)).toBe(yesterday);
  });

  it("gives summer and winter offsets and handles both transitions", () => {
    expect(parseLocalDateTime("2024-07-01T09:15")).toBe("2024-07-01T09:15+02:00");
    expect(parseLocalDateTime("2024-12-01T09:15")).toBe("2024-12-01T09:15+01:00");
    expect(parseLocalDateTime("2024-03-31T02:30")).toBeUndefined();
    expect(parseLocalDateTime("2024-10-27T02:30")).toBe("2024-10-27T02:30+02:00");
    expect(formatUtcOffset(new Date(Date.UTC(2024, 9, 27, 1, 30)))).toBe("+01:00");
  });
});

describe("token grammar", () => {
  it.each([
    ["@date(2024-02-29)", "date"],
    ["@date(2000-02-29)", "date"],
    ["@date(9999-12-31)", "date"],
    ["@time(00:00)", "time"],
    ["@time(23:59)", "time"],
    ["@datetime(2024-05-15T14:30Z)", "datetime"],
    ["@datetime(2024-05-15T14:30+14:00)", "datetime"],
    ["@datetime(2024-05-15T14:30-14:00)", "datetime"],
    ["@datetime(2024-05-15T14:30+00:00)", "datetime"],
    ["@datetime(2024-05-15T14:30-00:00)", "datetime"],
    ["@datetime(2024-05-15T14:30+05:45)", "datetime"],
  ])("accepts %s", (source, kind) => {
    expect(parseTemporalSource(source)).toEqual({ kind, value: source.slice(source.indexOf("(") + 1, -1), source });
  });

  it.each([
    // calendar
    "@date(2023-02-29)",
    "@date(1900-02-29)",
    "@date(2024-00-10)",
    "@date(2024-13-01)",
    "@date(2024-04-31)",
    "@date(2024-05-00)",
    "@date(24-05-01)",
    "@date(２０２４-05-01)",
    // clock
    "@time(24:00)",
    "@time(7:05)",
    "@time(12:60)",
    "@time(12:00:00)",
    // offsets and letter case inside the value
    "@datetime(2024-05-15T14:30+14:30)",
    "@datetime(2024-05-15T14:30+15:00)",
    "@datetime(2024-05-15T14:30+05:60)",
    "@datetime(2024-05-15T14:30z)",
    "@datetime(2024-05-15t14:30Z)",
    "@datetime(2024-05-15T14:30:00Z)",
    "@datetime(2024-05-15T14:30)",
    "@datetime(2024-05-15T14:30+0530)",
    // names, spaces and surrounding text
    "@Date(2024-05-15)",
    "@DATETIME(2024-05-15T14:30Z)",
    "@date( 2024-05-15)",
    "@date(2024-05-15 )",
    "@ date(2024-05-15)",
    " @date(2024-05-15)",
    "@date(2024-05-15) ",
    "x@date(2024-05-15)",
    "@date(2024-05-15)\n",
    "@date(2024-05-15))",
    "@date(2024-05-15",
    "@time(2024-05-15)",
    "@date(14:30)",
    "",
  ])("refuses %j", (source) => {
    expect(parseTemporalSource(source)).toBeUndefined();
  });

  it("keeps the validators strict on their own", () => {
    expect(isValidIsoDate("2024-02-29")).toBe(true);
    expect(isValidIsoDate("0000-02-29")).toBe(true);
    expect(isValidIsoDate("2024-2-29")).toBe(false);
    expect(isValidClockTime("09:05")).toBe(true);
    expect(isValidClockTime(" 09:05")).toBe(false);
    expect(isValidOffsetDateTime("2024-05-15T14:30-13:59")).toBe(true);
    expect(isValidOffsetDateTime("2024-05-15T14:30-14:01")).toBe(false);
    expect(isValidOffsetDateTime("2024-05-15T14:30Z ")).toBe(false);
  });
});
