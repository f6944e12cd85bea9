/**
 * The kit's drawn caret, placed once per frame instead of inside every
 * update, and marked in the document without a walk over it.
 *
 * The drawn caret (the kit's cursor feature) measures where the selection
 * is after each update and each change of the page's selection, which makes
 * the engine lay out the changed note there and then, inside the keystroke:
 * in a long note most of a keystroke's cost in WebKit. Placed in the next
 * animation frame instead, it is still in place before anything is painted,
 * the layout is the one the frame does anyway, and several updates in one
 * frame share it.
 *
 * Its element stands at the document's start as a widget, which the kit
 * makes anew for every state, in a set built over the whole document; here
 * the set is carried from state to state through each change instead, and
 * built anew only when the widget did not stay at the start.
 */

import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { Plugin, type EditorState, type PluginSpec, type PluginView } from "@milkdown/kit/prose/state";
import { DecorationSet, type EditorView } from "@milkdown/kit/prose/view";
import { swappingKitPlugin } from "./kitplugins";

/** The name the drawn caret's plugin is registered under (its key, as the editing engine numbers keys). */
const DRAWN_CARET_KEY = /^prosemirror-virtual-cursor\$\d*$/;

/**
 * One animation frame at a time for a view: what is asked for while one is
 * pending waits for it, and only the first thing asked runs then. The
 * drawn caret's updates and its selection listener do the same (they place
 * the caret where the selection is), so one frame places it once; a change
 * of the page's selection to where the caret was last placed for (the
 * engine putting back the selection it just drew) asks for nothing.
 */
function frameGate(doc: Document): { run(task: () => void): void; selectionMoved(): boolean; cancel(): void } {
  let frame = 0;
  let placedFor: readonly unknown[] | undefined;
  const where = (): readonly unknown[] => {
    const selection = doc.getSelection();
    return selection ? [selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset] : [];
  };
  return {
    run: (task) => {
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        placedFor = where();
        task();
      });
    },
    selectionMoved: () => {
      const now = where();
      return frame !== 0 || !placedFor || now.some((part, i) => part !== placedFor?.[i]);
    },
    cancel: () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
    },
  };
}

/**
 * Makes the plugin's view with the selection listeners it adds to the
 * page run through `gate`; gives the view and what removes them.
 */
function viewWithGatedSelectionListeners(
  make: (view: EditorView) => PluginView,
  view: EditorView,
  gate: ReturnType<typeof frameGate>,
): { inner: PluginView; stop(): void } {
  const doc = view.dom.ownerDocument;
  const gated: EventListener[] = [];
  // The view adds its listener while it is made and removes it when destroyed, by the same function.
  const add = doc.addEventListener.bind(doc);
  doc.addEventListener = ((type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) => {
    if (type !== "selectionchange" || typeof listener !== "function") return listener ? add(type, listener, options) : undefined;
    const wrapped: EventListener = (event) => {
      if (gate.selectionMoved()) gate.run(() => listener(event));
    };
    gated.push(wrapped);
    return add(type, wrapped, options);
  }) as typeof doc.addEventListener;
  let inner: PluginView;
  try {
    inner = make(view);
  } finally {
    delete (doc as { addEventListener?: unknown }).addEventListener;
  }
  return {
    inner,
    stop: () => {
      // The view's own removal, by its function, then finds nothing to remove.
      for (const wrapped of gated.splice(0)) doc.removeEventListener("selectionchange", wrapped);
    },
  };
}

/**
 * The same plugin, with its view's updates and selection listener run in
 * the next animation frame, and its decorations carried through changes.
 */
export function updatedEachFrame(plugin: Plugin): Plugin {
  const makeView = plugin.spec.view;
  const decorate = plugin.spec.props?.decorations;
  if (!makeView || typeof requestAnimationFrame !== "function") return plugin;
  // The kit's own set for a state: the widget at the start, or nothing.
  const build = (state: EditorState): DecorationSet | null => {
    const set = decorate?.call(plugin, state);
    return set instanceof DecorationSet ? set : null;
  };
  const carried: Pick<PluginSpec<DecorationSet | null>, "state" | "props"> = decorate
    ? {
        state: {
          init: (_config, state) => build(state),
          apply: (tr, set, _old, state) => {
            // The kit shows the widget for a plain cursor only.
            if (!(state.selection as { $cursor?: unknown }).$cursor) return null;
            if (!set) return build(state);
            if (!tr.docChanged) return set;
            const mapped = set.map(tr.mapping, tr.doc);
            return mapped.find(0, 0).length > 0 ? mapped : build(state);
          },
        },
        props: { ...plugin.spec.props, decorations: (state) => made.getState(state) ?? null },
      }
    : {};
  const made: Plugin<DecorationSet | null> = new Plugin<DecorationSet | null>({
    ...(plugin.spec as PluginSpec<DecorationSet | null>),
    ...carried,
    view: (view) => {
      const gate = frameGate(view.dom.ownerDocument);
      const { inner, stop } = viewWithGatedSelectionListeners(makeView, view, gate);
      return {
        update: (updated, previous) => {
          gate.run(() => {
            if (!updated.isDestroyed) inner.update?.(updated, previous);
          });
        },
        destroy: () => {
          gate.cancel();
          stop();
          inner.destroy?.();
        },
      };
    },
  });
  return made;
}

/** Swaps the drawn caret's plugin, when the editor has it, for one placed each frame. */
export const drawnCaretEachFrame: MilkdownPlugin = swappingKitPlugin("tarnelDrawnCaretEachFrame", DRAWN_CARET_KEY, updatedEachFrame);
