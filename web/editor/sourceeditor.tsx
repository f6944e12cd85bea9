/**
 * The source mode's surface: the note's whole file text in a plain text
 * area. A text area hands back only LF line breaks, so what the user types
 * is converted back to the note's own line endings before anyone sees it.
 *
 * A text area lays out all of its text before it shows any of it, which
 * takes hundreds of milliseconds for a long note. A long note is therefore
 * shown with its first screen only, read-only, and the whole text follows
 * right after that first paint; until then the area's text is not the
 * note's and nobody reads it.
 *
 * Reading a long note's text out of the area, matching its line endings
 * and everything the shell derives from a reported text (word count, tags,
 * title, the save) cost what the whole note costs; done on every key they
 * kept the page busy for longer than the keys were apart. A long note's
 * typing is therefore reported once typing pauses, as the visual editor
 * reports it, and at once whenever someone asks for the text
 * (`sourceEditorText`), the area loses focus or goes away, or a text
 * changed elsewhere comes before the pause (see `keepTyping`).
 *
 * Even so, WebKit lays out a text area's whole text on every key it
 * takes. A long note of lines of usual length is therefore shown through a
 * window of its lines (`LongSource`, windowedsource.tsx): the text area
 * holds about a short note's worth of text.
 */

import { createEffect, createMemo, createSignal, onCleanup, untrack } from "solid-js";
import { detectLineEnding, matchLineEndings } from "../model/envelope";
import { changeBetween, sourcePlaceOf, withTypingKept, type SourcePlace } from "./sourcearea";
import { afterNextPaint } from "./turns";
import { WINDOWED_FROM, WindowedSource, type WindowedSourceHandle } from "./windowedsource";

export interface SourceEditorProps {
  /** The note's whole file text as the shell holds it. */
  value: string;
  readonly?: boolean;
  spellcheck?: boolean;
  /** A new file text, only when it differs from `value`. */
  onChange: (text: string) => void;
  ref?: (area: HTMLTextAreaElement) => void;
  /** Where the reader was, as the area goes away (after the typing it held back is reported). */
  onLeave?: (place: SourcePlace) => void;
}

/** Notes up to this length are shown whole at once: their layout is quick. */
const SHOWN_WHOLE = 32 * 1024;
/** About the first screen of a long note, ended at a line break. */
const FIRST_SCREEN = 8 * 1024;
/** Text areas that still show only the first screen of their note. */
const showingFirstScreen = new WeakSet<HTMLTextAreaElement>();
/** How long typing in a long note pauses before it is reported: the visual editor's pause. */
export const SOURCE_REPORT_PAUSE_MS = 200;
/** The report each text area holds back until typing pauses. */
const heldReports = new WeakMap<HTMLTextAreaElement, () => void>();

/**
 * Where a long text's first screen ends (after a line break, or inside a
 * line far longer than a screen), or undefined when the text is to be
 * shown whole. A text area lays out a long line as slowly as as many short
 * ones: a 1 MB line shown whole held the page for over a second.
 */
export function firstScreenEnd(text: string): number | undefined {
  if (text.length <= SHOWN_WHOLE) return undefined;
  const lineEnd = text.indexOf("\n", FIRST_SCREEN);
  if (lineEnd >= 0 && lineEnd + 1 <= SHOWN_WHOLE) return lineEnd + 1;
  // Never between the two halves of a surrogate pair (the next line break is far, so never between CR and LF).
  const code = text.charCodeAt(FIRST_SCREEN - 1);
  return code >= 0xd800 && code <= 0xdbff ? FIRST_SCREEN - 1 : FIRST_SCREEN;
}

/** The text area's text in the line endings of the note's current text (that text itself while only its first screen is shown). */
export function sourceEditorText(area: HTMLTextAreaElement, currentValue: string): string {
  if (showingFirstScreen.has(area)) return currentValue;
  // The caller takes the text now: the report held for the pause is not needed any more.
  heldReports.get(area)?.();
  const windowed = windowedTexts.get(area);
  return windowed ? windowed() : matchLineEndings(currentValue, area.value);
}

/** The whole texts of the text areas that show a window of their note. */
const windowedTexts = new WeakMap<HTMLTextAreaElement, () => string>();
/** Lines longer than this are never cut out of a window: a note with one is shown whole, its first screen first. */
const LONGEST_WINDOWED_LINE = 16 * 1024;

/** Whether a note is shown through a window of its lines: a long note of lines of usual length. */
export function showsWindow(text: string): boolean {
  if (text.length <= WINDOWED_FROM) return false;
  const breaks = /\r\n?|\n/g;
  let start = 0;
  for (let found = breaks.exec(text); found; found = breaks.exec(text)) {
    if (found.index - start > LONGEST_WINDOWED_LINE) return false;
    start = found.index + found[0].length;
  }
  return text.length - start <= LONGEST_WINDOWED_LINE;
}

export function SourceEditor(props: SourceEditorProps) {
  return untrack(() => showsWindow(props.value)) ? <LongSource {...props} /> : <WholeSource {...props} />;
}

/** A long note's source through a window (see windowedsource.tsx), its typing reported at a pause. */
function LongSource(props: SourceEditorProps) {
  let area: HTMLTextAreaElement | undefined;
  let handle: WindowedSourceHandle | undefined;
  let pause: ReturnType<typeof setTimeout> | undefined;
  let reported: string | undefined;
  /** The note's text that typing not reported yet was typed over. */
  let known = untrack(() => props.value);
  const report = () => {
    if (pause !== undefined) clearTimeout(pause);
    pause = undefined;
    if (area) heldReports.delete(area);
    if (!handle) return;
    const text = handle.text();
    known = text;
    if (text === props.value) return;
    reported = text;
    props.onChange(text);
  };
  const hold = () => {
    if (pause !== undefined) clearTimeout(pause);
    pause = setTimeout(report, SOURCE_REPORT_PAUSE_MS);
    if (area) heldReports.set(area, report);
  };
  createEffect(() => {
    const value = props.value;
    if (!handle || value === reported) return;
    untrack(() => {
      if (!handle) return;
      if (!area || !heldReports.has(area)) {
        known = value;
        if (value !== handle.text()) handle.replace(value);
        return;
      }
      const kept = keepTyping(known, handle.text(), value);
      if (pause !== undefined) clearTimeout(pause);
      pause = undefined;
      heldReports.delete(area);
      if (kept !== handle.text()) handle.replace(kept);
      known = kept;
      if (kept === value) return;
      reported = kept;
      props.onChange(kept);
    });
  });
  onCleanup(() => {
    if (area && heldReports.has(area)) report();
    if (pause !== undefined) clearTimeout(pause);
    if (handle && props.onLeave) props.onLeave(handle.place());
  });
  return (
    <WindowedSource
      value={untrack(() => props.value)}
      readonly={props.readonly ?? false}
      spellcheck={props.spellcheck ?? false}
      onEdited={hold}
      onReady={(ready) => (handle = ready)}
      ref={(element) => {
        area = element;
        windowedTexts.set(element, () => handle?.text() ?? props.value);
        props.ref?.(element);
      }}
      onBlur={() => {
        if (area && heldReports.has(area)) report();
      }}
    />
  );
}

/**
 * Shows a text that changed elsewhere (sync, another program) as the one
 * span it changed. Setting the whole value put the caret at the end and
 * scrolled there; the reader keeps their caret, selection and view. The
 * area cannot tell an IME composition's text from its own, so a change
 * during one keeps that text too.
 */
function showChangedText(area: HTMLTextAreaElement, text: string): void {
  const old = area.value;
  const shown = text.replace(/\r\n?/g, "\n");
  if (shown === old) return;
  const change = changeBetween(old, shown);
  const { selectionStart, selectionEnd, selectionDirection, scrollTop, scrollLeft } = area;
  area.setRangeText(change.inserted, change.start, change.end, "preserve");
  area.setSelectionRange(change.map(selectionStart), change.map(selectionEnd), selectionDirection ?? "none");
  area.scrollTop = scrollTop;
  area.scrollLeft = scrollLeft;
}

/**
 * The text to show when a text that changed elsewhere (`outside`) arrives
 * while typing over `base` (giving `typed`) waits for its report. The page
 * asks for typing before it hands over such a text, so that its own rules
 * (a sync merge, the changed-on-disk notice) see it; a text given without
 * asking gets the typing put in, or, where both changed the same words,
 * the typing stays and is reported, never lost under the new text.
 */
function keepTyping(base: string, typed: string, outside: string): string {
  return withTypingKept(base, typed, outside) ?? typed;
}

/** A note's source whole in the text area. */
function WholeSource(props: SourceEditorProps) {
  let area: HTMLTextAreaElement | undefined;
  const lineEnding = createMemo(() => detectLineEnding(props.value));
  const [firstScreenOnly, setFirstScreenOnly] = createSignal(false);
  let cancelRest: (() => void) | undefined;
  let pause: ReturnType<typeof setTimeout> | undefined;
  /** Where the area was scrolled to: a detached area forgets it. */
  let scrolledTo = 0;
  /** The last text this area reported: its echo back as the value needs no look at the area. */
  let reported: string | undefined;
  /** The note's text that typing not reported yet was typed over. */
  let known = untrack(() => props.value);

  const report = (element: HTMLTextAreaElement) => {
    if (pause !== undefined) clearTimeout(pause);
    pause = undefined;
    heldReports.delete(element);
    if (showingFirstScreen.has(element)) return;
    const text = matchLineEndings(props.value, element.value);
    known = text;
    if (text === props.value) return;
    reported = text;
    props.onChange(text);
  };
  const holdReport = (element: HTMLTextAreaElement) => {
    if (pause !== undefined) clearTimeout(pause);
    pause = setTimeout(() => report(element), SOURCE_REPORT_PAUSE_MS);
    heldReports.set(element, () => report(element));
  };

  const showWhole = (element: HTMLTextAreaElement) => {
    if (!showingFirstScreen.has(element)) return;
    const { selectionStart, selectionEnd, selectionDirection, scrollTop } = element;
    element.value = props.value;
    showingFirstScreen.delete(element);
    setFirstScreenOnly(false);
    // Setting the value put the caret at the end; the reader stays where the first screen had them.
    element.setSelectionRange(selectionStart, selectionEnd, selectionDirection ?? "none");
    element.scrollTop = scrollTop;
  };

  createEffect(() => {
    const value = props.value;
    // The whole text follows after the first paint, as it is then.
    if (!area || firstScreenOnly() || value === reported) return;
    const element = area;
    untrack(() => {
      if (!heldReports.has(element)) {
        known = value;
        if (matchLineEndings(value, element.value) !== value) showChangedText(element, value);
        return;
      }
      const kept = keepTyping(known, matchLineEndings(known, element.value), value);
      if (pause !== undefined) clearTimeout(pause);
      pause = undefined;
      heldReports.delete(element);
      showChangedText(element, kept);
      known = kept;
      if (kept === value) return;
      reported = kept;
      props.onChange(kept);
    });
  });
  onCleanup(() => {
    cancelRest?.();
    if (!area) return;
    if (heldReports.has(area)) report(area);
    if (props.onLeave && !showingFirstScreen.has(area)) props.onLeave(sourcePlaceOf(area, area.value, scrolledTo));
  });

  return (
    <textarea
      ref={(element) => {
        area = element;
        const end = firstScreenEnd(props.value);
        if (end === undefined) {
          element.value = props.value;
        } else {
          element.value = props.value.slice(0, end);
          showingFirstScreen.add(element);
          setFirstScreenOnly(true);
          cancelRest = afterNextPaint(() => showWhole(element));
        }
        // The source opens at its top, as a note does (setting a value put the caret at its end).
        element.setSelectionRange(0, 0);
        props.ref?.(element);
      }}
      class="tarnel-source-editor"
      aria-label="Markdown source"
      aria-busy={firstScreenOnly() ? "true" : undefined}
      readOnly={(props.readonly ?? false) || firstScreenOnly()}
      spellcheck={props.spellcheck ?? false}
      data-line-ending={lineEnding()}
      onInput={(event) => {
        const element = event.currentTarget;
        // A short text is read whole in no time; a long one waits for the pause.
        if (props.value.length > SHOWN_WHOLE) holdReport(element);
        else report(element);
      }}
      onScroll={(event) => (scrolledTo = event.currentTarget.scrollTop)}
      onBlur={(event) => {
        if (heldReports.has(event.currentTarget)) report(event.currentTarget);
      }}
    />
  );
}
