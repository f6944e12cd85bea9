import { describe, expect, it } from "vitest";
import { routeCommitResult, type CommitAction } from "./commits";

describe("routing the editor's commit results", () => {
  const cases: [CommitAction, string, string | undefined, ReturnType<typeof routeCommitResult>][] = [
    // A date shortcut answered by the hint.
    ["date-conversion", "success", undefined, { clear: "dateShortcutDecision" }],
    ["date-conversion", "stale", undefined, { clear: "dateShortcutDecision", error: "That date shortcut changed before it could be updated." }],
    // The date dialog stays open for a value the user can correct.
    ["date-token", "success", undefined, { clear: "dateTokenCommit", close: "date-token" }],
    ["date-token", "invalid", "Use a date.", { clear: "dateTokenCommit", error: "Use a date." }],
    ["date-token", "invalid", undefined, { clear: "dateTokenCommit", error: "Enter a valid value." }],
    ["date-token", "missing", undefined, { clear: "dateTokenCommit", close: "date-token", error: "That date changed before it could be updated." }],
    // The note-link dialog likewise.
    ["wiki-edit", "success", undefined, { clear: "wikiLinkCommit", close: "wiki-edit" }],
    ["wiki-edit", "invalid", undefined, { clear: "wikiLinkCommit", error: "Enter a valid note link." }],
    ["wiki-edit", "stale", undefined, { clear: "wikiLinkCommit", close: "wiki-edit", error: "That link changed before it could be updated." }],
    ["create-link", "stale", undefined, { clear: "createdNoteLinkCommit" }],
  ];
  it.each(cases)("%s answered %s (%s)", (action, state, reason, expected) => {
    expect(routeCommitResult({ id: "1", action, result: reason ? { state, reason } : { state } })).toEqual(expected);
  });
});
