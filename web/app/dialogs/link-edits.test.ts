import { afterEach, describe, expect, it } from "vitest";
import { dateInputValue, dateTokenValue, wikiLinkAnswer } from "./link-edits";

afterEach(() => {
  process.env.TZ = "UTC";
});

describe("the link dialog's answer", () => {
  it.each<[string, string, string, ReturnType<typeof wikiLinkAnswer>]>([
    ["keeps heading and label, trimmed", " Alpha#Intro ", " the intro ", { id: "w", target: "Alpha#Intro", label: "the intro" }],
    // A label of blanks removes the label.
    ["drops a blank label", "Alpha", "   ", { id: "w", target: "Alpha" }],
    // Apply is disabled while there is no target.
    ["has none without a target", "  ", "label", undefined],
  ])("%s", (_name, target, label, expected) => {
    expect(wikiLinkAnswer("w", target, label)).toEqual(expected);
  });
});

describe("the date dialog's values", () => {
  it("shows a date-time written in another zone as the same instant in local time, and writes the local offset", () => {
    process.env.TZ = "America/New_York";
    const shown = dateInputValue({ kind: "datetime", value: "2024-05-01T09:30+02:00" });
    expect(shown).toBe("2024-05-01T03:30");
    expect(dateTokenValue("datetime", shown)).toBe("2024-05-01T03:30-04:00");
  });

  it.each<[string, Parameters<typeof dateTokenValue>[0], string, string]>([
    ["date as typed", "date", "2024-05-01", "2024-05-01"],
    ["time as typed", "time", "09:30", "09:30"],
    // Empty input, and a local time the clock skips, are no value.
    ["empty", "date", "", ""],
    ["incomplete date-time", "datetime", "2024-05-01", ""],
    ["skipped local time", "datetime", "2024-03-10T02:30", ""],
  ])("turns the input into a token value: %s", (_name, kind, input, expected) => {
    process.env.TZ = "America/New_York";
    expect(dateTokenValue(kind, input)).toBe(expected);
  });

  it("starts dates and times from the token's value as written", () => {
    expect(dateInputValue({ kind: "date", value: "2024-05-01" })).toBe("2024-05-01");
    expect(dateInputValue({ kind: "time", value: "09:30" })).toBe("09:30");
  });
});
