/**
 * Where the workspace mounts the editor of the open note. The visual
 * editor (the editor kit, its dialect and KaTeX) is a chunk of its own,
 * loaded when the first note opens, so starting the app never waits for
 * it. Until it has arrived the surface holds the note's text as given, and
 * the note reopened at start-up shows its first screen (`createFirstScreen`),
 * painted before the chunk is even fetched: run meanwhile, the chunk's code
 * would hold that paint up until the editor itself is ready. When it
 * cannot be loaded the error goes to `onError` (the shell then switches
 * the note to source mode) and the note is shown in the plain source
 * editor, still editable.
 */
import { createSignal, onCleanup, Show, splitProps, untrack, type Component } from "solid-js";
import type { EditorHandle, MarkdownEditorProps } from "../../editor/markdowneditor";
import { createFirstScreen } from "../../editor/firstscreen";
import { closeEarlyScreen, takeEarlyFirstScreen } from "./early-screen";
import type { OpeningOptions } from "../../editor/opening";
import { SourceEditor, sourceEditorText } from "../../editor/sourceeditor";
import { startMark } from "../workspace";

export type { EditorHandle };

/** What the shell hands the editor of the open note. */
export interface EditorSurfaceProps extends Omit<MarkdownEditorProps, "opening" | "onHandle" | "onError"> {
  /** The open note's index id: its parsed form is kept under it for the next time it opens. */
  noteId: string;
  /** The handle at mount, nothing at unmount. */
  onHandle: (handle: EditorHandle | undefined) => void;
  onError: (error: unknown) => void;
}

interface EditorChunk {
  MarkdownEditor: Component<MarkdownEditorProps>;
  /** How a note is opened: the notes parsed last are kept, very long notes are read by the workers. */
  opening(noteId: string, text: string): OpeningOptions;
}

/**
 * From this length on a note's later pieces are read by the tokenizer
 * workers. While they run, the workers cost about 230 MB (measured in the
 * running app; they stop half a minute after the last long note is read);
 * they shorten the whole load of a 1 MB note from about 7 s to 3 s but of
 * a 150 KB note only from 1.5 s to 1.1 s, and never the first screen, so
 * shorter notes are read on the page.
 */
export const WORKER_READ_LENGTH = 256 * 1024;

let editorChunk: Promise<EditorChunk> | undefined;
/** Whether the next note to open is the one reopened at start-up, which shows its first screen. */
let reopening = false;

/** The next note to open is the one the last run left open (called at start-up, before it opens). */
export function expectReopenedNote(): void {
  reopening = true;
}

/** The visual editor's chunk, fetched once; a failed fetch is tried again by the next caller. */
export function loadMarkdownEditor(): Promise<EditorChunk> {
  editorChunk ??= Promise.all([
    import("../../editor/markdowneditor"),
    import("../../editor/opening"),
    import("../../editor/tokenizer-pool"),
  ]).then(
    ([host, opening, tokenizer]) => {
      startMark("editor-chunk");
      const cache = opening.createOpenedNoteCache();
      return {
        MarkdownEditor: host.MarkdownEditor,
        opening: (noteId, text) => ({
          cache,
          cacheKey: noteId,
          ...(text.length >= WORKER_READ_LENGTH ? { tokenize: tokenizer.desktopTokenizer() } : {}),
        }),
      };
    },
    (error: unknown) => {
      editorChunk = undefined;
      throw error;
    },
  );
  return editorChunk;
}

/**
 * Settles once the page has painted what it holds now (the frame after
 * the next), or after a short wait when no frame comes (a hidden window
 * gets none).
 */
function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit);
        resolve();
      }),
    );
  });
}

/** How the shell tells that the visual editor could not be had (see `inPersonsWords`). */
export const EDITOR_UNAVAILABLE = "visual editor unavailable";
export const EDITOR_UNAVAILABLE_TYPED = "visual editor unavailable, typing kept";

function editorUnavailable(error: unknown, typingKept: boolean): Error {
  const detail = error instanceof Error ? error.message : String(error);
  return new Error(`${typingKept ? EDITOR_UNAVAILABLE_TYPED : EDITOR_UNAVAILABLE}: ${detail}`);
}

export function EditorSurface(props: EditorSurfaceProps) {
  const [chunk, setChunk] = createSignal<EditorChunk>();
  const [failed, setFailed] = createSignal(false);
  const [own, hostProps] = splitProps(props, ["noteId"]);
  let area: HTMLTextAreaElement | undefined;
  let disposed = false;

  // Until the editor hands over its own handle, the text is the shell's; after a failed load, the text area's.
  props.onHandle({ flushValue: () => (area ? sourceEditorText(area, props.value) : props.value) });
  onCleanup(() => {
    disposed = true;
    props.onHandle(undefined);
  });
  const firstScreen =
    reopening && untrack(() => props.mode) === "visual"
      ? (takeEarlyFirstScreen(untrack(() => props.value)) ?? createFirstScreen(untrack(() => props.value)))
      : undefined;
  reopening = false;
  // Taken over or not, the start page's first screen goes as this surface takes its place.
  closeEarlyScreen();
  // A note left before its editor came must not keep the page's keys.
  onCleanup(() => firstScreen?.release());
  if (firstScreen) {
    startMark("first-screen");
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => startMark("first-screen-painted"));
  }
  (firstScreen ? afterFirstPaint().then(loadMarkdownEditor) : loadMarkdownEditor()).then(
    (loaded) => {
      if (!disposed) setChunk(loaded);
    },
    (error: unknown) => {
      if (disposed) return;
      setFailed(true);
      props.onError(editorUnavailable(error, keepTyping()));
    },
  );

  /**
   * Puts what was typed on the first screen into the note's source, for
   * when the visual editor that was to take it never came; whether it did.
   */
  function keepTyping(): boolean {
    const typing = firstScreen?.takeTyping();
    if (!firstScreen || !typing || typing.text === "" || untrack(() => props.readonly ?? false)) return false;
    props.onChange(firstScreen.typedIntoSource(untrack(() => props.value), typing));
    return true;
  }

  return (
    <Show
      when={chunk()}
      fallback={
        <div class="tarnel-editor">
          <Show when={!failed()}>{firstScreen?.element}</Show>
          <Show when={failed()}>
            <SourceEditor
              value={props.value}
              spellcheck={props.spellcheck ?? false}
              readonly={props.readonly ?? false}
              onChange={(text) => props.onChange(text)}
              ref={(element) => (area = element)}
            />
          </Show>
        </div>
      }
    >
      {(loaded) => {
        const { MarkdownEditor } = loaded();
        return (
          <MarkdownEditor
            {...hostProps}
            opening={loaded().opening(own.noteId, untrack(() => props.value))}
            {...(firstScreen ? { firstScreen } : {})}
            // Failing before it was ready, it never took the typing: the note's source does.
            onError={(error) => props.onError(keepTyping() ? editorUnavailable(error, true) : error)}
          />
        );
      }}
    </Show>
  );
}
