/**
 * A link's title kept when its address is changed in the kit's link editor.
 * That editor shows only the address, and on confirm takes the link off its
 * text and puts on a new one holding just the new address: the title the
 * note gave the link (`[text](url "title")`) would be gone from the file
 * though the person never saw or touched it.
 */

import type { Mark } from "@milkdown/kit/prose/model";
import { Plugin, type Transaction } from "@milkdown/kit/prose/state";
import { AddMarkStep, RemoveMarkStep } from "@milkdown/kit/prose/transform";
import { $prose } from "@milkdown/kit/utils";

/** The link mark a transaction put in place of a titled one over the same text, with that title. */
function replacedTitle(tr: Transaction): { from: number; to: number; added: Mark; title: string } | undefined {
  if (tr.steps.length !== 2) return undefined;
  const [removed, added] = tr.steps;
  if (!(removed instanceof RemoveMarkStep) || !(added instanceof AddMarkStep)) return undefined;
  if (removed.mark.type.name !== "link" || added.mark.type !== removed.mark.type) return undefined;
  if (removed.from !== added.from || removed.to !== added.to) return undefined;
  const title: unknown = removed.mark.attrs.title;
  if (typeof title !== "string" || title === "" || added.mark.attrs.title) return undefined;
  return { from: added.from, to: added.to, added: added.mark, title };
}

export const keepLinkTitles = $prose(
  () =>
    new Plugin({
      appendTransaction(transactions, _before, state) {
        let kept: Transaction | undefined;
        transactions.forEach((tr, index) => {
          const replaced = replacedTitle(tr);
          if (!replaced) return;
          // Where that text is once the transactions after this one are applied.
          let { from, to } = replaced;
          for (const later of transactions.slice(index + 1)) {
            from = later.mapping.map(from, 1);
            to = later.mapping.map(to, -1);
          }
          if (from >= to) return;
          const { added, title } = replaced;
          kept ??= state.tr;
          kept.removeMark(from, to, added).addMark(from, to, added.type.create({ ...added.attrs, title }));
        });
        return kept;
      },
    }),
);
