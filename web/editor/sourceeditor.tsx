/**
 * The source mode's surface: the note's whole file text in a plain text
 * area. A text area hands back only LF line breaks, so what the user types
 * is converted back to the note's own line endings before anyone sees it.
 */

import { createEffect, createMemo } from "solid-js";
import { detectLineEnding, matchLineEndings } from "../model/envelope";

export interface SourceEditorProps {
  /** The note's whole file text as the shell holds it. */
  value: string;
  readonly?: boolean;
  spellcheck?: boolean;
  /** A new file text, only when it differs from `value`. */
  onChange: (text: string) => void;
  ref?: (area: HTMLTextAreaElement) => void;
}

/** The text area's text in the line endings of the note's current text. */
export function sourceEditorText(area: HTMLTextAreaElement, currentValue: string): string {
  return matchLineEndings(currentValue, area.value);
}

export function SourceEditor(props: SourceEditorProps) {
  let area: HTMLTextAreaElement | undefined;
  const lineEnding = createMemo(() => detectLineEnding(props.value));
  createEffect(() => {
    const value = props.value;
    // Rewriting an unchanged text would move the caret to the end.
    if (area && matchLineEndings(value, area.value) !== value) area.value = value;
  });
  return (
    <textarea
      ref={(element) => {
        area = element;
        element.value = props.value;
        props.ref?.(element);
      }}
      class="tarnel-source-editor"
      aria-label="Markdown source"
      readOnly={props.readonly ?? false}
      spellcheck={props.spellcheck ?? false}
      data-line-ending={lineEnding()}
      onInput={(event) => {
        const text = sourceEditorText(event.currentTarget, props.value);
        if (text !== props.value) props.onChange(text);
      }}
    />
  );
}
