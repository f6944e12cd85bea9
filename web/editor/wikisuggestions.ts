/**
 * The "[[" popup: notes to link to, and a last row that links a note not
 * yet written and asks the host to create it.
 */

import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { wikiLinkTextFor } from "../model/links";
import { searchNoteIndex, type NoteIndexEntry } from "../model/noteindex";
import { trimWhitespace } from "../model/text";
import { listsName, type CreateNoteRequest } from "./datesuggestions";
import { replaceTrigger, SuggestionPopup, textElement } from "./suggestionpopup";
import { findWikiLinkTrigger, type SuggestionTrigger } from "./triggers";

export interface WikiLinkSuggestionOptions {
  /** The editor root: the popup is appended to it and placed in it. */
  readonly root: HTMLElement;
  noteIndex(): readonly NoteIndexEntry[];
  onCreateNote?(request: CreateNoteRequest): void;
  registerCreateLink?(sessionId: string, source: string, from: number): void;
}

export type WikiLinkSuggestionOption =
  | { readonly kind: "note"; readonly entry: NoteIndexEntry }
  | { readonly kind: "create"; readonly name: string };

const MAX_NOTES = 8;

/** At most eight matching notes, then a creation row when a name was typed that none of them carries. */
export function wikiLinkSuggestionRows(query: string, entries: readonly NoteIndexEntry[]): WikiLinkSuggestionOption[] {
  const notes = searchNoteIndex(entries, query).slice(0, MAX_NOTES);
  const rows: WikiLinkSuggestionOption[] = notes.map((entry) => ({ kind: "note", entry }));
  const name = trimWhitespace(query);
  if (name !== "" && !listsName(notes, name)) rows.push({ kind: "create", name });
  return rows;
}

/** Fills a row's button: icon, name and path of a note, or the creation text. */
export function renderWikiLinkRow(row: WikiLinkSuggestionOption, button: HTMLButtonElement): void {
  if (row.kind === "create") {
    button.textContent = `Create “${row.name}”`;
    return;
  }
  button.append(
    textElement("span", row.entry.icon ?? "📄"),
    textElement("span", row.entry.name),
    textElement("small", row.entry.path),
  );
}

export const wikiLinkSuggestionsKey = new PluginKey("tarnel-wiki-suggestions");

/** The "[[" popup as an editor plugin. */
export function wikiLinkSuggestionsPlugin(options: WikiLinkSuggestionOptions): Plugin {
  function commit(view: EditorView, row: WikiLinkSuggestionOption): boolean {
    const trigger = findWikiLinkTrigger(view.state);
    if (!trigger) return false;
    const text = row.kind === "note" ? wikiLinkTextFor(row.entry, options.noteIndex()) : trimWhitespace(row.name);
    if (text === "") return false;
    const source = `[[${text}]]`;
    const linkType = view.state.schema.nodes.tarnel_wiki_link;
    if (!linkType) return false;
    replaceTrigger(view, trigger.from, linkType.create({ source }));
    if (row.kind === "create") {
      const sessionId = crypto.randomUUID();
      options.registerCreateLink?.(sessionId, source, trigger.from);
      options.onCreateNote?.({ name: text, sessionId });
    }
    popup.close();
    return true;
  }

  const popup: SuggestionPopup<SuggestionTrigger, WikiLinkSuggestionOption> = new SuggestionPopup({
    listClass: "tarnel-suggestions tarnel-wiki-suggestions",
    idPrefix: "tarnel-wiki-suggestions",
    ariaLabel: "Note links",
    rowClass: "tarnel-suggestion tarnel-wiki-suggestion",
    fallbackWidth: 320,
    container: () => options.root,
    find: findWikiLinkTrigger,
    rows: (trigger) => wikiLinkSuggestionRows(trigger.query, options.noteIndex()),
    renderRow: renderWikiLinkRow,
    commit: (view, row) => commit(view, row),
  });

  return new Plugin({
    key: wikiLinkSuggestionsKey,
    view: popup.pluginView,
    props: { handleKeyDown: popup.handleKeyDown },
  });
}
