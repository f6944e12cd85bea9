/**
 * DOM building for the dialect's atoms and blocks. Elements are made from
 * attributes and text only — never from markup — because every value they
 * show comes from the note's text.
 */

export type ElementAttributes = Readonly<Record<string, string | undefined>>;

/** An element with the given attributes (undefined ones left out) and, when given, text. */
export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: ElementAttributes,
  text?: string,
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value !== undefined) el.setAttribute(name, value);
  }
  if (text !== undefined) el.textContent = text;
  return el;
}

/** Dispatches a bubbling custom event carrying `detail` from `target`. */
export function dispatchActivation<T>(target: Element, name: string, detail: T): void {
  target.dispatchEvent(new CustomEvent<T>(name, { detail, bubbles: true }));
}

/** Whether a key press activates an atom: Enter or Space. */
export function isActivationKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " " || event.key === "Spacebar";
}

/**
 * Runs `activate` on a click and on Enter or Space; the key's default is
 * prevented before the atom decides whether it acts.
 */
export function onActivation(target: HTMLElement, activate: (event: Event) => void): void {
  target.addEventListener("click", activate);
  target.addEventListener("keydown", (event) => {
    if (!isActivationKey(event)) return;
    event.preventDefault();
    activate(event);
  });
}

/** Focuses an element without scrolling it into view. */
export function focusQuietly(target: HTMLElement): void {
  target.focus({ preventScroll: true });
}
