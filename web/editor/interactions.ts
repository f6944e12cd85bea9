/**
 * The editor's own interaction plugins — task items, the callout menu and
 * view, and the "@", "[[" and "#" popups — registered on a kit editor in the
 * one order that decides which of them sees a key first.
 *
 * ProseMirror offers a key-down to the view's own props, then to the state's
 * plugins in array order, and the first that handles it wins. The kit builds
 * that array as: every plugin its features and ours added (in the order they
 * were added once the schema was ready), then its input rules, then one
 * keymap of all its key bindings. Adding ours in one step, after the kit's
 * features, gives: the features' own plugins, the guard of kept-source
 * blocks, the task Enter handler, "[!", "@", "[[", "#", and last the kit's
 * input rules and key bindings.
 */

import { SchemaReady, prosePluginsCtx, schemaCtx } from "@milkdown/kit/core";
import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import type { Plugin } from "@milkdown/kit/prose/state";
import { $inputRule } from "@milkdown/kit/utils";
import { calloutSuggestionsPlugin } from "./calloutmenu";
import { calloutViewPlugin } from "./calloutview";
import { copiedSlicePlugin } from "./copiedslice";
import { copyAsMarkdownPlugin } from "./copymarkdown";
import { dateSuggestionsPlugin, type DateSuggestionOptions } from "./datesuggestions";
import { keptSourceBlocksPlugin } from "./keptblocks";
import { keyOrderPlugin } from "./keyorder";
import { tagSuggestionsPlugin, type TagSuggestionOptions } from "./tagsuggestions";
import { transientSessionsPlugin } from "./sessions";
import { createTaskEnterPlugin, listItemViewPlugin, taskInputRule } from "./taskitems";
import { wikiLinkSuggestionsPlugin, type WikiLinkSuggestionOptions } from "./wikisuggestions";

export interface EditorInteractionOptions {
  readonly date: DateSuggestionOptions;
  readonly wikiLink: WikiLinkSuggestionOptions;
  readonly tag: TagSuggestionOptions;
}

/** The task input rule among the kit's input rules. */
export const taskInputRulePlugin: MilkdownPlugin = $inputRule((ctx) => {
  const bulletList = ctx.get(schemaCtx).nodes.bullet_list;
  if (!bulletList) throw new Error("The editor schema has no bullet_list node type.");
  return taskInputRule(bulletList);
});

/** Adds editor plugins in the given order, all in one step once the schema is ready. */
function inOrder(create: () => Plugin[]): MilkdownPlugin {
  return (ctx) => async () => {
    await ctx.wait(SchemaReady);
    const plugins = create();
    ctx.update(prosePluginsCtx, (existing) => [...existing, ...plugins]);
    return () => {
      ctx.update(prosePluginsCtx, (existing) => existing.filter((plugin) => !plugins.includes(plugin)));
    };
  };
}

/**
 * The interaction plugins in registration order: the guard of kept-source
 * blocks (ahead of everything that acts on typed text), the order of keys
 * that arrive before the click they followed, the edit sessions,
 * the task input rule, the task Enter handler and list-item view, the callout menu
 * and view, the "@", "[[" and "#" popups, copy as Markdown and the trimming
 * of what is copied. Use them
 * after the kit's features.
 */
export function editorInteractionPlugins(options: EditorInteractionOptions): MilkdownPlugin[] {
  return [
    taskInputRulePlugin,
    inOrder(() => [
      keptSourceBlocksPlugin(),
      keyOrderPlugin(),
      transientSessionsPlugin(),
      createTaskEnterPlugin(),
      listItemViewPlugin(),
      calloutSuggestionsPlugin(),
      calloutViewPlugin(),
      dateSuggestionsPlugin(options.date),
      wikiLinkSuggestionsPlugin(options.wikiLink),
      tagSuggestionsPlugin(options.tag),
      copyAsMarkdownPlugin(),
      copiedSlicePlugin(),
    ]),
  ];
}
