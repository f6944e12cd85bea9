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
import { equalEnds } from "../model/text";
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

export function createChangeReports(value: string): ChangeReports {
  let state: WriteBackState = { fileText: value, envelope: splitNoteText(value), baseline: splitNoteText(value).body };
  let lastReported = value;
  let notifying = false;
  let stopped = false;
  /** The state of each serialisation written back in this session, oldest first. */
  let earlier = new Map<string, WriteBackState>();
  let earlierSize = 0;

  const remember = (held: WriteBackState) => {
    const known = earlier.get(held.baseline);
    if (known !== undefined) {
      earlier.delete(held.baseline);
      earlierSize -= held.baseline.length + known.fileText.length;
    }
    earlier.set(held.baseline, held);
    earlierSize += held.baseline.length + held.fileText.length;
    for (const [baseline, { fileText }] of earlier) {
      if (earlierSize <= EARLIER_TEXT_BUDGET || earlier.size === 1) break;
      earlier.delete(baseline);
      earlierSize -= baseline.length + fileText.length;
    }
  };

  /** The write-back of a serialisation, or the state the editor showed it in before. */
  const writeBack = (serialisation: string): WriteBackState => {
    remember(state);
    const known = earlier.get(serialisation);
    if (known === undefined || serialisation === state.baseline) return writeBackSerialization(state, serialisation);
    return known;
  };

  const adopt = (text: string, baseline: string) => {
    state = { fileText: text, envelope: splitNoteText(text), baseline };
    lastReported = text;
    earlier = new Map();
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
      lastReported = state.fileText;
      earlier = new Map();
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
      const taskChange =
        taskStateMayDiffer(state.baseline, serialisation) &&
        mergeTaskStatusChange(state.baseline, serialisation, state.fileText) !== undefined;
      const next = writeBack(serialisation);
      if (!taskChange && next.fileText === state.fileText) return undefined;
      state = next;
      if (next.fileText === lastReported) return undefined;
      lastReported = next.fileText;
      return next.fileText;
    },
    currentText(serialisation) {
      if (serialisation !== state.baseline) state = writeBack(serialisation);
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
