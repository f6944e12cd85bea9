/**
 * The editor kit as the editor host configures it, with the dialect
 * registered, for tests and benchmarks that need the real parser and
 * serialiser. It needs a DOM (jsdom in Node) but renders nothing of note:
 * the kit is mounted on a detached element with an empty document.
 */

import type { CrepeBuilder } from "@milkdown/crepe/builder";
import { parserCtx, remarkCtx, schemaCtx, serializerCtx, type Editor } from "@milkdown/kit/core";
import type { Node as ProseNode, Schema } from "@milkdown/kit/prose/model";
import { Transform } from "@milkdown/kit/prose/transform";
import { SerializerState } from "@milkdown/kit/transformer";
import { registerMarkdownDialect } from "./dialect";
import { createFeatureBuilder } from "./features";

export interface DialectPipeline {
  readonly editor: Editor;
  readonly schema: Schema;
  /** Markdown to the editor's document, through every pass. */
  parse(markdown: string): ProseNode;
  /** The editor's document to Markdown, through the editor's serialiser. */
  serialize(doc: ProseNode): string;
  /** The same through the kit's own serialiser, which writes the whole document every time. */
  serializeWhole(doc: ProseNode): string;
  destroy(): Promise<void>;
}

/** The kit builder as the editor host configures it, with the dialect, not yet created. */
export function createDialectBuilder(root: HTMLElement = document.createElement("div"), defaultValue = ""): CrepeBuilder {
  const builder = createFeatureBuilder(root, defaultValue);
  registerMarkdownDialect(builder.editor);
  return builder;
}

/** The kit on `root`: a detached element unless the caller shows the editor somewhere. */
export async function createDialectPipeline(root: HTMLElement = document.createElement("div")): Promise<DialectPipeline> {
  const builder = createDialectBuilder(root);
  await builder.create();
  const ctx = builder.editor.ctx;
  const whole = SerializerState.create(ctx.get(schemaCtx), ctx.get(remarkCtx));
  return {
    editor: builder.editor,
    schema: ctx.get(schemaCtx),
    parse: (markdown) => ctx.get(parserCtx)(markdown),
    serialize: (doc) => ctx.get(serializerCtx)(doc),
    serializeWhole: whole,
    destroy: async () => {
      await builder.destroy();
    },
  };
}

/**
 * An element to mount an editor on, in a scrolling pane over the whole
 * window as the editor host's, above whatever the page shows.
 */
export function scrollingPane(): { readonly root: HTMLElement; readonly scroller: HTMLElement } {
  const scroller = document.createElement("div");
  scroller.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:2147483647;background:Canvas;color:CanvasText";
  const root = document.createElement("div");
  scroller.append(root);
  document.body.append(scroller);
  return { root, scroller };
}

/** The document after the given steps. */
export function edited(doc: ProseNode, edit: (tr: Transform) => void): ProseNode {
  const tr = new Transform(doc);
  edit(tr);
  return tr.doc;
}

/** Document position of the first occurrence of `text` inside one text node. */
export function positionOfText(doc: ProseNode, text: string): number | undefined {
  let found: number | undefined;
  doc.descendants((node, pos) => {
    if (found !== undefined) return false;
    const at = node.isText ? (node.text ?? "").indexOf(text) : -1;
    if (at !== -1) found = pos + at;
    return true;
  });
  return found;
}

/** The kit's code blocks wait to be seen before they draw; jsdom has no observer of that. */
export function stubIntersectionObserver(): void {
  globalThis.IntersectionObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
    takeRecords() {
      return [];
    }
  } as unknown as typeof IntersectionObserver;
}

/** What a whole editor mounted in jsdom reaches for: observers, clipboard and drag events, range geometry. */
export function stubEditorPage(): void {
  stubIntersectionObserver();
  globalThis.ClipboardEvent ??= class extends Event {} as unknown as typeof ClipboardEvent;
  globalThis.DragEvent ??= class extends MouseEvent {} as unknown as typeof DragEvent;
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
