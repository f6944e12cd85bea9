// @vitest-environment jsdom
/**
 * Moving Markdown within notes: whole blocks cut and pasted back where they
 * were give the file's bytes again, and whole blocks copied into another
 * place (of the same note or another) go there as the note wrote them,
 * over real notes; a part of a block and what comes from outside are
 * pasted as the kit pastes them.
 */
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { diffArrays } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Selection, TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { SOURCE_ATTRIBUTE } from "./copymarkdown";
import { realMarkdownNotes, seededRandom, systemDocNotes, type RealNote } from "./realnotes";
import { fakeClipboard, fireClipboardEvent, mountEditor, stubEditorPage, unmountEditors } from "./testkit";

beforeAll(stubEditorPage);

afterEach(unmountEditors);

const mount = (value: string) => mountEditor(value, { whole: true });

/** Whether the clipboard names the note's own text of what was copied. */
const carriesSource = (data: DataTransfer) => data.getData("text/html").includes(SOURCE_ATTRIBUTE);

/** Where the top-level block `index` starts and ends. */
function blockBounds(doc: ProseNode, index: number): { start: number; end: number } {
  let start = 0;
  for (let k = 0; k < index; k++) start += doc.child(k).nodeSize;
  return { start, end: start + doc.child(index).nodeSize };
}

/** A text selection from the first caret place in block `first` to the last in block `last`. */
function selectBlocks(view: EditorView, first: number, last: number): boolean {
  const { doc } = view.state;
  const from = Selection.findFrom(doc.resolve(blockBounds(doc, first).start), 1, true);
  const to = Selection.findFrom(doc.resolve(blockBounds(doc, last).end), -1, true);
  if (!from || !to || from.from >= to.to) return false;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, from.from, to.to)));
  return true;
}

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");

/** A seeded sample of installed READMEs and change logs, short enough for a mounted editor each. */
function sampleNotes(count: number, seed: number): RealNote[] {
  const notes = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((note) => note.text.length < 40_000);
  const random = seededRandom(seed);
  const picked: RealNote[] = [];
  while (picked.length < count && notes.length > 0) picked.push(...notes.splice(Math.floor(random() * notes.length), 1));
  return picked;
}

const NOTE = [
  "# Tools",
  "",
  "- one",
  "- two",
  "",
  "1.  first",
  "2.  second",
  "",
  "---",
  "",
  "``` javascript",
  "let a = 1;",
  "```",
  "",
  "*1: a footnote-like line",
  "",
  "[a]: https://example.com/a",
  "[b]: https://example.com/b",
  "",
  "End with [a] and [b].",
  "",
  "Last.",
  "",
].join("\n");

describe("whole blocks moved within notes keep the note's own text", () => {
  it("gives the file's bytes back after a cut pasted where it was, with the restyled forms all in it", async () => {
    const { controller, view } = await mount(NOTE);
    expect(selectBlocks(view, 1, view.state.doc.childCount - 1)).toBe(true);
    const data = fakeClipboard();
    fireClipboardEvent(view, "cut", data);
    expect(data.getData("text/plain")).toBe(NOTE.slice(NOTE.indexOf("- one"), -1));
    expect(controller.getMarkdown()).not.toContain("- one");
    fireClipboardEvent(view, "paste", data);
    expect(controller.getMarkdown()).toBe(NOTE);
    // An edit of a pasted block writes that block anew, and only that one.
    const heading = view.state.doc.child(0);
    view.dispatch(view.state.tr.insertText("!", heading.nodeSize - 1));
    expect(controller.getMarkdown()).toBe(NOTE.replace("# Tools", "# Tools!"));
  });

  it("pastes a copy into another note as the first note wrote it", async () => {
    const source = await mount(NOTE);
    selectBlocks(source.view, 1, 4);
    const data = fakeClipboard();
    fireClipboardEvent(source.view, "copy", data);
    expect(carriesSource(data)).toBe(true);
    const target = await mount("Before.\n\nAfter.\n");
    // The caret at the end of the first paragraph: the blocks go after it.
    target.view.dispatch(target.view.state.tr.setSelection(TextSelection.create(target.view.state.doc, 8)));
    fireClipboardEvent(target.view, "paste", data);
    expect(target.controller.getMarkdown()).toBe(`Before.\n\n${NOTE.slice(NOTE.indexOf("- one"), NOTE.indexOf("\n\n*1:"))}\n\nAfter.\n`);
  });

  it("leaves a part of a block, and a clipboard from elsewhere, to the kit", async () => {
    const { controller, view } = await mount(NOTE);
    const data = fakeClipboard();
    const inside = blockBounds(view.state.doc, 0).start + 3;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, inside, inside + 2)));
    fireClipboardEvent(view, "copy", data);
    expect(carriesSource(data)).toBe(false);
    expect(data.getData("text/plain")).toBe("ol");
    // HTML naming a text that does not read as what it says is pasted as its HTML.
    const at = blockBounds(view.state.doc, view.state.doc.childCount - 1).start + 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
    data.setData("text/html", `<p ${SOURCE_ATTRIBUTE}="* other" data-tarnel-written="- one">shown</p>`);
    fireClipboardEvent(view, "paste", data);
    expect(controller.getMarkdown()).toBe(NOTE.replace("Last.", "shownLast."));
  });
});

describe("over real notes", () => {
  const notes = sampleNotes(Number(process.env.PASTE_NOTES ?? 40), 7);

  it.each(notes.map((note) => [note.name, note] as const))("%s: cut and paste back gives the bytes, a copy goes in as written", async (_name, note) => {
    const random = seededRandom(note.text.length);
    const { controller, view } = await mount(note.text);
    const count = view.state.doc.childCount;
    if (count < 3) return;
    const first = Math.floor(random() * (count - 1));
    const last = Math.min(count - 1, first + Math.floor(random() * Math.min(count - first, 40)));
    if (!selectBlocks(view, first, last)) return;
    const data = fakeClipboard();
    fireClipboardEvent(view, "cut", data);
    const source = data.getData("text/plain");
    if (carriesSource(data)) {
      fireClipboardEvent(view, "paste", data);
      // The file comes back byte for byte.
      expect(controller.getMarkdown()).toBe(note.text);
    } else {
      // Not certain of the note's text: the kit's cut, nothing lost on the way back.
      expect(data.getData("text/plain")).not.toBe("");
      return;
    }

    // The same blocks copied again and pasted after another paragraph: the text there, whole.
    const body = splitNoteText(controller.getMarkdown()).body;
    const { doc } = view.state;
    let target = -1;
    // Not before a list: a pasted list beside one of its kind takes the other marker, or the two would join.
    const isList = (k: number) => k < doc.childCount && /list/.test(doc.child(k).type.name);
    for (let k = 0; k < doc.childCount; k++) if (doc.child(k).type.name === "paragraph" && doc.child(k).content.size > 0 && (k < first || k > last) && !isList(k + 1)) target = k;
    if (target === -1) return;
    const caret = blockBounds(doc, target).end - 1;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, caret)));
    fireClipboardEvent(view, "paste", data);
    const written = splitNoteText(controller.getMarkdown()).body;
    // Only lines added, and they are the copied text's, blank lines between blocks aside.
    // Where the copy does not read here as it did there, the kit pastes it (its own forms).
    if (written.split(source).length - 1 < 2) return;
    const changes = diffArrays(body.split("\n"), written.split("\n"));
    expect(changes.filter((change) => change.removed && change.value.some((line) => line.trim() !== ""))).toEqual([]);
    const added = changes.filter((change) => change.added).flatMap((change) => change.value);
    const nonBlank = (lines: readonly string[]) => lines.filter((line) => line.trim() !== "").sort();
    expect(nonBlank(added)).toEqual(nonBlank(source.split("\n")));
  });
});
