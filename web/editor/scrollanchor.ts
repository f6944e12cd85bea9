/**
 * Keeping the view still when text above it changes, without measuring the
 * whole note on every keystroke.
 *
 * Engines with native scroll anchoring (`overflow-anchor`) keep the text on
 * screen in place by themselves. WebKit has none, so the editing engine
 * does it itself on every update that moves the selection: it finds an
 * element at the top of the view before the update and scrolls back by
 * however far it moved. That measurement forces a layout of the whole
 * document inside the keystroke, which is most of a keystroke's cost in a
 * long note.
 *
 * The engine's correction is nothing when every change starts after the
 * start of the node holding the element it keeps still. Where that node
 * begins is found in the first frame after a scroll, and after typing
 * pauses when a change reached up to it, and carried through the
 * transactions in between; an update whose changes all start after it
 * tells the engine to skip its measurement, the way an engine with native
 * anchoring does. Every other update (a change above the view, one nothing
 * is known about yet) is measured as before.
 *
 * Finding the element is itself costly in a long note: every point tried
 * costs a hit test of the whole page (about 30 ms at 1 MB in WebKit). The
 * points above the editor's visible top (the window's bars, where the pane
 * is scrolled) can only ever meet what is not the editor, so they are not
 * tried; typing below the element does not move it, so it is not looked
 * for again after typing there.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";

/** How far apart the points tried from the top of the window down are, in pixels (the engine's own step). */
const PROBE_STEP = 5;

/** How long after the last update the place of the element kept still is found again. */
const SETTLE_MS = 400;

/** Whether the engine anchors scrolling itself, so the editing engine never measures. */
function hasNativeAnchoring(): boolean {
  return typeof document === "undefined" || "overflowAnchor" in document.documentElement.style;
}

/**
 * Where in the document the element the editing engine would keep still
 * begins: the first element of the editor, down its middle from the top of
 * the window, whose top is at most 20 pixels above that line (the engine's
 * own search). A change that starts after it cannot move it. 0 when the engine
 * would find none (nothing of the editor on screen): it then moves nothing.
 * Undefined when the element's place in the document is unclear.
 */
export function anchorPosition(view: EditorView): number | undefined {
  const rect = view.dom.getBoundingClientRect();
  const top = Math.max(0, rect.top);
  const x = (rect.left + rect.right) / 2;
  const root = view.root as Document;
  // The engine's points, from the first one the editor can be seen at.
  const visibleTop = visibleTopOf(view.dom);
  const skipped = visibleTop > top + 1 ? Math.ceil((visibleTop - top - 1) / PROBE_STEP) : 0;
  for (let y = top + 1 + skipped * PROBE_STEP; y < Math.min(window.innerHeight, rect.bottom); y += PROBE_STEP) {
    const element = root.elementFromPoint(x, y);
    if (!element || element === view.dom || !view.dom.contains(element)) continue;
    if (element.getBoundingClientRect().top < top - 20) continue;
    try {
      const $at = view.state.doc.resolve(view.posAtDOM(element, 0));
      // From the start of the node it stands in: inside a node drawn by
      // its own view, the engine may not know the element's exact place.
      return $at.depth === 0 ? $at.pos : $at.before($at.depth);
    } catch {
      return undefined;
    }
  }
  return 0;
}

/**
 * The top of the part of `element` that can be seen: below the top edge of
 * every ancestor that clips what overflows it, and of the window.
 */
function visibleTopOf(element: HTMLElement): number {
  let top = 0;
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const { overflowY } = getComputedStyle(parent);
    if (overflowY !== "visible") top = Math.max(top, parent.getBoundingClientRect().top);
  }
  return top;
}

/** The lowest document position a transaction's steps touch, in the document it starts from; undefined if unknown. */
export function firstChangedPosition(tr: Transaction): number | undefined {
  let first = Number.POSITIVE_INFINITY;
  let known = true;
  tr.steps.forEach((step, i) => {
    const back = tr.mapping.slice(0, i).invert();
    const touched: number[] = [];
    step.getMap().forEach((from) => touched.push(from));
    // Steps that change no length (marks, attributes) still name where they act.
    const at = (step as unknown as { from?: unknown; pos?: unknown }).from ?? (step as unknown as { pos?: unknown }).pos;
    if (typeof at === "number") touched.push(at);
    if (touched.length === 0) known = false;
    for (const position of touched) first = Math.min(first, back.map(position, -1));
  });
  return known ? first : undefined;
}

const scrollAnchorKey = new PluginKey("tarnelScrollAnchor");

export function scrollAnchorPlugin(): Plugin {
  /** The anchor's place, by document: measured for one, carried to those made from it. */
  let anchors = new WeakMap<ProseNode, number>();
  /** Whether a transaction of the update being applied changes something at or above the top of the view. */
  let above = false;
  /** Whether a change since the last measurement reached up to the element kept still. */
  let reached = false;
  let view: EditorView | undefined;
  let framePending = false;
  let settleTimer: ReturnType<typeof setTimeout> | undefined;

  const measure = () => {
    framePending = false;
    reached = false;
    if (!view) return;
    anchors = new WeakMap();
    const anchor = anchorPosition(view);
    if (anchor !== undefined) anchors.set(view.state.doc, anchor);
  };
  const measureNextFrame = () => {
    if (framePending || typeof requestAnimationFrame !== "function") return;
    framePending = true;
    requestAnimationFrame(measure);
  };
  const onScroll = () => {
    // What was measured is for another view of the note from now on.
    anchors = new WeakMap();
    measureNextFrame();
  };
  /** Tells the editing engine whether to measure (the property stands for native anchoring). */
  const skipMeasuring = (skip: boolean) => {
    if (!view) return;
    const style = view.dom.style as unknown as Record<string, unknown>;
    if (skip) style.overflowAnchor = "auto";
    else delete style.overflowAnchor;
  };

  return new Plugin({
    key: scrollAnchorKey,
    state: {
      init: () => null,
      apply: (tr, value, oldState, newState) => {
        const anchor = anchors.get(oldState.doc);
        if (anchor !== undefined && tr.docChanged) anchors.set(newState.doc, tr.mapping.map(anchor, 1));
        return value;
      },
    },
    filterTransaction: (tr, state) => {
      if (!view) return true;
      if (tr.docChanged) {
        const anchor = anchors.get(state.doc);
        const first = firstChangedPosition(tr);
        if (anchor === undefined || first === undefined || first <= anchor) above = true;
      }
      skipMeasuring(!above);
      return true;
    },
    view: (editorView) => {
      if (hasNativeAnchoring()) return {};
      view = editorView;
      document.addEventListener("scroll", onScroll, { capture: true, passive: true });
      window.addEventListener("resize", onScroll, { passive: true });
      measureNextFrame();
      return {
        update: () => {
          reached ||= above;
          above = false;
          skipMeasuring(false);
          // The place found is carried through the changes; once typing pauses it is looked for
          // again only where a change reached up to it: what changes below it does not move it.
          if (!reached) return;
          if (settleTimer !== undefined) clearTimeout(settleTimer);
          settleTimer = setTimeout(() => {
            settleTimer = undefined;
            measureNextFrame();
          }, SETTLE_MS);
        },
        destroy: () => {
          if (settleTimer !== undefined) clearTimeout(settleTimer);
          skipMeasuring(false);
          view = undefined;
          document.removeEventListener("scroll", onScroll, { capture: true });
          window.removeEventListener("resize", onScroll);
        },
      };
    },
  });
}

/** The plugin for a kit editor. */
export const keepViewStill = $prose(() => scrollAnchorPlugin());
