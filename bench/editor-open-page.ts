/**
 * Runs in the page (the running app's WebKitGTK page, or Chromium beside
 * it): opens notes in the editor as the host configures it, with the
 * dialect, and times what a reader waits for. Built into one script by
 * bench/editor-open.mjs; asserts nothing.
 */

import { editorViewCtx } from "@milkdown/kit/core";
import { Selection } from "@milkdown/kit/prose/state";
import { splitNoteText } from "../web/model/envelope";
import { createEditorEnginePool, createMarkdownEditorController } from "../web/editor/controller";
import { createFeatureBuilder } from "../web/editor/features";
import { createOpenedNoteCache, openNoteProgressively, type OpenedNoteCache } from "../web/editor/opening";
import { createDialectBuilder, scrollingPane } from "../web/editor/testkit";
import { desktopTokenizer } from "../web/editor/tokenizer-pool";
import { benchNote } from "./editor-notes";

export interface OpenFigures {
  /** From the start until the first screen with the caret placed is laid out in the frame that paints it. */
  readonly firstScreenMs: number;
  /** Until the whole note is parsed and held by the editor (shown or not). */
  readonly loadedMs: number;
  /** The longest the script thread was held while loading, seen as a late timer. */
  readonly longestStallMs: number;
  /** With workers: the note's pieces, those built from the workers' trees, and whether their trees were refused. */
  readonly reading?: { readonly pieces: number; readonly fromTokenizer: number; readonly tokenizerRefused: boolean };
}

const KB = 1024;
const cache: OpenedNoteCache = createOpenedNoteCache();
/** The editor the last "kept editor" opening left, as the host keeps it between notes. */
const engines = createEditorEnginePool();
const bodies = new Map<string, string>();

/** An outline of about `size` characters: topics with points and details, no blank line between items. */
function outlineNote(size: number): string {
  let text = "# Outline\n\n";
  for (let i = 0; text.length < size; i++) {
    text += `- Topic ${i} with a few words\n  - a point about it, *some emphasis*\n    - a detail [link](x.md)\n    - another detail\n  - a second point\n`;
  }
  return text;
}

function bodyOf(size: number, shape: "prose" | "outline" = "prose"): string {
  let body = bodies.get(`${shape} ${size}`);
  if (!body) {
    body = shape === "outline" ? outlineNote(size) : splitNoteText(benchNote(size)).body;
    bodies.set(`${shape} ${size}`, body);
  }
  return body;
}

/** A scrolling pane over the page, as the editor host's. */
function pane(): HTMLElement {
  const { root } = scrollingPane();
  root.className = "tarnel-editor-root";
  return root;
}

const nextFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** Resolves in the next frame once its layout is done, before it is painted. */
const laidOut = (element: Element) =>
  new Promise<void>((resolve) =>
    requestAnimationFrame(() => {
      element.getBoundingClientRect();
      resolve();
    }),
  );

/** Watches timers for lateness while `until` is pending. */
async function longestStall(until: Promise<unknown>): Promise<number> {
  let longest = 0;
  let done = false;
  void until.finally(() => (done = true));
  let last = performance.now();
  while (!done) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }
  return longest;
}

/**
 * Opens a note of `sizeKb` KB: "whole" gives the kit the whole body at
 * creation (as before); "progressive" opens it through the opening, with
 * the kept parse when `key` names one made before, and reading the pieces
 * in workers "with workers".
 */
export async function openNote(
  sizeKb: number,
  mode: "whole" | "progressive" | "progressive with workers" | "kept editor" | "controller",
  key?: string,
  shape?: "prose" | "outline",
): Promise<OpenFigures> {
  const body = bodyOf(sizeKb * KB, shape);
  const root = pane();
  await nextFrame();
  if (mode === "kept editor" || mode === "controller") return openThroughController(root, body, key, mode === "kept editor");
  const start = performance.now();
  const builder = createDialectBuilder(root, mode === "whole" ? body : "");
  const tokenize = mode === "progressive with workers" ? desktopTokenizer() : undefined;
  const opening = mode === "whole" ? undefined : openNoteProgressively(builder.editor, body, { cache, cacheKey: key, tokenize });
  await builder.create();
  const view = builder.editor.ctx.get(editorViewCtx);
  view.focus();
  view.dispatch(view.state.tr.setSelection(Selection.atStart(view.state.doc)));
  await laidOut(view.dom);
  const firstScreenMs = performance.now() - start;
  const parsed = opening?.parsed ?? Promise.resolve();
  const stall = longestStall(parsed);
  await parsed;
  const loadedMs = performance.now() - start;
  const longestStallMs = await stall;
  const reading = tokenize ? opening?.reading() : undefined;
  await builder.destroy();
  root.parentElement?.remove();
  return { firstScreenMs, loadedMs, longestStallMs, ...(reading ? { reading } : {}) };
}

/**
 * "kept editor": through the editor controller, as the host mounts a note,
 * taking the editor the last such opening left (the first one builds it);
 * "controller": the same with a new editor each time.
 * The whole note counts as loaded once the cache holds its parse (only
 * with a key); the longest stall is not measured.
 */
async function openThroughController(root: HTMLElement, body: string, key: string | undefined, keep: boolean): Promise<OpenFigures> {
  const start = performance.now();
  const controller = createMarkdownEditorController({
    root,
    value: body,
    createEngine: (element, text) => createFeatureBuilder(element, text),
    onChange: () => undefined,
    opening: { cache, ...(key === undefined ? {} : { cacheKey: key }) },
    ...(keep ? { engines } : {}),
  });
  await controller.mount();
  const surface = root.querySelector<HTMLElement>("[contenteditable='true']");
  if (!surface) throw new Error("The editor did not mount.");
  controller.focus();
  const selection = getSelection();
  selection?.collapse(surface, 0);
  await laidOut(surface);
  const firstScreenMs = performance.now() - start;
  // With a key, the note is loaded once the cache holds it (a note not read to its end is not kept).
  let loadedMs = Number.NaN;
  if (key !== undefined) {
    while (cache.get(key)?.body !== body) await new Promise((resolve) => setTimeout(resolve, 5));
    loadedMs = performance.now() - start;
  }
  await controller.destroy();
  root.parentElement?.remove();
  return { firstScreenMs, loadedMs, longestStallMs: Number.NaN };
}

export { KB };

/**
 * Where parsing a note of `sizeKb` KB piece by piece spends its time:
 * tokenising, the syntax-tree passes, building the document; and the
 * tokenising as the workers do it.
 */
export async function parsePhases(
  sizeKb: number,
): Promise<{ tokenizeMs: number; passesMs: number; buildMs: number; workerTokenizeMs: number }> {
  const { notePieces } = await import("../web/editor/pieces");
  const { tokenizeMarkdown } = await import("../web/editor/tokenizer");
  const { parserCtx, remarkCtx } = await import("@milkdown/kit/core");
  const root = pane();
  const builder = createDialectBuilder(root);
  await builder.create();
  const remark = builder.editor.ctx.get(remarkCtx);
  const parse = builder.editor.ctx.get(parserCtx);
  const pieces = notePieces(bodyOf(sizeKb * KB));
  let tokenizeMs = 0;
  let passesMs = 0;
  let totalMs = 0;
  // The workers' tokenizer, which leaves out the extensions a piece cannot hold, timed beside the kit's.
  let workerTokenizeMs = 0;
  for (const piece of pieces) {
    let t = performance.now();
    tokenizeMarkdown(piece);
    workerTokenizeMs += performance.now() - t;
    t = performance.now();
    const tree = remark.parse(piece);
    tokenizeMs += performance.now() - t;
    t = performance.now();
    remark.runSync(tree, piece);
    passesMs += performance.now() - t;
    t = performance.now();
    parse(piece);
    totalMs += performance.now() - t;
  }
  await builder.destroy();
  root.parentElement?.remove();
  return { tokenizeMs, passesMs, buildMs: totalMs - tokenizeMs - passesMs, workerTokenizeMs };
}
