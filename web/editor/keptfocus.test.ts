// @vitest-environment jsdom
/**
 * The keys stay in the note when an Undo takes away the element that had
 * them (here a task's checkbox, pressed just before): each further Undo,
 * sent where the page's focus is as a key is, goes on until the file is
 * back as it was.
 */
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { mountEditor, positionOfText, stubEditorPage, unmountEditors } from "./testkit";

beforeAll(stubEditorPage);
afterEach(unmountEditors);

/** A key pressed where the page's focus is, as the keyboard's keys go. */
function press(key: string, { ctrl = false, shift = false } = {}): void {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: ctrl, shiftKey: shift, bubbles: true, cancelable: true }));
}

/** Text typed key by key, through the input rules as the page's text input goes. */
function type(view: EditorView, text: string): void {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const insert = () => view.state.tr.insertText(ch, from, to);
    if (!view.someProp("handleTextInput", (f) => f(view, from, to, ch, insert))) view.dispatch(insert());
  }
}

/** The engine's history takes changes closer together than this as one step. */
const apart = () => new Promise((resolve) => setTimeout(resolve, 600));
/** The focus put back is put back a moment after the change. */
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("an Undo that takes away the element with the focus", () => {
  it.each([
    ["a task made below a paragraph, its checkbox then pressed", "# Plants\n\nWater them weekly.\n", "Water them weekly."],
    ["an item of a list made a task, its checkbox then pressed", "# Plants\n\n- fern\n- ivy\n\nWater them weekly.\n", "ivy"],
  ])("leaves the keys in the note: %s", async (_name, text, after) => {
    const { view, controller } = await mountEditor(text, { whole: true });
    const end = (positionOfText(view.state.doc, after) ?? 0) + after.length;
    view.focus();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end)));
    press("Enter");
    type(view, "[ ] ");
    await apart();
    type(view, "repot");
    await apart();
    const checkbox = view.dom.querySelector<HTMLButtonElement>(".tarnel-task-control");
    if (!checkbox) throw new Error("no task was made");
    checkbox.focus();
    checkbox.click();
    expect(controller.getMarkdown()).toMatch(/\[x\] repot\n/);
    for (let i = 0; i < 6 && controller.getMarkdown() !== text; i++) {
      press("z", { ctrl: true });
      await settled();
    }
    expect({ file: controller.getMarkdown(), focus: view.dom.contains(document.activeElement) }).toEqual({ file: text, focus: true });
  });
});
