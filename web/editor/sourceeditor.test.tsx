// @vitest-environment jsdom
import { createSignal } from "solid-js";
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resolve } from "node:path";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { firstScreenEnd, SOURCE_REPORT_PAUSE_MS, SourceEditor, sourceEditorText } from "./sourceeditor";

afterEach(() => {
  cleanup();
});

/** A source editor held like the shell holds it: every reported text becomes the new value. */
function mount(initial: string, props: { readonly?: boolean; spellcheck?: boolean } = {}) {
  const [value, setValue] = createSignal(initial);
  const reported: string[] = [];
  const { container } = render(() => (
    <SourceEditor
      value={value()}
      {...props}
      onChange={(text) => {
        reported.push(text);
        setValue(text);
      }}
    />
  ));
  const area = container.querySelector("textarea")!;
  const type = (text: string) => {
    area.value = text;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  };
  return { area, type, reported, setValue };
}

describe("SourceEditor", () => {
  it("reports typing into a CRLF note with CRLF line breaks only, while the text area shows plain ones", () => {
    const { area, type, reported } = mount("# Title\r\n\r\nBody\r\n");
    expect(area.value).toBe("# Title\n\nBody\n");
    expect(area.dataset.lineEnding).toBe("crlf");
    type("# Title\n\nBody\nMore\n");
    expect(reported).toEqual(["# Title\r\n\r\nBody\r\nMore\r\n"]);
  });

  it("reports LF notes as typed, and nothing when the text did not change", () => {
    const { area, type, reported } = mount("A\nB\n");
    expect(area.dataset.lineEnding).toBe("lf");
    type("A\nB\n");
    type("A\nBC\n");
    expect(reported).toEqual(["A\nBC\n"]);
  });

  it("shows a value that changed elsewhere and labels itself for assistive technology", () => {
    const { area, setValue } = mount("Old\n", { readonly: true });
    setValue("New\r\ntext\r\n");
    expect([area.value, area.readOnly, area.getAttribute("spellcheck"), area.getAttribute("aria-label"), area.className]).toEqual([
      "New\ntext\n",
      true,
      "false",
      "Markdown source",
      "tarnel-source-editor",
    ]);
  });
});

/** A text with its selection marked: `|` a caret, `[` and `]` a selection's start and end. */
function marked(text: string): { text: string; start: number; end: number } {
  const caret = text.indexOf("|");
  if (caret >= 0) return { text: text.replace("|", ""), start: caret, end: caret };
  const start = text.indexOf("[");
  const end = text.indexOf("]") - 1;
  return { text: text.replace("[", "").replace("]", ""), start, end };
}

describe("a change from elsewhere in source mode", () => {
  // Old text with the person's selection, the new text from elsewhere, what the person then sees.
  const cases: [string, string, string, string][] = [
    ["an insertion before the caret moves it by its length", "# Notes\n\nSome te|xt here.\n", "# Notes\n\nNEW LINE\nSome text here.\n", "# Notes\n\nNEW LINE\nSome te|xt here.\n"],
    ["a deletion before the caret moves it back", "# Notes\n\nGone line\nSome te|xt.\n", "# Notes\n\nSome text.\n", "# Notes\n\nSome te|xt.\n"],
    ["a change after the caret leaves it", "Fi|rst\nSecond\nThird\n", "First\nSecond, edited\nThird\n", "Fi|rst\nSecond, edited\nThird\n"],
    ["a change spanning the caret puts it at the change's end", "One\nTw|o\nThree\n", "One\n2\nThree\n", "One\n2|\nThree\n"],
    ["a selection keeps its text when changes land on both sides", "A\n[kept words]\nB\n", "A\nA2\nkept words\nB then more\n", "A\nA2\n[kept words]\nB then more\n"],
    ["a selection around a change grows with it", "x [one two three] y\n", "x one 2 three y\n", "x [one 2 three] y\n"],
    ["a selection inside a replaced span ends as a caret at its end", "Keep\nold [span] here\nEnd\n", "Keep\nnew\nEnd\n", "Keep\nnew|\nEnd\n"],
    ["the caret at the very end stays at the end after an earlier change", "Head\nBody|", "Head\nMore\nBody", "Head\nMore\nBody|"],
    ["a caret after an emoji never lands between its halves", "Mood 😀|!\n", "Mood 😃!\n", "Mood 😃|!\n"],
  ];

  it.each(cases)("%s", (_name, before, after, expected) => {
    const old = marked(before);
    const want = marked(expected);
    const { area, setValue, reported } = mount(old.text);
    area.setSelectionRange(old.start, old.end);
    setValue(after);
    expect({ text: area.value, start: area.selectionStart, end: area.selectionEnd }).toEqual(want);
    expect(reported).toEqual([]);
  });

  it("keeps the text around the caret through seeded changes to real notes", () => {
    const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules"))
      .filter((note) => note.text.length <= 30_000 && !note.text.includes("\r"))
      .slice(0, 10);
    expect(notes.length).toBeGreaterThan(3);
    const random = seededRandom(39);
    const pick = (most: number) => Math.floor(random() * (most + 1));
    const context = 12;
    for (const note of notes) {
      const { area, setValue } = mount(note.text);
      for (let step = 0; step < 30; step++) {
        const old = area.value;
        const caret = pick(old.length);
        area.setSelectionRange(caret, caret);
        const from = pick(old.length);
        const to = Math.min(old.length, from + pick(80) * (random() < 0.3 ? 0 : 1));
        const source = pick(old.length);
        const text = old.slice(0, from) + old.slice(source, source + pick(120)) + old.slice(to);
        setValue(text);
        expect(area.value).toBe(text);
        const at = area.selectionStart;
        expect(at).toBe(area.selectionEnd);
        const low = text.charCodeAt(at);
        if (at > 0 && low >= 0xdc00 && low <= 0xdfff) expect.fail(`caret between a surrogate pair in ${note.name}`);
        // Away from the change, the person sees the same characters on both sides of the caret.
        if (caret + context < from || caret - context > to) {
          const around = (t: string, offset: number) => t.slice(Math.max(0, offset - context), offset + context);
          expect(around(text, at), note.name).toBe(around(old, caret));
        }
      }
      cleanup();
    }
  });

  it("maps the caret in the text the area shows when the note has CRLF line endings", () => {
    const { area, setValue } = mount("# T\r\n\r\nBody\r\n");
    area.setSelectionRange(7, 7); // "# T\n\nBo|dy"
    setValue("# T\r\n\r\nNew\r\nBody\r\n");
    expect([area.value, area.selectionStart]).toEqual(["# T\n\nNew\nBody\n", 11]);
  });

  it("keeps a backward selection backward and leaves an unfocused area unfocused", () => {
    const { area, setValue } = mount("alpha beta gamma\n");
    area.setSelectionRange(6, 10, "backward");
    setValue("NEW alpha beta gamma\n");
    expect([area.selectionStart, area.selectionEnd, area.selectionDirection, document.activeElement === area]).toEqual([10, 14, "backward", false]);
  });

  it("keeps both the text being composed and the change from elsewhere", () => {
    const { area, setValue, reported } = mount("Line one\nLine two\n");
    area.focus();
    area.setSelectionRange(8, 8);
    const compose = (text: string) => {
      const at = area.selectionStart;
      area.setRangeText(text, at, at, "end");
      area.dispatchEvent(new InputEvent("input", { bubbles: true, isComposing: true, data: text }));
    };
    area.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
    compose("か");
    setValue("Top\nLine one\u304b\nLine two\n");
    compose("な");
    area.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true, data: "かな" }));
    expect(reported.at(-1)).toBe("Top\nLine one\u304b\u306a\nLine two\n");
    expect(area.selectionStart).toBe(14);
  });
});

/** Characters the area's text hands out while `run` runs: what reading the whole text costs. */
function charactersRead(area: HTMLTextAreaElement, run: () => void): number {
  const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!;
  let read = 0;
  Object.defineProperty(area, "value", {
    configurable: true,
    get() {
      const text = value.get!.call(this) as string;
      read += text.length;
      return text;
    },
    set(text: string) {
      value.set!.call(this, text);
    },
  });
  try {
    run();
  } finally {
    delete (area as { value?: string }).value;
  }
  return read;
}

describe("typing in a long note shown whole", () => {
  // A line too long to cut out of a window keeps the note whole in the text area.
  const paragraph = "A line of a real note, with words and a [link](https://example.org).\n";
  const longLine = `${"words ".repeat(4000)}\n`;
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;

  /** A mounted source editor once its whole text is shown. */
  async function mountWhole(initial: string) {
    const mounted = mount(initial);
    await vi.waitFor(() => expect(mounted.area.getAttribute("aria-busy")).toBeNull());
    return mounted;
  }

  /** Types ten letters at the end, as a text area changes its own text before it tells anyone. */
  function typeLetters(area: HTMLTextAreaElement, initial: string): { read: number; typed: string } {
    let typed = initial.replace(/\r\n/g, "\n");
    const read = charactersRead(area, () => {
      for (const letter of "abcdefghij") {
        typed += letter;
        setValue.call(area, typed);
        area.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    return { read, typed };
  }

  it("costs each key what it costs in a short note, and reports the exact text once typing pauses", async () => {
    const shortNote = paragraph.repeat(20);
    const longNote = `# A long note\r\n\r\n${(longLine + paragraph.repeat(16_000)).replace(/\n/g, "\r\n")}`;
    const short = await mountWhole(shortNote);
    const long = await mountWhole(longNote);
    vi.useFakeTimers();
    try {
      const shortRead = typeLetters(short.area, shortNote).read;
      const { read, typed } = typeLetters(long.area, longNote);
      expect(read).toBeLessThanOrEqual(Math.max(shortRead, 1000));
      expect(long.reported).toEqual([]);
      vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
      // The note's own line endings, every letter in place.
      expect(long.reported).toEqual([typed.replace(/\n/g, "\r\n")]);
      expect(long.reported[0]).toBe(`${longNote}abcdefghij`);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands the typed text over at once to whoever asks before the pause, and when the area is left", async () => {
    const initial = longLine + paragraph.repeat(1000);
    const { area, type, reported } = await mountWhole(initial);
    expect(area.value).toBe(initial);
    vi.useFakeTimers();
    try {
      type(`${initial}more`);
      expect(reported).toEqual([]);
      expect(sourceEditorText(area, initial)).toBe(`${initial}more`);
      expect(reported).toEqual([`${initial}more`]);
      type(`${initial}more and more`);
      area.dispatchEvent(new FocusEvent("blur"));
      expect(reported).toEqual([`${initial}more`, `${initial}more and more`]);
      vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
      expect(reported).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("typing not reported yet when a text changed elsewhere arrives", () => {
  const paragraph = "A line of a real note, with words and a [link](https://example.org).\n";
  const longLine = `${"words ".repeat(4000)}\n`;

  async function mountWhole(initial: string) {
    const mounted = mount(initial);
    await vi.waitFor(() => expect(mounted.area.getAttribute("aria-busy")).toBeNull());
    return mounted;
  }

  /** `text` with `inserted` put in for `removed` characters at `at`. */
  const edited = (text: string, at: number, removed: number, inserted: string) => text.slice(0, at) + inserted + text.slice(at + removed);

  it("puts the typing into a new text that changed other lines, reports it, and keeps the caret after it", async () => {
    // CRLF: the typing is matched against the note's own line endings, not the area's.
    const initial = `${longLine}${paragraph.repeat(1000)}`.replace(/\n/g, "\r\n");
    const { area, type, reported, setValue } = await mountWhole(initial);
    vi.useFakeTimers();
    try {
      const shown = initial.replace(/\r\n/g, "\n");
      const at = longLine.length + 30;
      type(edited(shown, at, 0, "typed "));
      area.setSelectionRange(at + 6, at + 6);
      expect(reported).toEqual([]);
      setValue(`From elsewhere.\r\n${initial}`);
      const both = `From elsewhere.\r\n${edited(initial, longLine.length + 1 + 30, 0, "typed ")}`;
      expect(reported).toEqual([both]);
      expect(area.value).toBe(both.replace(/\r\n/g, "\n"));
      expect(area.value.slice(area.selectionStart - 6, area.selectionStart)).toBe("typed ");
      vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
      expect(reported).toEqual([both]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the typing shown and reported when the new text changed the same words", async () => {
    const initial = `${longLine}${paragraph.repeat(1000)}`;
    const { area, type, reported, setValue } = await mountWhole(initial);
    vi.useFakeTimers();
    try {
      const typed = edited(initial, initial.length - 20, 0, "more ");
      type(typed);
      setValue(`${initial.slice(0, -paragraph.length)}Another last line.\n`);
      expect(reported).toEqual([typed]);
      expect(area.value).toBe(typed);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps both through seeded typing and changes elsewhere at other places of a real long note", async () => {
    const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules")).filter((note) => !note.text.includes("\r"));
    let initial = longLine;
    for (let index = 0; initial.length < 60_000; index++) initial += `${notes[index % notes.length]!.text}\n`;
    const { area, type, reported, setValue } = await mountWhole(initial);
    const random = seededRandom(39);
    let note = initial;
    vi.useFakeTimers();
    try {
      for (let round = 0; round < 25; round++) {
        const size = note.length;
        // Two places far enough apart that no diff can read them as one change.
        const first = Math.floor(random() * (size / 2 - 200));
        const second = Math.floor(size / 2 + random() * (size / 2 - 200));
        const [mine, theirs] = random() < 0.5 ? [first, second] : [second, first];
        const typed = ["x", "typed words", "\n- item\n", ""][round % 4]!;
        const removedMine = typed === "" ? 5 : Math.floor(random() * 3);
        const removedTheirs = Math.floor(random() * 40);
        const outsideText = `[from elsewhere ${round}]`;
        type(edited(note, mine, removedMine, typed));
        setValue(edited(note, theirs, removedTheirs, outsideText));
        const expected = mine < theirs
          ? edited(edited(note, theirs, removedTheirs, outsideText), mine, removedMine, typed)
          : edited(edited(note, mine, removedMine, typed), theirs, removedTheirs, outsideText);
        expect(area.value).toBe(expected);
        expect(reported.at(-1)).toBe(expected);
        note = expected;
      }
      const count = reported.length;
      vi.advanceTimersByTime(SOURCE_REPORT_PAUSE_MS);
      expect(reported).toHaveLength(count);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("firstScreenEnd", () => {
  const line = "Words of a long note that go on for a while.\r\n";
  const long = line.repeat(2000);
  it.each([
    ["a short note is shown whole", line.repeat(100), undefined],
    ["a long note without line breaks ends its first screen inside its line", "x".repeat(100_000), 8 * 1024],
    ["a long note whose first line break comes late ends it inside its first line", `${"x".repeat(40_000)}\n${long}`, 8 * 1024],
    ["a long line of emoji ends it between two of them", "\u{1F600}".repeat(50_000), 8 * 1024],
    ["a long line of emoji one unit on ends it between two of them", "x" + "\u{1F600}".repeat(50_000), 8 * 1024 - 1],
    ["a CR-only note ends it inside its text", "A line of a CR-only note.\r".repeat(4000), 8 * 1024],
  ])("%s", (_name, text, expected) => {
    expect(firstScreenEnd(text)).toBe(expected);
  });

  it("ends a long note's first screen after a whole line, never between CR and LF", () => {
    const end = firstScreenEnd(long)!;
    expect(end).toBeGreaterThanOrEqual(8 * 1024);
    expect(end).toBeLessThan(9 * 1024);
    expect(long.slice(0, end).endsWith("\r\n")).toBe(true);
  });
});

describe("a note that starts with a byte-order mark, in source mode", () => {
  const MARK = "\uFEFF";
  const longNote = (ending: string) => {
    const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules"));
    let text = "# A long note\n\n";
    for (let index = 0; text.length < 200 * 1024; index++) text += `${notes[index % notes.length]!.text.replace(/\r\n?/g, "\n")}\n`;
    return text.replace(/\n/g, ending);
  };
  const NOTES = [
    ["a short LF note", "# Title\n\nBody text.\n"],
    ["a short CRLF note with front matter", "---\r\ntitle: T\r\n---\r\n# Title\r\n\r\nBody.\r\n"],
    ["a long note shown through a window", longNote("\n")],
    ["a long CRLF note shown through a window", longNote("\r\n")],
  ] as const;

  function mountMarked(body: string) {
    const [value, setValue] = createSignal(MARK + body);
    const { container } = render(() => <SourceEditor value={value()} onChange={setValue} />);
    const area = container.querySelector("textarea")!;
    const typeOver = (typed: string, inputType = "insertText") => {
      const before = new InputEvent("beforeinput", { bubbles: true, cancelable: true, inputType, data: typed });
      area.dispatchEvent(before);
      if (before.defaultPrevented) return;
      const { selectionStart, selectionEnd, value: shown } = area;
      area.value = shown.slice(0, selectionStart) + typed + shown.slice(selectionEnd);
      area.setSelectionRange(selectionStart + typed.length, selectionStart + typed.length);
      area.dispatchEvent(new InputEvent("input", { bubbles: true, inputType, data: typed }));
    };
    const selectAll = () => {
      const press = new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true });
      area.dispatchEvent(press);
      // The window selects the whole note itself; a whole text area is selected as the engine does it.
      if (!press.defaultPrevented) area.setSelectionRange(0, area.value.length);
    };
    return { area, typeOver, selectAll, text: () => sourceEditorText(area, value()), value };
  }

  const plain = (text: string) => text.replace(/\r\n/g, "\n");
  const ending = (body: string) => (body.includes("\r\n") ? "\r\n" : "\n");

  it.each(NOTES)("in %s, keeps the mark first whatever is typed where", (_name, body) => {
    const { area, typeOver, selectAll, text, value } = mountMarked(body);
    // The mark is not in the text shown: the caret at the top is after it.
    expect(area.value.startsWith(plain(body).slice(0, 40))).toBe(true);
    area.setSelectionRange(0, 0);
    typeOver("Typed at the top ");
    expect(text()).toBe(`${MARK}Typed at the top ${body}`);
    area.setSelectionRange(0, 0);
    typeOver("Pasted\n", "insertFromPaste");
    expect(text()).toBe(`${MARK}Pasted${ending(body)}Typed at the top ${body}`);
    area.setSelectionRange(0, "Pasted\nTyped".length);
    typeOver("");
    expect(text()).toBe(`${MARK} at the top ${body}`);
    selectAll();
    typeOver("All new");
    expect(text()).toBe(`${MARK}All new`);
    selectAll();
    typeOver("", "deleteContentBackward");
    expect([text(), value()]).toEqual([MARK, MARK]);
    typeOver("Again");
    expect([text(), value()]).toEqual([`${MARK}Again`, `${MARK}Again`]);
  });

  it("follows the note's text when a change from elsewhere adds or drops the mark", () => {
    const [value, setValue] = createSignal("Body\n");
    const { container } = render(() => <SourceEditor value={value()} onChange={setValue} />);
    const area = container.querySelector("textarea")!;
    setValue(`${MARK}Body\n`);
    expect(area.value).toBe("Body\n");
    area.value = "Body!\n";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    expect(value()).toBe(`${MARK}Body!\n`);
    setValue("Body!\n");
    area.value = "Body!?\n";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    expect(value()).toBe("Body!?\n");
  });
});

describe("the caret a source editor opens with", () => {
  it.each([
    ["where it is asked for, in the text the area shows", "\uFEFF# Title\r\n\r\nBody\r\n", 12, 12],
    ["at the top where no place is given", "# Title\n\nBody\n", undefined, 0],
    ["at the top where the place lies past the text", "# Title\n", 99, 0],
  ])("stands %s", (_name, value, asked, expected) => {
    const shownTexts: string[] = [];
    const { container } = render(() => (
      <SourceEditor
        value={value}
        onChange={() => undefined}
        openAt={(shown) => {
          shownTexts.push(shown);
          return asked;
        }}
      />
    ));
    const area = container.querySelector("textarea")!;
    expect(shownTexts).toEqual([area.value]);
    expect([area.selectionStart, area.selectionEnd]).toEqual([expected, expected]);
  });
});
