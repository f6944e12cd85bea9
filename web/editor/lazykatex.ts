/**
 * What the editor kit gets when it imports KaTeX (the build points its
 * imports here): the same two calls, with the library itself loaded on
 * first use. A formula drawn before it has arrived shows its source and is
 * drawn again, in the same element, once it has; hosts load it ahead of any
 * note that shows formulas (`loadKatex`), so that only happens to a
 * formula typed into a note that had none.
 */

import type { KatexOptions } from "katex";
import { loadOnce } from "./loadonce";

type Katex = (typeof import("katex"))["default"];

interface Waiting {
  readonly code: string;
  readonly options: KatexOptions | undefined;
}

/** Past this many waiting formulas, the ones no longer in a document are let go. */
const PRUNE_AT = 256;

let katex: Katex | undefined;
// By element: a formula drawn again while it waits replaces its own entry, and a formula
// whose element has left the document is not kept alive, however long the library fails to load.
let waiting = new Map<HTMLElement, Waiting>();
let pruneAt = PRUNE_AT;

/** How many formulas wait for the library (for tests). */
export function waitingFormulas(): number {
  return waiting.size;
}

/** Loads KaTeX once; a failed load is tried again by the next call. */
export const loadKatex = loadOnce(async () => {
  const loaded = (await import("katex")).default;
  katex = loaded;
  const drawn = waiting;
  waiting = new Map();
  for (const [element, { code, options }] of drawn) if (element.isConnected) loaded.render(code, element, options);
});

export function katexLoaded(): boolean {
  return katex !== undefined;
}

function render(code: string, element: HTMLElement, options?: KatexOptions): void {
  if (katex) {
    katex.render(code, element, options);
    return;
  }
  element.textContent = code;
  waiting.delete(element);
  waiting.set(element, { code, options });
  if (waiting.size > pruneAt) {
    for (const kept of waiting.keys()) if (!kept.isConnected) waiting.delete(kept);
    // Twice what is left on screen before the next look: the looks cost nothing per formula on average.
    pruneAt = Math.max(PRUNE_AT, 2 * waiting.size);
  }
  // The formula keeps its source text if the library cannot be loaded.
  loadKatex().catch(() => undefined);
}

function renderToString(code: string, options?: KatexOptions): string {
  if (katex) return katex.renderToString(code, options);
  loadKatex().catch(() => undefined);
  const element = document.createElement("span");
  element.textContent = code;
  return element.outerHTML;
}

export default { render, renderToString };
