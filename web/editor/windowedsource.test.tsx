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
import { realMarkdownNotes } from "./realnotes";
import { SOURCE_REPORT_PAUSE_MS, SourceEditor, sourceEditorText } from "./sourceeditor";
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
  return { area, type, press, clipboard, reported, value, setValue, text };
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
    const { area, type, press, text } = mount(note);
    area.setSelectionRange(20, 20);
    press("End", { ctrlKey: true, shiftKey: true });
    expect(area.value.length).toBeGreaterThan(note.length - 20 - 100);
    type("!");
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
