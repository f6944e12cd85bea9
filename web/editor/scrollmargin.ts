/**
 * The caret kept clear of what the page lays over the window's edges.
 *
 * The editing engine scrolls the caret into view against the window's
 * edges only, so a line typed at the foot of the view stayed under the
 * status bar, and a line reached at its head under the top bar. The page
 * says how much of the window it covers in two lengths on its root,
 * `--caret-clear-top` and `--caret-clear-bottom`; the engine is told to
 * keep the caret that far (and its usual few pixels more) from those
 * edges. They are read each time, since a notice under the top bar comes
 * and goes. (The standard `scroll-padding` would say the same, but the
 * engine's own scrolling then moves the page when a field in the sticky
 * library gets the focus.)
 */

import { Plugin } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";

/** The engine's own margin beyond an edge when it scrolls, in pixels. */
const ENGINE_MARGIN = 5;

interface Sides {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

function coveredEdges(view: EditorView): { top: number; bottom: number } {
  const root = view.dom.ownerDocument.documentElement;
  const style = root.ownerDocument.defaultView?.getComputedStyle(root);
  // Unset, or anything not in pixels, covers nothing.
  const pixels = (name: string) => {
    const parsed = Number.parseFloat(style?.getPropertyValue(name) ?? "");
    return Number.isFinite(parsed) && parsed > 0 ? parsed : 0;
  };
  return { top: pixels("--caret-clear-top"), bottom: pixels("--caret-clear-bottom") };
}

export function scrollMarginPlugin(): Plugin {
  let view: EditorView | undefined;
  const sides = (extra: number): Sides => {
    const covered = view ? coveredEdges(view) : { top: 0, bottom: 0 };
    return { top: covered.top + extra, bottom: covered.bottom + extra, left: extra, right: extra };
  };
  const plugin = new Plugin({
    view(editorView) {
      view = editorView;
      return {
        destroy() {
          view = undefined;
        },
      };
    },
  });
  // The engine reads a plugin's props each time it scrolls, but the plugin
  // copies the props it is made with once: getters put on its own props
  // follow the page.
  Object.defineProperties(plugin.props, {
    scrollThreshold: { get: () => sides(0), enumerable: true },
    scrollMargin: { get: () => sides(ENGINE_MARGIN), enumerable: true },
  });
  return plugin;
}

export const caretClearOfBars = $prose(() => scrollMarginPlugin());
