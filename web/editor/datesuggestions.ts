/**
 * The "@" popup: date shortcuts ("@today" … "@now") and person notes. A
 * shortcut becomes its date as plain text or as a temporal token, as the
 * date-shortcut mode says; a person becomes a note link; the last row offers
 * to create a person note under the typed name.
 */

import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import {
  renderShortcut,
  resolveDateShortcut,
  suggestDateShortcuts,
  type DateShortcutMode,
  type TemporalConversion,
} from "../model/dateshortcuts";
import { wikiLinkTextFor } from "../model/links";
import { searchNoteIndex, type NoteIndexEntry } from "../model/noteindex";
import { trimWhitespace } from "../model/text";
import { replaceTrigger, SuggestionPopup, textElement, withSuffix } from "./suggestionpopup";
import { findDateTrigger, type SuggestionTrigger } from "./triggers";

/** A shortcut the popup inserted, reported to the host. */
export interface DateShortcutConversion {
  readonly id: string;
  /** The query as typed, with its "@" ("@tom" when "@tomorrow" was chosen from it). */
  readonly shortcut: string;
  readonly plain: string;
  readonly formatted: string;
}

/** The host's request to create a note the editor already links to. */
export interface CreateNoteRequest {
  readonly name: string;
  readonly type?: "person";
  readonly sessionId: string;
}

export interface DateSuggestionOptions {
  /** The editor root: the popup is appended to it and placed in it. */
  readonly root: HTMLElement;
  /** Read at every refresh and commit, so a change applies at once. */
  mode(): DateShortcutMode;
  onFirstConversion?(conversion: DateShortcutConversion): void;
  registerConversion(conversion: DateShortcutConversion, from: number, inserted: string, rangeSize: number): void;
  noteIndex?(): readonly NoteIndexEntry[];
  onCreateNote?(request: CreateNoteRequest): void;
  registerCreateLink?(sessionId: string, source: string, from: number): void;
}

export type DateSuggestionOption =
  | { readonly kind: "date"; readonly result: TemporalConversion }
  | { readonly kind: "person"; readonly entry: NoteIndexEntry }
  | { readonly kind: "create-person"; readonly name: string };

const MAX_PEOPLE = 6;

let accentCollator: Intl.Collator | undefined;

/** Equal in the default locale, letter case ignored and accents not. */
export function sameNameIgnoringCase(a: string, b: string): boolean {
  accentCollator ??= new Intl.Collator(undefined, { sensitivity: "accent" });
  return accentCollator.compare(a, b) === 0;
}

/** Whether a listed note already carries the typed name, as its name or one of its aliases. */
export function listsName(entries: readonly NoteIndexEntry[], name: string): boolean {
  return entries.some(
    (entry) => sameNameIgnoringCase(entry.name, name) || entry.aliases.some((alias) => sameNameIgnoringCase(alias, name)),
  );
}

/**
 * The rows for a query ("@" included) at a reference time: matching date
 * shortcuts (none in mode "off"), then at most six people, then a creation
 * row when a name was typed that no listed person carries.
 */
export function dateSuggestionRows(
  query: string,
  reference: Date,
  mode: DateShortcutMode,
  entries: readonly NoteIndexEntry[],
): DateSuggestionOption[] {
  const rows: DateSuggestionOption[] = [];
  if (mode !== "off") {
    for (const result of suggestDateShortcuts(query, reference)) rows.push({ kind: "date", result });
  }
  const name = trimWhitespace(query.slice(1));
  const people = searchNoteIndex(
    entries.filter((entry) => entry.person),
    name,
  ).slice(0, MAX_PEOPLE);
  for (const entry of people) rows.push({ kind: "person", entry });
  if (name !== "" && !listsName(people, name)) rows.push({ kind: "create-person", name });
  return rows;
}

/**
 * The reference time for a query: kept while the user only extends the last
 * query (so the rows do not shift at midnight), taken anew otherwise.
 */
export function referenceTimeFor(
  reference: Date | undefined,
  lastQuery: string,
  query: string,
  now: () => Date,
): Date {
  return reference && query.toLowerCase().startsWith(lastQuery.toLowerCase()) ? reference : now();
}

/**
 * The highlighted row when Space should commit it: the query is exactly a
 * shortcut (any letter case) and the highlighted row is that shortcut.
 */
export function exactShortcutOption(
  rows: readonly DateSuggestionOption[],
  highlighted: number,
  query: string,
  reference: Date,
  mode: DateShortcutMode,
): DateSuggestionOption | undefined {
  if (mode === "off") return undefined;
  const conversion = resolveDateShortcut(query, reference);
  const row = rows[highlighted];
  if (!conversion || row?.kind !== "date" || row.result.alias !== conversion.alias) return undefined;
  return row;
}

/** The row's two texts: the `span` and the `small`. */
export function dateRowTexts(row: DateSuggestionOption, mode: DateShortcutMode): readonly [string, string] {
  switch (row.kind) {
    case "date":
      return [row.result.alias, mode === "formatted" ? row.result.formatted : row.result.plain];
    case "person":
      return [`${row.entry.icon ?? "👤"} ${row.entry.name}`, row.entry.path];
    case "create-person":
      return [`Create person “${row.name}”`, "People folder"];
  }
}

export const dateSuggestionsKey = new PluginKey("tarnel-date-shortcuts");

/** The "@" popup as an editor plugin. */
export function dateSuggestionsPlugin(options: DateSuggestionOptions): Plugin {
  const entries = () => options.noteIndex?.() ?? [];
  let reference: Date | undefined;
  let lastQuery = "";

  function commitPerson(view: EditorView, trigger: SuggestionTrigger, row: DateSuggestionOption, suffix: string) {
    const linkType = view.state.schema.nodes.tarnel_wiki_link;
    if (!linkType || row.kind === "date") return false;
    const name = row.kind === "person" ? wikiLinkTextFor(row.entry, entries()) : trimWhitespace(trigger.query.slice(1));
    const source = `[[${name}]]`;
    replaceTrigger(view, trigger.from, withSuffix(view.state, linkType.create({ source }), suffix));
    if (row.kind === "create-person") {
      const sessionId = crypto.randomUUID();
      options.registerCreateLink?.(sessionId, source, trigger.from);
      options.onCreateNote?.({ name, type: "person", sessionId });
    }
    return true;
  }

  function commitDate(view: EditorView, trigger: SuggestionTrigger, result: TemporalConversion, suffix: string) {
    const mode = options.mode();
    if (mode === "off") return false;
    const inserted = renderShortcut(result, mode) + suffix;
    let rangeSize = inserted.length;
    if (mode === "formatted") {
      const temporalType = view.state.schema.nodes.tarnel_temporal;
      if (!temporalType) return false;
      const token = temporalType.create({ source: result.source, kind: result.kind, value: result.value });
      replaceTrigger(view, trigger.from, withSuffix(view.state, token, suffix));
      rangeSize = 1 + suffix.length;
    } else {
      replaceTrigger(view, trigger.from, view.state.schema.text(inserted));
    }
    const conversion: DateShortcutConversion = {
      id: crypto.randomUUID(),
      shortcut: trigger.query,
      plain: result.plain,
      formatted: result.formatted,
    };
    options.registerConversion(conversion, trigger.from, inserted, rangeSize);
    options.onFirstConversion?.(conversion);
    return true;
  }

  const popup: SuggestionPopup<SuggestionTrigger, DateSuggestionOption> = new SuggestionPopup({
    listClass: "tarnel-date-suggestions",
    idPrefix: "tarnel-date-suggestions",
    ariaLabel: "Date and time shortcuts and people",
    rowClass: "tarnel-date-suggestion",
    fallbackWidth: 320,
    container: () => options.root,
    find: findDateTrigger,
    rows: (trigger) => {
      reference = referenceTimeFor(reference, lastQuery, trigger.query, () => new Date());
      lastQuery = trigger.query;
      return dateSuggestionRows(trigger.query, reference, options.mode(), entries());
    },
    renderRow: (row, button) => {
      const [main, detail] = dateRowTexts(row, options.mode());
      button.append(textElement("span", main), textElement("small", detail));
    },
    commit: (view, row, suffix) => {
      const trigger = findDateTrigger(view.state);
      if (!trigger) return false;
      const done = row.kind === "date" ? commitDate(view, trigger, row.result, suffix) : commitPerson(view, trigger, row, suffix);
      if (done) popup.close();
      return done;
    },
    onClose: () => {
      reference = undefined;
      lastQuery = "";
    },
  });

  return new Plugin({
    key: dateSuggestionsKey,
    view: popup.pluginView,
    props: {
      handleKeyDown: (view, event) => {
        popup.view = view;
        if (!popup.isActive(view)) return false;
        if (event.key === " ") {
          const trigger = findDateTrigger(view.state);
          const row =
            trigger && reference
              ? exactShortcutOption(popup.rows, popup.highlighted, trigger.query, reference, options.mode())
              : undefined;
          return row !== undefined && popup.commitHighlighted(view, " ");
        }
        return popup.handleNavigationKey(view, event);
      },
    },
  });
}
