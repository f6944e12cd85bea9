/**
 * The editor controller: the one object through which a host drives the
 * visual editor for one open note.
 *
 * It mounts the editor kit on the note's body (opened progressively: the
 * first screen at once, the rest in later turns), registers the dialect and
 * the editor's own plugins, keeps the note's file text in step with the
 * document through the source-preserving write-back and reports each new
 * text, loads text that changed elsewhere without reporting it back, turns
 * the editor's DOM events into host callbacks, and restyles note links and
 * resolves attachments. It owns no user interface of the host's.
 *
 * Its guarantee: a note that is only opened, scrolled, folded or shown in
 * another mode and back is never rewritten; only a change of the document
 * produces a new file text, and only the changed lines of it differ.
 */

import { CrepeBuilder } from "@milkdown/crepe/builder";
import { editorViewCtx, parserCtx, schemaCtx, serializerCtx, type Editor } from "@milkdown/kit/core";
import type { Parser, RemarkParser } from "@milkdown/kit/transformer";
import type { Root } from "mdast";
import { createParser, withPlainTypeTables } from "./transformers";
import type { ListenerManager } from "@milkdown/kit/plugin/listener";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorState, Selection, Transaction } from "@milkdown/kit/prose/state";
import { Plugin, PluginKey, TextSelection, type SelectionBookmark } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { $prose } from "@milkdown/kit/utils";
import type { DateShortcutMode } from "../model/dateshortcuts";
import { splitNoteText } from "../model/envelope";
import type { NoteIndexEntry } from "../model/noteindex";
import type { TagIndex } from "../model/tags";
import { BOM } from "../model/text";
import { enhanceEditorAccessibility, labelEditorSurface } from "./accessibility";
import { createEditorAttachments, observeEditorAttachments, type AttachmentResolver } from "./attachments";
import { createChangeReports } from "./changereports";
import { setNoteSource, type NoteSource } from "./copymarkdown";
import { commandAvailability, restoreBookmark, runEditorCommand, type EditorCommand } from "./commands";
import type { CreateNoteRequest, DateShortcutConversion } from "./datesuggestions";
import { registerMarkdownDialect } from "./dialect";
import { attachEditorEvents } from "./editorevents";
import { headingByFragment, headingByText, headingInDocument, showHeading, type HeadingChoice } from "./headings";
import type { AttachmentActivation, ImageActivation } from "./images";
import { editorInteractionPlugins } from "./interactions";
import { OUTSIDE_LOAD_META } from "./keptblocks";
import type { LinkActivation } from "./linkactivation";
import { restyleNoteLinks } from "./linkstyles";
import { caretKeptThrough, clearEditor, openNoteInEditor, openNoteProgressively, type NoteOpening, type OpeningOptions } from "./opening";
import { placeView, sourceCaretOf, type SourcePlace } from "./sourceplace";
import { computeSelectionState, defaultSelectionState, type EditorSelectionState } from "./selectionstate";
import {
  cancelTransientSession,
  commitCreatedNoteLink as commitCreatedNoteLinkIn,
  commitDateTokenEdit as commitDateTokenEditIn,
  commitWikiLinkEdit as commitWikiLinkEditIn,
  registerTransientSession,
  resolveDateShortcutConversion as resolveDateShortcutConversionIn,
  type DateTokenEdit,
  type EditorCommitResult,
  type TransientEditSession,
  type WikiLinkEdit,
} from "./sessions";

/** What an engine factory delivers: the editor kit's builder surface. */
export interface EditorEngine {
  readonly editor: Editor;
  /** Hands the kit's listener registry to `register` (before creation). */
  on(register: (listener: ListenerManager) => void): unknown;
  create(): Promise<unknown>;
  destroy(): Promise<unknown>;
  setReadonly(readonly: boolean): unknown;
  /** The serialisation of the editor's current document. */
  getMarkdown(): string;
}

export interface EditorControllerOptions {
  readonly root: HTMLElement;
  /** The note's whole file text at creation. */
  readonly value: string;
  /** Written to the root as `data-editor-profile`; "desktop" by default. */
  readonly profile?: string;
  /** Builds the engine on the root with the note's body; the bare kit without features by default. */
  readonly createEngine?: (root: HTMLElement, body: string) => EditorEngine | Promise<EditorEngine>;
  /** Every new file text the write-back produces (never for text given through `replaceMarkdown`). */
  readonly onChange: (text: string) => void;
  readonly onReady?: () => void;
  readonly onError?: (error: Error) => void;
  readonly readonly?: boolean;
  readonly dateShortcutMode?: DateShortcutMode;
  readonly onFirstDateShortcutConversion?: (conversion: DateShortcutConversion) => void;
  readonly onDateTokenEdit?: (edit: DateTokenEdit) => void;
  readonly noteIndex?: readonly NoteIndexEntry[];
  readonly onLinkActivate?: (activation: LinkActivation) => void;
  readonly onCreateNote?: (request: CreateNoteRequest) => void;
  readonly onWikiLinkEdit?: (edit: WikiLinkEdit) => void;
  readonly tagIndex?: TagIndex;
  readonly onTagActivate?: (tag: string) => void;
  readonly resolveAttachment?: AttachmentResolver;
  readonly attachmentRevision?: number;
  readonly onImageActivate?: (activation: ImageActivation) => void;
  readonly onAttachmentActivate?: (activation: AttachmentActivation) => void;
  readonly onSelectionChange?: (state: EditorSelectionState) => void;
  readonly onFocusChange?: (focused: boolean) => void;
  /** How the note is opened: the parsed-note cache and its key, the tokenizer workers. */
  readonly opening?: OpeningOptions;
  /**
   * Where a created editor is kept when this controller is destroyed, and
   * taken from at mount, so the next note needs no new editor.
   */
  readonly engines?: EditorEnginePool;
}

/** What the editor's plugins and listeners ask of the controller using the engine now. */
interface EngineUser {
  readonly root: HTMLElement;
  dateMode(): DateShortcutMode;
  noteIndex(): readonly NoteIndexEntry[];
  tagIndex(): TagIndex;
  onFirstConversion(conversion: DateShortcutConversion): void;
  onCreateNote(request: CreateNoteRequest): void;
  recordSession(session: TransientEditSession): void;
  /** A changed document, with its serialisation worked out on first call. */
  updated(doc: ProseNode, serialise: () => string): void;
  focus(): void;
  blur(): void;
  selectionUpdated(selection: Selection): void;
}

/**
 * A created engine with its plugins and listeners registered once, all of
 * them asking `user`, which changes hands when a controller for another note
 * takes the engine over. The kit is built in `holder`, which moves with it.
 */
export interface KeptEngine {
  readonly engine: EditorEngine;
  readonly holder: HTMLElement;
  user: EngineUser | undefined;
  /** The document the engine was emptied to; the kit's listener may still report it, to nobody. */
  emptied?: ProseNode;
}

/**
 * Hides the kit's block handle and lets go of its place. It outlives the
 * state: left beside a block far down a long note, shown or faded out, it
 * would keep the page as tall as that note, and the next note would open
 * on an empty screen scrolled past its own end, the top bar and library
 * scrolled away with it.
 */
function putAwayBlockHandle(holder: HTMLElement): void {
  for (const handle of holder.querySelectorAll<HTMLElement>(".milkdown-block-handle")) {
    handle.dataset.show = "false";
    handle.style.removeProperty("top");
    handle.style.removeProperty("left");
  }
}

/** One created editor kept between notes. */
export interface EditorEnginePool {
  /** The kept engine, now the caller's; none when nothing is kept. */
  take(): KeptEngine | undefined;
  /** Keeps an emptied engine for the next note; one is kept at most, another is destroyed. */
  keep(kept: KeptEngine): void;
  /** Waits for what a note needs before the kept engine shows it (a style sheet); a failure is the mount's. */
  readonly prepare?: (body: string) => Promise<unknown> | undefined;
}

export function createEditorEnginePool(prepare?: (body: string) => Promise<unknown> | undefined): EditorEnginePool {
  let kept: KeptEngine | undefined;
  return {
    take() {
      const taken = kept;
      kept = undefined;
      return taken;
    },
    keep(engine) {
      if (kept) {
        void engine.engine.destroy().catch(() => undefined);
        return;
      }
      kept = engine;
    },
    ...(prepare ? { prepare } : {}),
  };
}

export interface EditorController {
  /** Resolves when mounting ended, successfully or not; every failure went to `onError`. */
  mount(): Promise<void>;
  destroy(): Promise<void>;
  /** Loads text that changed outside the editor; nothing is reported. */
  replaceMarkdown(text: string): void;
  /**
   * Loads text edited in source mode as a note is opened (its first screen
   * at the place the source view showed, the rest undrawn), the view and
   * caret at that place; nothing is reported.
   */
  openMarkdownAt(text: string, place: SourcePlace): void;
  /**
   * The caret as an offset into `shown`, the held file text as the source
   * view shows it (LF line breaks, no byte-order mark); undefined where it
   * cannot be told.
   */
  sourceCaret(shown: string): number | undefined;
  /** The current file text, written back from the document now. */
  getMarkdown(): string;
  setReadonly(readonly: boolean): void;
  setDateShortcutMode(mode: DateShortcutMode): void;
  setNoteIndex(entries: readonly NoteIndexEntry[]): void;
  setTagIndex(entries: TagIndex): void;
  setAttachmentRevision(revision: number): void;
  /** Scrolls to and focuses the first heading with that text, drawn or not; whether one was found. */
  revealHeading(text: string): boolean;
  focus(): void;
  /** Focuses the editor with its caret at the screen point and types `text` there ("\n" breaks the block); false when not mounted. */
  typeAt(point: { readonly x: number; readonly y: number }, text: string): boolean;
  resolveDateShortcutConversion(id: string, mode: DateShortcutMode): EditorCommitResult;
  commitDateTokenEdit(id: string, value: string): EditorCommitResult;
  cancelDateTokenEdit(id: string): void;
  commitWikiLinkEdit(id: string, target: string, label?: string): EditorCommitResult;
  cancelWikiLinkEdit(id: string): void;
  commitCreatedNoteLink(id: string, target: string): EditorCommitResult;
  runCommand(command: EditorCommand): boolean;
  selection(): EditorSelectionState;
}

/** A thrown value as an error object. */
export function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

const UNMOUNTED: EditorCommitResult = Object.freeze({ state: "unmounted" });

/**
 * Whether the document was changed by anything but the opening's own
 * additions (which stay out of the undo history). While it was not, the
 * note is still the file's text and needs no serialisation to say so.
 */
const editedKey = new PluginKey<boolean>("tarnelDocumentEdited");
const trackEdits = $prose(
  () =>
    new Plugin<boolean>({
      key: editedKey,
      state: {
        init: () => false,
        apply: (tr, edited) => edited || (tr.docChanged && tr.getMeta("addToHistory") !== false),
      },
    }),
);

/**
 * Which loading of a note the editor's state comes from: every new state
 * (a note opened into the editor, or the editor emptied) starts with a
 * token of its own, and every change of it keeps that token.
 */
const loadingKey = new PluginKey<object>("tarnelNoteLoading");
const trackLoading = $prose(
  () =>
    new Plugin<object>({
      key: loadingKey,
      state: {
        init: () => ({}),
        apply: (_tr, loading) => loading,
      },
    }),
);

export function createMarkdownEditorController(options: EditorControllerOptions): EditorController {
  const { root } = options;
  const body = splitNoteText(options.value).body;
  const reports = createChangeReports(options.value);

  let engine: EditorEngine | undefined;
  let engineCreated = false;
  let opening: NoteOpening | undefined;
  let mountStarted = false;
  let mounted = false;
  let destroyed = false;
  let replacing = false;
  let focused = false;
  let readonlyFlag = options.readonly ?? false;
  let dateMode: DateShortcutMode = options.dateShortcutMode ?? "plain";
  let noteIndex: readonly NoteIndexEntry[] = [...(options.noteIndex ?? [])];
  let tagIndex: TagIndex = [...(options.tagIndex ?? [])];
  const attachments = options.resolveAttachment
    ? createEditorAttachments(options.resolveAttachment, options.attachmentRevision ?? 0)
    : undefined;
  let selectionState: EditorSelectionState = defaultSelectionState;
  let bookmark: SelectionBookmark | undefined;
  /** The document the kit's listener last reported as updated. */
  let reportedDoc: ProseNode | undefined;
  /** The loading token of the state this note was opened in; see `trackLoading`. */
  let loading: object | undefined;
  let lostReported = false;
  const disposers: Array<() => void> = [];

  root.dataset.editorProfile = options.profile ?? "desktop";

  const report = (error: unknown) => {
    try {
      options.onError?.(asError(error));
    } catch {
      // A failing error handler must not take the editor down with it.
    }
  };

  const engineView = (): EditorView | undefined => {
    if (!engine) return undefined;
    try {
      return engine.editor.ctx.get(editorViewCtx);
    } catch {
      return undefined;
    }
  };

  /**
   * The editor's view while it shows this note. A state that was not made
   * from this note's opening (the kept editor emptied or given another
   * note under it) is never read as this note: nothing is written back from
   * it, and the host hears of it once, as an error.
   */
  const viewNow = (): EditorView | undefined => {
    if (!mounted) return undefined;
    const view = engineView();
    if (!view || loadingKey.getState(view.state) === loading) return view;
    if (!lostReported) {
      lostReported = true;
      report(new Error("The visual editor no longer shows this note; its text was kept as it was."));
    }
    return undefined;
  };

  const edited = (view: EditorView) => editedKey.getState(view.state) === true;

  /**
   * The file's texts a copy of whole blocks takes their own text from: the
   * body as the write-back would write it now and the serialisation of the
   * same document, each worked out only when the copy reads it (a copy of
   * a long note reads neither).
   */
  const noteSource = (): NoteSource | undefined => {
    const current = engine;
    const view = viewNow();
    if (!view || !current) return undefined;
    const { envelope } = reports.state;
    const { ctx } = current.editor;
    const serialize = (doc: ProseNode) => ctx.get(serializerCtx)(doc);
    const { doc } = view.state;
    const shown = opening;
    let body: string | undefined;
    let baseline: string | undefined;
    return {
      get baseline() {
        return (baseline ??= shown ? serialize(doc) : reports.state.baseline);
      },
      get body() {
        return (body ??= shown ? shown.writtenBody() : envelope.body);
      },
      definitions: envelope.suffix.replace(/\r\n/g, "\n"),
      bodyNow: () => splitNoteText(getMarkdown()).body,
      ...(shown ? { ownText: (doc: ProseNode, first: number, end: number) => (opening === shown ? shown.ownText(doc, first, end) : undefined) } : {}),
      parse: (markdown) => ctx.get(parserCtx)(markdown),
      parseTree: (tree, text) => {
        treeInput = tree;
        // The kit's parser state, given the tree in place of reading the text itself.
        treeParser ??= createParser(withPlainTypeTables(ctx.get(schemaCtx)), {
          parse: () => treeInput,
          runSync: (passed: unknown) => passed,
        } as unknown as RemarkParser);
        try {
          return treeParser(text);
        } catch (error) {
          // A throw leaves the state's stack holding what it had opened.
          treeParser = undefined;
          throw error;
        }
      },
      serialize,
    };
  };
  let treeParser: Parser | undefined;
  let treeInput: Root | undefined;

  /** The note's body as the editor holds it, the blocks still to be shown included, as its file is to hold it. */
  const wholeText = (): string => {
    if (!engine) throw new Error("The editor is not mounted.");
    return opening ? opening.writtenBody() : engine.getMarkdown();
  };

  const recordSession = (session: TransientEditSession): boolean => {
    const view = viewNow();
    if (!view) return false;
    registerTransientSession(view, session);
    return true;
  };

  const computeSelection = (): EditorSelectionState => {
    const view = viewNow();
    if (!view || !engine) return { ...defaultSelectionState, focused };
    return computeSelectionState(view.state, focused, commandAvailability(engine.editor.ctx));
  };

  // Only a host that shows formatting controls asks for the state on every
  // change; for the others it is worked out when asked, off the typing path.
  let selectionStale = false;
  const recomputeSelection = () => {
    selectionStale = true;
    if (!options.onSelectionChange) return;
    selectionStale = false;
    selectionState = computeSelection();
    options.onSelectionChange(selectionState);
  };

  const keepBookmark = () => {
    const view = viewNow();
    if (view) bookmark = view.state.selection.getBookmark();
  };

  const restyle = () => restyleNoteLinks(root, noteIndex);

  const user: EngineUser = {
    root,
    dateMode: () => dateMode,
    noteIndex: () => noteIndex,
    tagIndex: () => tagIndex,
    onFirstConversion: (conversion) => options.onFirstDateShortcutConversion?.(conversion),
    onCreateNote: (request) => options.onCreateNote?.(request),
    recordSession: (session) => void recordSession(session),
    updated(doc, serialise) {
      reportedDoc = doc;
      if (!mounted) return;
      keepBookmark();
      recomputeSelection();
      restyle();
      if (!reports.notifying || replacing) return;
      try {
        const view = viewNow();
        if (!view) return;
        // The opening writes the edits back onto the text of the parts they are in, read or
        // not; without it (the note replaced whole), the listener serialises the document
        // of the last change it saw.
        const current = opening || reportedDoc !== view.state.doc ? wholeText() : serialise();
        const text = reports.serialisationReported(current);
        if (text !== undefined) options.onChange(text);
      } catch (error) {
        report(error);
      }
    },
    focus() {
      focused = true;
      options.onFocusChange?.(true);
      recomputeSelection();
    },
    blur() {
      keepBookmark();
      focused = false;
      options.onFocusChange?.(false);
      recomputeSelection();
    },
    selectionUpdated(selection) {
      if (!mounted) return;
      bookmark = selection.getBookmark();
      // Reported while the new state is being made: the view still holds the old one.
      queueMicrotask(() => {
        if (mounted) recomputeSelection();
      });
    },
  };

  /** Destroys an engine that never became the mounted one. */
  const discard = async (dropped: EditorEngine) => {
    try {
      await dropped.destroy();
    } catch {
      // It failed to be created; there is nothing left worth reporting.
    }
  };

  /** The engine in use, for handing on to the next controller; set once created. */
  let kept: KeptEngine | undefined;

  /**
   * Goes to the heading `choice` names, wherever it is in the note: a part
   * of a long note not drawn yet is drawn for it (only that part), and the
   * view jumps there at once, a smooth scroll being stopped on its way by
   * the drawing it sets off. With `caret` the caret goes to the heading's
   * start, so that the keys go on from there (focusing the heading's element
   * would not last: the engine draws it anew); else the element is focused,
   * for reading and assistive technology to continue from there.
   */
  const revealChosen = (choice: HeadingChoice, caret: boolean): boolean => {
    const view = viewNow();
    if (!mounted || !view) return false;
    const drawing = opening !== undefined && !opening.isShown();
    const pos = drawing && opening ? opening.drawHeading(choice) : headingInDocument(view.state.doc, choice);
    if (pos === undefined) return false;
    if (caret) {
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + 1)));
      view.focus();
    }
    const element = view.nodeDOM(pos);
    if (!(element instanceof HTMLElement)) return false;
    if (caret) element.scrollIntoView({ block: "start" });
    else showHeading(element, !drawing);
    return true;
  };

  /** The mount's steps once the engine holds the note: the read-only flag, the root's listeners, the baseline, ready. */
  const finishMount = (created: EditorEngine, shown: NoteOpening) => {
    try {
      created.setReadonly(readonlyFlag);

      const view = engineView();
      loading = view ? loadingKey.getState(view.state) : undefined;
      mounted = true;
      labelEditorSurface(root);
      if (view) disposers.push(setNoteSource(view, noteSource));
      disposers.push(enhanceEditorAccessibility(root));
      disposers.push(
        attachEditorEvents(root, {
          view: viewNow,
          revealFragment: (fragment) => void revealChosen(headingByFragment(fragment), true),
          noteIndex: () => noteIndex,
          recordSession,
          ...(options.onDateTokenEdit ? { onDateTokenEdit: options.onDateTokenEdit } : {}),
          ...(options.onLinkActivate ? { onLinkActivate: options.onLinkActivate } : {}),
          ...(options.onWikiLinkEdit ? { onWikiLinkEdit: options.onWikiLinkEdit } : {}),
          ...(options.onTagActivate ? { onTagActivate: options.onTagActivate } : {}),
          ...(options.onImageActivate ? { onImageActivate: options.onImageActivate } : {}),
          ...(options.onAttachmentActivate ? { onAttachmentActivate: options.onAttachmentActivate } : {}),
        }),
      );
      restyle();
      if (attachments) {
        attachments.resolveEditorAttachments(root);
        disposers.push(observeEditorAttachments(root, attachments));
      }
      disposers.push(observeAddedNoteLinks(root, () => noteIndex));

      // The write-back's baseline is the body itself: the opening writes edits back onto its text.
      reports.mounted(body);
      keepBookmark();
      recomputeSelection();
      shown.parsed.catch((error: unknown) => {
        if (!destroyed) report(error);
      });
      options.onReady?.();
      setTimeout(() => reports.startNotifying(), 0);
    } catch (error) {
      mounted = false;
      for (const dispose of disposers.splice(0)) dispose();
      engine = undefined;
      opening = undefined;
      if (kept) {
        kept.user = undefined;
        // The editor is dropped, not handed on: nothing of it stays in the root.
        if (kept.holder !== root) kept.holder.remove();
      }
      kept = undefined;
      report(error);
      void discard(created);
    }
  };

  /**
   * Mounts on the engine a previous controller left: the note goes into
   * its view as a new state. False when that failed before anything was
   * shown and the engine was dropped, so a new one is to be made.
   */
  const mountKept = async (taken: KeptEngine): Promise<boolean> => {
    const pool = options.engines;
    try {
      await pool?.prepare?.(body);
    } catch (error) {
      pool?.keep(taken);
      report(error);
      return true;
    }
    if (destroyed) {
      pool?.keep(taken);
      return true;
    }
    try {
      root.appendChild(taken.holder);
      taken.user = user;
      opening = openNoteInEditor(taken.engine.editor, body, options.opening);
    } catch {
      taken.user = undefined;
      taken.holder.remove();
      opening = undefined;
      void discard(taken.engine);
      return false;
    }
    engine = taken.engine;
    engineCreated = true;
    kept = taken;
    finishMount(taken.engine, opening);
    return true;
  };

  const mount = async (): Promise<void> => {
    if (mountStarted || mounted || destroyed) return;
    mountStarted = true;
    const taken = options.engines?.take();
    if (taken && (await mountKept(taken))) return;
    if (destroyed) return;
    // A kept engine moves between roots: the kit is built in an element of its own that moves with it.
    let holder = root;
    if (options.engines) {
      holder = document.createElement("div");
      root.appendChild(holder);
    }
    let created: EditorEngine;
    try {
      // The opening gives the engine its first document; a default value would stay with the kit as long as it is kept.
      created = await (options.createEngine ? options.createEngine(holder, body) : new CrepeBuilder({ root: holder, defaultValue: "" }));
    } catch (error) {
      if (holder !== root) holder.remove();
      report(error);
      return;
    }
    if (destroyed) {
      if (holder !== root) holder.remove();
      return;
    }
    engine = created;
    const own: KeptEngine = { engine: created, holder, user };
    kept = own;
    try {
      registerOnEngine(own);
      opening = openNoteProgressively(created.editor, body, options.opening);
      listenOnEngine(own);
      await created.create();
      engineCreated = true;
      if (destroyed) {
        engine = undefined;
        opening = undefined;
        kept = undefined;
        if (holder !== root) holder.remove();
        await discard(created);
        return;
      }
    } catch (error) {
      engine = undefined;
      opening = undefined;
      kept = undefined;
      if (holder !== root) holder.remove();
      report(error);
      void discard(created);
      return;
    }
    finishMount(created, opening);
  };

  const destroy = async (): Promise<void> => {
    if (destroyed) return;
    destroyed = true;
    const wasMounted = mounted;
    mounted = false;
    reports.stop();
    for (const dispose of disposers.splice(0)) dispose();
    const dropped = engine;
    const handedOn = kept;
    opening?.stop();
    engine = undefined;
    opening = undefined;
    kept = undefined;
    // From here on nothing the engine reports reaches this controller. A mounted engine is
    // emptied (a new state: the history, sessions and popups of this note go) and kept for the
    // next note. A change report still pending arrives for a document that is not the next
    // note's: its controller then serialises its own note, so nothing of this one gets there.
    if (handedOn) handedOn.user = undefined;
    if (dropped && handedOn && wasMounted && options.engines) {
      try {
        handedOn.emptied = clearEditor(dropped.editor);
        putAwayBlockHandle(handedOn.holder);
        handedOn.holder.remove();
        options.engines.keep(handedOn);
        return;
      } catch (error) {
        handedOn.holder.remove();
        report(error);
      }
    }
    // A mount still creating its engine finds the flag afterwards and destroys it itself.
    if (dropped && engineCreated) {
      try {
        await dropped.destroy();
      } catch (error) {
        report(error);
      }
    }
  };

  const replaceMarkdown = (text: string) => {
    if (!mounted || !engine || text === reports.state.fileText) return;
    const current = engine;
    try {
      const view = viewNow();
      // Not shown, but held: the text the host is given back is the newest it gave.
      if (!view) return void reports.replaced(text, splitNoteText(text).body);
      const { body: nextBody } = splitNoteText(text);
      /** Only the parts of the note that differ are read again and replaced; false where the opening cannot. */
      const replacedInPlace = (): boolean => {
        if (!opening?.replaceBody(nextBody, (tr) => startHistoryAnew(tr.setMeta(OUTSIDE_LOAD_META, true), view.state))) return false;
        reports.replaced(text, nextBody);
        bookmark = undefined;
        recomputeSelection();
        return true;
      };
      // An unedited note is the reading of the file's body: the new text replaces it without the
      // whole note written out first.
      replacing = true;
      if (!edited(view) && replacedInPlace()) return;
      const unedited = opening !== undefined && !opening.isShown() && !edited(view);
      // An unedited note still loading is the file's body as the opening read it.
      const serialisation = unedited ? reports.state.baseline : wholeText();
      if (reports.replaceMarkdown(text, serialisation) !== "replace") return;
      if (edited(view) && replacedInPlace()) return;
      // No block of the old note may be added after the new document is in.
      opening?.showAll();
      replaceDocument(current.editor, splitNoteText(text).body);
      // The document is no longer the opening's reading of a body: it is written out whole from now on.
      opening?.stop();
      opening = undefined;
      bookmark = undefined;
      reports.replaced(text, current.getMarkdown());
      recomputeSelection();
    } catch (error) {
      report(error);
    } finally {
      replacing = false;
    }
  };

  const sourceCaret = (shown: string): number | undefined => {
    const view = viewNow();
    if (!view) return undefined;
    const { prefix } = splitNoteText(reports.state.fileText);
    const mark = prefix.startsWith(BOM) ? BOM.length : 0;
    const bodyStart = (prefix.includes("\r") ? prefix.replace(/\r\n/g, "\n").length : prefix.length) - mark;
    return sourceCaretOf(view.state.doc, view.state.selection.head, shown, bodyStart);
  };

  const openMarkdownAt = (text: string, place: SourcePlace) => {
    const current = engine;
    const view = viewNow();
    if (!current || !view || text === reports.state.fileText) return replaceMarkdown(text);
    try {
      const { prefix, body } = splitNoteText(text);
      // The source view's offsets are in its text, which has LF line breaks only and no byte-order mark.
      const mark = text.startsWith(BOM) ? BOM.length : 0;
      const shown = (text.includes("\r") ? text.replace(/\r\n/g, "\n") : text).slice(mark);
      const bodyStart = (prefix.includes("\r") ? prefix.replace(/\r\n/g, "\n").length : prefix.length) - mark;
      opening?.stop();
      const next = openNoteInEditor(current.editor, body, { ...options.opening, firstScreenAt: Math.max(0, place.top - bodyStart) });
      opening = next;
      const opened = engineView();
      loading = opened ? loadingKey.getState(opened.state) : undefined;
      // The held text is the new one, and the write-back's baseline its body, as at mount.
      reports.replaced(text, body);
      bookmark = undefined;
      next.parsed.catch((error: unknown) => {
        if (!destroyed && opening === next) report(error);
      });
      if (opened) placeView(opened, shown, place);
      keepBookmark();
      recomputeSelection();
    } catch (error) {
      report(error);
    }
  };

  const getMarkdown = (): string => {
    if (!mounted || !engine) return reports.state.fileText;
    try {
      const view = viewNow();
      if (!view) return reports.state.fileText;
      // Nothing was changed while the rest of the note loads: the file text stands, unread.
      if (opening && !opening.isShown() && !edited(view)) return reports.state.fileText;
      return reports.currentText(wholeText());
    } catch (error) {
      report(error);
      return reports.state.fileText;
    }
  };

  const commit = (run: (view: EditorView) => EditorCommitResult): EditorCommitResult => {
    const view = viewNow();
    if (!view) return UNMOUNTED;
    try {
      return run(view);
    } catch (error) {
      report(error);
      return { state: "stale", reason: asError(error).message };
    }
  };

  const runCommand = (command: EditorCommand): boolean => {
    const view = viewNow();
    if (!view || !engine) return false;
    try {
      if (command.type !== "undo" && command.type !== "redo" && bookmark && !view.hasFocus()) {
        if (restoreBookmark(view, bookmark) === undefined) {
          bookmark = view.state.selection.getBookmark();
          recomputeSelection();
          return false;
        }
      }
      const ran = runEditorCommand(engine.editor.ctx, command);
      if (ran) view.focus();
      recomputeSelection();
      return ran;
    } catch (error) {
      report(error);
      return false;
    }
  };

  return {
    mount,
    destroy,
    replaceMarkdown,
    openMarkdownAt,
    sourceCaret,
    getMarkdown,
    setReadonly(flag) {
      readonlyFlag = flag;
      if (!engine || !engineCreated) return;
      try {
        engine.setReadonly(flag);
      } catch (error) {
        report(error);
      }
    },
    setDateShortcutMode(mode) {
      dateMode = mode;
    },
    setNoteIndex(entries) {
      noteIndex = [...entries];
      if (mounted) restyle();
    },
    setTagIndex(entries) {
      tagIndex = [...entries];
    },
    setAttachmentRevision(revision) {
      if (!attachments?.setRevision(revision)) return;
      if (mounted) attachments.resolveEditorAttachments(root);
    },
    revealHeading(text) {
      return revealChosen(headingByText(text), false);
    },
    focus() {
      viewNow()?.focus();
    },
    typeAt(point, text) {
      const view = viewNow();
      if (!view) return false;
      view.focus();
      const at = view.posAtCoords({ left: point.x, top: point.y });
      const tr = view.state.tr;
      if (at) tr.setSelection(TextSelection.near(tr.doc.resolve(at.pos)));
      text.split("\n").forEach((line, index) => {
        if (index > 0) {
          // As Enter does: a break at the end of a heading goes on in a paragraph.
          const { $from } = tr.selection;
          const paragraph = tr.doc.type.schema.nodes.paragraph;
          const atEnd = $from.parentOffset === $from.parent.content.size;
          tr.split($from.pos, 1, atEnd && paragraph ? [{ type: paragraph }] : undefined);
        }
        if (line) tr.insertText(line);
      });
      view.dispatch(tr.scrollIntoView());
      return true;
    },
    resolveDateShortcutConversion: (id, mode) => commit((view) => resolveDateShortcutConversionIn(view, id, mode)),
    commitDateTokenEdit: (id, value) => commit((view) => commitDateTokenEditIn(view, id, value)),
    cancelDateTokenEdit(id) {
      cancelTransientSession(viewNow(), id);
    },
    commitWikiLinkEdit: (id, target, label) => commit((view) => commitWikiLinkEditIn(view, id, target, label)),
    cancelWikiLinkEdit(id) {
      cancelTransientSession(viewNow(), id);
    },
    commitCreatedNoteLink: (id, target) => commit((view) => commitCreatedNoteLinkIn(view, id, target)),
    runCommand,
    selection() {
      if (selectionStale || !options.onSelectionChange) {
        selectionStale = false;
        selectionState = computeSelection();
      }
      return selectionState;
    },
  };
}

/** Registers the dialect and the product's plugins once on a new engine; what they need they ask its current user. */
function registerOnEngine(kept: KeptEngine): void {
  const { editor } = kept.engine;
  const record = (session: TransientEditSession) => kept.user?.recordSession(session);
  const registerCreateLink = (id: string, source: string, from: number) =>
    record({ id, kind: "create-link", pos: from, source, stale: false });
  const currentRoot = () => kept.user?.root ?? kept.holder;
  const noteIndex = () => kept.user?.noteIndex() ?? [];
  const onCreateNote = (request: CreateNoteRequest) => kept.user?.onCreateNote(request);
  registerMarkdownDialect(editor);
  editor.use(trackEdits);
  editor.use(trackLoading);
  editor.use(
    editorInteractionPlugins({
      date: {
        get root() {
          return currentRoot();
        },
        mode: () => kept.user?.dateMode() ?? "plain",
        onFirstConversion: (conversion) => kept.user?.onFirstConversion(conversion),
        registerConversion: (conversion, from, inserted, rangeSize) => {
          record({ id: conversion.id, kind: "date-conversion", pos: from, payload: { conversion, inserted, rangeSize }, stale: false });
        },
        noteIndex,
        onCreateNote,
        registerCreateLink,
      },
      wikiLink: {
        get root() {
          return currentRoot();
        },
        noteIndex,
        onCreateNote,
        registerCreateLink,
      },
      tag: {
        get root() {
          return currentRoot();
        },
        tagIndex: () => kept.user?.tagIndex() ?? [],
      },
    }),
  );
}

/**
 * The kit's listeners, each passed to the engine's current user; a report
 * of the document the engine was emptied to goes to nobody.
 *
 * The changed document is serialised here with the editor's serialiser,
 * which reuses the text of every block the change left alone. The kit's
 * own Markdown listener would write the whole note with the serialiser it
 * took at start-up, the slow one, for every report: on a long note it
 * holds the page for long enough to delay the keystrokes typed meanwhile.
 */
/**
 * Has the kit's change listener report to whichever controller uses `kept`.
 * The kit keeps what is registered before its creation for as long as the
 * engine lives, through every note opened in it later: registered from here,
 * not from a controller, it holds no controller's note (its texts, its
 * write-back state) past the controller's end.
 */
function listenOnEngine(kept: KeptEngine): void {
  kept.engine.on((listener) => forwardListeners(listener, kept));
}

function forwardListeners(listener: ListenerManager, kept: KeptEngine): void {
  listener
    .updated((ctx, doc) => {
      if (doc === kept.emptied) return;
      kept.user?.updated(doc, () => ctx.get(serializerCtx)(doc));
    })
    .focus(() => kept.user?.focus())
    .blur(() => kept.user?.blur())
    .selectionUpdated((_ctx, selection) => kept.user?.selectionUpdated(selection));
}

/**
 * Makes the document the parse of `body` in one change, with the undo
 * history begun anew (see `startHistoryAnew`). Only the stretch
 * that differs is replaced: the view redraws just that, and edit sessions
 * outside it keep their places (a whole-document replace would redraw a
 * long note entirely and make every session stale).
 */
function replaceDocument(editor: Editor, body: string): void {
  const view = editor.ctx.get(editorViewCtx);
  const next = editor.ctx.get(parserCtx)(body);
  const { doc } = view.state;
  const start = doc.content.findDiffStart(next.content);
  // The same document written otherwise: nothing to redraw, but the text is still a new one.
  if (start === null) return void view.dispatch(startHistoryAnew(view.state.tr, view.state));
  const end = doc.content.findDiffEnd(next.content);
  let to = end?.a ?? doc.content.size;
  let toNext = end?.b ?? next.content.size;
  // Where both ends overlap (a repeated run of text), the end moves on so the stretch is not negative.
  const overlap = start - Math.min(to, toNext);
  if (overlap > 0) {
    to += overlap;
    toNext += overlap;
  }
  const tr = caretKeptThrough(view.state, view.state.tr.replace(start, to, next.slice(start, toNext))).setMeta(OUTSIDE_LOAD_META, true);
  view.dispatch(startHistoryAnew(tr, view.state));
}

/** The name the undo history's plugin is registered under (its key, as the editing engine numbers keys). */
const HISTORY_KEY = /^history\$\d*$/;

/**
 * The transaction with the undo history begun anew. Text loaded from
 * outside (a reload from disk, another device's change, the source mode)
 * is no step of the person's to take back, and Undo must not reach over
 * it to edits made before: they were made on another text, and undoing
 * them would write that text's remains over the one just loaded.
 */
function startHistoryAnew(tr: Transaction, state: EditorState): Transaction {
  const history = state.plugins.find((plugin) => HISTORY_KEY.test((plugin as unknown as { key?: string }).key ?? ""));
  const init = history?.spec.state?.init;
  if (!history || !init) return tr;
  // The history adopts the state a transaction brings under its key, as it does after an undo.
  return tr.setMeta(history, { historyState: init.call(history, {}, state), redo: false });
}

/**
 * Styles the note links in blocks added to the editor after the last
 * restyle: the rest of a note being opened arrives without a change report.
 */
function observeAddedNoteLinks(root: HTMLElement, noteIndex: () => readonly NoteIndexEntry[]): () => void {
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node instanceof Element && node.parentElement?.classList.contains("ProseMirror")) restyleNoteLinks(node, noteIndex());
      }
    }
  });
  const surface = root.querySelector(".ProseMirror");
  if (surface) observer.observe(surface, { childList: true });
  return () => observer.disconnect();
}
