/**
 * Copy as Markdown: a copied selection that holds one of the dialect's
 * atoms (a note link, tag, date token, image, attachment, literal dollar or
 * inline formula) goes to the clipboard with each atom written as its
 * Markdown source, so pasting anywhere reproduces "[[Ann]]" or "#tag"
 * instead of the chip's display text. Other selections are left to the
 * editor kit's own copy.
 *
 * Whole blocks copied or cut from a note carry the note's own text of them
 * (`noteSourceOfSelection`), so that moving them within a note or into
 * another restyles nothing: the clipboard's plain text is that text, and
 * its HTML names it beside what the editor writes the blocks as. A paste
 * of such HTML into a note reads the text as a note's text is read and,
 * when it reads as what was copied, has each block written as its own text
 * from then on (`keepBlockSource`). Anything else on the clipboard, and a
 * part of a block, is pasted as the kit pastes it.
 *
 * A long note's blocks are taken off the text of the parts it was read in
 * (`NoteSource.ownText`), so a copy of all of it costs neither a
 * serialisation nor a reading of what is not drawn. A long copy names only
 * that text, and its HTML is the text itself: a paste of it, and of any long
 * Markdown text that comes without HTML, reads the text once, as the note
 * reads its own, and every block keeps its lines.
 */

import { Fragment, Slice, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, Selection, TextSelection, type EditorState } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { bodyTextOfBlocks, readBlocks } from "./blockrewrite";
import { keepBlockSource } from "./blockserializer";
import { readMarkdown } from "./reading";
import { tokenizeMarkdown } from "./tokenizer";
import type { Definition, ImageReference, LinkReference, Node, Parent, Root } from "mdast";

export const copyAsMarkdownKey = new PluginKey("tarnel-copy-as-markdown");

/** Makes Markdown the clipboard's whole content, as plain text and as Markdown. */
export function putMarkdown(clipboard: DataTransfer, text: string): void {
  clipboard.clearData();
  clipboard.setData("text/plain", text);
  clipboard.setData("text/markdown", text);
}

/** The Markdown an atom stands for, or undefined for any other node. */
export function atomMarkdownSource(node: ProseNode): string | undefined {
  const source: unknown = node.attrs.source;
  if (typeof source === "string") return source;
  if (node.type.name === "math_inline") return `$${String(node.attrs.value ?? "")}$`;
  return undefined;
}

/**
 * The selected text with every atom written as its source, one line per
 * block and no block syntax; undefined for an empty selection or one
 * without atoms.
 */
export function selectionAsMarkdown(doc: ProseNode, from: number, to: number): string | undefined {
  if (from >= to) return undefined;
  let text = "";
  let atomSeen = false;
  doc.nodesBetween(from, to, (node, pos) => {
    if (node.isBlock && pos > from && text !== "" && !text.endsWith("\n")) text += "\n";
    const atom = atomMarkdownSource(node);
    if (atom !== undefined) {
      text += atom;
      atomSeen = true;
      return false;
    }
    if (node.isText) {
      text += (node.text ?? "").slice(Math.max(from, pos) - pos, Math.min(to, pos + node.nodeSize) - pos);
    } else if (node.type.name === "tarnel_opaque") {
      // A block kept verbatim has no text of its own to copy; without its
      // kept source its lines would be missing from the copy.
      text += String(node.attrs.value ?? "");
      return false;
    }
    return true;
  });
  return atomSeen ? text : undefined;
}

/** What the note's own text of a copy is found with: the write-back's texts and the editor's reading and writing. */
export interface NoteSource {
  /** The serialisation the body stands for; the editor's document must write exactly this. */
  readonly baseline: string;
  /** The note's body as in the file, line feeds only. */
  readonly body: string;
  /** The reference definitions the note holds after its body, which its blocks may use beside the body's own. */
  readonly definitions: string;
  /**
   * The note's own text of the editor's top-level blocks `first` to `end`
   * (not included), read off the text they were read from without
   * serialising the note; undefined where it cannot be told so.
   */
  readonly ownText?: (doc: ProseNode, first: number, end: number) => { readonly text: string; readonly before?: string; readonly after?: string } | undefined;
  /** The note's body as the write-back writes the editor's document now, for a copy of all of it. */
  readonly bodyNow?: () => string;
  readonly parse: (markdown: string) => ProseNode;
  /** The document of a syntax tree read as the editor reads (`readMarkdown`), as `parse` builds it from the text. */
  readonly parseTree?: (tree: Root, text: string) => ProseNode;
  readonly serialize: (doc: ProseNode) => string;
}

const noteSources = new WeakMap<EditorView, () => NoteSource | undefined>();

/** How a view lays out the blocks pasted into it (a long run drawn as it comes near the view); as they are where none is set. */
const pasteLayouts = new WeakMap<EditorView, (blocks: readonly ProseNode[]) => ProseNode[]>();

/** Sets how pasted blocks are laid out in the view; the returned function takes it away. */
export function setPasteLayout(view: EditorView, layout: (blocks: readonly ProseNode[]) => ProseNode[]): () => void {
  pasteLayouts.set(view, layout);
  return () => {
    if (pasteLayouts.get(view) === layout) pasteLayouts.delete(view);
  };
}

/** Gives the view's copies their note's own text; `read` answers undefined while the texts are not at hand. */
export function setNoteSource(view: EditorView, read: () => NoteSource | undefined): () => void {
  noteSources.set(view, read);
  return () => {
    if (noteSources.get(view) === read) noteSources.delete(view);
  };
}

/** Above this many characters of body the note's own text is not looked for: it reads the whole note twice. */
const SOURCE_BODY_LIMIT = 512 * 1024;

/**
 * Characters of copied text above which the copy names only the note's own
 * text, not what the editor writes the blocks as, and its HTML is that text
 * alone: writing and rendering every block of a long note takes seconds,
 * and a paste of it needs neither.
 */
export const LONG_COPY_LENGTH = 64 * 1024;

/** The attribute of copied HTML holding the note's own text of the blocks. */
export const SOURCE_ATTRIBUTE = "data-tarnel-markdown";
/** The attribute beside it holding what the editor wrote the same blocks as. */
export const WRITTEN_ATTRIBUTE = "data-tarnel-written";

/**
 * The top-level blocks a selection covers whole, `first` to `end` (not
 * included): it starts at or before the first place for the caret in the
 * one and ends at or after the last in the other.
 */
export function wholeBlocksOf(doc: ProseNode, from: number, to: number): { first: number; end: number } | undefined {
  if (from >= to) return undefined;
  let first = -1;
  let end = -1;
  let offset = 0;
  for (let index = 0; index < doc.childCount; index++) {
    const child = doc.child(index);
    const start = offset;
    offset += child.nodeSize;
    if (offset <= from || start >= to) continue;
    const inside = Selection.findFrom(doc.resolve(start), 1, true);
    const last = Selection.findFrom(doc.resolve(offset), -1, true);
    const head = inside && inside.from <= offset ? inside.from : start;
    const tail = last && last.to >= start ? last.to : offset;
    if (first === -1) {
      if (from > head) return undefined;
      first = index;
    }
    end = index + 1;
    if (offset >= to && to < tail) return undefined;
  }
  return first === -1 ? undefined : { first, end };
}

function docOf(doc: ProseNode, first: number, end: number): ProseNode {
  const blocks: ProseNode[] = [];
  for (let index = first; index < end; index++) blocks.push(doc.child(index));
  return doc.type.create(doc.attrs, blocks);
}

/** The note's own text of a selection of whole blocks, and what the editor writes them as. */
export interface SelectionSource {
  readonly source: string;
  /** What the editor writes the blocks as; none for a long copy (see `LONG_COPY_LENGTH`). */
  readonly written?: string | undefined;
  /** The block before the copied ones and the lines between, where the body's are certain. */
  readonly before?: Neighbour | undefined;
  /** The block after them and the lines between. */
  readonly after?: Neighbour | undefined;
}

/** A block beside copied ones and the lines that set it apart from them in the note. */
export interface Neighbour {
  readonly block: ProseNode;
  readonly gap: string;
}

/**
 * The last copy made with its note's own text: pasted back beside the
 * same blocks (a cut pasted where it was), it is set apart from them as
 * the note set it apart.
 */
let lastCopied: SelectionSource | undefined;

/**
 * The note's own text of the whole blocks a selection covers: the body's
 * lines of them, when the body certainly holds them and they read as the
 * blocks do. Undefined for any other selection.
 */
export function noteSourceOfSelection(state: EditorState, note: NoteSource): SelectionSource | undefined {
  const { doc, selection } = state;
  const range = wholeBlocksOf(doc, selection.from, selection.to);
  if (!range) return undefined;
  // Read off the text the blocks were read from, however long the note is.
  const own = note.ownText?.(doc, range.first, range.end);
  if (own) {
    const above = range.first > 0 ? doc.child(range.first - 1) : undefined;
    const below = range.end < doc.childCount ? doc.child(range.end) : undefined;
    return {
      source: own.text,
      written: own.text.length > LONG_COPY_LENGTH ? undefined : note.serialize(docOf(doc, range.first, range.end)),
      before: above && own.before !== undefined ? { block: above, gap: own.before } : undefined,
      after: below && own.after !== undefined ? { block: below, gap: own.after } : undefined,
    };
  }
  const found = note.body.length > SOURCE_BODY_LIMIT ? undefined : blocksOfNote(state, note, range);
  if (found || !note.bodyNow || range.first !== 0 || range.end !== doc.childCount) return found;
  // All of a note edited since it was read: the body as it is written back now.
  const source = note.bodyNow().replace(/^(?:[ \t]*\n)*/, "").replace(/(?:\n[ \t]*)*$/, "");
  if (source === "") return undefined;
  return { source, written: source.length > LONG_COPY_LENGTH ? undefined : note.serialize(doc) };
}

/** `noteSourceOfSelection` by the note's serialisation matched with its body, for a note short enough. */
function blocksOfNote(state: EditorState, note: NoteSource, range: { first: number; end: number }): SelectionSource | undefined {
  const { doc } = state;
  if (note.serialize(doc) !== note.baseline) return undefined;
  const written = note.serialize(docOf(doc, range.first, range.end));
  const before = range.first === 0 ? [] : readBlocks(note.serialize(docOf(doc, 0, range.first)));
  const selected = readBlocks(written);
  const all = readBlocks(note.baseline);
  if (!before || !selected || !all || selected.length === 0) return undefined;
  const first = before.length;
  // The copied blocks must be where the whole note has them (their reading there may use its definitions).
  if (selected.some((block, k) => all[first + k]?.type !== block.type)) return undefined;
  const found = bodyTextOfBlocks(note.baseline, note.body, first, first + selected.length);
  if (!found) return undefined;
  const above = range.first > 0 ? doc.child(range.first - 1) : undefined;
  const below = range.end < doc.childCount ? doc.child(range.end) : undefined;
  return {
    source: found.text,
    written,
    before: above && found.before !== undefined ? { block: above, gap: found.before } : undefined,
    after: below && found.after !== undefined ? { block: below, gap: found.after } : undefined,
  };
}

/**
 * Writes whole blocks to the clipboard with the note's own text of them, as
 * plain text, as Markdown and named in the HTML; false when the selection
 * is not such. A long copy's HTML is the text alone, as preformatted text.
 */
export function copyWithSource(view: EditorView, clipboard: DataTransfer): boolean {
  const note = noteSources.get(view)?.();
  let found: SelectionSource | undefined;
  try {
    found = note && noteSourceOfSelection(view.state, note);
  } catch {
    // The note's texts could not be read: the copy is the kit's.
    return false;
  }
  if (!found) return false;
  let html: string;
  if (found.written === undefined) {
    const pre = document.createElement("pre");
    pre.setAttribute(SOURCE_ATTRIBUTE, found.source);
    pre.textContent = found.source;
    html = pre.outerHTML;
  } else {
    const { dom } = view.serializeForClipboard(view.state.selection.content());
    const first = dom.firstElementChild;
    if (!first) return false;
    first.setAttribute(SOURCE_ATTRIBUTE, found.source);
    first.setAttribute(WRITTEN_ATTRIBUTE, found.written);
    html = dom.innerHTML;
  }
  lastCopied = found;
  clipboard.clearData();
  clipboard.setData("text/html", html);
  clipboard.setData("text/plain", found.source);
  clipboard.setData("text/markdown", found.source);
  return true;
}

/** The reference definitions of a note: those in its body and those after it. */
const definitionsOfNote = new WeakMap<NoteSource, string>();

function definitionsOf(note: NoteSource): string {
  const known = definitionsOfNote.get(note);
  if (known !== undefined) return known;
  const inBody = note.body.length > SOURCE_BODY_LIMIT ? [] : (readBlocks(note.body) ?? []).filter((block) => block.type === "definition");
  const text = [...inBody.map((block) => note.body.slice(block.from, block.to)), note.definitions.replace(/^\n+/, "")]
    .filter((part) => part !== "")
    .join("\n");
  definitionsOfNote.set(note, text);
  return text;
}

/** A text with the note's definitions after it, as the note's own blocks are read. */
function withDefinitions(text: string, note: NoteSource): string {
  const definitions = definitionsOf(note);
  return definitions === "" ? text : `${text}\n\n${definitions}`;
}

/**
 * What a text reads as, with each reference to a definition it holds read
 * as the link or image it stands for: a reference and the link it is
 * written as elsewhere read the same.
 */
function resolvedReading(text: string): string | undefined {
  let tree: Root;
  try {
    tree = tokenizeMarkdown(text);
  } catch {
    return undefined;
  }
  const definitions = new Map<string, { url: string; title: string | null }>();
  const collect = (node: Node): void => {
    if (node.type === "definition") {
      const definition = node as Definition;
      if (!definitions.has(definition.identifier)) definitions.set(definition.identifier, { url: definition.url, title: definition.title ?? null });
    }
    for (const child of (node as Parent).children ?? []) collect(child);
  };
  collect(tree);
  return JSON.stringify(tree, (key, value: unknown) => {
    if (key === "position") return undefined;
    const reference = value as LinkReference | ImageReference | null;
    if (reference && typeof reference === "object" && (reference.type === "linkReference" || reference.type === "imageReference")) {
      const target = definitions.get(reference.identifier);
      if (!target) return value;
      return reference.type === "linkReference"
        ? { type: "link", title: target.title, url: target.url, children: reference.children }
        : { type: "image", title: target.title, url: target.url, alt: reference.alt ?? null };
    }
    return value;
  });
}

/** Where the line holding an offset starts. */
function lineStart(text: string, offset: number): number {
  return text.lastIndexOf("\n", offset - 1) + 1;
}

/**
 * The blocks of a note's own text from the clipboard's HTML, each given
 * its lines of that text and the lines after it, when the text reads here
 * as what the copy wrote; undefined otherwise.
 */
export function blocksFromSource(html: string, note: NoteSource): ProseNode[] | undefined {
  if (!html.includes(SOURCE_ATTRIBUTE)) return undefined;
  const template = document.createElement("template");
  template.innerHTML = html;
  const marked = template.content.querySelector(`[${SOURCE_ATTRIBUTE}]`);
  const source = marked?.getAttribute(SOURCE_ATTRIBUTE);
  const written = marked?.getAttribute(WRITTEN_ATTRIBUTE);
  if (!source || written === undefined) return undefined;
  // A long copy names only the note's text: its blocks are that text as this note reads it.
  if (written === null) return marked?.textContent === source ? (blocksOfMarkdown(source, note) ?? readBlocksOf(source, note)) : undefined;
  const read = readBuilt(withDefinitions(source, note), note);
  if (!read) return undefined;
  const { doc } = read;
  // Every block read stands for a block of the editor, in turn.
  if (read.blocks.length !== doc.childCount) return undefined;
  const own = read.blocks.filter((block) => block.to <= source.length);
  const count = own.length;
  if (count === 0) return undefined;
  const shown = resolvedReading(withDefinitions(note.serialize(docOf(doc, 0, count)), note));
  if (shown === undefined || shown !== resolvedReading(withDefinitions(written, note))) return undefined;
  return matchedBlocks(source, doc, own, note);
}

/** The syntax tree's block kinds each of the editor's blocks is read from, where that is certain. */
const READ_AS: Readonly<Record<string, readonly string[]>> = {
  paragraph: ["paragraph"],
  heading: ["heading"],
  blockquote: ["blockquote"],
  code_block: ["code"],
  hr: ["thematicBreak"],
  bullet_list: ["list"],
  ordered_list: ["list"],
  table: ["table"],
  tarnel_opaque: ["tarnelOpaque"],
};

/**
 * Markdown text as blocks of this note, each keeping its lines of the text
 * as what it is written as: the text read once, as the note reads its own
 * text, and each block matched with the block of the text at its place
 * (by its kind where that is certain, else by its writing read again).
 */
export function blocksOfMarkdown(source: string, note: NoteSource): ProseNode[] | undefined {
  const read = readBuilt(withDefinitions(source, note), note);
  if (!read) return undefined;
  const { doc } = read;
  if (read.blocks.length !== doc.childCount) return undefined;
  const own = read.blocks.filter((block) => block.to <= source.length);
  return own.length === 0 ? undefined : matchedBlocks(source, doc, own, note);
}

/**
 * The first blocks of `doc`, read from `source`, one for each of `own`, each
 * keeping its lines of the text, when each is certainly the block of the
 * text at its place: of the kind that block is read as, or written as a
 * text read so.
 */
function matchedBlocks(source: string, doc: ProseNode, own: ReadonlyArray<{ readonly type: string; readonly from: number; readonly to: number }>, note: NoteSource): ProseNode[] | undefined {
  for (let index = 0; index < own.length; index++) {
    const block = doc.child(index);
    const type = own[index]?.type ?? "";
    if (READ_AS[block.type.name]?.includes(type)) continue;
    const alone = readBuilt(withDefinitions(note.serialize(docOf(doc, index, index + 1)), note), note)?.blocks;
    if (alone?.[0]?.type !== type) return undefined;
  }
  return keptBlocks(source, doc, own);
}

/** The blocks of a Markdown text as the note reads it, written as the editor writes them: where their own text cannot be kept. */
function readBlocksOf(source: string, note: NoteSource): ProseNode[] | undefined {
  const blocks: ProseNode[] = [];
  note.parse(source).forEach((block) => blocks.push(block));
  return blocks.length > 0 ? blocks : undefined;
}

/**
 * A text's top-level blocks as the editor reads them, with where each
 * stands in the text, and the document built from them: read once where
 * the note can build a document from a tree.
 */
function readBuilt(text: string, note: NoteSource): { blocks: Array<{ type: string; from: number; to: number }>; doc: ProseNode } | undefined {
  if (!note.parseTree) {
    const blocks = readBlocks(text);
    return blocks && { blocks, doc: note.parse(text) };
  }
  let tree: Root;
  try {
    tree = readMarkdown(text);
  } catch {
    return undefined;
  }
  const blocks = tree.children.flatMap((child) => {
    const from = child.position?.start.offset;
    const to = child.position?.end.offset;
    return from === undefined || to === undefined ? [] : [{ type: child.type, from, to }];
  });
  // A block the passes made without a place in the text cannot be matched with its lines.
  if (blocks.length !== tree.children.length) return undefined;
  return { blocks, doc: note.parseTree(tree, text) };
}

/** The first blocks of `doc`, one for each of `own`, each keeping its lines of `source` and the lines after them. */
function keptBlocks(source: string, doc: ProseNode, own: ReadonlyArray<{ readonly from: number; readonly to: number }>): ProseNode[] | undefined {
  const count = own.length;
  const starts = own.map((block, index) => (index === 0 ? 0 : lineStart(source, block.from)));
  const copied = lastCopied?.source === source ? lastCopied : undefined;
  const blocks: ProseNode[] = [];
  for (let index = 0; index < count; index++) {
    const block = doc.child(index);
    // To the end of its last line: spaces there are the block's (a hard break, or nothing).
    const lineEnd = source.indexOf("\n", own[index]!.to);
    const end = lineEnd === -1 ? source.length : lineEnd;
    const next = index + 1 < count ? { block: doc.child(index + 1), gap: source.slice(end, starts[index + 1]) } : undefined;
    const gap = next && /^\n[ \t\n]*$/.test(next.gap) && next.gap.endsWith("\n") ? next : undefined;
    if (next && !gap) return undefined;
    keepBlockSource(block, source.slice(starts[index], end), {
      next: gap ?? (index === count - 1 ? copied?.after : undefined),
      before: index === 0 ? copied?.before : undefined,
    });
    blocks.push(block);
  }
  return blocks;
}

/** A long Markdown text on the clipboard, line feeds only, from its first line that is not blank; undefined for a short one. */
function plainMarkdown(clipboard: DataTransfer): string | undefined {
  const text = clipboard.getData("text/markdown") || clipboard.getData("text/plain");
  if (text.length <= LONG_COPY_LENGTH) return undefined;
  const lines = text.replace(/\r\n?/g, "\n");
  const start = /^(?:[ \t]*\n)*/.exec(lines)?.[0].length ?? 0;
  return lines.slice(start);
}

/**
 * Pastes blocks at the caret: in place of the empty top-level paragraph it
 * is in, or before or after the top-level paragraph it starts or ends;
 * anywhere else, or over a selection, as the kit places a slice.
 */
function pasteBlocks(view: EditorView, pasted: readonly ProseNode[]): void {
  const blocks = pasteLayouts.get(view)?.(pasted) ?? pasted;
  const { tr, selection } = view.state;
  const { $from } = selection;
  const size = blocks.reduce((total, block) => total + block.nodeSize, 0);
  const topTextblock = selection.empty && $from.depth === 1 && $from.parent.isTextblock;
  let at: number | undefined;
  if (topTextblock && $from.parent.content.size === 0) {
    at = $from.before(1);
    tr.replaceWith(at, $from.after(1), blocks);
  } else if (topTextblock && ($from.parentOffset === 0 || $from.parentOffset === $from.parent.content.size)) {
    at = $from.parentOffset === 0 ? $from.before(1) : $from.after(1);
    tr.insert(at, blocks);
  } else {
    tr.replaceSelection(new Slice(Fragment.from(blocks), 0, 0));
  }
  if (at !== undefined) tr.setSelection(TextSelection.near(tr.doc.resolve(at + size), -1));
  view.dispatch(tr.scrollIntoView().setMeta("paste", true).setMeta("uiEvent", "paste"));
}

/** Cuts whole top-level blocks, leaving the caret in an empty paragraph where they were. */
function cutBlocks(view: EditorView): void {
  const { doc, selection, schema, tr } = view.state;
  const range = wholeBlocksOf(doc, selection.from, selection.to);
  const paragraph = schema.nodes.paragraph;
  if (!range || !paragraph) {
    view.dispatch(tr.deleteSelection().scrollIntoView().setMeta("uiEvent", "cut"));
    return;
  }
  let start = 0;
  for (let index = 0; index < range.first; index++) start += doc.child(index).nodeSize;
  let end = start;
  for (let index = range.first; index < range.end; index++) end += doc.child(index).nodeSize;
  tr.replaceWith(start, end, paragraph.create());
  tr.setSelection(TextSelection.create(tr.doc, start + 1));
  view.dispatch(tr.scrollIntoView().setMeta("uiEvent", "cut"));
}

/**
 * Replaces the kit's clipboard text while a copied selection holds an
 * atom, and writes whole blocks with their note's own text on copy and cut
 * and pastes them back as that text.
 */
export function copyAsMarkdownPlugin(): Plugin {
  return new Plugin({
    key: copyAsMarkdownKey,
    props: {
      handleDOMEvents: {
        cut: (view, event) => {
          const clipboard = event.clipboardData;
          if (!clipboard || !view.editable || !copyWithSource(view, clipboard)) return false;
          event.preventDefault();
          cutBlocks(view);
          return true;
        },
        paste: (view, event) => {
          const clipboard = event.clipboardData;
          if (!clipboard || !view.editable || view.state.selection.$from.parent.type.spec.code) return false;
          const note = noteSources.get(view)?.();
          let blocks: ProseNode[] | undefined;
          try {
            const html = clipboard.getData("text/html");
            blocks = note && blocksFromSource(html, note);
            // A long Markdown text with no HTML (from source mode, another editor) is read as the note reads
            // its own text and written as it came, not taken apart through HTML block by block.
            const text = html === "" && note && !blocks ? plainMarkdown(clipboard) : undefined;
            if (text !== undefined) blocks = blocksOfMarkdown(text, note!) ?? readBlocksOf(text, note!);
          } catch {
            // What the clipboard names could not be read here: the paste is the kit's.
            return false;
          }
          if (!blocks) return false;
          event.preventDefault();
          pasteBlocks(view, blocks);
          return true;
        },
        copy: (view, event) => {
          const clipboard = event.clipboardData;
          if (!clipboard) return false;
          if (copyWithSource(view, clipboard)) {
            event.preventDefault();
            return true;
          }
          const { from, to } = view.state.selection;
          const text = selectionAsMarkdown(view.state.doc, from, to);
          if (text === undefined) return false;
          event.preventDefault();
          putMarkdown(clipboard, text);
          return true;
        },
      },
    },
  });
}
