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
import { BOM } from "../model/text";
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
  /** Where the caret opens in the text the area shows (LF line breaks, no byte-order mark); the top when none. */
  openAt?: (shown: string) => number | undefined;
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
  const mark = markOf(currentValue);
  const windowed = windowedTexts.get(area);
  return mark + (windowed ? windowed() : matchLineEndings(currentValue.slice(mark.length), area.value));
}

const markOf = (text: string) => (text.startsWith(BOM) ? BOM : "");

/**
 * The props of a source view of the note's text after its byte-order mark.
 * A caret can stand before an invisible mark as well as after it, and
 * typing there put the mark inside the file; the mark is no text anyone
 * edits, so the views never hold it and every text they report starts with
 * it again while the note's text does. Offsets of the place reported on
 * leaving are in the text after the mark, as the visual editor's body.
 */
function afterMark(props: SourceEditorProps): SourceEditorProps {
  return {
    get value() {
      return props.value.slice(markOf(props.value).length);
    },
    get readonly() {
      return props.readonly ?? false;
    },
    get spellcheck() {
      return props.spellcheck ?? false;
    },
    onChange: (text) => props.onChange(markOf(props.value) + text),
    ref: (area) => props.ref?.(area),
    onLeave: (place) => props.onLeave?.(place),
    openAt: (shown) => props.openAt?.(shown),
  };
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

export function SourceEditor(outer: SourceEditorProps) {
  const props = afterMark(outer);
  return untrack(() => showsWindow(props.value)) ? <LongSource {...props} /> : <WholeSource {...props} />;
}

/** A long note's source through a window (see windowedsource.tsx), its typing reported at a pause. */
function LongSource(props: SourceEditorProps) {
  let area: HTMLTextAreaElement | undefined;
  let handle: WindowedSourceHandle | undefined;
  const typing = heldTyping(props, {
    area: () => area,
    typed: () => handle?.text(),
    show: (text) => {
      if (handle && text !== handle.text()) handle.replace(text);
    },
  });
  createEffect(() => {
    const value = props.value;
    if (!handle) return;
    untrack(() => typing.arrived(value));
  });
  onCleanup(() => {
    typing.flush();
    if (handle && props.onLeave) props.onLeave(handle.place());
  });
  return (
    <WindowedSource
      value={untrack(() => props.value)}
      readonly={props.readonly ?? false}
      spellcheck={props.spellcheck ?? false}
      onEdited={typing.hold}
      onReady={(ready) => (handle = ready)}
      ref={(element) => {
        area = element;
        windowedTexts.set(element, () => handle?.text() ?? props.value);
        props.ref?.(element);
      }}
      onBlur={typing.flush}
    />
  );
}

interface HeldTypingView {
  area(): HTMLTextAreaElement | undefined;
  /** The note's text as typed, in the line endings of `base`; undefined while the view's text is not the note's. */
  typed(base: string): string | undefined;
  /** Shows a text that changed elsewhere (nothing where it is what is shown). */
  show(text: string): void;
}

/**
 * The typing a source view holds back until typing pauses (the whole text
 * area and the window alike): reported at the pause, at once when someone
 * asks for the text or the view loses focus or goes away, and kept through
 * a text that changed elsewhere arriving before the pause (see
 * `keepTyping`).
 */
function heldTyping(props: SourceEditorProps, view: HeldTypingView) {
  let pause: ReturnType<typeof setTimeout> | undefined;
  /** The last text this view reported: its echo back as the value needs no look at the view. */
  let reported: string | undefined;
  /** The note's text that typing not reported yet was typed over. */
  let known = untrack(() => props.value);
  const stop = () => {
    if (pause !== undefined) clearTimeout(pause);
    pause = undefined;
    const area = view.area();
    if (area) heldReports.delete(area);
  };
  const report = () => {
    stop();
    const text = view.typed(props.value);
    if (text === undefined) return;
    known = text;
    if (text === props.value) return;
    reported = text;
    props.onChange(text);
  };
  const held = () => {
    const area = view.area();
    return area !== undefined && heldReports.has(area);
  };
  return {
    report,
    /** Typing came: reported once it pauses. */
    hold: () => {
      if (pause !== undefined) clearTimeout(pause);
      pause = setTimeout(report, SOURCE_REPORT_PAUSE_MS);
      const area = view.area();
      if (area) heldReports.set(area, report);
    },
    /** Reports the typing held back, if any. */
    flush: () => {
      if (held()) report();
      stop();
    },
    /** The note's text as given, which is the view's own report coming back or a text that changed elsewhere. */
    arrived: (value: string) => {
      if (value === reported) return;
      if (!held()) {
        known = value;
        view.show(value);
        return;
      }
      const typed = view.typed(known);
      if (typed === undefined) return;
      const kept = keepTyping(known, typed, value);
      stop();
      view.show(kept);
      known = kept;
      if (kept === value) return;
      reported = kept;
      props.onChange(kept);
    },
  };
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
  /** Where the area was scrolled to: a detached area forgets it. */
  let scrolledTo = 0;
  const typing = heldTyping(props, {
    area: () => area,
    typed: (base) => (area && !showingFirstScreen.has(area) ? matchLineEndings(base, area.value) : undefined),
    show: (text) => {
      if (area) showChangedText(area, text);
    },
  });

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
    if (!area || firstScreenOnly()) return;
    untrack(() => typing.arrived(value));
  });
  onCleanup(() => {
    cancelRest?.();
    if (!area) return;
    typing.flush();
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
        // The source opens with the caret where the visual editor had it, else at its top, as a note
        // does (setting a value put the caret at its end); a first screen alone has no place for it.
        const caret = end === undefined ? props.openAt?.(element.value) : undefined;
        const at = caret !== undefined && caret >= 0 && caret <= element.value.length ? caret : 0;
        element.setSelectionRange(at, at);
        props.ref?.(element);
      }}
      class="tarnel-source-editor"
      aria-label="Markdown source"
      aria-busy={firstScreenOnly() ? "true" : undefined}
      readOnly={(props.readonly ?? false) || firstScreenOnly()}
      spellcheck={props.spellcheck ?? false}
      data-line-ending={lineEnding()}
      onInput={() => {
        // A short text is read whole in no time; a long one waits for the pause.
        if (props.value.length > SHOWN_WHOLE) typing.hold();
        else typing.report();
      }}
      onScroll={(event) => (scrolledTo = event.currentTarget.scrollTop)}
      onBlur={typing.flush}
    />
  );
}
