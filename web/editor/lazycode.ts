/**
 * What the editor kit gets when it imports its code block component or,
 * in its CodeMirror feature, CodeMirror itself (the build points those
 * imports here, scripts/vite-lazy-features.mjs): the same names, with
 * CodeMirror and the component's views in a chunk loaded on first need
 * (codeblocks.ts). The configuration is this module's own, so the kit's
 * features configure code blocks before any of it has loaded.
 *
 * Until the chunk is there, a code block shows as plain preformatted text
 * (marked `data-tarnel-code-pending`); features.ts draws those again once it
 * has loaded, and hosts load it ahead of any note with code blocks, so that
 * only happens to a block typed into a note that had none.
 */

import type { CodeBlockConfig } from "@milkdown/kit/component/code-block";
import type { MilkdownPlugin } from "@milkdown/kit/ctx";
import { codeBlockSchema } from "@milkdown/kit/preset/commonmark";
import type { Node } from "@milkdown/kit/prose/model";
import type { NodeView } from "@milkdown/kit/prose/view";
import { $ctx, $view } from "@milkdown/kit/utils";
import { loadOnce } from "./loadonce";

type CodeBlocks = typeof import("./codeblocks");

let blocks: CodeBlocks | undefined;

/** CodeMirror's basic set-up, for the kit's CodeMirror feature: filled when the chunk loads. */
export const basicSetup: unknown[] = [];
const keys: unknown[] = [];

/**
 * The kit's CodeMirror feature makes its key bindings with
 * `keymap.of(defaultKeymap.concat(indentWithTab))`; the real ones are made
 * in the chunk, so the names here only stand in for that one call.
 */
export const defaultKeymap: unknown[] = [];
export const indentWithTab = {};
export const keymap = { of: (_bindings: unknown): unknown[] => keys };

/** Loads CodeMirror and the code block views once; a failed load is tried again by the next call. */
export const loadCodeBlocks = loadOnce(async () => {
  const module = await import("./codeblocks");
  basicSetup.push(module.basicSetup);
  keys.push(module.codeKeys);
  blocks = module;
});

export function codeBlocksLoaded(): boolean {
  return blocks !== undefined;
}

export const defaultConfig: CodeBlockConfig = {
  extensions: [],
  languages: [],
  expandIcon: "\u2B07",
  searchIcon: "\u{1F50D}",
  clearSearchIcon: "\u232B",
  searchPlaceholder: "Search language",
  noResultText: "No result",
  copyText: "Copy",
  copyIcon: "\u{1F4CB}",
  onCopy: () => {},
  renderLanguage: (language) => language,
  renderPreview: () => null,
  previewToggleButton: (previewOnlyMode) => (previewOnlyMode ? "Edit" : "Hide"),
  previewLabel: "Preview",
  previewLoading: "Loading...",
};

export const codeBlockConfig = $ctx(defaultConfig, "codeBlockConfigCtx");

/** A code block before CodeMirror has loaded: its text, editable, as the schema draws it. */
function pendingBlock(node: Node): NodeView {
  const dom = document.createElement("pre");
  dom.dataset["tarnelCodePending"] = "true";
  const code = document.createElement("code");
  dom.append(code);
  const show = (shown: Node) => {
    const language = String(shown.attrs["language"] ?? "");
    if (language) dom.dataset["language"] = language;
    else delete dom.dataset["language"];
  };
  show(node);
  return {
    dom,
    contentDOM: code,
    update: (next) => {
      if (next.type !== node.type) return false;
      show(next);
      return true;
    },
  };
}

export const codeBlockView = $view(codeBlockSchema.node, (ctx) => {
  let views: ReturnType<CodeBlocks["codeBlockViews"]> | undefined;
  return (node, view, getPos) => {
    if (!blocks) return pendingBlock(node);
    views ??= blocks.codeBlockViews(ctx, codeBlockConfig.key);
    return views(node, view, getPos);
  };
});

export const codeBlockComponent: MilkdownPlugin[] = [codeBlockView, codeBlockConfig].flat();
