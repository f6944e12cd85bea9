// @vitest-environment jsdom
import { tests as commonMarkExamples } from "commonmark-spec";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createFirstScreen, firstScreenBlocks } from "./firstscreen";
import { realMarkdownNotes, systemDocNotes } from "./realnotes";
import { createDialectPipeline, type DialectPipeline } from "./testkit";

describe("the first screen drawn before the editor", () => {
  let pipeline: DialectPipeline;
  beforeAll(async () => {
    pipeline = await createDialectPipeline();
  });
  afterAll(async () => {
    await pipeline.destroy();
  });

  // Whatever it draws, the editor shows the same: the same blocks, in order, of the same kind, each one plain text.
  const corpus = [
    ...commonMarkExamples.map((example) => ({ name: `CommonMark example ${example.number}`, text: example.markdown })),
    ...commonMarkExamples.map((example) => ({ name: `CommonMark example ${example.number} under a title`, text: `# Title\n\nA line.\n\n${example.markdown}` })),
    ...[...realMarkdownNotes("node_modules"), ...systemDocNotes()].map((note) => ({ name: note.name, text: note.text })),
  ];

  it("draws only what the editor shows the same way, over the CommonMark examples and real notes", () => {
    const differences: string[] = [];
    let drawn = 0;
    for (const { name, text: file } of corpus) {
      // The editor is given the body, as the first screen is.
      const text = splitNoteText(file).body;
      const blocks = firstScreenBlocks(text);
      if (blocks.length === 0) continue;
      drawn++;
      const doc = pipeline.parse(text);
      blocks.forEach((block, index) => {
        const node = index < doc.childCount ? doc.child(index) : undefined;
        const kind = node?.type.name === "heading" ? Number(node.attrs.level) : node?.type.name === "paragraph" ? 0 : -1;
        const plain = node?.childCount === 1 && node.firstChild?.isText === true && node.firstChild.marks.length === 0;
        if (kind !== block.level || !plain || node?.textContent !== block.text) {
          differences.push(`${name}, block ${index}: drew ${JSON.stringify(block)}, the editor shows ${node?.type.name} ${JSON.stringify(node?.textContent)}`);
        }
      });
    }
    expect(differences).toEqual([]);
    // The measure means something only if it draws for many of them.
    expect(drawn).toBeGreaterThan(300);
  }, 120_000);

  it.each([
    ["a title and its paragraphs", "# Plans\n\nThe first line.\n\n## Next\n\nAnother line.\n\n", ["1 Plans", "0 The first line.", "2 Next", "0 Another line."]],
    ["CRLF line ends", "# Plans\r\n\r\nThe first line.\r\n\r\nMore.\r\n", ["1 Plans", "0 The first line.", "0 More."]],
    ["stops at the first block it cannot draw as written", "# Plans\n\nSome *stress* here.\n\nPlain.\n", ["1 Plans"]],
    ["a rule or a front matter block the body still begins with", "---\ntitle: x\n---\n\n# Plans\n", []],
    ["a paragraph of several lines (soft breaks, a setext heading)", "# Plans\n\nOne\nTwo\n\nThree\n", ["1 Plans"]],
    ["the last line may go on in the part not read", "# Plans\n\nThe end", ["1 Plans"]],
    ["markup from the file stops it", '# Plans\n\n<img src=x onerror="alert(1)">\n\nAfter.\n', ["1 Plans"]],
    ["a heading with markup", "# <b>Plans</b>\n\nText.\n", []],
  ])("%s", (_name, text, expected) => {
    expect(firstScreenBlocks(text).map((block) => `${block.level} ${block.text}`)).toEqual(expected);
  });

  it("puts the text in as text, in the editor's elements, and never as markup", () => {
    const screen = createFirstScreen("# Fish & <chips>\n\nTitle first.\n\n## A <script>alert(1)</script> plan\n\nLine.\n");
    // A heading whose text reads as markup is not drawn at all.
    expect(screen).toBeUndefined();
    const plain = createFirstScreen("# Fish and chips\n\nTitle first.\n\nLine two.\n");
    expect(plain?.element.querySelector(".milkdown > .ProseMirror")?.innerHTML).toBe("<h1>Fish and chips</h1><p>Title first.</p><p>Line two.</p>");
  });

  it("reads only the start of a long note, and draws no line that goes on past it", () => {
    const tail = "Filler line for a long note.\n\n".repeat(200_000);
    const long = createFirstScreen(`# Long\n\nFirst.\n\n${tail}`);
    expect(long?.element.querySelector(".ProseMirror")?.children.length).toBe(40);
    expect(createFirstScreen(`# Long\n\n${"word ".repeat(20_000)}\n\nAfter.\n`)?.element.querySelector(".ProseMirror")?.innerHTML).toBe("<h1>Long</h1>");
    expect(createFirstScreen(`${"Word ".repeat(200_000)}\n\nAfter.\n`)).toBeUndefined();
    // Read up to right after a line break, the line may still go on in the next.
    const cut = 64 * 1024;
    expect(createFirstScreen(`${"L".repeat(cut - 1)}\ngoes on\n\nAfter.\n`)).toBeUndefined();
    expect(createFirstScreen(`# Long\n\n${"L".repeat(cut - 20)}\n\nAfter.\n`)?.element.querySelector(".ProseMirror")?.children.length).toBe(2);
  });

  it("draws the body of a note with front matter, which the editor shows without it", () => {
    const screen = createFirstScreen("---\nicon: 📘\ntags: [a]\n---\n# Note 0\n\nText here.\n\nMore.\n");
    expect(screen?.element.querySelector(".ProseMirror")?.innerHTML).toBe("<h1>Note 0</h1><p>Text here.</p><p>More.</p>");
  });

  it("keeps the characters typed after a click on it, with the point clicked, once", () => {
    const screen = createFirstScreen("# Plans\n\nText.\n\nMore.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    const key = (init: KeyboardEventInit) => screen.element.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    // Before a click, keys are not the first screen's.
    screen.element.dispatchEvent(pressedAt(new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true }), -1000));
    screen.element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 40, clientY: 12 }));
    expect(document.activeElement).toBe(screen.element);
    for (const k of ["H", "i", "!", "Enter", "o", "k", "x", "Backspace", "é"]) key({ key: k });
    key({ key: "s", ctrlKey: true });
    key({ key: "ArrowLeft" });
    // No caret is known here: the click counts at the end of what was drawn.
    expect(screen.takeTyping()).toEqual({ point: { x: 40, y: 12 }, text: "Hi!\noké", caret: { block: 2, offset: 5 } });
    expect(screen.takeTyping()).toBeUndefined();
    screen.element.remove();
  });

  // Each input as [key, or "click", and when it was pressed, ms], in the order the page receives them: on a busy
  // page the engine holds a click back behind the pointer's moves, and the keys pressed after it can come first.
  it.each([
    ["in order", [["click", 10], ["a", 11], ["b", 12]], "ab"],
    ["all keys ahead of the click they followed", [["a", 11], ["b", 12], ["click", 10], ["c", 13]], "abc"],
    ["pressed at the click's moment", [["a", 10], ["click", 10]], "a"],
    ["keys pressed before the click are not its", [["x", 5], ["a", 11], ["click", 10], ["b", 12]], "ab"],
    ["a break and a key taken back ahead of the click", [["a", 11], ["Enter", 12], ["Backspace", 13], ["b", 14], ["click", 10]], "ab"],
    ["a character outside the basic plane taken back", [["click", 10], ["o", 11], ["\u{1F600}", 12], ["Backspace", 13], ["k", 14]], "ok"],
  ] as const)("keeps the keys typed after a click, %s", (_name, inputs, typed) => {
    const screen = createFirstScreen("# Plans\n\nText.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    const base = performance.now();
    for (const [input, at] of inputs) {
      const event =
        input === "click"
          ? new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 })
          : new KeyboardEvent("keydown", { key: input, bubbles: true, cancelable: true });
      (input === "click" ? screen.element : document.activeElement ?? document.body).dispatchEvent(pressedAt(event, base + at));
    }
    expect(screen.takeTyping()?.text).toBe(typed);
    screen.element.remove();
  });

  it("hands the editor a click that arrives after it came, with the keys pressed after that click, and no other", () => {
    const screen = createFirstScreen("# Plans\n\nText.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    const base = performance.now();
    const key = (k: string, at: number) => document.body.dispatchEvent(pressedAt(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }), base + at));
    key("x", 5);
    // The editor in its place, ready, never clicked on the first screen.
    screen.element.remove();
    const editor = document.body.appendChild(document.createElement("div"));
    const seenByEditor: string[] = [];
    editor.addEventListener("mousedown", () => seenByEditor.push("mousedown"));
    const typed: [{ x: number; y: number }, string][] = [];
    expect(screen.takeTyping({ root: editor, typeAt: (point, text) => typed.push([point, text]) })).toBeUndefined();
    key("a", 11);
    key("b", 12);
    const click = (at: number, target: Element = editor) =>
      target.dispatchEvent(pressedAt(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 7, clientY: 9 }), base + at));
    expect(click(10)).toBe(false);
    expect(typed).toEqual([[{ x: 7, y: 9 }, "ab"]]);
    expect(seenByEditor).toEqual([]);
    // From then on the clicks and keys are the editor's alone.
    key("c", 21);
    expect(click(20)).toBe(true);
    expect(typed).toHaveLength(1);
    expect(seenByEditor).toEqual(["mousedown"]);
    editor.remove();
  });

  it("leaves a click outside the editor, with the keys that overtook it, to the page", () => {
    const screen = createFirstScreen("# Plans\n\nText.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    screen.element.remove();
    const editor = document.body.appendChild(document.createElement("div"));
    const elsewhere = document.body.appendChild(document.createElement("div"));
    const typed: string[] = [];
    screen.takeTyping({ root: editor, typeAt: (_point, text) => typed.push(text) });
    const base = performance.now();
    document.body.dispatchEvent(pressedAt(new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true }), base + 11));
    const click = pressedAt(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }), base + 10);
    expect(elsewhere.dispatchEvent(click)).toBe(true);
    expect(typed).toEqual([]);
    editor.remove();
    elsewhere.remove();
  });

  it("keeps the keys pressed after it gave way to the editor and before the editor took the typing, and none after", () => {
    const screen = createFirstScreen("# Plans\n\nText.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    const key = (target: EventTarget, k: string) => target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    screen.element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 }));
    key(screen.element, "a");
    // The editor's element stands in its place, not ready yet: the focus is on the page's body.
    screen.element.remove();
    expect(document.activeElement).toBe(document.body);
    key(document.body, "b");
    // Keys in a field of the page's own are that field's.
    const field = document.body.appendChild(document.createElement("input"));
    field.focus();
    key(field, "c");
    field.remove();
    key(document.body, "d");
    expect(screen.takeTyping()?.text).toBe("abd");
    // Taken: the keys that follow are the editor's.
    const late = new KeyboardEvent("keydown", { key: "e", bubbles: true, cancelable: true });
    document.body.dispatchEvent(late);
    expect(late.defaultPrevented).toBe(false);
  });

  it("keeps no keys once released, when the note went before its editor came", () => {
    const screen = createFirstScreen("# Plans\n\nText.\n");
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    screen.element.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, clientX: 5, clientY: 5 }));
    screen.element.remove();
    screen.release();
    const key = new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true });
    document.body.dispatchEvent(key);
    expect(key.defaultPrevented).toBe(false);
  });

  // [file text, block clicked, character clicked in it, typed, the file text with it put in as source]
  it.each([
    ["a heading's middle", "# Plans\n\nText.\n", 0, 2, "an", "# Planans\n\nText.\n"],
    ["a paragraph's start, with a break", "# Plans\n\nText.\n\nMore.\n", 1, 0, "A\nB", "# Plans\n\nA\n\nBText.\n\nMore.\n"],
    ["after front matter and a byte-order mark, in CRLF", "\uFEFF---\r\na: 1\r\n---\r\n  ##  Next  \r\n\r\n Line.\r\n\r\nx\r\n", 1, 5, "\n!", "\uFEFF---\r\na: 1\r\n---\r\n  ##  Next  \r\n\r\n Line.\r\n\r\n!\r\n\r\nx\r\n"],
    ["an offset past the block's end counts at its end", "# Plans\n\nText.\n", 0, 99, "!", "# Plans!\n\nText.\n"],
  ])("puts typing on %s into the source", (_name, file, block, offset, typed, expected) => {
    expect(putTyped(file, file, block, offset, typed)).toBe(expected);
  });

  it("puts typing at the end of a text changed since it was drawn, as its own paragraph", () => {
    expect(putTyped("# Plans\n\nText.\n", "# Other\n\nText.\n\n", 0, 2, "Hi")).toBe("# Other\n\nText.\n\nHi\n");
    expect(putTyped("# Plans\r\n\r\nText.\r\n", "", 0, 2, "Hi")).toBe("Hi\n");
  });

  /** Draws `drawn`, clicks the character `offset` of its block `block`, types `typed` and puts that into `file`. */
  function putTyped(drawn: string, file: string, block: number, offset: number, typed: string): string {
    const original = document.caretRangeFromPoint;
    const screen = createFirstScreen(drawn);
    if (!screen) throw new Error("nothing drawn");
    document.body.append(screen.element);
    const target = screen.element.querySelectorAll(".ProseMirror > *")[block];
    if (!target?.firstChild) throw new Error("no such block");
    document.caretRangeFromPoint = () => {
      const range = document.createRange();
      range.setStart(target.firstChild!, Math.min(offset, target.textContent?.length ?? 0));
      return range;
    };
    try {
      target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
      for (const key of typed) target.dispatchEvent(new KeyboardEvent("keydown", { key: key === "\n" ? "Enter" : key, bubbles: true, cancelable: true }));
      const typing = screen.takeTyping();
      if (!typing) throw new Error("nothing typed");
      return screen.typedIntoSource(file, typing);
    } finally {
      document.caretRangeFromPoint = original;
      screen.element.remove();
    }
  }
});

/** The event as if its input had been pressed at `at` on the page's clock (the engine gives the input's own time). */
function pressedAt<E extends Event>(event: E, at: number): E {
  Object.defineProperty(event, "timeStamp", { value: at });
  return event;
}
