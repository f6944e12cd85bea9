/**
 * Markdown text to its syntax tree, as the editor kit's processor reads it
 * before any of its passes: CommonMark with the GitHub-flavoured and math
 * syntax. This is the costly part of parsing a note, and it needs nothing
 * of the editor, so workers can do it beside the page (`tokenizer-worker.ts`).
 * Whoever uses a tree from here checks that it matches the editor's own
 * reading (see `openNoteProgressively`).
 */

import type { Root } from "mdast";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified } from "unified";

let processor: ReturnType<typeof createProcessor> | undefined;

function createProcessor() {
  return unified().use(remarkParse).use(remarkGfm).use(remarkMath).freeze();
}

export function tokenizeMarkdown(text: string): Root {
  processor ??= createProcessor();
  return processor.parse(text);
}

/** A request to a tokenizer worker, and its answer: one tree per text, or the failure. */
export interface TokenizeRequest {
  readonly id: number;
  readonly texts: readonly string[];
}
export interface TokenizeAnswer {
  readonly id: number;
  readonly trees?: readonly Root[];
  readonly error?: string;
}

export function answerTokenizeRequest({ id, texts }: TokenizeRequest): TokenizeAnswer {
  try {
    return { id, trees: texts.map(tokenizeMarkdown) };
  } catch (error) {
    return { id, error: String(error) };
  }
}
