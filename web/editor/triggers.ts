/**
 * The triggers of the editor's suggestion popups, found from the cursor:
 * "@" (dates and people), "[[" (note links), "#" (tags) and "[!" at the
 * start of a paragraph inside a block quote (callout types).
 */

import type { EditorState } from "@milkdown/kit/prose/state";
import { TextSelection } from "@milkdown/kit/prose/state";
import { WHITESPACE_CLASS } from "../model/text";

/** A trigger and what was typed after it, ending at the cursor. */
export interface SuggestionTrigger {
  /** Document position of the trigger's first character. */
  readonly from: number;
  /** "@": the "@" and what follows it; "[[" and "#": the text after the trigger. */
  readonly query: string;
}

/** The "[!" trigger, with the depth of the nearest enclosing block quote. */
export interface CalloutTrigger extends SuggestionTrigger {
  readonly quoteDepth: number;
}

// Inline leaves (tokens, images, hard breaks) count as one character each,
// so that string offsets and document positions stay in step.
const LEAF_CHARACTER = "\uFFFC";

const OPENERS = `${WHITESPACE_CLASS}(\\[{"'`;
const DATE_QUERY_RE = /^[\p{L}\p{M}.' -]*$/u;
const TAG_QUERY_RE = /^[\p{L}\p{M}\p{N}_/-]*$/u;
const WIKI_TRIGGER_RE = new RegExp(`(?<=^|[${OPENERS}])\\[\\[([^\\]\\n]*)$`, "u");
const CALLOUT_TEXT_RE = /^\[!([A-Za-z0-9_-]*)$/;
const OPENER_RE = new RegExp(`[${OPENERS}]`, "u");
const WHITESPACE_ONLY_RE = new RegExp(`[${WHITESPACE_CLASS}]`, "u");

interface CursorText {
  readonly cursor: number;
  readonly text: string;
}

/** The empty cursor's text block and its text up to the cursor, or none. */
function cursorText(state: EditorState): (CursorText & { $cursor: NonNullable<TextSelection["$cursor"]> }) | undefined {
  const selection = state.selection;
  if (!(selection instanceof TextSelection) || !selection.$cursor) return undefined;
  const $cursor = selection.$cursor;
  if (!$cursor.parent.isTextblock) return undefined;
  const text = $cursor.parent.textBetween(0, $cursor.parentOffset, undefined, LEAF_CHARACTER);
  return { cursor: $cursor.pos, text, $cursor };
}

/** The text before the cursor where "@", "[[" and "#" may open: no code block, no inline code or link. */
function typingText(state: EditorState): CursorText | undefined {
  const found = cursorText(state);
  if (!found) return undefined;
  if (found.$cursor.parent.type.name === "code_block") return undefined;
  if (found.$cursor.marks().some((mark) => mark.type.name === "inlineCode" || mark.type.name === "link")) {
    return undefined;
  }
  return found;
}

/**
 * A single-character trigger whose query class excludes the trigger itself:
 * the last trigger in the text is the only candidate, which keeps the scan
 * linear however many triggers a long paragraph holds.
 */
function lastTrigger(
  found: CursorText,
  trigger: string,
  mayFollow: (previous: string) => boolean,
  query: RegExp,
): { index: number; rest: string } | undefined {
  const index = found.text.lastIndexOf(trigger);
  if (index === -1) return undefined;
  if (index > 0 && !mayFollow(found.text[index - 1] ?? "")) return undefined;
  const rest = found.text.slice(index + trigger.length);
  return query.test(rest) ? { index, rest } : undefined;
}

/** "@" after the block start, whitespace or an opener, then letters, marks, ".", "'", spaces and "-". */
export function findDateTrigger(state: EditorState): SuggestionTrigger | undefined {
  const found = typingText(state);
  if (!found) return undefined;
  const match = lastTrigger(found, "@", (c) => OPENER_RE.test(c), DATE_QUERY_RE);
  if (!match) return undefined;
  const query = `@${match.rest}`;
  return { from: found.cursor - query.length, query };
}

/** "[[" after the block start, whitespace or an opener, then anything but "]" and line feeds. */
export function findWikiLinkTrigger(state: EditorState): SuggestionTrigger | undefined {
  const found = typingText(state);
  if (!found) return undefined;
  const match = WIKI_TRIGGER_RE.exec(found.text);
  if (!match) return undefined;
  const query = match[1] ?? "";
  return { from: found.cursor - query.length - 2, query };
}

/** "#" after the block start or whitespace, then letters, marks, numbers, "_", "/" and "-". */
export function findTagTrigger(state: EditorState): SuggestionTrigger | undefined {
  const found = typingText(state);
  if (!found) return undefined;
  const match = lastTrigger(found, "#", (c) => WHITESPACE_ONLY_RE.test(c), TAG_QUERY_RE);
  if (!match) return undefined;
  return { from: found.cursor - match.rest.length - 1, query: match.rest };
}

/** "[!" and a type's characters as the whole text before the cursor, inside a block quote. */
export function findCalloutTrigger(state: EditorState): CalloutTrigger | undefined {
  const found = cursorText(state);
  if (!found) return undefined;
  const match = CALLOUT_TEXT_RE.exec(found.text);
  if (!match) return undefined;
  const { $cursor } = found;
  for (let depth = $cursor.depth; depth > 0; depth--) {
    if ($cursor.node(depth).type.name === "blockquote") {
      return { from: $cursor.start(), query: match[1] ?? "", quoteDepth: depth };
    }
  }
  return undefined;
}
