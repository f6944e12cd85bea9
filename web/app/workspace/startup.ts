/**
 * Runs the shell's start-up steps one after another. A step that fails is
 * logged and reported, and the steps after it still run: the shell must
 * still report ready and take the files the system opened meanwhile, or
 * every later menu action and opened file would be held forever.
 */

export interface StartupStep {
  name: string;
  run: () => Promise<void> | void;
}

export async function runStartupSteps(
  steps: readonly StartupStep[],
  onError: (step: string, error: unknown) => void,
): Promise<void> {
  for (const step of steps) {
    try {
      await step.run();
    } catch (error) {
      onError(step.name, error);
    }
  }
}

/**
 * Marks a start-up milestone ("tarnel:<name>") on the page's performance
 * timeline, the first time only; `make bench` reads the marks to say where
 * the time from exec to an editable note goes.
 */
export function startMark(name: string): void {
  const mark = `tarnel:${name}`;
  if (typeof performance === "undefined" || performance.getEntriesByName(mark).length > 0) return;
  performance.mark(mark);
}

/** The element a person types into: the source editor's text area or the visual editor's editable root. */
export const EDITING_ELEMENT_SELECTOR = ".tarnel-source-editor, .tarnel-milkdown-root [contenteditable='true']";

/**
 * Marks "editable" once the first editor has put its editing element into
 * the document, waiting up to 30 s (the visual editor loads its code on
 * first use).
 */
export function markFirstEditable(doc: Document = document): void {
  if (typeof performance === "undefined" || performance.getEntriesByName("tarnel:editable").length > 0) return;
  void whenEditable(30_000, doc).then(() => {
    if (doc.querySelector(EDITING_ELEMENT_SELECTOR)) startMark("editable");
  });
}

/**
 * Settles once an editing element is in the document, or after `limitMs`
 * at the latest. Watches the document's changes rather than animation
 * frames, which a hidden window never gets.
 */
export function whenEditable(limitMs: number, doc: Document = document): Promise<void> {
  if (doc.querySelector(EDITING_ELEMENT_SELECTOR)) return Promise.resolve();
  return new Promise((resolve) => {
    const done = (): void => {
      observer.disconnect();
      clearTimeout(timer);
      resolve();
    };
    const observer = new MutationObserver(() => {
      if (doc.querySelector(EDITING_ELEMENT_SELECTOR)) done();
    });
    observer.observe(doc.documentElement, { childList: true, subtree: true });
    const timer = setTimeout(done, limitMs);
  });
}
