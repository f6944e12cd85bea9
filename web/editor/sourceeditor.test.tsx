// @vitest-environment jsdom
import { createSignal } from "solid-js";
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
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
