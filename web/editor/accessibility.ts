/**
 * Accessibility of the editor kit's own controls, added from outside the
 * kit: names for the selection toolbar and the formula buttons, keyboard
 * access to the block handle, and Tab that leaves the editor except where
 * it belongs to the text (list items and code, which Escape and then Tab
 * leave too).
 */

const TOOLBAR_NAMES = ["Bold", "Italic", "Strikethrough", "Inline code", "Inline math", "Link"] as const;

export const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[contenteditable='true']",
  "[tabindex]:not([tabindex='-1'])",
].join(", ");

const WIDE_ENOUGH_FOR_HANDLE = "(min-width: 721px)";

function toolbarItemName(index: number, count: number): string {
  // Without the math feature the toolbar has five items and the fifth is the link.
  const name = count === 5 && index >= 4 ? TOOLBAR_NAMES[index + 1] : TOOLBAR_NAMES[index];
  return name ?? `Formatting action ${index + 1}`;
}

function setIfChanged(element: Element, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function viewportAllowsHandle(): boolean {
  try {
    return typeof window.matchMedia !== "function" || window.matchMedia(WIDE_ENOUGH_FOR_HANDLE).matches;
  } catch {
    return true;
  }
}

/** Enter or Space on a block-handle item presses its icon as a mouse would: down, up and click. */
export function activateWithKeyboard(event: KeyboardEvent): void {
  if (event.key !== "Enter" && event.key !== " ") return;
  event.preventDefault();
  const item = event.currentTarget instanceof Element ? event.currentTarget : event.target;
  if (!(item instanceof Element)) return;
  const target = item.querySelector(".milkdown-icon") ?? item;
  const init: PointerEventInit = { bubbles: true, cancelable: true, pointerType: "mouse" };
  target.dispatchEvent(new PointerEvent("pointerdown", init));
  // The kit's add item acts on the release; a press alone would only show it pressed.
  target.dispatchEvent(new PointerEvent("pointerup", init));
}

/** Names and states of the kit's controls under the root; safe to run any number of times. */
export function labelEditorControls(root: Element): void {
  // The toolbar is built after the editor is first shown.
  labelToolbar(root);
  const items = root.querySelectorAll(".milkdown-toolbar .toolbar-item");
  items.forEach((item, index) => {
    setIfChanged(item, "aria-label", toolbarItemName(index, items.length));
    setIfChanged(item, "aria-pressed", item.classList.contains("active") ? "true" : "false");
  });

  for (const button of root.querySelectorAll(".milkdown-latex-inline-edit button, .milkdown-latex-block-edit button")) {
    if (!button.hasAttribute("aria-label")) button.setAttribute("aria-label", "Apply formula");
  }

  const handle = root.querySelector(".milkdown-block-handle");
  if (!handle) return;
  const editorOpen = [...root.querySelectorAll(".milkdown-link-edit, .milkdown-latex-inline-edit")].some(
    (element) => element.getAttribute("data-show") === "true",
  );
  const usable = handle.getAttribute("data-show") === "true" && viewportAllowsHandle() && !editorOpen;
  handle.querySelectorAll(".operation-item").forEach((item, index) => {
    setIfChanged(item, "role", "button");
    setIfChanged(item, "aria-label", index === 0 ? "Add block" : "Move or open block actions");
    setIfChanged(item, "tabindex", usable ? "0" : "-1");
    if (item.getAttribute("data-keyboard-enhanced") !== "true") {
      item.setAttribute("data-keyboard-enhanced", "true");
      (item as HTMLElement).addEventListener("keydown", activateWithKeyboard);
    }
  });
}

/** Whether the element can be seen, so focus may go to it. */
export function isFocusableVisible(element: Element): boolean {
  if (element instanceof HTMLElement && element.hidden) return false;
  if (element.closest("[hidden], [inert]")) return false;
  const style = getComputedStyle(element);
  if (style.display === "none" || style.visibility === "hidden") return false;
  // Inside a container that is not displayed an element keeps its own
  // display value but has no box, and focusing it does nothing.
  return element.getClientRects().length > 0;
}

/**
 * The elements outside `element` that can take focus and be seen, in
 * document order: those before it (its focusable ancestors among them) and
 * those after it.
 */
export function focusableAround(element: Element): { before: HTMLElement[]; after: HTMLElement[] } {
  const before: HTMLElement[] = [];
  const after: HTMLElement[] = [];
  for (const candidate of element.ownerDocument.querySelectorAll<HTMLElement>(focusableSelector)) {
    if (candidate === element || element.contains(candidate) || !isFocusableVisible(candidate)) continue;
    // A control taken out of the Tab order (a tree row beside the one that holds the tree's stop) is not a stop.
    if (candidate.getAttribute("tabindex") === "-1") continue;
    const position = element.compareDocumentPosition(candidate);
    if (position & Node.DOCUMENT_POSITION_FOLLOWING) after.push(candidate);
    else if (position & Node.DOCUMENT_POSITION_PRECEDING) before.push(candidate);
  }
  return { before, after };
}

/** Whether the selection of the element's document lies in a list item or in code, where Tab belongs to the editor. */
export function isInListOrCode(element: Element): boolean {
  const anchor = element.ownerDocument.getSelection()?.anchorNode;
  if (!anchor) return false;
  const at = anchor instanceof Element ? anchor : anchor.parentElement;
  // The kit draws a code block as its own element holding a code editor, none of the others.
  return Boolean(at?.closest("li, pre, code, [data-type='code_block'], .milkdown-code-block"));
}

/**
 * How long after Escape a Tab still leaves a list item or code, as in the
 * code blocks' own editor: long enough to reach for the key, short enough
 * that a later Tab indents again.
 */
export const ESCAPE_THEN_TAB_MS = 2000;

/**
 * Tab and Shift+Tab on the editable surface move focus out of the editor:
 * to the next (previous) focusable element of the page, round to the first
 * (last) when the editor is the last (first) one, so Tab never stays in the
 * text outside list items and code. There, Tab belongs to the text; Escape
 * and then Tab leaves them too. Gives the remover.
 */
export function installTabNavigation(root: Element): () => void {
  let escapedAt: number | undefined;
  const onKeyDown = (event: Event) => {
    if (!(event instanceof KeyboardEvent)) return;
    const target = event.target;
    const onSurface = target instanceof HTMLElement && target.getAttribute("contenteditable") === "true" && root.contains(target);
    if (event.key !== "Tab") {
      // The text's own keys also take Escape (it selects the block around the caret), so it is
      // noted before them; an Escape that closes a suggestion list only closes that.
      if (event.key === "Escape") escapedAt = onSurface && !root.querySelector("[role='listbox']") ? Date.now() : undefined;
      else if (!MODIFIER_KEYS.has(event.key)) escapedAt = undefined;
      return;
    }
    const escaped = escapedAt !== undefined && Date.now() - escapedAt <= ESCAPE_THEN_TAB_MS;
    escapedAt = undefined;
    if (event.defaultPrevented || !onSurface || (!escaped && isInListOrCode(target))) return;
    if (!isFocusableVisible(target)) return;
    // Out of the whole text, also from a code block's own editor inside it. Links and chips in the
    // text are part of what is edited, not places to go.
    let surface: HTMLElement = target;
    for (let at = target.parentElement; at && root.contains(at); at = at.parentElement) {
      if (at.getAttribute("contenteditable") === "true") surface = at;
    }
    const { before, after } = focusableAround(surface);
    const next = event.shiftKey ? (before.at(-1) ?? after.at(-1)) : (after[0] ?? before[0]);
    if (!next) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    next.focus({ preventScroll: true });
  };
  root.addEventListener("keydown", onKeyDown, true);
  return () => root.removeEventListener("keydown", onKeyDown, true);
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "AltGraph", "CapsLock"]);

/** Names the editable surface; the toolbar is named with the kit's other controls (`labelEditorControls`). */
export function labelEditorSurface(root: Element): void {
  root.querySelector("[contenteditable='true']")?.setAttribute("aria-label", "Markdown editor");
}

function labelToolbar(root: Element): void {
  const toolbar = root.querySelector(".milkdown-toolbar");
  if (!toolbar) return;
  setIfChanged(toolbar, "role", "toolbar");
  setIfChanged(toolbar, "aria-label", "Formatting");
}

/** Whether the record is an attribute written again with the value it had. */
function unchangedAttribute(record: MutationRecord): boolean {
  if (record.type !== "attributes" || !record.attributeName || !(record.target instanceof Element)) return false;
  return record.target.getAttribute(record.attributeName) === record.oldValue;
}

/** Labels the kit's controls now and whenever they change, and installs Tab navigation. Gives the disposer. */
export function enhanceEditorAccessibility(root: Element): () => void {
  labelEditorControls(root);
  // The kit's controls live beside the note's text, never in it: typing changes only the text, and
  // looking the controls up again after every keystroke would search the whole rendered note. The
  // kit also writes its menus' state again on every update, mostly the same value: only a value
  // that differs from the one before counts.
  const observer = new MutationObserver((records) => {
    const text = root.querySelector(".ProseMirror");
    if (records.every((record) => text?.contains(record.target) || unchangedAttribute(record))) return;
    labelEditorControls(root);
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeOldValue: true,
    attributeFilter: ["class", "data-show"],
  });
  const onResize = () => labelEditorControls(root);
  window.addEventListener("resize", onResize);
  const removeTab = installTabNavigation(root);
  return () => {
    observer.disconnect();
    window.removeEventListener("resize", onResize);
    removeTab();
  };
}
