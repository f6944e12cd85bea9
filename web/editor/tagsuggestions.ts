/**
 * The "#" popup: the library's tags, most used first. It also turns a tag
 * typed out in full into a tag node as soon as Space or a character that
 * cannot belong to a tag follows it, whether or not rows are showing.
 */

import { Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { isValidTag, suggestTags, type TagCount, type TagIndex } from "../model/tags";
import { replaceTrigger, SuggestionPopup, textElement, withSuffix } from "./suggestionpopup";
import { findTagTrigger, type SuggestionTrigger } from "./triggers";

export interface TagSuggestionOptions {
  /** The editor root: the popup is appended to it and placed in it. */
  readonly root: HTMLElement;
  tagIndex(): TagIndex;
}

const MAX_TAGS = 10;
const TAG_CHARACTER_RE = /^[\p{L}\p{M}\p{N}_/-]/u;

/** The ten most used tags whose folded text starts with the folded query. */
export function tagSuggestionRows(query: string, index: TagIndex): TagCount[] {
  return suggestTags(index, query).slice(0, MAX_TAGS);
}

/** Fills a row's button: "#" and the tag, then how many notes carry it. */
export function renderTagRow(row: TagCount, button: HTMLButtonElement): void {
  button.append(`#${row.tag}`, textElement("small", `${row.count} ${row.count === 1 ? "note" : "notes"}`));
}

/** Whether typed text ends a tag: it starts with a character no tag holds. */
export function endsTag(text: string): boolean {
  return text !== "" && !TAG_CHARACTER_RE.test(text);
}

export const tagSuggestionsKey = new PluginKey("tarnel-tag-suggestions");

/** The "#" popup as an editor plugin, with a key handler and a text-input handler. */
export function tagSuggestionsPlugin(options: TagSuggestionOptions): Plugin {
  function commitTag(view: EditorView, tag: string, suffix: string): boolean {
    const trigger = findTagTrigger(view.state);
    const tagType = view.state.schema.nodes.tarnel_tag;
    if (!trigger || !tagType) return false;
    const node = tagType.create({ source: `#${tag}`, tag });
    replaceTrigger(view, trigger.from, withSuffix(view.state, node, suffix));
    popup.close();
    return true;
  }

  const popup: SuggestionPopup<SuggestionTrigger, TagCount> = new SuggestionPopup({
    listClass: "tarnel-suggestions tarnel-tag-suggestions",
    idPrefix: "tarnel-tag-suggestions",
    ariaLabel: "Tags",
    rowClass: "tarnel-suggestion",
    fallbackWidth: 280,
    container: () => options.root,
    find: findTagTrigger,
    rows: (trigger) => tagSuggestionRows(trigger.query, options.tagIndex()),
    renderRow: renderTagRow,
    commit: (view, row) => commitTag(view, row.tag, ""),
  });

  return new Plugin({
    key: tagSuggestionsKey,
    view: popup.pluginView,
    props: {
      handleKeyDown: (view, event) => {
        popup.view = view;
        const trigger = findTagTrigger(view.state);
        if (!trigger) return false;
        if (event.key === "Escape") {
          popup.close();
          return true;
        }
        if (event.key === " " && isValidTag(trigger.query)) return commitTag(view, trigger.query, " ");
        if (popup.rows.length === 0) return false;
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          return popup.handleNavigationKey(view, event);
        }
        if (event.key === "Enter" || event.key === "Tab") return popup.commitHighlighted(view);
        return false;
      },
      handleTextInput: (view, _from, _to, text) => {
        const trigger = findTagTrigger(view.state);
        if (!trigger || !isValidTag(trigger.query) || !endsTag(text)) return false;
        return commitTag(view, trigger.query, text);
      },
    },
  });
}
