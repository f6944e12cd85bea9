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
 * editor to put there once it is ready.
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

export interface FirstScreen {
  readonly element: HTMLElement;
  /** The typing kept so far (once: later calls answer nothing), undefined when it was never clicked. */
  takeTyping(): FirstScreenTyping | undefined;
  /**
   * The note's file text with `typing` put in as Markdown source where it
   * was clicked (a paragraph break as a blank line), for when the visual
   * editor never came; `text` is the text the first screen was drawn from.
   */
  typedIntoSource(text: string, typing: FirstScreenTyping): string;
}

/** Enough for a tall window's first screen. */
const MAX_BLOCKS = 40;
const MAX_CHARACTERS = 4000;

const HEADING = /^ {0,3}(#{1,6})[ \t]+(.*)$/;
/** Characters that may start or be inline syntax, or read differently from how they are written. */
const INLINE_SYNTAX = /[\\`*_[\]<>!&~=$^|#:@{}%]|\bwww\.|\w\.\w/;
/** Lines that may start a block other than a paragraph, or continue one as something else. */
const BLOCK_START = /^(?: {4}|\t| {0,3}(?:[-+*>#=`~|<$:]|\d{1,9}[.)]|\[))/;

/** The plain blocks a note's body (its text without front matter) begins with, in the limits of a first screen. */
export function firstScreenBlocks(text: string): FirstScreenBlock[] {
  const blocks: FirstScreenBlock[] = [];
  const lines = text.split(/\r\n|\n|\r/);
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
  const blocks = firstScreenBlocks(splitNoteText(text).body);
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
  element.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    point = { x: event.clientX, y: event.clientY };
    caret = caretAt(surface, event, doc) ?? { block: blocks.length - 1, offset: blocks[blocks.length - 1]?.text.length ?? 0 };
    typed = "";
    element.focus({ preventScroll: true });
    event.preventDefault();
  });
  element.addEventListener("keydown", (event) => {
    if (!point || event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return;
    if (event.key === "Enter") typed += "\n";
    else if (event.key === "Backspace") typed = typed.slice(0, -1);
    else if ([...event.key].length === 1) typed += event.key;
    else return;
    event.preventDefault();
  });
  return {
    element,
    takeTyping() {
      if (taken || !point) return undefined;
      taken = true;
      return { point, text: typed, caret };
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
