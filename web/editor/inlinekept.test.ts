// @vitest-environment jsdom
/**
 * The file's own inline forms under editing: a letter typed elsewhere in
 * a block that holds a form the serialiser writes otherwise (a heading's
 * closing hashes, single tildes, a link title in single quotes, padding
 * in a code span, a character written by two references) changes only
 * that letter on disk, and the file reads back as the editor shows it.
 */
import { join } from "node:path";
import { TextSelection } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";
import { createDialectPipeline, mountEditor, positionOfText, stubEditorPage, unmountEditors, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubEditorPage();
  pipeline = await createDialectPipeline();
});
afterAll(() => pipeline.destroy());
afterEach(unmountEditors);

function typeAfter(view: EditorView, text: string, typed: string): void {
  const at = positionOfText(view.state.doc, text);
  if (at === undefined) throw new Error(`no "${text}" in the note`);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at + text.length)).insertText(typed));
}

// Each: the block as the file writes it, the word typed after, and the block as it should be on disk.
const FORMS: ReadonlyArray<readonly [string, string, string, string]> = [
  ["a heading's closing hashes", "## Title here ##", "Title", "## TitleQ here ##"],
  ["closing hashes after a word typed at the end", "### Notes ###", "Notes", "### NotesQ ###"],
  ["single tildes", "Some ~struck~ words.", "words", "Some ~struck~ wordsQ."],
  [
    "a link title in single quotes",
    "See [the site](https://example.org 'The site') now.",
    "now",
    "See [the site](https://example.org 'The site') nowQ.",
  ],
  [
    "a link title in parentheses",
    "See [the site](https://example.org (The site)) now.",
    "See",
    "SeeQ [the site](https://example.org (The site)) now.",
  ],
  ["padding in a code span", "Write `` a`b `` here.", "here", "Write `` a`b `` hereQ."],
  ["one character by two references", "One &mdash; two &#8212; three.", "three", "One &mdash; two &#8212; threeQ."],
  [
    "several forms in a list item",
    "- A [link](/x 'T') and ~gone~ and `` `x` ``\n- second item",
    "and",
    "- A [link](/x 'T') andQ ~gone~ and `` `x` ``\n- second item",
  ],
];

describe("a letter typed in a block holding the file's own inline forms", () => {
  it.each(FORMS)("changes only that letter beside %s", async (_name, block, word, expected) => {
    const note = `# Note\n\nBefore.\n\n${block}\n\nAfter.\n`;
    const { view, controller } = await mountEditor(note);
    typeAfter(view, word, "Q");
    const written = controller.getMarkdown();
    expect(written).toBe(`# Note\n\nBefore.\n\n${expected}\n\nAfter.\n`);
    expect(pipeline.parse(splitNoteText(written).body).textContent).toBe(view.state.doc.textContent);
  });
});

describe("a deletion in a block holding the file's own inline forms", () => {
  const note = "Intro.\n\n## Some ~struck~ and [link](/x 'T') words ##\n\nAfter.\n";
  const cut = (view: EditorView, text: string) => {
    const at = positionOfText(view.state.doc, text);
    if (at === undefined) throw new Error(`no "${text}" in the note`);
    view.dispatch(view.state.tr.delete(at, at + text.length));
  };

  it("keeps the forms it did not reach", async () => {
    const { view, controller } = await mountEditor(note);
    cut(view, " words");
    expect(controller.getMarkdown()).toBe("Intro.\n\n## Some ~struck~ and [link](/x 'T') ##\n\nAfter.\n");
  });

  it("writes the block so that it reads as shown where it takes a form away", async () => {
    const { view, controller } = await mountEditor(note);
    cut(view, "struck");
    const written = controller.getMarkdown();
    expect(pipeline.parse(splitNoteText(written).body).textContent).toBe(view.state.doc.textContent);
    expect(written).toContain("[link](/x 'T') words ##");
  });
});

const nodeModules = join(import.meta.dirname, "..", "..", "node_modules");
const SAMPLE = Number(process.env.INLINE_NOTES ?? 30);

// Lines holding a form the serialiser writes otherwise than the file.
const FORM_LINE_RES: readonly RegExp[] = [
  /^ {0,3}#{1,6} .*[^\s#\\] +#+[ \t]*$/,
  /(?<![~\\])~[^\s~](?:[^~\n]*[^\s~])?~(?!~)/,
  /\]\([^\s)]+ +(?:'[^'\n]*'|\([^)\n]*\))\)/,
  /(`+) [^`\n]*[^ `\n][^`\n]* \1(?!`)/,
  /&(?:#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);/,
];
// A plain word between spaces: a letter typed against a delimiter run can make it read otherwise.
const WORD_RE = /(?<=^|\s)[A-Za-z]{4,}(?=$|\s|[.,;:!?](?:\s|$))/g;

/** Where `after` is `before` with `typed` put in at one place, that place; -1 otherwise. */
function insertedAt(before: string, after: string, typed: string): number {
  if (after.length !== before.length + typed.length) return -1;
  let prefix = 0;
  while (prefix < before.length && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  for (let at = Math.max(0, prefix - typed.length); at <= prefix; at++) {
    if (after.slice(at, at + typed.length) === typed && after.slice(0, at) + after.slice(at + typed.length) === before) return at;
  }
  return -1;
}

describe("letters typed beside the inline forms of real notes", () => {
  const holdsForm = (line: string) => FORM_LINE_RES.some((re) => re.test(line));
  const all = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter((note) => note.text.split("\n").some(holdsForm));
  const notes = SAMPLE === 0 ? all : all.filter((_note, k) => k % Math.max(1, Math.floor(all.length / SAMPLE)) === 0);

  it("change only the typed bytes and read back as shown", async () => {
    expect(notes.length).toBeGreaterThan(10);
    const faults: string[] = [];
    let tried = 0;
    for (const note of notes) {
      const { view, controller } = await mountEditor(note.text, {
        whole: true,
      });
      const random = seededRandom(note.text.length);
      const shown = view.state.doc.textContent;
      // Notes the page reads whole otherwise than in pieces are another matter.
      const readsAsShown = (text: string) => pipeline.parse(splitNoteText(text).body).textContent === view.state.doc.textContent;
      if (!readsAsShown(controller.getMarkdown())) {
        await unmountEditors();
        continue;
      }
      // A word of its own on a line holding a form, once in the file and once in what is shown; not
      // in a table, whose columns the writer pads anew as a cell widens where the note pads them.
      const words = note.text
        .split("\n")
        .filter((line) => holdsForm(line) && !line.includes("|"))
        .flatMap((line) => [...line.matchAll(WORD_RE)].map((match) => match[0]))
        .filter((word) => note.text.split(word).length === 2 && shown.split(word).length === 2);
      for (let n = 0; n < 3 && words.length > 0; n++) {
        const word = words.splice(Math.floor(random() * words.length), 1)[0] ?? "";
        const at = positionOfText(view.state.doc, word);
        if (at === undefined) continue;
        const before = controller.getMarkdown();
        const typed = `Zq${n}`;
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)).insertText(typed));
        const after = controller.getMarkdown();
        // Where the serialiser's own writing of the note loses what is shown, no keeping mends that.
        if (!readsAsShown(pipeline.serialize(view.state.doc))) continue;
        tried++;
        const where = `${note.name}: ${typed} before "${word}"`;
        if (insertedAt(before, after, typed) === -1) faults.push(`${where}: more than the typed bytes changed`);
        if (!readsAsShown(after)) faults.push(`${where}: the file reads otherwise than shown`);
      }
      await unmountEditors();
      if (faults.length > 0) break;
    }
    expect(tried).toBeGreaterThan(20);
    expect(faults).toEqual([]);
  }, 120_000);
});
