// @vitest-environment jsdom
import { createSignal } from "solid-js";
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, describe, expect, it } from "vitest";
import { firstScreenEnd, SourceEditor } from "./sourceeditor";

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
