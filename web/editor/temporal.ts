/**
 * Temporal tokens in the editor: the pass that cuts "@date(…)", "@time(…)"
 * and "@datetime(…)" out of text, the `tarnel_temporal` atom, and its
 * English display text.
 */

import { $node } from "@milkdown/kit/utils";
import { parseTemporalSource, type TemporalToken } from "../model/temporal";
import { WHITESPACE_CLASS } from "../model/text";
import { dispatchActivation, element, focusQuietly, onActivation } from "./dom";
import { pastedTemporalSource } from "./pasted";
import { registerPass, scanMatches, tokenWalk, type SyntaxNode } from "./syntaxtree";

/** "@", a kind, "(", anything but whitespace and ")", then ")". Global. */
export const temporalTokenPattern = new RegExp(`@(?:datetime|date|time)\\([^)${WHITESPACE_CLASS}]*\\)`, "g");

/** The detail of "tarnel-temporal-activate", "tarnel-wiki-activate" and "tarnel-wiki-edit". */
export interface SourceDetail {
  readonly source: string;
}

const DAY_MS = 86_400_000;

/** A YYYY-MM-DD date as that local day at 12:00. */
export function parseDateAtNoon(value: string): Date {
  const [year, month, day] = value.split("-").map(Number);
  const date = new Date(2000, 0, 1, 12, 0, 0, 0);
  // setFullYear keeps the years 0 to 99 as written; the constructor would map them to 19xx.
  date.setFullYear(year ?? NaN, (month ?? NaN) - 1, day ?? NaN);
  return date;
}

/**
 * Formatters for dates and times as written, kept for the life of the page:
 * a new formatter is expensive in the web view's engine, and a long note
 * carries hundreds of dates. Each formats a moment placed in UTC, in UTC, so
 * the fields shown are the ones written whatever the viewer's time zone.
 */
const WRITTEN_TIME_FORMAT = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit", timeZone: "UTC" });
const WRITTEN_DATE_FORMAT = new Intl.DateTimeFormat("en-US", {
  day: "numeric",
  month: "short",
  year: "numeric",
  timeZone: "UTC",
});
const WRITTEN_DAY_FORMAT = new Intl.DateTimeFormat("en-US", {
  weekday: "long",
  day: "numeric",
  month: "short",
  year: "numeric",
  timeZone: "UTC",
});

/** The same calendar fields as a moment in UTC (years 0 to 99 kept as written). */
function asWrittenInUtc(year: number, monthIndex: number, day: number, hour: number, minute: number): Date {
  const at = new Date(0);
  at.setUTCFullYear(year, monthIndex, day);
  at.setUTCHours(hour, minute, 0, 0);
  return at;
}

/** The display text of a temporal token, in English. */
export function formatTemporalLabel(token: TemporalToken): string {
  if (token.kind === "time") {
    const [hour, minute] = token.value.split(":").map(Number);
    return WRITTEN_TIME_FORMAT.format(asWrittenInUtc(2000, 0, 1, hour ?? 0, minute ?? 0));
  }
  if (token.kind === "datetime") {
    // Shown in the viewer's zone, whose name is part of the text: rare enough to build per token.
    return new Intl.DateTimeFormat("en-US", {
      weekday: "short",
      day: "numeric",
      month: "short",
      year: "numeric",
      hour: "numeric",
      minute: "2-digit",
      timeZoneName: "short",
    }).format(new Date(token.value));
  }
  const day = parseDateAtNoon(token.value);
  const today = new Date();
  today.setHours(12, 0, 0, 0);
  const difference = Math.round((day.getTime() - today.getTime()) / DAY_MS);
  const written = asWrittenInUtc(day.getFullYear(), day.getMonth(), day.getDate(), 12, 0);
  const dateText = WRITTEN_DATE_FORMAT.format(written);
  if (difference === 0) return `Today · ${dateText}`;
  if (difference === 1) return `Tomorrow · ${dateText}`;
  if (difference === -1) return `Yesterday · ${dateText}`;
  return WRITTEN_DAY_FORMAT.format(written);
}

/** The pass: every valid token in text (also inside link text) becomes a `tarnelTemporal` node. */
export function parseTemporalTokens(tree: SyntaxNode): void {
  tokenWalk(tree, {
    scan: (value) =>
      scanMatches(value, temporalTokenPattern, (m) => {
        const token = parseTemporalSource(m[0]);
        return token ? { type: "tarnelTemporal", value: token.source, kind: token.kind } : undefined;
      }),
  });
}

/** The label, or the token's own text should the platform's date formatting refuse the value. */
function labelOrSource(token: TemporalToken): string {
  try {
    return formatTemporalLabel(token);
  } catch {
    return token.source;
  }
}

/** The rendered atom: the token's label, a button that announces activation. */
export function renderTemporal(source: string, kind: string): HTMLElement {
  const token = parseTemporalSource(source);
  const span = element(
    "span",
    {
      "data-tarnel-temporal": kind || "date",
      "data-source": source,
      class: "tarnel-temporal-token",
      contenteditable: "false",
      tabindex: "0",
      role: "button",
      "aria-label": token
        ? `${token.kind} ${token.value}. Press Enter or Space to edit.`
        : `Date ${source}. Press Enter or Space to edit.`,
    },
    token ? labelOrSource(token) : source,
  );
  onActivation(span, () => {
    focusQuietly(span);
    dispatchActivation<SourceDetail>(span, "tarnel-temporal-activate", { source });
  });
  return span;
}

export const temporalNode = $node("tarnel_temporal", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: {
    source: { default: "", validate: "string" },
    kind: { default: "date", validate: "string" },
    value: { default: "", validate: "string" },
  },
  parseDOM: [
    {
      tag: "span[data-tarnel-temporal]",
      getAttrs: (dom: HTMLElement) => pastedTemporalSource(dom.getAttribute("data-source") ?? ""),
    },
  ],
  toDOM: (node) => renderTemporal(String(node.attrs.source), String(node.attrs.kind)),
  parseMarkdown: {
    match: (node) => node.type === "tarnelTemporal",
    runner: (state, node, type) => {
      const token = parseTemporalSource(String(node.value));
      if (token) state.addNode(type, { source: token.source, kind: token.kind, value: token.value });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === "tarnel_temporal",
    // Written as text, so it is escaped like the text around it.
    runner: (state, node) => {
      state.addNode("text", undefined, String(node.attrs.source));
    },
  },
}));

export const temporalSyntax = [registerPass("tarnelParseTemporalTokens", parseTemporalTokens), temporalNode].flat();
