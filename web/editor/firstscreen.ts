/**
 * The opening note's first screen, drawn before the visual editor's code
 * has arrived: its leading headings and one-line paragraphs in the
 * editor's own elements and classes, so the style sheet lays them out as
 * the editor will. Only blocks whose text shows exactly as written are
 * drawn (no inline syntax, no character references), and always as text,
 * never as markup from the file; the first block of another kind ends it.
 *
 * It holds what the person does meanwhile: a click on it takes the focus,
 * and the characters typed then are kept with the point clicked, for the
 * editor to put there once it is ready. While the page is busy the engine
 * holds a click back until the page has taken the pointer's moves before
 * it, but not the keys: keys typed right after a click can arrive first.
 * They are told by the time of the input (`timeStamp`, the moment the
 * person pressed them) and put after the click they followed, also when
 * that click arrives once the editor has taken the first screen's place.
 */

import { splitNoteText } from "../model/envelope";

/** One block drawn: a heading of `level` 1–6, or a paragraph (level 0). */
export interface FirstScreenBlock {
  readonly level: number;
  readonly text: string;
  /** Where its text begins in the body: the line and the column. */
  readonly line: number;
  readonly column: number;
}

/** What was typed on the first screen, and where it was clicked. */
export interface FirstScreenTyping {
  readonly point: { readonly x: number; readonly y: number };
  /** The characters typed, a paragraph break as "\n". */
  readonly text: string;
  /** The character clicked: the drawn block and the offset in its text. */
  readonly caret: { readonly block: number; readonly offset: number };
}

/** Where a click that arrives once the editor has come, with keys pressed after it, is put. */
export interface LateTyping {
  readonly root: Element;
  typeAt(point: FirstScreenTyping["point"], text: string): void;
}

export interface FirstScreen {
  readonly element: HTMLElement;
  /**
   * The typing kept so far (once: later calls answer nothing), undefined when
   * it was never clicked. Then, given `late`, the first click that comes
   * after this call is watched for keys that came before it though pressed
   * after it: when that click is in `late.root` (the editor now in the first
   * screen's place) and there are any, the click is taken from the editor
   * and its point and those keys go to `late.typeAt`.
   */
  takeTyping(late?: LateTyping): FirstScreenTyping | undefined;
  /**
   * The note's file text with `typing` put in as Markdown source where it
   * was clicked (a paragraph break as a blank line), for when the visual
   * editor never came; `text` is the text the first screen was drawn from.
   */
  typedIntoSource(text: string, typing: FirstScreenTyping): string;
  /** Stops keeping keys, for when the note goes before an editor took the typing. */
  release(): void;
}

/** Enough for a tall window's first screen. */
const MAX_BLOCKS = 40;
const MAX_CHARACTERS = 4000;
/**
 * How much of the note's text is read for it: front matter and a screen of
 * blocks fit, and a note of any length costs no more. A line that goes on
 * past it is not drawn.
 */
const SOURCE_LENGTH = 64 * 1024;
/** More keys than are typed between a click and its arrival on a busy page. */
const MAX_EARLY_KEYS = 200;

const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*)$/;
/** Characters that may start or be inline syntax, or read differently from how they are written. */
const INLINE_SYNTAX = /[\\`*_[\]<>!&~=$^|#:@{}%]|\bwww\.|\w\.\w/;
/** Lines that may start a block other than a paragraph, or continue one as something else. */
const BLOCK_START = /^(?: {4}|\t| {0,3}(?:[-+*>#=`~|<$:]|\d{1,9}[.)]|\[))/;

/**
 * The plain blocks a note's body (its text without front matter) begins
 * with, in the limits of a first screen. `whole` tells that the text is the
 * whole body, not only its start: a start may end inside a line, or right
 * after a line the next one goes on from.
 */
export function firstScreenBlocks(text: string, whole = true): FirstScreenBlock[] {
  const blocks: FirstScreenBlock[] = [];
  const lines = text.split(/\r\n|\n|\r/);
  if (!whole) lines.pop();
  let characters = 0;
  for (let at = 0; at < lines.length && blocks.length < MAX_BLOCKS && characters < MAX_CHARACTERS; at++) {
    const line = lines[at] ?? "";
    if (line.trim() === "") continue;
    // The end of the text may still be read as part of something longer.
    if (at === lines.length - 1) break;
    const heading = HEADING.exec(line);
    let block: FirstScreenBlock | undefined;
    if (heading) {
      const content = (heading[2] ?? "").trim();
      const column = line.length - (heading[2] ?? "").trimStart().length;
      if (content !== "" && !INLINE_SYNTAX.test(content)) block = { level: heading[1]?.length ?? 1, text: content, line: at, column };
    } else if (!BLOCK_START.test(line) && !/ {2}$/.test(line) && (lines[at + 1] ?? "").trim() === "") {
      // One line alone; a paragraph of several could be a setext heading, a table or hold soft breaks.
      const content = line.trim();
      if (!INLINE_SYNTAX.test(content)) block = { level: 0, text: content, line: at, column: line.length - line.trimStart().length };
    }
    if (!block) break;
    blocks.push(block);
    characters += block.text.length;
  }
  return blocks;
}

/** The first screen of a note's file text, or undefined when its body begins with nothing it can draw. */
export function createFirstScreen(text: string, doc: Document = document): FirstScreen | undefined {
  // The editor shows the body alone.
  const source = text.length > SOURCE_LENGTH ? text.slice(0, SOURCE_LENGTH) : text;
  const blocks = firstScreenBlocks(splitNoteText(source).body, source === text);
  if (blocks.length === 0) return undefined;
  const element = doc.createElement("div");
  element.className = "tarnel-milkdown-root tarnel-first-screen";
  element.tabIndex = -1;
  const kit = doc.createElement("div");
  const frame = doc.createElement("div");
  frame.className = "milkdown";
  const surface = doc.createElement("div");
  surface.className = "ProseMirror editor";
  for (const block of blocks) {
    const node = doc.createElement(block.level === 0 ? "p" : `h${block.level}`);
    node.textContent = block.text;
    surface.append(node);
  }
  frame.append(surface);
  kit.append(frame);
  element.append(kit);

  let point: FirstScreenTyping["point"] | undefined;
  let caret: FirstScreenTyping["caret"] = { block: blocks.length - 1, offset: blocks[blocks.length - 1]?.text.length ?? 0 };
  let typed = "";
  let taken = false;
  /** Keys that came before any click, with when they were pressed: a click that comes later may precede them. */
  let early: { key: string; at: number }[] = [];
  const remember = (event: KeyboardEvent) => {
    early.push({ key: event.key, at: event.timeStamp });
    if (early.length > MAX_EARLY_KEYS) early.shift();
  };
  element.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    point = { x: event.clientX, y: event.clientY };
    caret = caretAt(surface, event, doc) ?? { block: blocks.length - 1, offset: blocks[blocks.length - 1]?.text.length ?? 0 };
    typed = "";
    for (const { key, at } of early) if (at >= event.timeStamp) typed = typedWith(typed, key);
    early = [];
    element.focus({ preventScroll: true });
    event.preventDefault();
  });
  // Caught on the document: the editor takes the first screen's place a moment before it is ready to take
  // the typing, and the keys pressed meanwhile reach the page's body, with the focus gone from the element.
  const keep = (event: KeyboardEvent) => {
    if (taken) return doc.removeEventListener("keydown", keep, true);
    const focused = doc.activeElement;
    if (focused !== element && focused !== doc.body && focused !== null) return;
    if (!typedKey(event)) return;
    // Left to the page as it is: it belongs to the first screen only if a click pressed before it arrives.
    if (!point) return remember(event);
    typed = typedWith(typed, event.key);
    event.preventDefault();
  };
  doc.addEventListener("keydown", keep, true);

  // Once the editor is in its place: a click on the editor can still arrive after keys pressed after it.
  let late: LateTyping | undefined;
  const keepLate = (event: KeyboardEvent) => {
    const focused = doc.activeElement;
    if ((focused === doc.body || focused === null) && typedKey(event)) remember(event);
  };
  const lateClick = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const editor = late;
    stopLate();
    let text = "";
    for (const { key, at } of early) if (at >= event.timeStamp) text = typedWith(text, key);
    early = [];
    if (!editor || text === "" || !(event.target instanceof Node) || !editor.root.contains(event.target)) return;
    // Placed and typed here, in the order pressed: the editor's own handling of the click would come after the keys.
    event.preventDefault();
    event.stopImmediatePropagation();
    editor.typeAt({ x: event.clientX, y: event.clientY }, text);
  };
  const stopLate = () => {
    late = undefined;
    doc.removeEventListener("keydown", keepLate, true);
    doc.removeEventListener("mousedown", lateClick, true);
  };
  return {
    element,
    takeTyping(lateTyping) {
      if (taken) return undefined;
      taken = true;
      doc.removeEventListener("keydown", keep, true);
      if (point) return { point, text: typed, caret };
      if (lateTyping) {
        late = lateTyping;
        doc.addEventListener("keydown", keepLate, true);
        doc.addEventListener("mousedown", lateClick, true);
      }
      return undefined;
    },
    release() {
      taken = true;
      doc.removeEventListener("keydown", keep, true);
      stopLate();
    },
    typedIntoSource(file, typing) {
      const lineEnding = file.includes("\r\n") ? "\r\n" : "\n";
      const typed = typing.text.replaceAll("\n", lineEnding + lineEnding);
      const start = blockStart(file, blocks[typing.caret.block]);
      if (start === undefined) {
        // The text changed since it was drawn: the typing goes at its end, as a paragraph of its own.
        const end = file.trimEnd();
        return `${end}${end === "" ? "" : lineEnding + lineEnding}${typed}${lineEnding}${file.slice(end.length).replace(/^\s*/, "")}`;
      }
      const at = start + Math.min(typing.caret.offset, blocks[typing.caret.block]?.text.length ?? 0);
      return file.slice(0, at) + typed + file.slice(at);
    },
  };
}

/** Whether the key is one the first screen keeps: a character, a paragraph break or taking one back, unmodified. */
function typedKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return false;
  return event.key === "Enter" || event.key === "Backspace" || [...event.key].length === 1;
}

/** The typing with `key` (one `typedKey`) applied. */
function typedWith(typed: string, key: string): string {
  if (key === "Enter") return `${typed}\n`;
  if (key === "Backspace") return [...typed].slice(0, -1).join("");
  return typed + key;
}

/** Where the block's text begins in the file text, when it is still there as drawn. */
function blockStart(file: string, block: FirstScreenBlock | undefined): number | undefined {
  if (!block) return undefined;
  // The body is the file's text after its prefix (front matter), with the same lines.
  let at = splitNoteText(file).prefix.length;
  for (let line = 0; line < block.line; line++) {
    const end = /\r\n|\n|\r/.exec(file.slice(at));
    if (!end) return undefined;
    at += end.index + end[0].length;
  }
  at += block.column;
  return file.startsWith(block.text, at) ? at : undefined;
}

/** The drawn block and the offset in its text under the click, by the engine's caret at that point, else the end of the block clicked. */
function caretAt(surface: HTMLElement, event: MouseEvent, doc: Document): FirstScreenTyping["caret"] | undefined {
  const blockOf = (node: Node | null): number => {
    let at = node;
    while (at && at.parentNode !== surface) at = at.parentNode;
    return at ? Array.prototype.indexOf.call(surface.children, at) : -1;
  };
  const range = typeof doc.caretRangeFromPoint === "function" ? doc.caretRangeFromPoint(event.clientX, event.clientY) : null;
  if (range && range.startContainer.nodeType === Node.TEXT_NODE) {
    const block = blockOf(range.startContainer);
    if (block >= 0) return { block, offset: range.startOffset };
  }
  const block = blockOf(event.target instanceof Node ? event.target : null);
  const node = block >= 0 ? surface.children[block] : undefined;
  return node ? { block, offset: node.textContent?.length ?? 0 } : undefined;
}
