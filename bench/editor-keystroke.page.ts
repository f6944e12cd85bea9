/**
 * The page side of the keystroke benchmark (bench/editor-keystroke.mjs),
 * bundled and run inside the app's WebKitGTK page and in Chromium: the
 * editor kit with the dialect is mounted on a visible element with a note,
 * then letters are typed into a paragraph in its middle, one transaction
 * each, and every keystroke is timed from the transaction to the new file
 * text, as the editor controller will run them. The write-back on whole
 * texts is timed on the same keystrokes as the baseline.
 */

import { editorViewCtx } from "@milkdown/kit/core";
import { TextSelection } from "@milkdown/kit/prose/state";
import { joinNoteText, splitNoteText } from "../web/model/envelope";
import { createDialectPipeline, positionOfText, scrollingPane } from "../web/editor/testkit";
import { writeBackSerialization, writeBackWholeTexts, type WriteBackState } from "../web/editor/writeback";

export interface KeystrokeFigures {
  readonly bytes: number;
  readonly keystrokes: number;
  /** Transaction, serialisation and write-back, per keystroke (ms). */
  readonly total: number[];
  readonly serialise: number[];
  readonly writeBack: number[];
  /** The write-back rule on whole texts for the same keystrokes (ms). */
  readonly wholeWriteBack: number[];
  /** Of the write-back: putting the body into its envelope and taking it apart again (ms). */
  readonly envelope: number[];
  /** Of the keystroke: the editor's transaction alone, its state and its view (ms). */
  readonly transaction: number[];
  readonly stateApply: number[];
  /** Every written text was the rule's on whole texts. */
  readonly agreed: boolean;
}

export async function typeIntoNote(fileText: string, anchor: string, keystrokes: number): Promise<KeystrokeFigures> {
  // The paragraph typed into is on screen.
  const { root, scroller } = scrollingPane();
  const pipeline = await createDialectPipeline(root);
  const view = pipeline.editor.ctx.get(editorViewCtx);
  const envelope = splitNoteText(fileText);
  view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, pipeline.parse(envelope.body).content));
  let state: WriteBackState = { fileText, envelope, baseline: pipeline.serialize(view.state.doc) };
  const at = positionOfText(view.state.doc, anchor);
  if (at === undefined) throw new Error(`"${anchor}" is not in the note`);
  view.focus();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).scrollIntoView());
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  const total: number[] = [];
  const serialise: number[] = [];
  const writeBack: number[] = [];
  const wholeWriteBack: number[] = [];
  const envelopeTimes: number[] = [];
  const transaction: number[] = [];
  const stateApply: number[] = [];
  let agreed = true;
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (let k = 0; k < keystrokes; k++) {
    const letter = letters[k % letters.length] ?? "a";
    // The state's part of the transaction alone (plugins' state and appended transactions), not kept.
    const applyStart = performance.now();
    view.state.applyTransaction(view.state.tr.insertText(letter, at + k));
    stateApply.push(performance.now() - applyStart);
    const start = performance.now();
    view.dispatch(view.state.tr.insertText(letter, at + k));
    const typed = performance.now();
    transaction.push(typed - start);
    const next = pipeline.serialize(view.state.doc);
    const serialised = performance.now();
    const written = writeBackSerialization(state, next);
    const end = performance.now();
    total.push(end - start);
    serialise.push(serialised - typed);
    writeBack.push(end - serialised);
    const wholeStart = performance.now();
    const whole = writeBackWholeTexts(state, next);
    wholeWriteBack.push(performance.now() - wholeStart);
    if (whole.fileText !== written.fileText) agreed = false;
    const envelopeStart = performance.now();
    splitNoteText(joinNoteText(written.envelope, written.envelope.body));
    envelopeTimes.push(performance.now() - envelopeStart);
    state = written;
    // Let the engine paint and collect between keystrokes, as between a person's.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await pipeline.destroy();
  scroller.remove();
  return { bytes: fileText.length, keystrokes, total, serialise, writeBack, wholeWriteBack, envelope: envelopeTimes, transaction, stateApply, agreed };
}
export { benchNote } from "./editor-notes";
