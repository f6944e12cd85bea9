/**
 * Opening a note in the editor without waiting for all of it.
 *
 * The editor is created holding only the note's first screen: the first
 * pieces of the body (see `notePieces`). The rest is parsed piece by piece
 * in short turns of the script thread, and its blocks are added to the end
 * of what the editor shows as the reader nears it; what nobody scrolls to
 * costs no layout. The additions stay out of the undo history, so the
 * kit's change listener ignores them and undo never takes them away.
 *
 * Until every block is shown, the editor's own document is only a part of
 * the note, and the kit's change listener reports the serialisation of
 * that part. Whatever has to see the note whole (its Markdown, the
 * write-back) asks the opening instead: `document()` is the shown part with
 * the blocks still to come put in at their place, with every edit made
 * meanwhile; `markdown()` its serialisation; `baseline()` the
 * serialisation of the note as it was opened, the write-back's first
 * baseline. Blocks still to come go after the last shown block, before
 * anything typed after it.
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
import { Fragment, type Mark, type Node as ProseNode, type Schema } from "@milkdown/kit/prose/model";
import { EditorState, Plugin, PluginKey } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { ParserState, type Parser, type RemarkParser } from "@milkdown/kit/transformer";
import type { Root } from "mdast";
import { definedReferenceLabels, readingAsPieceOf } from "./opaque";
import { notePieces } from "./pieces";
import { readMarkdown } from "./reading";
import type { Tokenize } from "./tokenizer-pool";
import { nextTurn } from "./turns";
import { withPlainTypeTables } from "./transformers";

/**
 * Characters of blocks shown before the editor first paints: about one
 * window of prose; what is left of the window follows in the next turn.
 */
export const FIRST_SCREEN_LENGTH = 3 * 1024;
/** Characters of blocks added to the shown part at a time. */
const SHOWN_SLICE_LENGTH = 4 * 1024;
/** How long one turn of parsing or rebuilding may hold the script thread. */
const TURN_MS = 24;
/** Characters of text sent to a tokenizer worker at a time. */
const TOKENIZE_BATCH_LENGTH = 32 * 1024;
/**
 * Batches given to the tokenizer and not yet answered: enough to keep a few
 * workers busy, while the pieces not yet given stay for the page to read
 * from the end whenever it would otherwise wait.
 */
const TOKENIZE_BATCHES_AHEAD = 6;
/** Shown content ends at most this many viewport heights below the viewport's bottom before more is added. */
const LOOKAHEAD_SCREENS = 2;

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
   * Whether the end of the shown part is near enough to the reader to show
   * more; by default, when it lies within two viewport heights below the
   * viewport.
   */
  readonly wantsMore?: (view: EditorView) => boolean;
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
  /** Whether every block of the note is in the editor's document. */
  isShown(): boolean;
  /** The whole note as the editor holds it, edits included; parses what is left first. */
  document(): ProseNode;
  /** The serialisation of `document()`. */
  markdown(): string;
  /** The serialisation of the note as it was opened, before any edit. */
  baseline(): string;
  /**
   * Puts every block into the editor's document now: for whatever needs
   * the whole note on screen (finding a heading or text). Select all and
   * Ctrl+End do it by themselves.
   */
  showAll(): void;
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

const openingKey = new PluginKey<number>("tarnelNoteOpening");

/** Where the shown blocks of the note end in the editor's document: after a top-level block. */
function shownEnd(state: EditorState): number {
  const end = Math.min(openingKey.getState(state) ?? 0, state.doc.content.size);
  const $end = state.doc.resolve(end);
  return $end.depth === 0 ? end : $end.after(1);
}

function viewportWantsMore(view: EditorView): boolean {
  const bottom = view.dom.getBoundingClientRect().bottom;
  const height = window.innerHeight || document.documentElement.clientHeight;
  return bottom < height * (1 + LOOKAHEAD_SCREENS);
}

/** What an opening does with the editor's view while it reads and shows the rest of its note. */
interface OpeningHooks {
  keydown(event: KeyboardEvent): void;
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

function slotPlugin(slot: OpeningSlot): Plugin<number> {
  return new Plugin<number>({
    key: openingKey,
    state: {
      init: (_, state) => state.doc.content.size,
      apply: (tr, end) => (tr.getMeta(openingKey) as number | undefined) ?? tr.mapping.map(end, -1),
    },
    props: {
      handleDOMEvents: {
        keydown: (_view, event) => {
          slot.current?.keydown(event);
          return false;
        },
      },
    },
    view: (editorView) => {
      slot.view = editorView;
      slot.current?.attach(editorView);
      return {
        destroy: () => {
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
  const pending = prepareOpening(body, options);
  const ready = createTimer("tarnelNoteOpening");
  const plugin: MilkdownPlugin = (pluginCtx) => {
    pluginCtx.record(ready);
    pluginCtx.update(editorStateTimerCtx, (timers) => timers.concat(ready));
    return async () => {
      pluginCtx.update(editorStateOptionsCtx, (previous) => (stateOptions) => {
        const options = previous(stateOptions);
        const { doc, hooks } = pending.begin(pluginCtx, options.schema ?? pluginCtx.get(schemaCtx));
        const slot: OpeningSlot = { current: hooks, view: undefined };
        slots.set(editor, slot);
        return { ...options, doc, plugins: [...(options.plugins ?? []), slotPlugin(slot)] };
      });
      pluginCtx.done(ready);
      return () => {
        pluginCtx.clearTimer(ready);
      };
    };
  };
  // The kit's own first parse then has nothing to do.
  editor.config((configCtx) => configCtx.set(defaultValueCtx, "")).use(plugin);
  return pending.opening;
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
  const state = EditorState.create({ schema: doc.type.schema, doc, plugins: previous.plugins });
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

function prepareOpening(body: string, options: OpeningOptions): PendingOpening {
  const firstScreenLength = options.firstScreenLength ?? FIRST_SCREEN_LENGTH;
  const wantsMore = options.wantsMore ?? viewportWantsMore;
  const kept = options.cacheKey === undefined ? undefined : options.cache?.get(options.cacheKey);
  const reused = kept?.body === body ? kept : undefined;

  // Either the pieces still to parse or the kept blocks still to rebuild.
  const pieces = reused ? [] : notePieces(body);
  // Each piece is read with the labels the whole note defines, as the whole text reads it.
  let noteLabels: ReadonlySet<string> | undefined;
  const labels = () => (noteLabels ??= pieces.length > 1 ? definedReferenceLabels(body) : new Set<string>());
  const asPiece = <T>(read: () => T): T => readingAsPieceOf(labels(), read);
  let nextPiece = 0;
  let tokenizerStarted = false;
  let nextKept = 0;
  /** Every block of the note as parsed, in order; complete once `parsedAll`. */
  const blocks: ProseNode[] = [];
  /** How many of `blocks` are in the editor's document. */
  let shownCount = 0;
  let parsedAll = false;
  let ctx: Ctx | undefined;
  let schema: Schema | undefined;
  let view: EditorView | undefined;
  let stopped = false;
  let turnPending = false;
  let baselineText: string | undefined;
  let settle: { resolve: () => void; reject: (error: unknown) => void } | undefined;
  const parsed = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  // Nobody may wait for it; a failure is still reported through the editor's own use of `document()`.
  parsed.catch(() => undefined);

  /** Syntax trees of pieces read by the tokenizer, by piece index, until used. */
  const trees = new Map<number, Root>();
  /** Blocks of pieces the page read from the end of the note while it waited for trees, by piece index, until used. */
  const readFromEnd = new Map<number, ProseNode[]>();
  /** The pieces from here on are read by the page; those before it go to the tokenizer. */
  let endPiece = pieces.length;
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
    parseTree ??= ParserState.create(withPlainTypeTables(schema), {
      parse: () => treeInput,
      runSync: (passed: unknown) => passed,
    } as unknown as RemarkParser);
    treeInput = tree;
    return parseTree(piece);
  };

  /** Gives the tokenizer batches of the pieces after those given so far, up to the ones the page reads. */
  const sendToTokenizer = (tokenize: Tokenize) => {
    if (!useTrees || stopped) return;
    sentPiece = Math.max(sentPiece, nextPiece);
    while (batchesAhead < TOKENIZE_BATCHES_AHEAD && sentPiece < endPiece) {
      const from = sentPiece;
      let last = from;
      let length = 0;
      while (last < endPiece && (last === from || length < TOKENIZE_BATCH_LENGTH)) length += pieces[last++]?.length ?? 0;
      sentPiece = last;
      batchesAhead++;
      tokenize(pieces.slice(from, last), { noteLabels: [...labels()] }).then(
        (read) => {
          batchesAhead--;
          read.forEach((tree, i) => {
            if (from + i >= nextPiece) trees.set(from + i, tree);
          });
          sendToTokenizer(tokenize);
          schedule();
        },
        () => {
          batchesAhead--;
          useTrees = false;
          tokenizerRefused = true;
          schedule();
        },
      );
    }
  };

  /**
   * Reads the last piece nobody has read or been given yet, on the page:
   * false when there is none. Once the workers' reading proved the same as
   * the editor's on this note, the page reads as they do, which skips the
   * kit's slower walks over the tree.
   */
  const readOneFromEnd = (): boolean => {
    if (!ctx || endPiece - 1 < Math.max(sentPiece, nextPiece + 1)) return false;
    const index = endPiece - 1;
    const piece = pieces[index] ?? "";
    const read: ProseNode[] = [];
    const parser = ctx.get(parserCtx);
    const doc = asPiece(() => (treeChecked && useTrees ? fromTree(readMarkdown(piece), piece) : parser(piece)));
    doc.forEach((block) => read.push(block));
    readFromEnd.set(index, read);
    endPiece = index;
    return true;
  };

  /**
   * Parses (or rebuilds) one more piece: true when done, false when nothing
   * is left, "waiting" when its tree is still being read (unless `now`).
   */
  const parseOne = (now = false): boolean | "waiting" => {
    if (!ctx || !schema) return false;
    if (reused) {
      if (nextKept >= reused.blocks.length) return false;
      const block = reused.blocks[nextKept++];
      if (block) blocks.push(inSchema(block, schema));
      return true;
    }
    const index = nextPiece;
    const piece = pieces[index];
    if (piece === undefined) return false;
    const own = readFromEnd.get(index);
    if (own) {
      readFromEnd.delete(index);
      nextPiece++;
      blocks.push(...own);
      return true;
    }
    const tree = useTrees ? trees.get(index) : undefined;
    if (useTrees && !tree && !now) return "waiting";
    trees.delete(index);
    if (tree && !treeChecked) {
      treeChecked = true;
      const remark = ctx.get(remarkCtx);
      const own = asPiece(() => remark.runSync(remark.parse(piece), piece));
      useTrees = JSON.stringify(tree) === JSON.stringify(own);
      if (!useTrees) tokenizerRefused = true;
    }
    if (tree && useTrees) fromTokenizer++;
    const parser = ctx.get(parserCtx);
    const doc = tree && useTrees ? fromTree(tree, piece) : asPiece(() => parser(piece));
    nextPiece++;
    doc.forEach((block) => blocks.push(block));
    return true;
  };

  const finishParsing = () => {
    if (parsedAll || !schema) return;
    parsedAll = true;
    if (options.cache && options.cacheKey !== undefined && !reused) {
      options.cache.set(options.cacheKey, { body, schema, blocks: [...blocks] });
    }
    settle?.resolve();
  };

  const parseRest = () => {
    while (!parsedAll) if (!parseOne(true)) finishParsing();
  };

  /** Adds the next parsed blocks, up to `length` characters, to the end of the shown part. */
  const showMore = (length: number) => {
    if (!view || shownCount >= blocks.length) return;
    const adding: ProseNode[] = [];
    let size = 0;
    while (shownCount + adding.length < blocks.length && (adding.length === 0 || size < length)) {
      const block = blocks[shownCount + adding.length];
      if (!block) break;
      adding.push(block);
      size += block.nodeSize;
    }
    const at = shownEnd(view.state);
    const tr = view.state.tr.insert(at, Fragment.from(adding));
    tr.setMeta(openingKey, at + size).setMeta("addToHistory", false);
    shownCount += adding.length;
    view.dispatch(tr);
  };

  const turn = () => {
    turnPending = false;
    if (stopped || !view) return;
    // Started only once the first screen is painted: the workers' start and answers would delay it.
    if (!tokenizerStarted && !parsedAll && !reused && options.tokenize) {
      tokenizerStarted = true;
      if (pieces.length - nextPiece > 1) {
        useTrees = true;
        sendToTokenizer(options.tokenize);
      }
    }
    try {
      const start = performance.now();
      let waiting = false;
      while (!parsedAll && !waiting && performance.now() - start < TURN_MS) {
        const step = parseOne();
        // Rather than wait for the next tree, the page reads from the other end.
        if (step === "waiting") waiting = !readOneFromEnd();
        else if (!step) finishParsing();
      }
      if (shownCount < blocks.length && wantsMore(view)) showMore(SHOWN_SLICE_LENGTH);
      // A tree that arrives schedules the next turn.
      if (waiting && !(shownCount < blocks.length && wantsMore(view))) return;
    } catch (error) {
      stopped = true;
      settle?.reject(error);
      return;
    }
    if (!parsedAll || (shownCount < blocks.length && wantsMore(view))) schedule();
  };

  const schedule = () => {
    if (turnPending || stopped) return;
    turnPending = true;
    nextTurn(turn);
  };

  // Scrolling anywhere on the page may bring the end of the shown part near.
  const onScroll = () => {
    if (parsedAll && shownCount < blocks.length) schedule();
  };

  const firstDocument = (): ProseNode => {
    if (!schema) throw new Error("The editor's schema is not ready.");
    let length = 0;
    while (length < firstScreenLength && parseOne()) {
      const block = blocks[blocks.length - 1];
      length += reused ? (block?.nodeSize ?? 0) : (pieces[nextPiece - 1]?.length ?? 0);
    }
    if (reused ? nextKept >= reused.blocks.length : nextPiece >= pieces.length) finishParsing();
    shownCount = blocks.length;
    // The document keeps the array it is given: it must not grow with `blocks`.
    return schema.topNodeType.createAndFill(null, blocks.slice()) ?? schema.topNodeType.createAndFill()!;
  };

  const detach = () => {
    stopped = true;
    view = undefined;
    document.removeEventListener("scroll", onScroll, { capture: true });
    window.removeEventListener("resize", onScroll);
  };

  const hooks: OpeningHooks = {
    // Select all and the jump to the end mean the whole note, not the part shown so far; this
    // runs before the key bindings do.
    keydown: (event) => {
      const mod = event.ctrlKey || event.metaKey;
      if (mod && !event.altKey && (event.key === "a" || event.key === "A" || event.key === "End")) showAll();
    },
    attach: (editorView) => {
      if (stopped) return;
      view = editorView;
      document.addEventListener("scroll", onScroll, { capture: true, passive: true });
      window.addEventListener("resize", onScroll, { passive: true });
      // The first screen is painted before anything else is done: the turns start a frame later.
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(schedule));
      else schedule();
    },
    detach,
  };

  const showAll = () => {
    parseRest();
    if (view && shownCount < blocks.length) showMore(Number.POSITIVE_INFINITY);
  };

  const documentNow = (): ProseNode => {
    if (!schema) throw new Error("The note is not open yet.");
    parseRest();
    const state = view?.state;
    if (!state) return schema.topNodeType.create(null, blocks.slice());
    if (shownCount >= blocks.length) return state.doc;
    const end = shownEnd(state);
    const whole: ProseNode[] = [];
    state.doc.nodesBetween(0, end, (node) => {
      whole.push(node);
      return false;
    });
    whole.push(...blocks.slice(shownCount));
    state.doc.nodesBetween(end, state.doc.content.size, (node) => {
      whole.push(node);
      return false;
    });
    return state.doc.copy(Fragment.from(whole));
  };

  const opening: NoteOpening = {
    parsed,
    isParsed: () => parsedAll,
    isShown: () => parsedAll && shownCount >= blocks.length,
    document: documentNow,
    markdown: () => {
      if (!ctx) throw new Error("The note is not open yet.");
      return ctx.get(serializerCtx)(documentNow());
    },
    baseline: () => {
      if (!ctx || !schema) throw new Error("The note is not open yet.");
      parseRest();
      baselineText ??= ctx.get(serializerCtx)(schema.topNodeType.create(null, blocks.slice()));
      return baselineText;
    },
    showAll,
    stop: detach,
    reading: () => ({ pieces: pieces.length, fromTokenizer, tokenizerRefused }),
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
