// @vitest-environment jsdom
import { Schema } from "@milkdown/kit/prose/model";
import { history, undo } from "@milkdown/kit/prose/history";
import { EditorState, TextSelection } from "@milkdown/kit/prose/state";
import { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, describe, expect, it } from "vitest";
import { keyOrderPlugin } from "./keyorder";

const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: { group: "block", content: "text*", toDOM: () => ["p", 0] },
    heading: { group: "block", content: "text*", toDOM: () => ["h1", 0] },
    text: {},
  },
});

/** Where the click lands: the end of the heading "Title". */
const CLICKED = 6;

let view: EditorView | undefined;
afterEach(() => {
  view?.destroy();
  view = undefined;
  document.body.replaceChildren();
});

/** An editor holding a heading "Title" and a paragraph "Text", the caret (or `selection`) in the paragraph. */
function editor(selection: { from: number; to: number } = { from: 12, to: 12 }): EditorView {
  const doc = schema.node("doc", null, [schema.node("heading", null, schema.text("Title")), schema.node("paragraph", null, schema.text("Text"))]);
  const state = EditorState.create({ doc, plugins: [history(), keyOrderPlugin()] });
  const parent = document.body.appendChild(document.createElement("div"));
  const made = new EditorView(parent, { state: state.apply(state.tr.setSelection(TextSelection.create(doc, selection.from, selection.to))) });
  // No layout here: the point clicked is the heading's end wherever it is in the note drawn.
  made.posAtCoords = () => ({ pos: made.state.doc.child(0).nodeSize - 1, inside: -1, affinity: 0 });
  made.coordsAtPos = () => ({ left: 0, right: 0, top: 0, bottom: 0 });
  made.focus();
  view = made;
  return made;
}

function stamped<E extends Event>(event: E, at: number): E {
  Object.defineProperty(event, "timeStamp", { value: at });
  return event;
}

/** A key pressed at `at` reaching `target`, with the engine's typing of it when it reaches the editor. */
function key(on: EditorView, text: string, at: number, target: EventTarget = on.dom): void {
  target.dispatchEvent(stamped(new KeyboardEvent("keydown", { key: text, bubbles: true, cancelable: true }), at));
  if (target === on.dom) on.dispatch(on.state.tr.insertText(text));
}

function click(on: EditorView, at: number): MouseEvent {
  const event = stamped(new MouseEvent("mousedown", { button: 0, bubbles: true, cancelable: true, clientX: 1, clientY: 1 }), at);
  on.dom.firstChild?.firstChild?.dispatchEvent(event);
  return event;
}

const blocks = (on: EditorView) => on.state.doc.children.map((node) => node.textContent);

describe("keys that reach the editor before the click they followed", () => {
  it.each([
    { case: "pressed after the click, at the caret", keys: [["a", 101], ["b", 101], ["c", 102]], shows: ["Titleabc", "Text"] },
    { case: "pressed in the click's moment", keys: [["a", 100], ["b", 100]], shows: ["Titleab", "Text"] },
    { case: "some pressed before the click", keys: [["a", 98], ["b", 99], ["c", 100], ["d", 101]], shows: ["Titlecd", "Textab"] },
    { case: "all pressed before the click", keys: [["a", 98], ["b", 99]], shows: ["Title", "Textab"] },
  ] as const)("$case: go where the click puts the caret, in order, once", ({ keys, shows }) => {
    const on = editor();
    for (const [text, at] of keys) key(on, text, at);
    click(on, 100);
    expect(blocks(on)).toEqual(shows);
  });

  it("gives back the text they were typed over", () => {
    const on = editor({ from: 9, to: 11 });
    key(on, "a", 101);
    key(on, "b", 102);
    expect(blocks(on)).toEqual(["Title", "Tabt"]);
    const event = click(on, 100);
    expect(blocks(on)).toEqual(["Titleab", "Text"]);
    // The click is taken here: the engine's own would put the caret back among the letters.
    expect(event.defaultPrevented).toBe(true);
    expect(on.state.selection.from).toBe(CLICKED + 2);
  });

  it.each([
    { place: "the page itself", make: () => undefined },
    { place: "a row of the library", make: () => Object.assign(document.createElement("button"), { textContent: "Plan.md" }) },
  ])("are typed where the click goes when they came with the focus on $place", ({ make }) => {
    const on = editor();
    const focus = make();
    if (focus) document.body.append(focus);
    focus ? focus.focus() : on.dom.blur();
    const target = focus ?? document.body;
    key(on, "a", 101, target);
    key(on, "b", 101, target);
    click(on, 100);
    expect(blocks(on)).toEqual(["Titleab", "Text"]);
    expect(document.activeElement).toBe(on.dom);
  });

  it("leave keys typed into a field elsewhere, and keys a handler took, where they went", () => {
    const on = editor();
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    key(on, "a", 101, field);
    click(on, 100);
    expect(blocks(on)).toEqual(["Title", "Text"]);

    on.destroy();

    const taking = editor();
    taking.dom.addEventListener("keydown", (event) => event.preventDefault(), { once: true });
    key(taking, "b", 101);
    click(taking, 100);
    expect(blocks(taking)).toEqual(["Title", "Textb"]);
  });

  it("stay where they went when something else changed the note meanwhile or a key of another kind came after the click", () => {
    const changed = editor();
    key(changed, "a", 101);
    changed.dispatch(changed.state.tr.insertText("!", 1));
    click(changed, 100);
    expect(blocks(changed)).toEqual(["!Title", "Texta"]);
    changed.destroy();

    const broken = editor();
    key(broken, "a", 101);
    broken.dom.dispatchEvent(stamped(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }), 101));
    key(broken, "b", 101);
    click(broken, 100);
    expect(blocks(broken)).toEqual(["Title", "Textab"]);
  });

  it("are taken back by one Undo, leaving the note as before", () => {
    const on = editor();
    key(on, "a", 101);
    key(on, "b", 101);
    click(on, 100);
    expect(blocks(on)).toEqual(["Titleab", "Text"]);
    undo(on.state, on.dispatch);
    expect(blocks(on)).toEqual(["Title", "Text"]);
  });
});
