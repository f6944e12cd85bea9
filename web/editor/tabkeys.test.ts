// @vitest-environment jsdom
/**
 * Tab in the visual editor, as a keyboard-only person meets it: the bytes
 * on disk after Tab in each kind of block, and where the focus goes, with
 * the page's controls around the editor and without any.
 */
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ESCAPE_THEN_TAB_MS } from "./accessibility";
import { mountEditor, positionOfText, stubEditorPage, unmountEditors } from "./testkit";

beforeAll(stubEditorPage);
// jsdom lays nothing out: the page's controls and the text count as shown, the kit's hidden menus beside the text do not.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getClientRects").mockImplementation(function (this: Element) {
    const kitMenu = this.closest(".milkdown") !== null && this.closest(".ProseMirror") === null;
    return (kitMenu ? [] : [new DOMRect(0, 0, 10, 10)]) as unknown as DOMRectList;
  });
});
afterEach(async () => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  await unmountEditors();
});

/** A key pressed where the focus is, as the page delivers it; whether a handler took it. */
function press(key: string, { shift = false } = {}): boolean {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent("keydown", { key, shiftKey: shift, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

/** The caret put `offset` characters into the first text `anchor`, the editor focused and the page's selection there too. */
function caretAt(view: EditorView, anchor: string, offset = 0): void {
  const at = (positionOfText(view.state.doc, anchor) ?? 0) + offset;
  view.focus();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  const { node, offset: domOffset } = view.domAtPos(at);
  document.getSelection()?.collapse(node, domOffset);
}

/** Buttons before and after the editor, as the top bar and the status bar hold. */
function pageAround(root: Element): { before: HTMLButtonElement; after: HTMLButtonElement } {
  const before = document.createElement("button");
  before.textContent = "before";
  const after = document.createElement("button");
  after.textContent = "after";
  root.before(before);
  root.after(after);
  return { before, after };
}

const editorRoot = (view: EditorView) => view.dom.closest("[data-editor-profile]") ?? view.dom.parentElement!;

describe("Tab in each kind of block, with nothing else on the page to go to", () => {
  const TABLE = "| a | b |\n| - | - |\n| c | d |";
  it.each([
    ["a paragraph's start", "Intro.\n\nfoo bar\n\nEnd.\n", "foo", 0, "Intro.\n\nfoo bar\n\nEnd.\n"],
    ["a paragraph's middle", "Intro.\n\nfoo bar\n\nEnd.\n", "foo", 3, "Intro.\n\nfoo bar\n\nEnd.\n"],
    ["a heading's start", "# Alpha\n\nText.\n", "Alpha", 0, "# Alpha\n\nText.\n"],
    ["a second-level heading's end", "Text.\n\n## Alpha *b*\n", "b", 1, "Text.\n\n## Alpha *b*\n"],
    ["a quote", "> quoted words\n", "quoted", 0, "> quoted words\n"],
    ["a table's last cell", `${TABLE}\n`, "d", 0, `${TABLE}\n`],
    ["the first item of a list, which cannot move in", "- one\n- two\n", "one", 0, "- one\n- two\n"],
    ["the second item of a list, which moves in", "- one\n- two\n", "two", 0, "- one\n  - two\n"],
    ["inline code, where the spaces are kept as typed", "Run `ab` now.\n", "ab", 1, "Run `a    b` now.\n"],
  ])("at %s writes only what is shown", async (_where, note, anchor, offset, written) => {
    const { view, controller } = await mountEditor(note, { whole: true });
    caretAt(view, anchor, offset);
    press("Tab");
    expect(controller.getMarkdown()).toBe(written);
    expect(controller.getMarkdown()).not.toContain("&#x20;");
  });
});

describe("Tab and the page's focus order", () => {
  it("leaves a heading, a quote and a table for the next control, Shift+Tab for the one before", async () => {
    const note = "# Alpha\n\n> quoted\n\n| a | b |\n| - | - |\n| c | d |\n";
    for (const anchor of ["Alpha", "quoted", "c"]) {
      const { view, controller } = await mountEditor(note, { whole: true });
      const { before, after } = pageAround(editorRoot(view));
      caretAt(view, anchor);
      expect(press("Tab")).toBe(true);
      expect([anchor, document.activeElement]).toEqual([anchor, after]);
      caretAt(view, anchor);
      expect(press("Tab", { shift: true })).toBe(true);
      expect([anchor, document.activeElement]).toEqual([anchor, before]);
      expect(controller.getMarkdown()).toBe(note);
      await unmountEditors();
    }
  });

  it("goes round to the page's first control when the editor is the last, and Shift+Tab to the last when it is the first", async () => {
    const { view, controller } = await mountEditor("# Alpha\n\nText.\n", { whole: true });
    const root = editorRoot(view);
    const first = document.createElement("button");
    const second = document.createElement("button");
    root.before(first, second);
    caretAt(view, "Alpha");
    press("Tab");
    expect(document.activeElement).toBe(first);

    root.after(first, second);
    caretAt(view, "Alpha");
    press("Tab", { shift: true });
    expect(document.activeElement).toBe(second);
    expect(controller.getMarkdown()).toBe("# Alpha\n\nText.\n");
  });

  it("keeps Tab in a list item; Escape and then Tab leaves it, a later Tab indents again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const note = "- one\n- two\n- three\n";
    const { view, controller } = await mountEditor(note, { whole: true });
    const { after } = pageAround(editorRoot(view));

    caretAt(view, "three");
    press("Escape");
    expect(press("Tab")).toBe(true);
    expect(document.activeElement).toBe(after);
    expect(controller.getMarkdown()).toBe(note);

    // Escape, then another key: Tab is the list's again.
    caretAt(view, "three");
    press("Escape");
    press("ArrowLeft");
    press("Tab");
    expect(document.activeElement).toBe(view.dom);
    expect(controller.getMarkdown()).toBe("- one\n- two\n  - three\n");

    // Escape too long before.
    caretAt(view, "two");
    press("Escape");
    vi.setSystemTime(Date.now() + ESCAPE_THEN_TAB_MS + 1);
    press("Tab");
    expect(document.activeElement).toBe(view.dom);
    expect(controller.getMarkdown()).toBe("- one\n  - two\n    - three\n");
  });

  it("does not take an Escape that closed a suggestion list as the way out", async () => {
    const note = "- one\n- two\n";
    const { view, controller } = await mountEditor(note, { whole: true });
    pageAround(editorRoot(view));
    caretAt(view, "two");
    const list = document.createElement("div");
    list.setAttribute("role", "listbox");
    view.dom.after(list);
    press("Escape");
    list.remove();
    press("Tab");
    expect(document.activeElement).toBe(view.dom);
    expect(controller.getMarkdown()).toBe("- one\n  - two\n");
  });
});
