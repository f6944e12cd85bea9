/**
 * The editor kit's features as the product shows them. The host builds its
 * engine from this list; tests and benchmarks take the same list so they
 * measure and check the editor a person uses.
 */

import { CrepeBuilder } from "@milkdown/crepe/builder";
import { blockEdit } from "@milkdown/crepe/feature/block-edit";
import { codeMirror } from "@milkdown/crepe/feature/code-mirror";
import { cursor } from "@milkdown/crepe/feature/cursor";
import { latex } from "@milkdown/crepe/feature/latex";
import { linkTooltip } from "@milkdown/crepe/feature/link-tooltip";
import { placeholder } from "@milkdown/crepe/feature/placeholder";
import { table } from "@milkdown/crepe/feature/table";
import { toolbar } from "@milkdown/crepe/feature/toolbar";

export interface EditorFeatureOptions {
  /** The kit's drawn caret; benchmarks turn it off to see what it costs. */
  virtualCursor?: boolean;
}

/** A kit builder on `root` holding `body`, with every feature the editor shows. */
export function createFeatureBuilder(root: HTMLElement, body: string, options: EditorFeatureOptions = {}): CrepeBuilder {
  const builder = new CrepeBuilder({ root, defaultValue: body });
  builder
    .addFeature(cursor, options.virtualCursor === false ? { virtual: false } : {})
    .addFeature(linkTooltip)
    .addFeature(blockEdit, { blockHandle: { getOffset: () => 16 } })
    .addFeature(placeholder, { text: "Write something…", mode: "block" })
    .addFeature(toolbar)
    .addFeature(codeMirror)
    .addFeature(table)
    .addFeature(latex);
  return builder;
}
