/**
 * Where the reader was in source mode, and the same place in the visual
 * editor: the line at the top of the text area and the caret, as offsets
 * into the text the area shows (the file text with LF line breaks). The
 * visual editor finds them again by their words, among the blocks it drew
 * there.
 */
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { scrollerOf, UNDRAWN } from "./opening";
import type { SourcePlace } from "./sourcearea";

export { firstTextLine, sourcePlaceOf, type SourcePlace } from "./sourcearea";

/** A line's text as the visual editor shows it: no block markers at its start, no inline markup. */
function shownWords(line: string): string {
  return line
    .replace(/^\s*(?:(?:[>#]+|[-*+]|\d+[.)])\s*)*(?:\[[ xX]\]\s+)?/, "")
    .replace(/[*_`~[\]]|\]\([^)]*\)/g, "")
    .trim();
}

const bare = (value: string) => value.toLocaleLowerCase("en").replace(/[^\p{L}\p{N}]+/gu, "");

/** The position `count` characters of text into the node at `from`, or its first text position. */
function positionInText(doc: ProseNode, from: number, node: ProseNode, count: number): number {
  let left = count;
  let found: number | undefined;
  node.descendants((child, pos) => {
    if (found !== undefined) return false;
    if (!child.isText) return true;
    const length = child.text?.length ?? 0;
    if (left <= length) found = from + 1 + pos + left;
    else left -= length;
    return false;
  });
  return found ?? TextSelection.near(doc.resolve(from + 1)).from;
}

/**
 * Puts the place in `shown` (the text the source view showed) in the view:
 * the drawn top-level block (after the undrawn stretch of the note before it) whose words begin the top
 * line goes to the top of the scroller, the caret into the block holding
 * its line with the words before it, or to that top block when its line is
 * not among those drawn.
 */
export function placeView(view: EditorView, shown: string, place: SourcePlace): void {
  const first = view.state.doc.firstChild;
  const drawnFrom = first?.type.name === UNDRAWN ? first.nodeSize : 0;
  const scroller = scrollerOf(view);
  const lineAt = (offset: number) => {
    const start = shown.lastIndexOf("\n", offset - 1) + 1;
    const end = shown.indexOf("\n", offset);
    return { start, text: shown.slice(start, end < 0 ? shown.length : end) };
  };
  const { doc } = view.state;
  const drawn: Array<{ pos: number; node: ProseNode }> = [];
  for (let pos = drawnFrom; pos < doc.content.size; ) {
    const node = doc.nodeAt(pos);
    if (!node || node.type.name === UNDRAWN) break;
    drawn.push({ pos, node });
    pos += node.nodeSize;
  }
  const find = (line: string, from = 0) => {
    const words = bare(shownWords(line)).slice(0, 48);
    if (words === "") return -1;
    for (let k = from; k < drawn.length; k++) if (bare(drawn[k]!.node.textContent).includes(words)) return k;
    return -1;
  };
  const topIndex = Math.max(0, find(lineAt(place.top).text));
  const top = drawn[topIndex];
  if (!top) return;

  const caretLine = lineAt(place.caret);
  const caretIndex = place.caret >= place.top ? find(caretLine.text, topIndex) : -1;
  let caret = TextSelection.near(doc.resolve(top.pos + 1)).from;
  const block = drawn[caretIndex];
  if (block) {
    const before = shownWords(caretLine.text.slice(0, place.caret - caretLine.start));
    const at = before === "" ? -1 : block.node.textContent.indexOf(before);
    caret = positionInText(doc, block.pos, block.node, at < 0 ? 0 : at + before.length);
  }
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, caret)).setMeta("addToHistory", false));

  const dom = view.nodeDOM(top.pos);
  if (!(dom instanceof Element)) return;
  const page = scroller.ownerDocument;
  const toTop = () => {
    if (!dom.isConnected) return;
    const bandTop = scroller === page.scrollingElement || scroller === page.documentElement ? 0 : Math.max(0, scroller.getBoundingClientRect().top);
    scroller.scrollTop += dom.getBoundingClientRect().top - bandTop;
  };
  toTop();
  // Once the first screen is painted the undrawn stretch above is sized anew from the drawn text, which
  // moves the block: it is put back at the top (what is drawn after that keeps it still).
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(toTop));
}

/** A link's or image's destination and title after its text, as written inline. */
const LINK_DESTINATION_RE = /\]\((?:<[^<>\n]*>|[^\s()]|\([^\s()]*\))*(?:\s+(?:"[^"\n]*"|'[^'\n]*'|\([^()\n]*\)))?\s*\)/g;

/** How many characters around the caret are looked for in the source: enough to be found once. */
const CARET_CONTEXT = 32;

/** Where each occurrence of `part` starts in `text`, overlapping ones included. */
function occurrences(text: string, part: string): number[] {
  const found: number[] = [];
  for (let at = text.indexOf(part); at !== -1; at = text.indexOf(part, at + 1)) found.push(at);
  return found;
}

/**
 * The caret of the visual editor as an offset into `shown`, the text the
 * source view shows (LF line breaks, no byte-order mark), whose body
 * starts at `bodyStart`. The caret's words around it, where the body and
 * the drawn document hold them once each, stand for each other; else, in a
 * document drawn whole, the longest run of the words before the caret that
 * the body holds as often as the note's text does (markup, link addresses
 * and escapes aside, the same run in turn), or of the words after it.
 * Undefined where no run is found so.
 */
export function sourceCaretOf(doc: ProseNode, head: number, shown: string, bodyStart = 0): number | undefined {
  const $head = doc.resolve(head);
  if (!$head.parent.isTextblock) return undefined;
  // Atoms stand for their source text, which no run of words takes in: a run stops at one.
  const ATOM = "\uFFFC";
  const before = $head.parent.textBetween(0, $head.parentOffset, undefined, ATOM).split(ATOM).pop() ?? "";
  const after = $head.parent.textBetween($head.parentOffset, $head.parent.content.size, undefined, ATOM).split(ATOM)[0] ?? "";
  const whole = doc.textBetween(0, doc.content.size, "\n", ATOM);
  // Where links point is no text of the note: it is left out of the count, each place kept.
  const body = shown.slice(bodyStart).replace(LINK_DESTINATION_RE, (destination) => `](${"\u0000".repeat(destination.length - 3)})`);

  // The body as read, near enough to count words in: parts of the note not drawn hold them too.
  let plainBody: string | undefined;
  const plain = () => (plainBody ??= shown.slice(bodyStart).replace(LINK_DESTINATION_RE, "").replace(/[`*_~\\[\]]/g, ""));
  // The words before the caret first, then those after it: at the edge of emphasis or a link the
  // caret goes on the side the letters typed in the visual editor join.
  const runs: Array<readonly [number, number]> = [];
  for (const length of [32, 24, 16, 12, 8]) if (before.length >= length) runs.push([length, 0]);
  for (const length of [32, 24, 16, 12, 8]) if (after.length >= length) runs.push([0, length]);
  for (const length of [32, 16, 8]) runs.push([Math.min(before.length, length), Math.min(after.length, length)]);
  for (const [from, to] of runs) {
    const words = before.slice(before.length - from) + after.slice(0, to);
    if (words.length < 8) continue;
    const found = occurrences(body, words);
    if (found.length === 1 && occurrences(whole, words).length === 1 && occurrences(plain(), words).length === 1) return bodyStart + (found[0] ?? 0) + from;
  }

  let undrawn = false;
  doc.forEach((node) => {
    undrawn ||= node.type.name === UNDRAWN;
  });
  if (undrawn) return undefined;
  const upToCaret = doc.textBetween(0, head, "\n", ATOM);
  const inBody = (words: string, ordinal: number) => {
    const found = occurrences(body, words);
    return found.length === occurrences(whole, words).length ? found[ordinal] : undefined;
  };
  for (let length = Math.min(CARET_CONTEXT, before.length); length > 0; length--) {
    const words = before.slice(-length);
    // The run ending at the caret is the last of its kind in the text up to the caret.
    const at = inBody(words, occurrences(upToCaret, words).length - 1);
    if (at !== undefined) return bodyStart + at + length;
  }
  for (let length = Math.min(CARET_CONTEXT, after.length); length > 0; length--) {
    const words = after.slice(0, length);
    const at = inBody(words, occurrences(upToCaret, words).length);
    if (at !== undefined) return bodyStart + at;
  }
  return undefined;
}
