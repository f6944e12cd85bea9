/**
 * One Tab stop for a group of like controls (the rows of a folder tree,
 * the sections of a screen, a grid of cells), the arrow keys, Home and End
 * moving among them: a library of a thousand notes is one press of Tab to
 * pass, not a thousand. The group's members are ordinary buttons; only the
 * one that holds the stop has tab index 0, the others -1.
 */

/**
 * How the members are laid out: one above another (Left and Right left to
 * the members, as a tree's folders use them); in a line that may stand
 * either way as the window's width has it (every arrow steps by one); or in
 * rows of a grid (as many to a row as the layout fits).
 */
export type RovingLayout = "vertical" | "line" | "grid";

/** How many members stand in the grid's first row, by where the layout put them. */
function columnsOf(items: readonly HTMLElement[]): number {
  const top = items[0]?.getBoundingClientRect().top;
  let count = 0;
  while (count < items.length && items[count]?.getBoundingClientRect().top === top) count++;
  return Math.max(1, count);
}

/** The member the key moves to from `current`; undefined when the key moves nothing (not an arrow, Home or End, or at an edge). */
export function rovingTarget(key: string, items: readonly HTMLElement[], current: HTMLElement, layout: RovingLayout): HTMLElement | undefined {
  const at = items.indexOf(current);
  if (at < 0 || items.length === 0) return undefined;
  const row = layout === "grid" ? columnsOf(items) : 1;
  const step: Record<string, number | "first" | "last"> = {
    ArrowDown: row,
    ArrowUp: -row,
    Home: "first",
    End: "last",
    ...(layout === "vertical" ? {} : { ArrowRight: 1, ArrowLeft: -1 }),
  };
  const move = step[key];
  if (move === undefined) return undefined;
  const next = move === "first" ? 0 : move === "last" ? items.length - 1 : at + move;
  return next === at ? undefined : items[next];
}

/**
 * Moves the focus within the group for an arrow, Home or End pressed on one
 * of its members (no modifier held); whether it did. The key's default (a
 * scroll) is kept from happening only when the focus moved.
 */
export function moveRovingFocus(event: KeyboardEvent, items: readonly HTMLElement[], layout: RovingLayout): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const current = event.currentTarget instanceof HTMLElement ? event.currentTarget : undefined;
  const next = current && rovingTarget(event.key, items, current, layout);
  if (!next) return false;
  event.preventDefault();
  next.focus();
  return true;
}
