/**
 * The "[!" menu: typed at the start of a paragraph inside a block quote, it
 * lists callout types; choosing one turns the block quote into a callout.
 */

import { closeHistory } from "@milkdown/kit/prose/history";
import { Plugin } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { calloutMenuRows, menuDefaultTitle } from "./callouticons";
import { SuggestionPopup } from "./suggestionpopup";
import { findCalloutTrigger, type CalloutTrigger } from "./triggers";

/** Deletes "[!" and the query and retypes the block quote at the trigger's depth as a callout of `type`. */
function commitCalloutType(view: EditorView, type: string): boolean {
  const trigger = findCalloutTrigger(view.state);
  const calloutType = view.state.schema.nodes.tarnel_callout;
  if (!trigger || !calloutType) return false;
  const { state } = view;
  const quotePos = state.selection.$from.before(trigger.quoteDepth);
  const tr = state.tr.delete(trigger.from, state.selection.from);
  tr.setNodeMarkup(tr.mapping.map(quotePos), calloutType, {
    marker: `[!${type}]`,
    calloutType: type,
    fold: "",
    defaultTitle: menuDefaultTitle(type),
    original: "",
    initialText: "",
  });
  view.dispatch(closeHistory(tr.scrollIntoView()));
  return true;
}

/** The "[!" menu as an editor plugin. It has no plugin key. */
export function calloutSuggestionsPlugin(): Plugin {
  const popup: SuggestionPopup<CalloutTrigger, string> = new SuggestionPopup({
    listClass: "tarnel-suggestions tarnel-callout-suggestions",
    ariaLabel: "Callout types",
    rowClass: "tarnel-suggestion",
    fallbackWidth: 280,
    container: (view) => view.dom.parentElement,
    find: findCalloutTrigger,
    rows: (trigger) => calloutMenuRows(trigger.query),
    renderRow: (type, button) => {
      button.textContent = type;
    },
    commit: (view, type) => {
      const done = commitCalloutType(view, type);
      if (done) popup.close();
      return done;
    },
  });

  return new Plugin({
    view: popup.pluginView,
    props: { handleKeyDown: popup.handleKeyDown },
  });
}
