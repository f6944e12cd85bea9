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
  readonly element: HTMLElement;
  readonly options: KatexOptions | undefined;
}

let katex: Katex | undefined;
let waiting: Waiting[] = [];

/** Loads KaTeX once; a failed load is tried again by the next call. */
export const loadKatex = loadOnce(async () => {
  const loaded = (await import("katex")).default;
  katex = loaded;
  const drawn = waiting;
  waiting = [];
  for (const { code, element, options } of drawn) loaded.render(code, element, options);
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
  waiting.push({ code, element, options });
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
