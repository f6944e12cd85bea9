/**
 * Keys typed in a burst right after a click, put after the click.
 *
 * While the page is busy with the pointer's move, the engine holds the
 * button press back until the page has taken that move, but sends the keys
 * on: keys pressed right after a click can reach the editor before the
 * click they followed, and type at the caret the click was about to move.
 * They are told by the time of the input (`timeStamp`, the moment the key
 * was pressed, which the engine keeps as the display server gave it): a
 * press that arrives after keys pressed at or after it takes their letters
 * back from where they went and types them where it puts the caret, in the
 * order pressed. Keys that reach the page before the click with the focus
 * where keys type nothing (the page itself, a row of the library) are
 * typed where the click puts the caret too.
 *
 * Only a run of plain characters, each typed where the one before left the
 * caret with nothing else changing the note meanwhile, is moved: anything
 * else pressed after the click (a paragraph break, a shortcut, a key taken
 * by a popup) or a change from elsewhere leaves the keys where they went,
 * as they would go without this.
 */

import { Plugin, TextSelection, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";

/** A typed key seen on its way to the editor, with the state it was typed into. */
interface SeenKey {
  /** The character typed; undefined for a key of another kind (a paragraph break, a shortcut). */
  readonly text: string | undefined;
  readonly at: number;
  /** Undefined for a key that reached the page outside the editor, and typed nothing. */
  readonly state: EditorState | undefined;
  readonly event: KeyboardEvent;
  /** Whether every handler had it and none took it. */
  settled: boolean;
}

/** More keys than arrive between a click and the page taking it, and longer than that takes. */
const MAX_KEYS = 64;
const KEPT_MS = 2000;

/** Whether the key types a character by itself (no modifier, no input method). */
function typesCharacter(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing || event.keyCode === 229) return false;
  return [...event.key].length === 1;
}

/** Whether keys typed with the focus on `element` type text there. */
function typesInto(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  return element.matches("input, textarea, select");
}

/**
 * The transaction that takes back `text` typed at `before`'s selection, when
 * that typing is all that changed `before` into `now`; undefined otherwise.
 */
export function takeBackTyping(before: EditorState, now: EditorState, text: string): Transaction | undefined {
  const { from, to } = before.selection;
  const typed = before.tr.insertText(text, from, to);
  if (!typed.doc.eq(now.doc)) return undefined;
  const tr = now.tr;
  for (let i = typed.steps.length - 1; i >= 0; i--) {
    const step = typed.steps[i];
    const doc = typed.docs[i];
    if (!step || !doc) return undefined;
    if (tr.maybeStep(step.invert(doc)).failed) return undefined;
  }
  return tr.doc.eq(before.doc) ? tr : undefined;
}

/** Types `text` at the view's selection a character at a time, through the editor's own handling of typed text. */
function retype(view: EditorView, text: string): void {
  for (const character of text) {
    const { from, to } = view.state.selection;
    const typed = () => view.state.tr.insertText(character, from, to);
    if (!view.someProp("handleTextInput", (handle) => handle(view, from, to, character, typed))) view.dispatch(typed().scrollIntoView());
  }
}

/** The plugin that puts keys arriving before the click they followed after it; see the module comment. */
export function keyOrderPlugin(): Plugin {
  return new Plugin({
    view(view) {
      const doc = view.dom.ownerDocument;
      let seen: SeenKey[] = [];
      const onKey = (event: KeyboardEvent) => {
        const focused = doc.activeElement;
        const inEditor = focused === view.dom;
        // Elsewhere than the editor, only where keys type nothing (a button, a row of the library, the page
        // itself): the click they followed was to take them to the editor.
        if (!inEditor && (view.dom.contains(focused) || typesInto(focused))) return;
        const text = typesCharacter(event) ? event.key : undefined;
        // Only the last moments' keys can be late for a click; older ones would only hold old states in memory.
        seen = seen.filter((key) => event.timeStamp - key.at < KEPT_MS);
        seen.push({ text, at: event.timeStamp, state: inEditor ? view.state : undefined, event, settled: false });
        if (seen.length > MAX_KEYS) seen.shift();
      };
      // Once every handler had the key: one that took it (a shortcut, a popup's choice) ends what can be moved.
      const onKeyDone = (event: KeyboardEvent) => {
        const key = seen.find((entry) => entry.event === event);
        if (key) key.settled = !event.defaultPrevented;
      };
      const onPress = (event: MouseEvent) => {
        const keys = seen;
        seen = [];
        // A click with a modifier spreads or adds to the selection: the engine's own handling of it is kept.
        if (event.button !== 0 || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
        if (event.defaultPrevented || !view.editable) return;
        if (!(event.target instanceof Node) || !view.dom.contains(event.target)) return;
        const late = keys.filter((key) => key.at >= event.timeStamp);
        const first = late[0];
        if (!first) return;
        if (late.some((key) => key.text === undefined || !key.settled || (key.state === undefined) !== (first.state === undefined))) return;
        const text = late.map((key) => key.text).join("");
        const tr = first.state ? takeBackTyping(first.state, view.state, text) : view.state.tr;
        if (!tr) return;
        // Where the click is in the note drawn with the keys, carried to the note without them.
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        if (!at) return;
        event.preventDefault();
        event.stopImmediatePropagation();
        tr.setSelection(TextSelection.near(tr.doc.resolve(tr.mapping.map(at.pos, -1))));
        // The keys are typed anew where they belong; the history keeps only that.
        view.dispatch(tr.setMeta("addToHistory", false));
        view.focus();
        retype(view, text);
      };
      doc.addEventListener("keydown", onKey, true);
      doc.addEventListener("mousedown", onPress, true);
      doc.defaultView?.addEventListener("keydown", onKeyDone);
      return {
        destroy() {
          doc.defaultView?.removeEventListener("keydown", onKeyDone);
          doc.removeEventListener("keydown", onKey, true);
          doc.removeEventListener("mousedown", onPress, true);
        },
      };
    },
  });
}
