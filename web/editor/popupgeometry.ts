/**
 * Where the editor's suggestion popups and the task-state menu go on
 * screen: under the caret when they fit, above it when only that fits, and
 * always inside the visible viewport.
 */

/** Space around a popup's rows, in CSS pixels. */
export const popupPadding = 8;
/** The tallest a popup is assumed to be before it has been laid out. */
export const popupMaxHeight = 320;
/** The height of one popup row. */
export const popupRowHeight = 44;

export interface PopupAnchor {
  readonly left: number;
  readonly top: number;
  readonly bottom: number;
}

export interface PopupViewport {
  readonly width: number;
  readonly height: number;
  readonly offsetLeft: number;
  readonly offsetTop: number;
}

export interface PopupPlacementRequest {
  /** The caret (or the control the menu belongs to), in viewport coordinates. */
  readonly anchor: PopupAnchor;
  /** The left and top of the element the popup is positioned in, in viewport coordinates. */
  readonly root: { readonly left: number; readonly top: number };
  readonly menuWidth: number;
  readonly menuHeight: number;
  /** The visible area; the window's visual viewport when absent. */
  readonly viewport?: PopupViewport;
}

/** Left and top relative to the request's `root`. */
export interface PopupPlacement {
  readonly left: number;
  readonly top: number;
}

function currentViewport(): PopupViewport {
  const visual = typeof window === "undefined" ? undefined : window.visualViewport;
  if (visual) {
    return { width: visual.width, height: visual.height, offsetLeft: visual.offsetLeft, offsetTop: visual.offsetTop };
  }
  return {
    width: typeof window === "undefined" ? 0 : window.innerWidth,
    height: typeof window === "undefined" ? 0 : window.innerHeight,
    offsetLeft: 0,
    offsetTop: 0,
  };
}

/**
 * Places a popup at the anchor's left edge and below it; moved left so that
 * it ends at the viewport's right edge, above the anchor only when it fits
 * there and not below, and otherwise pushed up to the viewport's bottom but
 * never past its top.
 */
export function placePopup(request: PopupPlacementRequest): PopupPlacement {
  const viewport = request.viewport ?? currentViewport();
  const vl = viewport.offsetLeft;
  const vt = viewport.offsetTop;
  const vr = vl + viewport.width;
  const vb = vt + viewport.height;
  const { anchor, menuWidth, menuHeight } = request;

  const left = Math.min(Math.max(anchor.left, vl), Math.max(vl, vr - menuWidth));
  const fitsBelow = anchor.bottom + menuHeight <= vb;
  const fitsAbove = anchor.top - menuHeight >= vt;
  const top = !fitsBelow && fitsAbove ? anchor.top - menuHeight : Math.min(anchor.bottom, Math.max(vt, vb - menuHeight));
  return { left: left - request.root.left, top: top - request.root.top };
}

/** The popup's rendered height, or before layout the height its rows will take (at most `popupMaxHeight`). */
export function estimatePopupHeight(list: HTMLElement, rowCount: number): number {
  const rendered = list.offsetHeight;
  if (rendered !== 0) return rendered;
  return Math.min(rowCount * popupRowHeight + popupPadding, popupMaxHeight);
}

/** Scrolls the list just far enough that its `index`-th row is inside its visible band. */
export function scrollOptionIntoView(list: HTMLElement, index: number): void {
  const row = list.children.item(index);
  if (!row) return;
  const bandTop = list.getBoundingClientRect().top + list.clientTop;
  const bandBottom = bandTop + list.clientHeight;
  const rect = row.getBoundingClientRect();
  if (rect.top < bandTop) list.scrollTop -= bandTop - rect.top;
  else if (rect.bottom > bandBottom) list.scrollTop += rect.bottom - bandBottom;
}
