/**
 * Markdown text to its syntax tree, as the editor kit's processor reads it
 * before any of its passes: CommonMark with the GitHub-flavoured and math
 * syntax (`remark-gfm` and `remark-math`, whose extensions are taken one
 * by one here). This is the costly part of parsing a note, and it needs nothing
 * of the editor, so workers do it beside the page (`tokenizer-worker.ts`),
 * together with the passes after it (`reading.ts`).
 */

import type { Root } from "mdast";
import "./eventedits";
import { readWithinLimits } from "./nesting";
import { gfmAutolinkLiteralFromMarkdown } from "mdast-util-gfm-autolink-literal";
import { gfmFootnoteFromMarkdown } from "mdast-util-gfm-footnote";
import { gfmStrikethroughFromMarkdown } from "mdast-util-gfm-strikethrough";
import { gfmTableFromMarkdown } from "mdast-util-gfm-table";
import { gfmTaskListItemFromMarkdown } from "mdast-util-gfm-task-list-item";
import { gfmAutolinkLiteral } from "micromark-extension-gfm-autolink-literal";
import { gfmFootnote } from "micromark-extension-gfm-footnote";
import { gfmStrikethrough } from "micromark-extension-gfm-strikethrough";
import { gfmTable } from "micromark-extension-gfm-table";
import { gfmTaskListItem } from "micromark-extension-gfm-task-list-item";
import remarkMath from "remark-math";
import remarkParse from "remark-parse";
import { unified, type Processor } from "unified";

type MicromarkExtension = ReturnType<typeof gfmTable>;
type FromMarkdownExtension = ReturnType<typeof gfmTableFromMarkdown>;

/**
 * The syntax extensions, in the order the GitHub-flavoured syntax and then
 * the math syntax add them, each with a test that is true of every text
 * holding its syntax. A text for which a test is false is read without that
 * extension, into the same tree: most of the tokenizer's time goes to
 * trying constructs at characters where none can start.
 */
const SYNTAX: ReadonlyArray<{
  readonly mayHold: (text: string) => boolean;
  readonly micromark: () => MicromarkExtension;
  readonly fromMarkdown: () => FromMarkdownExtension | FromMarkdownExtension[];
}> = [
  {
    // www.…, a scheme's "://", or an address with a character before its "@".
    mayHold: (text) => /www\.|:\/\/|[-.+\w]@/i.test(text),
    micromark: gfmAutolinkLiteral,
    fromMarkdown: gfmAutolinkLiteralFromMarkdown,
  },
  { mayHold: (text) => text.includes("[^"), micromark: gfmFootnote, fromMarkdown: gfmFootnoteFromMarkdown },
  { mayHold: (text) => text.includes("~"), micromark: gfmStrikethrough, fromMarkdown: gfmStrikethroughFromMarkdown },
  {
    // A delimiter row (a table needs no pipe): after any container marks,
    // only pipes, colons, hyphens and spacing, with a hyphen among them.
    mayHold: (text) => hasDelimiterRow(text),
    micromark: gfmTable,
    fromMarkdown: gfmTableFromMarkdown,
  },
  {
    mayHold: (text) => /\[[\sxX]\]/.test(text),
    micromark: gfmTaskListItem,
    fromMarkdown: gfmTaskListItemFromMarkdown,
  },
];
const MATH = SYNTAX.length;

// One pass over each line: a pattern for the same lines backtracks over long runs of spaces or
// dashes, and took seconds on a deeply indented list.
const DELIMITER_ROW_CODES = new Set([..." \t|:->"].map((char) => char.charCodeAt(0)));

/** Whether a line (ended as a pattern's `$` ends it) holds only container marks, pipes, colons, hyphens and spacing, with a hyphen among them. */
function hasDelimiterRow(text: string): boolean {
  let hyphen = false;
  let row = true;
  for (let at = 0; at <= text.length; at++) {
    const code = at === text.length ? 0x0a : text.charCodeAt(at);
    if (code === 0x0a || code === 0x0d || code === 0x2028 || code === 0x2029) {
      if (row && hyphen) return true;
      hyphen = false;
      row = true;
    } else if (row) {
      if (code === 0x2d) hyphen = true;
      else if (!DELIMITER_ROW_CODES.has(code)) row = false;
    }
  }
  return false;
}

/** Processors by the set of extensions they read with, one bit per extension (math last). */
const processors = new Map<number, Processor<Root>>();

function createProcessor(extensions: number): Processor<Root> {
  const micromark: MicromarkExtension[] = [];
  const fromMarkdown: Array<FromMarkdownExtension | FromMarkdownExtension[]> = [];
  SYNTAX.forEach((syntax, bit) => {
    if ((extensions & (1 << bit)) === 0) return;
    micromark.push(syntax.micromark());
    fromMarkdown.push(syntax.fromMarkdown());
  });
  const base = unified()
    .use(remarkParse)
    .use(function gfmSyntax(this: Processor) {
      const data = this.data();
      data.micromarkExtensions = [...(data.micromarkExtensions ?? []), ...micromark];
      data.fromMarkdownExtensions = [...(data.fromMarkdownExtensions ?? []), ...fromMarkdown];
    });
  return ((extensions & (1 << MATH)) === 0 ? base : base.use(remarkMath)).freeze() as unknown as Processor<Root>;
}

/** The extensions a text may need, as bits. */
function extensionsFor(text: string): number {
  let extensions = text.includes("$") ? 1 << MATH : 0;
  SYNTAX.forEach((syntax, bit) => {
    if (syntax.mayHold(text)) extensions |= 1 << bit;
  });
  return extensions;
}

export function tokenizeMarkdown(text: string): Root {
  const extensions = extensionsFor(text);
  let processor = processors.get(extensions);
  if (!processor) {
    processor = createProcessor(extensions);
    processors.set(extensions, processor);
  }
  const reader = processor;
  return readWithinLimits(text, (piece) => reader.parse(piece));
}

/**
 * A request to a tokenizer worker, and its answer: the trees, one per text,
 * read as the editor reads them (`readMarkdown`) and without their
 * positions (`withoutPositions`), each as JSON text, or the failure. The
 * page reads JSON text several times faster than it takes the same trees
 * apart from a structured clone, and keeps a piece's tree as that text
 * until it builds the piece's blocks: the text takes about a sixth of the
 * memory of the blocks, which a long note only read needs for none of its
 * undrawn parts.
 */
export interface TokenizeRequest {
  readonly id: number;
  readonly texts: readonly string[];
  readonly context?: TokenizeContext;
}
/** What the texts of a request are read with: the labels the whole note defines, when they are its pieces. */
export interface TokenizeContext {
  readonly noteLabels: readonly string[];
}
export interface TokenizeAnswer {
  readonly id: number;
  readonly trees?: readonly string[];
  readonly error?: string;
}

/** The trees of an answer as their JSON texts, when it holds exactly `count` of them. */
export function treesOfAnswer({ trees }: TokenizeAnswer, count: number): readonly string[] | undefined {
  return Array.isArray(trees) && trees.length === count && trees.every((tree) => typeof tree === "string") ? trees : undefined;
}

/** A tree from its JSON text in an answer; undefined for a text that holds no tree. */
export function treeOfText(text: string): Root | undefined {
  try {
    const tree: unknown = JSON.parse(text);
    return typeof tree === "object" && tree !== null && (tree as { type?: unknown }).type === "root" ? (tree as Root) : undefined;
  } catch {
    return undefined;
  }
}
