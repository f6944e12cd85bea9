// @vitest-environment jsdom
/**
 * Copying a whole note, short or long, drawn or not: the clipboard holds
 * the note's own bytes, a paste of it into an empty note writes exactly
 * those bytes, and a cut of it with a paste back gives the file again.
 * Over installed READMEs joined into long notes.
 */
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { AllSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import type { OpeningOptions } from "./opening";
import { realMarkdownNotes } from "./realnotes";
import { fakeClipboard, fireClipboardEvent, mountEditor, stubEditorPage, unmountEditors } from "./testkit";

beforeAll(stubEditorPage);
afterEach(unmountEditors);

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");

/** Installed READMEs one after the other, up to about `size` characters. */
function joinedReadmes(size: number, skip = 0): string {
  const texts: string[] = [];
  let length = 0;
  for (const note of realMarkdownNotes(nodeModules).slice(skip)) {
    const body = splitNoteText(note.text).body.replace(/\r\n?/g, "\n").trimEnd();
    texts.push(body);
    length += body.length;
    if (length > size) break;
  }
  return `${texts.join("\n\n")}\n`;
}

/** The text a copy of the whole body gives: from its first line that is not blank to the end of its last such line. */
const wholeCopy = (body: string) => body.replace(/^(?:[ \t]*\n)*/, "").replace(/(?:\n[ \t]*)*$/, "");

function copy(view: EditorView, type: "copy" | "cut" = "copy"): DataTransfer & { readonly data: Record<string, string> } {
  const board = fakeClipboard();
  fireClipboardEvent(view, type, board);
  return board;
}

/** What an empty note holds on disk after `board` is pasted into it. */
async function pastedIntoEmptyNote(board: DataTransfer): Promise<string> {
  const target = await mountEditor("");
  fireClipboardEvent(target.view, "paste", board);
  return target.controller.getMarkdown();
}

const ctrlEnd = (view: EditorView) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));

const NOTES: ReadonlyArray<readonly [string, () => string, OpeningOptions | undefined]> = [
  ["a short README", () => joinedReadmes(6_000), undefined],
  ["READMEs joined, 300 KB", () => joinedReadmes(300_000, 40), undefined],
  // A note past the read-ahead bound is read only where it is drawn: the copy reads none of the rest.
  ["READMEs joined, read only where drawn", () => joinedReadmes(200_000, 90), { readAheadLength: 64 * 1024 }],
];

describe("whole blocks copied give the note's own bytes", { timeout: 240_000 }, () => {
  it.each(NOTES)("%s: Ctrl+A copies the body, and a paste of it into an empty note writes it", async (_name, make, opening) => {
    const body = make();
    const source = await mountEditor(body, opening ? { opening } : {});
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    const board = copy(source.view);
    expect(board.getData("text/plain")).toBe(wholeCopy(body));
    expect(board.getData("text/markdown")).toBe(wholeCopy(body));
    expect(await pastedIntoEmptyNote(board)).toBe(wholeCopy(body));
    // The same once the end is drawn and the middle is not.
    ctrlEnd(source.view);
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    expect(copy(source.view).getData("text/plain")).toBe(wholeCopy(body));
  });

  it.each(NOTES)("%s: Ctrl+A and Ctrl+X with the middle undrawn empties the note, and a paste gives the file back", async (_name, make, opening) => {
    const body = make();
    const source = await mountEditor(body, opening ? { opening } : {});
    ctrlEnd(source.view);
    source.view.dispatch(source.view.state.tr.setSelection(new AllSelection(source.view.state.doc)));
    const board = copy(source.view, "cut");
    expect(board.getData("text/plain")).toBe(wholeCopy(body));
    expect(source.controller.getMarkdown().trim()).toBe("");
    fireClipboardEvent(source.view, "paste", board);
    expect(source.controller.getMarkdown()).toBe(body);
  });
});

describe("a long Markdown text pasted with no HTML", { timeout: 120_000 }, () => {
  it("writes the text's own bytes, as from source mode", async () => {
    const text = joinedReadmes(150_000, 20);
    const board = fakeClipboard();
    board.setData("text/plain", `\n${text.replace(/\n/g, "\r\n")}`);
    expect(await pastedIntoEmptyNote(board)).toBe(wholeCopy(text));
  });
});
