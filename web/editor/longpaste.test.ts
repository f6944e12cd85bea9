// @vitest-environment jsdom
/**
 * Long pastes: what lands in the note is what a paste of the same text
 * always gave, while only its ends are drawn at once; undo takes it back
 * whole; hostile shapes are pasted in bounded time.
 */
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { undo } from "@milkdown/kit/prose/history";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { UNDRAWN } from "./opening";
import { fakeClipboard, fireClipboardEvent, mountEditor, stubEditorPage, unmountEditors } from "./testkit";
// @ts-expect-error a plain script module shared with the real-app tests
import { longNote } from "../../e2e/lib/long-note.mjs";

beforeAll(stubEditorPage);
afterEach(unmountEditors);

const START = "# Start\n\nA small note.\n";

/** The note with the caret at its end, and `data` pasted there; its last text reported. */
async function pasteAtEnd(data: Record<string, string>, start = START) {
  const mounted = await mountEditor(start);
  const { view } = mounted;
  view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
  const board = fakeClipboard();
  for (const [type, value] of Object.entries(data)) board.setData(type, value);
  fireClipboardEvent(view, "paste", board);
  let seen = mounted.changes.length;
  /** The next text reported. */
  const written = async () => {
    for (let waited = 0; mounted.changes.length === seen && waited < 5000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
    seen = mounted.changes.length;
    return mounted.changes[seen - 1] ?? "";
  };
  return { ...mounted, written };
}

const undrawnCount = (view: EditorView) => {
  let count = 0;
  view.state.doc.descendants((node) => {
    if (node.type.name === UNDRAWN) count++;
    return node.type.name !== UNDRAWN;
  });
  return count;
};

const escaped = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;");
/** Markdown blocks as another program's HTML: headings, and paragraphs of the rest. */
const asHtml = (markdown: string) =>
  markdown
    .split("\n\n")
    .map((block) => {
      const heading = /^(#{1,6}) (.*)$/.exec(block);
      return heading ? `<h${heading[1]!.length}>${escaped(heading[2]!)}</h${heading[1]!.length}>` : `<p>${escaped(block)}</p>`;
    })
    .join("");

describe("a long paste", () => {
  const text = longNote(200_000) as string;

  it("of plain Markdown lands as its bytes after the note, only its ends drawn, and undo takes it back whole", async () => {
    const pasted = await pasteAtEnd({ "text/plain": text });
    const { view } = pasted;
    expect(undrawnCount(view)).toBeGreaterThan(0);
    expect(view.dom.querySelectorAll("h2").length).toBeLessThan(40);
    expect(await pasted.written()).toBe(`${START}\n${text}`);
    expect(pasted.controller.getMarkdown()).toBe(`${START}\n${text}`);
    undo(view.state, view.dispatch);
    expect(await pasted.written()).toBe(START);
  });

  it("of HTML keeps every block, in turn, with the caret after the last", async () => {
    const pasted = await pasteAtEnd({ "text/html": asHtml(text), "text/plain": text });
    const { view } = pasted;
    expect(undrawnCount(view)).toBeGreaterThan(0);
    view.dispatch(view.state.tr.insertText("!"));
    const written = await pasted.written();
    expect(written).toBe(pasted.controller.getMarkdown());
    const headings = [...text.matchAll(/^## (.*)$/gm)].map((match) => match[1]!);
    let at = 0;
    for (const heading of headings) {
      at = written.indexOf(`## ${heading}\n`, at);
      expect(at, heading).toBeGreaterThan(0);
    }
    expect(written.trimEnd().endsWith("after everything else.!")).toBe(true);
  });
});

describe("a hostile paste", () => {
  const deepList = Array.from({ length: 2000 }, (_, depth) => `${"  ".repeat(depth)}- level ${depth}`).join("\n");
  it.each([
    ["one line of 300 KB", `${"word ".repeat(60_000)}end.`, "end."],
    ["a list 2,000 levels deep", deepList, "level 1999"],
    ["40,000 quote markers", `${"> ".repeat(40_000)}deep words`, "deep words"],
  ])("of %s lands whole without a stack overflow", async (_name, text, last) => {
    const started = performance.now();
    const pasted = await pasteAtEnd({ "text/plain": text });
    const written = await pasted.written();
    expect(written.slice(0, START.length)).toBe(START);
    expect(written).toContain(last);
    expect(pasted.errors).toEqual([]);
    // Loose: a paste that grew with the square of its depth or line took minutes.
    expect(performance.now() - started).toBeLessThan(60_000);
  });
});
