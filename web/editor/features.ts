/**
 * The editor kit's features as the product shows them. The host builds its
 * engine from this list; tests and benchmarks take the same list so they
 * measure and check the editor a person uses.
 *
 * Two of them are heavy and most notes never use them: CodeMirror with the
 * kit's code block views, and KaTeX for formulas. The build gives the kit
 * stand-ins for both (lazycode.ts, lazykatex.ts); the note's schema, parsing and
 * writing are the same either way. They are loaded before a note that
 * needs them is first shown (`loadFeaturesFor`, and a check of the parsed
 * document before the view is made), and on the first edit that brings
 * a code block or a formula into a note without them.
 */

import { EditorStateReady, editorStateCtx, editorViewCtx, editorViewTimerCtx } from "@milkdown/kit/core";
import { codeBlockConfig } from "@milkdown/kit/component/code-block";
import { createTimer, type Ctx, type MilkdownPlugin } from "@milkdown/kit/ctx";
import type { Node } from "@milkdown/kit/prose/model";
import { Plugin, type EditorState, type PluginView } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import { CrepeBuilder } from "@milkdown/crepe/builder";
import { blockEdit } from "@milkdown/crepe/feature/block-edit";
import { codeMirror } from "@milkdown/crepe/feature/code-mirror";
import { cursor } from "@milkdown/crepe/feature/cursor";
import { latex } from "@milkdown/crepe/feature/latex";
import { linkTooltip } from "@milkdown/crepe/feature/link-tooltip";
import { placeholder } from "@milkdown/crepe/feature/placeholder";
import { table } from "@milkdown/crepe/feature/table";
import { toolbar } from "@milkdown/crepe/feature/toolbar";
import { FENCE_OPEN_RE } from "./fences";
import { katexLoaded, loadKatex } from "./lazykatex";
import { codeBlocksLoaded, loadCodeBlocks } from "./lazycode";
import { keepFocusInNote } from "./keptfocus";
import { keepLinkTitles } from "./linktitles";
import { cellsSelectedWhole } from "./tablecells";

export interface EditorFeatureOptions {
  /** The kit's drawn caret; benchmarks turn it off to see what it costs. */
  virtualCursor?: boolean;
}

interface Needs {
  code: boolean;
  math: boolean;
}

// A fence on any line, or a display-math fence (the kit shows display math as a code block).
const FENCE_RE = new RegExp(`${FENCE_OPEN_RE.source}|^ {0,3}\\$\\$`, "m");

/**
 * Loads, ahead of showing `text`, the heavy features it will need; undefined
 * when it needs none not yet loaded. `math` is whether the text holds
 * formulas (math.ts). Cheaper than a parse, so it can miss (an indented code
 * block): the editor's own check of the parsed note catches those.
 */
export function loadFeaturesFor(text: string, math: boolean): Promise<void> | undefined {
  return load({ code: FENCE_RE.test(text), math });
}

function load(needs: Needs): Promise<void> | undefined {
  const loads: Promise<void>[] = [];
  if (needs.code && !codeBlocksLoaded()) loads.push(loadCodeBlocks());
  if (needs.math && !katexLoaded()) loads.push(loadKatex());
  return loads.length > 0 ? Promise.all(loads).then(() => undefined) : undefined;
}

/** Which heavy features the nodes of `doc` between `from` and `to` show. */
function needsIn(doc: Node, from: number, to: number): Needs {
  const needs: Needs = { code: false, math: false };
  doc.nodesBetween(from, to, (node) => {
    if (node.type.name === "code_block") {
      needs.code = true;
      if (String(node.attrs["language"] ?? "").toLowerCase() === "latex") needs.math = true;
      return false;
    }
    if (node.type.name === "math_inline") needs.math = true;
    return !needs.code || !needs.math;
  });
  return needs;
}

/** Code blocks shown while CodeMirror was loading are drawn again with it. */
function showLoadedCodeBlocks(ctx: Ctx): void {
  let view;
  try {
    view = ctx.get(editorViewCtx);
  } catch {
    return; // The editor is gone, its code blocks with it.
  }
  redrawPendingCodeBlocks(view);
}

/** How long after a composition ends the view has taken in its text. */
const COMPOSITION_SETTLE_MS = 50;

/**
 * Draws the view's pending code blocks again. Not while an input method
 * composes: drawing the document anew would drop the text being composed,
 * so it waits for the composition to end.
 */
export function redrawPendingCodeBlocks(
  view: Pick<EditorView, "composing" | "dom" | "props" | "setProps" | "isDestroyed">,
): void {
  if (view.isDestroyed || !view.dom.querySelector("pre[data-tarnel-code-pending]")) return;
  if (view.composing) {
    view.dom.addEventListener("compositionend", () => setTimeout(() => redrawPendingCodeBlocks(view), COMPOSITION_SETTLE_MS), {
      once: true,
    });
    return;
  }
  const nodeViews = view.props.nodeViews ?? {};
  const make = nodeViews["code_block"];
  if (!make) return;
  // A new maker for the node type makes the view draw its document anew.
  view.setProps({ nodeViews: { ...nodeViews, code_block: (...args) => make(...args) } });
}

function loadForEditor(ctx: Ctx, needs: Needs): Promise<void> | undefined {
  const codeBefore = codeBlocksLoaded();
  const loading = load(needs);
  if (!loading) return undefined;
  return loading.then(() => {
    if (!codeBefore && codeBlocksLoaded()) showLoadedCodeBlocks(ctx);
  });
}

const featuresReady = createTimer("tarnelEditorFeatures");

/**
 * The kit's popups: the link preview and link editor, the block handle and
 * its menu, the selection toolbar and the formula editor. Each builds its
 * components when the view is made, which costs about as much as the rest
 * of the editor's first start and stays in memory; nothing of them shows
 * before the person does something, and a note only read never needs them.
 */
const DEFERRED_VIEW_KEYS =
  /^(?:LINK_PREVIEW_TOOLTIP|LINK_EDIT_TOOLTIP|MILKDOWN_BLOCK|CREPE_MENU_SLASH|CREPE_TOOLBAR_TOOLTIP|INLINE_LATEX_TOOLTIP)\$\d*$/;

/**
 * What builds the deferred popups: the person reaching the editor. The
 * pointer coming over it is seen before its first move there, which the
 * block handle takes its place from.
 */
const FIRST_USE_EVENTS = ["keydown", "pointerdown", "pointerover", "pointermove"] as const;

const deferredViews = new WeakSet<object>();

interface FirstUse {
  builds: Set<() => void>;
  runAll: () => void;
  stop: () => void;
}

/** Each editor's deferred views wait on one trigger: one set of listeners. */
const firstUses = new WeakMap<EditorView, FirstUse>();

/**
 * Runs `build` when the person first reaches the editor (a key or the
 * pointer in it); gives the cancel operation.
 */
function onFirstUse(view: EditorView, build: () => void): () => void {
  let use = firstUses.get(view);
  if (!use) {
    const builds = new Set<() => void>();
    const runAll = (): void => {
      const waiting = [...builds];
      made.stop();
      for (const run of waiting) run();
    };
    const listener = (event: Event): void => {
      if (event.target instanceof globalThis.Node && view.dom.contains(event.target)) runAll();
    };
    // Ahead of the editor's own handlers, so a first key press or click finds the views in place.
    for (const type of FIRST_USE_EVENTS) document.addEventListener(type, listener, true);
    const made: FirstUse = {
      builds,
      runAll,
      stop: () => {
        for (const type of FIRST_USE_EVENTS) document.removeEventListener(type, listener, true);
        builds.clear();
        if (firstUses.get(view) === made) firstUses.delete(view);
      },
    };
    firstUses.set(view, made);
    use = made;
  }
  const waitingOn = use;
  waitingOn.builds.add(build);
  return () => {
    waitingOn.builds.delete(build);
    if (waitingOn.builds.size === 0) waitingOn.stop();
  };
}

/**
 * A plugin view built when the person first reaches the editor (a key or
 * the pointer in it) or a range is first selected; the editor taking focus
 * at its start does not count.
 * The changes of state it missed reach it as one.
 */
function deferredView(make: (view: EditorView) => PluginView): (view: EditorView) => PluginView {
  return (view) => {
    let real: PluginView | undefined;
    let gone = false;
    let missed: EditorState | undefined;
    const build = (): void => {
      if (real || gone) return;
      cancel();
      real = make(view);
      // As after the view's first change: the popups settle on what the editor shows now.
      const previous = missed ?? view.state;
      missed = undefined;
      real.update?.(view, previous);
    };
    const cancel = onFirstUse(view, build);
    return {
      update(current, previous) {
        if (real) {
          real.update?.(current, previous);
          return;
        }
        missed ??= previous;
        // A range selected by a command rather than by hand shows the toolbar all the same.
        if (!current.state.selection.empty) firstUses.get(current)?.runAll();
      },
      destroy() {
        gone = true;
        cancel();
        real?.destroy?.();
        real = undefined;
      },
    };
  };
}

/** Builds the popups' views on the editor's first use rather than with it. */
function deferPopupViews(plugins: readonly Plugin[]): void {
  for (const plugin of plugins) {
    const spec = plugin.spec;
    const make = spec.view;
    const key = (plugin as unknown as { key?: unknown }).key;
    if (!make || deferredViews.has(spec) || typeof key !== "string" || !DEFERRED_VIEW_KEYS.test(key)) continue;
    deferredViews.add(spec);
    spec.view = deferredView(make);
  }
}

/** The view is made only once the features the first document shows have loaded. */
const loadBeforeView: MilkdownPlugin = (ctx) => {
  ctx.record(featuresReady);
  ctx.update(editorViewTimerCtx, (timers) => timers.concat(featuresReady));
  return async () => {
    await ctx.wait(EditorStateReady);
    const state = ctx.get(editorStateCtx);
    deferPopupViews(state.plugins);
    const doc = state.doc;
    // Without them the note still shows, only plainer: a failed load does not stop the editor.
    await loadForEditor(ctx, needsIn(doc, 0, doc.content.size))?.catch(() => undefined);
    ctx.done(featuresReady);
    return () => {
      ctx.clearTimer(featuresReady);
    };
  };
};

/** An edit that brings in the first code block or formula loads what shows it. */
const loadOnEdit = $prose(
  (ctx) =>
    new Plugin({
      view: () => ({
        update: (view, previous) => {
          if ((codeBlocksLoaded() && katexLoaded()) || view.state.doc === previous.doc) return;
          const before = previous.doc.content;
          const after = view.state.doc.content;
          const start = before.findDiffStart(after);
          if (start === null) return;
          const end = before.findDiffEnd(after)?.b ?? after.size;
          loadForEditor(ctx, needsIn(view.state.doc, Math.min(start, end), Math.max(start, end)))?.catch(() => undefined);
        },
      }),
    }),
);

/** Formula blocks wait for KaTeX instead of showing their source while it loads. */
const previewAfterKatex = (ctx: Ctx): void => {
  ctx.update(codeBlockConfig.key, (config) => ({
    ...config,
    renderPreview: (language, content, applyPreview) => {
      if (katexLoaded() || language.toLowerCase() !== "latex" || content.length === 0) {
        return config.renderPreview(language, content, applyPreview);
      }
      loadKatex().then(
        () => applyPreview(config.renderPreview(language, content, applyPreview) ?? null),
        () => applyPreview(null),
      );
      return undefined;
    },
  }));
};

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
  // After the math feature's own configuration, whose preview this wraps.
  builder.editor.config(previewAfterKatex).use([loadBeforeView, loadOnEdit, keepLinkTitles, keepFocusInNote, cellsSelectedWhole].flat());
  return builder;
}
