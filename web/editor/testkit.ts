/**
 * The editor kit as the editor host configures it, with the dialect
 * registered, for tests and benchmarks that need the real parser and
 * serialiser. It needs a DOM (jsdom in Node) but renders nothing of note:
 * the kit is mounted on a detached element with an empty document.
 */

import type { CrepeBuilder } from "@milkdown/crepe/builder";
import { editorViewCtx, parserCtx, remarkCtx, schemaCtx, serializerCtx, type Editor } from "@milkdown/kit/core";
import type { Node as ProseNode, Schema } from "@milkdown/kit/prose/model";
import { Transform } from "@milkdown/kit/prose/transform";
import type { EditorView } from "@milkdown/kit/prose/view";
import { createWholeSerializer } from "./blockserializer";
import { createMarkdownEditorController, type EditorController, type EditorControllerOptions } from "./controller";
import { registerMarkdownDialect } from "./dialect";
import { createFeatureBuilder } from "./features";
import type { OpeningOptions } from "./opening";

export interface DialectPipeline {
  readonly editor: Editor;
  readonly schema: Schema;
  /** Markdown to the editor's document, through every pass. */
  parse(markdown: string): ProseNode;
  /** The editor's document to Markdown, through the editor's serialiser. */
  serialize(doc: ProseNode): string;
  /** The same through the kit's own serialiser state (marks nested as the editor's), which writes the whole document every time. */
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
  const whole = createWholeSerializer(ctx.get(schemaCtx), ctx.get(remarkCtx));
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

export interface MountedEditor {
  readonly controller: EditorController;
  readonly view: EditorView;
  /** The kit's editor, for its own commands and slices. */
  readonly editor: Editor;
  /** The texts the editor reported, in turn. */
  readonly changes: string[];
  /** The errors it reported once mounted. */
  readonly errors: Error[];
}

const mountedEditors: MountedEditor[] = [];

/**
 * The note in the app's editor, mounted in the page (see `stubEditorPage`);
 * `whole` opens all of it at once rather than screen by screen; `onLinkActivate`
 * hears the links clicked. Ended by `unmountEditors`.
 */
export async function mountEditor(
  value: string,
  { whole = false, opening, onLinkActivate }: { whole?: boolean; opening?: OpeningOptions; onLinkActivate?: EditorControllerOptions["onLinkActivate"] } = {},
): Promise<MountedEditor> {
  const root = document.createElement("div");
  document.body.append(root);
  const changes: string[] = [];
  const errors: Error[] = [];
  let builder: ReturnType<typeof createFeatureBuilder> | undefined;
  const controller = createMarkdownEditorController({
    root,
    value,
    // The drawn caret measures the layout, which jsdom does not have.
    createEngine: (holder, body) => (builder = createFeatureBuilder(holder, body, { virtualCursor: false })),
    onChange: (text) => changes.push(text),
    onError: (error) => errors.push(error),
    ...(onLinkActivate ? { onLinkActivate } : {}),
    ...(whole || opening ? { opening: { ...opening, ...(whole ? { firstScreenLength: Number.MAX_SAFE_INTEGER } : {}) } } : {}),
  });
  await controller.mount();
  if (!builder || errors.length > 0) throw errors[0] ?? new Error("The editor did not mount.");
  // Change reports start in the first turn after mount.
  await new Promise((resolve) => setTimeout(resolve, 0));
  const mounted = { controller, view: builder.editor.ctx.get(editorViewCtx), editor: builder.editor, changes, errors };
  mountedEditors.push(mounted);
  return mounted;
}

/** Ends every editor `mountEditor` mounted and empties the page; the errors they reported. */
export async function unmountEditors(): Promise<Error[]> {
  const ended = mountedEditors.splice(0);
  for (const { controller } of ended) await controller.destroy();
  document.body.replaceChildren();
  return ended.flatMap(({ errors }) => errors);
}

/** A clipboard that keeps what is put on it, as the system's does between a cut and a paste. */
export function fakeClipboard(): DataTransfer & { readonly data: Record<string, string> } {
  const data: Record<string, string> = {};
  const board = {
    data,
    clearData: () => Object.keys(data).forEach((type) => delete data[type]),
    setData: (type: string, value: string) => void (data[type] = value),
    getData: (type: string) => data[type] ?? "",
    get types() {
      return Object.keys(data);
    },
    files: [],
    items: [],
  };
  return board as unknown as DataTransfer & { readonly data: Record<string, string> };
}

/** Fires a clipboard event carrying `board` at the editor, as the page does. */
export function fireClipboardEvent(view: EditorView, type: "copy" | "cut" | "paste", board: DataTransfer): void {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: board });
  view.dom.dispatchEvent(event);
}

/** A node's attributes but the editor's own, which record how the file writes the node, not what it says. */
function own(attrs: Readonly<Record<string, unknown>>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(attrs).filter(([name]) => !name.startsWith("tarnel")));
}

/**
 * A text block's content as runs of text and their marks, with the spaces
 * that open and end it left out, and a run of spaces marked with the
 * marks of the text on both sides of it: Markdown cannot open bold text
 * with a space, so a space at a mark's edge is written outside it, and
 * a space between two bold words reads as bold whichever of them holds it.
 */
function textOf(block: ProseNode): unknown[] {
  const pieces: Array<{ text: string; marks: string[]; node?: ProseNode }> = [];
  block.forEach((child) => {
    if (!child.isText) return pieces.push({ text: "", marks: [], node: child });
    const marks = child.marks.map((mark) => JSON.stringify({ type: mark.type.name, attrs: own(mark.attrs) }));
    for (const text of (child.text ?? "").split(/([ \t]+)/)) if (text !== "") pieces.push({ text, marks });
    return undefined;
  });
  while (pieces[0] && pieces[0].node === undefined && /^[ \t]+$/.test(pieces[0].text)) pieces.shift();
  while (pieces.length > 0 && pieces.at(-1)!.node === undefined && /^[ \t]+$/.test(pieces.at(-1)!.text)) pieces.pop();
  pieces.forEach((piece, k) => {
    if (piece.node || !/^[ \t]+$/.test(piece.text)) return;
    const [before, after] = [pieces[k - 1], pieces[k + 1]];
    // A space between two links is not in either, as two links are not one.
    const both = (before?.marks ?? []).filter((mark) => after?.marks.includes(mark));
    piece.marks = both.filter((mark) => piece.marks.includes(mark) || !mark.startsWith('{"type":"link"'));
  });
  const runs: unknown[] = [];
  let last: { text: string; marks: string[] } | undefined;
  for (const piece of pieces) {
    if (piece.node) {
      runs.push({ type: piece.node.type.name, attrs: own(piece.node.attrs), marks: piece.node.marks.map((mark) => mark.type.name) });
      last = undefined;
    } else if (last && last.marks.join() === piece.marks.join()) last.text += piece.text;
    else runs.push((last = { text: piece.text, marks: [...piece.marks] }));
  }
  return runs;
}

/**
 * What a document says, as a reader of the file sees it: the spaces that
 * open and end a text block's text are not part of it (the file cannot
 * hold them but as character references), nor are the editor's records
 * of how the file writes a node.
 */
export function documentSaying(doc: ProseNode): string {
  const of = (node: ProseNode): unknown => {
    if (node.isText) return { text: node.text };
    const children: unknown[] = [];
    if (node.isTextblock) children.push(...textOf(node));
    else node.forEach((child) => children.push(of(child)));
    // An item of one block does not say whether its blocks are set apart (an item split by Enter keeps the setting).
    const attrs = own(node.attrs);
    if (node.type.name === "list_item" && node.childCount < 2) delete attrs["spread"];
    return { type: node.type.name, attrs, children };
  };
  // The editor's typing area after a last block that is not a paragraph is not in the file.
  const last = doc.lastChild;
  const blocks: ProseNode[] = [];
  doc.forEach((block) => blocks.push(block));
  if (last?.type.name === "paragraph" && last.content.size === 0) blocks.pop();
  return JSON.stringify(blocks.map(of));
}
