// Loaded into the real app's page by editor-open.test.mjs.
import { editorViewCtx, parserCtx, remarkCtx } from "@milkdown/kit/core";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { openNoteProgressively } from "../../web/editor/opening";
import { withoutPositions } from "../../web/editor/reading";
import { createDialectBuilder, createDialectPipeline, positionOfText, scrollingPane } from "../../web/editor/testkit";
import { treeOfText } from "../../web/editor/tokenizer";
import { desktopTokenizer } from "../../web/editor/tokenizer-pool";

export async function openWithWorkers() {
  // The product's constructs, for the workers' reading to be compared with the page's own.
  const sample = [
    "# From a worker",
    "",
    "Due @date(2024-05-01) with [[Note|the note]] #team/core, **bold**, _it_ and $x^2$ or $5 and $10.",
    "Second line, ![[chart.png|320]] and [a link](files/a.xlsx).",
    "",
    "> [!note] Callout",
    "> body",
    "",
    "- [ ] task",
    "- [x] done",
    "",
    "1. one",
    "2. two",
    "",
    "| a | b |",
    "| - | - |",
    "| @date(2024-06-01) | x |",
    "",
    "$$",
    "x",
    "$$",
    "",
  ].join("\n");
  const [answered] = await desktopTokenizer()([sample]);
  const tree = answered === undefined ? undefined : treeOfText(answered);
  // Plain brackets in every part and a definition at the end: each piece is read with what the whole note defines.
  const parts = Array.from({ length: 300 }, (_, n) => `## Part ${n}\n\nText ${n} with @date(2024-05-01), [skip ci] and [[Note ${n}]].\n`);
  const body = `${parts.join("\n")}\n[docs]: https://example.com/docs\n`;
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root);
  const opening = openNoteProgressively(builder.editor, body, { tokenize: desktopTokenizer(), firstScreenLength: 512 });
  await builder.create();
  await opening.parsed;
  const whole = builder.editor.ctx.get(parserCtx)(body);
  const remark = builder.editor.ctx.get(remarkCtx);
  const result = {
    workerTree: tree?.children[0]?.type,
    // The workers leave the parser's positions out of what they send.
    workerReadsAsPage: JSON.stringify(tree) === JSON.stringify(withoutPositions(remark.runSync(remark.parse(sample), sample))),
    sameAsWholeParse: opening.document().content.cut(0, whole.content.size).eq(whole.content),
    markdownIsBaseline: opening.markdown() === opening.baseline(),
    piecesReadByWorkers: opening.reading().fromTokenizer > 0 && !opening.reading().tokenizerRefused,
  };
  await builder.destroy();
  root.remove();
  return result;
}

/** The top of the paragraph holding `text`, relative to the window. */
function topOf(view: EditorView, text: string): number {
  const at = positionOfText(view.state.doc, text);
  if (at === undefined) throw new Error(`"${text}" is not in the note`);
  const paragraph = view.nodeDOM(view.state.doc.resolve(at).before());
  if (!(paragraph instanceof HTMLElement)) throw new Error(`"${text}" is not drawn`);
  return paragraph.getBoundingClientRect().top;
}

const frames = (count: number) =>
  new Promise<void>((resolve) => {
    const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  });

/** The editor with the dialect in a scrolling pane over the window. */
async function editorOnScreen() {
  const pane = scrollingPane();
  const pipeline = await createDialectPipeline(pane.root);
  return { pipeline, view: pipeline.editor.ctx.get(editorViewCtx), scroller: pane.scroller };
}

/**
 * How far the paragraph at the top of a scrolled note moves when text is
 * added far above it, when a paragraph on screen is typed into, and when
 * text is added above again right after typing, before the next frame.
 */
export async function keepsTextOnScreenStill() {
  const body = Array.from({ length: 400 }, (_, n) => `Paragraph ${n} of a long note, long enough to wrap at least once in a window of ordinary width here.`).join("\n\n");
  const { pipeline, view, scroller } = await editorOnScreen();
  view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, pipeline.parse(body).content));
  const shown = "Paragraph 200 ";
  view.focus();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, positionOfText(view.state.doc, "Paragraph 203 ") ?? 0)));
  scroller.scrollTop += topOf(view, shown) - 40;
  await frames(3);
  const moved: Record<string, number> = {};
  const measure = (name: string, change: () => void) => {
    const before = topOf(view, shown);
    change();
    moved[name] = Math.round(topOf(view, shown) - before);
  };
  const addAbove = () => view.dispatch(view.state.tr.insert(0, pipeline.parse("Added above.\n\nAnd more.").content));
  measure("added above", addAbove);
  await frames(3);
  measure("typed on screen", () => view.dispatch(view.state.tr.insertText("typed ")));
  measure("added above right after", addAbove);
  await pipeline.destroy();
  scroller.remove();
  return moved;
}

/** Where the drawn caret stands against the selection's own place, after typing and a frame. */
export async function drawnCaretFollowsTyping() {
  const { pipeline, view, scroller } = await editorOnScreen();
  view.dispatch(view.state.tr.replaceWith(0, view.state.doc.content.size, pipeline.parse("First line.\n\nSecond line.").content));
  view.focus();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, positionOfText(view.state.doc, "line.") ?? 0)));
  await frames(2);
  for (const letter of "typed ") view.dispatch(view.state.tr.insertText(letter));
  await frames(2);
  const caret = view.dom.parentElement?.querySelector(".prosemirror-virtual-cursor")?.getBoundingClientRect();
  const at = view.coordsAtPos(view.state.selection.head);
  const result = caret ? { dx: Math.round(caret.left - at.left), dy: Math.round(caret.top - at.top) } : { error: "no drawn caret" };
  await pipeline.destroy();
  scroller.remove();
  return result;
}
