/**
 * Where the workspace mounts the editor of the open note. The layout knows
 * only this component and its properties; until the visual editor is part
 * of the build it shows the note's whole file text in a plain text area.
 * A text area hands back LF line breaks only, so typed text is converted
 * back to the note's own line endings before it is reported.
 */
import { createEffect, onCleanup } from "solid-js";
import { matchLineEndings } from "../model";

export interface EditorHandle {
  /** The current file text, including changes not reported yet. */
  flushValue(): string;
}

export interface EditorSurfaceProps {
  /** The note's whole file text as the shell holds it. */
  value: string;
  mode: "visual" | "source";
  spellcheck: boolean;
  /** A new file text, only when it differs from `value`. */
  onChange: (text: string) => void;
  /** The handle at mount, nothing at unmount. */
  onHandle: (handle: EditorHandle | undefined) => void;
  onError: (error: unknown) => void;
}

export function EditorSurface(props: EditorSurfaceProps) {
  let area: HTMLTextAreaElement | undefined;
  const current = () => (area ? matchLineEndings(props.value, area.value) : props.value);
  props.onHandle({ flushValue: current });
  onCleanup(() => props.onHandle(undefined));
  createEffect(() => {
    const value = props.value;
    // Rewriting an unchanged text would move the caret to the end.
    if (area && matchLineEndings(value, area.value) !== value) area.value = value;
  });
  return (
    <div class="tarnel-editor">
      <textarea
        ref={(element) => {
          area = element;
          element.value = props.value;
        }}
        class="tarnel-source-editor"
        aria-label="Markdown source"
        spellcheck={props.spellcheck}
        onInput={() => {
          const text = current();
          if (text !== props.value) props.onChange(text);
        }}
      />
    </div>
  );
}
