/**
 * Markdown text to its syntax tree, as the editor kit's processor reads it
 * before any of its passes: CommonMark with the GitHub-flavoured and math
 * syntax. This is the costly part of parsing a note, and it needs nothing
 * of the editor, so workers do it beside the page (`tokenizer-worker.ts`),
 * together with the passes after it (`reading.ts`).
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

/**
 * A request to a tokenizer worker, and its answer: the trees, one per text,
 * read as the editor reads them (`readMarkdown`), as JSON text, or the
 * failure. The page reads JSON text several times faster than it takes the
 * same trees apart from a structured clone.
 */
export interface TokenizeRequest {
  readonly id: number;
  readonly texts: readonly string[];
}
export interface TokenizeAnswer {
  readonly id: number;
  readonly trees?: string;
  readonly error?: string;
}

/** The trees of an answer, when it holds exactly `count` of them. */
export function treesOfAnswer({ trees }: TokenizeAnswer, count: number): readonly Root[] | undefined {
  if (typeof trees !== "string") return undefined;
  try {
    const read: unknown = JSON.parse(trees);
    return Array.isArray(read) && read.length === count ? (read as Root[]) : undefined;
  } catch {
    return undefined;
  }
}
