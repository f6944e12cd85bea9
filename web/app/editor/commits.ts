/**
 * What the shell does with the result of a commit it asked the editor for:
 * which request channel it clears, whether the dialog closes, and which
 * message, if any, becomes the action error.
 */

export type CommitAction = "date-conversion" | "create-link" | "date-token" | "wiki-edit";

export interface EditorCommitResult {
  state: string;
  reason?: string;
}

export interface EditorCommitEvent {
  id: string;
  action: CommitAction;
  result: EditorCommitResult;
}

export interface CommitRouting {
  /** The request channel to set back to nothing. */
  clear: "dateShortcutDecision" | "createdNoteLinkCommit" | "dateTokenCommit" | "wikiLinkCommit";
  /** The dialog to close, when one is to close. */
  close?: "date-token" | "wiki-edit";
  error?: string;
}

export function routeCommitResult(event: EditorCommitEvent): CommitRouting {
  const { state, reason } = event.result;
  switch (event.action) {
    case "date-conversion":
      return state === "success"
        ? { clear: "dateShortcutDecision" }
        : { clear: "dateShortcutDecision", error: "That date shortcut changed before it could be updated." };
    case "create-link":
      return { clear: "createdNoteLinkCommit" };
    case "date-token":
      if (state === "success") return { clear: "dateTokenCommit", close: "date-token" };
      if (state === "invalid") return { clear: "dateTokenCommit", error: reason || "Enter a valid value." };
      return { clear: "dateTokenCommit", close: "date-token", error: "That date changed before it could be updated." };
    case "wiki-edit":
      if (state === "success") return { clear: "wikiLinkCommit", close: "wiki-edit" };
      if (state === "invalid") return { clear: "wikiLinkCommit", error: reason || "Enter a valid note link." };
      return { clear: "wikiLinkCommit", close: "wiki-edit", error: "That link changed before it could be updated." };
  }
}
