/**
 * Every syntax-tree pass and node type of the dialect, in registration
 * order. Kept apart from the dialect's editor plugins so that a reader
 * without an editor (a worker, see `reading.ts`) runs the same passes in
 * the same order.
 */

import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { calloutSyntax } from "./callouts";
import { imageSyntax } from "./images";
import { keptOpaqueLayout, keptSyntax } from "./keptsyntax";
import { literalDollarSyntax, opaqueNode, protectUnsupportedMarkdownPass } from "./opaque";
import { tagSyntax } from "./tag";
import { taskStatusSyntax } from "./tasks";
import { temporalSyntax } from "./temporal";
import { wikiLinkSyntax } from "./wikilink";

/** Every pass and node type of the dialect, in registration order. */
export const markdownSyntaxExtensions: readonly MilkdownPlugin[] = [
  ...literalDollarSyntax,
  ...temporalSyntax,
  ...wikiLinkSyntax,
  ...tagSyntax,
  ...taskStatusSyntax,
  ...calloutSyntax,
  ...imageSyntax,
  ...keptSyntax,
  ...protectUnsupportedMarkdownPass,
  ...keptOpaqueLayout,
  opaqueNode,
];
