/**
 * The product's Markdown dialect as one ordered list of kit extensions, and
 * its registration on a kit editor.
 *
 * The order is the order of the passes at parse time and of the node types
 * in the schema: earlier passes cut tokens out of the text that later ones
 * would otherwise see ("[[Plans #later]]" is a note link, not a tag).
 */

import { InitReady, remarkPluginsCtx, schemaTimerCtx, type Editor } from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import { remarkPreserveEmptyLinePlugin, syncHeadingIdPlugin, syncListOrderPlugin } from "@milkdown/kit/preset/commonmark";
import { keepTableAlignPlugin, wrapInTaskListInputRule } from "@milkdown/kit/preset/gfm";
import "./eventedits";
import { keepListOrder } from "./listorder";
import { readWithinLimitsPlugin } from "./nesting";
import { keepViewStill } from "./scrollanchor";
import { caretClearOfBars } from "./scrollmargin";
import { markdownSyntaxExtensions } from "./syntaxextensions";
import { keepTableAlignment, tablesRepairedWhereChanged } from "./tablekeepers";
import { useTabKeys } from "./tabkeys";
import { fasterTransformers } from "./transformers";
import { drawnCaretEachFrame } from "./virtualcursor";

export { markdownSyntaxExtensions };

/**
 * The math feature's guard turns dollar text that breaks its rule ("$5 and
 * $10") back into plain text before the dialect runs, where the dialect
 * keeps it as a literal dollar atom that writes back its exact source. Its
 * display-math transformer drops each block's place in the text; the
 * dialect's own (`mathBlocksAsCode`) keeps it.
 */
const DISPLACED_KIT_TRANSFORMERS = ["remarkInlineMathGuard", "remarkMathBlock"];

/**
 * Drops kit transformers that are only reachable by their registered name.
 * It runs after every transformer has registered itself and before the
 * schema step builds the processor from the list.
 */
function withoutKitTransformers(names: readonly string[]): MilkdownPlugin {
  const done = createTimer("tarnelKitTransformersRemoved");
  return (ctx) => {
    ctx.record(done);
    ctx.update(schemaTimerCtx, (timers) => timers.concat(done));
    return async () => {
      await ctx.wait(InitReady);
      const options = names.flatMap((name) => (ctx.isInjected(name) ? [ctx.get(name)] : []));
      ctx.update(remarkPluginsCtx, (plugins) => plugins.filter((plugin) => !options.includes(plugin.options)));
      ctx.done(done);
      return () => {
        ctx.clearTimer(done);
      };
    };
  };
}

/**
 * Registers the dialect on a kit editor that already has its presets and
 * features, before it is created: the kit's empty-line placeholder, its
 * task-list input rule and its list numbering over the whole document go
 * (the numbering comes back for the lists a change touched, and so do the
 * table keepers, `tablekeepers.ts`), then the
 * dialect's list follows the kit's own,
 * and the kit's parser and serialiser are swapped for faster equivalents.
 *
 * The kit's heading-id plugin goes too: it walks the whole document after
 * every change and dispatches a second update at open, for ids that
 * nothing here reads (headings are found by their text). In engines
 * without native scroll anchoring, the view is kept still without
 * measuring the whole note on every change (`keepViewStill`), and the
 * kit's drawn caret is placed once per frame (`drawnCaretEachFrame`).
 * The caret is scrolled clear of the page's bars (`caretClearOfBars`).
 * The kit's Tab, four spaces anywhere, gives way to one that writes no
 * bytes the person did not see (`tabkeys.ts`).
 */
export function registerMarkdownDialect(editor: Editor): Editor {
  void editor.remove([
    ...remarkPreserveEmptyLinePlugin,
    wrapInTaskListInputRule,
    syncListOrderPlugin,
    syncHeadingIdPlugin,
    keepTableAlignPlugin,
  ]);
  return useTabKeys(editor)
    .use(keepListOrder)
    .use(keepTableAlignment)
    .use(tablesRepairedWhereChanged)
    .use(keepViewStill)
    .use(drawnCaretEachFrame)
    .use(caretClearOfBars)
    .use(withoutKitTransformers(DISPLACED_KIT_TRANSFORMERS))
    .use(readWithinLimitsPlugin)
    .use([...markdownSyntaxExtensions])
    .use(fasterTransformers);
}
