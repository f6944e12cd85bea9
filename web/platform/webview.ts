/** Files dragged onto the window from other applications (see `DragDropEvent`). */
import type { DragDropEvent } from "./contract";
import { DRAG_DROP_EVENT } from "./contract";
import { listen } from "./core";

export type { DragDropEvent };

/** Calls `handler` for every enter, over, drop and leave; resolves with the unsubscribe. */
export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  return listen(DRAG_DROP_EVENT, ({ payload }) => handler(payload));
}
