/**
 * The kit's drawn caret, placed once per frame instead of inside every
 * update.
 *
 * The drawn caret (the kit's cursor feature) measures where the selection
 * is after each update, which makes the engine lay out the changed note
 * there and then, inside the keystroke: in a long note most of a
 * keystroke's cost in WebKit. Placed in the next animation frame instead,
 * it is still in place before anything is painted, the layout is the one
 * the frame does anyway, and several updates in one frame share it.
 */

import { editorStateOptionsCtx, editorStateTimerCtx } from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import { Plugin, type PluginView } from "@milkdown/kit/prose/state";

/** The name the drawn caret's plugin is registered under (its key, as the editing engine numbers keys). */
const DRAWN_CARET_KEY = /^prosemirror-virtual-cursor\$\d*$/;

/** The same plugin, with its view's updates run in the next animation frame. */
export function updatedEachFrame(plugin: Plugin): Plugin {
  const makeView = plugin.spec.view;
  if (!makeView || typeof requestAnimationFrame !== "function") return plugin;
  return new Plugin({
    ...plugin.spec,
    view: (view) => {
      const inner: PluginView = makeView(view);
      let frame = 0;
      return {
        update: (updated, previous) => {
          if (frame !== 0) return;
          frame = requestAnimationFrame(() => {
            frame = 0;
            if (!updated.isDestroyed) inner.update?.(updated, previous);
          });
        },
        destroy: () => {
          if (frame !== 0) cancelAnimationFrame(frame);
          inner.destroy?.();
        },
      };
    },
  });
}

/** Swaps the drawn caret's plugin, when the editor has it, for one placed each frame. */
export const drawnCaretEachFrame: MilkdownPlugin = (ctx) => {
  const ready = createTimer("tarnelDrawnCaretEachFrame");
  ctx.record(ready);
  ctx.update(editorStateTimerCtx, (timers) => timers.concat(ready));
  return () => {
    ctx.update(editorStateOptionsCtx, (previous) => (stateOptions) => {
      const options = previous(stateOptions);
      const plugins = options.plugins?.map((plugin) =>
        DRAWN_CARET_KEY.test((plugin as unknown as { key?: string }).key ?? "") ? updatedEachFrame(plugin) : plugin,
      );
      return { ...options, plugins };
    });
    ctx.done(ready);
    return () => {
      ctx.clearTimer(ready);
    };
  };
};
