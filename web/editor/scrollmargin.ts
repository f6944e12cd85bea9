/**
 * The caret kept clear of what the page lays over the window's edges.
 *
 * The editing engine scrolls the caret into view against the window's
 * edges only, so a line typed at the foot of the view stayed under the
 * status bar, and a line reached at its head under the top bar. The page
 * says how much of the window it covers the standard way, as the document
 * scroller's `scroll-padding`; the engine is told to keep the caret that
 * far (and its usual few pixels more) from those edges. It is read each
 * time, since a notice under the top bar comes and goes.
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
  // "auto" and anything else not in pixels cover nothing.
  const pixels = (value: string | undefined) => {
    const parsed = Number.parseFloat(value ?? "");
    return Number.isFinite(parsed) && parsed > 0 ? parsed : 0;
  };
  return { top: pixels(style?.scrollPaddingTop), bottom: pixels(style?.scrollPaddingBottom) };
}

export function scrollMarginPlugin(): Plugin {
  let view: EditorView | undefined;
  const sides = (extra: number): Sides => {
    const covered = view ? coveredEdges(view) : { top: 0, bottom: 0 };
    return { top: covered.top + extra, bottom: covered.bottom + extra, left: extra, right: extra };
  };
  return new Plugin({
    view(editorView) {
      view = editorView;
      return {
        destroy() {
          view = undefined;
        },
      };
    },
    props: {
      // The engine reads these props each time it scrolls; getters let them follow the page.
      get scrollThreshold() {
        return sides(0);
      },
      get scrollMargin() {
        return sides(ENGINE_MARGIN);
      },
    },
  });
}

export const caretClearOfBars = $prose(() => scrollMarginPlugin());
