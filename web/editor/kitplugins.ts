/**
 * Swaps one of the kit's own editor plugins for a wrapped copy as the
 * editor state is made. The kit adds its plugins without a handle to them,
 * so they are found by their key's name (`key`), numbered per editor.
 */
import { editorStateOptionsCtx, editorStateTimerCtx } from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import type { Plugin } from "@milkdown/kit/prose/state";

export function swappingKitPlugin(timerName: string, key: RegExp, wrap: (plugin: Plugin) => Plugin): MilkdownPlugin {
  return (ctx) => {
    const ready = createTimer(timerName);
    ctx.record(ready);
    ctx.update(editorStateTimerCtx, (timers) => timers.concat(ready));
    return () => {
      ctx.update(editorStateOptionsCtx, (previous) => (stateOptions) => {
        const options = previous(stateOptions);
        const plugins = options.plugins?.map((plugin) =>
          key.test((plugin as unknown as { key?: string }).key ?? "") ? wrap(plugin) : plugin,
        );
        return { ...options, plugins };
      });
      ctx.done(ready);
      return () => {
        ctx.clearTimer(ready);
      };
    };
  };
}
