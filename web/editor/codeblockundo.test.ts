// @vitest-environment jsdom
import { EditorState, Transaction } from "@codemirror/state";
import { EditorView, keymap, runScopeHandlers } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { basicSetup, codeKeys } from "./codeblocks";

/**
 * A code block's CodeMirror as the kit builds it: the kit's own keys first
 * (Undo and Redo go to the note's editor, which answers false when it has
 * nothing left to take back), then the code keys and the basic set-up.
 */
function codeBlock(text: string) {
  const outer = keymap.of([
    { key: "Mod-z", run: () => false },
    { key: "Shift-Mod-z", run: () => false },
    { key: "Mod-y", run: () => false },
  ]);
  const parent = document.createElement("div");
  document.body.append(parent);
  return new EditorView({ parent, state: EditorState.create({ doc: text, extensions: [outer, codeKeys, basicSetup] }) });
}

function press(view: EditorView, key: string, modifiers: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }) {
  return runScopeHandlers(view, new KeyboardEvent("keydown", { key, ...modifiers }), "editor");
}

describe("undo keys in a code block", () => {
  // The note's editor takes back a code block's changes itself and hands
  // the block the result: a history of CodeMirror's own would record that
  // as a change of its own and put the text back on the next press.
  it.each([
    ["Ctrl+Z", "z", { ctrlKey: true }],
    ["Ctrl+Y", "y", { ctrlKey: true }],
    ["Ctrl+Shift+Z", "Z", { ctrlKey: true, shiftKey: true }],
    ["Ctrl+U", "u", { ctrlKey: true }],
    ["Alt+U", "u", { altKey: true }],
  ])("%s the note's editor had nothing for leaves the code as it is", (_name, key, modifiers) => {
    const view = codeBlock("const a = 1;");
    view.dispatch({ changes: { from: 3, insert: "zz" }, userEvent: "input.type" });
    // What the note's Undo hands the block, a while later: its text as before the typing.
    view.dispatch({ changes: { from: 3, to: 5 }, annotations: Transaction.time.of(Date.now() + 5000) });
    expect(view.state.doc.toString()).toBe("const a = 1;");
    for (let i = 0; i < 3; i++) {
      press(view, key, modifiers);
      expect(view.state.doc.toString()).toBe("const a = 1;");
    }
    view.destroy();
  });
});
