/**
 * The source view of a long note. WebKit lays out a text area's whole text
 * on every key it takes: a second and more per key on a 1 MB note. Here
 * the text area holds only a window of whole lines around the view, about
 * as much text as a short note, between two blocks as tall as the lines
 * before and after it are estimated to be; the window moves with the view
 * and the caret. Everything that needs the whole text (the report, a
 * selection reaching past the window's lines, dragged or extended there or
 * made by Select All, with copy, cut, typing or a composition over it,
 * Undo and Redo, which a text area given new text forgets) is done here on
 * the note's text. While the
 * shell's find bar is open, the blocks before and after the window hold
 * their lines' text unseen, so that the engine's find finds it, and a
 * match found there moves the window to it.
 */

import { createEffect, onCleanup, onMount } from "solid-js";
import { detectLineEnding } from "../model/envelope";
import { isDesktopShell } from "../platform/core";
import { onFindBarShown } from "../platform/shell";
import { changeBetween, firstTextLine, type SourcePlace } from "./sourcearea";
import { invertEdit, lineEndAt, lineStartAt, lineStartFrom, shownForm, SourceWindow, typedLineEnding, type SourceEdit } from "./sourcewindow";

/** Notes longer than this are shown through a window: a text area of this length still takes a key in a frame or two. */
export const WINDOWED_FROM = 48 * 1024;
/** Text kept in the window before and after the place it is put at (about the cost of a short note per key). */
const WINDOW_BEFORE = 6 * 1024;
const WINDOW_AFTER = 10 * 1024;
/** A caret this close to the window's edge, with more text beyond, moves the window. */
const CARET_EDGE = 3 * 1024;
/** Keys that put the caret at a selection's start or end. */
const ARROWS = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"];
/** Other keys that move the caret. */
const MOVES = ["Home", "End", "PageUp", "PageDown"];
/** Typing of one kind, one key after the other, undoes together. */
const TYPING_JOINS_MS = 1500;
/** Text of whole lines held by one findable element outside the window. */
const FINDABLE_LENGTH = 32 * 1024;
/**
 * Findable elements held together in one that is itself laid out only near
 * the view: the engine's layout of such elements side by side grows with
 * the square of their number.
 */
const FINDABLE_IN_GROUP = 64;
/** Whether the shell's find bar was open when it last told: a view shown meanwhile starts so. */
let findBarOpen = false;

interface Step {
  edit: SourceEdit;
  kind: string;
  time: number;
}

export interface WindowedSourceProps {
  value: string;
  readonly: boolean;
  spellcheck: boolean;
  /** The note's text changed here. */
  onEdited: () => void;
  /** Once mounted: how to read the note's whole current text, and where the reader is. */
  onReady: (handle: WindowedSourceHandle) => void;
  ref?: (area: HTMLTextAreaElement) => void;
  onBlur?: () => void;
}

export interface WindowedSourceHandle {
  text(): string;
  place(): SourcePlace;
  /** The note's text changed elsewhere. */
  replace(text: string): void;
}

export function WindowedSource(props: WindowedSourceProps) {
  let scroller!: HTMLDivElement;
  let above!: HTMLDivElement;
  let area!: HTMLTextAreaElement;
  let below!: HTMLDivElement;
  let model = new SourceWindow(props.value, typedLineEnding(props.value));
  let undoSteps: Step[] = [];
  let redoSteps: SourceEdit[] = [];
  /**
   * The selection in note offsets while an end of it is outside the window:
   * a caret the view was scrolled away from, a selection dragged or
   * extended past the window's edge, the whole note selected. The text area
   * selects the part of it in the window (or keeps its own caret, for a
   * caret outside); `beyondMark` is where the text area's selection was then.
   */
  let beyond: { anchor: number; focus: number } | undefined;
  let beyondMark = [0, 0];
  /** A context menu was opened: its Select All tells only by the text area's select event. */
  let menuOpened = false;
  let composing = false;
  let disposed = false;
  let aboveHeight = 0;
  let belowHeight = 0;
  let shownHeight = 0;
  /** The note offset at the top of the view when it was last scrolled (a detached scroller forgets where it was). */
  let topOffset = 0;
  let scrolled = false;
  let frame: number | undefined;
  /**
   * While the find bar is open: the window, the view and the selection it
   * opened on, whether a match found outside moved the window since, and
   * whether the person or a change from outside changed the view since.
   */
  let finding:
    | { from: number; to: number; above: number; scrollTop: number; kept: Selection; moved: boolean; touched: boolean }
    | undefined;
  /** Where the text of each findable element starts in the note's text before the window, or after it. */
  let findableStarts = new WeakMap<Node, number>();
  /** What the findable elements hold: the text before the window and after it, by their lengths. */
  let filled: { before: number; after: number } | undefined;
  let stopListening: (() => void) | undefined;

  // What an estimated line looks like: the text area's font is monospaced.
  let lineHeight = 24;
  let charWidth = 8.4;
  const measureFont = () => {
    const style = getComputedStyle(area);
    lineHeight = Number.parseFloat(style.lineHeight) || lineHeight;
    const context = typeof document.createElement("canvas").getContext === "function" ? safeContext() : null;
    if (context) {
      context.font = `${style.fontSize} ${style.fontFamily}`;
      charWidth = context.measureText("0".repeat(64)).width / 64 || charWidth;
    }
  };
  /** Estimated height of the lines of `text` (the first piece skipped when it is the rest of a line before). */
  const estimate = (text: string, skipFirst: boolean, skipLast: boolean): number => {
    const perRow = Math.max(8, Math.floor((area.clientWidth || 600) / charWidth));
    let rows = 0;
    let start = 0;
    let index = 0;
    const breaks = /\r\n?|\n/g;
    for (;;) {
      const found = breaks.exec(text);
      const end = found ? found.index : text.length;
      const last = !found;
      if (!(index === 0 && skipFirst) && !(last && skipLast)) rows += Math.max(1, Math.ceil((end - start) / perRow));
      if (!found) break;
      start = found.index + found[0].length;
      index++;
    }
    return rows * lineHeight;
  };

  /** The text area's height for its text, measured. */
  const areaHeight = () => {
    // The block below stands in for the text area while it is measured, so that the scroller keeps its length
    // and its place (a shorter scroller would pull the view up at the note's end).
    below.style.height = `${belowHeight + shownHeight}px`;
    area.style.height = "0px";
    shownHeight = area.scrollHeight;
    area.style.height = `${shownHeight}px`;
    below.style.height = `${belowHeight}px`;
    return shownHeight;
  };
  const setAbove = (height: number) => {
    aboveHeight = height;
    above.style.height = `${height}px`;
  };
  const fillBelow = () => {
    belowHeight = model.after === "" ? 0 : estimate(model.after, true, false);
    below.style.height = `${belowHeight}px`;
    fillFindable();
  };

  /**
   * Puts the note's text from `from` to `to` into `block`, unseen, in
   * elements of whole lines as tall as their share of `height`, each known
   * by where it starts after `from`.
   */
  const fillFindableBlock = (block: HTMLDivElement, from: number, to: number, height: number) => {
    if (block.firstChild) block.replaceChildren();
    if (!finding || to <= from) return;
    const text = model.text;
    let group: HTMLDivElement | undefined;
    let inGroup = 0;
    let groupHeight = 0;
    for (let at = from; at < to; ) {
      const next = at + FINDABLE_LENGTH >= to ? to : lineStartFrom(text, at + FINDABLE_LENGTH);
      const end = next > at && next < to ? next : to;
      const part = document.createElement("div");
      part.textContent = text.slice(at, end);
      const partHeight = (height * (end - at)) / (to - from);
      part.style.height = `${partHeight}px`;
      findableStarts.set(part, at - from);
      if (!group || inGroup === FINDABLE_IN_GROUP) {
        group = document.createElement("div");
        block.append(group);
        inGroup = 0;
        groupHeight = 0;
      }
      group.append(part);
      inGroup++;
      groupHeight += partHeight;
      group.style.height = `${groupHeight}px`;
      at = end;
    }
  };
  /** Gives the findable elements the text outside the window while the find bar is open; none else. */
  const fillFindable = () => {
    // Typing in the window changes neither the text before it nor the text after it.
    const wanted = finding && { before: model.from, after: model.length - model.to };
    if (wanted?.before === filled?.before && wanted?.after === filled?.after) return;
    filled = wanted;
    findableStarts = new WeakMap();
    fillFindableBlock(above, 0, model.from, aboveHeight);
    fillFindableBlock(below, model.to, model.length, belowHeight);
  };

  interface Selection {
    start: number;
    end: number;
    backward: boolean;
  }
  /** The selection in note offsets (reaching beyond the window when it does). */
  const selection = (): Selection => {
    if (beyond && (area.selectionStart !== beyondMark[0] || area.selectionEnd !== beyondMark[1])) {
      const { selectionStart: start, selectionEnd: end } = area;
      // Moved on from inside the window (Shift with a key, a drag, a Shift+click), the end on the anchor's side
      // kept at the window's edge: only the other end moved. Anything else (a click, or a script such as a
      // screen reader's) made a selection of its own.
      if (beyond.anchor !== beyond.focus && beyond.anchor < model.from && start === 0) beyond.focus = model.toSource(end);
      else if (beyond.anchor !== beyond.focus && beyond.anchor > model.to && end === area.value.length) beyond.focus = model.toSource(start);
      else beyond = undefined;
      beyondMark = [start, end];
    }
    if (beyond) {
      const { anchor, focus } = beyond;
      return { start: Math.min(anchor, focus), end: Math.max(anchor, focus), backward: focus < anchor };
    }
    return { start: model.toSource(area.selectionStart), end: model.toSource(area.selectionEnd), backward: area.selectionDirection === "backward" };
  };
  const select = (start: number, end: number, backward = false) => {
    const from = model.toShown(start);
    const to = model.toShown(end);
    if (from !== undefined && to !== undefined) {
      beyond = undefined;
      area.setSelectionRange(from, to, backward ? "backward" : "forward");
      return;
    }
    beyond = backward ? { anchor: end, focus: start } : { anchor: start, focus: end };
    // The text area selects the part in the window, from its edge on the anchor's side (where a drag or a
    // Shift key the engine handles goes on from); a caret outside leaves the text area's own where it is.
    if (start !== end) {
      const clip = (offset: number) => model.toShown(Math.max(model.from, Math.min(model.to, offset))) ?? 0;
      area.setSelectionRange(clip(start), clip(end), backward ? "backward" : "forward");
    }
    beyondMark = [area.selectionStart, area.selectionEnd];
  };
  /** The selection while it reaches beyond the window (the text area holds only its part there). */
  const selectionBeyond = (): Selection | undefined => {
    const kept = selection();
    return beyond && kept.start !== kept.end ? kept : undefined;
  };

  /** The window around `anchor`, with the ends of the selection near it (a far one stays outside). */
  const windowAround = (anchor: number, kept: Selection): [number, number] => {
    let from = anchor - WINDOW_BEFORE;
    let to = anchor + WINDOW_AFTER;
    const near = (offset: number) => Math.abs(offset - anchor) < WINDOW_BEFORE + WINDOW_AFTER;
    if (near(kept.start)) from = Math.min(from, kept.start);
    if (near(kept.end)) to = Math.max(to, kept.end);
    return [from, to];
  };

  /** Moves the window to lines that overlap it, the text in view staying where it is on screen. */
  const moveNear = (anchor: number) => {
    const kept = selection();
    const [from, to] = windowAround(anchor, kept);
    const text = model.text;
    if (lineStartAt(text, from) === model.from && lineEndAt(text, to) === model.to) return;
    const before = shownHeight;
    // First the lines above change alone: the height they took or give is measured, and the block above makes up for it.
    model.show(from, model.to);
    area.value = model.shown;
    const head = areaHeight();
    model.show(from, to);
    area.value = model.shown;
    areaHeight();
    let top = aboveHeight + before - head;
    if (model.from === 0 || top < 0) {
      scroller.scrollTop -= top;
      top = 0;
    }
    setAbove(top);
    fillBelow();
    select(kept.start, kept.end, kept.backward);
  };

  /**
   * Puts the window at `anchor` afresh, the blocks around it as tall as
   * estimated, and the view on the anchor's line, at the end, or kept;
   * with "top" the view is kept too and the anchor's line is put at its top.
   */
  const jumpTo = (anchor: number, show: "line" | "end" | "keep" | "top", kept = selection()) => {
    const [from, to] = windowAround(anchor, kept);
    model.show(from, to);
    area.value = model.shown;
    areaHeight();
    setAbove(model.from === 0 ? 0 : estimate(model.before, false, true));
    fillBelow();
    select(kept.start, kept.end, kept.backward);
    const padding = area.offsetTop - aboveHeight;
    if (show === "end") scroller.scrollTop = scroller.scrollHeight;
    else if (show === "line") {
      const line = lineStartAt(model.text, Math.max(model.from, anchor));
      const into = line > model.from ? estimate(model.text.slice(model.from, line), false, true) : 0;
      scroller.scrollTop = padding + aboveHeight + into - scroller.clientHeight / 3;
    } else if (show === "top" && model.from > 0) {
      // The anchor was read off the blocks as they were, the block above is now the estimate of the text before
      // the window: the two part by screens in a long note, and the window would lie outside the view, which
      // then shows nothing. The block above takes up the difference.
      const line = lineStartAt(model.text, Math.max(model.from, anchor));
      const into = line > model.from ? estimate(model.text.slice(model.from, line), false, true) : 0;
      setAbove(Math.max(0, scroller.scrollTop - padding - into));
    }
  };

  /** The note offset near the top (or middle) of the view, estimated. */
  const offsetInView = (at: "top" | "middle"): number => {
    const top = scroller.scrollTop + (at === "middle" ? scroller.clientHeight / 2 : 0);
    const areaTop = area.offsetTop;
    const height = Math.max(1, area.offsetHeight);
    if (top < areaTop) return Math.round((Math.max(0, top - (areaTop - aboveHeight)) / Math.max(1, aboveHeight)) * model.from);
    if (top > areaTop + height) {
      const rest = Math.max(1, below.offsetHeight);
      return model.to + Math.round(Math.min(1, (top - areaTop - height) / rest) * (model.length - model.to));
    }
    return model.toSource(Math.round(((top - areaTop) / height) * model.shown.length));
  };

  /** After a scroll: a view beyond the window's lines or near its edge gets the window moved there. */
  const followView = () => {
    frame = undefined;
    // New text in the area would end a composition: the window waits. A selection being drawn with the mouse
    // goes on from the window's edge where the window moved (the engine extends the selection from its base).
    if (composing || disposed || moveToFound()) return;
    const areaTop = area.offsetTop;
    const areaBottom = areaTop + area.offsetHeight;
    const viewTop = scroller.scrollTop;
    const viewBottom = viewTop + scroller.clientHeight;
    if (viewBottom < areaTop || viewTop > areaBottom) jumpTo(offsetInView("top"), "top");
    else if ((model.from > 0 && viewTop < areaTop + scroller.clientHeight) || (model.to < model.length && viewBottom > areaBottom - scroller.clientHeight))
      moveNear(offsetInView("middle"));
  };

  /**
   * The engine's find selected a match outside the window: the window goes
   * there, the match selected in it; whether it did. The engine scrolls to
   * the match, but may tell the page of neither the scroll nor the new
   * selection until the next search: the shell tells again that the bar is
   * open after each match found.
   */
  const moveToFound = (): boolean => {
    if (!finding || composing || disposed) return false;
    const found = document.getSelection();
    if (!found || found.rangeCount === 0 || found.isCollapsed) return false;
    const range = found.getRangeAt(0);
    const offsetOf = (node: Node, offset: number) => {
      const start = node.nodeType === Node.TEXT_NODE && node.parentNode ? findableStarts.get(node.parentNode) : undefined;
      return start === undefined ? undefined : (below.contains(node) ? model.to : 0) + start + offset;
    };
    const start = offsetOf(range.startContainer, range.startOffset);
    const end = offsetOf(range.endContainer, range.endOffset);
    if (start === undefined || end === undefined || end < start) return false;
    finding.moved = true;
    beyond = undefined;
    // The text area's selection shows only in the focused text area; the find bar keeps the keys meanwhile.
    if (document.activeElement !== area) area.focus({ preventScroll: true });
    jumpTo(start, "line", { start, end, backward: false });
    return true;
  };
  const onFindSelection = () => void moveToFound();

  const findBarShown = (open: boolean) => {
    findBarOpen = open;
    if (open) {
      if (finding) moveToFound();
      if (finding || disposed) return;
      finding = { from: model.from, to: model.to, above: aboveHeight, scrollTop: scroller.scrollTop, kept: selection(), moved: false, touched: false };
      document.addEventListener("selectionchange", onFindSelection);
      fillFindable();
      return;
    }
    const opened = finding;
    if (!opened) return;
    finding = undefined;
    document.removeEventListener("selectionchange", onFindSelection);
    fillFindable();
    if (!opened.moved || opened.touched || disposed) return;
    // The bar puts back the text area's selection of when it opened: the window holds those lines again, and
    // the view is where it was.
    model.show(opened.from, opened.to);
    area.value = model.shown;
    areaHeight();
    setAbove(opened.above);
    fillBelow();
    select(opened.kept.start, opened.kept.end, opened.kept.backward);
    scroller.scrollTop = opened.scrollTop;
  };

  const record = (edit: SourceEdit, inputType: string) => {
    redoSteps = [];
    // A composition's steps are one step, as its commit is.
    const kind = inputType === "insertCompositionText" || inputType === "insertFromComposition" ? "composition" : inputType;
    const last = undoSteps.at(-1);
    const now = Date.now();
    const joins = last !== undefined && last.kind === kind && now - last.time < TYPING_JOINS_MS;
    const previous = last?.edit;
    if (joins && previous && (kind === "insertText" || kind === "composition") && edit.at >= previous.at && edit.at + edit.removed.length <= previous.at + previous.inserted.length) {
      // Typed inside (or at the end of) what the step before typed: one step that typed both.
      const local = edit.at - previous.at;
      last.edit = { at: previous.at, removed: previous.removed, inserted: previous.inserted.slice(0, local) + edit.inserted + previous.inserted.slice(local + edit.removed.length) };
      last.time = now;
    } else if (joins && previous && kind === "deleteContentBackward" && previous.inserted === "" && edit.inserted === "" && edit.at + edit.removed.length === previous.at) {
      last.edit = { at: edit.at, removed: edit.removed + previous.removed, inserted: "" };
      last.time = now;
    } else undoSteps.push({ edit, kind, time: now });
  };

  /** An edit of the whole note (or anywhere in it) made here rather than by the text area. */
  const edit = (change: SourceEdit, kind: string, caret: number) => {
    // An edit that would leave the window much longer than it is kept (an Undo of a cut, a long paste) shows anew.
    const inside = change.at >= model.from && change.at + change.removed.length <= model.to && model.shown.length + change.inserted.length <= 2 * (WINDOW_BEFORE + WINDOW_AFTER);
    model.apply(change);
    if (kind !== "history") record(change, kind);
    beyond = undefined;
    if (inside) {
      area.value = model.shown;
      areaHeight();
      fillBelow();
      select(caret, caret);
    } else {
      // The view goes where the edit was; the text outside the window is another.
      filled = undefined;
      jumpTo(caret, "line", { start: caret, end: caret, backward: false });
    }
    props.onEdited();
  };

  const history = (redo: boolean) => {
    if (props.readonly) return;
    const step = redo ? redoSteps.pop() : undoSteps.pop()?.edit;
    if (!step) return;
    const change = redo ? step : invertEdit(step);
    if (redo) undoSteps.push({ edit: step, kind: "history", time: 0 });
    else redoSteps.push(step);
    edit(change, "history", change.at + change.inserted.length);
  };

  /**
   * PageDown and PageUp: the view a page on, the caret as many rows on in
   * its column (the text area, as tall as its text, leaves both to the
   * scroller, which would move only the view).
   */
  const pageRows = () => Math.max(1, Math.floor(scroller.clientHeight / lineHeight) - 1);
  const rowLength = () => Math.max(8, Math.floor((area.clientWidth || 600) / charWidth));
  const movePage = (down: boolean, extend: boolean) => {
    const rows = pageRows();
    const perRow = rowLength();
    const backward = area.selectionDirection === "backward";
    const focus = backward ? area.selectionStart : area.selectionEnd;
    const anchor = backward ? area.selectionEnd : area.selectionStart;
    const shown = area.value;
    const lineOf = (offset: number) => shown.lastIndexOf("\n", offset - 1) + 1;
    const column = focus - lineOf(focus);
    let line = lineOf(focus);
    for (let left = rows; left > 0; ) {
      if (down) {
        const end = shown.indexOf("\n", line);
        if (end < 0) break;
        left -= Math.max(1, Math.ceil((end - line) / perRow));
        line = end + 1;
      } else {
        if (line === 0) break;
        const start = lineOf(line - 1);
        left -= Math.max(1, Math.ceil((line - 1 - start) / perRow));
        line = start;
      }
    }
    const lineEnd = shown.indexOf("\n", line);
    const target = Math.min(line + column, lineEnd < 0 ? shown.length : lineEnd);
    if (extend) area.setSelectionRange(Math.min(anchor, target), Math.max(anchor, target), target < anchor ? "backward" : "forward");
    else area.setSelectionRange(target, target);
    scroller.scrollTop += (down ? 1 : -1) * rows * lineHeight;
  };

  /**
   * Before the engine types over a selection reaching beyond the window
   * by itself (an input method's composition, which cannot be taken over):
   * the selected text outside the window goes, so that the text area's
   * selection, which it replaces, is all that is selected. A selection the
   * window does not reach is deleted, and the typing lands where it was.
   */
  const keepSelectionInWindow = (kept: Selection, kind: string) => {
    const change = model.cutOutside(kept.start, kept.end);
    if (!change) {
      edit({ at: kept.start, removed: model.text.slice(kept.start, kept.end), inserted: "" }, kind, kept.start);
      return;
    }
    record(change, kind);
    beyond = undefined;
    const height = aboveHeight;
    setAbove(model.from === 0 ? 0 : estimate(model.before, false, true));
    scroller.scrollTop -= height - aboveHeight;
    fillBelow();
    props.onEdited();
  };

  onMount(() => {
    measureFont();
    if (isDesktopShell()) {
      void onFindBarShown(findBarShown).then((stop) => {
        if (disposed) stop();
        else stopListening = stop;
      });
    }
    // The source opens at its top, as a note does.
    model.show(0, WINDOW_AFTER);
    area.value = model.shown;
    area.setSelectionRange(0, 0);
    areaHeight();
    fillBelow();
    props.ref?.(area);
    if (findBarOpen) findBarShown(true);
    props.onReady({
      text: () => model.text,
      place: () => {
        const lf = (offset: number) => shownForm(model.text.slice(0, offset)).length;
        const text = shownForm(model.text);
        const top = scrolled ? firstTextLine(text, lineStartAt(text, lf(Math.min(topOffset, model.length)))) : 0;
        return { top, caret: lf(selection().start) };
      },
      replace: (text) => {
        if (finding) finding.touched = true;
        const kept = selection();
        // The caret, the selection and the lines in view move with the text around them.
        const { map } = changeBetween(model.text, text);
        const at = map(model.from);
        model = new SourceWindow(text, typedLineEnding(text));
        filled = undefined;
        undoSteps = [];
        redoSteps = [];
        beyond = undefined;
        jumpTo(at, "keep", { start: map(kept.start), end: map(kept.end), backward: kept.backward });
      },
    });
  });
  onCleanup(() => {
    disposed = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    stopListening?.();
    document.removeEventListener("selectionchange", onFindSelection);
  });
  createEffect(() => {
    area.readOnly = props.readonly;
  });

  return (
    <div ref={scroller} class="tarnel-source-scroller" onScroll={() => {
      scrolled = scroller.scrollTop > 0;
      topOffset = offsetInView("top");
      if (frame === undefined) frame = requestAnimationFrame(followView);
    }}>
      <div ref={above} class="tarnel-source-rest" aria-hidden="true" />
      <textarea
        ref={area}
        class="tarnel-source-editor tarnel-source-window"
        aria-label="Markdown source"
        spellcheck={props.spellcheck}
        data-line-ending={detectLineEnding(props.value)}
        onKeyDown={(event) => {
          menuOpened = false;
          if (finding) finding.touched = true;
          if (event.isComposing || composing) return;
          const key = event.key.toLowerCase();
          const control = event.ctrlKey && !event.altKey && !event.metaKey;
          if (control && key === "z") {
            event.preventDefault();
            history(event.shiftKey);
            return;
          }
          if (control && key === "y" && !event.shiftKey) {
            event.preventDefault();
            history(true);
            return;
          }
          if (control && key === "a" && !event.shiftKey) {
            event.preventDefault();
            select(0, model.length);
            return;
          }
          if (control && (key === "home" || key === "end")) {
            event.preventDefault();
            const target = key === "home" ? 0 : model.length;
            const { start, end, backward } = selection();
            const anchor = backward ? end : start;
            const kept = event.shiftKey ? { start: Math.min(anchor, target), end: Math.max(anchor, target), backward: target < anchor } : { start: target, end: target, backward: false };
            jumpTo(target, key === "home" ? "keep" : "end", kept);
            if (key === "home") scroller.scrollTop = 0;
            return;
          }
          if (["Shift", "Control", "Alt", "Meta"].includes(event.key) || (control && (key === "c" || key === "x" || key === "v"))) return;
          const kept = selection();
          const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
          if (beyond && kept.start !== kept.end && !event.shiftKey) {
            // An arrow puts the caret at the selection's start or end, as in any text field; other moves go from
            // the part of it in the window.
            if (plain && ARROWS.includes(event.key)) {
              event.preventDefault();
              const target = event.key === "ArrowLeft" || event.key === "ArrowUp" ? kept.start : kept.end;
              if (model.toShown(target) === undefined) jumpTo(target, "line", { start: target, end: target, backward: false });
              else select(target, target);
              return;
            }
            if (MOVES.includes(event.key)) beyond = undefined;
          }
          const focus = kept.backward ? kept.start : kept.end;
          // A key pressed with the caret (or the selection's moving end) out of the window goes where it is, as in any text field.
          if (beyond && model.toShown(focus) === undefined) {
            jumpTo(focus, "line", kept);
            return;
          }
          const paging = (event.key === "PageDown" || event.key === "PageUp") && plain;
          // A page's worth of text at least beyond the moving end, so that the key can take it a page on.
          const edge = paging ? Math.max(CARET_EDGE, 2 * pageRows() * rowLength()) : CARET_EDGE;
          if ((model.from > 0 && focus - model.from < edge) || (model.to < model.length && model.to - focus < edge)) moveNear(focus);
          if (paging) {
            event.preventDefault();
            movePage(event.key === "PageDown", event.shiftKey);
          }
        }}
        onMouseDown={(event) => {
          menuOpened = false;
          if (finding) finding.touched = true;
          if (event.button !== 0) return;
          // Shift extends the selection there is (the engine from its base at the window's edge); a press alone starts one.
          if (!event.shiftKey) beyond = undefined;
          else {
            const kept = selection();
            if (beyond && kept.start === kept.end) {
              // From a caret the view was scrolled away from: the engine extends from the window's edge on its side.
              const edge = kept.start < model.from ? 0 : area.value.length;
              area.setSelectionRange(edge, edge);
              beyond = { anchor: kept.start, focus: model.toSource(edge) };
              beyondMark = [edge, edge];
            }
          }
          const release = () => {
            window.removeEventListener("mouseup", release, true);
            if (frame === undefined) frame = requestAnimationFrame(followView);
          };
          window.addEventListener("mouseup", release, true);
        }}
        onContextMenu={() => (menuOpened = true)}
        onSelect={() => {
          if (!menuOpened || area.selectionStart !== 0 || area.selectionEnd !== area.value.length) return;
          menuOpened = false;
          select(0, model.length);
        }}
        onCopy={(event) => {
          const kept = selectionBeyond();
          if (!kept || !event.clipboardData) return;
          event.preventDefault();
          event.clipboardData.setData("text/plain", shownForm(model.text.slice(kept.start, kept.end)));
        }}
        onCut={(event) => {
          const kept = selectionBeyond();
          if (!kept || !event.clipboardData || props.readonly) return;
          event.preventDefault();
          const removed = model.text.slice(kept.start, kept.end);
          event.clipboardData.setData("text/plain", shownForm(removed));
          edit({ at: kept.start, removed, inserted: "" }, "deleteByCut", kept.start);
        }}
        onBeforeInput={(event) => {
          if (event.inputType === "historyUndo" || event.inputType === "historyRedo") {
            event.preventDefault();
            history(event.inputType === "historyRedo");
            return;
          }
          const kept = selectionBeyond();
          if (!kept || props.readonly) return;
          // Typing over a selection reaching beyond the window replaces all of it, not only its part in the window.
          if (!event.cancelable) {
            keepSelectionInWindow(kept, event.inputType);
            return;
          }
          const typed = event.inputType.startsWith("delete")
            ? ""
            : event.inputType === "insertLineBreak" || event.inputType === "insertParagraph"
              ? "\n"
              : (event.data ?? event.dataTransfer?.getData("text/plain") ?? "");
          event.preventDefault();
          const inserted = typed.replace(/\r\n?/g, "\n").replace(/\n/g, typedLineEnding(model.text));
          edit({ at: kept.start, removed: model.text.slice(kept.start, kept.end), inserted }, event.inputType, kept.start + inserted.length);
        }}
        onInput={(event) => {
          const typed = area.value;
          const shown = model.shown;
          // What follows the caret is what followed the change: the ends are matched from there, so that a letter
          // typed beside the same letter is taken where it was typed.
          const shortest = Math.min(typed.length, shown.length);
          let tail = 0;
          const after = Math.min(shortest, typed.length - area.selectionEnd);
          while (tail < after && typed.charCodeAt(typed.length - 1 - tail) === shown.charCodeAt(shown.length - 1 - tail)) tail++;
          let head = 0;
          while (head < shortest - tail && typed.charCodeAt(head) === shown.charCodeAt(head)) head++;
          const change = model.replaceShown(head, shown.length - tail, typed.slice(head, typed.length - tail));
          record(change, (event as InputEvent).inputType ?? "insertText");
          beyond = undefined;
          if (model.shown !== typed) {
            // A line break of the note's own took the place of a lone CR before the window: shown again.
            area.value = model.shown;
            select(change.at + change.inserted.length, change.at + change.inserted.length);
          }
          // The text area grows with its text (it shrinks when shown anew); a taller text area moves nothing above it.
          if (area.scrollHeight > area.clientHeight) {
            shownHeight = area.scrollHeight;
            area.style.height = `${shownHeight}px`;
          }
          props.onEdited();
        }}
        onCompositionStart={() => {
          composing = true;
          const kept = selectionBeyond();
          if (kept && !props.readonly) keepSelectionInWindow(kept, "insertCompositionText");
        }}
        onCompositionEnd={() => {
          composing = false;
          if (frame === undefined) frame = requestAnimationFrame(followView);
        }}
        onBlur={() => props.onBlur?.()}
      />
      <div ref={below} class="tarnel-source-rest" aria-hidden="true" />
    </div>
  );
}

function safeContext(): CanvasRenderingContext2D | null {
  try {
    return document.createElement("canvas").getContext("2d");
  } catch {
    return null;
  }
}
