/**
 * Opening a note in the editor without waiting for all of it, and drawing
 * only the part of a long note near the reader.
 *
 * The body is cut into parts that read, one by one, as the whole text
 * would (see `notePiecesInside`: a long list or quote is cut between its
 * items or blocks, a long item between its own items, and its parts joined
 * again wherever they meet). The editor is created holding the note's first
 * screen, its first parts, and after them one undrawn stretch standing for
 * every other part: a block with no content of its own, as tall as its text
 * is estimated to be, so the scroll bar stands for the whole note from the
 * first screen. The parts are parsed in short turns of the script thread
 * (and, for long notes, beside the page), and whatever part of an undrawn
 * stretch comes near the view, by scrolling, dragging the scroll bar or a
 * jump (Ctrl+Home, Ctrl+End, Page Up, Page Down), is read at once if it is
 * not yet and drawn in its place: the stretch is split around it. What
 * nobody scrolls to costs neither layout nor drawing. Once scrolling stops,
 * the parts drawn far from the view go back into stretches, each as tall as
 * its blocks measured, so that reading a long note through leaves no more
 * drawn than opening it did; a part stays drawn while anything there is the
 * person's (the caret, the focus, an edit).
 *
 * A part cut inside an item is drawn together with the parts whose last
 * items its list goes into (one a list less deep each, up to three), not
 * with every part before it: the parts between stay undrawn in stretches
 * that stand inside those items, as deep as what they hold goes
 * (`drawChain`), so a jump to the end of an outline under one root item
 * draws about as much as one in any other note. Such stretches are drawn
 * near the view as the others are, but what is drawn inside an item stays
 * drawn, and while a stretch stands inside an item nothing is undrawn.
 *
 * Drawing and undrawing stay out of the undo history, so the kit's change
 * listener ignores them and undo never takes them away; the place on
 * screen of the text the reader sees is kept while a stretch above it is
 * drawn or undrawn.
 *
 * An undrawn stretch is part of the document: the person's selection and
 * edits may span it (deleting across it deletes what it stands for), undo
 * puts it back, and the serialiser writes it as the blocks it stands for.
 * Whatever has to see the note whole asks the opening: `document()` is the
 * editor's document with every stretch replaced by its blocks, edits
 * included; `markdown()` its serialisation. The write-back needs neither:
 * `writtenBody()` is the body with each edit written back onto the text of
 * the parts it is in, so parts nobody changed are never read or written
 * out for it, whether read yet or not. Before a key moves the caret or deletes
 * next to a stretch, the stretch is drawn there. A copy or a cut takes the
 * blocks a stretch stands for without drawing them: the clipboard gets
 * what it would get were they drawn.
 *
 * Parsed notes are kept in an `OpenedNoteCache` by the caller's key (the
 * note's path and file fingerprint) together with their text, so opening
 * the same text again needs no parse at all.
 *
 * Usage, with a kit editor that has its features and the dialect and is
 * not yet created:
 *
 *     const opening = openNoteProgressively(editor, body, { cache, cacheKey });
 *     await editor.create(); // or the kit builder's create()
 *     // first screen shown; the rest follows by itself
 *     await opening.parsed;  // the whole note parsed (not necessarily shown)
 */

import {
  defaultValueCtx,
  editorStateCtx,
  editorStateOptionsCtx,
  editorStateTimerCtx,
  parserCtx,
  remarkCtx,
  schemaCtx,
  serializerCtx,
  type Editor,
} from "@milkdown/kit/core";
import { createTimer, type Ctx, type MilkdownPlugin } from "@milkdown/kit/ctx";
import { Fragment, Mark, Slice, type Node as ProseNode, type Schema } from "@milkdown/kit/prose/model";
import { AllSelection, EditorState, NodeSelection, Plugin, PluginKey, Selection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { Transform } from "@milkdown/kit/prose/transform";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { Parser, RemarkParser } from "@milkdown/kit/transformer";
import { trailingConfig } from "@milkdown/kit/plugin/trailing";
import { $node } from "@milkdown/kit/utils";
import type { Root } from "mdast";
import { forgetChangeAhead, onChangeAhead, prepareChange, type ChangeReach } from "./beforechange";
import { rangeOfFound } from "./foundtext";
import { holdsWords, type HeadingChoice } from "./headings";
import { definedReferenceLabels, readingAsPieceOf } from "./opaque";
import { copyAsMarkdownKey, copyWithSource, putMarkdown, selectionAsMarkdown, setPasteLayout } from "./copymarkdown";
import { isTooHardToRead } from "./nesting";
import { noteEndSelection, noteStartSelection } from "./noteedges";
import {
  holdsNoBlock,
  joinedAttrs,
  joinPieceBlocks,
  joinPieceLayout,
  joinsOnto,
  notePiecesInside,
  PIECE_LENGTH,
  pieceLengthFor,
  pieceReadingText,
  withTightEnd,
  type PieceBlocks,
  type PieceJoin,
} from "./pieces";
import { readMarkdown, withoutPositions } from "./reading";
import { transientSessionsKey } from "./sessions";
import type { Tokenize } from "./tokenizer-pool";
import { treeOfText } from "./tokenizer";
import { writeBackSerialization } from "./writeback";
import { equalEnds, tellEqualEnds } from "../model/text";
import { bodyRangeOfBlocks } from "./blockrewrite";
import { editedBlocksOf } from "./blockserializer";
import { nextTurn } from "./turns";
import { createParser, withPlainTypeTables } from "./transformers";

/**
 * Characters of blocks shown before the editor first paints: about one
 * window of prose; what is left of the window follows in the next turn.
 */
export const FIRST_SCREEN_LENGTH = 3 * 1024;
/** How long one turn of parsing or rebuilding may hold the script thread. */
const TURN_MS = 24;
/** Characters of text sent to a tokenizer worker at a time. */
const TOKENIZE_BATCH_LENGTH = 32 * 1024;
/** Batches given to the tokenizer and not yet answered: enough to keep a few workers busy. */
const TOKENIZE_BATCHES_AHEAD = 6;
/** Drawn at once around the view, in viewport heights above and below it: a page moved by a key lands on drawn text. */
const DRAWN_AT_ONCE_SCREENS = 0.25;
/** Drawn soon after, in viewport heights above and below the view. */
const DRAWN_AROUND_SCREENS = 1.5;
/** How long drawing near the view may hold the script thread at once; the rest follows in the next turn. */
const DRAW_MS = 60;
/**
 * Drawn parts further than this from the view, in viewport heights above
 * or below it, go back into undrawn stretches once scrolling stops: well
 * beyond what is drawn around the view, so nothing is drawn and undrawn by
 * turns.
 */
const UNDRAWN_BEYOND_SCREENS = 4;
/** How long after the last scroll the parts far from the view are undrawn. */
const UNDRAW_AFTER_MS = 600;
/** How long undrawing may hold the script thread at once; the rest follows in a later turn. */
const UNDRAW_MS = 8;
/** Characters of text a part of kept blocks holds at least, as a piece of text does. */
const KEPT_PART_LENGTH = PIECE_LENGTH;
/**
 * Characters of body up to which a note is read whole after its first
 * screen, beside the page. Read, a note's blocks hold some 20 times the
 * memory of its text, and the workers reading it 55–75 MB each: a 50 MB
 * note read through went past 1.5 GB, most of it for blocks nobody
 * scrolled to. A longer note is read only where it is drawn (its undrawn
 * parts stay the text they are cut from, which the engine's find searches
 * as well), and whole only for what needs it whole, a copy of all of it
 * say.
 */
export const READ_AHEAD_LENGTH = 8 * 1024 * 1024;
/** Height in pixels of one character of an undrawn stretch, until drawn text of the note says better. */
let pixelsPerCharacter = 0.6;

/** Parsed notes kept between openings, by the caller's key. */
export interface OpenedNoteCache {
  get(key: string): OpenedNote | undefined;
  set(key: string, note: OpenedNote): void;
}

/** A note as parsed: the body it was parsed from and its top-level blocks. */
export interface OpenedNote {
  readonly body: string;
  readonly schema: Schema;
  readonly blocks: readonly ProseNode[];
  /** The blocks of each piece it was read in, for opening it again in parts as short. */
  readonly pieces?: readonly PieceBlocks[];
  /** The text of each of those pieces, so that a new text of the note opened again from them is read only where it differs. */
  readonly texts?: readonly string[];
}

/**
 * A cache that keeps the notes used last, up to `maxLength` characters of
 * body text in all (a note longer than that is not kept).
 */
export function createOpenedNoteCache(maxLength = 16 * 1024 * 1024): OpenedNoteCache {
  const notes = new Map<string, OpenedNote>();
  let length = 0;
  return {
    get(key) {
      const note = notes.get(key);
      if (note) {
        notes.delete(key);
        notes.set(key, note);
      }
      return note;
    },
    set(key, note) {
      const previous = notes.get(key);
      if (previous) {
        notes.delete(key);
        length -= previous.body.length;
      }
      if (note.body.length > maxLength) return;
      notes.set(key, note);
      length += note.body.length;
      for (const [oldest, kept] of notes) {
        if (length <= maxLength) break;
        notes.delete(oldest);
        length -= kept.body.length;
      }
    },
  };
}

export interface OpeningOptions {
  readonly cache?: OpenedNoteCache;
  /** The note's path and file fingerprint; a kept note is used only when its body is also the same. */
  readonly cacheKey?: string;
  /** Characters of blocks in the first screen; `FIRST_SCREEN_LENGTH` by default. */
  readonly firstScreenLength?: number;
  /**
   * Where in the body the reader is: the first screen is drawn from the
   * part holding this offset on, after an undrawn stretch for the parts
   * before it. The note's start by default.
   */
  readonly firstScreenAt?: number;
  /**
   * Whether parts are drawn as they come near the view (the default);
   * without, only jumps and `showAll` draw them.
   */
  readonly drawNearView?: boolean;
  /**
   * Characters of body up to which the whole note is read after its first
   * screen, unasked; a longer note is read only where it is drawn, or whole
   * when something needs it whole. `READ_AHEAD_LENGTH` by default.
   */
  readonly readAheadLength?: number;
  /**
   * Reads the pieces after the first screen beside the page
   * (`desktopTokenizer()`) into syntax trees with every pass done
   * (`readMarkdown`); the first tree it gives is checked against the
   * editor's own reading, and on any difference or failure the page reads
   * the rest itself.
   */
  readonly tokenize?: Tokenize;
}

/** A note being opened; see the module comment. */
export interface NoteOpening {
  /** Resolves once the whole note is parsed; rejects when the parser throws. */
  readonly parsed: Promise<void>;
  isParsed(): boolean;
  /** Whether every block of the note is drawn: no undrawn stretch is left in the editor's document. */
  isShown(): boolean;
  /** The whole note as the editor holds it, edits included; parses what is left first. */
  document(): ProseNode;
  /**
   * The note's body as its file is to hold it now: the body as opened (or
   * as last given to `replaceBody`) with the edits written back onto the
   * text of the parts they are in, every other part's text as it is. Parts
   * nobody changed are neither read nor written out for it, so the first
   * letter typed into a long note costs about what it costs in a short one.
   */
  writtenBody(): string;
  /** The serialisation of `document()`: every part read and written out for it. */
  markdown(): string;
  /** The serialisation of the note as it was opened (or last given to `replaceBody`), before any edit; every part read for it. */
  baseline(): string;
  /**
   * The note's own text of the top-level nodes `first` to `end` (not
   * included) of the editor's document `doc`, as the body holds them, with
   * the lines that set them apart from their neighbours; read off the
   * parts' text, so nothing of the note is serialised or read for it.
   * Undefined where the nodes are not as the body's parts read them.
   */
  ownText(doc: ProseNode, first: number, end: number): OwnText | undefined;
  /** Draws every block of the note now: for whatever needs the whole note on screen. */
  showAll(): void;
  /**
   * Draws every part that stands undrawn inside an item before a change that
   * reaches it (see `ChangeReach`): what is in an item moves with it, its
   * siblings are taken along or left, and a change over a range acts on every
   * block in it. Nothing is drawn where the change reaches no such part.
   */
  drawInsideItems(reach: ChangeReach): void;
  /**
   * Puts the parts drawn far from the view back into undrawn stretches now,
   * as is done by itself once scrolling stops; true when some are left for
   * a later call.
   */
  undrawFar(): boolean;
  /**
   * Draws the heading `choice` names, reading only the parts whose text
   * may hold it; its place in the document, or undefined where the note
   * has no such heading.
   */
  drawHeading(choice: HeadingChoice): number | undefined;
  /**
   * Makes the note the reading of `body`, a new text of it from outside (the
   * file changed on disk, or a change came by sync), in one change that
   * `prepare` may add to: only the parts whose text differs are read again
   * and put in place, the stretches elsewhere stay undrawn, and the text in
   * view and the caret stay where they are. False, and nothing done, where
   * that cannot be (the note not yet read whole, edits anywhere in it,
   * reference definitions that changed): the caller replaces it whole then.
   */
  replaceBody(body: string, prepare?: (tr: Transaction) => Transaction): boolean;
  /** Reads and shows nothing more: the editor is handed to another note. */
  stop(): void;
  /**
   * How the note was read so far: its pieces, how many of them were built
   * from trees the tokenizer gave, and whether the tokenizer's trees were
   * refused (a failure, or a tree unlike the editor's own reading).
   */
  reading(): { readonly pieces: number; readonly fromTokenizer: number; readonly tokenizerRefused: boolean };
}

/** The blocks of a kept note in another editor's schema; the same nodes in the same one. */
function inSchema(node: ProseNode, schema: Schema): ProseNode {
  if (node.type.schema === schema) return node;
  const marks = node.marks.map((mark: Mark) => schema.mark(mark.type.name, mark.attrs));
  if (node.isText) return schema.text(node.text ?? "", marks);
  const children: ProseNode[] = [];
  node.content.forEach((child) => children.push(inSchema(child, schema)));
  return schema.node(node.type.name, node.attrs, children, marks);
}

/** The name of the undrawn stretch's node type. */
export const UNDRAWN = "tarnel_undrawn";
/** The class of an undrawn stretch's element. */
export const UNDRAWN_CLASS = "tarnel-undrawn";

/**
 * What an undrawn stretch belongs to: one opening of a note. Compared by
 * its number only (the editing engine compares attributes deeply); its
 * parts are found through `stretchParts`.
 */
interface StretchSource {
  readonly id: number;
}

/** The parts of one opening, for its undrawn stretches. */
interface StretchParts {
  /** The blocks of the parts `first` to `end` (not included), read now where they are not yet. */
  blocks(first: number, end: number): readonly ProseNode[];
  /** The characters a part stands for. */
  length(index: number): number;
  /** The height in pixels a part's element is given: what its blocks measured when drawn, else the estimate. */
  height(index: number): number;
  /** The text of a part for the engine's find: its blocks' text once read, its Markdown before. */
  text(index: number): string;
  /** How a part's first block joins the last block of the part before. */
  join(index: number): PieceJoin;
  /** Lists in that a part's first block joins (see `NotePiece.depth`). */
  depth(index: number): number;
  /** The blocks of each of the parts `first` to `end` (not included), as they come before joining. */
  pieces(first: number, end: number): PieceBlocks[];
}

const stretchParts = new WeakMap<StretchSource, StretchParts>();
let sources = 0;

/**
 * Has the editor take in what the page did to its text or selection that it
 * has not heard of yet: a caret placed by a click or a script whose
 * selectionchange is still to come. A change the editor makes now would
 * otherwise put its own older selection back on the page, and the next
 * letter typed would go there. False when the document changed by it.
 */
function catchUp(view: EditorView): boolean {
  const { doc } = view.state;
  // The engine's own reading of the page, as its selectionchange listener does it.
  (view as unknown as { domObserver?: { flush?: () => void } }).domObserver?.flush?.();
  return view.state.doc === doc;
}

function isUndrawn(node: ProseNode | null | undefined): node is ProseNode {
  return node?.type.name === UNDRAWN;
}

/** `isUndrawn` for a node that is there either way. */
function isStretch(node: ProseNode): boolean {
  return node.type.name === UNDRAWN;
}

/** The blocks an undrawn stretch stands for; throws when its opening is gone (nothing is written from it then). */
function blocksOfStretch(node: ProseNode): readonly ProseNode[] {
  return partsOfStretch(node).blocks(node.attrs.first as number, node.attrs.end as number);
}

/** The blocks of each part an undrawn stretch stands for, as they come before joining; throws as `blocksOfStretch` does. */
function piecesOfStretch(node: ProseNode): PieceBlocks[] {
  return partsOfStretch(node).pieces(node.attrs.first as number, node.attrs.end as number);
}

function partsOfStretch(node: ProseNode): StretchParts {
  const parts = stretchParts.get(node.attrs.origin as StretchSource);
  if (!parts) throw new Error("A part of the note is no longer at hand; its text was kept as it was.");
  return parts;
}

/**
 * Whether an editor state is being made. The kit's change listener writes
 * the first document of every new state once, as the text to compare the
 * next with, which nothing here uses; reading every part of a long note for
 * it would hold the first screen back, so undrawn stretches write nothing
 * meanwhile.
 */
let makingState = false;

/** Makes the state with undrawn stretches left unread. */
function makeState<T>(make: () => T): T {
  makingState = true;
  try {
    return make();
  } finally {
    makingState = false;
  }
}

function stretchHeight(length: number): number {
  return Math.max(1, Math.round(length * pixelsPerCharacter));
}

/**
 * A stretch of the note not drawn yet: an atom as tall as its text is
 * estimated to be; written as the blocks it stands for.
 */
export const undrawnNode = $node(UNDRAWN, () => ({
  group: "block",
  atom: true,
  selectable: false,
  draggable: false,
  attrs: { first: { default: 0 }, end: { default: 0 }, length: { default: 0 }, origin: { default: null } },
  parseDOM: [],
  // Its height is set by its view (`undrawnView`): the page's policy refuses style attributes.
  toDOM: () => ["div", { class: UNDRAWN_CLASS, contenteditable: "false", "aria-hidden": "true" }],
  parseMarkdown: { match: () => false, runner: () => undefined },
  toMarkdown: {
    match: (node: ProseNode) => node.type.name === UNDRAWN,
    runner: (state: { next(nodes: Fragment): unknown }, node: ProseNode) => {
      if (!makingState) state.next(Fragment.from(blocksOfStretch(node)));
    },
  },
}));

/** A paste holding fewer characters than this is drawn whole at once. */
const LONG_PASTE_LENGTH = 16 * 1024;
/** Characters of a long paste drawn at each end: where it begins, and where the caret goes after it. */
const PASTE_DRAWN_LENGTH = FIRST_SCREEN_LENGTH;
/** Characters a stretch of pasted blocks stands for at most: each is drawn whole once near the view. */
const PASTED_PART_LENGTH = 4 * PIECE_LENGTH;

/** The characters a block is taken to stand for, for a stretch's estimated height. */
const blockLength = (block: ProseNode): number => block.textContent.length + 1;

/**
 * Blocks to be pasted, laid out as a note is opened: a long run of them
 * keeps its first and last blocks (the caret goes after these), and the
 * ones between stand in undrawn stretches, each drawn once it comes near
 * the view, so that a long paste costs about what opening its text does
 * rather than laying out every block at once. The stretches write and
 * copy as the blocks they stand for; drawing them stays out of the undo
 * history, which takes the paste back whole. Blocks of a short paste, or
 * in a schema without stretches, come back as they are.
 */
export function withPastedStretches(blocks: readonly ProseNode[]): ProseNode[] {
  const type = blocks[0]?.type.schema.nodes[UNDRAWN];
  // Only where a stretch may stand in their place: not among a list's items, say.
  if (!blocks.every((block) => block.type.spec.group?.split(" ").includes("block"))) return [...blocks];
  const lengths = blocks.map(blockLength);
  const total = lengths.reduce((sum, length) => sum + length, 0);
  if (!type || total < LONG_PASTE_LENGTH) return [...blocks];
  let head = 0;
  for (let length = 0; head < blocks.length && length < PASTE_DRAWN_LENGTH; head++) length += lengths[head]!;
  let tail = blocks.length;
  for (let length = 0; tail > head && length < PASTE_DRAWN_LENGTH; ) length += lengths[--tail]!;
  const groups: Array<{ blocks: ProseNode[]; length: number }> = [];
  for (let index = head; index < tail; index++) {
    const last = groups[groups.length - 1];
    if (last && last.length < PASTED_PART_LENGTH) {
      last.blocks.push(blocks[index]!);
      last.length += lengths[index]!;
    } else groups.push({ blocks: [blocks[index]!], length: lengths[index]! });
  }
  if (groups.length === 0) return [...blocks];
  const source: StretchSource = { id: ++sources };
  stretchParts.set(source, {
    blocks: (first, end) => groups.slice(first, end).flatMap((group) => group.blocks),
    pieces: (first, end) => groups.slice(first, end).map((group) => ({ blocks: group.blocks, join: "" })),
    join: () => "",
    depth: () => 0,
    length: (index) => groups[index]?.length ?? 0,
    height: (index) => stretchHeight(groups[index]?.length ?? 0),
    text: (index) => groups[index]?.blocks.map((block) => block.textContent).join("\n") ?? "",
  });
  const stretches = groups.map((group, index) => type.create({ first: index, end: index + 1, length: group.length, origin: source }));
  return [...blocks.slice(0, head), ...stretches, ...blocks.slice(tail)];
}

/** Gives a part's element of an undrawn stretch its height until it is laid out. */
function sizePart(element: HTMLElement, height: number): void {
  element.style.containIntrinsicSize = `auto ${Math.max(1, Math.round(height))}px`;
}

/** Part elements still without their text, and the text each is to hold, from `nextUnfilled` on. */
let unfilled: Array<readonly [HTMLElement, () => string]> = [];
let nextUnfilled = 0;

/**
 * Gives a part's element its text in a later turn, a few milliseconds of
 * them at a time: the first screen is painted without waiting for the
 * text of the rest of the note.
 */
function fillLater(element: HTMLElement, text: () => string): void {
  unfilled.push([element, text]);
  if (unfilled.length - nextUnfilled > 1) return;
  // Taken by an index: shifting the first off a list of tens of thousands moves all the others.
  const fill = () => {
    const started = performance.now();
    while (nextUnfilled < unfilled.length && performance.now() - started < 4) {
      const [waiting, textOf] = unfilled[nextUnfilled++]!;
      waiting.textContent = textOf();
    }
    if (nextUnfilled < unfilled.length) nextTurn(fill);
    else {
      unfilled = [];
      nextUnfilled = 0;
    }
  };
  nextTurn(fill);
}

/**
 * Parts of an undrawn stretch held together in one element that is itself
 * laid out only near the view: the engine's layout of elements laid out
 * only on screen grows with the square of how many stand side by side
 * (6,000 took it 0.6 s, 24,000 took 22 s; in groups of 64, 11 ms).
 */
export const PARTS_IN_GROUP = 64;

/** Sets every part's and group's height of an undrawn stretch's element anew, by its view. */
const resizeStretch = new WeakMap<HTMLElement, () => void>();
/** Gives the elements of an undrawn stretch's parts `first` to `end` (not included) their text and height anew: those parts were read again. */
const refreshStretch = new WeakMap<HTMLElement, (first: number, end: number) => void>();

/**
 * An undrawn stretch on screen: an element for each part, holding the
 * part's text unseen and laid out only when on screen, so that the
 * engine's find finds it (and scrolls to it, which draws it); until then
 * each is as tall as its text is estimated to be. The parts stand in
 * groups of `PARTS_IN_GROUP` by their place in the note, each group as
 * tall as its parts. A stretch made from a part of this one (as one is
 * drawn) keeps its elements.
 */
function undrawnView(initial: ProseNode): { dom: HTMLElement; update: (node: ProseNode) => boolean; ignoreMutation: () => boolean } {
  const dom = document.createElement("div");
  dom.className = UNDRAWN_CLASS;
  dom.contentEditable = "false";
  dom.setAttribute("aria-hidden", "true");
  const source = initial.attrs.origin as StretchSource;
  const parts = stretchParts.get(source);
  let first = initial.attrs.first as number;
  let end = first;
  const groupOf = (index: number) => Math.floor(index / PARTS_IN_GROUP);
  const partLength = (index: number) => parts?.length(index) ?? 0;
  // Measured where the part was drawn before, else estimated from its text.
  const partHeight = (index: number) => parts?.height(index) ?? stretchHeight(partLength(index));
  const partElement = (index: number) => {
    const element = document.createElement("div");
    sizePart(element, partHeight(index));
    if (parts) fillLater(element, () => parts.text(index));
    return element;
  };
  /** Gives the group `group` (of the parts from `first` to `end`) the height of its parts. */
  const sizeGroup = (element: Element | null, group: number) => {
    if (!(element instanceof HTMLElement)) return;
    let height = 0;
    for (let index = Math.max(first, group * PARTS_IN_GROUP); index < Math.min(end, (group + 1) * PARTS_IN_GROUP); index++) {
      height += partHeight(index);
    }
    element.style.containIntrinsicSize = `auto ${height}px`;
  };
  const fit = (node: ProseNode) => {
    const nextFirst = node.attrs.first as number;
    const nextEnd = node.attrs.end as number;
    if (nextFirst >= end || nextEnd <= first) {
      dom.replaceChildren();
      first = end = nextFirst;
    }
    while (first < nextFirst && dom.firstElementChild) {
      const group = dom.firstElementChild;
      group.firstElementChild?.remove();
      if (!group.firstElementChild) group.remove();
      first++;
    }
    while (end > nextEnd && dom.lastElementChild) {
      const group = dom.lastElementChild;
      group.lastElementChild?.remove();
      if (!group.lastElementChild) group.remove();
      end--;
    }
    // Nothing is left only where the stretch was made anew: then no part comes before `first`.
    const empty = first >= end;
    const added: Array<readonly [HTMLElement, number]> = [];
    let group = empty ? null : dom.firstElementChild;
    let number = empty ? -1 : groupOf(first);
    const before: HTMLElement[] = [];
    for (let index = first - 1; index >= nextFirst; index--) {
      if (!group || groupOf(index) !== number) {
        number = groupOf(index);
        group = document.createElement("div");
        added.push([group as HTMLElement, number]);
        before.push(group as HTMLElement);
      }
      group.prepend(partElement(index));
    }
    dom.prepend(...before.reverse());
    // Parts added after join the last group while they belong to it (none is left when it was empty).
    group = dom.lastElementChild;
    number = empty ? -1 : groupOf(end - 1);
    const after: HTMLElement[] = [];
    for (let index = end; index < nextEnd; index++) {
      if (!group || groupOf(index) !== number) {
        number = groupOf(index);
        group = document.createElement("div");
        added.push([group as HTMLElement, number]);
        after.push(group as HTMLElement);
      }
      group.append(partElement(index));
    }
    dom.append(...after);
    first = nextFirst;
    end = nextEnd;
    sizeGroup(dom.firstElementChild, groupOf(first));
    sizeGroup(dom.lastElementChild, groupOf(end - 1));
    for (const [element, at] of added) sizeGroup(element, at);
  };
  resizeStretch.set(dom, () => {
    let index = first;
    for (const group of Array.from(dom.children)) {
      sizeGroup(group, groupOf(index));
      for (const element of Array.from(group.children)) {
        if (element instanceof HTMLElement) sizePart(element, partHeight(index));
        index++;
      }
    }
  });
  refreshStretch.set(dom, (from, to) => {
    let index = first;
    for (const group of Array.from(dom.children)) {
      const groupFirst = index;
      for (const element of Array.from(group.children)) {
        if (element instanceof HTMLElement && index >= from && index < to) {
          sizePart(element, partHeight(index));
          const at = index;
          if (parts) fillLater(element, () => parts.text(at));
        }
        index++;
      }
      if (groupFirst < to && index > from) sizeGroup(group, groupOf(groupFirst));
    }
  });
  fit(initial);
  return {
    dom,
    update: (node) => {
      if (!isUndrawn(node) || node.attrs.origin !== source) return false;
      fit(node);
      return true;
    },
    ignoreMutation: () => true,
  };
}

/** How the part at `index` of a stretch's opening joins the part before it. */
function joinOfPart(stretch: ProseNode, index: number): PieceJoin {
  return stretchParts.get(stretch.attrs.origin as StretchSource)?.join(index) ?? "";
}

/** Lists in that the part at `index` of a stretch's opening joins the part before it. */
function depthOfPart(stretch: ProseNode, index: number): number {
  return stretchParts.get(stretch.attrs.origin as StretchSource)?.depth(index) ?? 0;
}

/**
 * Joins the blocks either side of `pos`, a list or quote cut there between
 * two parts, where the part after it joins the one before (`join`) and the
 * blocks still can (an edit may have made the one before something else).
 */
function joinAcross(tr: Transaction, pos: number, join: PieceJoin, depth = 0): number | undefined {
  if (join === "") return undefined;
  const $pos = tr.doc.resolve(pos);
  const before = $pos.nodeBefore;
  const after = $pos.nodeAfter;
  if (!before || !after || before.type.name === UNDRAWN || after.type.name === UNDRAWN) return undefined;
  if (depth > 0) return joinInside(tr, pos, before, after, join, depth);
  const attrs = joinedAttrs(before, after, join);
  if (!attrs) return;
  const start = pos - before.nodeSize;
  tr.join(pos);
  if (Object.keys(attrs).some((key) => attrs[key] !== before.attrs[key])) tr.setNodeMarkup(start, undefined, attrs, before.marks);
}

/**
 * Joins `after`, the first block of a part cut inside an item, onto the
 * block `before` it, `depth` lists in (see `replaceJoined`).
 */
function joinInside(tr: Transaction, pos: number, before: ProseNode, after: ProseNode, join: PieceJoin, depth: number): number | undefined {
  const joined = joinPieceLayout([{ blocks: [before], join: "" }, { blocks: [after], join, depth }]).blocks;
  if (joined.length !== 1) return undefined;
  return replaceJoined(tr, pos - before.nodeSize, pos + after.nodeSize, before, depth, joined);
}

/**
 * Replaces the range from `start` (where the block `before` starts) to
 * `end` by `content`, which begins with `before` joined with the blocks of
 * parts cut inside its item `depth` lists in. Only what follows the end of
 * the list they go into is replaced, so that what an edit did before it
 * keeps its place in the history; where the steps would make anything else
 * than `content`, the range is replaced by it whole. Returns where the
 * first part's content now starts, when it went in by those steps.
 */
function replaceJoined(tr: Transaction, start: number, end: number, before: ProseNode, depth: number, content: readonly ProseNode[]): number | undefined {
  // The end of the list the first part goes into, and the start of each node on the way there.
  let node = before;
  let at = start;
  const path: number[] = [start];
  let found = true;
  for (let level = 0; level < depth && found; level++) {
    const item = node.lastChild;
    const list = item?.lastChild;
    if (!item || !list) {
      found = false;
      break;
    }
    at += 1 + node.content.size - item.nodeSize;
    path.push(at);
    at += 1 + item.content.size - list.nodeSize;
    path.push(at);
    node = list;
  }
  const fresh = Fragment.from([...content]);
  if (found) {
    const inside = at + 1 + node.content.size;
    const whole = tr.doc.type.create(null, fresh);
    const trial = new Transform(tr.doc);
    try {
      trial.replace(inside, end, whole.slice(inside - start, whole.content.size));
      // The nodes on the way keep their own attributes through the step: they take the joined ones.
      for (const from of path) {
        const now = trial.doc.nodeAt(from);
        const want = whole.nodeAt(from - start);
        if (now && want && !now.sameMarkup(want)) trial.setNodeMarkup(from, undefined, want.attrs, want.marks);
      }
    } catch {
      // Fitted otherwise: the whole range below.
    }
    const size = tr.doc.content.size - (end - start) + fresh.size;
    if (trial.doc.content.size === size && trial.doc.slice(start, start + fresh.size).content.eq(fresh)) {
      for (const step of trial.steps) tr.step(step);
      return inside;
    }
  }
  tr.replaceWith(start, end, fresh);
  return undefined;
}

/** Whether a node is an undrawn stretch or holds one at any depth; kept by node, as nodes never change. */
const holdsUndrawnByNode = new WeakMap<ProseNode, boolean>();
function holdsUndrawn(node: ProseNode): boolean {
  if (isStretch(node)) return true;
  if (node.isTextblock || node.isLeaf) return false;
  let holds = holdsUndrawnByNode.get(node);
  if (holds === undefined) {
    holds = false;
    node.forEach((child) => (holds ||= holdsUndrawn(child)));
    holdsUndrawnByNode.set(node, holds);
  }
  return holds;
}

/** An undrawn stretch in a document, and how many list items it stands in (none at the top level). */
interface PlacedStretch {
  readonly node: ProseNode;
  readonly pos: number;
  readonly level: number;
}

/** Every undrawn stretch of the document in order, looking only into the blocks that hold one. */
function stretchesIn(doc: ProseNode): PlacedStretch[] {
  const found: PlacedStretch[] = [];
  const walk = (node: ProseNode, start: number, level: number) =>
    node.forEach((child, offset) => {
      const at = start + offset;
      if (isStretch(child)) found.push({ node: child, pos: at, level });
      else if (holdsUndrawn(child)) walk(child, at + 1, level + (child.type.name === "list_item" ? 1 : 0));
    });
  walk(doc, 0, 0);
  return found;
}

/** Whether a stretch stands inside a block rather than between the document's own blocks. */
function holdsStretchInside(doc: ProseNode): boolean {
  let inside = false;
  doc.forEach((node) => (inside ||= !isStretch(node) && holdsUndrawn(node)));
  return inside;
}

/** How many list items hold the place `pos`. */
function itemLevel(doc: ProseNode, pos: number): number {
  const $pos = doc.resolve(pos);
  let level = 0;
  for (let depth = 1; depth <= $pos.depth; depth++) if ($pos.node(depth).type.name === "list_item") level++;
  return level;
}

/**
 * The document with every undrawn stretch replaced by the blocks it stands
 * for, and a list or quote cut at a stretch's edge joined again.
 */
function drawnWhole(doc: ProseNode): ProseNode {
  if (!holdsUndrawn(doc)) return doc;
  return doc.copy(Fragment.from(joinedBlocks(doc.content)));
}

/** The blocks of a row of top-level nodes with their stretches replaced by their blocks, joined where they were cut. */
function joinedBlocks(content: Fragment): ProseNode[] {
  const whole: PieceBlocks[] = [];
  rowPieces(content, 0, whole);
  return joinPieceBlocks(whole);
}

/**
 * The nodes of a row `level` list items deep as the pieces they were laid
 * out from (see `drawChain`): a stretch as its parts, a drawn block as a
 * block that joins the one before as the part after a stretch does, a list
 * holding a stretch in an item as the list up to it, what stands after it
 * in the item, and the list's later items joined on again.
 */
function rowPieces(row: Fragment, level: number, out: PieceBlocks[], firstJoin: PieceJoin = "", firstDepth = level): void {
  let joinNext = firstJoin;
  let depthNext = firstDepth;
  row.forEach((node) => {
    if (isStretch(node)) {
      // Part by part: a part cut inside an item goes on the blocks before it as deep as it was cut.
      out.push(...piecesOfStretch(node));
      joinNext = joinOfPart(node, node.attrs.end as number);
      depthNext = depthOfPart(node, node.attrs.end as number);
      return;
    }
    if (!holdsUndrawn(node)) out.push({ blocks: [node], join: joinNext, depth: depthNext });
    else listPieces(node, level, out, joinNext, depthNext);
    joinNext = "";
    depthNext = level;
  });
}

function listPieces(list: ProseNode, level: number, out: PieceBlocks[], join: PieceJoin, depth: number): void {
  let at = -1;
  list.forEach((item, _offset, index) => (at = at < 0 && holdsUndrawn(item) ? index : at));
  const item = at < 0 ? undefined : list.child(at);
  let inner = -1;
  item?.forEach((child, _offset, index) => (inner = inner < 0 && holdsUndrawn(child) ? index : inner));
  if (!LIST_TYPES.has(list.type.name) || !item || item.type.name !== "list_item" || inner < 1) {
    // Laid out otherwise (an edit moved it there): each stretch stands for its blocks where it is.
    out.push({ blocks: [inPlace(list)], join, depth });
    return;
  }
  const items: ProseNode[] = [];
  for (let index = 0; index < at; index++) items.push(list.child(index));
  items.push(item.copy(item.content.cut(0, childOffset(item, inner))));
  out.push({ blocks: [list.copy(Fragment.from(items))], join, depth });
  rowPieces(item.content.cut(childOffset(item, inner)), level + 1, out, "", level + 1);
  if (at + 1 === list.childCount) return;
  const rest = list.copy(list.content.cut(childOffset(list, at + 1)));
  if (holdsUndrawn(rest)) listPieces(rest, level, out, "item", level);
  else out.push({ blocks: [rest], join: "item", depth: level });
}

function childOffset(node: ProseNode, index: number): number {
  let offset = 0;
  for (let i = 0; i < index; i++) offset += node.child(i).nodeSize;
  return offset;
}

/** A block with each stretch inside it replaced by the blocks it stands for, where it stands. */
function inPlace(node: ProseNode): ProseNode {
  if (!holdsUndrawn(node)) return node;
  const children: ProseNode[] = [];
  node.forEach((child) => {
    if (isStretch(child)) children.push(...blocksOfStretch(child));
    else children.push(inPlace(child));
  });
  return node.copy(Fragment.from(children));
}

/**
 * Where two rows of nodes first differ, looking into nodes of the same
 * type whatever their attributes (set again after the replace); null when
 * they are the same.
 */
function looseDiffStart(a: Fragment, b: Fragment, pos: number): number | null {
  for (let index = 0; ; index++) {
    if (index === a.childCount || index === b.childCount) return a.childCount === b.childCount ? null : pos;
    const x = a.child(index);
    const y = b.child(index);
    if (x === y || (x.isText && x.eq(y))) {
      pos += x.nodeSize;
      continue;
    }
    if (x.type !== y.type || x.isText || x.isLeaf || !Mark.sameSet(x.marks, y.marks)) return pos;
    const inner = looseDiffStart(x.content, y.content, pos + 1);
    if (inner !== null) return inner;
    pos += x.nodeSize;
  }
}

/** Where two rows of nodes last differ, seen from their ends, as `looseDiffStart`; null when they are the same. */
function looseDiffEnd(a: Fragment, b: Fragment, posA: number, posB: number): { a: number; b: number } | null {
  for (let indexA = a.childCount, indexB = b.childCount; ; ) {
    if (indexA === 0 || indexB === 0) return indexA === indexB ? null : { a: posA, b: posB };
    const x = a.child(--indexA);
    const y = b.child(--indexB);
    if (x === y || (x.isText && x.eq(y))) {
      posA -= x.nodeSize;
      posB -= y.nodeSize;
      continue;
    }
    if (x.type !== y.type || x.isText || x.isLeaf || !Mark.sameSet(x.marks, y.marks)) return { a: posA, b: posB };
    const inner = looseDiffEnd(x.content, y.content, posA - 1, posB - 1);
    if (inner) return inner;
    posA -= x.nodeSize;
    posB -= y.nodeSize;
  }
}

/** Gives the nodes of the document from `at` on the attributes of those of `want` they stand for. */
function markupAs(transform: Transform, at: number, want: Fragment): void {
  let pos = at;
  want.forEach((child) => {
    const now = transform.doc.nodeAt(pos);
    if (now && now !== child && now.type === child.type && !now.isText) {
      if (!now.sameMarkup(child)) transform.setNodeMarkup(pos, undefined, child.attrs, child.marks);
      markupAs(transform, pos + 1, child.content);
    }
    pos += child.nodeSize;
  });
}

/**
 * Replaces the range from `from` to `to` by `content`, changing only what
 * differs: an edit made before or after the change, also inside the same
 * list, keeps its place in the history. Where the steps would make
 * anything but `content`, the range is replaced whole.
 */
function replaceChanged(tr: Transaction, from: number, to: number, content: readonly ProseNode[]): void {
  const fresh = Fragment.from([...content]);
  const old = tr.doc.slice(from, to).content;
  const start = looseDiffStart(old, fresh, 0);
  if (start === null) return;
  let { a, b } = looseDiffEnd(old, fresh, old.size, fresh.size) ?? { a: old.size, b: fresh.size };
  const overlap = start - Math.min(a, b);
  if (overlap > 0) {
    a += overlap;
    b += overlap;
  }
  const trial = new Transform(tr.doc);
  try {
    trial.replace(from + start, from + a, tr.doc.type.create(null, fresh).slice(start, b));
    markupAs(trial, from, fresh);
  } catch {
    // Fitted otherwise: the whole range below.
  }
  if (trial.doc.content.size === tr.doc.content.size - old.size + fresh.size && trial.doc.slice(from, from + fresh.size).content.eq(fresh)) {
    for (const step of trial.steps) tr.step(step);
    return;
  }
  tr.replaceWith(from, to, fresh);
}

/**
 * The places in the editor's document that a change other than drawing and
 * undrawing touched, as ranges sorted and apart, mapped through every
 * change since. The undo history holds its steps by such places, and a step
 * whose place went into a stretch would be lost: no part holding one is
 * undrawn.
 */
type TouchedRanges = ReadonlyArray<readonly [number, number]>;

const openingKey = new PluginKey<TouchedRanges>("tarnelNoteOpening");

function touchedAfter(tr: Transaction, touched: TouchedRanges): TouchedRanges {
  if (!tr.docChanged) return touched;
  const { mapping } = tr;
  const ranges: Array<[number, number]> = touched.map(([from, to]) => [mapping.map(from, -1), mapping.map(to, 1)]);
  if (tr.getMeta(openingKey) !== true) {
    tr.steps.forEach((step, index) => {
      const after = mapping.slice(index + 1);
      step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => ranges.push([after.map(newStart, -1), after.map(newEnd, 1)]));
      // Steps that move nothing (marks, attributes) name their place themselves.
      const { from, to, pos } = step as unknown as { from?: unknown; to?: unknown; pos?: unknown };
      const onward = mapping.slice(index);
      if (typeof from === "number" && typeof to === "number") ranges.push([onward.map(from, -1), onward.map(to, 1)]);
      if (typeof pos === "number") ranges.push([onward.map(pos, -1), onward.map(pos + 1, 1)]);
    });
  }
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: Array<[number, number]> = [];
  for (const range of ranges) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([range[0], range[1]]);
  }
  return merged;
}

/** What an opening does with the editor's view while it reads and draws its note. */
interface OpeningHooks {
  /** Whether the key was taken (a jump); runs before the key bindings do. */
  keydown(event: KeyboardEvent): boolean;
  attach(view: EditorView): void;
  detach(): void;
}

/** An opening not yet tied to an editor; `begin` ties it and gives the first document and the hooks. */
interface PendingOpening {
  readonly opening: NoteOpening;
  begin(ctx: Ctx, schema: Schema): { doc: ProseNode; hooks: OpeningHooks };
}

/**
 * The one plugin through which the openings of an editor's notes, one
 * after the other, meet its view: the plugin stays for the editor's life
 * (so a new note changes nothing of the editor's plugins), the opening in
 * it changes.
 */
interface OpeningSlot {
  current: OpeningHooks | undefined;
  view: EditorView | undefined;
}

const slots = new WeakMap<Editor, OpeningSlot>();

/**
 * Has `kept`, a block left in the document in place of `read` (the same
 * content), stand for what `read` stands for among the parts as read.
 */
function adoptPlacesOf(
  blockPlaces: WeakMap<ProseNode, unknown>,
  childPlaces: WeakMap<ProseNode, unknown>,
  kept: ProseNode,
  read: ProseNode,
): void {
  // What `kept` stood for before (a block of a part read again) it no longer does.
  const place = blockPlaces.get(read);
  if (place) blockPlaces.set(kept, place);
  else blockPlaces.delete(kept);
  if (!JOINED_TYPES.has(read.type.name) || kept.childCount !== read.childCount) return;
  read.forEach((child, _offset, index) => {
    const childPlace = childPlaces.get(child);
    const keptChild = kept.child(index);
    if (keptChild === child) return;
    if (childPlace) childPlaces.set(keptChild, childPlace);
    else childPlaces.delete(keptChild);
  });
}

/** Whether an undrawn stretch stands between `from` and `to`, at any depth. */
function holdsStretch(doc: ProseNode, from: number, to: number): boolean {
  let found = false;
  doc.nodesBetween(from, to, (node) => {
    found ||= isUndrawn(node);
    return !found && holdsUndrawn(node);
  });
  return found;
}

/**
 * A position of the editor's document in `whole`, the document with every
 * stretch replaced by its blocks (`drawnWhole`). Joining keeps the drawn
 * blocks and the items of joined lists as they are, so the position is
 * found by the block or item that holds it.
 */
function positionInWhole(doc: ProseNode, whole: ProseNode, pos: number): number {
  if (whole === doc) return pos;
  const $pos = doc.resolve(pos);
  const offsetOf = (node: ProseNode, depth: number): number | undefined => {
    let found: number | undefined;
    whole.forEach((child, at) => {
      if (found !== undefined) return;
      if (depth === 1 && child === node) found = at;
      if (depth === 2) child.forEach((inner, innerAt) => (found ??= inner === node ? at + 1 + innerAt : undefined));
    });
    return found;
  };
  // Inside a list that a part cut inside an item went into, the list and its last items are made
  // anew in `whole`: the deepest block or item holding the position that is still the same node.
  if ($pos.depth > 2) {
    const holders = new Set<ProseNode>();
    for (let depth = 3; depth <= $pos.depth; depth++) holders.add($pos.node(depth));
    let deepest: { depth: number; at: number } | undefined;
    whole.descendants((node, at) => {
      if (!holders.has(node)) return true;
      for (let depth = $pos.depth; depth >= 3; depth--) {
        if ($pos.node(depth) === node && (deepest?.depth ?? 0) < depth) deepest = { depth, at };
      }
      return true;
    });
    if (deepest) return deepest.at + pos - $pos.before(deepest.depth);
  }
  for (let depth = Math.min($pos.depth, 2); depth >= 1; depth--) {
    const at = offsetOf($pos.node(depth), depth);
    if (at !== undefined) return at + pos - $pos.before(depth);
  }
  // Between top-level blocks: by the block after it, or before it.
  const after = $pos.nodeAfter && !isUndrawn($pos.nodeAfter) ? offsetOf($pos.nodeAfter, 1) : undefined;
  if (after !== undefined) return after;
  const before = $pos.nodeBefore && !isUndrawn($pos.nodeBefore) ? offsetOf($pos.nodeBefore, 1) : undefined;
  if (before !== undefined) return before + $pos.nodeBefore!.nodeSize;
  return pos === 0 ? 0 : whole.content.size;
}

/**
 * The opening's part of the keys and the clipboard, ahead of every other
 * plugin. A copied or cut slice has its stretches replaced by their blocks
 * before it is written to the clipboard; where the editor writes copies
 * that hold atoms as Markdown (`copyAsMarkdownPlugin`), such a copy is
 * written here from the whole note, as it would be from the note drawn.
 */
function slotEventsPlugin(slot: OpeningSlot): Plugin {
  return new Plugin({
    props: {
      handleDOMEvents: {
        keydown: (_view, event) => slot.current?.keydown(event) ?? false,
        // What is pasted or dropped replaces the selection's blocks; a moved drop takes away the selection.
        paste: (view) => {
          prepareChange(view, "range");
          return false;
        },
        drop: (view) => {
          prepareChange(view, "range");
          return false;
        },
        copy: (view, event) => {
          const clipboard = event.clipboardData;
          const { doc, selection } = view.state;
          if (!clipboard || selection.empty || !copyAsMarkdownKey.get(view.state)) return false;
          if (!holdsStretch(doc, selection.from, selection.to)) return false;
          // Whole blocks go as the note's own text, read off the parts without drawing them.
          if (copyWithSource(view, clipboard)) {
            event.preventDefault();
            return true;
          }
          const whole = drawnWhole(doc);
          const text = selectionAsMarkdown(whole, positionInWhole(doc, whole, selection.from), positionInWhole(doc, whole, selection.to));
          if (text === undefined) return false;
          event.preventDefault();
          putMarkdown(clipboard, text);
          return true;
        },
      },
      transformPasted: (slice) => {
        const blocks: ProseNode[] = [];
        slice.content.forEach((node) => blocks.push(node));
        const laidOut = withPastedStretches(blocks);
        return laidOut.length === blocks.length ? slice : new Slice(Fragment.from(laidOut), slice.openStart, slice.openEnd);
      },
      transformCopied: (slice) => {
        let undrawn = false;
        slice.content.forEach((node) => (undrawn ||= holdsUndrawn(node)));
        if (!undrawn) return slice;
        return new Slice(Fragment.from(joinedBlocks(slice.content)), slice.openStart, slice.openEnd);
      },
    },
  });
}

/** The rest of the slot, after every other plugin: its state starts last (see `makingState`). */
function slotPlugin(slot: OpeningSlot): Plugin {
  return new Plugin({
    key: openingKey,
    state: {
      init: (): TouchedRanges => {
        makingState = false;
        return [];
      },
      apply: (tr, touched: TouchedRanges) => touchedAfter(tr, touched),
    },
    props: {
      nodeViews: { [UNDRAWN]: undrawnView },
    },
    view: (editorView) => {
      slot.view = editorView;
      slot.current?.attach(editorView);
      const forgetLayout = setPasteLayout(editorView, withPastedStretches);
      return {
        destroy: () => {
          forgetLayout();
          slot.current?.detach();
          slot.view = undefined;
        },
      };
    },
  });
}

/**
 * Prepares the editor, before its creation, to open `body` progressively.
 * The kit's default value is replaced: the opening gives the first document.
 */
export function openNoteProgressively(editor: Editor, body: string, options: OpeningOptions = {}): NoteOpening {
  // The plugin and the configuration below stay with the editor for as long
  // as it is kept, through the notes opened in it later: once begun, this
  // note's opening (its text, its parts, its controller's callbacks) must
  // not stay reachable from them.
  let pending: PendingOpening | undefined = prepareOpening(body, options);
  const { opening } = pending;
  const ready = createTimer("tarnelNoteOpening");
  const plugin: MilkdownPlugin = (pluginCtx) => {
    pluginCtx.record(ready);
    pluginCtx.update(editorStateTimerCtx, (timers) => timers.concat(ready));
    return async () => {
      pluginCtx.update(editorStateOptionsCtx, (previous) => (stateOptions) => {
        const options = previous(stateOptions);
        const begun = pending;
        if (!begun) throw new Error("The editor's first document was made twice.");
        pending = undefined;
        const { doc, hooks } = begun.begin(pluginCtx, options.schema ?? pluginCtx.get(schemaCtx));
        const slot: OpeningSlot = { current: hooks, view: undefined };
        slots.set(editor, slot);
        // The kit makes the state right after this, in the same task; the slot plugin, the last
        // one, ends the making as its state starts.
        makingState = true;
        queueMicrotask(() => (makingState = false));
        return {
          ...options,
          doc,
          selection: noteStartSelection(doc),
          plugins: [slotEventsPlugin(slot), ...(options.plugins ?? []), slotPlugin(slot)],
        };
      });
      pluginCtx.done(ready);
      return () => {
        pluginCtx.clearTimer(ready);
      };
    };
  };
  // The kit's own first parse then has nothing to do.
  editor
    .config((configCtx) => {
      configCtx.set(defaultValueCtx, "");
      // A stretch still to draw is not the note's end: an empty paragraph put
      // after it would stay below the last line once the stretch is drawn, and
      // Ctrl+End would land there instead of on the note's last words.
      if (configCtx.isInjected(trailingConfig.key))
        configCtx.update(trailingConfig.key, (config) => ({
          ...config,
          shouldAppend: (last, state) => !isUndrawn(last) && config.shouldAppend(last, state),
        }));
    })
    .use(undrawnNode)
    .use(plugin);
  return opening;
}
/**
 * Opens `body` progressively in an editor created by `openNoteProgressively`
 * for another note. The editor gets a new state: every plugin's state
 * starts anew (no undo history, edit sessions or open popup of the note
 * before stays), while the plugins themselves and their views stay, only
 * updated: making the kit's menus and toolbars anew costs more than the
 * note's first screen.
 */
export function openNoteInEditor(editor: Editor, body: string, options: OpeningOptions = {}): NoteOpening {
  const slot = slots.get(editor);
  const view = slot?.view;
  if (!slot || !view) throw new Error("The editor was not made for opening notes.");
  const pending = prepareOpening(body, options);
  const { ctx } = editor;
  const { doc, hooks } = pending.begin(ctx, ctx.get(schemaCtx));
  slot.current?.detach();
  slot.current = hooks;
  newState(ctx, view, doc);
  hooks.attach(view);
  return pending.opening;
}

/**
 * Empties an editor made by `openNoteProgressively` the same way, its
 * opening stopped: for keeping it while no note is in it. Done while the
 * note is still on screen, its layout is not worked out again. Returns the
 * empty document.
 */
export function clearEditor(editor: Editor): ProseNode {
  const slot = slots.get(editor);
  const view = slot?.view;
  if (!slot || !view) throw new Error("The editor was not made for opening notes.");
  slot.current?.detach();
  slot.current = undefined;
  const { schema } = view.state;
  newState(editor.ctx, view, schema.topNodeType.createAndFill() ?? schema.topNodeType.create());
  // The kit's change listener may still hold a change of the note before, to serialise and
  // report once typing pauses (a new state does not cancel it). A change of the empty document
  // takes its place: the report, if one comes, is of this document, and costs nothing.
  const empty = view.state.doc;
  view.dispatch(view.state.tr.replaceWith(0, empty.content.size, empty.content));
  return view.state.doc;
}

function newState(ctx: Ctx, view: EditorView, doc: ProseNode): void {
  const previous = view.state;
  const state = makeState(() => EditorState.create({ schema: doc.type.schema, doc, selection: noteStartSelection(doc), plugins: previous.plugins }));
  // The same plugins in the same configuration, so the view sees no change of plugins (it would
  // destroy every plugin view and make it again). Where this has no effect, the views are made anew.
  (state as unknown as { config: unknown }).config = (previous as unknown as { config: unknown }).config;
  ctx.set(editorStateCtx, state);
  // A new document is no edit of the one before: the view's correction for text changed above the
  // screen would scroll the page by however far the old document's top element moved, and a long
  // note would open scrolled down past its title.
  const scroller = view.dom.ownerDocument.scrollingElement;
  const top = scroller?.scrollTop;
  view.updateState(state);
  if (scroller && top !== undefined && scroller.scrollTop !== top) scroller.scrollTop = top;
}

/** A stretch of the note: a piece of its body, or blocks kept from an earlier parse; its blocks once read. */
interface Part {
  readonly text: string | undefined;
  /** How its first block joins the last block of the part before. */
  readonly join: PieceJoin;
  /** Whether its last definition stands right above the next part's (see `NotePiece.tight`). */
  readonly tight?: boolean;
  /** Lists in that its first block joins, and the indentation its lines are read without (see `NotePiece.depth`). */
  readonly depth?: number;
  readonly indent?: number;
  readonly kept: readonly ProseNode[] | undefined;
  /** Characters of text it stands for, for the estimate of its height. */
  readonly length: number;
  blocks: readonly ProseNode[] | undefined;
}

/** A character reference in Markdown: the text it stands for is not in the Markdown's own letters. */
const CHARACTER_REFERENCE = /&(?:#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});/;

/** The blocks that pieces cut inside them are joined into again. */
const JOINED_TYPES = new Set(["bullet_list", "ordered_list", "blockquote"]);
/** The lists a part cut inside an item goes into. */
const LIST_TYPES = new Set(["bullet_list", "ordered_list"]);

/** Kept blocks in parts of about a piece's length: the pieces they were read in, where known. */
function keptParts(note: OpenedNote): Part[] {
  if (note.pieces && note.pieces.length > 0) {
    const { texts } = note;
    return note.pieces.map(({ blocks, join, depth }, index) => ({
      text: texts?.length === note.pieces?.length ? texts?.[index] : undefined,
      join,
      depth,
      kept: blocks,
      length: blocks.reduce((sum, block) => sum + block.nodeSize, 0),
      blocks: undefined,
    }));
  }
  const { blocks } = note;
  const parts: Part[] = [];
  let run: ProseNode[] = [];
  let length = 0;
  for (const block of blocks) {
    run.push(block);
    length += block.nodeSize;
    if (length >= KEPT_PART_LENGTH) {
      parts.push({ text: undefined, join: "", kept: run, length, blocks: undefined });
      run = [];
      length = 0;
    }
  }
  if (run.length > 0 || parts.length === 0) parts.push({ text: undefined, join: "", kept: run, length, blocks: undefined });
  return parts;
}

/** The element the editor scrolls in: its nearest ancestor that scrolls, or the page's own scroller. */
export function scrollerOf(view: EditorView): Element {
  const page = view.dom.ownerDocument;
  for (let element = view.dom.parentElement; element && element !== page.body; element = element.parentElement) {
    const overflow = getComputedStyle(element).overflowY;
    if (overflow === "auto" || overflow === "scroll") return element;
  }
  return page.scrollingElement ?? page.documentElement;
}

/** The part of the window the scroller shows, in window coordinates. */
function visibleBand(scroller: Element): { readonly top: number; readonly bottom: number } {
  const page = scroller.ownerDocument;
  const height = window.innerHeight || page.documentElement.clientHeight;
  if (scroller === page.scrollingElement || scroller === page.documentElement) return { top: 0, bottom: height };
  const rect = scroller.getBoundingClientRect();
  return { top: Math.max(0, rect.top), bottom: Math.min(height, rect.bottom) };
}

/** Where a block is to be on screen after a drawing: its position in the document drawn, and its top. */
interface Anchor {
  readonly pos: number;
  readonly top: number;
}

/** Parts `first` to `end` (not included) of the undrawn stretch at `pos` to draw. */
interface DrawRequest {
  readonly pos: number;
  readonly node: ProseNode;
  readonly first: number;
  readonly end: number;
}

/**
 * Text selected in one part of an undrawn stretch: the stretch's place, the
 * part, its element, the text and how many of the same text come before it
 * in the part's words.
 */
interface FoundInStretch {
  readonly pos: number;
  readonly part: number;
  readonly element: Element;
  readonly text: string;
  readonly ordinal: number;
}

/**
 * What the engine's find selected in an undrawn part, while the page or the
 * editor is without the focus (the find bar has it; the editor keeps the
 * page's focus meanwhile): nothing else selects there.
 */
function foundInStretch(view: EditorView): FoundInStretch | undefined {
  if (view.hasFocus() && view.dom.ownerDocument.hasFocus()) return undefined;
  const selection = view.dom.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return undefined;
  const range = selection.getRangeAt(0);
  const partOf = (node: Node) => (node instanceof Element ? node : node.parentElement)?.closest(`.${UNDRAWN_CLASS} > div > div`);
  const element = partOf(range.startContainer);
  const stretchElement = element?.parentElement?.parentElement;
  if (!element || !stretchElement || element !== partOf(range.endContainer) || !view.dom.contains(element)) return undefined;
  let pos = -1;
  let part = -1;
  stretchesIn(view.state.doc).forEach(({ node, pos: at }) => {
    if (pos >= 0 || view.nodeDOM(at) !== stretchElement) return;
    pos = at;
    part = node.attrs.first as number;
  });
  if (pos < 0) return undefined;
  found: for (const group of Array.from(stretchElement.children)) {
    for (const child of Array.from(group.children)) {
      if (child === element) break found;
      part++;
    }
  }
  const text = range.toString();
  const before = view.dom.ownerDocument.createRange();
  before.setStart(element, 0);
  before.setEnd(range.startContainer, range.startOffset);
  const at = before.toString().length;
  const words = element.textContent ?? "";
  let ordinal = 0;
  for (let index = words.indexOf(text); index >= 0 && index < at; index = words.indexOf(text, index + 1)) ordinal++;
  return { pos, part, element, text, ordinal };
}

/** One of the texts a written body is joined from; `at` where it is the body's own text, from there on. */
interface WrittenSegment {
  readonly text: string;
  readonly at?: number;
}

/**
 * Where two bodies written from the same body differ, as `equalEnds` finds
 * it, from their segments: a stretch where both are the body's own text
 * from the same place on is equal without a look at it, as is a segment
 * that is the same string on both sides; only what is left between is
 * compared. Undefined where that leaves the answer open (one side's
 * stretch is all in the other's).
 */
function endsOfSegments(
  a: string,
  aSegments: readonly WrittenSegment[],
  b: string,
  bSegments: readonly WrittenSegment[],
): { head: number; tail: number } | undefined {
  /** How far from the start (or, `backwards`, the end) both are known to be equal. */
  const known = (backwards: boolean, limit: number): number => {
    const segmentAt = (segments: readonly WrittenSegment[], k: number) => segments[backwards ? segments.length - 1 - k : k];
    let i = 0;
    let j = 0;
    let inA = 0;
    let inB = 0;
    let equal = 0;
    for (;;) {
      const x = segmentAt(aSegments, i);
      const y = segmentAt(bSegments, j);
      if (!x || !y) return Math.min(equal, limit);
      const leftA = x.text.length - inA;
      const leftB = y.text.length - inB;
      // The body's own text on both sides, from the same place in it.
      const placeA = x.at === undefined ? undefined : backwards ? x.at + leftA : x.at + inA;
      const placeB = y.at === undefined ? undefined : backwards ? y.at + leftB : y.at + inB;
      let step: number;
      if (placeA !== undefined && placeA === placeB) step = Math.min(leftA, leftB);
      else if (inA === 0 && inB === 0 && x.text.length === y.text.length && x.text === y.text) step = leftA;
      else return Math.min(equal, limit);
      equal += step;
      if (equal >= limit) return limit;
      inA += step;
      inB += step;
      if (inA === x.text.length) {
        i++;
        inA = 0;
      }
      if (inB === y.text.length) {
        j++;
        inB = 0;
      }
    }
  };
  const shorter = Math.min(a.length, b.length);
  const head = known(false, shorter);
  const tail = known(true, shorter - head);
  const middleA = a.slice(head, a.length - tail);
  const middleB = b.slice(head, b.length - tail);
  const inside = equalEnds(middleA, middleB);
  if (inside.head >= Math.min(middleA.length, middleB.length)) return undefined;
  return { head: head + inside.head, tail: tail + inside.tail };
}

function prepareOpening(openedBody: string, options: OpeningOptions): PendingOpening {
  /** The note's text: the one opened, then each given by `replaceBody`. */
  let body = openedBody;
  const firstScreenLength = options.firstScreenLength ?? FIRST_SCREEN_LENGTH;
  const drawNearView = options.drawNearView ?? true;
  const kept = options.cacheKey === undefined ? undefined : options.cache?.get(options.cacheKey);
  const reused = kept?.body === body ? kept : undefined;

  const parts: Part[] = reused
    ? keptParts(reused)
    : notePiecesInside(body, (text) => isTooHardToRead(text, 0, text.length), pieceLengthFor(body.length)).map(({ text, join, tight, depth, indent }) => ({ text, join, tight, depth, indent, kept: undefined, length: text.length, blocks: undefined }));
  let totalLength = parts.reduce((sum, part) => sum + part.length, 0);
  const readsAhead = body.length <= (options.readAheadLength ?? READ_AHEAD_LENGTH);
  const source: StretchSource = { id: ++sources };
  // Each piece is read with the labels the whole note defines, as the whole text reads it (a note of
  // one piece too: the labels stand in for the piece's own while it is read).
  let noteLabels: ReadonlySet<string> | undefined;
  const labels = () => (noteLabels ??= definedReferenceLabels(body));
  const asPiece = <T>(read: () => T): T => readingAsPieceOf(labels(), read);
  /** The parts before this one are read. */
  let nextPiece = 0;
  let readCount = 0;
  let tokenizerStarted = false;
  let parsedAll = false;
  let ctx: Ctx | undefined;
  let schema: Schema | undefined;
  let view: EditorView | undefined;
  let stopped = false;
  let turnPending = false;
  let drawPending = false;
  let drawing = false;

  /** Dispatches a change the opening makes itself: the scrolling it causes draws nothing more. */
  const dispatchOwn = (editorView: EditorView, tr: Transaction) => {
    drawing = true;
    try {
      editorView.dispatch(tr);
    } finally {
      drawing = false;
    }
  };

  /** Scrolls so that the anchor's block stands where it stood before a change. */
  const holdAt = (editorView: EditorView, target: Anchor | undefined) => {
    if (!target) return;
    const dom = editorView.nodeDOM(target.pos);
    if (!(dom instanceof Element)) return;
    const moved = dom.getBoundingClientRect().top - target.top;
    if (Math.abs(moved) >= 1) scrollerOf(editorView).scrollTop += moved;
  };
  let baselineText: string | undefined;
  let settle: { resolve: () => void; reject: (error: unknown) => void } | undefined;
  const parsed = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  // Nobody may wait for it; a failure is still reported through the editor's own use of `document()`.
  parsed.catch(() => undefined);

  /**
   * Where each block read belongs: its part and its place among the part's
   * blocks. A block in the editor's document that is still one of these
   * very nodes is as it was read (an edit makes new nodes of the blocks it
   * touches), so its part may go back into a stretch.
   */
  const blockPlaces = new WeakMap<ProseNode, { readonly part: number; readonly at: number }>();
  /**
   * Where each item of a list or block of a quote read belongs: its block's
   * place and its own among the block's children. A list or quote drawn
   * joined holds the children of several parts' blocks; the parts of it
   * that are still these very nodes may go back into a stretch, the list
   * split around them.
   */
  const childPlaces = new WeakMap<ProseNode, { readonly part: number; readonly at: number; readonly index: number }>();
  /** Heights in pixels the parts' blocks measured when last drawn, by part index. */
  const measuredHeights = new Map<number, number>();
  const partHeight = (index: number): number =>
    measuredHeights.get(index) ?? stretchHeight(parts[index]?.length ?? 0);
  /**
   * Syntax trees of pieces read by the tokenizer, as their JSON texts, by
   * piece index, until the piece's blocks are built from them: once the
   * workers' reading proved right, a piece is built only when it is drawn
   * or the note is needed whole, so an undrawn part costs its tree's text.
   */
  const trees = new Map<number, string>();
  /** The pieces before this one were given to the tokenizer. */
  let sentPiece = 0;
  let batchesAhead = 0;
  let useTrees = false;
  let treeChecked = false;
  let fromTokenizer = 0;
  let tokenizerRefused = false;
  let treeInput: unknown;
  let parseTree: Parser | undefined;

  /** The piece's blocks from the tree a worker read it into, passes done. */
  const fromTree = (tree: Root, piece: string): ProseNode => {
    if (!schema) throw new Error("The editor's schema is not ready.");
    // The kit's parser state, given the tree in place of reading the text itself.
    parseTree ??= createParser(withPlainTypeTables(schema), {
      parse: () => treeInput,
      runSync: (passed: unknown) => passed,
    } as unknown as RemarkParser);
    treeInput = tree;
    return parseTree(piece);
  };

  /** The note is read: every part has its blocks, or its tree kept to build them from. */
  const finishParsing = () => {
    if (parsedAll || !schema) return;
    parsedAll = true;
    if (readCount === parts.length) keepParsed();
    settle?.resolve();
  };

  /**
   * Keeps the note's blocks for opening it again, once every part has them:
   * a note only read, whose undrawn parts are still their trees' texts, is
   * read again when opened again.
   */
  const keepParsed = () => {
    if (options.cache && options.cacheKey !== undefined && !reused && schema) {
      const pieces = parts.map((part) => ({ blocks: part.blocks ?? [], join: part.join, depth: part.depth }));
      const texts = parts.every((part) => part.text !== undefined) ? parts.map((part) => part.text ?? "") : undefined;
      options.cache.set(options.cacheKey, { body, schema, blocks: joinPieceBlocks(pieces), pieces, texts });
    }
  };

  const setBlocks = (index: number, part: Part, doc: ProseNode | readonly ProseNode[]) => {
    let blocks: ProseNode[] = [];
    if (Array.isArray(doc)) blocks.push(...(doc as readonly ProseNode[]));
    else (doc as ProseNode).forEach((block) => blocks.push(block));
    if (part.tight) blocks = withTightEnd(blocks);
    part.blocks = blocks;
    placeBlocks(index, blocks);
    if (++readCount !== parts.length) return;
    if (parsedAll) keepParsed();
    else finishParsing();
  };

  /** Records the blocks as part `index`'s, as read. */
  const placeBlocks = (index: number, blocks: readonly ProseNode[]) => {
    blocks.forEach((block, at) => {
      blockPlaces.set(block, { part: index, at });
      if (JOINED_TYPES.has(block.type.name)) block.forEach((child, _offset, i) => childPlaces.set(child, { part: index, at, index: i }));
    });
  };

  /**
   * Reads one part: true when its blocks are there, false when there is no
   * such part, "waiting" when its tree is still being read (unless `now`).
   * Once the workers' reading proved the same as the editor's on this note,
   * the page reads as they do, which skips the kit's slower walks over the
   * tree.
   */
  const readPart = (index: number, now: boolean): boolean | "waiting" => {
    const part = parts[index];
    if (!part || !ctx || !schema) return false;
    if (part.blocks) return true;
    const editorSchema = schema;
    if (part.kept) {
      setBlocks(index, part, part.kept.map((block) => inSchema(block, editorSchema)));
      return true;
    }
    const text = part.text === undefined ? "" : pieceReadingText(part as { text: string; indent?: number });
    if (index > 0 && holdsNoBlock(text)) {
      setBlocks(index, part, []);
      return true;
    }
    const treeText = useTrees ? trees.get(index) : undefined;
    if (useTrees && treeText === undefined && !now) return "waiting";
    trees.delete(index);
    if (treeText !== undefined && !treeChecked) {
      treeChecked = true;
      const remark = ctx.get(remarkCtx);
      const own = asPiece(() => remark.runSync(remark.parse(text), text));
      // Positions aside: the document is built without them, and the workers leave them out.
      useTrees = treeText === JSON.stringify(withoutPositions(own));
      if (!useTrees) refuseTrees();
    }
    const tree = treeText !== undefined && useTrees ? treeOfText(treeText) : undefined;
    if (treeText !== undefined && useTrees && !tree) refuseTrees();
    if (tree) fromTokenizer++;
    const parser = ctx.get(parserCtx);
    const readByPage = () =>
      asPiece(() => (treeChecked && useTrees ? fromTree(readMarkdown(text), text) : parser(text)));
    setBlocks(index, part, tree ? fromTree(tree, text) : readByPage());
    return true;
  };

  /** The page reads every piece itself from now on: the workers' trees were wrong, or they failed. */
  const refuseTrees = () => {
    useTrees = false;
    tokenizerRefused = true;
    trees.clear();
  };

  /** Gives the tokenizer batches of the pieces after those given so far, up to the ones the page reads. */
  const sendToTokenizer = (tokenize: Tokenize) => {
    if (!useTrees || stopped) return;
    sentPiece = Math.max(sentPiece, nextPiece);
    while (batchesAhead < TOKENIZE_BATCHES_AHEAD && sentPiece < parts.length) {
      const from = sentPiece;
      let last = from;
      let length = 0;
      while (last < parts.length && (last === from || length < TOKENIZE_BATCH_LENGTH)) length += parts[last++]?.length ?? 0;
      sentPiece = last;
      batchesAhead++;
      tokenize(
        parts.slice(from, last).map((part) => (part.text === undefined ? "" : pieceReadingText(part as { text: string; indent?: number }))),
        { noteLabels: [...labels()] },
      ).then(
        (read) => {
          batchesAhead--;
          read.forEach((tree, i) => {
            if (!parts[from + i]?.blocks) trees.set(from + i, tree);
          });
          sendToTokenizer(tokenize);
          // Nothing more was given to them (all given, or the opening stopped): their memory goes now.
          if (batchesAhead === 0) tokenize.release?.();
          schedule();
        },
        () => {
          batchesAhead--;
          refuseTrees();
          schedule();
        },
      );
    }
  };

  /**
   * Reads the next part in order: true when read, false when none is left,
   * "waiting" for its tree. A part whose tree came from a worker proved
   * right counts as read: its blocks are built when needed.
   */
  const parseOne = (): boolean | "waiting" => {
    while (parts[nextPiece]?.blocks || (treeChecked && useTrees && trees.has(nextPiece))) nextPiece++;
    if (nextPiece >= parts.length) return false;
    const step = readPart(nextPiece, false);
    if (step === true) nextPiece++;
    return step;
  };

  /** Every part's blocks, read or built now where they are not yet. */
  const parseRest = () => {
    for (let index = 0; index < parts.length; index++) readPart(index, true);
  };

  /** The parts' blocks, read now where they are not yet, as they come before joining. */
  const partBlocks = (first: number, end: number): PieceBlocks[] => {
    const read: PieceBlocks[] = [];
    for (let index = first; index < end; index++) {
      readPart(index, true);
      read.push({ blocks: parts[index]?.blocks ?? [], join: parts[index]?.join ?? "", depth: parts[index]?.depth });
    }
    return read;
  };
  const blocksOfParts = (first: number, end: number): ProseNode[] => joinPieceBlocks(partBlocks(first, end));
  /** The blocks of every part read so far, joined. */
  const allBlocks = () => joinPieceBlocks(parts.map((part) => ({ blocks: part.blocks ?? [], join: part.join, depth: part.depth })));
  stretchParts.set(source, {
    blocks: blocksOfParts,
    pieces: partBlocks,
    join: (index) => parts[index]?.join ?? "",
    depth: (index) => parts[index]?.depth ?? 0,
    length: (index) => parts[index]?.length ?? 0,
    height: partHeight,
    text: (index) => {
      const part = parts[index];
      if (part?.blocks) return part.blocks.map((block) => block.textContent).join("\n");
      return part?.text ?? part?.kept?.map((block) => block.textContent).join("\n") ?? "";
    },
  });

  const lengthOf = (first: number, end: number): number => {
    let length = 0;
    for (let index = first; index < end; index++) length += parts[index]?.length ?? 0;
    return length;
  };

  const stretch = (first: number, end: number): ProseNode | undefined => {
    const type = schema?.nodes[UNDRAWN];
    if (!type || first >= end) return undefined;
    return type.create({ first, end, length: lengthOf(first, end), origin: source });
  };

  /**
   * Draws the parts `first` to `end` of the stretch at `pos`, `level` list
   * items deep, without the parts before them that they do not go into:
   * each part cut inside an item needs only the last part before it that
   * is cut less deep (whose last item its list goes on), and so on up to
   * one at the stretch's level, or to the block before the stretch. Those
   * are drawn with them, and the parts between stay undrawn in stretches
   * that stand inside those items, as deep as the parts they hold go
   * (`rowPieces` reads them back so). Undefined, and nothing done, where
   * that cannot be laid out so.
   */
  const drawChain = (tr: Transaction, request: DrawRequest, level: number) => {
    const editorSchema = schema;
    if (!editorSchema) return undefined;
    const { pos, node } = request;
    const stretchFirst = node.attrs.first as number;
    const stretchEnd = node.attrs.end as number;
    const depthOf = (index: number) => parts[index]?.depth ?? 0;
    const chain = [request.first];
    let needsBefore = false;
    for (let part = request.first; depthOf(part) > level; ) {
      let holder = part - 1;
      while (holder >= stretchFirst && depthOf(holder) >= depthOf(part)) holder--;
      if (holder < stretchFirst) {
        needsBefore = true;
        break;
      }
      chain.unshift(holder);
      part = holder;
    }
    const $pos = tr.doc.resolve(pos);
    const index = $pos.index();
    const before = index > 0 ? $pos.parent.child(index - 1) : undefined;
    const after = $pos.parent.maybeChild(index + 1);
    const beforeDrawn = before && !isStretch(before) ? before : undefined;
    if (needsBefore && !beforeDrawn) return undefined;

    const pieces: PieceBlocks[] = [];
    /** Where each part and stretch laid out is to stand: its piece and how many items deep. */
    const placed: Array<{ readonly piece: number; readonly depth: number; readonly stretch?: ProseNode }> = [];
    const partAt = new Map<number, number>();
    if (beforeDrawn) pieces.push({ blocks: [beforeDrawn], join: "" });
    const put = (blocks: readonly ProseNode[], join: PieceJoin, depth: number, part?: number) => {
      if (depth < 0) return false;
      if (part !== undefined) partAt.set(part, pieces.length);
      if (blocks.length > 0) placed.push({ piece: pieces.length, depth, stretch: part === undefined ? blocks[0] : undefined });
      pieces.push({ blocks, join, depth });
      return true;
    };
    const putPart = (part: number) => {
      readPart(part, true);
      return put(parts[part]?.blocks ?? [], parts[part]?.join ?? "", depthOf(part) - level, part);
    };
    let next = stretchFirst;
    for (const part of chain) {
      const gap = stretch(next, part);
      if (gap && !put([gap], "", depthOf(part) - level)) return undefined;
      if (!putPart(part)) return undefined;
      next = part + 1;
    }
    for (let part = request.first + 1; part < request.end; part++) if (!putPart(part)) return undefined;
    let to = pos + node.nodeSize;
    const rest = stretch(request.end, stretchEnd);
    if (rest) put([rest], "", 0);
    else if (after && !isStretch(after) && stretchEnd < parts.length && depthOf(stretchEnd) >= level) {
      // Nothing of it left: the block after it goes on what was drawn as the part after it does.
      pieces.push({ blocks: [after], join: parts[stretchEnd]?.join ?? "", depth: depthOf(stretchEnd) - level });
      to += after.nodeSize;
    }
    const { blocks, starts } = joinPieceLayout(pieces);
    // Each part and stretch as deep as it was laid out for: where a list to go into was missing, it went elsewhere.
    const laid = editorSchema.topNodeType.create(null, blocks);
    for (const one of placed) {
      const at = starts[one.piece];
      if (at === undefined || at > laid.content.size || itemLevel(laid, at) !== one.depth) return undefined;
      if (one.stretch && laid.nodeAt(at) !== one.stretch) return undefined;
    }
    const from = pos - (beforeDrawn?.nodeSize ?? 0);
    replaceChanged(tr, from, to, blocks);
    return { from, starts, partAt, size: laid.content.size };
  };

  /** Sets every undrawn stretch's height anew from what the drawn text of the note measures. */
  const calibrate = () => {
    if (!view) return;
    const stretches: Array<readonly [HTMLElement, ProseNode]> = [];
    let undrawnLength = 0;
    let undrawnHeight = 0;
    stretchesIn(view.state.doc).forEach(({ node, pos }) => {
      undrawnLength += node.attrs.length as number;
      const dom = view?.nodeDOM(pos);
      if (!(dom instanceof HTMLElement)) return;
      stretches.push([dom, node]);
      undrawnHeight += dom.getBoundingClientRect().height;
    });
    const drawnLength = totalLength - undrawnLength;
    const drawnHeight = view.dom.getBoundingClientRect().height - undrawnHeight;
    if (stretches.length === 0 || drawnLength < 1024 || drawnHeight <= 0) return;
    const measured = drawnHeight / drawnLength;
    if (Math.abs(measured - pixelsPerCharacter) < pixelsPerCharacter * 0.05) return;
    pixelsPerCharacter = measured;
    for (const [dom] of stretches) resizeStretch.get(dom)?.();
  };

  /**
   * Draws the parts asked for in one change outside the undo history, and
   * scrolls so that the anchor is where it was to be. The anchor is given
   * in the document before the change.
   */
  const draw = (asked: readonly DrawRequest[], anchor: Anchor | undefined, anchorInStretch?: { pos: number; part: number; top: number }): boolean => {
    const editorView = view;
    if (!editorView || asked.length === 0) return false;
    // The requests' places are in the document as it was: drawn in a later turn when it changed.
    if (!catchUp(editorView)) return true;
    // Stretches of pasted blocks first, each whole; this note's own parts in a later round.
    const pasted = asked.filter((request) => request.node.attrs.origin !== source);
    if (pasted.length > 0) return drawPasted(editorView, pasted, anchor);
    const scroller = scrollerOf(editorView);
    const { tr } = editorView.state;
    // A match the engine's find selected in a stretch drawn now is drawn too, and selected again there.
    const found = foundInStretch(editorView);
    const requests = asked.map((request) =>
      found && request.pos === found.pos ? { ...request, first: Math.min(request.first, found.part), end: Math.max(request.end, found.part + 1) } : request,
    );
    /** Where the found text's part stands in the document after the step that drew it, and that step's number. */
    let drawnFound: { from: number; to: number; steps: number } | undefined;
    /** Where the anchor's part begins in the document after the step that drew it, and that step's number. */
    let drawnAnchor: { pos: number; steps: number } | undefined;
    // From the end, so the positions of those before stay as they are.
    for (const request of [...requests].sort((a, b) => b.pos - a.pos)) {
      const { node, end } = request;
      // One drawn before may have taken this one's place: drawn in a later round.
      if (tr.doc.nodeAt(request.pos) !== node) continue;
      const level = itemLevel(tr.doc, request.pos);
      if (level > 0 || (parts[request.first]?.depth ?? 0) > 0) {
        const chained = drawChain(tr, request, level);
        if (chained) {
          const { from, starts, partAt, size } = chained;
          const anchorPiece = anchorInStretch?.pos === request.pos ? partAt.get(anchorInStretch.part) : undefined;
          if (anchorPiece !== undefined) drawnAnchor = { pos: from + (starts[anchorPiece] ?? 0), steps: tr.steps.length };
          const foundPiece = found?.pos === request.pos ? partAt.get(found.part) : undefined;
          if (foundPiece !== undefined) {
            const next = starts[foundPiece + 1];
            drawnFound = { from: from + (starts[foundPiece] ?? 0), to: from + (next ?? size), steps: tr.steps.length };
          }
          continue;
        }
        // Inside an item nothing else draws; at the top level, as below.
        if (level > 0) continue;
      }
      // Where that could not be laid out, a part cut inside an item is drawn only onto the part before it: its blocks go inside that
      // one's, which must stand before them to take them (and the document's other blocks would
      // not know how deep such blocks are). Parts drawn so stay drawn.
      let first = request.first;
      while (first > (node.attrs.first as number) && (parts[first]?.depth ?? 0) > 0) first--;
      const depth = parts[first]?.depth ?? 0;
      if (depth > 0 && first === (node.attrs.first as number)) {
        const block = tr.doc.resolve(request.pos).nodeBefore;
        if (!block || block.type.name === UNDRAWN) continue;
        // Laid out with the block they go into, then put in after the end of the list they go into.
        const { blocks, starts } = joinPieceLayout([{ blocks: [block], join: "" }, ...partBlocks(first, end)]);
        const rest = stretch(end, node.attrs.end as number);
        const start = request.pos - block.nodeSize;
        replaceJoined(tr, start, request.pos + node.nodeSize, block, depth, rest ? [...blocks, rest] : blocks);
        if (anchorInStretch?.pos === request.pos && anchorInStretch.part >= first && anchorInStretch.part < end) {
          drawnAnchor = { pos: start + (starts[anchorInStretch.part - first + 1] ?? 0), steps: tr.steps.length };
        }
        const drawnTo = start + blocks.reduce((size, one) => size + one.nodeSize, 0);
        if (!rest) joinAcross(tr, drawnTo, parts[end]?.join ?? "", parts[end]?.depth);
        continue;
      }
      const content: ProseNode[] = [];
      const before = stretch(node.attrs.first as number, first);
      if (before) content.push(before);
      const { blocks, starts } = joinPieceLayout(partBlocks(first, end));
      content.push(...blocks);
      const after = stretch(end, node.attrs.end as number);
      if (after) content.push(after);
      tr.replaceWith(request.pos, request.pos + node.nodeSize, content);
      const drawnFrom = request.pos + (before?.nodeSize ?? 0);
      if (anchorInStretch?.pos === request.pos && anchorInStretch.part >= first && anchorInStretch.part < end) {
        drawnAnchor = { pos: drawnFrom + (starts[anchorInStretch.part - first] ?? 0), steps: tr.steps.length };
      }
      // A list or quote cut at an edge of what is drawn goes on the drawn block beside it: joined
      // where they meet, so that an edit made in that block before keeps its place in the history.
      const drawnTo = drawnFrom + blocks.reduce((size, block) => size + block.nodeSize, 0);
      if (found?.pos === request.pos) {
        const next = starts[found.part + 1 - first];
        drawnFound = { from: drawnFrom + (starts[found.part - first] ?? 0), to: next === undefined ? drawnTo : drawnFrom + next, steps: tr.steps.length };
      }
      if (!after) joinAcross(tr, drawnTo, parts[end]?.join ?? "", parts[end]?.depth);
      if (!before) joinAcross(tr, drawnFrom, parts[first]?.join ?? "");
    }
    if (!tr.docChanged) return false;
    tr.setMeta("addToHistory", false).setMeta(openingKey, true);
    let target: Anchor | undefined;
    if (drawnAnchor && anchorInStretch) {
      target = { pos: tr.mapping.slice(drawnAnchor.steps).map(drawnAnchor.pos, 1), top: anchorInStretch.top };
    } else if (anchor) {
      target = { pos: tr.mapping.map(anchor.pos, 1), top: anchor.top };
    }
    dispatchOwn(editorView, tr);
    calibrate();
    holdAt(editorView, target);
    if (found && drawnFound) {
      const mapping = tr.mapping.slice(drawnFound.steps);
      selectFound(editorView, mapping.map(drawnFound.from, 1), mapping.map(drawnFound.to, -1), found);
    }
    return true;
  };

  /** Puts the blocks of stretches that came with a paste in their place, keeping the text in view still. */
  const drawPasted = (editorView: EditorView, requests: readonly DrawRequest[], anchor: Anchor | undefined): boolean => {
    const { tr } = editorView.state;
    for (const { pos, node } of [...requests].sort((a, b) => b.pos - a.pos)) {
      if (tr.doc.nodeAt(pos) !== node) continue;
      tr.replaceWith(pos, pos + node.nodeSize, blocksOfStretch(node));
    }
    if (!tr.docChanged) return false;
    tr.setMeta("addToHistory", false).setMeta(openingKey, true);
    const target = anchor && { pos: tr.mapping.map(anchor.pos, 1), top: anchor.top };
    dispatchOwn(editorView, tr);
    holdAt(editorView, target);
    return true;
  };

  /** Selects the found text in its part drawn from `from` to `to`, as the engine selected it, and shows it. */
  const selectFound = (editorView: EditorView, from: number, to: number, found: FoundInStretch) => {
    const range = rangeOfFound(editorView.state.doc, from, to, found.text, found.ordinal);
    const selection = editorView.dom.ownerDocument.getSelection();
    if (!range || !selection) return;
    // The editor, keeping the page's focus while the find bar has the window's, would take the match for the
    // person's own selection, and let the part where the person was be undrawn: the bar puts their selection
    // and the focus back when it closes.
    if (editorView.hasFocus()) (editorView.dom as HTMLElement).blur();
    const start = editorView.domAtPos(range.from);
    const end = editorView.domAtPos(range.to);
    selection.setBaseAndExtent(start.node, start.offset, end.node, end.offset);
    if (selection.rangeCount === 0) return;
    const rect = selection.getRangeAt(0).getBoundingClientRect();
    const scroller = scrollerOf(editorView);
    const { top, bottom } = visibleBand(scroller);
    if (rect.height > 0 && (rect.top < top || rect.bottom > bottom)) scroller.scrollTop += rect.top - (top + (bottom - top) / 3);
  };

  /** The top-level block at the top of the band, as the anchor that keeps the view still: none above the editor. */
  const anchorAtTop = (top: number): Anchor | undefined => {
    if (!view) return undefined;
    const rect = view.dom.getBoundingClientRect();
    let at: { pos: number; inside: number } | null;
    try {
      at = view.posAtCoords({ left: (rect.left + rect.right) / 2, top: Math.max(top, rect.top) + 1 });
    } catch {
      // No layout to ask (a page without one): nothing to keep still either.
      return undefined;
    }
    if (!at) return undefined;
    const $at = view.state.doc.resolve(at.inside >= 0 ? at.inside : at.pos);
    // In a block holding a stretch inside it, the block in it at the top: the stretch may be drawn above.
    const inside = $at.depth > 1 && holdsUndrawn($at.node(1));
    const start = $at.depth === 0 ? $at.pos : $at.before(inside ? $at.depth : 1);
    const dom = view.nodeDOM(start);
    return dom instanceof Element ? { pos: start, top: dom.getBoundingClientRect().top } : undefined;
  };

  /**
   * Draws the parts of undrawn stretches within `screens` viewport heights
   * of the view, keeping the text at the top of the view still; true when
   * some are left to draw that did not fit in the time.
   */
  const drawNear = (screens: number): boolean => {
    if (!view || stopped) return false;
    catchUp(view);
    const started = performance.now();
    const scroller = scrollerOf(view);
    for (let round = 0; round < 8; round++) {
      const { top, bottom } = visibleBand(scroller);
      const margin = (bottom - top) * screens;
      // Characters drawn in one stretch at most: twice the estimate for the band.
      const cap = Math.max(16 * 1024, (2 * (bottom - top + 2 * margin)) / pixelsPerCharacter);
      const from = top - margin;
      const to = bottom + margin;
      const requests: DrawRequest[] = [];
      let anchorInStretch: { pos: number; part: number; top: number } | undefined;
      stretchesIn(view.state.doc).forEach(({ node, pos }) => {
        const dom = view?.nodeDOM(pos);
        if (!(dom instanceof HTMLElement)) return;
        const rect = dom.getBoundingClientRect();
        if (rect.bottom < from || rect.top > to || rect.height <= 0) return;
        // Pasted blocks are drawn a stretch at a time, each short.
        if (node.attrs.origin !== source) {
          requests.push({ pos, node, first: node.attrs.first as number, end: node.attrs.end as number });
          return;
        }
        // The parts within the band, by their estimated places in the stretch (asking each part's
        // element for its place would have the engine work out which are near the view, part by part).
        const first = node.attrs.first as number;
        const end = node.attrs.end as number;
        let estimated = 0;
        for (let index = first; index < end; index++) estimated += partHeight(index);
        const scale = rect.height / Math.max(1, estimated);
        let partTop = rect.top;
        let drawFrom = -1;
        let drawTo = -1;
        let shownFrom = -1;
        let shownTo = -1;
        for (let index = first; index < end; index++) {
          const partBottom = partTop + partHeight(index) * scale;
          if (partBottom >= from && partTop <= to) {
            if (drawFrom < 0) drawFrom = index;
            drawTo = index + 1;
          }
          if (partBottom >= top && partTop <= bottom) {
            if (shownFrom < 0) shownFrom = index;
            shownTo = index + 1;
          }
          if (partTop <= top && top < partBottom) anchorInStretch = { pos, part: index, top: partTop };
          partTop = partBottom;
        }
        if (drawFrom < 0) return;
        // An estimate far off (a stretch much shorter than its text) must not draw the whole note
        // at once: what is on screen first, from the end of the stretch when that is what shows.
        if (lengthOf(drawFrom, drawTo) > cap) {
          if (shownFrom >= 0 && lengthOf(shownFrom, shownTo) <= cap) [drawFrom, drawTo] = [shownFrom, shownTo];
          else if (rect.bottom <= bottom && (shownFrom < 0 || rect.top < top)) {
            while (drawTo - drawFrom > 1 && lengthOf(drawFrom, drawTo) > cap) drawFrom++;
          } else {
            if (shownFrom >= 0) drawFrom = shownFrom;
            while (drawTo - drawFrom > 1 && lengthOf(drawFrom, drawTo) > cap) drawTo--;
          }
        }
        if (anchorInStretch?.pos === pos && (anchorInStretch.part < drawFrom || anchorInStretch.part >= drawTo)) anchorInStretch = undefined;
        requests.push({ pos, node, first: drawFrom, end: drawTo });
      });
      if (requests.length === 0) return false;
      // Nothing could be drawn (a part cut inside an item right after another stretch): nothing more now.
      if (!draw(requests, anchorInStretch ? undefined : anchorAtTop(top), anchorInStretch)) return false;
      if (performance.now() - started > DRAW_MS) return true;
    }
    return true;
  };

  /** Draws the wider band around the view in later turns, a turn at a time. */
  const scheduleDraw = () => {
    if (drawPending || stopped || !drawNearView) return;
    drawPending = true;
    nextTurn(() => {
      drawPending = false;
      if (drawNear(DRAWN_AROUND_SCREENS)) scheduleDraw();
    });
  };

  /** Whether the parts from `first` to `next` (not included) hold no block: nothing stands between them in the document. */
  const noBlocksBetween = (first: number, next: number): boolean => {
    for (let index = first; index < next; index++) if (parts[index]?.blocks?.length !== 0) return false;
    return first <= next;
  };

  /** Where the next round of undrawing starts in the document, when the last ran out of time. */
  let undrawFrom = 0;
  /**
   * Puts the parts drawn further than `screens` viewport heights from the
   * view back into undrawn stretches, each as tall as its blocks measured,
   * in one change outside the undo history, keeping the text in view
   * still. A part stays drawn while it holds an end of the selection, the
   * focus, a host dialog's place, or any place an edit touched (its blocks
   * are then no longer as read, or the undo history holds steps there);
   * nothing is undrawn during a composition. True when some are left that
   * did not fit in the time.
   */
  const undrawFar = (screens = UNDRAWN_BEYOND_SCREENS, budget = UNDRAW_MS): boolean => {
    const editorView = view;
    if (!editorView || stopped || !schema || editorView.composing) return false;
    // What the page did to the text and the engine did not hear of yet is in the document first.
    catchUp(editorView);
    const started = performance.now();
    const { state } = editorView;
    const { doc, selection } = state;
    // Undrawing knows only stretches between the note's own blocks: with one inside an item, all stays drawn.
    if (holdsStretchInside(doc)) return false;
    const touched = openingKey.getState(state) ?? [];
    const sessionPlaces = [...(transientSessionsKey.getState(state)?.values() ?? [])].map((session) => session.pos);
    const { top, bottom } = visibleBand(scrollerOf(editorView));
    const margin = (bottom - top) * screens;
    // The top-level element holding the focus (a node view's own field), if any.
    let focused: Node | null = editorView.dom.ownerDocument.activeElement;
    while (focused && focused.parentNode !== editorView.dom) focused = focused.parentNode;

    const children: Array<{ readonly node: ProseNode; readonly pos: number }> = [];
    doc.forEach((node, pos) => children.push({ node, pos }));
    const rectOf = (pos: number): DOMRect | undefined => {
      const dom = editorView.nodeDOM(pos);
      return dom instanceof Element ? dom.getBoundingClientRect() : undefined;
    };
    // The view is kept still by the first block that reaches into it (the blocks are laid out in
    // order): inside a list or quote that starts above the view, by its first child that does.
    const firstReaching = (count: number, posOf: (index: number) => number): number => {
      let low = 0;
      let high = count;
      while (low < high) {
        const middle = (low + high) >> 1;
        if ((rectOf(posOf(middle))?.bottom ?? top + 1) > top) high = middle;
        else low = middle + 1;
      }
      return low;
    };
    const anchorChild = children[firstReaching(children.length, (index) => children[index]!.pos)];
    let anchor: Anchor | undefined;
    if (anchorChild) {
      const rect = rectOf(anchorChild.pos);
      anchor = rect && { pos: anchorChild.pos, top: rect.top };
      const { node } = anchorChild;
      if (rect && rect.top < top && JOINED_TYPES.has(node.type.name) && node.childCount > 0) {
        const starts: number[] = [];
        node.forEach((_child, offset) => starts.push(anchorChild.pos + 1 + offset));
        const inner = starts[Math.min(starts.length - 1, firstReaching(starts.length, (index) => starts[index]!))]!;
        const innerRect = rectOf(inner);
        if (innerRect) anchor = { pos: inner, top: innerRect.top };
      }
    }

    /**
     * The document as a row of segments: stretches, blocks as read (a
     * top-level block, or the children of one that a joined list or quote
     * holds), and whatever else, which no part may be undrawn across.
     */
    interface Segment {
      readonly kind: "stretch" | "block" | "other";
      readonly node?: ProseNode;
      readonly part: number;
      readonly at: number;
      readonly from: number;
      readonly to: number;
      /** The positions of the elements it starts and ends with. */
      readonly firstDom: number;
      readonly lastDom: number;
      /** The joined list or quote holding it, if it is the children of a block. */
      readonly holder?: { readonly pos: number; readonly node: ProseNode };
    }
    const segments: Segment[] = [];
    const other = (from: number, to: number): Segment => ({ kind: "other", part: -1, at: -1, from, to, firstDom: from, lastDom: from });
    for (const child of children) {
      const { pos } = child;
      const node: ProseNode = child.node;
      const to = pos + node.nodeSize;
      if (isUndrawn(child.node)) {
        segments.push({ kind: "stretch", node, part: -1, at: -1, from: pos, to, firstDom: pos, lastDom: pos });
        continue;
      }
      const place = blockPlaces.get(node);
      if (place) {
        segments.push({ kind: "block", part: place.part, at: place.at, from: pos, to, firstDom: pos, lastDom: pos });
        continue;
      }
      // A joined list or quote whose own attributes an edit changed is left whole.
      if (!JOINED_TYPES.has(node.type.name) || touched.some(([from, until]) => from <= pos && until >= pos + 1)) {
        segments.push(other(pos, to));
        continue;
      }
      const holder = { pos, node };
      let run: { part: number; at: number; from: number; last: number; end: number; next: number } | undefined;
      const endRun = () => {
        if (!run) return;
        const block = parts[run.part]?.blocks?.[run.at];
        const { end } = run;
        segments.push(
          block && run.next === block.childCount
            ? { kind: "block", part: run.part, at: run.at, from: run.from, to: end, firstDom: run.from, lastDom: run.last, holder }
            : other(run.from, end),
        );
        run = undefined;
      };
      node.forEach((item, offset) => {
        const at = pos + 1 + offset;
        const childPlace = childPlaces.get(item);
        if (run && childPlace && childPlace.part === run.part && childPlace.at === run.at && childPlace.index === run.next) {
          run.last = at;
          run.end = at + item.nodeSize;
          run.next++;
          return;
        }
        endRun();
        if (childPlace?.index === 0) run = { part: childPlace.part, at: childPlace.at, from: at, last: at, end: at + item.nodeSize, next: 1 };
        else segments.push(other(at, at + item.nodeSize));
      });
      endRun();
    }

    /** Parts to put into one stretch each: those undrawn now, and the stretches next to them. */
    interface Run {
      first: number;
      end: number;
      from: number;
      to: number;
      undrawn: boolean;
      /** The segments it starts with and ends after. */
      firstSegment: number;
      nextSegment: number;
    }
    const runs: Run[] = [];
    // A round goes on from where the one before ran out of time.
    let i = segments.findIndex((segment) => segment.from >= undrawFrom);
    if (i < 0) i = 0;
    let left = false;
    const startedAt = i;
    while (i < segments.length) {
      if (i > startedAt && performance.now() - started > budget) {
        left = true;
        break;
      }
      const segment = segments[i]!;
      const run = runs[runs.length - 1];
      if (segment.kind === "stretch") {
        const node = segment.node!;
        const first = node.attrs.first as number;
        const end = node.attrs.end as number;
        // A stretch that keeps the view still stays as it is.
        if (node.attrs.origin !== source || segment.from === anchor?.pos) {
          // Nothing joins across it.
        } else if (run && run.nextSegment === i && noBlocksBetween(run.end, first)) {
          run.end = end;
          run.to = segment.to;
          run.nextSegment = i + 1;
        } else runs.push({ first, end, from: segment.from, to: segment.to, undrawn: false, firstSegment: i, nextSegment: i + 1 });
        i++;
        continue;
      }
      const blocks = segment.kind === "block" && segment.at === 0 ? parts[segment.part]?.blocks : undefined;
      let count = blocks?.length ?? 0;
      for (let k = 1; k < count; k++) {
        const next = segments[i + k];
        if (next?.kind !== "block" || next.part !== segment.part || next.at !== k) count = 0;
      }
      if (count === 0) {
        i++;
        continue;
      }
      const part = segment.part;
      const last = segments[i + count - 1]!;
      const { from } = segment;
      const { to } = last;
      const firstRect = rectOf(segment.firstDom);
      const lastRect = rectOf(last.lastDom);
      const far = firstRect && lastRect && (lastRect.bottom < top - margin || firstRect.top > bottom + margin);
      const holds = (at: number) => from <= at && at <= to;
      const kept =
        !far ||
        holds(selection.from) ||
        holds(selection.to) ||
        sessionPlaces.some(holds) ||
        touched.some(([start, until]) => start <= to && until >= from) ||
        (focused !== null &&
          segments.slice(i, i + count).some((one) => editorView.nodeDOM(one.holder?.pos ?? one.from) === focused));
      if (!kept && firstRect && lastRect) {
        measuredHeights.set(part, lastRect.bottom - firstRect.top);
        if (run && run.nextSegment === i && noBlocksBetween(run.end, part)) {
          run.end = part + 1;
          run.to = to;
          run.undrawn = true;
          run.nextSegment = i + count;
        } else runs.push({ first: part, end: part + 1, from, to, undrawn: true, firstSegment: i, nextSegment: i + count });
      }
      i += count;
    }
    const stoppedAt = segments[i]?.from ?? 0;
    undrawFrom = left ? stoppedAt : 0;

    /**
     * How a run's edges go into the document: where it starts or ends
     * inside a joined list or quote, that is split there; what stands
     * beside the stretch must join it exactly where the drawn note joined
     * it (as the whole note reads it), else the run stays drawn.
     */
    const edges = (run: Run) => {
      const firstSegment = segments[run.firstSegment]!;
      const lastSegment = segments[run.nextSegment - 1]!;
      const lead = firstSegment.holder;
      const tail = lastSegment.holder;
      const splitStart = !!lead && run.from > lead.pos + 1;
      const splitEnd = !!tail && run.to < tail.pos + tail.node.nodeSize - 1;
      const topFrom = lead && !splitStart ? lead.pos : run.from;
      const topTo = tail && !splitEnd ? tail.pos + tail.node.nodeSize : run.to;
      let sound = true;
      if (firstSegment.kind === "block") {
        const join = parts[run.first]?.join ?? "";
        const block = parts[run.first]?.blocks?.[0];
        const before = splitStart ? lead!.node : doc.resolve(topFrom).nodeBefore;
        const joins = !!before && !!block && !isUndrawn(before) && joinsOnto(before, block, join, parts[run.first]?.depth);
        // A part cut inside an item is undrawn only where it stands apart: the blocks before it would not know it went into them.
        sound &&= joins === splitStart && !(joins && (parts[run.first]?.depth ?? 0) > 0);
      }
      if (lastSegment.kind === "block") {
        const join = parts[run.end]?.join ?? "";
        const blocks = parts[run.end - 1]?.blocks ?? [];
        const block = blocks[blocks.length - 1];
        const after = splitEnd ? tail!.node : doc.resolve(topTo).nodeAfter;
        const joins = !!after && !!block && !isUndrawn(after) && joinsOnto(block, after, join, parts[run.end]?.depth);
        sound &&= joins === splitEnd && !(joins && (parts[run.end]?.depth ?? 0) > 0);
      }
      return { splitStart, splitEnd, topFrom, topTo, sound, tail };
    };
    const undrawn = runs.filter((run) => run.undrawn).map((run) => ({ run, ...edges(run) })).filter((one) => one.sound);
    if (undrawn.length === 0) return left;
    const { tr } = state;
    // From the end, so the positions of those before stay as they are.
    for (const { run, splitStart, splitEnd, topFrom, topTo, tail } of undrawn.reverse()) {
      const replacement = stretch(run.first, run.end);
      if (!replacement) continue;
      let to = topTo;
      if (splitEnd && tail) {
        tr.split(run.to, 1);
        to = run.to + 1;
        // The rest of a numbered list shows the numbers its items have in the whole list.
        const order = tail.node.attrs.order;
        if (typeof order === "number") {
          let index = 0;
          tail.node.forEach((_child, offset) => (index += tail.pos + 1 + offset < run.to ? 1 : 0));
          const rest = tr.doc.nodeAt(to);
          if (rest) tr.setNodeMarkup(to, undefined, { ...rest.attrs, order: order + index }, rest.marks);
        }
      }
      let from = topFrom;
      if (splitStart) {
        tr.split(run.from, 1);
        from = run.from + 1;
        to += 2;
      }
      tr.replaceWith(from, to, replacement);
    }
    tr.setMeta("addToHistory", false).setMeta(openingKey, true);
    if (left) undrawFrom = tr.mapping.map(stoppedAt, -1);
    dispatchOwn(editorView, tr);
    holdAt(editorView, anchor && { pos: tr.mapping.map(anchor.pos, 1), top: anchor.top });
    return left;
  };

  let undrawTimer: ReturnType<typeof setTimeout> | undefined;
  /** Undraws what is far from the view once scrolling has stopped a while, a turn at a time. */
  const scheduleUndraw = () => {
    if (stopped || !drawNearView) return;
    if (undrawTimer !== undefined) clearTimeout(undrawTimer);
    const slice = () => {
      if (undrawTimer !== undefined || stopped) return;
      if (undrawFar()) nextTurn(slice);
    };
    undrawTimer = setTimeout(() => {
      undrawTimer = undefined;
      slice();
    }, UNDRAW_AFTER_MS);
  };

  /** Draws the parts of the stretches next to the selection's ends that touch them. */
  const drawAround = () => {
    if (!view) return;
    catchUp(view);
    const { doc, selection } = view.state;
    const { $from, $to } = selection;
    const requests: DrawRequest[] = [];
    const ask = (index: number, which: "first" | "last") => {
      const node = doc.maybeChild(index);
      if (!isUndrawn(node)) return;
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      const first = node.attrs.first as number;
      const end = node.attrs.end as number;
      if (requests.some((request) => request.pos === pos)) return;
      requests.push({ pos, node, first: which === "last" ? end - 1 : first, end: which === "first" ? first + 1 : end });
    };
    const fromIndex = $from.index(0);
    const toIndex = $to.depth === 0 ? $to.index(0) : $to.index(0) + 1;
    ask(fromIndex - 1, "last");
    ask(toIndex, "first");
    // A stretch inside an item: the one whose text the caret's block stands right after or right before.
    for (const { node, pos, level } of stretchesIn(doc)) {
      if (level === 0) continue;
      const first = node.attrs.first as number;
      const end = node.attrs.end as number;
      const above = Selection.findFrom(doc.resolve(pos), -1, true);
      const below = Selection.findFrom(doc.resolve(pos + node.nodeSize), 1, true);
      const meets = (place: Selection | null, $end: typeof $from) => !!place && $end.parent.isTextblock && place.$from.start() === $end.start();
      if (meets(below, $from)) requests.push({ pos, node, first: end - 1, end });
      else if (meets(above, $to)) requests.push({ pos, node, first, end: first + 1 });
    }
    if (requests.length === 0) return;
    const scroller = scrollerOf(view);
    draw(requests, anchorAtTop(visibleBand(scroller).top));
  };

  /** Scrolls to an end of the note, draws what is shown there, and puts the caret there. */
  const jumpToEdge = (toEnd: boolean, extend: boolean) => {
    const editorView = view;
    if (!editorView) return;
    catchUp(editorView);
    const scroller = scrollerOf(editorView);
    const edge = () => (scroller.scrollTop = toEnd ? scroller.scrollHeight : 0);
    for (let round = 0; round < 4; round++) {
      edge();
      if (!drawNear(DRAWN_AT_ONCE_SCREENS)) break;
    }
    // The note's first or last part itself, where nothing could be measured.
    const edgeBlock = toEnd ? editorView.state.doc.lastChild : editorView.state.doc.firstChild;
    if (isUndrawn(edgeBlock)) {
      const first = edgeBlock.attrs.first as number;
      const end = edgeBlock.attrs.end as number;
      const pos = toEnd ? editorView.state.doc.content.size - edgeBlock.nodeSize : 0;
      draw(
        [{ pos, node: edgeBlock, first: toEnd ? end - 1 : first, end: toEnd ? end : first + 1 }],
        anchorAtTop(visibleBand(scroller).top),
      );
    }
    const { doc, selection } = editorView.state;
    const target = toEnd ? noteEndSelection(doc) : noteStartSelection(doc);
    const next = extend ? TextSelection.between(selection.$anchor, target.$head) : target;
    editorView.dispatch(editorView.state.tr.setSelection(next));
    // The block beside the caret is drawn even where nothing could be measured.
    drawAround();
    editorView.dispatch(editorView.state.tr.scrollIntoView());
    edge();
  };

  /** Moves the view a page up or down, draws what is shown there, and puts the caret as far on. */
  const jumpPage = (down: boolean, extend: boolean) => {
    const editorView = view;
    if (!editorView) return;
    catchUp(editorView);
    const scroller = scrollerOf(editorView);
    const { top, bottom } = visibleBand(scroller);
    const editorRect = editorView.dom.getBoundingClientRect();
    let caret: { left: number; top: number; bottom: number } | undefined;
    try {
      caret = editorView.coordsAtPos(editorView.state.selection.head);
    } catch {
      caret = undefined;
    }
    const onScreen = caret && caret.top >= top && caret.bottom <= bottom ? caret : undefined;
    const x = onScreen?.left ?? (editorRect.left + editorRect.right) / 2;
    const y = onScreen ? (onScreen.top + onScreen.bottom) / 2 : down ? top + 8 : bottom - 8;
    const before = scroller.scrollTop;
    // As the engine pages: the view less a little, so a line stays in sight.
    const page = Math.max(bottom - top - 40, (bottom - top) * 0.8);
    scroller.scrollTop = before + (down ? page : -page);
    const moved = scroller.scrollTop !== before;
    drawNear(DRAWN_AT_ONCE_SCREENS);
    const { doc, selection } = editorView.state;
    let target: Selection | undefined;
    // At the end already, the caret goes to the end, as the engine's own page keys do.
    if (!moved) target = down ? noteEndSelection(doc) : noteStartSelection(doc);
    else {
      const found = editorView.posAtCoords({ left: x, top: y });
      if (found) target = TextSelection.near(doc.resolve(found.pos));
    }
    if (!target) return;
    const next = extend ? TextSelection.between(selection.$anchor, target.$head) : target;
    editorView.dispatch(editorView.state.tr.setSelection(next).scrollIntoView());
  };

  const keydown = (event: KeyboardEvent): boolean => {
    if (!view || event.altKey) return false;
    const mod = event.ctrlKey || event.metaKey;
    const { key } = event;
    if (mod && (key === "Home" || key === "End")) {
      event.preventDefault();
      jumpToEdge(key === "End", event.shiftKey);
      scheduleDraw();
      return true;
    }
    if (!mod && (key === "PageDown" || key === "PageUp")) {
      event.preventDefault();
      jumpPage(key === "PageDown", event.shiftKey);
      scheduleDraw();
      return true;
    }
    // An indent or an outdent moves what is in an item and takes along or leaves its siblings: with parts
    // undrawn inside items, those would stay where they are and the siblings split off around them.
    if (key === "Tab" || (mod && (key === "]" || key === "["))) drawInsideItems("items");
    // Typing or deleting over a selection replaces every block in it.
    else if (!view.state.selection.empty && (key.length === 1 || /^(?:Backspace|Delete|Enter)$/.test(key)) && !mod) drawInsideItems("range");
    // A key that moves the caret, deletes or splits next to an undrawn stretch finds its text drawn there.
    if (/^(?:Arrow(?:Up|Down|Left|Right)|Backspace|Delete|Enter|Home|End)$/.test(key)) drawAround();
    return false;
  };

  /** Whether a change of `reach` over the selection acts on a part undrawn inside an item. */
  const reachesInside = (reach: ChangeReach): boolean => {
    if (!view) return false;
    const { doc, selection } = view.state;
    if (!holdsStretchInside(doc)) return false;
    if (!selection.empty && holdsStretch(doc, selection.from, selection.to)) return true;
    if (reach === "range") return false;
    const { $from } = selection;
    for (let depth = $from.depth; depth > 0; depth--) if ($from.node(depth).type.name === "list_item") return true;
    return false;
  };

  const drawInsideItems = (reach: ChangeReach) => {
    if (!view) return;
    catchUp(view);
    if (!reachesInside(reach)) return;
    const before = view.state.selection;
    if (!before.empty) {
      // A change over a range: the whole note is drawn, where the selection's ends are as in the whole.
      const { doc } = view.state;
      const whole = drawnWhole(doc);
      // With no stretch on one side, the document and the whole read the same on that side.
      const inWhole = (pos: number) => {
        if (!holdsStretch(doc, 0, pos)) return pos;
        if (!holdsStretch(doc, pos, doc.content.size)) return whole.content.size - (doc.content.size - pos);
        return positionInWhole(doc, whole, pos);
      };
      const anchor = inWhole(before.anchor);
      const head = inWhole(before.head);
      showAll();
      if (!view || !view.state.doc.eq(whole) || before instanceof AllSelection) return;
      const drawn = view.state.doc;
      const again = before instanceof NodeSelection ? NodeSelection.create(drawn, anchor) : TextSelection.create(drawn, anchor, head);
      view.dispatch(view.state.tr.setSelection(again).setMeta("addToHistory", false));
      return;
    }
    for (let round = 0; round < 64 && view && holdsStretchInside(view.state.doc); round++) {
      const requests = stretchesIn(view.state.doc)
        .filter(({ level }) => level > 0)
        .map(({ node, pos }) => ({ pos, node, first: node.attrs.first as number, end: node.attrs.end as number }));
      if (!draw(requests, anchorAtTop(visibleBand(scrollerOf(view)).top))) break;
    }
  };

  const showAll = () => {
    if (!view) return parseRest();
    catchUp(view);
    parseRest();
    // Stretches inside items are drawn in rounds: one drawn may take the place of another.
    for (let round = 0; round < 64 && view && holdsUndrawn(view.state.doc); round++) {
      const requests = stretchesIn(view.state.doc).map(({ node, pos }) => ({ pos, node, first: node.attrs.first as number, end: node.attrs.end as number }));
      if (!draw(requests, anchorAtTop(visibleBand(scrollerOf(view)).top))) break;
    }
  };

  /**
   * The headings that may be the one `choice` names, in the note's order:
   * drawn ones with their places, those in undrawn parts with the part to
   * draw. A part is read only when its Markdown holds the choice's words
   * (or a character reference, which may stand for any of them); `readNow`
   * false leaves unread parts out, as a second look after a first one did.
   */
  const headingsFor = (doc: ProseNode, choice: HeadingChoice, readNow: boolean) => {
    const found: Array<{ text: string; pos: number | undefined; request: DrawRequest | undefined }> = [];
    const take = (node: ProseNode, pos: number | undefined, request: DrawRequest | undefined) => {
      if (node.type.name === "heading" && holdsWords(node.textContent, choice.words)) found.push({ text: node.textContent, pos, request });
    };
    // In the order of the note, inside items too: a heading in an item, or in a part undrawn inside one.
    doc.descendants((node, pos) => {
      if (node.isTextblock) {
        take(node, pos, undefined);
        return false;
      }
      if (!isUndrawn(node)) return true;
      for (let index = node.attrs.first as number; index < (node.attrs.end as number); index++) {
        const part = parts[index];
        if (!part?.blocks) {
          if (!readNow) continue;
          if (part?.text !== undefined && !CHARACTER_REFERENCE.test(part.text) && !holdsWords(part.text, choice.words)) continue;
        }
        const request = { pos, node, first: index, end: index + 1 };
        for (const block of blocksOfParts(index, index + 1)) {
          if (block.isTextblock) take(block, undefined, request);
          block.descendants((inner) => {
            if (inner.isTextblock) take(inner, undefined, request);
            return !inner.isTextblock;
          });
        }
      }
      return false;
    });
    return found;
  };

  const drawHeading = (choice: HeadingChoice): number | undefined => {
    const editorView = view;
    if (!editorView) return undefined;
    catchUp(editorView);
    const before = headingsFor(editorView.state.doc, choice, true);
    const chosen = choice.choose(before.map(({ text }) => text));
    const target = chosen === undefined ? undefined : before[chosen];
    if (!target?.request) return target?.pos;
    draw([target.request], anchorAtTop(visibleBand(scrollerOf(editorView)).top));
    // The same headings in the same order, the chosen one now drawn.
    const after = headingsFor(editorView.state.doc, choice, false);
    return after.length === before.length ? after[chosen ?? -1]?.pos : undefined;
  };

  const hasUndrawn = (doc: ProseNode): boolean => holdsUndrawn(doc);

  const turn = () => {
    turnPending = false;
    if (stopped || !view) return;
    // Started only once the first screen is painted: the workers' start and answers would delay it.
    if (!tokenizerStarted && !parsedAll && !reused && options.tokenize) {
      tokenizerStarted = true;
      if (parts.length - nextPiece > 1) {
        useTrees = true;
        sendToTokenizer(options.tokenize);
      }
    }
    try {
      const start = performance.now();
      let waiting = false;
      while (!parsedAll && !waiting && performance.now() - start < TURN_MS) {
        const step = parseOne();
        // The page waits for the next tree rather than read pieces itself meanwhile: its parser's
        // throwaway objects would grow the page's script heap, which keeps the room once they are
        // gone (a 1 MB note: 11 MB more for as long as it is open). What is needed at once (a
        // jump, a part drawn, the whole text) the page still reads itself.
        waiting = step === "waiting";
        if (!step) finishParsing();
      }
      // A tree that arrives schedules the next turn.
      if (waiting) return;
    } catch (error) {
      stopped = true;
      settle?.reject(error);
      return;
    }
    if (!parsedAll) schedule();
  };

  const schedule = () => {
    if (turnPending || stopped || !readsAhead) return;
    turnPending = true;
    nextTurn(turn);
  };

  // Scrolling anywhere on the page (the scroll bar dragged, the wheel, a find) may bring a stretch near.
  const onScroll = () => {
    if (drawing || stopped || !drawNearView) return;
    // What is on screen now, before this frame is painted; the wider band after.
    drawNear(DRAWN_AT_ONCE_SCREENS);
    scheduleDraw();
    scheduleUndraw();
  };

  // The engine's find selected a match in an undrawn part: drawn there at once, should no scroll have drawn it.
  const onSelectionChange = () => {
    if (!view || stopped) return;
    const found = foundInStretch(view);
    const node = found && view.state.doc.nodeAt(found.pos);
    if (!found || !isUndrawn(node)) return;
    const top = found.element.getBoundingClientRect().top;
    draw([{ pos: found.pos, node, first: found.part, end: found.part + 1 }], undefined, { pos: found.pos, part: found.part, top });
  };

  const firstDocument = (): ProseNode => {
    if (!schema) throw new Error("The editor's schema is not ready.");
    const content: ProseNode[] = [];
    let length = 0;
    let first = 0;
    // Pieces leave out the blank lines between them: each is found in the body to know where it ends.
    for (let end = 0; first < parts.length - 1 && (options.firstScreenAt ?? 0) > 0; first++) {
      const part = parts[first];
      const found = part?.text === undefined ? -1 : body.indexOf(part.text, end);
      end = (found < 0 ? end : found) + (part?.length ?? 0);
      if (end > (options.firstScreenAt ?? 0)) break;
    }
    const before = stretch(0, first);
    if (before) content.push(before);
    else first = 0;
    let drawn = first;
    while (drawn < parts.length && (drawn === first || length < firstScreenLength)) {
      length += parts[drawn]?.length ?? 0;
      drawn++;
    }
    content.push(...blocksOfParts(first, drawn));
    // The parts before the first screen are read in order too, those drawn skipped.
    nextPiece = first > 0 ? 0 : drawn;
    const rest = stretch(drawn, parts.length);
    if (rest) {
      // Nothing after it: the note's end is its last block, as when it is opened whole.
      content.push(rest);
    } else {
      // Without the stretch type every part is drawn now.
      content.splice(0, content.length, ...blocksOfParts(0, parts.length));
    }
    return schema.topNodeType.createAndFill(null, content) ?? schema.topNodeType.createAndFill()!;
  };

  const detach = () => {
    stopped = true;
    if (undrawTimer !== undefined) clearTimeout(undrawTimer);
    if (view) forgetChangeAhead(view, drawInsideItems);
    view = undefined;
    document.removeEventListener("scroll", onScroll, { capture: true });
    document.removeEventListener("selectionchange", onSelectionChange);
    window.removeEventListener("resize", onScroll);
  };

  const hooks: OpeningHooks = {
    keydown,
    attach: (editorView) => {
      if (stopped) return;
      view = editorView;
      onChangeAhead(editorView, drawInsideItems);
      document.addEventListener("scroll", onScroll, { capture: true, passive: true });
      document.addEventListener("selectionchange", onSelectionChange);
      window.addEventListener("resize", onScroll, { passive: true });
      const afterFirstPaint = () => {
        if (stopped) return;
        calibrate();
        schedule();
        scheduleDraw();
      };
      // The first screen is painted before anything else is done: the turns start a frame later.
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(afterFirstPaint));
      else afterFirstPaint();
    },
    detach,
  };

  const documentNow = (): ProseNode => {
    if (!schema) throw new Error("The note is not open yet.");
    parseRest();
    const state = view?.state;
    if (!state) return schema.topNodeType.create(null, allBlocks());
    return drawnWhole(state.doc);
  };

  /**
   * The parts a top-level node of the editor's document holds, first to end
   * (not included): a stretch's, or a drawn block's as read (a list or quote
   * joined from several parts by its items or blocks); none for anything an
   * edit made.
   */
  const partsOfNode = (node: ProseNode, pos: number, touched: TouchedRanges): readonly [number, number] | undefined => {
    if (node.type.name === UNDRAWN) return node.attrs.origin === source ? [node.attrs.first as number, node.attrs.end as number] : undefined;
    const place = blockPlaces.get(node);
    if (place) return [place.part, place.part + 1];
    if (!JOINED_TYPES.has(node.type.name) || node.childCount === 0) return undefined;
    // Its own attributes changed by an edit: no longer as the parts read it.
    if (touched.some(([from, until]) => from <= pos && until >= pos + 1)) return undefined;
    let first = Infinity;
    let last = -1;
    let known = true;
    node.forEach((child) => {
      const childPlace = childPlaces.get(child);
      if (!childPlace) known = false;
      else {
        first = Math.min(first, childPlace.part);
        last = Math.max(last, childPlace.part);
      }
    });
    return known ? [first, last + 1] : undefined;
  };

  const replaceBody = (next: string, prepare: (tr: Transaction) => Transaction = (tr) => tr): boolean => {
    const editorView = view;
    if (!editorView || stopped || !schema || !ctx || !parsedAll || editorView.composing) return false;
    if (parts.length < 2 || parts.some((part) => part.text === undefined)) return false;
    catchUp(editorView);
    const { state } = editorView;
    const { doc } = state;
    if (holdsStretchInside(doc)) return false;
    const touched = openingKey.getState(state) ?? [];
    // Every node of the document must be as its parts read it; the kit's empty paragraph to type
    // in at the end may stand after them.
    const nodes: Array<{ readonly node: ProseNode; readonly pos: number; readonly range: readonly [number, number] }> = [];
    let known = true;
    doc.forEach((node, pos, index) => {
      const range = partsOfNode(node, pos, touched);
      if (range) nodes.push({ node, pos, range });
      else known &&= index === doc.childCount - 1 && node.type.name === "paragraph" && node.content.size === 0;
    });
    if (!known) return false;
    const pieces = notePiecesInside(next, (text) => isTooHardToRead(text, 0, text.length), pieceLengthFor(next.length));
    if (pieces.length < 2) return false;
    // A piece reads by the labels the whole note defines: where they change, any piece may read otherwise.
    const nextLabels = definedReferenceLabels(next);
    const oldLabels = labels();
    if (nextLabels.size !== oldLabels.size || [...nextLabels].some((label) => !oldLabels.has(label))) return false;

    // The parts first to end (not included) differ; those before and after are the same text, read the same.
    const count = parts.length;
    const same = (part: Part | undefined, piece: (typeof pieces)[number] | undefined) =>
      !!part &&
      !!piece &&
      part.text === piece.text &&
      part.join === piece.join &&
      !!part.tight === !!piece.tight &&
      (part.depth ?? 0) === (piece.depth ?? 0) &&
      (part.indent ?? 0) === (piece.indent ?? 0);
    let first = 0;
    while (first < count && first < pieces.length && same(parts[first], pieces[first])) first++;
    let tail = 0;
    while (tail < count - first && tail < pieces.length - first && same(parts[count - 1 - tail], pieces[pieces.length - 1 - tail])) tail++;
    let end = count - tail;
    if (first === end && pieces.length === count) {
      body = next;
      baselineText = undefined;
      return true;
    }
    // Parts are read again in place, their number kept: the stretches' parts after keep their numbers.
    if (first === end) {
      if (first > 0) first--;
      else end++;
    }
    // Whatever is drawn of a part read again is drawn anew, whole: a list or quote joined across parts with all of them.
    const region = (): typeof nodes => nodes.filter(({ range }) => range[0] < end && range[1] > first);
    for (let widened = true; widened; ) {
      widened = false;
      let held = region();
      // Parts without blocks between drawn blocks: the drawn block beside them is read again too.
      while (held.length === 0 && (first > 0 || end < count)) {
        if (first > 0) first--;
        else end++;
        held = region();
      }
      if (held.length === 0) return false;
      for (const { node, range } of held) {
        if (isUndrawn(node)) continue;
        if (range[0] < first) [first, widened] = [range[0], true];
        if (range[1] > end) [end, widened] = [range[1], true];
      }
    }
    const held = region();
    const nextEnd = end + pieces.length - count;
    // Parts cut inside an item, old or new, or right after those read again: read whole anew instead.
    const deep = (piece: { readonly depth?: number } | undefined) => (piece?.depth ?? 0) > 0;
    if (parts.slice(first, end + 1).some(deep) || pieces.slice(first, nextEnd + 1).some(deep)) return false;

    // The new pieces' blocks, in as many parts as they replace: the last holds what is more, parts without blocks fill up.
    const parser = ctx.get(parserCtx);
    const readPiece = (index: number): ProseNode[] => {
      const text = pieces[index]?.text ?? "";
      if (index > 0 && holdsNoBlock(text)) return [];
      const read: ProseNode[] = [];
      readingAsPieceOf(nextLabels, () => parser(text)).forEach((block) => read.push(block));
      return pieces[index]?.tight ? withTightEnd(read) : read;
    };
    const replaced: Part[] = [];
    for (let slot = first; slot < end; slot++) {
      const from = first + (slot - first);
      const to = slot === end - 1 ? nextEnd : Math.min(from + 1, nextEnd);
      const taken = pieces.slice(from, to);
      const blocks =
        taken.length === 1 ? readPiece(from) : joinPieceBlocks(taken.map((piece, i) => ({ blocks: readPiece(from + i), join: piece.join })));
      const text = taken.map((piece) => piece.text).join("");
      replaced.push({ text, join: taken[0]?.join ?? "", tight: taken[taken.length - 1]?.tight, kept: undefined, length: text.length, blocks });
    }
    const anchor = anchorAtTop(visibleBand(scrollerOf(editorView)).top);
    replaced.forEach((part, offset) => {
      parts[first + offset] = part;
      trees.delete(first + offset);
      measuredHeights.delete(first + offset);
      placeBlocks(first + offset, part.blocks ?? []);
    });
    body = next;
    noteLabels = nextLabels;
    baselineText = undefined;
    totalLength = parts.reduce((sum, part) => sum + part.length, 0);

    // What goes where the held nodes were: the rest of a stretch cut by the parts read again, and those parts,
    // drawn where anything of them was drawn.
    const lead = held[0]!;
    const last = held[held.length - 1]!;
    const from = lead.pos;
    const to = last.pos + last.node.nodeSize;
    const drawn = held.some(({ node }) => !isUndrawn(node));
    const content: ProseNode[] = [];
    let drawnBlocks: ProseNode[] = [];
    if (!drawn) {
      // Parts without blocks beside the held stretches, now read into some, go into the stretch too.
      const whole = stretch(Math.min(lead.range[0], first), Math.max(last.range[1], end));
      if (whole) content.push(whole);
    } else {
      const before = isUndrawn(lead.node) && lead.range[0] < first ? stretch(lead.range[0], first) : undefined;
      if (before) content.push(before);
      drawnBlocks = joinPieceLayout(partBlocks(first, end)).blocks;
      content.push(...drawnBlocks);
      const after = isUndrawn(last.node) && last.range[1] > end ? stretch(end, last.range[1]) : undefined;
      if (after) content.push(after);
    }
    const fresh = Fragment.from(content);
    const old = doc.slice(from, to).content;
    // Only what differs is replaced: the caret and the blocks drawn elsewhere stay as they are.
    let tr = state.tr;
    const start = old.findDiffStart(fresh);
    if (start !== null) {
      let { a, b } = old.findDiffEnd(fresh) ?? { a: old.size, b: fresh.size };
      const overlap = start - Math.min(a, b);
      if (overlap > 0) {
        a += overlap;
        b += overlap;
      }
      tr.replace(from + start, from + a, doc.type.create(null, fresh).slice(start, b));
      // Ends found inside blocks of different depths may fit the slice otherwise: whole blocks then.
      const fits = tr.doc.content.size === doc.content.size - old.size + fresh.size && tr.doc.slice(from, from + fresh.size).content.eq(fresh);
      if (!fits) {
        tr = state.tr;
        let head = 0;
        while (head < old.childCount && head < fresh.childCount && old.child(head).eq(fresh.child(head))) head++;
        let foot = 0;
        while (foot < old.childCount - head && foot < fresh.childCount - head && old.child(old.childCount - 1 - foot).eq(fresh.child(fresh.childCount - 1 - foot))) foot++;
        let oldFrom = from;
        for (let i = 0; i < head; i++) oldFrom += old.child(i).nodeSize;
        let oldTo = to;
        for (let i = 0; i < foot; i++) oldTo -= old.child(old.childCount - 1 - i).nodeSize;
        const middle: ProseNode[] = [];
        for (let i = head; i < fresh.childCount - foot; i++) middle.push(fresh.child(i));
        tr.replaceWith(oldFrom, oldTo, middle);
      }
    }
    if (drawn) {
      // The blocks kept from before are those read now: they belong to the parts read again.
      const drawnFrom = from + (content[0] && isUndrawn(content[0]) ? content[0].nodeSize : 0);
      let at = drawnFrom;
      for (const block of drawnBlocks) {
        const kept = tr.doc.nodeAt(at);
        if (kept && kept !== block && kept.eq(block)) adoptPlacesOf(blockPlaces, childPlaces, kept, block);
        at += block.nodeSize;
      }
      const drawnTo = at;
      if (!(content[content.length - 1] && isUndrawn(content[content.length - 1]))) joinAcross(tr, drawnTo, parts[end]?.join ?? "");
      if (!(content[0] && isUndrawn(content[0]))) joinAcross(tr, drawnFrom, parts[first]?.join ?? "");
    }
    tr = caretKeptThrough(state, tr);
    prepare(tr.setMeta("addToHistory", false).setMeta(openingKey, true));
    const target = anchor && { pos: tr.mapping.map(anchor.pos, 1), top: anchor.top };
    dispatchOwn(editorView, tr);
    // The stretches holding parts read again show those parts' new text and height.
    editorView.state.doc.forEach((node, pos) => {
      if (!isUndrawn(node) || node.attrs.origin !== source) return;
      if ((node.attrs.first as number) >= end || (node.attrs.end as number) <= first) return;
      const dom = editorView.nodeDOM(pos);
      if (dom instanceof HTMLElement) refreshStretch.get(dom)?.(first, end);
    });
    holdAt(editorView, target);
    return true;
  };

  /** The serialisation of the note as it was opened, every part read for it. */
  const wholeBaseline = (): string => {
    if (!ctx || !schema) throw new Error("The note is not open yet.");
    parseRest();
    baselineText ??= ctx.get(serializerCtx)(schema.topNodeType.create(null, allBlocks()));
    return baselineText;
  };

  /** Where each part's text starts in the body, and the body's length last; none where the parts are not the body cut. */
  let offsetsOf: { readonly body: string; readonly offsets: readonly number[] | undefined } | undefined;
  const partOffsets = (): readonly number[] | undefined => {
    if (offsetsOf?.body === body) return offsetsOf.offsets;
    const offsets = [0];
    let at = 0;
    let cut = true;
    for (const part of parts) {
      if (part.text === undefined || !body.startsWith(part.text, at)) {
        cut = false;
        break;
      }
      at += part.text.length;
      offsets.push(at);
    }
    offsetsOf = { body, offsets: cut && at === body.length ? offsets : undefined };
    return offsetsOf.offsets;
  };

  /**
   * The body as the write-back is to write the document now, without the
   * parts nobody changed read or written out: each stretch of top-level
   * nodes that are still the blocks their parts read into is those parts'
   * own text, and each stretch changed is its parts' text with the change
   * written back onto it alone. None where the document does not lay out
   * as the parts in order (a block of them moved, say).
   */
  const fileTextOf = (doc: ProseNode): string | undefined => {
    const offsets = partOffsets();
    const state = view?.state;
    if (!offsets || !ctx || !schema || !state || doc !== state.doc) return undefined;
    const serialize = ctx.get(serializerCtx);
    const top = schema.topNodeType;
    const touched = openingKey.getState(state) ?? [];
    const nodes: Array<{ readonly node: ProseNode; readonly range: readonly [number, number] | undefined }> = [];
    doc.forEach((node, pos) => nodes.push({ node, range: partsOfNode(node, pos, touched) }));
    // A cut between two nodes where every part a node before it holds comes before every part
    // of one after it; a run between two cuts holds the parts from the first cut's on. The parts
    // no node holds any more, between the two, go with the changed node next to the cut: they
    // are what it was made from.
    const cuts: Array<{ readonly index: number; readonly part: number }> = [{ index: 0, part: 0 }];
    let below = 0;
    const above: number[] = new Array<number>(nodes.length + 1).fill(parts.length);
    for (let i = nodes.length - 1; i >= 0; i--) above[i] = Math.min(above[i + 1] ?? parts.length, nodes[i]?.range?.[0] ?? parts.length);
    for (let i = 1; i < nodes.length; i++) {
      below = Math.max(below, nodes[i - 1]?.range?.[1] ?? 0);
      const after = above[i] ?? parts.length;
      // Next to a changed node, a cut needs a node known to end or to begin its part: the
      // changed one may be made from the rest of that part otherwise.
      if (below > after || !(edgeOfPart(nodes[i - 1]?.node, true) || edgeOfPart(nodes[i]?.node, false))) continue;
      const madeBefore = !nodes[i - 1]?.range;
      const madeAfter = !nodes[i]?.range;
      cuts.push({ index: i, part: madeAfter && !madeBefore ? below : after });
    }
    if (Math.max(below, nodes[nodes.length - 1]?.range?.[1] ?? 0) > parts.length) return undefined;
    cuts.push({ index: nodes.length, part: parts.length });
    const own = (first: number, end: number) => body.slice(offsets[first], offsets[end]);
    /** Whether the node, as read, is the last block of its part (`last`), or the first. */
    function edgeOfPart(node: ProseNode | undefined, last: boolean): boolean {
      if (!node) return false;
      if (node.type.name === UNDRAWN) return node.attrs.origin === source;
      const place = blockPlaces.get(node) ?? (node.childCount > 0 ? childPlaces.get(last ? node.lastChild! : node.firstChild!) : undefined);
      if (!place) return false;
      const blocks = parts[place.part]?.blocks ?? [];
      const block = blocks[place.at];
      if (!last) return place.at === 0 && (!("index" in place) || place.index === 0);
      return place.at === blocks.length - 1 && (!("index" in place) || place.index === (block?.childCount ?? 0) - 1);
    }
    const hasNoBlock = (index: number) => index > 0 && holdsNoBlock(pieceReadingText({ text: parts[index]?.text ?? "", indent: parts[index]?.indent }));
    /** Whether the nodes are as the parts first to end read, stretches standing for their own parts. */
    const asRead = (run: readonly (typeof nodes)[number][], first: number, end: number): boolean => {
      let part = first;
      let drawn: ProseNode[] = [];
      let drawnEnd = first;
      const drawnAsRead = () => {
        if (drawn.length === 0) return true;
        const read = blocksOfParts(part, drawnEnd);
        const same = read.length === drawn.length && read.every((block, k) => drawn[k] === block || drawn[k]?.eq(block));
        part = drawnEnd;
        drawn = [];
        return same;
      };
      for (const { node, range } of run) {
        if (!range) return false;
        if (isUndrawn(node)) {
          if (!drawnAsRead()) return false;
          while (part < range[0] && hasNoBlock(part)) part++;
          if (part !== range[0]) return false;
          part = range[1];
          drawnEnd = part;
        } else {
          drawn.push(node);
          drawnEnd = Math.max(drawnEnd, range[1]);
        }
      }
      if (!drawnAsRead()) return false;
      while (part < end && hasNoBlock(part)) part++;
      return part === end;
    };
    /** The parts' text with the change from their blocks to the run's nodes written back onto it. */
    const writtenOnto = (run: readonly (typeof nodes)[number][], first: number, end: number): string | undefined => {
      const text = own(first, end);
      const before = serialize(top.create(null, blocksOfParts(first, end)));
      const runBlocks = joinedBlocks(Fragment.from(run.map(({ node }) => node)));
      const after = serialize(top.create(null, runBlocks));
      if (after === before) return text;
      // The blank lines after the parts set them apart from the next ones: they stand between the
      // two, kept as they are, while a text written back ends with one line break.
      const ownText = text.replace(/\n+$/, "\n");
      const apart = text.slice(ownText.length);
      if (ownText.trim() === "") return undefined;
      const envelope = { prefix: "", body: ownText, suffix: "", lineEnding: "lf", hasFinalNewline: ownText.endsWith("\n"), hasFrontmatter: false } as const;
      const written = asPiece(() => writeBackSerialization({ fileText: ownText, envelope, baseline: before }, after, editedBlocksOf(runBlocks)).fileText);
      // Emptied, the parts leave nothing between their neighbours.
      return written.trim() === "" ? "" : written + apart;
    };
    /** The texts so far, each with the nodes it was written from and its first part. */
    const texts: Array<{ readonly text: string; readonly run: readonly (typeof nodes)[number][]; readonly first: number; readonly at?: number }> = [];
    const drawnOnly = (run: readonly (typeof nodes)[number][]) => !run.some(({ node }) => isUndrawn(node));
    let pending: { readonly run: (typeof nodes)[number][]; readonly first: number } | undefined;
    for (let k = 0; k + 1 < cuts.length; k++) {
      const from = cuts[k];
      const to = cuts[k + 1];
      if (!from || !to) return undefined;
      const run = [...(pending?.run ?? []), ...nodes.slice(from.index, to.index)];
      const first = pending?.first ?? from.part;
      pending = undefined;
      if (asRead(run, first, to.part)) {
        texts.push({ text: own(first, to.part), run, first, at: offsets[first] ?? 0 });
        continue;
      }
      const written = writtenOnto(run, first, to.part);
      if (written !== undefined) {
        texts.push({ text: written, run, first });
        continue;
      }
      // Blocks made where no part's text stands (typed after the last part, say) are written
      // together with the drawn run before them, or else the one after them, so that they meet
      // the note's text as blocks do.
      const before = texts[texts.length - 1];
      if (before && drawnOnly(before.run) && drawnOnly(run)) {
        texts.pop();
        const joined = [...before.run, ...run];
        const rewritten = writtenOnto(joined, before.first, to.part);
        if (rewritten === undefined) return undefined;
        texts.push({ text: rewritten, run: joined, first: before.first });
        continue;
      }
      if (k + 2 < cuts.length && drawnOnly(run)) pending = { run, first };
      else return undefined;
    }
    const written = texts.map(({ text }) => text).join("");
    // The last parts emptied: the note ends as it ended, not with the blank lines that set them apart.
    if (texts[texts.length - 1]?.text !== "") {
      return tellWritten(written, texts.map(({ text, at }): WrittenSegment => (at === undefined ? { text } : { text, at })));
    }
    const ends = /\n*$/.exec(body)?.[0] ?? "";
    return tellWritten(written.replace(/\n*$/, ends), undefined);
  };

  /**
   * The body the write-back wrote last, cut into the texts it was joined
   * from, each one that is the body's own text with its place in it.
   */
  let lastWritten: { readonly body: string; readonly text: string; readonly segments: readonly WrittenSegment[] | undefined } | undefined;
  /**
   * Tells `equalEnds` where `written` differs from the body written last
   * (the body as opened, at first), worked out from the texts that differ:
   * those that are the body's own text at the same places on both sides
   * are the same without being compared.
   */
  const tellWritten = (written: string, segments: readonly WrittenSegment[] | undefined): string => {
    const last = lastWritten?.body === body ? lastWritten : { body, text: body, segments: [{ text: body, at: 0 }] };
    const ends = last.segments && segments ? endsOfSegments(last.text, last.segments, written, segments) : undefined;
    if (ends) tellEqualEnds(last.text, written, ends);
    lastWritten = { body, text: written, segments };
    return written;
  };

  /**
   * The note's own text of the top-level nodes `first` to `end` (not
   * included) of the editor's document `doc`, read off the parts' text
   * without serialising them: from the first line of the first block to
   * the last line of the last, and the lines that set them apart from the
   * nodes beside them. Only for nodes that are all as their parts read
   * them, in order (an empty paragraph made at either end is left out);
   * undefined otherwise, and where a part's edge falls inside an item.
   */
  const ownTextOf = (doc: ProseNode, first: number, end: number): OwnText | undefined => {
    const offsets = partOffsets();
    const state = view?.state;
    if (!offsets || !ctx || !schema || !state || doc !== state.doc || first < 0 || end > doc.childCount) return undefined;
    const touched = openingKey.getState(state) ?? [];
    const starts: number[] = [];
    doc.forEach((_node, pos) => starts.push(pos));
    const rangeAt = (index: number) => partsOfNode(doc.child(index), starts[index] ?? 0, touched);
    const madeEmpty = (index: number) => doc.child(index).isTextblock && doc.child(index).content.size === 0 && !rangeAt(index);
    const asked = { first, end };
    while (first < end && madeEmpty(first)) first++;
    while (end > first && madeEmpty(end - 1)) end--;
    if (first >= end) return undefined;
    const blocksIn = (part: number) => parts[part]?.blocks;
    /** Blocks of the part `part` from `at` on, in the places after it where no part holds a block skipped. */
    const settled = (place: { part: number; at: number }) => {
      let { part, at } = place;
      while (part < parts.length && (at >= (blocksIn(part)?.length ?? 0) && blocksIn(part) !== undefined)) {
        part++;
        at = 0;
      }
      return { part, at };
    };
    // Each node must hold the blocks read after the ones the node before it holds.
    let cursor: { part: number; at: number } | undefined;
    const follows = (place: { part: number; at: number }) => {
      if (!cursor) return true;
      const next = settled(cursor);
      const here = settled(place);
      return next.part === here.part && next.at === here.at;
    };
    let head: { part: number; at: number } | undefined;
    let tail: { part: number; at: number } | undefined;
    for (let index = first; index < end; index++) {
      const node = doc.child(index);
      if (!rangeAt(index)) return undefined;
      if (node.type.name === UNDRAWN) {
        const from = { part: node.attrs.first as number, at: 0 };
        if (!follows(from)) return undefined;
        head ??= from;
        tail = { part: (node.attrs.end as number) - 1, at: Infinity };
        cursor = { part: node.attrs.end as number, at: 0 };
        continue;
      }
      const place = blockPlaces.get(node);
      const children: Array<{ part: number; at: number; index: number }> = [];
      if (!place) node.forEach((child) => children.push(childPlaces.get(child)!));
      const own = place ? [{ ...place, index: 0 }] : children;
      for (let k = 0; k < own.length; k++) {
        const child = own[k]!;
        const block = blocksIn(child.part)?.[child.at];
        if (!block) return undefined;
        if (k === 0 || child.part !== own[k - 1]!.part || child.at !== own[k - 1]!.at) {
          // The first child taken from a block read, which the previous one ended.
          if (child.index !== 0 || (k > 0 && own[k - 1]!.index !== (blocksIn(own[k - 1]!.part)?.[own[k - 1]!.at]?.childCount ?? 0) - 1)) return undefined;
          if (!follows(child)) return undefined;
          head ??= { part: child.part, at: child.at };
          cursor = { part: child.part, at: child.at + 1 };
        } else if (child.index !== own[k - 1]!.index + 1) return undefined;
      }
      const last = own[own.length - 1]!;
      if (!place && last.index !== (blocksIn(last.part)?.[last.at]?.childCount ?? 0) - 1) return undefined;
      tail = { part: last.part, at: last.at };
    }
    if (!head || !tail) return undefined;
    /** Whether the part's text is read at the top level, where a block may begin at its start. */
    const topLevel = (part: number) => !parts[part]?.indent && !parts[part]?.depth;
    const serialize = ctx.get(serializerCtx);
    const top = schema.topNodeType;
    /** Where in the body the block `at` of part `part` has its lines, by the part's text alone. */
    const linesOfBlock = (part: number, at: number): { from: number; to: number } | undefined => {
      const blocks = blocksIn(part);
      const start = offsets[part];
      if (!blocks || start === undefined || !topLevel(part)) return undefined;
      const text = own(part, part + 1);
      const found = asPiece(() => bodyRangeOfBlocks(serialize(top.create(null, blocks)), text, at, at + 1));
      return found && { from: start + found.from, to: start + found.to };
    };
    const own = (from: number, to: number) => body.slice(offsets[from], offsets[to]);
    let from: number | undefined;
    if (head.at === 0 && topLevel(head.part) && (parts[head.part]?.join ?? "") === "") from = skipBlankLines(body, offsets[head.part] ?? 0);
    else from = linesOfBlock(head.part, head.at)?.from;
    const lastOfPart = tail.at === Infinity || tail.at === (blocksIn(tail.part)?.length ?? 0) - 1;
    const after = parts[tail.part + 1];
    let to: number | undefined;
    if (lastOfPart && (!after || (topLevel(tail.part + 1) && (after.join ?? "") === ""))) to = lineEndBefore(body, offsets[tail.part + 1] ?? body.length);
    else if (tail.at !== Infinity) to = linesOfBlock(tail.part, tail.at)?.to;
    if (from === undefined || to === undefined || from >= to) return undefined;
    // The lines between the copied blocks and a neighbour still as read.
    const gapBefore = first === asked.first && first > 0 && rangeAt(first - 1) ? gapAbove(body, from) : undefined;
    const gapAfter = end === asked.end && end < doc.childCount && rangeAt(end) ? gapBelow(body, to) : undefined;
    return {
      text: body.slice(from, to),
      ...(gapBefore !== undefined ? { before: gapBefore } : {}),
      ...(gapAfter !== undefined ? { after: gapAfter } : {}),
    };
  };

  /**
   * The note's body as the write-back is to write it: the text of every
   * part nobody changed as it is (see `fileTextOf`), else, where the
   * document does not lay out as the parts, the whole document written
   * back onto the body, every part read for it.
   */
  const bodyWrittenBack = (): string => {
    const state = view?.state;
    const quick = state ? fileTextOf(state.doc) : undefined;
    if (quick !== undefined) return quick;
    if (!ctx) throw new Error("The note is not open yet.");
    const whole = documentNow();
    const next = ctx.get(serializerCtx)(whole);
    const envelope = { prefix: "", body, suffix: "", lineEnding: "lf", hasFinalNewline: body.endsWith("\n"), hasFrontmatter: false } as const;
    const blocks: ProseNode[] = [];
    whole.forEach((block) => blocks.push(block));
    return tellWritten(writeBackSerialization({ fileText: body, envelope, baseline: wholeBaseline() }, next, editedBlocksOf(blocks)).fileText, undefined);
  };

  const opening: NoteOpening = {
    parsed,
    isParsed: () => parsedAll,
    isShown: () => parsedAll && (!view || !hasUndrawn(view.state.doc)),
    document: documentNow,
    ownText: ownTextOf,
    writtenBody: bodyWrittenBack,
    markdown: () => {
      if (!ctx) throw new Error("The note is not open yet.");
      return ctx.get(serializerCtx)(documentNow());
    },
    baseline: wholeBaseline,
    showAll,
    drawInsideItems,
    undrawFar: () => undrawFar(),
    drawHeading,
    replaceBody,
    stop: detach,
    reading: () => ({ pieces: reused ? 0 : parts.length, fromTokenizer, tokenizerRefused }),
  };
  return {
    opening,
    begin(editorCtx, editorSchema) {
      ctx = editorCtx;
      schema = editorSchema;
      return { doc: firstDocument(), hooks };
    },
  };
}

/**
 * The transaction with the caret (and a text selection's ends) kept where
 * they were in the text of their own block, for a change that came from
 * outside. Mapping alone moves a caret at an insertion point past the
 * inserted text, and one inside a replaced block to the block's end; here
 * the block's old and new texts are matched by what they share at the
 * start and at the end: a caret in the shared start stays, one in the
 * shared end moves with it, one in the changed middle goes to its end.
 */
export function caretKeptThrough(before: EditorState, tr: Transaction): Transaction {
  const { selection } = before;
  if (!(selection instanceof TextSelection) || !tr.docChanged) return tr;
  const anchor = caretPlaceThrough(before.doc, tr, selection.anchor);
  const head = selection.empty ? anchor : caretPlaceThrough(before.doc, tr, selection.head);
  if (anchor === undefined || head === undefined) return tr;
  if (anchor === tr.selection.anchor && head === tr.selection.head) return tr;
  return tr.setSelection(TextSelection.create(tr.doc, anchor, head));
}

/** A leaf inside text counts as one place, as it does in the document's positions. */
const LEAF_PLACE = "\uFFFC";

function caretPlaceThrough(doc: ProseNode, tr: Transaction, pos: number): number | undefined {
  const early = tr.mapping.map(pos, -1);
  const late = tr.mapping.map(pos, 1);
  if (early === late) return early;
  const $pos = doc.resolve(pos);
  const block = $pos.parent;
  if (!block.isTextblock) return early;
  const oldText = block.textBetween(0, block.content.size, undefined, LEAF_PLACE);
  const offset = $pos.parentOffset;
  // The block as it is now: among the text blocks where the old one's span went, the one sharing most with it.
  const from = tr.mapping.map($pos.start(), -1);
  const to = tr.mapping.map($pos.end(), 1);
  let best: { readonly start: number; readonly text: string; readonly lead: number; readonly tail: number } | undefined;
  tr.doc.nodesBetween(Math.max(0, from - 1), Math.min(tr.doc.content.size, to + 1), (node, at) => {
    if (!node.isTextblock) return true;
    if (node.type !== block.type) return false;
    const text = node.textBetween(0, node.content.size, undefined, LEAF_PLACE);
    const [lead, tail] = sharedEnds(oldText, text);
    if (!best || lead + tail > best.lead + best.tail) best = { start: at + 1, text, lead, tail };
    return false;
  });
  if (!best) return early;
  const { start, text, lead, tail } = best;
  if (offset <= lead) return start + offset;
  if (offset >= oldText.length - tail) return start + text.length - (oldText.length - offset);
  return start + text.length - tail;
}

/** How long the two texts' shared start and shared end are, never overlapping in either. */
function sharedEnds(a: string, b: string): readonly [number, number] {
  const most = Math.min(a.length, b.length);
  let lead = 0;
  while (lead < most && a.charCodeAt(lead) === b.charCodeAt(lead)) lead++;
  let tail = 0;
  while (tail < most - lead && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  return [lead, tail];
}

/** A run of a note's own text, and the lines between it and the blocks before and after it, where known. */
export interface OwnText {
  readonly text: string;
  readonly before?: string;
  readonly after?: string;
}

const isBlankLine = (text: string, from: number, to: number): boolean => /^[ \t]*$/.test(text.slice(from, to));

/** The start of the first line at or after `at` (a line's start) that is not blank; the text's end if none. */
function skipBlankLines(text: string, at: number): number {
  let start = at;
  for (;;) {
    const end = text.indexOf("\n", start);
    if (end === -1) return isBlankLine(text, start, text.length) ? text.length : start;
    if (!isBlankLine(text, start, end)) return start;
    start = end + 1;
  }
}

/** The end (before its line feed) of the last line before `at` (a line's start) that is not blank; 0 if none. */
function lineEndBefore(text: string, at: number): number {
  let end = at > 0 && text[at - 1] === "\n" ? at - 1 : at;
  for (;;) {
    const start = text.lastIndexOf("\n", end - 1) + 1;
    if (!isBlankLine(text, start, end) || start === 0) return isBlankLine(text, start, end) ? 0 : end;
    end = start - 1;
  }
}

/** The line feed ending the last line above `from` that is not blank, up to `from`; undefined at the text's start. */
function gapAbove(text: string, from: number): string | undefined {
  const end = lineEndBefore(text, from);
  return end === 0 && isBlankLine(text, 0, from) ? undefined : text.slice(end, from);
}

/** From `to` (a line's end) to the start of the next line that is not blank; undefined at the text's end. */
function gapBelow(text: string, to: number): string | undefined {
  if (to >= text.length) return undefined;
  const start = skipBlankLines(text, to + 1);
  return start >= text.length ? undefined : text.slice(to, start);
}
