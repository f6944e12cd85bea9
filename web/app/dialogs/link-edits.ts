/**
 * The values behind the link and date dialogs: the link dialog's answer, and
 * the date dialog's input value for a token and token value for an input.
 */
import type { DateTokenEdit } from "../../editor/sessions";
import { parseLocalDateTime } from "../../model";
import { toDateTimeLocalValue } from "../workspace";

export const INVALID_DATE_INPUT = "Enter a valid date and time.";

export interface WikiLinkAnswer {
  id: string;
  target: string;
  label?: string;
}

/** The link dialog's answer: both fields trimmed, an empty label left out; nothing while the target is empty. */
export function wikiLinkAnswer(id: string, target: string, label: string): WikiLinkAnswer | undefined {
  const trimmedTarget = target.trim();
  if (trimmedTarget === "") return undefined;
  const trimmedLabel = label.trim();
  return trimmedLabel === "" ? { id, target: trimmedTarget } : { id, target: trimmedTarget, label: trimmedLabel };
}

/** What the date input starts with: a datetime shown in local time (YYYY-MM-DDTHH:MM), other kinds as written. */
export function dateInputValue(session: Pick<DateTokenEdit, "kind" | "value">): string {
  if (session.kind !== "datetime") return session.value;
  const instant = new Date(session.value);
  return Number.isNaN(instant.getTime()) ? session.value : toDateTimeLocalValue(instant);
}

/** The token value for an input value: a datetime with the local offset appended; "" when there is none. */
export function dateTokenValue(kind: DateTokenEdit["kind"], input: string): string {
  if (input === "") return "";
  return kind === "datetime" ? (parseLocalDateTime(input) ?? "") : input;
}
