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

/**
 * How far in from the window's edge WebKitGTK's overlay scroll bars take
 * presses. They take no room in the layout, so the page's own sizes do not
 * show them; the thumb sits inside this strip.
 */
export const OVERLAY_SCROLLBAR_WIDTH = 21;

/** The sizes of the window's view and of the document scrolled in it. */
export interface Viewport {
  innerWidth: number;
  innerHeight: number;
  clientWidth: number;
  clientHeight: number;
  scrollWidth: number;
  scrollHeight: number;
}

/**
 * Whether a press at (`x`, `y`) in the view lies on one of the document's
 * own scroll bars. A bar runs over whatever is fixed at the window's edge,
 * the top bar too, and the page is told of a press on it as a press on
 * that element: such a press belongs to the bar, not to a window drag.
 */
export function onViewportScrollbar(x: number, y: number, view: Viewport): boolean {
  const vertical = view.scrollHeight > view.clientHeight;
  const horizontal = view.scrollWidth > view.clientWidth;
  // A classic bar narrows the client area; an overlay one lies over it.
  if (vertical && x >= Math.min(view.clientWidth, view.innerWidth - OVERLAY_SCROLLBAR_WIDTH)) return true;
  return horizontal && y >= Math.min(view.clientHeight, view.innerHeight - OVERLAY_SCROLLBAR_WIDTH);
}
