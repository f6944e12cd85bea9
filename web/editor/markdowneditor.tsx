/**
 * The editor host: the one component through which the application shell
 * shows and edits the open note, in the visual editor or as plain source.
 *
 * It configures the editor kit (its engine factory), loads the math style
 * sheet only for notes that need it, passes the shell's data and callbacks
 * on to the editor controller, turns the shell's commit requests into
 * controller commits and answers each, and lets the shell take the current
 * text at any moment (`flushValue`). The shell makes a new host for every
 * note it opens and drives it only through its properties.
 */

import { createFeatureBuilder, loadFeaturesFor } from "./features";
import { createEffect, createSignal, on, onCleanup, onMount, Show, untrack } from "solid-js";
import type { DateShortcutMode } from "../model/dateshortcuts";
import type { NoteIndexEntry } from "../model/noteindex";
import type { TagIndex } from "../model/tags";
import { focusableAround } from "./accessibility";
import type { AttachmentResolver } from "./attachments";
import { createEditorEnginePool, createMarkdownEditorController, type EditorController, type EditorEngine } from "./controller";
import type { CreateNoteRequest, DateShortcutConversion } from "./datesuggestions";
import type { AttachmentActivation, ImageActivation } from "./images";
import type { LinkActivation } from "./linkactivation";
import { containsMath, containsMathAfterEdit, loadLatexStyles } from "./math";
import type { FirstScreen } from "./firstscreen";
import type { OpeningOptions } from "./opening";
import type { DateTokenEdit, EditorCommitResult, WikiLinkEdit } from "./sessions";
import { SourceEditor, sourceEditorText } from "./sourceeditor";
import type { SourcePlace } from "./sourceplace";

export type EditorMode = "visual" | "source";

/** The shell's way to take the note's current text from the host. */
export interface EditorHandle {
  /** The current file text; reported through `onChange` first when it differs from `value`. */
  flushValue(): string;
}

export type EditorCommitAction = "date-conversion" | "date-token" | "wiki-edit" | "create-link";

/** The answer to one commit request of the shell. */
export interface EditorCommitEvent {
  readonly id: string;
  readonly action: EditorCommitAction;
  readonly result: EditorCommitResult;
}

export interface MarkdownEditorProps {
  /** The note's whole file text as the shell holds it. */
  value: string;
  mode: EditorMode;
  spellcheck?: boolean;
  readonly?: boolean;
  dateShortcutMode?: DateShortcutMode;
  /** Commit request: rewrite the date shortcut of session `id` in `mode`. */
  dateShortcutDecision?: { readonly id: string; readonly mode: DateShortcutMode };
  onFirstDateShortcutConversion?: (conversion: DateShortcutConversion) => void;
  dateTokenCommit?: { readonly id: string; readonly value: string };
  dateTokenCancelId?: string;
  noteIndex?: readonly NoteIndexEntry[];
  tagIndex?: TagIndex;
  onTagActivate?: (tag: string) => void;
  resolveAttachment?: AttachmentResolver;
  attachmentRevision?: number;
  onImageActivate?: (activation: ImageActivation) => void;
  onAttachmentActivate?: (activation: AttachmentActivation) => void;
  onLinkActivate?: (activation: LinkActivation) => void;
  onCreateNote?: (request: CreateNoteRequest) => void;
  createdNoteLinkCommit?: { readonly id: string; readonly target: string };
  /** The answer to every commit request. */
  onCommitResult?: (event: EditorCommitEvent) => void;
  wikiLinkCommit?: { readonly id: string; readonly target: string; readonly label?: string };
  wikiLinkCancelId?: string;
  onWikiLinkEdit?: (edit: WikiLinkEdit) => void;
  onDateTokenEdit?: (edit: DateTokenEdit) => void;
  /** Request to reveal the heading with that text; a fresh `id` makes each request a new value. */
  headingReveal?: { readonly heading: string; readonly id?: string };
  /** The text changed, in either mode. */
  onChange: (text: string) => void;
  /** The handle at mount, undefined at unmount. */
  onHandle?: (handle: EditorHandle | undefined) => void;
  onError?: (error: Error) => void;
  /** The visual editor has mounted. */
  onReady?: () => void;
  /** How the note is opened (read once): the parsed-note cache and its key, the tokenizer workers. */
  opening?: OpeningOptions;
  /** The note's first screen already drawn: shown until the visual editor is ready, and what was typed on it then typed into the editor. */
  firstScreen?: FirstScreen;
}

/**
 * The engine the host gives the controller: the editor kit with the
 * features the product shows, on the root, for the body. A note with
 * math gets its style sheet, and one with code blocks or math the features
 * that show them, before the first rendering.
 */
export async function createEngine(root: HTMLElement, body: string): Promise<EditorEngine> {
  // The note's opening gives the first document (the kit's own parse is skipped), and the kit
  // keeps its default value for as long as the engine is kept, through later notes.
  const builder = createFeatureBuilder(root, "");
  await prepareFor(body);
  return builder;
}

/** What a note needs before it is shown: the math style sheet and the heavy features, loaded in parallel. */
function prepareFor(body: string): Promise<unknown> | undefined {
  const math = containsMath(body);
  // Without them the note still shows, only plainer: a failed load does not stop the editor.
  const features = loadFeaturesFor(body, math)?.catch(() => undefined);
  const styles = math ? loadLatexStyles() : undefined;
  return features || styles ? Promise.all([features, styles]) : undefined;
}

/**
 * The editor the last host left, emptied: the next note opened goes into it
 * instead of a new one (building the kit costs more than a note's first
 * screen). A note still gets its style sheet and features first.
 */
const keptEngines = createEditorEnginePool(prepareFor);

/**
 * Focus that reaches the hidden visual editor goes where it would have gone
 * without it: Tab on to the next focusable element after it, Shift+Tab back
 * to the one before it, anything else (a script) to the source text shown
 * in its place.
 */
function passFocusOver(root: HTMLElement, event: FocusEvent, tab: "forward" | "back" | undefined, shown: HTMLElement | null): void {
  let next = shown;
  if (tab !== undefined) {
    const { before, after } = focusableAround(root);
    next = tab === "forward" ? (after[0] ?? before[0] ?? null) : (before.at(-1) ?? after.at(-1) ?? null);
  }
  if (next) next.focus({ preventScroll: true });
  else if (event.target instanceof HTMLElement) event.target.blur();
}

const NO_NOTES: readonly NoteIndexEntry[] = Object.freeze([]);
const NO_TAGS: TagIndex = Object.freeze([]);
const UNMOUNTED: EditorCommitResult = Object.freeze({ state: "unmounted" });

export function MarkdownEditor(props: MarkdownEditorProps) {
  let frame!: HTMLDivElement;
  let root!: HTMLDivElement;
  let controller: EditorController | undefined;
  const [ready, setReady] = createSignal(false);
  let math = containsMath(props.value);
  /** The last text looked at for math while the note had none. */
  let checkedForMath = props.value;

  const change = (text: string) => {
    if (text !== props.value) props.onChange(text);
  };

  const flushValue = (): string => {
    let text: string;
    if (props.mode === "visual") {
      // Before the editor is ready it holds only the text it was created with, which the shell may have replaced since.
      text = controller && ready() ? controller.getMarkdown() : props.value;
    } else {
      const area = frame.querySelector<HTMLTextAreaElement>("textarea.tarnel-source-editor");
      text = area ? sourceEditorText(area, props.value) : props.value;
    }
    change(text);
    return text;
  };

  onMount(() => {
    props.onHandle?.({ flushValue });
    const created: EditorController = createMarkdownEditorController({
      root,
      value: props.value,
      profile: "desktop",
      createEngine,
      onChange: change,
      onReady: () => {
        if (controller !== created) return;
        setReady(true);
        const writable = !(props.readonly ?? false);
        const typing = props.firstScreen?.takeTyping(writable ? { root, typeAt: (point, text) => created.typeAt(point, text) } : undefined);
        if (typing && writable) created.typeAt(typing.point, typing.text);
        props.onReady?.();
      },
      onError: (error) => props.onError?.(error),
      readonly: props.readonly ?? false,
      dateShortcutMode: props.dateShortcutMode ?? "plain",
      onFirstDateShortcutConversion: (conversion) => props.onFirstDateShortcutConversion?.(conversion),
      onDateTokenEdit: (edit) => props.onDateTokenEdit?.(edit),
      noteIndex: props.noteIndex ?? NO_NOTES,
      onLinkActivate: (activation) => props.onLinkActivate?.(activation),
      onCreateNote: (request) => props.onCreateNote?.(request),
      onWikiLinkEdit: (edit) => props.onWikiLinkEdit?.(edit),
      tagIndex: props.tagIndex ?? NO_TAGS,
      onTagActivate: (tag) => props.onTagActivate?.(tag),
      ...(props.resolveAttachment ? { resolveAttachment: props.resolveAttachment } : {}),
      attachmentRevision: props.attachmentRevision ?? 0,
      onImageActivate: (activation) => props.onImageActivate?.(activation),
      onAttachmentActivate: (activation) => props.onAttachmentActivate?.(activation),
      ...(props.opening ? { opening: props.opening } : {}),
      engines: keptEngines,
    });
    controller = created;
    void created.mount();
  });

  // The visual editor keeps its layout while hidden, but its scroller does not keep its place: the
  // source text is far shorter. Where the reader was in the visual editor is where they come back to.
  let visualScroll: { readonly scroller: Element; readonly top: number } | undefined;
  const keepScroll = (event: Event) => {
    if (untrack(() => props.mode) !== "visual") return;
    const scroller = event.target instanceof Document ? event.target.scrollingElement : event.target;
    if (scroller instanceof Element && scroller.contains(frame)) visualScroll = { scroller, top: scroller.scrollTop };
  };
  document.addEventListener("scroll", keepScroll, { capture: true, passive: true });
  // Focus moved by Tab is told from focus moved by a script by the key that came just before it.
  let tab: "forward" | "back" | undefined;
  const noteTab = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    tab = event.shiftKey ? "back" : "forward";
    setTimeout(() => (tab = undefined));
  };
  document.addEventListener("keydown", noteTab, true);
  const guardFocus = (event: FocusEvent) => {
    if (untrack(() => props.mode) === "visual") return;
    passFocusOver(root, event, tab, frame.querySelector<HTMLElement>(".tarnel-source-editor"));
  };
  onMount(() => root.addEventListener("focusin", guardFocus));
  createEffect(
    on(
      () => props.mode,
      (mode, previous) => {
        if (mode !== "visual" || previous === "visual" || !visualScroll) return;
        visualScroll.scroller.scrollTop = visualScroll.top;
      },
      { defer: true },
    ),
  );

  onCleanup(() => {
    document.removeEventListener("scroll", keepScroll, { capture: true });
    root.removeEventListener("focusin", guardFocus);
    document.removeEventListener("keydown", noteTab, true);
    props.onHandle?.(undefined);
    const dropped = controller;
    controller = undefined;
    void dropped?.destroy();
  });

  /** Where the source view was when it was left, until the visual editor shows the text edited there. */
  let sourcePlace: SourcePlace | undefined;

  // Text that changed elsewhere, or was edited in source mode, reaches the visual editor once it is ready
  // (the controller ignores the text it already holds, so the echo of its own changes costs nothing).
  createEffect(() => {
    const value = props.value;
    if (props.mode !== "visual" || !ready() || !controller) return;
    // Looked at again only where the text changed since it was last looked at.
    const before = checkedForMath;
    checkedForMath = value;
    if (!math && containsMathAfterEdit(before, value)) {
      math = true;
      // A failure here is not the note's: the formulas show without their styles.
      loadLatexStyles().catch(() => undefined);
    }
    const place = sourcePlace;
    sourcePlace = undefined;
    // Back from source mode, the note opens at the place read there, as a long note opens.
    if (place) controller.openMarkdownAt(value, place);
    else controller.replaceMarkdown(value);
  });

  createEffect(() => {
    const request = props.headingReveal;
    if (!request || !ready()) return;
    queueMicrotask(() => controller?.revealHeading(request.heading));
  });

  const answer = (id: string, action: EditorCommitAction, run: (editor: EditorController) => EditorCommitResult) => {
    let result = UNMOUNTED;
    if (controller) {
      try {
        result = run(controller);
      } catch (error) {
        result = { state: "stale", reason: error instanceof Error ? error.message : String(error) };
      }
    }
    props.onCommitResult?.({ id, action, result });
  };

  createEffect(
    on(
      () => props.wikiLinkCommit,
      (request) => {
        if (request) answer(request.id, "wiki-edit", (editor) => editor.commitWikiLinkEdit(request.id, request.target, request.label));
      },
    ),
  );
  createEffect(
    on(
      () => props.createdNoteLinkCommit,
      (request) => {
        if (request) answer(request.id, "create-link", (editor) => editor.commitCreatedNoteLink(request.id, request.target));
      },
    ),
  );
  createEffect(
    on(
      () => props.dateShortcutDecision,
      (request) => {
        if (request) answer(request.id, "date-conversion", (editor) => editor.resolveDateShortcutConversion(request.id, request.mode));
      },
    ),
  );
  createEffect(
    on(
      () => props.dateTokenCommit,
      (request) => {
        if (request) answer(request.id, "date-token", (editor) => editor.commitDateTokenEdit(request.id, request.value));
      },
    ),
  );
  createEffect(on(() => props.dateTokenCancelId, (id) => id !== undefined && controller?.cancelDateTokenEdit(id)));
  createEffect(on(() => props.wikiLinkCancelId, (id) => id !== undefined && controller?.cancelWikiLinkEdit(id)));
  createEffect(on(() => props.readonly ?? false, (flag) => controller?.setReadonly(flag)));
  createEffect(on(() => props.dateShortcutMode ?? "plain", (mode) => controller?.setDateShortcutMode(mode)));
  createEffect(on(() => props.noteIndex ?? NO_NOTES, (entries) => controller?.setNoteIndex(entries)));
  createEffect(on(() => props.tagIndex ?? NO_TAGS, (entries) => controller?.setTagIndex(entries)));
  createEffect(on(() => props.attachmentRevision ?? 0, (revision) => controller?.setAttachmentRevision(revision)));

  return (
    <div ref={frame} class="tarnel-editor" spellcheck={props.spellcheck}>
      <Show when={props.mode === "source"}>
        <SourceEditor
          value={props.value}
          readonly={props.readonly ?? false}
          spellcheck={props.spellcheck ?? false}
          onChange={change}
          onLeave={(place) => (sourcePlace = place)}
          openAt={(shown) => controller?.sourceCaret(shown)}
        />
      </Show>
      {/*
        The class is what hosts look for. Hidden, the editor keeps its boxes (the style sheet gives it no
        room instead of no display), so that a long note shown again needs no new layout of its whole
        text; nothing inherited changes either (visibility or inert would restyle and lay out every
        block again), so it leaves the accessibility tree by aria-hidden and focus by passFocusOver.
      */}
      <Show when={props.firstScreen && props.mode === "visual" && !ready()}>{props.firstScreen?.element}</Show>
      <div
        ref={root}
        class="tarnel-milkdown-root"
        classList={{ hidden: props.mode !== "visual", starting: !!props.firstScreen && !ready() }}
        aria-hidden={props.mode !== "visual" ? "true" : undefined}
      />
    </div>
  );
}
