// @vitest-environment jsdom
/**
 * A long note's source view through a window of its lines, used as a
 * person uses a text area: typing, Ctrl+Home/End, Undo and Redo, Select All
 * with copy, cut and typing over it. What is checked is the note's text the
 * shell is given, byte for byte, beside a plain string edited the same way.
 */
import { createSignal } from "solid-js";
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { installFakeShell } from "../platform/fake";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { SOURCE_REPORT_PAUSE_MS, SourceEditor, sourceEditorText } from "./sourceeditor";
import { shownForm } from "./sourcewindow";
import { resolve } from "node:path";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** A long note made of real notes one after the other, in the given line endings. */
function realLongNote(size: number, ending: "\n" | "\r\n"): string {
  const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules"));
  let text = "# A long note\n\n";
  for (let index = 0; text.length < size; index++) text += `${notes[index % notes.length]!.text.replace(/\r\n?/g, "\n")}\n`;
  return ending === "\n" ? text : text.replace(/\n/g, ending);
}

function mount(initial: string) {
  const [value, setValue] = createSignal(initial);
  const reported: string[] = [];
  const { container } = render(() => (
    <SourceEditor
      value={value()}
      onChange={(text) => {
        reported.push(text);
        setValue(text);
      }}
    />
  ));
  const area = container.querySelector("textarea")!;
  /** Types `text` over the text area's selection, as the engine does before it tells anyone. */
  const type = (text: string, inputType = "insertText") => {
    const { selectionStart, selectionEnd, value: shown } = area;
    area.value = shown.slice(0, selectionStart) + text + shown.slice(selectionEnd);
    area.setSelectionRange(selectionStart + text.length, selectionStart + text.length);
    area.dispatchEvent(new InputEvent("input", { bubbles: true, inputType, data: text }));
  };
  const press = (key: string, modifiers: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers });
    area.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const clipboard = (type: "copy" | "cut") => {
    const data = new Map<string, string>();
    const event = Object.assign(new Event(type, { bubbles: true, cancelable: true }), { clipboardData: { setData: (kind: string, text: string) => data.set(kind, text) } });
    area.dispatchEvent(event);
    return event.defaultPrevented ? data.get("text/plain") : undefined;
  };
  const text = () => sourceEditorText(area, value());
  /** Types over the selection as the engine does: told first, and doing it itself unless the page took it. */
  const typeOver = (typed: string) => {
    const event = new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText", data: typed });
    area.dispatchEvent(event);
    if (!event.defaultPrevented) type(typed);
  };
  return { area, container, type, typeOver, press, clipboard, reported, value, setValue, text };
}

const ROW = 24;
const PER_ROW = 95;

/**
 * A layout for the scroller, the blocks around the window and the text
 * area (jsdom has none): rows of 24 px, 95 characters to a row, a view
 * 600 px tall. The mouse is pressed and dragged as the engine does it.
 * `perRow` lays the text area's lines out in fewer characters to a row
 * than its width holds, as wrapping at words does.
 */
function layOut(container: HTMLElement, perRow = PER_ROW) {
  const scroller = container.querySelector<HTMLDivElement>(".tarnel-source-scroller")!;
  const area = scroller.querySelector("textarea")!;
  const [above, below] = [...scroller.querySelectorAll<HTMLDivElement>(".tarnel-source-rest")] as [HTMLDivElement, HTMLDivElement];
  const px = (element: HTMLElement) => Number.parseFloat(element.style.height) || 0;
  const rowsOf = (line: string) => Math.max(1, Math.ceil(line.length / perRow));
  const define = (element: HTMLElement, name: string, get: () => number) => Object.defineProperty(element, name, { configurable: true, get });
  define(area, "scrollHeight", () => area.value.split("\n").reduce((rows, line) => rows + rowsOf(line), 0) * ROW);
  define(area, "offsetHeight", () => px(area));
  define(area, "clientHeight", () => px(area));
  define(area, "clientWidth", () => PER_ROW * 8.4 + 1);
  define(area, "offsetTop", () => px(above));
  for (const rest of [above, below]) define(rest, "offsetHeight", () => px(rest));
  define(scroller, "clientHeight", () => 600);
  define(scroller, "scrollHeight", () => px(above) + px(area) + px(below));
  let top = 0;
  Object.defineProperty(scroller, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (value: number) => (top = Math.max(0, Math.min(px(above) + px(area) + px(below) - 600, value))),
  });
  /** The shown offset at `y` px into the text area (its end below it). */
  const offsetAt = (y: number) => {
    let rows = 0;
    let offset = 0;
    for (const line of area.value.split("\n")) {
      if ((rows + rowsOf(line)) * ROW > y) return offset + Math.min(line.length, Math.max(0, Math.floor((y / ROW - rows) * perRow)));
      rows += rowsOf(line);
      offset += line.length + 1;
    }
    return area.value.length;
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const scrollBy = async (pixels: number) => {
    scroller.scrollTop += pixels;
    scroller.dispatchEvent(new Event("scroll"));
    await frame();
  };
  /** A drag from shown offset `from` with the pointer kept `beyond` px below (or above) the view, the engine scrolling `steps` times. */
  /** Returns whether the text area's lines were under the pointer at each step, as the scroller's were. */
  const drag = async (from: number, beyond: number, steps: number) => {
    area.setSelectionRange(from, from);
    area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    let followed = true;
    for (let step = 0; step < steps; step++) {
      await scrollBy(beyond);
      // The selection's far end is under the pointer (or the text area's end or start past it); its base stays.
      const y = (beyond > 0 ? top + 600 : top) - area.offsetTop;
      const atEdge = beyond > 0 ? top + 600 >= px(above) + px(area) + px(below) : top <= 0;
      if (!atEdge && (y < 0 || y > px(area))) followed = false;
      const base = area.selectionDirection === "backward" ? area.selectionEnd : area.selectionStart;
      const extent = offsetAt(y);
      area.setSelectionRange(Math.min(base, extent), Math.max(base, extent), extent < base ? "backward" : "forward");
    }
    window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    await frame();
    return followed;
  };
  return { scroller, scrollBy, drag, frame };
}

describe("a long note's source window under the shell's find bar", () => {
  it.each([
    ["\n", "its selection change"],
    ["\r\n", "the scroll to it"],
    ["\n", "the shell telling again"],
  ] as const)("holds the lines outside the window for the find, moves to a match there and back on closing (%j, through %s)", async (ending, movedBy) => {
    const shell = installFakeShell();
    const note = `${realLongNote(400 * 1024, ending)}The phrase after everything else.${ending}`;
    const { area, type, text } = mount(note);
    const scroller = area.parentElement!;
    const [above, below] = [area.previousElementSibling!, area.nextElementSibling!];
    area.focus();
    area.setSelectionRange(40, 40);
    const shown = area.value;
    expect(below.textContent).toBe("");
    shell.emit("tarnel://find-bar", { open: true });
    onTestFinished(() => shell.emit("tarnel://find-bar", { open: false }));
    // Everything outside the window, in the note's own bytes, and nothing of the window twice.
    const windowStart = note.length - shown.length - (below.textContent?.length ?? 0);
    expect(above.textContent).toBe("");
    expect(windowStart).toBeGreaterThanOrEqual(0);
    expect(note.endsWith(below.textContent!)).toBe(true);
    expect(below.textContent!.length).toBeGreaterThan(300 * 1024);
    // The engine's find selects the phrase in the text held below the window.
    const held = [...below.querySelectorAll(":scope > div > div")].find((part) => part.textContent?.includes("after everything"))!.firstChild!;
    const at = held.textContent!.indexOf("after everything");
    // WebKit tells of the find's selection only after the scroll to it, if at all.
    const unheard = (event: Event) => event.stopImmediatePropagation();
    if (movedBy !== "its selection change") document.addEventListener("selectionchange", unheard, true);
    onTestFinished(() => document.removeEventListener("selectionchange", unheard, true));
    getSelection()!.setBaseAndExtent(held, at, held, at + "after everything".length);
    if (movedBy === "its selection change") document.dispatchEvent(new Event("selectionchange"));
    else if (movedBy === "the shell telling again") shell.emit("tarnel://find-bar", { open: true });
    else {
      scroller.dispatchEvent(new Event("scroll"));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe("after everything");
    expect(area.value).not.toBe(shown);
    expect(document.activeElement).toBe(area);
    // The window moved to the match: what is held outside it is what is outside it now.
    expect(note.replace(/\r\n/g, "\n").includes(above.textContent!.replace(/\r\n/g, "\n") + area.value)).toBe(true);
    scroller.scrollTop = 5000;
    shell.emit("tarnel://find-bar", { open: false });
    expect([above.childElementCount, below.childElementCount]).toEqual([0, 0]);
    expect([area.value, area.selectionStart, area.selectionEnd]).toEqual([shown, 40, 40]);
    type("zq");
    const plain = note.replace(/\r\n/g, "\n");
    const typed = `${plain.slice(0, 40)}zq${plain.slice(40)}`;
    expect(text()).toBe(ending === "\n" ? typed : typed.replace(/\n/g, "\r\n"));
  });

  it("finds the right words outside the window after typing in it while the bar is open, and leaves the view to the person on closing", () => {
    const shell = installFakeShell();
    const note = `${realLongNote(300 * 1024, "\r\n")}The phrase after everything else.\r\n`;
    const { area, type, text } = mount(note);
    area.focus();
    shell.emit("tarnel://find-bar", { open: true });
    onTestFinished(() => shell.emit("tarnel://find-bar", { open: false }));
    // The person clicked into the note and typed, the bar still open.
    area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    window.dispatchEvent(new MouseEvent("mouseup"));
    area.setSelectionRange(40, 40);
    type("zq");
    const below = area.nextElementSibling!;
    const held = [...below.querySelectorAll(":scope > div > div")].find((part) => part.textContent?.includes("after everything"))!.firstChild!;
    const at = held.textContent!.indexOf("after everything");
    getSelection()!.setBaseAndExtent(held, at, held, at + "after everything".length);
    shell.emit("tarnel://find-bar", { open: true });
    expect(area.value.slice(area.selectionStart, area.selectionEnd)).toBe("after everything");
    const found = area.value;
    shell.emit("tarnel://find-bar", { open: false });
    expect(area.value).toBe(found);
    const plain = note.replace(/\r\n/g, "\n");
    expect(text()).toBe(`${plain.slice(0, 40)}zq${plain.slice(40)}`.replace(/\n/g, "\r\n"));
  });
});

describe("a long note's source window", () => {
  it.each(["\n", "\r\n"] as const)("holds a short note's worth of text and lands typing exactly where it is typed (%j)", (ending) => {
    const note = realLongNote(600 * 1024, ending);
    vi.useFakeTimers();
    const { area, type, reported } = mount(note);
    expect(area.value.length).toBeLessThan(24 * 1024);
    expect(note.replace(/\r\n/g, "\n").startsWith(area.value)).toBe(true);
    // In the middle of the window's lines, a letter, a line break and a deletion.
    const at = area.value.indexOf("\n", area.value.length / 2) + 1;
    area.setSelectionRange(at, at);
    type("a");
    type("\n");
    area.setSelectionRange(at + 4, at + 6);
    type("");
    expect(reported).toEqual([]);
    vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
    const plain = note.replace(/\r\n/g, "\n");
    const edited = `${plain.slice(0, at)}a\n${plain.slice(at, at + 2)}${plain.slice(at + 4)}`;
    expect(reported).toEqual([ending === "\n" ? edited : edited.replace(/\n/g, "\r\n")]);
  });

  it("reads no more of the text per key in a 4 MB note than in a 1 MB one", () => {
    const read = (note: string) => {
      const { area, type } = mount(note);
      const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!;
      let characters = 0;
      Object.defineProperty(area, "value", {
        configurable: true,
        get() {
          const text = value.get!.call(this) as string;
          characters += text.length;
          return text;
        },
        set(text: string) {
          value.set!.call(this, text);
        },
      });
      area.setSelectionRange(100, 100);
      for (const letter of "abcdefghij") type(letter);
      cleanup();
      return characters;
    };
    const one = read(realLongNote(1024 * 1024, "\r\n"));
    expect(read(realLongNote(4 * 1024 * 1024, "\r\n"))).toBeLessThanOrEqual(one * 1.2);
  });

  it("goes to the note's end and start with Ctrl+End and Ctrl+Home, typing landing there", () => {
    const note = realLongNote(300 * 1024, "\r\n");
    const { area, type, press, text } = mount(note);
    expect(press("End", { ctrlKey: true })).toBe(true);
    expect(note.replace(/\r\n/g, "\n").endsWith(area.value)).toBe(true);
    expect(area.selectionStart).toBe(area.value.length);
    type("\nThe end.");
    expect(press("Home", { ctrlKey: true })).toBe(true);
    expect(area.selectionStart).toBe(0);
    type("Start. ");
    expect(text()).toBe(`Start. ${note}\r\nThe end.`);
  });

  it("moves the caret down and up a page in its column with PageDown and PageUp, Shift extending the selection", () => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, press } = mount(note);
    const lines = area.value.split("\n");
    // A line of at least three characters followed by another, in the window's middle.
    const index = lines.findIndex((line, at) => at > lines.length / 2 && line.length >= 3 && (lines[at + 1]?.length ?? 0) >= 3);
    const start = lines.slice(0, index).join("\n").length + 1;
    area.setSelectionRange(start + 2, start + 2);
    expect(press("PageDown")).toBe(true);
    const down = area.selectionStart;
    expect(down).toBeGreaterThan(start + lines[index]!.length);
    expect(down - (area.value.lastIndexOf("\n", down - 1) + 1)).toBe(2);
    press("PageUp", { shiftKey: true });
    expect([area.selectionStart, area.selectionEnd, area.selectionDirection]).toEqual([start + 2, down, "backward"]);
  });

  it("selects from the caret to the end with Ctrl+Shift+End, and typing replaces all of that", () => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, typeOver, press, text } = mount(note);
    area.setSelectionRange(20, 20);
    press("End", { ctrlKey: true, shiftKey: true });
    expect(note.endsWith(area.value)).toBe(true);
    expect(area.selectionEnd).toBe(area.value.length);
    typeOver("!");
    expect(text()).toBe(`${note.slice(0, 20)}!`);
  });

  it("undoes and redoes typing as steps, also when the window has moved away from them", () => {
    const note = realLongNote(300 * 1024, "\r\n");
    const { area, type, press, text } = mount(note);
    area.setSelectionRange(10, 10);
    for (const letter of "word") type(letter);
    press("End", { ctrlKey: true });
    type("\n", "insertLineBreak");
    type("tail");
    const typed = text();
    expect(press("z", { ctrlKey: true })).toBe(true);
    expect(text()).toBe(`${note.slice(0, 10)}word${note.slice(10)}\r\n`);
    press("z", { ctrlKey: true });
    press("z", { ctrlKey: true });
    expect(text()).toBe(note);
    // Undone far from the end: the window went to the place undone.
    expect(note.replace(/\r\n/g, "\n").startsWith(area.value.slice(0, 200))).toBe(true);
    press("z", { ctrlKey: true, shiftKey: true });
    press("y", { ctrlKey: true });
    press("z", { ctrlKey: true, shiftKey: true });
    expect(text()).toBe(typed);
    // A composition's steps undo as one.
    press("End", { ctrlKey: true });
    for (const composed of ["k", "ka", "か"]) {
      const at = area.value.length - (composed === "k" ? 0 : composed === "ka" ? 1 : 2);
      area.setSelectionRange(at, area.value.length);
      type(composed, "insertCompositionText");
    }
    expect(text()).toBe(`${typed}か`);
    press("z", { ctrlKey: true });
    expect(text()).toBe(typed);
    const undo = new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "historyUndo" });
    area.dispatchEvent(undo);
    expect([undo.defaultPrevented, text()]).toEqual([true, `${note.slice(0, 10)}word${note.slice(10)}\r\n`]);
  });

  it("copies and cuts the whole note after Select All, and typing over it replaces the whole note", () => {
    const note = realLongNote(300 * 1024, "\r\n");
    const plain = note.replace(/\r\n/g, "\n");
    const { area, press, clipboard, text } = mount(note);
    expect(press("a", { ctrlKey: true })).toBe(true);
    expect(clipboard("copy")).toBe(plain);
    // Once the selection is changed, a copy is the text area's own.
    area.setSelectionRange(0, 5);
    expect(clipboard("copy")).toBeUndefined();
    press("a", { ctrlKey: true });
    const typing = new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType: "insertText", data: "New" });
    area.dispatchEvent(typing);
    expect([typing.defaultPrevented, text(), area.value]).toEqual([true, "New", "New"]);
    press("z", { ctrlKey: true });
    expect(text()).toBe(note);
    press("a", { ctrlKey: true });
    expect(clipboard("cut")).toBe(plain);
    expect(text()).toBe("");
  });

  it.each(["\n", "\r\n"] as const)("goes on with a mouse drag past the window's edge, and copy, cut and Undo take all it selected (%j)", async (ending) => {
    const note = realLongNote(300 * 1024, ending);
    const plain = shownForm(note);
    const { area, container, clipboard, press, text } = mount(note);
    const layout = layOut(container);
    press("Home", { ctrlKey: true });
    const from = area.value.indexOf("\n", 2000) + 1;
    await layout.drag(from, 500, 120);
    const start = plain.indexOf(area.value);
    expect(plain.lastIndexOf(area.value)).toBe(start);
    const end = start + area.selectionEnd;
    // The window went on with the drag, and the selection with it.
    expect(end - from).toBeGreaterThan(40 * 1024);
    expect(clipboard("copy")).toBe(plain.slice(from, end));
    expect(clipboard("cut")).toBe(plain.slice(from, end));
    const cut = plain.slice(0, from) + plain.slice(end);
    expect(text()).toBe(ending === "\n" ? cut : cut.replace(/\n/g, "\r\n"));
    press("z", { ctrlKey: true });
    expect(text()).toBe(note);
  });

  it.each([
    [0.1, PER_ROW],
    [0.4, PER_ROW],
    [0.1, 70],
    [0.4, 70],
    [0.7, 70],
  ])("shows the note's lines after one jump of the view %d of the way down from the start (%d characters to a row)", async (share, perRow) => {
    const note = realLongNote(600 * 1024, "\n");
    const { area, container, press } = mount(note);
    const layout = layOut(container, perRow);
    press("Home", { ctrlKey: true });
    await layout.scrollBy(share * layout.scroller.scrollHeight);
    const top = layout.scroller.scrollTop;
    // The text area covers the whole view: no blank stretch of the blocks that stand in for the rest.
    expect(area.offsetTop).toBeLessThanOrEqual(top);
    expect(area.offsetTop + area.offsetHeight).toBeGreaterThanOrEqual(top + 600);
    // Near the place the view was put at, by the share of the note above it.
    expect(Math.abs(note.indexOf(area.value) / note.length - share)).toBeLessThan(0.05);
  });

  it("keeps the selection when dragged back up past the window's start", async () => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, container, clipboard, press } = mount(note);
    const layout = layOut(container);
    press("End", { ctrlKey: true });
    const from = area.value.lastIndexOf("\n", area.value.length - 3000);
    const start = note.indexOf(area.value);
    await layout.drag(from, -500, 120);
    const windowStart = note.indexOf(area.value);
    expect(start + from - (windowStart + area.selectionStart)).toBeGreaterThan(40 * 1024);
    expect(clipboard("copy")).toBe(note.slice(windowStart + area.selectionStart, start + from));
  });

  it("keeps the whole note selected through moves of the window, and an arrow key puts the caret at the note's start or end", async () => {
    const note = realLongNote(300 * 1024, "\r\n");
    const plain = shownForm(note);
    const { area, container, clipboard, press, typeOver, text } = mount(note);
    const layout = layOut(container);
    press("Home", { ctrlKey: true });
    press("a", { ctrlKey: true });
    for (let step = 0; step < 60; step++) await layout.scrollBy(900);
    expect(plain.indexOf(area.value)).toBeGreaterThan(20 * 1024);
    expect(clipboard("copy")).toBe(plain);
    expect(press("ArrowRight")).toBe(true);
    typeOver("!");
    expect(text()).toBe(`${note}!`);
    press("a", { ctrlKey: true });
    press("ArrowUp");
    typeOver("?");
    expect(text()).toBe(`?${note}!`);
  });

  it("selects the whole note with the context menu's Select All, as with Ctrl+A", () => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, clipboard, press } = mount(note);
    press("End", { ctrlKey: true });
    area.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 }));
    // The menu's Select All selects the text area's text, and tells only by the select event.
    area.setSelectionRange(0, area.value.length);
    area.dispatchEvent(new Event("select", { bubbles: true }));
    expect(clipboard("copy")).toBe(note);
    // A selection of the window's text by other means is the window's text.
    area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    area.setSelectionRange(0, area.value.length);
    area.dispatchEvent(new Event("select", { bubbles: true }));
    expect(clipboard("copy")).toBeUndefined();
  });

  it("replaces the whole selected note with an input method's composition, undone as one step", () => {
    const note = realLongNote(300 * 1024, "\r\n");
    const { area, type, press, text } = mount(note);
    press("End", { ctrlKey: true });
    press("a", { ctrlKey: true });
    // The composition's own text comes without a cancelable beforeinput, in the text area's selection.
    area.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
    type("k", "insertCompositionText");
    area.setSelectionRange(0, 1);
    type("か", "insertCompositionText");
    area.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "か" }));
    expect(text()).toBe("か");
    press("z", { ctrlKey: true });
    expect(text()).toBe(note);
  });

  it.each([
    ["down", "Home", 900],
    ["up", "End", -900],
  ] as const)("selects from the caret to a Shift+click after the view was scrolled %s away from it", async (_way, start, scroll) => {
    const note = realLongNote(300 * 1024, "\r\n");
    const plain = shownForm(note);
    const { area, container, clipboard, press } = mount(note);
    const layout = layOut(container);
    press(start, { ctrlKey: true });
    const caret = plain.indexOf(area.value) + (scroll > 0 ? 100 : area.value.length - 100);
    area.setSelectionRange(caret - plain.indexOf(area.value), caret - plain.indexOf(area.value));
    for (let step = 0; step < 40; step++) await layout.scrollBy(scroll);
    const from = plain.indexOf(area.value);
    expect(Math.abs(from - caret)).toBeGreaterThan(20 * 1024);
    // The engine extends the selection from its base to the place clicked.
    area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, shiftKey: true }));
    const base = area.selectionStart;
    const click = Math.floor(area.value.length / 2);
    area.setSelectionRange(Math.min(base, click), Math.max(base, click), click < base ? "backward" : "forward");
    window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    expect(clipboard("copy")).toBe(plain.slice(Math.min(caret, from + click), Math.max(caret, from + click)));
  });

  it("puts a composition over a selection the view was scrolled away from where the selection was", async () => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, container, type, text } = mount(note);
    const layout = layOut(container);
    area.setSelectionRange(100, 140);
    for (let step = 0; step < 40; step++) await layout.scrollBy(900);
    expect(note.indexOf(area.value)).toBeGreaterThan(20 * 1024);
    area.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
    type("か", "insertCompositionText");
    area.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "か" }));
    expect(text()).toBe(`${note.slice(0, 100)}か${note.slice(140)}`);
  });

  it("keeps a whole-note selection when a key comes with the window far from the note's start", () => {
    const note = realLongNote(300 * 1024, "\n");
    const { press, typeOver, text } = mount(note);
    press("End", { ctrlKey: true });
    press("a", { ctrlKey: true });
    press("x");
    typeOver("x");
    expect(text()).toBe("x");
  });

  it.each([
    ["Shift+ArrowUp, a selection longer than the window's margin, backward", "ArrowUp", "backward"],
    ["Shift+ArrowDown, a selection longer than the window's margin, forward", "ArrowDown", "forward"],
  ] as const)("moves the window ahead of the selection's moving end: %s", (_name, key, direction) => {
    const note = realLongNote(300 * 1024, "\n");
    const { area, press, clipboard } = mount(note);
    press("End", { ctrlKey: true });
    press("PageUp");
    // A selection of nearly the whole window, its moving end at the window's edge.
    const selectAlmostAll = () => area.setSelectionRange(50, area.value.length - 50, direction);
    selectAlmostAll();
    if (key === "ArrowDown") press("Home", { ctrlKey: true });
    if (key === "ArrowDown") selectAlmostAll();
    const before = clipboard("copy") ?? area.value.slice(area.selectionStart, area.selectionEnd);
    press(key, { shiftKey: true });
    // Room on the moving end's side for the key to move it on.
    if (key === "ArrowUp") expect(area.selectionStart).toBeGreaterThan(1000);
    else expect(area.value.length - area.selectionEnd).toBeGreaterThan(1000);
    expect(clipboard("copy") ?? area.value.slice(area.selectionStart, area.selectionEnd)).toBe(before);
  });

  it("shows a text changed elsewhere, and hands over the typed text at once when asked or left", () => {
    const note = realLongNote(200 * 1024, "\n");
    vi.useFakeTimers();
    const { area, type, reported, setValue, text } = mount(note);
    area.setSelectionRange(0, 0);
    type("A");
    expect(text()).toBe(`A${note}`);
    expect(reported).toEqual([`A${note}`]);
    area.dispatchEvent(new FocusEvent("blur"));
    type("B");
    area.dispatchEvent(new FocusEvent("blur"));
    expect(reported).toEqual([`A${note}`, `AB${note}`]);
    setValue(`Changed.\n${note}`);
    expect(area.value.startsWith("Changed.\n")).toBe(true);
    vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
    expect(reported).toHaveLength(2);
  });

  it("keeps the caret at its text through a change elsewhere, and puts typing not reported yet into the new text", () => {
    const note = realLongNote(200 * 1024, "\r\n");
    vi.useFakeTimers();
    const { area, type, reported, setValue, text } = mount(note);
    const lines = area.value.split("\n");
    const at = lines.slice(0, 40).join("\n").length + 1;
    area.setSelectionRange(at, at);
    const around = () => area.value.slice(area.selectionStart - 30, area.selectionStart + 30);
    const before = around();
    setValue(`Changed.\r\nAnd more.\r\n${note}`);
    expect(around()).toBe(before);
    // Typed, then a change at the note's end comes before the pause: both are in the text, reported once.
    type("typed ");
    const changed = `Changed.\r\nAnd more.\r\n${note}`;
    const offset = changed.replace(/\r\n/g, "\n").indexOf(before) + 30;
    const withTyping = (tail: string) => {
      const plain = `${changed.replace(/\r\n/g, "\n").slice(0, offset)}typed ${changed.replace(/\r\n/g, "\n").slice(offset)}${tail}`;
      return plain.replace(/\n/g, "\r\n");
    };
    setValue(`${changed}The end, from elsewhere.\r\n`);
    expect(reported).toEqual([withTyping("The end, from elsewhere.\n")]);
    expect(text()).toBe(withTyping("The end, from elsewhere.\n"));
    expect(area.value.slice(area.selectionStart - 6, area.selectionStart)).toBe("typed ");
    vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
    expect(reported).toHaveLength(1);
  });
});

/**
 * Seeded sequences of what a person does with a selection (drags past the
 * window's edges, Shift with keys, Ctrl+A, clicks, the wheel) and with what
 * it selects (copy, cut, typing, a composition, Undo), over real notes in
 * each kind of line ending, beside a plain string edited the same way.
 */
describe("selections in a long note's source window, against a plain text", () => {
  const ENDINGS = { lf: "\n", crlf: "\r\n", cr: "\r" } as const;
  const PIECES = ["x", "é", "\n", "word ", "\u{1F600}", "- [ ] "];

  function noteOf(seed: number, kind: "lf" | "crlf" | "cr" | "mixed", random: () => number): string {
    const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules"));
    let text = "# A long note\n\n";
    for (let index = seed * 13; text.length < 160 * 1024; index++) text += `${notes[index % notes.length]!.text.replace(/\r\n?/g, "\n")}\n`;
    if (kind !== "mixed") return text.replace(/\n/g, ENDINGS[kind]);
    return text.replace(/\n/g, () => ["\n", "\r\n", "\r"][Math.floor(random() * 3)]!);
  }

  it.each(["lf", "crlf", "cr", "mixed"] as const)("copies, cuts, types and undoes what is selected as the plain text does (%s)", async (kind) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    for (const seed of [1, 2]) {
      const random = seededRandom(seed * 31 + kind.charCodeAt(0) + kind.length);
      const pick = (count: number) => Math.floor(random() * count);
      const note = noteOf(seed, kind, random);
      const { area, container, type, typeOver, press, clipboard, text } = mount(note);
      const layout = layOut(container);
      let plain = shownForm(note);
      let anchor = 0;
      let focus = 0;
      const before: string[] = [];
      /** Where the window's text starts in the plain text, when only one place holds it. */
      const windowStart = () => {
        const at = plain.indexOf(area.value);
        return area.value.length > 200 && at === plain.lastIndexOf(area.value) ? at : undefined;
      };
      /** The selection's moving end in the plain text (the window's place found by its text). */
      const readFocus = () => {
        const at = windowStart();
        expect(at, "the window's text is found once in the note").toBeDefined();
        return at! + areaFocus();
      };
      const areaFocus = () => (area.selectionDirection === "backward" ? area.selectionStart : area.selectionEnd);
      const replaceSelection = (inserted: string) => {
        before.push(plain);
        const [start, end] = [Math.min(anchor, focus), Math.max(anchor, focus)];
        plain = plain.slice(0, start) + inserted + plain.slice(end);
        anchor = focus = start + inserted.length;
      };
      press("Home", { ctrlKey: true });
      for (let step = 0; step < 40; step++) {
        const where = `${kind} seed ${seed} step ${step}`;
        // Each edit its own Undo step.
        vi.setSystemTime(Date.now() + 2000);
        // A note mostly cut or typed over is brought back, so that the window has lines to move over.
        const roll = plain.length < 100 * 1024 && before.length > 0 ? 1 : random();
        const start = windowStart();
        let action = "";
        if (roll < 0.16 && start !== undefined) {
          action = "drag";
          const from = pick(area.value.length + 1);
          anchor = start + from;
          expect(await layout.drag(from, random() < 0.5 ? 700 : -700, 5 + pick(30)), `${where}: the window went on with the drag`).toBe(true);
          focus = readFocus();
        } else if (roll < 0.28 && start !== undefined) {
          action = "shift keys";
          for (let times = 1 + pick(4); times > 0; times--) {
            const key = ["ArrowDown", "ArrowUp", "PageDown", "PageUp"][pick(4)]!;
            if (press(key, { shiftKey: true })) {
              focus = readFocus();
              continue;
            }
            // The engine moves the selection's far end by so many characters; its base stays.
            const moved = (key === "ArrowDown" ? 1 : -1) * pick(300);
            const base = area.selectionDirection === "backward" ? area.selectionEnd : area.selectionStart;
            const extent = Math.max(0, Math.min(area.value.length, areaFocus() + moved));
            area.setSelectionRange(Math.min(base, extent), Math.max(base, extent), extent < base ? "backward" : "forward");
            focus = Math.max(0, Math.min(plain.length, focus + moved));
          }
        } else if (roll < 0.31) {
          action = "Ctrl+A";
          press("a", { ctrlKey: true });
          [anchor, focus] = [0, plain.length];
        } else if (roll < 0.4) {
          action = "Ctrl+Shift+Home/End";
          const end = random() < 0.5;
          press(end ? "End" : "Home", { ctrlKey: true, shiftKey: true });
          focus = end ? plain.length : 0;
        } else if (roll < 0.48 && start !== undefined) {
          action = "click";
          const at = pick(area.value.length + 1);
          area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
          area.setSelectionRange(at, at);
          window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
          anchor = focus = start + at;
        } else if (roll < 0.51 && start !== undefined) {
          action = "Shift+click";
          // The engine (as on Linux) keeps the selection's end farther from the place clicked.
          const at = pick(area.value.length + 1);
          area.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, shiftKey: true }));
          const [shownStart, shownEnd] = [area.selectionStart, area.selectionEnd];
          if (at <= shownStart) area.setSelectionRange(at, shownEnd, "backward");
          else area.setSelectionRange(shownStart, at, "forward");
          window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
          const [first, last] = [Math.min(anchor, focus), Math.max(anchor, focus)];
          const clicked = start + at;
          [anchor, focus] = clicked <= first ? [last, clicked] : [first, clicked];
        } else if (roll < 0.56) {
          action = "wheel";
          await layout.scrollBy((random() - 0.5) * 12000);
        } else if (roll < 0.64) {
          action = "cut";
          const taken = clipboard("cut");
          // Not taken by the page: the engine cuts the text area's selection.
          const cut = taken ?? area.value.slice(area.selectionStart, area.selectionEnd);
          if (taken === undefined && cut !== "") type("", "deleteByCut");
          expect(cut, where).toBe(plain.slice(Math.min(anchor, focus), Math.max(anchor, focus)));
          if (anchor !== focus) replaceSelection("");
        } else if (roll < 0.8) {
          action = "type";
          const piece = PIECES[pick(PIECES.length)]!;
          typeOver(piece);
          replaceSelection(piece);
        } else if (roll < 0.88) {
          action = "composition";
          area.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true, data: "" }));
          type("k", "insertCompositionText");
          area.setSelectionRange(area.selectionStart - 1, area.selectionStart);
          type("か", "insertCompositionText");
          area.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "か" }));
          replaceSelection("か");
        } else if (before.length > 0) {
          action = "undo";
          press("z", { ctrlKey: true });
          plain = before.pop()!;
          // Where Undo leaves the caret is the view's own: read back.
          anchor = focus = readFocus();
        }
        const where2 = `${where} (${action})`;
        const bytes = text();
        expect(shownForm(bytes), where2).toBe(plain);
        if (kind !== "mixed") expect(bytes, where2).toBe(plain.replace(/\n/g, ENDINGS[kind]));
        const selected = plain.slice(Math.min(anchor, focus), Math.max(anchor, focus));
        expect(clipboard("copy") ?? area.value.slice(area.selectionStart, area.selectionEnd), where2).toBe(selected);
      }
      cleanup();
    }
  }, 60_000);
});
