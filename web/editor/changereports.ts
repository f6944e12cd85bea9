/**
 * When the controller reports a new file text, and which text it holds:
 * the write-back state with its notification rules, without the editor.
 * The controller feeds it the engine's serialisations; it decides what the
 * host hears. Its guarantee: as long as the document does not change,
 * nothing is reported, even where the serialiser would write the note
 * differently from the file.
 *
 * A document the editor showed before in this session (an edit undone, or
 * redone) is written as the text it had then, byte for byte: the line
 * patch from the edited text back need not find the file's own forms
 * again. The texts are held until the document is loaded anew.
 */

import { splitNoteText } from "../model/envelope";
import { equalEnds, tellEqualEnds } from "../model/text";
import { findTaskMarkers, mergeTaskStatusChange, writeBackSerialization, type WriteBackState } from "./writeback";

export type ReplaceOutcome =
  /** The text is the one already held: nothing to do. */
  | "unchanged"
  /** The editor already shows the text's body: the new prefix or suffix was taken, the document stays. */
  | "adopted"
  /** The document must be replaced by the parse of the body; call `replaced` afterwards. */
  | "replace";

export interface ChangeReports {
  /** The held write-back state. */
  readonly state: WriteBackState;
  /** The last file text given to or received from the host. */
  readonly lastReported: string;
  /** Whether serialisations reported now are written back. */
  readonly notifying: boolean;
  /** The engine's serialisation once mounted; the first change is diffed against it. */
  mounted(serialisation: string): void;
  /** Starts writing back (the first macrotask after mount). */
  startNotifying(): void;
  /** Stops for good (destroy). */
  stop(): void;
  /**
   * A serialisation the engine reported after a change. Gives the new file
   * text to report, or undefined when there is nothing to tell the host.
   */
  serialisationReported(serialisation: string): string | undefined;
  /** The current file text for the host's request, written back from the engine's serialisation without a report. */
  currentText(serialisation: string): string;
  /** How a text that changed elsewhere meets the editor showing `serialisation`. */
  replaceMarkdown(text: string, serialisation: string): ReplaceOutcome;
  /** After the document was replaced for `text`: the new document's serialisation is the baseline. */
  replaced(text: string, serialisation: string): void;
}

/**
 * Whether the change from `baseline` to `next` may be a task's state: the
 * lines where the two differ hold as many task markers, not all in the same
 * states. Every other line is the same in both (markers stand within one
 * line), so only the changed lines are read: typing into a long note does
 * not scan the whole of it three times.
 */
export function taskStateMayDiffer(baseline: string, next: string): boolean {
  const { head, tail } = equalEnds(baseline, next);
  const start = head === 0 ? 0 : baseline.lastIndexOf("\n", head - 1) + 1;
  const lines = (text: string) => {
    const end = text.indexOf("\n", text.length - tail);
    return text.slice(start, end === -1 ? text.length : end);
  };
  const before = findTaskMarkers(lines(baseline));
  const after = findTaskMarkers(lines(next));
  return before.length === after.length && before.some((marker, k) => marker.status !== after[k]?.status);
}

/** How much text the earlier states may hold together, in UTF-16 units; the oldest go first. */
const EARLIER_TEXT_BUDGET = 8_000_000;

const CR = 13;
const LF = 10;

/** Length of the run of line feeds that ends the text. */
function finalLineFeeds(text: string): number {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === LF) end--;
  return text.length - end;
}

/**
 * Whether the held file text is its body put into its envelope exactly as
 * the write-back puts a body there: no carriage return anywhere, the body
 * the baseline itself, and the file nothing but prefix, body and suffix.
 * Then every edit that leaves the body's first character and its end alone
 * gives the file text with that stretch alone changed (see `patchedState`).
 * Worked out once per text taken in, never per change.
 */
function isPatchable(state: WriteBackState): boolean {
  const { fileText, envelope, baseline } = state;
  const { prefix, suffix } = envelope;
  if (fileText.includes("\r") || envelope.body !== baseline || baseline.trim() === "") return false;
  if (envelope.hasFrontmatter && !prefix.endsWith("\n")) return false;
  // No front matter, but the text opens as one: a line written further down could close it.
  if (!envelope.hasFrontmatter && fileText.replace(/^\uFEFF/, "").startsWith("---")) return false;
  if (suffix !== "" && finalLineFeeds(baseline) > 0) return false;
  return fileText.length === prefix.length + baseline.length + suffix.length && fileText === prefix + baseline + suffix;
}

/**
 * The state after `next` replaced the patchable state's baseline, worked
 * out from the stretch where the two differ alone: the file is the same
 * prefix, the new body and the same suffix, as the write-back writes a
 * body onto itself. Undefined where the edit reaches what that rule reads
 * beyond the stretch: the body's first character (the front matter's
 * blank lines), the number of its final line breaks, or a carriage return.
 */
function patchedState(state: WriteBackState, next: string): WriteBackState | undefined {
  const { baseline, envelope } = state;
  if (next.length === baseline.length && next === baseline) return undefined;
  const { head, tail } = equalEnds(baseline, next);
  const ending = finalLineFeeds(baseline);
  if (head < 1 || baseline.charCodeAt(0) === LF || tail < ending || finalLineFeeds(next) !== ending) return undefined;
  for (let i = head; i < next.length - tail; i++) if (next.charCodeAt(i) === CR) return undefined;
  const { prefix, suffix } = envelope;
  const fileText = prefix + next + suffix;
  // One body ending where the other goes on: the file's texts may share more than the bodies.
  if (head < Math.min(baseline.length, next.length)) tellEqualEnds(state.fileText, fileText, { head: prefix.length + head, tail: tail + suffix.length });
  return { fileText, envelope: { ...envelope, body: next }, baseline: next };
}

export function createChangeReports(value: string): ChangeReports {
  let state: WriteBackState = { fileText: value, envelope: splitNoteText(value), baseline: splitNoteText(value).body };
  /** Whether `state` may take the next change by its stretch alone; see `isPatchable`. */
  let patchable = false;
  let lastReported = value;
  let notifying = false;
  let stopped = false;
  /**
   * The state of each serialisation written back in this session, oldest
   * first. Found by length first: hashing a long note's text as a map's
   * key would read all of it at every change.
   */
  let earlier: WriteBackState[] = [];
  let earlierSize = 0;

  const earlierIndex = (baseline: string) =>
    earlier.findIndex((held) => held.baseline.length === baseline.length && held.baseline === baseline);

  const remember = (held: WriteBackState) => {
    const known = earlierIndex(held.baseline);
    if (known !== -1) {
      const [dropped] = earlier.splice(known, 1);
      if (dropped) earlierSize -= dropped.baseline.length + dropped.fileText.length;
    }
    earlier.push(held);
    earlierSize += held.baseline.length + held.fileText.length;
    while (earlierSize > EARLIER_TEXT_BUDGET && earlier.length > 1) {
      const [oldest] = earlier.splice(0, 1);
      if (oldest) earlierSize -= oldest.baseline.length + oldest.fileText.length;
    }
  };

  /** The write-back of a serialisation, or the state the editor showed it in before. */
  const writeBack = (serialisation: string): { readonly next: WriteBackState; readonly patched: boolean } => {
    // A text shown before is written as it was then, so only a new one is patched.
    const patched = patchable && earlierIndex(serialisation) === -1 ? patchedState(state, serialisation) : undefined;
    remember(state);
    if (patched) return { next: patched, patched: true };
    const held = earlier[earlierIndex(serialisation)];
    if (held === undefined || serialisation === state.baseline) return { next: writeBackSerialization(state, serialisation), patched: false };
    return { next: held, patched: false };
  };

  /** Makes `next` the held state; whether it may be patched is known from how it was made. */
  const hold = (next: WriteBackState, patched: boolean) => {
    if (next !== state) patchable = patched || isPatchable(next);
    state = next;
  };

  const adopt = (text: string, baseline: string) => {
    state = { fileText: text, envelope: splitNoteText(text), baseline };
    patchable = isPatchable(state);
    lastReported = text;
    earlier = [];
    earlierSize = 0;
  };

  return {
    get state() {
      return state;
    },
    get lastReported() {
      return lastReported;
    },
    get notifying() {
      return notifying;
    },
    mounted(serialisation) {
      state = { ...state, baseline: serialisation };
      patchable = isPatchable(state);
      lastReported = state.fileText;
      earlier = [];
      earlierSize = 0;
    },
    startNotifying() {
      if (!stopped) notifying = true;
    },
    stop() {
      stopped = true;
      notifying = false;
    },
    serialisationReported(serialisation) {
      if (!notifying) return undefined;
      const before = state;
      const { next, patched } = writeBack(serialisation);
      // A patched text differs from the held one; any other may be the same file text, a task's
      // state changed by a marker the file writes otherwise aside.
      if (!patched && next.fileText === before.fileText) {
        const taskChange =
          taskStateMayDiffer(before.baseline, serialisation) && mergeTaskStatusChange(before.baseline, serialisation, before.fileText) !== undefined;
        if (!taskChange) return undefined;
      }
      hold(next, patched);
      if (next.fileText.length === lastReported.length && next.fileText === lastReported) return undefined;
      lastReported = next.fileText;
      return next.fileText;
    },
    currentText(serialisation) {
      if (serialisation !== state.baseline) {
        const { next, patched } = writeBack(serialisation);
        hold(next, patched);
      }
      lastReported = state.fileText;
      return state.fileText;
    },
    replaceMarkdown(text, serialisation) {
      if (text === state.fileText) return "unchanged";
      const { body } = splitNoteText(text);
      if (serialisation !== body) return "replace";
      adopt(text, body);
      return "adopted";
    },
    replaced(text, serialisation) {
      adopt(text, serialisation);
    },
  };
}
