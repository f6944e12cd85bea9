/**
 * Where the workspace mounts the editor of the open note. The layout knows
 * only this component and its properties; until the visual editor is part
 * of the build it shows the note's whole file text in the source editor.
 */
import { onCleanup } from "solid-js";
import { SourceEditor, sourceEditorText } from "../editor/sourceeditor";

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
  props.onHandle({ flushValue: () => (area ? sourceEditorText(area, props.value) : props.value) });
  onCleanup(() => props.onHandle(undefined));
  return (
    <div class="tarnel-editor">
      <SourceEditor
        value={props.value}
        spellcheck={props.spellcheck}
        onChange={(text) => props.onChange(text)}
        ref={(element) => (area = element)}
      />
    </div>
  );
}
