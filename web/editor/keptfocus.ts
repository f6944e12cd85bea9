/**
 * The keys kept in the note when a change takes away the element that had
 * them: a code block's text, a task's checkbox. The page then gives the
 * focus to no one (the engine says nothing of it: no focus event comes),
 * so the next keys, the next Undo included, would do nothing and the
 * person would not see why. The note's editor takes the focus back, with
 * the caret where the change left it.
 */

import { Plugin } from "@milkdown/kit/prose/state";
import { $prose } from "@milkdown/kit/utils";

export const keepFocusInNote = $prose(
  () =>
    new Plugin({
      view(view) {
        const document = view.dom.ownerDocument;
        // Whether something of the note had the focus when last seen: set as
        // focus comes in, cleared as it goes elsewhere (that, the page tells).
        let inside = view.dom.contains(document.activeElement);
        const focusIn = () => void (inside = true);
        const focusOut = (event: FocusEvent) => {
          if (!(event.relatedTarget instanceof Node && view.dom.contains(event.relatedTarget))) inside = false;
        };
        view.dom.addEventListener("focusin", focusIn);
        view.dom.addEventListener("focusout", focusOut);
        const lost = () => {
          const focused = document.activeElement;
          return focused === null || focused === document.body;
        };
        return {
          update() {
            if (!inside || !lost()) return;
            queueMicrotask(() => {
              if (!view.isDestroyed && view.dom.isConnected && lost()) view.focus();
            });
          },
          destroy() {
            view.dom.removeEventListener("focusin", focusIn);
            view.dom.removeEventListener("focusout", focusOut);
          },
        };
      },
    }),
);
