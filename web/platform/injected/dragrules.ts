/** The attribute that marks a window drag region. */
export const DRAG_ATTRIBUTE = "data-tarnel-drag-region";

const INTERACTIVE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY", "OPTION"]);
const INTERACTIVE_ROLES = new Set([
  "button", "link", "checkbox", "menuitem", "menuitemcheckbox", "menuitemradio", "option",
  "radio", "slider", "switch", "tab", "textbox", "combobox", "searchbox", "spinbutton", "treeitem",
]);

function isInteractive(el: Element): boolean {
  if (INTERACTIVE_TAGS.has(el.tagName)) return true;
  const role = el.getAttribute("role");
  if (role && INTERACTIVE_ROLES.has(role)) return true;
  if (el instanceof HTMLElement && (el.isContentEditable || el.hasAttribute("tabindex"))) return true;
  return false;
}

/**
 * Whether a press on `target` starts moving the window. Walks up from the
 * target: the nearest element carrying the attribute decides ("false" blocks,
 * "deep" covers its subtree, "" or "true" only the element itself); an
 * interactive element passed on the way blocks dragging.
 */
export function dragRegionDecision(target: Element): boolean {
  let el: Element | null = target;
  while (el) {
    const value = el.getAttribute(DRAG_ATTRIBUTE);
    if (value !== null) {
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === target;
      return false;
    }
    if (isInteractive(el)) return false;
    el = el.parentElement;
  }
  return false;
}
