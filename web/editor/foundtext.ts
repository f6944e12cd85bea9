/**
 * Where a text found in the words of some blocks stands among those blocks
 * once they are drawn: the engine's find selects a match in the unseen text
 * an undrawn part holds (its top-level blocks' words, one line each), and
 * the drawn part must have the same words selected.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";

/** One run of words of a text node: where it starts in the joined words and in the document. */
interface Run {
  readonly at: number;
  readonly length: number;
  readonly pos: number;
}

/**
 * The document range, between `from` and `to`, of the `ordinal`-th
 * (from 0) occurrence of `text` in the words of the top-level blocks
 * there, each block's words on a line of their own as an undrawn part
 * holds them; undefined where there are not that many.
 */
export function rangeOfFound(doc: ProseNode, from: number, to: number, text: string, ordinal: number): { from: number; to: number } | undefined {
  if (text === "" || ordinal < 0 || from >= to) return undefined;
  const runs: Run[] = [];
  let words = "";
  let blocks = 0;
  doc.nodesBetween(from, to, (node, pos, parent) => {
    if (parent === doc && blocks++ > 0) words += "\n";
    if (!node.isText) return true;
    const start = Math.max(from, pos);
    const end = Math.min(to, pos + node.nodeSize);
    if (end <= start) return false;
    runs.push({ at: words.length, length: end - start, pos: start });
    words += (node.text ?? "").slice(start - pos, end - pos);
    return false;
  });
  let at = words.indexOf(text);
  for (let seen = 0; at >= 0 && seen < ordinal; seen++) at = words.indexOf(text, at + 1);
  if (at < 0) return undefined;
  const start = positionAt(runs, at, false);
  const end = positionAt(runs, at + text.length, true);
  return start === undefined || end === undefined || end < start ? undefined : { from: start, to: end };
}

/** The document position of offset `at` of the joined words: in the run it ends when `ending`, else in the run it begins. */
function positionAt(runs: readonly Run[], at: number, ending: boolean): number | undefined {
  for (const run of runs) {
    const inside = ending ? at > run.at && at <= run.at + run.length : at >= run.at && at < run.at + run.length;
    if (inside) return run.pos + (at - run.at);
  }
  return undefined;
}
