/**
 * The Markdown tokenizer's batched event edits, done in place.
 *
 * Each time a nested list item or block quote closes, the tokenizer moves
 * the container's exit events a little earlier through its edit map, whose
 * `consume` rebuilds the whole list of the document's events so far. Over a
 * note that is one copy of everything before per close: an outline of 4,000
 * nested items (40 KB) took 7 s, 4,000 short quotes nested 64 deep 108 s.
 * Those edits all sit near the end of the list, so splicing them in from
 * the last to the first moves only what follows them. Where the edits are
 * spread out so that splicing would move more than one rebuild copies, the
 * rebuild runs as before. Both give the same events: later edits first, and
 * an edit removes nothing past the place of the next one, as the rebuild's
 * slices do.
 */

import { EditMap } from "micromark-util-edit-map";
import { splice } from "micromark-util-chunked";

type Events = Parameters<EditMap["consume"]>[0];
type Change = EditMap["map"][number];

const rebuild = EditMap.prototype.consume;

function consumeInPlace(this: EditMap, events: Events): undefined {
  const changes: Change[] = this.map;
  if (changes.length === 0) return undefined;
  changes.sort((a, b) => a[0] - b[0]);
  let moved = 0;
  for (const [at] of changes) moved += events.length - at;
  // A place past the end pads the list in the rebuild; never made by the tokenizer, left to it.
  if (moved > events.length || (changes.at(-1)?.[0] ?? 0) > events.length) return rebuild.call(this, events);
  for (let index = changes.length - 1; index >= 0; index--) {
    const change = changes[index];
    if (!change) continue;
    const [at, remove, add] = change;
    const next = changes[index + 1]?.[0] ?? Number.POSITIVE_INFINITY;
    splice(events, at, Math.min(remove, next - at), add);
  }
  changes.length = 0;
  this.index.clear();
  return undefined;
}

/** Whether the tokenizer edits its events in place; on unless a test compares with the rebuild. */
export function useEventEditsInPlace(inPlace: boolean): void {
  EditMap.prototype.consume = inPlace ? consumeInPlace : rebuild;
}

useEventEditsInPlace(true);
