// @vitest-environment jsdom
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import { editorViewCtx, remarkCtx, serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { splitNoteText } from "../model/envelope";
import { equalEnds } from "../model/text";
import { EditorState, Selection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import { definedReferenceLabels, readingAsPieceOf } from "./opaque";
import { caretKeptThrough, createOpenedNoteCache, openNoteProgressively, PARTS_IN_GROUP, UNDRAWN, UNDRAWN_CLASS as UNDRAWN_CLASS_NAME, type OpeningOptions } from "./opening";
import { headingByFragment, headingByText } from "./headings";
import { isTooHardToRead } from "./nesting";
import { holdsNoBlock, notePieces, notePiecesInside, PIECE_LENGTH } from "./pieces";
import type { Root } from "mdast";
import { canSplit } from "@milkdown/kit/prose/transform";
import { answerTokenizeRequest, KIT_BLOCK_CONTAINER_TYPES, readMarkdown, withoutPositions } from "./reading";
import { tokenizeMarkdown, treeOfText, treesOfAnswer } from "./tokenizer";
import { createTokenizerPool, type Tokenize, type TokenizerWorkerPort } from "./tokenizer-pool";
import { createDialectBuilder, createDialectPipeline, fakeClipboard, fireClipboardEvent, positionOfText, type DialectPipeline, stubIntersectionObserver } from "./testkit";
import { writeBackSerialization } from "./writeback";
import { createChangeReports } from "./changereports";
import { generatedOutline, generatedQuote, realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";
import * as parserStateModule from "@milkdown/kit/transformer";
import { blockContainerTypes } from "@milkdown/kit/preset/commonmark";
import type { Ctx, MilkdownPlugin } from "@milkdown/kit/ctx";
import { $prose } from "@milkdown/kit/utils";
import { copyAsMarkdownPlugin } from "./copymarkdown";
import { runEditorCommand, type EditorCommandType } from "./commands";

/** A tree as a worker answers it: its JSON text, without positions. */
const treeText = (tree: Root): string => JSON.stringify(withoutPositions(tree));

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubIntersectionObserver();
  // The drawn caret places itself by the layout, which jsdom does not have.
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

/** The body parsed piece by piece as the opening reads the pieces, every piece's blocks in turn. */
function parsedInPieces(body: string): ProseNode {
  const blocks: ProseNode[] = [];
  const labels = definedReferenceLabels(body);
  notePieces(body, 1).forEach((piece, index) => {
    if (index > 0 && holdsNoBlock(piece)) return;
    readingAsPieceOf(labels, () => pipeline.parse(piece)).forEach((block) => blocks.push(block));
  });
  return pipeline.schema.topNodeType.create(null, blocks);
}

/** Whether the body, cut wherever it may be, reads into the whole body's document and writes the same text. */
function readsAsWhole(body: string): boolean {
  const whole = pipeline.parse(body);
  const inPieces = parsedInPieces(body);
  return inPieces.eq(whole) && pipeline.serialize(inPieces) === pipeline.serialize(whole);
}

/** A long note of ordinary constructs, with every kind of block a cut must not break. */
function generatedNote(sections: number, seed = 1): string {
  let state = seed;
  const random = () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  const parts: string[] = ["# Generated", ""];
  const kinds = [
    (n: number) => `Paragraph ${n} about @date(2024-05-0${(n % 9) + 1}) and [[Note ${n}]] with #tag${n % 7}.\nIts second line ${n}.\n`,
    (n: number) => `- loose item ${n}\n\n- second loose item\n\n  continued inside it\n`,
    (n: number) => `1. first\n2. second\n\n3. third of list ${n}\n`,
    (n: number) => "```js\nconst a = 1;\n\n\nconst b = " + n + ";\n```\n",
    (n: number) => `~~~\nno close for a while\n\nstill code ${n}\n~~~\n`,
    (n: number) => `$$\nx^${n}\n\ny\n$$\n`,
    (n: number) => `    indented code ${n}\n\n    more indented code\n`,
    (n: number) => `> [!note] Callout ${n}\n> body\n\n> another quote\n`,
    (n: number) => `<!--\ncomment ${n}\n\nstill the comment\n-->\n`,
    (n: number) => `<div>\n\`\`\`\n</div>\n\nafter the div ${n}\n`,
    (n: number) => `| a | b |\n| - | - |\n| ${n} | x |\n`,
    (n: number) => `- [ ] task ${n}\n- [x] done\n\n  - nested after a blank\n`,
    (n: number) => `Setext ${n}\n===\n\n***\n`,
    (n: number) => `Footnote use[^f${n}].\n\n[^f${n}]: The note\n\n    with an indented paragraph\n`,
    (n: number) => `A [full][ref${n}] reference.\n\n[ref${n}]: https://example.com/${n}\n`,
    (n: number) => `Brackets written plainly: [skip ci] in build ${n}, Font[wght].ttf.\n`,
  ];
  for (let n = 0; n < sections; n++) {
    const kind = kinds[Math.floor(random() * kinds.length)] ?? kinds[0];
    parts.push(kind?.(n) ?? "", "");
  }
  return parts.join("\n");
}

const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
const fixtureBodies = readdirSync(fixtureDir).map(
  (name) => [name, splitNoteText(readFileSync(join(fixtureDir, name), "utf8")).body] as const,
);

describe("note pieces", { timeout: 120_000 }, () => {
  it("give back the body when joined, and cut where a block can only start", () => {
    const body = generatedNote(300);
    const pieces = notePieces(body, 1);
    expect(pieces.join("")).toBe(body);
    expect(pieces.length).toBeGreaterThan(100);
    // A long run of blank lines may be cut too, before a block.
    for (const piece of pieces.slice(1)) expect(piece.replace(/^(?:[ \t]*\n)+/, "")).not.toMatch(/^(?:\s|<|\[|[-+*](?:\s|$)|[0-9]+[.)](?:\s|$))/);
  });

  it.each([
    ["a fence with blank lines", "text\n\n```\ncode\n\nnot a block\n```\n\nafter\n", ["text\n\n", "```\ncode\n\nnot a block\n```\n\n", "after\n"]],
    ["an unclosed fence", "text\n\n~~~\ncode\n\nrest\n", ["text\n\n", "~~~\ncode\n\nrest\n"]],
    ["a comment", "a\n\n<!--\n\nb\n-->\n\nc\n", ["a\n\n<!--\n\nb\n-->\n\n", "c\n"]],
    ["a loose list", "- a\n\n- b\n\nc\n", ["- a\n\n- b\n\n", "c\n"]],
    // Only the reader resolves these: the label escapes a bracket, or crosses a line.
    ["a reference with an escaped bracket and its definition", "[a\\]b]\n\ntext\n\n[a\\]b]: /u\n\nb\n", ["[a\\]b]\n\ntext\n\n[a\\]b]: /u\n\n", "b\n"]],
    ["a reference and its definition over two lines", "x [Foo bar]\n\ntext\n\n[Foo\n  bar]: /u\n\nb\n", ["x [Foo bar]\n\ntext\n\n[Foo\n  bar]: /u\n\n", "b\n"]],
    // Definitions the dialect does not keep as blocks read into nothing: never a piece of their own.
    ["a definition over two lines", "a\n\n[Foo\n  bar]: /u\n\nb\n", ["a\n\n[Foo\n  bar]: /u\n\n", "b\n"]],
    ["a definition with an escaped bracket first", "[a\\]b]: /u\n\nb\n\nc\n", ["[a\\]b]: /u\n\nb\n\n", "c\n"]],
    ["lines that end in carriage returns", "a\r\n\r\n```\r\nx\r\n\r\n```\r\n\r\nb\r\n", ["a\r\n\r\n", "```\r\nx\r\n\r\n```\r\n\r\n", "b\r\n"]],
    [
      "a reference and its definition together",
      "a\n\n[D]\n\ntext\n\n> [d]: /url\n\nb\n",
      ["a\n\n[D]\n\ntext\n\n> [d]: /url\n\n", "b\n"],
    ],
  ])("keep %s whole", (_name, body, expected) => {
    expect(notePieces(body, 1)).toEqual(expected);
  });

  it("cut a long change log whose headings use the definitions at its end into short pieces", () => {
    const entries = Array.from({ length: 2000 }, (_, n) => `## [1.0.${n}] - 2024-05-01\n\n- Fixed the thing number ${n}.\n`);
    const definitions = Array.from({ length: 2000 }, (_, n) => `[1.0.${n}]: https://example.com/compare/1.0.${n}`);
    const pieces = notePieces(`${entries.join("\n")}\n${definitions.join("\n")}\n`);
    expect(pieces.length).toBeGreaterThan(30);
    expect(Math.max(...pieces.slice(0, -1).map((piece) => piece.length))).toBeLessThan(2 * PIECE_LENGTH);
  });

  it("parse into the whole body's blocks: every CommonMark example, cut wherever it may be", () => {
    const differing = commonMarkExamples
      .filter((example) => !readsAsWhole(example.markdown))
      .map((example) => example.number);
    expect(differing).toEqual([]);
  });

  it.each([
    ["a fence on a list item's line, the item ended by a paragraph", "- ```js\n  code\n\nb\n\n```\nx\n\ny\n```\n"],
    ["a fence inside a list item, left unclosed", "- a\n\n  ```\n  code\nb\n\npara\n\n```\nx\n\ny\n```\n"],
    ["display math on a list item's line", "- $$\n  a\n\nb\n\n$$\nx\n\ny\n$$\n"],
    ["a comment on a list item's line", "- <!--\n\nb\n\n-->\n\nc\n"],
    ["a fence in a quote", "> ```\n> a\n\nb\n\n```\nc\n\nd\n```\n"],
    // Inside a fence in an item, only the item's own indentation is taken off: the rest is the fence's text.
    ["a quote marker in a list item's fence", "1. ```\n   > ```\n\n# h\n"],
    ["a fence line indented deeper in a list item's fence", "- ```\n      ```\n\nb\n\n```\n\nc\n"],
    // A line indented less than the item's text ends the item, and the fence it opens runs on outside.
    ["a fence line indented less than the item's text", "1. ```\n  ```\nfoo\n\nbar\n\n```\n"],
    ["a definition that reads into no block, before a paragraph", "[a\\]b]: /u\n\nb\n"],
  ])("parse into the whole body's blocks: %s", (_name, body) => {
    expect(readsAsWhole(body)).toBe(true);
  });

  // What a block records of the note's definitions is the whole note's, also in a piece without them.
  it.each([
    ["brackets written plainly before a footnote's definition", "x [d] y\n\ntext\n\n[^f]: note\n"],
    ["brackets written plainly after a definition", "[d]: /u\n\ntext\n\nFont[wght].ttf\n"],
    ["a shortcut to a label only the note's definition lines define", "x [a\\] y\n\ntext\n\n[a\\]: /u\n"],
    // Blocks the dialect keeps as source by their text alone, and links with their own address, need not
    // be read with the definitions.
    ["a change log's headings before the definitions they use", "## [1.0.1]\n\n- fix\n\n## [1.0.0]\n\n- first\n\n[1.0.1]: https://x/1\n[1.0.0]: https://x/0\n"],
    ["a link with its own address named like a definition", "Get [npm](https://npmjs.com) and [![npm](i.svg)](u)\n\ntext\n\n[npm]: https://x\n"],
  ])("parse into the whole body's blocks, cut apart: %s", (_name, body) => {
    expect(notePieces(body, 1).length).toBeGreaterThan(1);
    expect(readsAsWhole(body)).toBe(true);
  });

  it("parse into the whole body's blocks: seeded mixtures of containers and the stretches opened in them", () => {
    const lines = [
      "", "", "", "text", "x [d] y", "- item", "1. item", "* [ ] task", "  - nested", "  cont", "    code", "\t```",
      "```", "  ```", "- ```js", "> ```", "~~~", "   ~~~", "$$", "  $$", "- $$", "> quote", "<div>", "<table>",
      "</table>", "<!--", "- <!--", "-->", "  -->", "[d]: /u", "[d]", "[^f]: note", "# h", "***",
      // Fences and math at other depths and in other containers, and what may stand around them.
      "  - ```", "   > ```", "> - ```", "- > ```", "1. ```", "  1. $$", "\t- item", "> > ```", ">     code", "-     code",
      "1)  ~~~", "   - ```", "- ~~~", "  ~~~", "    ~~~", "      deep", "> $$", "  - [^f]: n", "> [^f]: q", "- <div>",
      "<pre>", "</pre>", "> <!--", "[D]", "> [d]: /u", "+ item", "---", "Title", "===", "lazy line", "| a | b |", "|-|-|",
    ];
    const random = seededRandom(5);
    const pick = () => lines[Math.floor(random() * lines.length)] ?? "";
    const differing: string[] = [];
    for (let n = 0; n < 2500; n++) {
      const eol = n % 2 === 0 ? "\n" : "\r\n";
      const body = `${Array.from({ length: 4 + Math.floor(random() * 24) }, pick).join(eol)}${eol}`;
      if (!readsAsWhole(body)) differing.push(body);
    }
    expect(differing).toEqual([]);
  });

  it("parse into the whole body's blocks: installed READMEs and change logs, cut wherever they may be", () => {
    // A seeded sample keeps the run short (about a hundred texts); another seed reads others.
    const random = seededRandom(39);
    const notes = [...realMarkdownNotes(join(fixtureDir, "../../../node_modules")), ...systemDocNotes()]
      .filter(() => random() < 0.15);
    expect(notes.length).toBeGreaterThan(30);
    const differing = notes
      .map((note) => ({ name: note.name, body: splitNoteText(note.text).body }))
      .filter(({ body }) => !readsAsWhole(body))
      .map(({ name }) => name);
    expect(differing).toEqual([]);
  });

  it.each<readonly [string, string]>([
    ...fixtureBodies,
    ["a generated note", generatedNote(400)],
    ["another generated note", generatedNote(400, 7)],
    ["a generated note written with carriage returns", generatedNote(400, 9).replace(/\n/g, "\r\n")],
    ["the CommonMark examples of each section together", [...new Set(commonMarkExamples.map((e) => e.section))]
      .map((section) => commonMarkExamples.filter((e) => e.section === section).map((e) => e.markdown).join("\n\n"))
      .join("\n\n")],
  ])("parse into the whole body's blocks: %s", (_name, body) => {
    expect(readsAsWhole(body)).toBe(true);
  });
});

interface Opened {
  readonly view: EditorView;
  readonly ctx: Ctx;
  readonly opening: ReturnType<typeof openNoteProgressively>;
  serialize(doc: ProseNode): string;
  destroy(): Promise<void>;
}

/** An editor opened on `body` with the opening; nothing is drawn beyond the first screen but by jumps and copies. */
async function open(body: string, options: OpeningOptions = {}, plugins: readonly MilkdownPlugin[] = []): Promise<Opened> {
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root);
  for (const plugin of plugins) builder.editor.use(plugin);
  const opening = openNoteProgressively(builder.editor, body, { drawNearView: false, ...options });
  await builder.create();
  const ctx = builder.editor.ctx;
  return {
    view: ctx.get(editorViewCtx),
    ctx,
    opening,
    serialize: (doc) => ctx.get(serializerCtx)(doc),
    destroy: async () => {
      await builder.destroy();
      root.remove();
    },
  };
}

/** The document without the empty paragraph the kit keeps at the end to type in. */
function withoutTypingArea(doc: ProseNode): ProseNode {
  const last = doc.lastChild;
  if (last?.type.name !== "paragraph" || last.content.size > 0) return doc;
  return doc.copy(doc.content.cut(0, doc.content.size - last.nodeSize));
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * The file's text as the editor's write-back holds it after each call: the
 * opening's written body reported as the controller reports it.
 */
function writtenFile(fileText: string, opening: Opened["opening"]): () => string {
  const reports = createChangeReports(fileText);
  let body = splitNoteText(fileText).body;
  reports.mounted(body);
  reports.startNotifying();
  return () => {
    const before = body;
    body = opening.writtenBody();
    // Where the opening says the body changed, without the two compared.
    const { head, tail } = equalEnds(before, body);
    const shorter = Math.min(before.length, body.length);
    expect(head + tail <= shorter && before.slice(0, head) === body.slice(0, head) && before.slice(before.length - tail) === body.slice(body.length - tail)).toBe(true);
    expect(head === shorter || before[head] !== body[head]).toBe(true);
    expect(head + tail === shorter || before[before.length - 1 - tail] !== body[body.length - 1 - tail]).toBe(true);
    reports.serialisationReported(body);
    return reports.state.fileText;
  };
}

describe("opening a note progressively", { timeout: 60_000 }, () => {
  const body = generatedNote(600, 3);

  it("shows the first screen first, then the whole note, equal to the whole parse, outside the undo history", async () => {
    const editor = await open(body, { firstScreenLength: 1024 });
    const whole = pipeline.parse(body);
    expect(editor.view.state.doc.textContent.length).toBeLessThan(whole.textContent.length / 4);
    await editor.opening.parsed;
    expect(editor.opening.isShown()).toBe(false);
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(whole.toJSON());
    expect(editor.opening.markdown()).toBe(editor.opening.baseline());
    editor.opening.showAll();
    expect(editor.opening.isShown()).toBe(true);
    const shown = editor.view.state.doc;
    expect(withoutTypingArea(shown).toJSON()).toEqual(whole.toJSON());
    expect(editor.serialize(shown)).toBe(editor.opening.baseline());
    expect(editor.opening.markdown()).toBe(editor.opening.baseline());
    const { undo } = await import("@milkdown/kit/prose/history");
    expect(undo(editor.view.state)).toBe(false);
    await editor.destroy();
  });

  it("keeps edits made while loading and writes back only them, never a part of the note", async () => {
    // A note the serialiser writes exactly as it is, so every line it changes is an edit.
    const body = Array.from({ length: 500 }, (_, n) => `## Part ${n}\n\nParagraph ${n} with [[Note ${n}]].\nIts second line ${n}.\n`).join("\n");
    const editor = await open(body);
    expect(editor.opening.baseline()).toBe(body);
    const fileText = `---\ntitle: x\n---\n${body}`;
    const state = { fileText, envelope: splitNoteText(fileText), baseline: editor.opening.baseline() };
    const line = /Its second line [0-9]+\./.exec(body)?.[0] ?? "";
    const at = positionOfText(editor.view.state.doc, line);
    editor.view.dispatch(editor.view.state.tr.insertText("Edited. ", at));
    expect(editor.opening.isShown()).toBe(false);
    expect(writeBackSerialization(state, editor.opening.markdown()).fileText).toBe(
      fileText.replace(line, `Edited. ${line}`),
    );

    // Typed after the shown part, as after Ctrl+End: it stays after everything the opening adds.
    const { schema } = editor.view.state;
    const typed = schema.node("paragraph", null, [schema.text("Typed at the end.")]);
    editor.view.dispatch(editor.view.state.tr.insert(editor.view.state.doc.content.size, typed));
    const during = editor.opening.markdown();
    await editor.opening.parsed;
    editor.opening.showAll();
    expect(editor.opening.isShown()).toBe(true);
    expect(editor.serialize(editor.view.state.doc)).toBe(during);
    expect(during.startsWith(editor.opening.baseline().replace(line, `Edited. ${line}`))).toBe(true);
    expect(during.endsWith("\n\nTyped at the end.\n")).toBe(true);

    // Undo takes back the last edit and nothing the opening added.
    const { undo } = await import("@milkdown/kit/prose/history");
    undo(editor.view.state, editor.view.dispatch);
    expect(editor.serialize(editor.view.state.doc)).toBe(
      editor.opening.baseline().replace(line, `Edited. ${line}`),
    );
    await editor.destroy();
  });

  it("leaves an opened, unedited note as it is", async () => {
    const editor = await open(body);
    const state = { fileText: body, envelope: splitNoteText(body), baseline: editor.opening.baseline() };
    expect(writeBackSerialization(state, editor.opening.markdown())).toBe(state);
    await editor.destroy();
  });

  it.each<readonly [string, Tokenize, boolean]>([
    // As a worker answers, through the request it is sent.
    [
      "read beside the page",
      (texts, context) => Promise.resolve(treesOfAnswer(answerTokenizeRequest({ id: 1, texts, ...(context ? { context } : {}) }), texts.length) ?? []),
      true,
    ],
    ["read wrongly beside the page", (texts) => Promise.resolve(texts.map(() => treeText(readMarkdown("Wrong.")))), false],
    // Trees without the passes: the check of the first tree must turn them down.
    ["tokenized only beside the page", (texts) => Promise.resolve(texts.map((text) => treeText(tokenizeMarkdown(text)))), false],
    ["answering what is no tree beside the page", (texts) => Promise.resolve(texts.map(() => "[]")), false],
    ["failing beside the page", () => Promise.reject(new Error("no worker")), false],
  ])("gives the whole parse with the pieces %s", async (_name, tokenize, treesUsed) => {
    const editor = await open(body, { tokenize, firstScreenLength: 1024 });
    await editor.opening.parsed;
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(pipeline.parse(body).toJSON());
    expect(editor.opening.reading().tokenizerRefused).toBe(!treesUsed);
    if (treesUsed) expect(editor.opening.reading().fromTokenizer).toBeGreaterThan(10);
    await editor.destroy();
  });

  it("gives the whole parse while the workers are slow, leaves them the reading and releases them once it is done", async () => {
    // Longer than the batches given to the workers at once.
    const long = Array.from({ length: 4000 }, (_, n) => `Paragraph ${n}, with words enough to fill most of a line here.\n`).join("\n");
    let asked = 0;
    const releases: number[] = [];
    const slow = Object.assign(
      (texts: readonly string[]) => {
        asked += texts.length;
        return new Promise<string[]>((resolve) => setTimeout(() => resolve(texts.map((text) => treeText(readMarkdown(text)))), 40));
      },
      { release: () => releases.push(asked) },
    );
    const editor = await open(long, { tokenize: slow, firstScreenLength: 1024 });
    await editor.opening.parsed;
    // Read, the parts not drawn are still their trees' texts: built only for the first, which is checked.
    expect(editor.opening.reading().fromTokenizer).toBeLessThanOrEqual(1);
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(pipeline.parse(long).toJSON());
    // Only the first screen is read on the page: every later piece is built from a worker's tree.
    const { pieces, fromTokenizer } = editor.opening.reading();
    expect(fromTokenizer).toBe(asked);
    expect(pieces - fromTokenizer).toBeLessThanOrEqual(2);
    // Released once, after the last batch was answered.
    expect(releases).toEqual([asked]);
    await editor.destroy();
  });

  it("reads a note longer than the read-ahead only where it is drawn, and whole only when asked for it whole", async () => {
    const long = Array.from({ length: 4000 }, (_, n) => `Paragraph ${n}, with **words** enough to fill most of a line here.\n`).join("\n");
    let asked = 0;
    const tokenize = (texts: readonly string[]) => {
      asked += texts.length;
      return Promise.resolve(texts.map((text) => treeText(readMarkdown(text))));
    };
    const editor = await open(long, { tokenize, firstScreenLength: 1024, readAheadLength: 64 * 1024 });
    const { view, opening } = editor;
    const parsedNow = () => Promise.race([opening.parsed.then(() => true), new Promise((resolve) => setTimeout(() => resolve(false), 200))]);
    expect(await parsedNow()).toBe(false);
    expect(asked).toBe(0);
    // The parts not read are found by the engine's find as the text they are cut from.
    const hidden = view.dom.querySelector(`.${UNDRAWN_CLASS_NAME}`)?.textContent ?? "";
    expect(hidden).toContain("Paragraph 3999, with **words**");

    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(view.state.doc.lastChild?.textContent).toBe("Paragraph 3999, with words enough to fill most of a line here.");
    expect(opening.isParsed()).toBe(false);

    // What needs the note whole reads it whole, on the page.
    const whole = pipeline.parse(long);
    expect(opening.markdown()).toBe(pipeline.serialize(whole));
    expect(withoutTypingArea(opening.document()).toJSON()).toEqual(whole.toJSON());
    expect(await parsedNow()).toBe(true);
    expect(asked).toBe(0);
    await editor.destroy();
  });

  it.each([
    ["read whole", undefined],
    ["read only where it is drawn", 16 * 1024],
  ])("writes back only the keys typed in a note %s: typing, Backspace, Enter, undo, at its start and its end", async (_name, readAheadLength) => {
    // Forms the serialiser writes otherwise, so that any part written out shows in the file.
    const body = Array.from({ length: 1500 }, (_, n) => `Paragraph ${n}, with __strong__ words\nand its second line ${n}.\n\n* item ${n}\n`).join("\n");
    const fileText = `---\ntitle: x\n---\n${body}`;
    const editor = await open(body, { firstScreenLength: 1024, ...(readAheadLength ? { readAheadLength } : {}) });
    const { view, opening } = editor;
    const written = writtenFile(fileText, opening);
    const key = (name: string) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
    const caretAt = (pos: number) => view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));

    const start = positionOfText(view.state.doc, "Paragraph 3,") ?? 0;
    view.dispatch(view.state.tr.insertText("Q", start));
    expect(written()).toBe(fileText.replace("Paragraph 3,", "QParagraph 3,"));
    // Backspace over a letter is the browser's own deletion.
    view.dispatch(view.state.tr.delete(start, start + 1));
    expect(written()).toBe(fileText);
    caretAt((positionOfText(view.state.doc, "second line 3.") ?? 0) + "second line 3.".length);
    key("Enter");
    view.dispatch(view.state.tr.insertText("New"));
    expect(written()).toBe(fileText.replace("second line 3.\n", "second line 3.\n\nNew\n"));

    // At the note's end, drawn by Ctrl+End: into its last block, then into the block after it.
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
    const last = positionOfText(view.state.doc, "item 1499") ?? 0;
    view.dispatch(view.state.tr.insertText("Z", last + "item 1499".length));
    // The kit keeps an empty paragraph after the note to type in.
    expect(view.state.doc.lastChild?.type.name === "paragraph" && view.state.doc.lastChild.content.size === 0).toBe(true);
    view.dispatch(view.state.tr.insertText("Typed at the end.", view.state.doc.content.size - 1));
    expect(written()).toBe(fileText.replace("second line 3.\n", "second line 3.\n\nNew\n").replace("* item 1499\n", "* item 1499Z\n\nTyped at the end.\n"));

    // Nothing but the parts drawn was read for it.
    expect(opening.isParsed()).toBe(false);
    const { undo } = await import("@milkdown/kit/prose/history");
    while (undo(view.state, view.dispatch));
    expect(written()).toBe(fileText);
    await editor.destroy();
  });

  it("writes a note read only where it is drawn as the whole write-back would, through seeded edits near both its ends, and as it was once they are undone", async () => {
    const body = generatedNote(200, 5);
    const editor = await open(body, { firstScreenLength: 1024, readAheadLength: 2 * 1024 });
    const { view, opening } = editor;
    const { undo } = await import("@milkdown/kit/prose/history");
    const random = seededRandom(11);
    const reads = (doc: ProseNode) => pipeline.serialize(withoutTypingArea(doc));
    const baseline = pipeline.serialize(pipeline.parse(body));
    for (let step = 0; step < 40; step++) {
      if (step % 10 === 5) view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: step % 20 === 5 ? "End" : "Home", ctrlKey: true, bubbles: true, cancelable: true }));
      // A place in a drawn text block.
      const places: number[] = [];
      view.state.doc.descendants((node, pos) => {
        if (node.type.name === UNDRAWN) return false;
        if (node.isTextblock && node.type.name !== "code_block") places.push(pos + 1 + Math.floor(random() * (node.content.size + 1)));
        return !node.isTextblock;
      });
      const at = places[Math.floor(random() * places.length)] ?? 1;
      const { tr } = view.state;
      const kind = Math.floor(random() * 4);
      if (kind === 0) tr.insertText("q", at);
      else if (kind === 1 && view.state.doc.resolve(at).parentOffset > 0 && at < view.state.doc.resolve(at).end() && canSplit(view.state.doc, at)) tr.split(at);
      else if (kind === 2 && view.state.doc.resolve(at).parentOffset > 0) tr.delete(at - 1, at);
      else undo(view.state, view.dispatch);
      if (tr.docChanged) view.dispatch(tr);
      // Read again, it is what the document written out whole and written back onto the body reads as.
      const whole = writeBackSerialization({ fileText: body, envelope: splitNoteText(body), baseline }, pipeline.serialize(opening.document())).fileText;
      expect(reads(pipeline.parse(opening.writtenBody())), `step ${step}`).toBe(reads(pipeline.parse(whole)));
    }
    while (undo(view.state, view.dispatch));
    expect(opening.writtenBody()).toBe(body);
    await editor.destroy();
  });

  it("reopens a kept note without parsing it, and only when its text is the same", async () => {
    const cache = createOpenedNoteCache();
    const first = await open(body, { cache, cacheKey: "a.md 1" });
    await first.opening.parsed;
    const keptBlocks = cache.get("a.md 1")?.blocks;
    await first.destroy();
    expect(keptBlocks?.length).toBeGreaterThan(100);

    const again = await open(body, { cache, cacheKey: "a.md 1" });
    expect(again.opening.isParsed()).toBe(false);
    await again.opening.parsed;
    expect(withoutTypingArea(again.opening.document()).toJSON()).toEqual(pipeline.parse(body).toJSON());
    await again.destroy();

    const changed = body.replace("Paragraph", "Changed paragraph");
    const other = await open(changed, { cache, cacheKey: "a.md 1" });
    await other.opening.parsed;
    expect(other.opening.document().textContent).toContain("Changed paragraph");
    expect(cache.get("a.md 1")?.body).toBe(changed);
    await other.destroy();
  });

  it("draws the note's end on Ctrl+End, its start on Ctrl+Home, and nothing for Select All and a copy; stops when the editor goes", async () => {
    const whole = pipeline.parse(body);
    const lastText = whole.lastChild?.textContent ?? "";
    const editor = await open(body);
    const key = (init: KeyboardEventInit) => editor.view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    key({ key: "End", ctrlKey: true });
    const { doc, selection } = editor.view.state;
    expect(selection.head).toBe(doc.content.size - 1);
    // The last block of the note is drawn, not the whole note, and nothing follows it.
    expect(doc.lastChild?.type.name).not.toBe(UNDRAWN);
    expect(doc.lastChild?.textContent).toBe(lastText);
    expect(editor.opening.isShown()).toBe(false);
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(whole.toJSON());
    key({ key: "Home", ctrlKey: true });
    expect(editor.view.state.selection.head).toBe(1);

    key({ key: "a", ctrlKey: true });
    const all = editor.view.state.selection;
    expect([all.from, all.to]).toEqual([0, editor.view.state.doc.content.size]);
    key({ key: "c", ctrlKey: true });
    clipboardOf(editor.view, "copy");
    expect(editor.opening.isShown()).toBe(false);

    const gone = await open(body);
    await gone.destroy();
    await tick();
    expect(gone.opening.isParsed()).toBe(false);
    await editor.destroy();
  });

  it("draws a heading far down for its reveal without drawing the rest, and finds no heading that is not there", async () => {
    const whole = pipeline.parse(body);
    const headings: string[] = [];
    whole.forEach((block) => {
      if (block.type.name === "heading") headings.push(block.textContent);
    });
    const far = headings[Math.floor(headings.length * 0.9)] ?? "";
    const editor = await open(body);
    const drawnHeadings = () => {
      const texts: string[] = [];
      editor.view.state.doc.forEach((block) => {
        if (block.type.name === "heading") texts.push(block.textContent);
      });
      return texts;
    };
    expect(drawnHeadings()).not.toContain(far);
    expect(editor.opening.drawHeading(headingByText(`  ${far.toUpperCase()} `))).toBeDefined();
    expect(drawnHeadings()).toContain(far);
    expect(editor.opening.isShown()).toBe(false);
    expect(editor.opening.drawHeading(headingByText("No heading is called so"))).toBeUndefined();
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(whole.toJSON());
    await editor.destroy();
  });

  it("draws the heading a fragment or a text names however its Markdown writes it, the numbered anchor of a repeated one too", async () => {
    // Far down, each in a part of its own among thousands; the Markdown does not hold the text as it reads.
    const far = ["## Q&amp;A &#x2014; the &quot;rest&quot;", "## See [the manual](https://example.com/manual-page) *now*", "## `parse()` and __more__", "## Usage", "## Usage"];
    const filler = (n: number) => `## Part ${n}\n\nWords of part ${n}, with words enough to fill a line or two.\n`;
    const body = [...Array.from({ length: 3000 }, (_, n) => filler(n)), ...far.flatMap((heading, n) => [`${heading}\n\nBelow heading ${n}.\n`, ...Array.from({ length: 200 }, (_, m) => filler(3000 + n * 200 + m))])].join("\n");
    const editor = await open(body);
    const next = (pos: number | undefined) => {
      if (pos === undefined) return undefined;
      const heading = editor.view.state.doc.nodeAt(pos);
      return heading && editor.view.state.doc.nodeAt(pos + heading.nodeSize)?.textContent;
    };
    for (const [choice, shown] of [
      [headingByText("Q&A — the \"rest\""), "Below heading 0."],
      [headingByFragment("qa--the-rest"), "Below heading 0."],
      [headingByFragment("see-the-manual-now"), "Below heading 1."],
      [headingByText("parse() and more"), "Below heading 2."],
      [headingByFragment("parse-and-more"), "Below heading 2."],
      [headingByFragment("usage"), "Below heading 3."],
      [headingByFragment("usage-1"), "Below heading 4."],
      [headingByFragment("usage-2"), undefined],
    ] as const) {
      expect(next(editor.opening.drawHeading(choice)), choice.words.join(" ")).toBe(shown);
    }
    expect(editor.opening.isShown()).toBe(false);
    await editor.destroy();
  });

  it("keeps a caret the page placed before the editor heard of it when a part is drawn", async () => {
    const body = Array.from({ length: 1600 }, (_, n) => `## Part ${n}\n\nWords of part ${n}.\n`).join("\n");
    const editor = await open(body);
    const { view } = editor;
    view.dom.setAttribute("tabindex", "0");
    view.focus();
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
    // A click's caret, its selectionchange still to come.
    const text = [...view.dom.querySelectorAll("p")].find((p) => p.textContent === "Words of part 2.")?.firstChild;
    if (!text) throw new Error("no part 2 drawn");
    const range = document.createRange();
    range.setStart(text, "Words of part".length);
    range.collapse(true);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
    const placed = view.posAtDOM(text, "Words of part".length);
    expect(editor.opening.drawHeading(headingByText("Part 1500"))).toBeDefined();
    expect(view.state.selection.head).toBe(placed);
    expect(getSelection()?.anchorNode).toBe(text);
    await editor.destroy();
  });

  it("keeps the text a stretch stands for through keys beside it, deletions across it and undo", async () => {
    const { undo } = await import("@milkdown/kit/prose/history");
    // Paragraphs only, so every drawn part starts with one.
    const body = Array.from({ length: 1600 }, (_, n) => `Paragraph ${n}, with words enough to fill a line.\n`).join("\n");
    const whole = pipeline.parse(body);
    const editor = await open(body);
    const { view } = editor;
    const stretchAt = () => {
      let at = -1;
      view.state.doc.forEach((node, pos) => {
        if (at < 0 && node.type.name === UNDRAWN) at = pos;
      });
      return at;
    };
    // The note's end drawn (Ctrl+End), so a drawn block follows the stretch.
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(stretchAt()).toBeGreaterThan(0);
    // Backspace at the start of the block after a stretch joins it with the drawn block before, never the stretch.
    const at = stretchAt();
    const typing = at + view.state.doc.nodeAt(at)!.nodeSize + 1;
    const joined = view.state.doc.resolve(typing).parent.textContent;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, typing)));
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Backspace", bubbles: true, cancelable: true }));
    const afterJoin = editor.opening.document();
    expect(afterJoin.childCount).toBe(whole.childCount - 1);
    expect(afterJoin.textContent).toBe(whole.textContent);
    expect(editor.opening.markdown()).toBe(editor.opening.baseline().replace(`\n\n${joined}`, joined));
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(editor.opening.document().toJSON()).toEqual(whole.toJSON());

    // A deletion across a stretch takes what it stands for; undo gives it back.
    const stretch = stretchAt();
    view.dispatch(view.state.tr.delete(stretch - 1, stretch + 2));
    expect(editor.opening.document().content.size).toBeLessThan(whole.content.size - 100);
    expect(undo(view.state, view.dispatch)).toBe(true);
    expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(whole.toJSON());
    await editor.destroy();
  });

  it("holds an undrawn stretch's parts in groups by their place in the note, each as tall as its parts, through draws that split it", async () => {
    const body = Array.from({ length: 4000 }, (_, n) => `## Part ${n}\n\nWords of part ${n}, with words enough to fill a line or two.\n`).join("\n");
    const editor = await open(body);
    const { view } = editor;
    const height = (element: Element) => Number.parseFloat((element as HTMLElement).style.containIntrinsicSize.replace("auto ", ""));
    const expectGrouped = () => {
      let stretches = 0;
      view.state.doc.forEach((node, pos) => {
        if (node.type.name !== UNDRAWN) return;
        stretches++;
        const first = node.attrs.first as number;
        const end = node.attrs.end as number;
        const expected: number[] = [];
        for (let index = first; index < end; ) {
          const next = Math.min(end, (Math.floor(index / PARTS_IN_GROUP) + 1) * PARTS_IN_GROUP);
          expected.push(next - index);
          index = next;
        }
        const groups = [...(view.nodeDOM(pos) as HTMLElement).children];
        expect(groups.map((group) => group.children.length)).toEqual(expected);
        for (const group of groups) expect(height(group)).toBeGreaterThan(0);
        for (const group of groups) expect(height(group)).toBe([...group.children].reduce((sum, part) => sum + height(part), 0));
      });
      return stretches;
    };
    expect(expectGrouped()).toBe(1);
    expect(editor.opening.drawHeading(headingByText("Part 2000"))).toBeDefined();
    expect(editor.opening.drawHeading(headingByText("Part 1290"))).toBeDefined();
    expect(expectGrouped()).toBe(3);
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: "End", ctrlKey: true }));
    expectGrouped();
    await editor.destroy();
  });

  it.each([
    ["its selection change", "select"],
    ["the scroll to it", "scroll"],
  ] as const)("keeps a match the engine's find selected in an undrawn part selected once drawn, through %s", async (_name, drawnBy) => {
    const body = Array.from({ length: 1600 }, (_, n) => `## Part ${n}\n\nWords of part ${n}, and *more* words of part ${n}.\n`).join("\n");
    const editor = await open(body, { drawNearView: drawnBy === "scroll" });
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    try {
      const wanted = "words of part 1400.";
      const element = () => [...view.dom.querySelectorAll(`.${UNDRAWN_CLASS_NAME} > div > div`)].find((part) => part.textContent?.includes(wanted));
      for (let turn = 0; turn < 2000 && !element(); turn++) await tick();
      const part = element();
      const text = part?.firstChild;
      if (!part || !text?.textContent) throw new Error("no undrawn part holds the words");
      // The second "of part 1400" of its section, as a find stepping on would select it.
      const words = text.textContent;
      const second = words.indexOf("of part 1400", words.indexOf("of part 1400") + 1);
      // The editor keeps the page's focus, and the person's caret, while the find bar has the window's.
      view.dom.setAttribute("tabindex", "0");
      view.focus();
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, 3)));
      vi.spyOn(document, "hasFocus").mockReturnValue(false);
      getSelection()?.setBaseAndExtent(text, second, text, second + "of part 1400".length);
      if (drawnBy === "select") document.dispatchEvent(new Event("selectionchange"));
      else {
        // The engine scrolls the match on screen: the part's place is its group's and the parts' before it there.
        const height = (element: Element) => Number(/([0-9.]+)px/.exec((element as HTMLElement).style.containIntrinsicSize)?.[1] ?? 0);
        let top = part.parentElement!.getBoundingClientRect().top;
        for (let before = part.previousElementSibling; before; before = before.previousElementSibling) top += height(before);
        layout.scroll.top += top;
        document.dispatchEvent(new Event("scroll"));
      }
      const selection = getSelection()!;
      expect(selection.toString()).toBe("of part 1400");
      expect(view.dom.contains(selection.anchorNode) && !selection.anchorNode?.parentElement?.closest(`.${UNDRAWN_CLASS_NAME}`)).toBe(true);
      const $at = view.state.doc.resolve(view.posAtDOM(selection.anchorNode!, selection.anchorOffset));
      const paragraph = "Words of part 1400, and more words of part 1400.";
      expect([$at.parent.textContent, $at.parentOffset]).toEqual([paragraph, paragraph.lastIndexOf("of part 1400")]);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(pipeline.parse(body).toJSON());
      // The match is the find's, not the person's: their caret stays, so its part stays drawn for the bar to put back.
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect([view.state.selection.from, view.state.selection.to]).toEqual([3, 3]);
    } finally {
      vi.restoreAllMocks();
      layout.restore();
      // The editor reads the selection the page set a moment later: not after it is gone.
      await new Promise((resolve) => setTimeout(resolve, 50));
      await editor.destroy();
    }
  });

  it("opens a short note whole at once", async () => {
    const editor = await open("Just a line.\n");
    expect(editor.opening.isParsed()).toBe(true);
    expect(editor.view.state.doc.textContent).toBe("Just a line.");
    await editor.destroy();
  });
});

/**
 * A layout for an editor in a page that has none: every drawn top-level
 * block 20 px tall (each item of a list, each block of a quote), every part of an undrawn stretch as tall as it is
 * given, the page scrolled by `scroll.top`; with `nested`, the blocks inside items laid out too.
 */
function fakeLayout(view: EditorView, nested = false): { scroll: { top: number }; topOf(pos: number): number; restore(): void } {
  const scroll = { top: 0 };
  const original = Element.prototype.getBoundingClientRect;
  // The heights given to parts, so that the layout is worked out again only when one changes.
  const sizes = new WeakMap<CSSStyleDeclaration, string>();
  let sizesChanged = 0;
  const styles = CSSStyleDeclaration.prototype;
  const ownSize = Object.getOwnPropertyDescriptor(styles, "containIntrinsicSize");
  Object.defineProperty(styles, "containIntrinsicSize", {
    configurable: true,
    get(this: CSSStyleDeclaration) {
      return sizes.get(this) ?? "";
    },
    set(this: CSSStyleDeclaration, value: string) {
      sizes.set(this, value);
      sizesChanged++;
    },
  });
  const given = (element: Element) => Number(/([0-9.]+)px/.exec((element as HTMLElement).style.containIntrinsicSize)?.[1] ?? 0);
  let laidOut: { doc: ProseNode; sizes: number; places: Map<Element, readonly [number, number]>; height: number } | undefined;
  const layout = () => {
    if (laidOut?.doc === view.state.doc && laidOut.sizes === sizesChanged) return laidOut;
    const places = new Map<Element, readonly [number, number]>();
    let top = 0;
    // With `nested`, an item is its own line and then each block in it, laid out alike, stretches in it too.
    const placeInside = (element: Element): void => {
      const start = top;
      if (element.classList.contains(UNDRAWN_CLASS_NAME)) {
        for (const part of element.children) {
          places.set(part, [top, given(part)]);
          top += given(part);
        }
      } else if (/^(?:UL|OL|BLOCKQUOTE)$/.test(element.tagName)) {
        for (const inner of element.children) placeInside(inner);
      } else if (element.tagName === "LI") {
        top += 20;
        Array.from(element.children).forEach((inner, index) => (index === 0 && inner.tagName === "P" ? undefined : placeInside(inner)));
      } else top += 20;
      places.set(element, [start, top - start]);
    };
    for (const child of view.dom.children) {
      if (nested) {
        placeInside(child);
        continue;
      }
      const start = top;
      if (child.classList.contains(UNDRAWN_CLASS_NAME)) {
        for (const part of child.children) {
          places.set(part, [top, given(part)]);
          top += given(part);
        }
      } else if (/^(?:UL|OL|BLOCKQUOTE)$/.test(child.tagName) && child.children.length > 0) {
        // Each item of a list, each block of a quote, as one block.
        for (const item of child.children) {
          places.set(item, [top, 20]);
          top += 20;
        }
      } else top += 20;
      places.set(child, [start, top - start]);
    }
    laidOut = { doc: view.state.doc, sizes: sizesChanged, places, height: top };
    return laidOut;
  };
  const rect = (top: number, height: number) => ({ top, bottom: top + height, left: 0, right: 600, width: 600, height, x: 0, y: top }) as DOMRect;
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const { places, height } = layout();
    if (this === view.dom) return rect(-scroll.top, height);
    const place = places.get(this);
    return place ? rect(place[0] - scroll.top, place[1]) : original.call(this);
  };
  const page = document.documentElement;
  // No element at a point: the editor finds the one there by the blocks' places.
  const ownElementFromPoint = Object.getOwnPropertyDescriptor(document, "elementFromPoint");
  if (nested) Object.defineProperty(document, "elementFromPoint", { configurable: true, value: () => null });
  // A short window, so that notes of a few hundred blocks reach far beyond it.
  Object.defineProperty(window, "innerHeight", { configurable: true, value: 240 });
  Object.defineProperty(page, "scrollTop", { configurable: true, get: () => scroll.top, set: (value: number) => (scroll.top = Math.max(0, value)) });
  return {
    scroll,
    topOf: (pos) => (view.nodeDOM(pos) as Element).getBoundingClientRect().top,
    restore: () => {
      Element.prototype.getBoundingClientRect = original;
      delete (page as { scrollTop?: number }).scrollTop;
      delete (window as { innerHeight?: number }).innerHeight;
      if (ownElementFromPoint) Object.defineProperty(document, "elementFromPoint", ownElementFromPoint);
      else delete (document as { elementFromPoint?: unknown }).elementFromPoint;
      if (ownSize) Object.defineProperty(styles, "containIntrinsicSize", ownSize);
      else delete (styles as { containIntrinsicSize?: string }).containIntrinsicSize;
    },
  };
}

/** What a copy or cut event on the editor puts on the clipboard, by type. */
function clipboardOf(view: EditorView, type: "copy" | "cut"): Record<string, string> {
  const data = new Map<string, string>();
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", {
    value: { clearData: () => data.clear(), setData: (kind: string, value: string) => data.set(kind, value), getData: (kind: string) => data.get(kind) ?? "" },
  });
  view.dom.dispatchEvent(event);
  return Object.fromEntries(data);
}

describe("copying a long note's undrawn stretches", { timeout: 120_000 }, () => {
  const notes = (): Array<readonly [string, string]> => {
    const real = realMarkdownNotes(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules"))
      .map((note) => [note.name, splitNoteText(note.text).body] as const)
      .sort((a, b) => b[1].length - a[1].length);
    // The generated note holds the dialect's atoms, which a copy writes as their Markdown.
    // Cut as the opening cuts them, so that a stretch stays between the note's start and end.
    const cut = (body: string) => notePiecesInside(body, (text) => isTooHardToRead(text, 0, text.length)).length;
    return [...real.filter(([, body]) => cut(body) > 8).slice(0, 3), ["a generated note", generatedNote(600, 3)]];
  };

  it.each(notes().flatMap(([name, body]) => [[name, "", body], [name, " with copies as Markdown", body]] as const))("gives the clipboard of %s%s what the note drawn gives, and draws nothing for it", async (_name, markdownCopies, body) => {
    const { AllSelection } = await import("@milkdown/kit/prose/state");
    const plugins = markdownCopies ? [$prose(() => copyAsMarkdownPlugin())] : [];
    const undrawn = await open(body, {}, plugins);
    const drawn = await open(body, {}, plugins);
    try {
      const key = (view: EditorView, init: KeyboardEventInit) =>
        view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
      // The note's start and end drawn, a stretch between them; the other editor draws everything.
      key(undrawn.view, { key: "End", ctrlKey: true });
      await drawn.opening.parsed;
      drawn.opening.showAll();
      let stretches = 0;
      undrawn.view.state.doc.forEach((node) => (stretches += node.type.name === UNDRAWN ? 1 : 0));
      expect(stretches).toBe(1);
      const shift = drawn.view.state.doc.content.size - undrawn.view.state.doc.content.size;
      const select = (opened: Opened, from: number, to: number) =>
        opened.view.dispatch(opened.view.state.tr.setSelection(TextSelection.create(opened.view.state.doc, from, to)));

      for (const opened of [undrawn, drawn]) opened.view.dispatch(opened.view.state.tr.setSelection(new AllSelection(opened.view.state.doc)));
      expect(clipboardOf(undrawn.view, "copy")).toEqual(clipboardOf(drawn.view, "copy"));
      // From inside the first text of the note to inside the first text after the stretch.
      const { doc } = undrawn.view.state;
      const textsIn = (from: number, to: number) => {
        const found: number[] = [];
        doc.nodesBetween(from, to, (node, pos) => {
          if (node.isTextblock && node.content.size > 2) found.push(pos + 2);
          return !node.isTextblock;
        });
        return found;
      };
      let stretchEnd = 0;
      doc.forEach((node, pos) => (stretchEnd = node.type.name === UNDRAWN ? pos + node.nodeSize : stretchEnd));
      const from = textsIn(0, doc.content.size)[0] ?? 1;
      const to = textsIn(stretchEnd, doc.content.size)[0] ?? doc.content.size;
      select(undrawn, from, to);
      select(drawn, from, to + shift);
      expect(clipboardOf(undrawn.view, "copy")).toEqual(clipboardOf(drawn.view, "copy"));
      expect(undrawn.opening.isShown()).toBe(false);

      // A cut takes the same, and leaves the same note.
      expect(clipboardOf(undrawn.view, "cut")).toEqual(clipboardOf(drawn.view, "cut"));
      expect(undrawn.opening.markdown()).toBe(drawn.serialize(drawn.view.state.doc));
    } finally {
      await undrawn.destroy();
      await drawn.destroy();
    }
  });
});

/** Every line of `text` indented by `width` spaces, blank lines left blank. */
const indented = (text: string, width: number) => text.replace(/^(?=.*\S)/gm, " ".repeat(width));

/** Undraws until nothing far from the view is left drawn. */
function undrawAll(opening: Opened["opening"]): void {
  for (let round = 0; round < 1000 && opening.undrawFar(); round++);
}

/** The top-level children of a document that are drawn blocks. */
function drawnBlocks(doc: ProseNode): number {
  let count = 0;
  doc.forEach((node) => (count += node.type.name === UNDRAWN ? 0 : 1));
  return count;
}

describe("undrawing a long note far from the view", { timeout: 120_000 }, () => {
  it("undraws what is far, never the caret's part nor an edited one, keeps the view still and the Markdown as it is", async () => {
    const { undo, redo } = await import("@milkdown/kit/prose/history");
    const body = Array.from({ length: 1600 }, (_, n) => `Paragraph ${n}, with words enough to fill a line.\n`).join("\n");
    const editor = await open(body);
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    try {
      opening.showAll();
      const whole = view.state.doc.childCount;
      // The caret in paragraph 300, an edit in paragraph 900, the view at paragraph 1200.
      const caret = positionOfText(view.state.doc, "Paragraph 300,")!;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, caret + 3)));
      const edited = positionOfText(view.state.doc, "Paragraph 900,")!;
      view.dispatch(view.state.tr.insertText("Edited. ", edited));
      const baseline = opening.baseline();
      const withEdit = baseline.replace("Paragraph 900,", "Edited. Paragraph 900,");
      expect(opening.markdown()).toBe(withEdit);
      layout.scroll.top = 1200 * 20;
      const band = 4 * 240;
      const inView = positionOfText(view.state.doc, "Paragraph 1200,")! - 1;
      const topBefore = layout.topOf(inView);

      undrawAll(opening);
      const { doc, selection } = view.state;
      // What is within four windows of the view, in whole parts, and the two parts held.
      expect(drawnBlocks(doc)).toBeLessThan((2 * band + 240) / 20 + 4 * (PIECE_LENGTH / 40));
      expect(opening.isShown()).toBe(false);
      // What is in view, the caret's paragraph and the edited one are drawn; the view did not move.
      for (const text of ["Paragraph 1200,", "Paragraph 300,", "Edited. Paragraph 900,"]) expect(positionOfText(doc, text)).toBeDefined();
      expect(doc.resolve(selection.head).parent.textContent).toMatch(/^Paragraph 300,/);
      expect(layout.topOf(positionOfText(doc, "Paragraph 1200,")! - 1)).toBe(topBefore);
      expect(opening.markdown()).toBe(withEdit);
      expect(withoutTypingArea(opening.document()).childCount).toBe(pipeline.parse(body).childCount);

      // Undo takes the edit back though everything around it went and came; redo puts it again.
      expect(undo(view.state, view.dispatch)).toBe(true);
      expect(opening.markdown()).toBe(baseline);
      expect(undo(view.state, view.dispatch)).toBe(false);
      expect(redo(view.state, view.dispatch)).toBe(true);
      expect(opening.markdown()).toBe(withEdit);
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });

  /**
   * Long real notes: the longest installed READMEs and change logs, four at
   * a time joined; long outlines and a long quote; and whether undrawing is
   * to be seen in them (a numbered list's items are renumbered by the
   * editor once drawn: no longer as read, they stay drawn).
   */
  const longNotes = (): Array<[string, string, boolean, boolean]> => {
    const notes = realMarkdownNotes(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules"))
      .map((note) => [note.name, splitNoteText(note.text).body] as const)
      .sort((a, b) => b[1].length - a[1].length);
    const joined = [0, 4, 8].map((first) => {
      const some = notes.slice(first, first + 4);
      return [some.map(([name]) => name).join(", "), some.map(([, text]) => text).join("\n\n"), true, false] as [string, string, boolean, boolean];
    });
    // Every bulleted list of the installed notes, as items of one long list.
    const items = notes.flatMap(([, text]) => text.match(/^- .*(?:\n(?:- | {2,}\S).*)*/gm) ?? []);
    // The bulleted lines of the longest installed notes, nested as each nests them (a level deeper than
    // the line before at most), but for those holding what the editor keeps as source.
    let level = 0;
    const listLines = notes.slice(0, 40).flatMap(([, text]) =>
      [...text.matchAll(/^( *)[-*+] +(\S[^\n]*)$/gm)]
        .filter((m) => !/<\/?[A-Za-z!]|\]\[|\[\^|%%|==|`|\]:|\s\^[\w-]+\s*$/.test(m[2] ?? ""))
        .map((m) => {
          level = Math.min(level + 1, Math.floor((m[1] ?? "").length / 2));
          return `${"  ".repeat(level)}- ${(m[2] ?? "").trimEnd()}`;
        }),
    );
    return [
      ...joined,
      ["the installed notes' lists as one list", `${items.join("\n")}\n`, false, false],
      ["a bulleted outline", generatedOutline(7, 1000), true, false],
      ["a loose numbered outline", generatedOutline(8, 1000, { ordered: true, loose: true }), false, false],
      ["a long quote", generatedQuote(9, 2500, false), true, false],
      // Cut inside the root item: what went into it stays drawn.
      ["a deep outline under one root item", `- Root of the outline\n${indented(generatedOutline(10, 1000), 2)}`, false, false],
      ["a loose numbered outline under a numbered root, CRLF", `1. Root\r\n\r\n${indented(generatedOutline(11, 800, { ordered: true, loose: true }), 3).replaceAll("\n", "\r\n")}`, false, false],
      // Jumped in, and laid out inside the items: what is drawn there leaves undrawn parts inside them.
      ["the installed notes' list lines under one root item, jumped in", `- Everything\n${indented(listLines.join("\n"), 2)}\n`, false, true],
      ["a deep outline under one root item, jumped in", `- Root of the outline\n${indented(generatedOutline(12, 600), 2)}`, false, true],
      // Cut three items deep: a jump draws the parts whose lists the target's goes into, and stretches between.
      ["an outline three items deep under one root item, jumped in", `- Root\n${[1, 2].map((branch) => `  - Branch ${branch}\n${[1, 2, 3].map((twig) => `    - Twig ${branch}.${twig}\n${indented(generatedOutline(20 + branch * 3 + twig, 120), 6)}`).join("")}`).join("")}`, false, true],
      ["a loose outline under a task root, CRLF, jumped in", `- [ ] Root task\r\n${indented(generatedOutline(13, 400, { loose: true }), 2).replaceAll("\n", "\r\n")}`, false, true],
    ];
  };

  it.each(longNotes())("keeps the bytes of %s exactly as the edits alone give, over seeded scrolls, drawing, undrawing, edits and undo", async (_name, body, undraws, jumped) => {
    const history = await import("@milkdown/kit/prose/history");
    const { EditorState } = await import("@milkdown/kit/prose/state");
    const editor = await open(body, { drawNearView: true });
    const { view, opening } = editor;
    const layout = fakeLayout(view, jumped);
    try {
      await opening.parsed;
      // The same edits on the whole note in an editor that draws everything at once.
      let whole = EditorState.create({ doc: opening.document(), plugins: [history.history()] });
      /**
       * The position in the whole note of a position in a block of the
       * editor's document: the whole note holds that very top-level block,
       * or, in a list or quote joined with a stretch's blocks, that very
       * item or block in it (deeper in a list a stretch's parts went into).
       */
      const inWhole = (pos: number): number => {
        const wholeDoc = opening.document();
        const $pos = view.state.doc.resolve(pos);
        for (let depth = 1; depth <= $pos.depth; depth++) {
          const block = $pos.node(depth);
          let found = -1;
          wholeDoc.descendants((node, at) => {
            if (node === block) found = at;
            return found < 0;
          });
          if (found >= 0) return found + pos - $pos.before(depth);
        }
        throw new Error(`No block in the whole note holds ${pos}.`);
      };
      const random = seededRandom(body.length);
      const textPositions = () => {
        const found: Array<readonly [number, number]> = [];
        view.state.doc.descendants((node, at) => {
          if (node.isTextblock && node.textContent.length > 2 && node.type.name === "paragraph") found.push([at + 1, at + 1 + node.content.size]);
          return !node.isTextblock && node.type.name !== UNDRAWN;
        });
        return found;
      };
      const height = () => view.dom.getBoundingClientRect().height;
      let undrawings = 0;
      const press = (init: KeyboardEventInit) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
      const lastText = (doc: ProseNode) => {
        let text = "";
        doc.descendants((node) => {
          if (node.isTextblock && node.content.size > 0) text = node.textContent;
          return !node.isTextblock;
        });
        return text;
      };
      /** The stretches standing inside an item. */
      const inside = () => {
        const found: Array<readonly [number, ProseNode]> = [];
        view.state.doc.descendants((node, at) => {
          if (node.type.name === UNDRAWN && view.state.doc.resolve(at).depth > 0) found.push([at, node]);
          return node.type.name !== UNDRAWN && !node.isTextblock;
        });
        return found;
      };
      let drawnInside = 0;
      if (jumped) {
        // The end at once, drawn without what stands between, the caret on its last words.
        press({ key: "End", ctrlKey: true });
        expect(view.state.doc.textContent.length).toBeLessThan(whole.doc.textContent.length / 4);
        expect(lastText(view.state.doc)).toBe(lastText(whole.doc));
        expect(view.state.selection.$head.parent.textContent).toBe(lastText(whole.doc));
        expect(inside().length).toBeGreaterThan(0);
        expect(opening.markdown()).toBe(editor.serialize(whole.doc));
      }
      for (let step = 0; step < (jumped ? 120 : 80); step++) {
        if (jumped && random() < 0.5) {
          const stretches = inside();
          if (random() < 0.4 || stretches.length === 0) {
            const [key, ctrlKey] = ([["End", true], ["Home", true], ["PageDown", false], ["PageUp", false]] as const)[Math.floor(random() * 4)]!;
            press({ key, ctrlKey });
            for (let turn = 0; turn < 4; turn++) await tick();
          } else {
            // The caret right below or above a stretch inside an item, and the key that goes into it.
            const [at, node] = stretches[Math.floor(random() * stretches.length)]!;
            const up = random() < 0.5;
            const place = up ? Selection.findFrom(view.state.doc.resolve(at + node.nodeSize), 1, true) : Selection.findFrom(view.state.doc.resolve(at), -1, true);
            if (place) {
              view.dispatch(view.state.tr.setSelection(place));
              press({ key: up ? "ArrowUp" : "ArrowDown" });
              if (view.state.doc.nodeAt(at) !== node) drawnInside++;
            }
          }
          expect(opening.markdown(), `after jump ${step}`).toBe(editor.serialize(whole.doc));
          continue;
        }
        const choice = random();
        if (choice < 0.3) {
          layout.scroll.top = Math.floor(random() * height());
          document.dispatchEvent(new Event("scroll"));
          // The band around the view is drawn in the turns after.
          for (let turn = 0; turn < 4; turn++) await tick();
        } else if (choice < 0.45) {
          // Drawn text, so that a list split around what went into a stretch counts too.
          const drawnSize = () => {
            let size = 0;
            view.state.doc.forEach((node) => (size += node.type.name === UNDRAWN ? 0 : node.nodeSize));
            return size;
          };
          const before = drawnSize();
          undrawAll(opening);
          if (drawnSize() < before) undrawings++;
        } else if (choice < 0.75) {
          const places = textPositions();
          const place = places[Math.floor(random() * places.length)];
          if (!place) continue;
          const [from, to] = place;
          const at = from + Math.floor(random() * (to - from));
          const wholeAt = inWhole(at);
          expect(whole.doc.resolve(wholeAt).parent.textContent).toBe(view.state.doc.resolve(at).parent.textContent);
          const kind = random();
          // A whole block taken out: its undo puts back the very block the note was read into.
          const [start, end] = kind < 0.3 ? [from - 1, to + 1] : kind < 0.6 && at + 2 <= to ? [at, at + 2] : [at, at];
          const edit = (tr: Transaction, shift: number) =>
            history.closeHistory(start === end ? tr.insertText("q", at + shift) : tr.delete(start + shift, end + shift));
          view.dispatch(edit(view.state.tr, 0));
          whole = whole.apply(edit(whole.tr, wholeAt - at));
        } else if (choice < 0.9) {
          history.undo(view.state, view.dispatch);
          history.undo(whole, (tr) => (whole = whole.apply(tr)));
        } else {
          history.redo(view.state, view.dispatch);
          history.redo(whole, (tr) => (whole = whole.apply(tr)));
        }
        expect(opening.markdown(), `after step ${step}`).toBe(editor.serialize(whole.doc));
      }
      if (undraws) expect(undrawings).toBeGreaterThan(2);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(withoutTypingArea(whole.doc).toJSON());
      if (jumped) {
        expect(drawnInside).toBeGreaterThan(2);
        // Drawn whole, the editor holds the note as read whole, with the edits.
        opening.showAll();
        expect(opening.isShown()).toBe(true);
        expect(withoutTypingArea(view.state.doc).toJSON()).toEqual(withoutTypingArea(whole.doc).toJSON());
      }
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });
});

describe("tokenizer", () => {
  it("reads every text as the editor kit's processor does", () => {
    const remark = pipeline.editor.ctx.get(remarkCtx);
    const texts = [...commonMarkExamples.map((e) => e.markdown), ...fixtureBodies.map(([, b]) => b), generatedNote(200)];
    const differing = texts.filter((text) => JSON.stringify(tokenizeMarkdown(text)) !== JSON.stringify(remark.parse(text)));
    expect(differing).toEqual([]);
  });

  it("reads every text into the tree the editor builds its document from, through JSON as a worker answers", () => {
    const remark = pipeline.editor.ctx.get(remarkCtx);
    const { ParserState } = parserStateModule;
    const build = (tree: unknown) =>
      ParserState.create(pipeline.schema, { parse: () => tree, runSync: (t: unknown) => t } as never)("");
    const texts: Array<readonly [string, string]> = [
      ...commonMarkExamples.map((e) => [`example ${e.number}`, e.markdown] as const),
      ...fixtureBodies,
      ["a generated note", generatedNote(300)],
      ["another generated note", generatedNote(300, 7)],
      // Real Markdown nobody here wrote, every eighth file of those the real-note test edits.
      ...realMarkdownNotes(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules"))
        .filter((_note, index) => index % 8 === 0)
        .map((note) => [note.name, note.text] as const),
    ];
    const differing = texts.flatMap(([name, text]) => {
      const own = withoutPositions(remark.runSync(remark.parse(text), text));
      const answered = treesOfAnswer(answerTokenizeRequest({ id: 1, texts: [text] }), 1)?.[0];
      const read = answered === undefined ? undefined : treeOfText(answered);
      return JSON.stringify(read) !== JSON.stringify(own) || !build(read).eq(pipeline.parse(text)) ? [name] : [];
    });
    expect(differing).toEqual([]);
    // The reading runs the kit's transformers as the editor has them: every one but the dialect's passes.
    const containers = pipeline.editor.ctx.get(blockContainerTypes.key);
    expect(new Set(containers)).toEqual(KIT_BLOCK_CONTAINER_TYPES);
  });

  it("pool sends batches to its workers in turn, and refuses everything once one answers wrongly", async () => {
    const posted: number[] = [];
    const ports: TokenizerWorkerPort[] = [];
    const pool = createTokenizerPool(() => {
      const index = ports.length;
      const port: TokenizerWorkerPort = {
        onmessage: null,
        onerror: null,
        terminate() {},
        postMessage({ id, texts }) {
          posted.push(index);
          const answer = texts[0] === "bad" ? { id, trees: [] } : answerTokenizeRequest({ id, texts });
          queueMicrotask(() => port.onmessage?.({ data: answer } as MessageEvent));
        },
      };
      ports.push(port);
      return port;
    }, 2);
    const [first] = await Promise.all([pool.tokenize(["a"]), pool.tokenize(["b", "c"])]);
    expect(treeOfText(first[0] ?? "")?.type).toBe("root");
    await expect(pool.tokenize(["bad"])).rejects.toThrow();
    await expect(pool.tokenize(["d"])).rejects.toThrow();
    expect(posted).toEqual([0, 1, 0]);
  });
});

describe("opened-note cache", () => {
  it("keeps the notes used last within its length", () => {
    const cache = createOpenedNoteCache(10);
    const note = (body: string) => ({ body, schema: pipeline.schema, blocks: [] });
    cache.set("a", note("aaaa"));
    cache.set("b", note("bbbb"));
    cache.get("a");
    cache.set("c", note("cccc"));
    expect([cache.get("a")?.body, cache.get("b"), cache.get("c")?.body]).toEqual(["aaaa", undefined, "cccc"]);
    cache.set("d", note("d".repeat(11)));
    expect(cache.get("d")).toBeUndefined();
  });
});

describe("opening a deep outline under one root item", { timeout: 120_000 }, () => {
  const child = (n: number) => (n % 4 === 0 ? `  - Child ${n} with a few words` : `    - Point ${n} under it`);
  const body = `- Root of the outline\n${Array.from({ length: 4000 }, (_, n) => child(n)).join("\n")}\n`;

  it("draws scrolled-to parts inside the root and writes back only the typed letters, through undrawing, Ctrl+End and undo", async () => {
    const history = await import("@milkdown/kit/prose/history");
    const whole = pipeline.parse(body);
    const editor = await open(body, { drawNearView: true });
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    try {
      expect(view.state.doc.textContent.length).toBeLessThan(whole.textContent.length / 20);
      await opening.parsed;
      expect(opening.reading().pieces).toBeGreaterThan(20);
      const state = { fileText: body, envelope: splitNoteText(body), baseline: opening.baseline() };
      const written = () => writeBackSerialization(state, opening.markdown()).fileText;
      expect(written()).toBe(body);

      // Scrolled to the middle: what is drawn there goes into the root, no list stands beside it.
      layout.scroll.top = Math.floor(view.dom.getBoundingClientRect().height / 2);
      document.dispatchEvent(new Event("scroll"));
      for (let turn = 0; turn < 6; turn++) await tick();
      const lists = () => {
        let count = 0;
        view.state.doc.forEach((node) => (count += node.type.name === "bullet_list" ? 1 : 0));
        return count;
      };
      expect(lists()).toBe(1);
      const at = positionOfText(view.state.doc, "Point 2001 under it");
      expect(at).toBeDefined();
      expect(view.state.doc.resolve(at!).depth).toBeGreaterThan(4);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(whole.toJSON());

      // Typed in the middle, undrawn far from it, drawn again from its end: only the letters are written.
      view.dispatch(history.closeHistory(view.state.tr.setSelection(TextSelection.create(view.state.doc, at! + 6)).insertText("Q")));
      const typed = body.replace("Point 2001 under", "Point Q2001 under");
      expect(written()).toBe(typed);
      undrawAll(opening);
      view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
      view.dispatch(view.state.tr.insertText("Z"));
      expect(written()).toBe(`${typed.slice(0, -1)}Z\n`);
      expect(lists()).toBe(1);
      history.undo(view.state, view.dispatch);
      history.undo(view.state, view.dispatch);
      expect(written()).toBe(body);
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });

  // Cut three items deep: after Ctrl+End, parts stand undrawn inside the root, a branch and a twig.
  const deepBody = `- Root\n${[1, 2].map((branch) => `  - Branch ${branch}\n${[1, 2, 3].map((twig) => `    - Twig ${branch}.${twig}\n${indented(generatedOutline(30 + branch * 3 + twig, 100), 6)}`).join("")}`).join("")}`;
  const pressEnd = (view: EditorView) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
  const stretchesInside = (doc: ProseNode) => {
    let count = 0;
    doc.descendants((node, at) => {
      count += node.type.name === UNDRAWN && doc.resolve(at).depth > 0 ? 1 : 0;
      return node.type.name !== UNDRAWN && !node.isTextblock;
    });
    return count;
  };

  it.each([["", false], [" with copies as Markdown", true]] as const)("gives the clipboard%s what the outline drawn gives, over parts undrawn inside its items, and cuts the same", async (_name, markdownCopies) => {
    const { AllSelection } = await import("@milkdown/kit/prose/state");
    const plugins = markdownCopies ? [$prose(() => copyAsMarkdownPlugin())] : [];
    const undrawn = await open(deepBody, {}, plugins);
    const drawn = await open(deepBody, {}, plugins);
    try {
      pressEnd(undrawn.view);
      expect(stretchesInside(undrawn.view.state.doc)).toBeGreaterThan(1);
      await drawn.opening.parsed;
      drawn.opening.showAll();
      for (const opened of [undrawn, drawn]) opened.view.dispatch(opened.view.state.tr.setSelection(new AllSelection(opened.view.state.doc)));
      expect(clipboardOf(undrawn.view, "copy")).toEqual(clipboardOf(drawn.view, "copy"));
      // From inside the first branch's words to inside the outline's last words, in both.
      const lastWords = (doc: ProseNode) => {
        let at = 0;
        doc.descendants((node, pos) => {
          if (node.isTextblock && node.content.size > 4) at = pos + 3;
          return !node.isTextblock;
        });
        return at;
      };
      for (const opened of [undrawn, drawn]) {
        const { doc } = opened.view.state;
        opened.view.dispatch(opened.view.state.tr.setSelection(TextSelection.create(doc, positionOfText(doc, "Branch 1")! + 2, lastWords(doc))));
      }
      expect(undrawn.view.state.selection.content().size).toBeLessThan(drawn.view.state.selection.content().size);
      expect(clipboardOf(undrawn.view, "copy")).toEqual(clipboardOf(drawn.view, "copy"));
      expect(stretchesInside(undrawn.view.state.doc)).toBeGreaterThan(1);
      expect(clipboardOf(undrawn.view, "cut")).toEqual(clipboardOf(drawn.view, "cut"));
      expect(undrawn.opening.markdown()).toBe(drawn.serialize(drawn.view.state.doc));
    } finally {
      await undrawn.destroy();
      await drawn.destroy();
    }
  });

  it.each([
    ["Tab", false, 2],
    ["]", true, 2],
    ["[", true, 2],
    ["Backspace", false, 0],
  ] as const)("indents, outdents or joins an item holding parts undrawn inside it as the outline drawn does, on %s", async (key, ctrlKey, offset) => {
    const { undo } = await import("@milkdown/kit/prose/history");
    const undrawn = await open(deepBody);
    const drawn = await open(deepBody);
    try {
      await undrawn.opening.parsed;
      await drawn.opening.parsed;
      pressEnd(undrawn.view);
      drawn.opening.showAll();
      // The last twig holds parts undrawn inside it, and the one before it stands beyond them.
      expect(stretchesInside(undrawn.view.state.doc)).toBeGreaterThan(0);
      for (const { view } of [undrawn, drawn]) {
        view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, positionOfText(view.state.doc, "Twig 2.3")! + offset)));
        view.dom.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey, bubbles: true, cancelable: true }));
      }
      expect(undrawn.opening.markdown()).toBe(drawn.opening.markdown());
      expect(undrawn.opening.markdown()).not.toBe(undrawn.opening.baseline());
      undo(undrawn.view.state, undrawn.view.dispatch);
      const state = { fileText: deepBody, envelope: splitNoteText(deepBody), baseline: undrawn.opening.baseline() };
      expect(writeBackSerialization(state, undrawn.opening.markdown()).fileText).toBe(deepBody);
    } finally {
      await undrawn.destroy();
      await drawn.destroy();
    }
  });

  // Where each change starts and ends: a caret in the last twig (its parts undrawn inside it), or a range
  // from there, or from the first branch, to the note's end, over parts undrawn inside the root and a branch.
  const places = { caret: ["Twig 2.3", undefined], twig: ["Twig 2.3", "end"], branch: ["Branch 1", "end"] } as const;
  const changes: Array<[string, keyof typeof places, (opened: Opened) => void]> = [
    // An item's first block stays a paragraph: from a caret there, only the task's mark changes.
    ...(["task", "blockquote", "heading", "paragraph", "code-block"] as const).flatMap((type: EditorCommandType) =>
      (type === "task" ? (["caret", "branch"] as const) : (["branch"] as const)).map((place): [string, keyof typeof places, (opened: Opened) => void] => [
        `the menu's ${type}`,
        place,
        ({ ctx }) => void runEditorCommand(ctx, { type, level: 2 }),
      ]),
    ),
    ...(["Backspace", "Delete", "Enter"] as const).map((key): [string, keyof typeof places, (opened: Opened) => void] => [key, "twig", ({ view }) => void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }))]),
    ["Enter", "caret", ({ view }) => void view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }))],
    ["a letter typed", "branch", ({ view }) => {
      if (!view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "q", bubbles: true, cancelable: true }))) return;
      view.dispatch(view.state.tr.insertText("q"));
    }],
    ["a paste", "twig", ({ view }) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      const data: Record<string, string> = { "text/plain": "- pasted\n  - under it\n" };
      Object.defineProperty(event, "clipboardData", { value: { getData: (kind: string) => data[kind] ?? "", types: Object.keys(data) } });
      view.dom.dispatchEvent(event);
    }],
  ];
  it.each(changes)("gives %s over %s what the outline drawn gives, with parts undrawn inside its items", async (_name, place, change) => {
    const undrawn = await open(deepBody);
    const drawn = await open(deepBody);
    try {
      await undrawn.opening.parsed;
      await drawn.opening.parsed;
      pressEnd(undrawn.view);
      drawn.opening.showAll();
      expect(stretchesInside(undrawn.view.state.doc)).toBeGreaterThan(0);
      const [from, to] = places[place];
      for (const opened of [undrawn, drawn]) {
        const { view } = opened;
        const { doc } = view.state;
        const anchor = positionOfText(doc, from)! + 2;
        const head = to === "end" ? Selection.atEnd(doc).from - 3 : anchor;
        view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, anchor, head)));
        change(opened);
      }
      expect(undrawn.opening.markdown()).toBe(drawn.opening.markdown());
      expect(undrawn.opening.markdown()).not.toBe(undrawn.opening.baseline());
    } finally {
      await undrawn.destroy();
      await drawn.destroy();
    }
  });

  it("draws only the chain that holds a heading inside an item, jumped to by its text", async () => {
    // A heading as an item deep in the first branch's second twig, and one in the last twig's own text.
    const withHeadings = deepBody
      .replace("    - Twig 1.3\n", "      - ## Heading deep in a twig\n    - Twig 1.3\n")
      .replace("    - Twig 2.3\n", "    - Twig 2.3\n\n      ### Heading under the last twig\n\n");
    const editor = await open(withHeadings);
    const { view, opening } = editor;
    const drawnHeadings = () => {
      const texts: string[] = [];
      view.state.doc.descendants((node) => void (node.type.name === "heading" && texts.push(node.textContent)));
      return texts;
    };
    try {
      await opening.parsed;
      pressEnd(view);
      expect(stretchesInside(view.state.doc)).toBeGreaterThan(0);
      expect(drawnHeadings()).not.toContain("Heading deep in a twig");
      const undrawnSize = view.state.doc.content.size;
      expect(opening.drawHeading(headingByText("heading deep in a twig"))).toBeDefined();
      expect(drawnHeadings()).toContain("Heading deep in a twig");
      // Not the whole note: parts stay undrawn inside the items.
      expect(stretchesInside(view.state.doc)).toBeGreaterThan(0);
      expect(view.state.doc.content.size).toBeLessThan(opening.document().content.size);
      expect(view.state.doc.content.size).toBeGreaterThan(undrawnSize);
      expect(opening.drawHeading(headingByText("Heading under the last twig"))).toBeDefined();
      expect(opening.drawHeading(headingByText("No heading is called so"))).toBeUndefined();
      const state = { fileText: withHeadings, envelope: splitNoteText(withHeadings), baseline: opening.baseline() };
      expect(writeBackSerialization(state, opening.markdown()).fileText).toBe(withHeadings);
    } finally {
      await editor.destroy();
    }
  });

  it("finds the words of a part undrawn inside an item, and draws and selects them there", async () => {
    const editor = await open(deepBody);
    const { view, opening } = editor;
    try {
      pressEnd(view);
      const wanted = "Twig 1.3";
      expect(positionOfText(view.state.doc, wanted)).toBeUndefined();
      const element = () => [...view.dom.querySelectorAll(`li .${UNDRAWN_CLASS_NAME} > div > div`)].find((part) => part.textContent?.includes(wanted));
      for (let turn = 0; turn < 2000 && !element(); turn++) await tick();
      const text = element()?.firstChild;
      if (!text?.textContent) throw new Error("no part undrawn inside an item holds the words");
      const at = text.textContent.indexOf(wanted);
      vi.spyOn(document, "hasFocus").mockReturnValue(false);
      getSelection()?.setBaseAndExtent(text, at, text, at + wanted.length);
      document.dispatchEvent(new Event("selectionchange"));
      const selection = getSelection()!;
      expect(selection.toString()).toBe(wanted);
      expect(view.dom.contains(selection.anchorNode) && !selection.anchorNode?.parentElement?.closest(`.${UNDRAWN_CLASS_NAME}`)).toBe(true);
      expect(view.state.doc.resolve(view.posAtDOM(selection.anchorNode!, selection.anchorOffset)).parent.textContent).toBe(wanted);
      expect(stretchesInside(view.state.doc)).toBeGreaterThan(0);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(pipeline.parse(deepBody).toJSON());
    } finally {
      vi.restoreAllMocks();
      await new Promise((resolve) => setTimeout(resolve, 50));
      await editor.destroy();
    }
  });

  it("reads a new text of it from outside as a fresh opening does", async () => {
    const editor = await open(body);
    try {
      await editor.opening.parsed;
      for (const next of [body.replace("Point 3001 under", "Point 3001 changed under"), `${body}- Second root\n`, body.replace("  - Child 1200", "- Child 1200")]) {
        if (!editor.opening.replaceBody(next)) continue;
        expect(withoutTypingArea(editor.opening.document()).toJSON()).toEqual(pipeline.parse(next).toJSON());
      }
    } finally {
      await editor.destroy();
    }
  });
});

describe("a new text of an open note from outside", { timeout: 240_000 }, () => {
  const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
  const notes = (): Array<readonly [string, string]> => {
    const real = realMarkdownNotes(nodeModules)
      .map((note) => splitNoteText(note.text).body)
      .sort((a, b) => b.length - a.length);
    return [
      ["two long installed notes", `${real[0]}\n\n${real[1]}`],
      ["a generated note of every kind of block", generatedNote(500, 5)],
      ["a long numbered list", Array.from({ length: 1500 }, (_, n) => `${n + 1}. item ${n} of the list\n`).join("")],
      ["an installed note with CRLF line ends", real[2]!.replace(/\r?\n/g, "\r\n")],
    ];
  };
  const snippets = ["word ", "\n\n", "\n", "- new item\n", "1. numbered\n", "```\n", "| x | y |\n", "> quoted\n", "# Heading\n", "  ", "*", "\r\n", "~~~\n", "<div>\n"];

  /** A seeded change of the text: a span inserted, deleted or replaced, often where a list, fence or table is. */
  const changeOf = (text: string, random: () => number): string => {
    const marks = [...text.matchAll(/```|~~~|\||^\s*(?:\d+\.|[-*>]) |\r?\n\r?\n/gm)].map((match) => match.index ?? 0);
    const near = marks.length > 0 && random() < 0.6 ? marks[Math.floor(random() * marks.length)]! : Math.floor(random() * text.length);
    const at = Math.max(0, Math.min(text.length, near + Math.floor(random() * 9) - 4));
    const kind = random();
    const removed = kind < 0.35 ? 0 : Math.floor(random() * (random() < 0.2 ? 3000 : 40));
    const inserted = kind > 0.7 ? "" : snippets[Math.floor(random() * snippets.length)]!;
    return text.slice(0, at) + inserted + text.slice(at + removed);
  };

  it.each(notes())("reads %s as a fresh opening of each new text does, over seeded changes anywhere, drawn or not", async (_name, body) => {
    let text = body;
    let editor = await open(text);
    const layout = { current: fakeLayout(editor.view) };
    const random = seededRandom(body.length + 7);
    let inPlace = 0;
    let eligible = 0;
    try {
      await editor.opening.parsed;
      for (let step = 0; step < 30; step++) {
        // Some of the note drawn, parts far from a place in it undrawn again.
        if (random() < 0.3) editor.opening.showAll();
        layout.current.scroll.top = Math.floor(random() * editor.view.dom.getBoundingClientRect().height);
        if (random() < 0.7) undrawAll(editor.opening);
        const next = changeOf(text, random);
        // Read in place wherever both texts are cut in parts that read by the same definitions.
        const labelsOf = (note: string) => [...definedReferenceLabels(note)].sort().join("\n");
        const cut = (note: string) => notePiecesInside(note, (piece) => isTooHardToRead(piece, 0, piece.length)).length > 1;
        if (editor.opening.reading().pieces > 1 && cut(next) && labelsOf(next) === labelsOf(text)) eligible++;
        if (editor.opening.replaceBody(next)) inPlace++;
        else {
          layout.current.restore();
          await editor.destroy();
          editor = await open(next);
          layout.current = fakeLayout(editor.view);
          await editor.opening.parsed;
        }
        text = next;
        const whole = pipeline.parse(text);
        expect(withoutTypingArea(editor.opening.document()).toJSON(), `after step ${step}`).toEqual(whole.toJSON());
        expect(editor.opening.baseline()).toBe(pipeline.serialize(whole));
      }
      expect(inPlace).toBe(eligible);
      expect(eligible).toBeGreaterThan(5);
      // A letter typed after: the write-back's text is the new note's with just that letter.
      const { view, opening } = editor;
      const start = Selection.atStart(view.state.doc).from;
      const twin = EditorState.create({ doc: opening.document() });
      view.dispatch(view.state.tr.insertText("Q", start));
      const typed = twin.apply(twin.tr.insertText("Q", start)).doc;
      expect(opening.markdown()).toBe(editor.serialize(typed));
      const written = writeBackSerialization({ fileText: text, envelope: splitNoteText(text), baseline: opening.baseline() }, opening.markdown());
      expect(written.fileText).toBe(writeBackSerialization({ fileText: text, envelope: splitNoteText(text), baseline: pipeline.serialize(pipeline.parse(text)) }, editor.serialize(typed)).fileText);
    } finally {
      layout.current.restore();
      await editor.destroy();
    }
  });

  it("reads only the part changed far from the view: the drawn blocks, the caret and the text in view stay", async () => {
    const body = Array.from({ length: 1200 }, (_, n) => `Paragraph ${n}, with words enough to fill a line.\n`).join("\n");
    const editor = await open(body);
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    try {
      await opening.parsed;
      const caret = positionOfText(view.state.doc, "Paragraph 3,")! + 4;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, caret)));
      const drawnBefore: ProseNode[] = [];
      view.state.doc.forEach((node) => void (node.type.name === UNDRAWN ? undefined : drawnBefore.push(node)));
      const stretchesBefore = view.state.doc.childCount - drawnBefore.length;
      const topBefore = layout.topOf(positionOfText(view.state.doc, "Paragraph 3,")! - 1);
      for (const next of [
        body.replace("Paragraph 1000,", "Paragraph 1000 changed,"),
        body.replace("Paragraph 1000,", "Paragraph 1000 changed,").replace("Paragraph 700,", "A new line\n\nParagraph 700,"),
        `${body}\nOne line appended.\n`,
      ]) {
        expect(opening.replaceBody(next)).toBe(true);
        const drawnAfter: ProseNode[] = [];
        view.state.doc.forEach((node) => void (node.type.name === UNDRAWN ? undefined : drawnAfter.push(node)));
        // The very blocks drawn before, and nothing more; the change went into the stretch.
        expect(drawnAfter.length).toBe(drawnBefore.length);
        drawnAfter.forEach((node, index) => expect(node).toBe(drawnBefore[index]));
        expect(view.state.doc.childCount - drawnAfter.length).toBe(stretchesBefore);
        expect(view.state.selection.from).toBe(caret);
        expect(layout.topOf(positionOfText(view.state.doc, "Paragraph 3,")! - 1)).toBe(topBefore);
        expect(withoutTypingArea(opening.document()).toJSON()).toEqual(pipeline.parse(next).toJSON());
      }
      // A change where the caret is: its block is read again and the caret kept in it.
      const here = `${body.replace("Paragraph 3,", "Paragraph 3 and more,")}\nOne line appended.\n`;
      expect(opening.replaceBody(here)).toBe(true);
      expect(view.state.doc.resolve(view.state.selection.from).parent.textContent).toMatch(/^Paragraph 3 and more,/);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(pipeline.parse(here).toJSON());
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });

  // Each case: the caret's offset in the paragraph, where text is inserted in it, that text, the caret's offset after.
  const line = "Paragraph 3, with words enough to fill a line.";
  const caretCases: Array<readonly [string, number, number, string, number]> = [
    ["before the insertion", 4, 9, "-big", 4],
    ["at the insertion", 9, 9, "-big", 9],
    ["after the insertion", 12, 9, "-big", 16],
    ["at the end, text appended", line.length, line.length, " More.", line.length],
    ["at the start, text put before", 0, 0, "New. ", 0],
    ["in a repeated run, text repeated after", 2, 2, "ra", 2],
  ];
  const changedLine = (insertAt: number, inserted: string) => `${line.slice(0, insertAt)}${inserted}${line.slice(insertAt)}`;
  /** The caret's paragraph text and its offset there. */
  const caretIn = (state: { readonly doc: ProseNode; readonly selection: Selection }, pos = state.selection.from) => {
    const $pos = state.doc.resolve(pos);
    return [$pos.parent.textContent, $pos.parentOffset] as const;
  };

  it.each(caretCases)("keeps a caret %s in its own paragraph where it was in the text, the view still", async (_name, caretAt, insertAt, inserted, expected) => {
    const body = Array.from({ length: 1200 }, (_, n) => `Paragraph ${n}, with words enough to fill a line.\n`).join("\n");
    const editor = await open(body);
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    try {
      await opening.parsed;
      const start = positionOfText(view.state.doc, "Paragraph 3,")!;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, start + caretAt)));
      const topBefore = layout.topOf(positionOfText(view.state.doc, "Paragraph 5,")! - 1);
      const at = body.indexOf("Paragraph 3,") + insertAt;
      const next = body.slice(0, at) + inserted + body.slice(at);
      expect(opening.replaceBody(next)).toBe(true);
      expect(view.state.selection.empty).toBe(true);
      expect(caretIn(view.state)).toEqual([changedLine(insertAt, inserted), expected]);
      expect(layout.topOf(positionOfText(view.state.doc, "Paragraph 5,")! - 1)).toBe(topBefore);
      expect(withoutTypingArea(opening.document()).toJSON()).toEqual(pipeline.parse(next).toJSON());
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });

  it.each(caretCases)("keeps a caret %s when its whole paragraph is replaced", (_name, caretAt, insertAt, inserted, expected) => {
    const doc = pipeline.parse(`First\n\n${line}\n\nLast\n`);
    const start = positionOfText(doc, "Paragraph 3,")!;
    const paragraph = doc.resolve(start).before();
    const replacedWhole = (state: EditorState) =>
      caretKeptThrough(state, state.tr.replaceWith(paragraph, paragraph + doc.resolve(start).parent.nodeSize, pipeline.parse(`${changedLine(insertAt, inserted)}\n`).firstChild!));
    const caret = replacedWhole(EditorState.create({ doc, selection: TextSelection.create(doc, start + caretAt) }));
    expect(caretIn(caret)).toEqual([changedLine(insertAt, inserted), expected]);
    // A selection's ends are kept each by the same rule.
    const spanning = replacedWhole(EditorState.create({ doc, selection: TextSelection.create(doc, start + 1, start + line.length) }));
    expect([caretIn(spanning, spanning.selection.from)[1], caretIn(spanning, spanning.selection.to)[1]]).toEqual([
      insertAt === 0 ? 1 + inserted.length : 1,
      line.length + (insertAt < line.length ? inserted.length : 0),
    ]);
  });

});

describe("the first edits of a long note, written back", { timeout: 240_000 }, () => {
  const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
  /** Installed READMEs and change logs in path order, joined up to about `size` characters, from the `skip`th on. */
  const joinedNotes = (size: number, skip: number): string => {
    let text = "# Joined\n\nFirst words.\n\n";
    for (const note of realMarkdownNotes(nodeModules).slice(skip)) {
      if (text.length >= size) break;
      text += `${splitNoteText(note.text).body.replace(/\r\n?/g, "\n").trimEnd()}\n\n`;
    }
    return text;
  };
  const FRONT = "---\ntitle: Joined\n---\n";
  /** A name, the note's file text, and the read-ahead bound (none: the default, so the note is read whole beside the page). */
  const cases = (): Array<readonly [string, string, number | undefined]> => [
    ["installed notes joined, with front matter, read whole", FRONT + joinedNotes(160 * 1024, 0), undefined],
    ["installed notes joined, CRLF, read only where drawn", joinedNotes(160 * 1024, 40).replace(/\n/g, "\r\n"), 16 * 1024],
    ["a note of every kind of block, read whole", generatedNote(400, 9), undefined],
    ["a note of every kind of block, with front matter, read only where drawn", FRONT + generatedNote(400, 13), 16 * 1024],
  ];
  /** Characters the note's file holds as the editor shows them, so that a place in a block's text is a place in the file. */
  const PLAIN = /^[A-Za-z0-9 ]+$/;
  const ANCHOR = 12;

  // The blank line after a part's last block sets it apart from the next part's first: a change
  // of that block must keep it, or the two paragraphs run together into one.
  const paragraphs = Array.from({ length: 200 }, (_, n) => `Paragraph ${n} has a few words to it.\n`).join("\n");
  const lastOfFirstPart = Number(/Paragraph (\d+)[^\n]*\n\n$/.exec(notePiecesInside(paragraphs, () => false)[0]!.text)?.[1]);
  const paragraph = (n: number) => `Paragraph ${n} has a few words to it.`;
  const [before, last, next] = [paragraph(lastOfFirstPart - 1), paragraph(lastOfFirstPart), paragraph(lastOfFirstPart + 1)];
  const changes: Array<readonly [string, (view: EditorView) => void, string]> = [
    ["taken out", (view) => {
      const $at = view.state.doc.resolve(positionOfText(view.state.doc, last)!);
      view.dispatch(view.state.tr.delete($at.before(), $at.after()));
    }, paragraphs.replace(`${last}\n\n`, "")],
    ["typed over from the paragraph before it", (view) => {
      const { doc } = view.state;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(doc, positionOfText(doc, before)! + 5, positionOfText(doc, last)! + 5)).insertText("k"));
    }, paragraphs.replace(`${before}\n\nParag`, "Paragk")],
    ["joined with the next part's first paragraph", (view) => {
      const at = positionOfText(view.state.doc, next)!;
      view.dispatch(view.state.tr.delete(at - 2, at));
    }, paragraphs.replace(`${last}\n\n${next}`, `${last}${next}`)],
    ["made a heading", (view) => {
      const at = positionOfText(view.state.doc, last)!;
      view.dispatch(view.state.tr.setBlockType(at, at, view.state.schema.nodes.heading!, { level: 2 }));
    }, paragraphs.replace(`${last}\n`, `## ${last}\n`)],
  ];
  it.each(changes.flatMap(([name, change, file]) => [undefined, 1024].map((readAheadLength) => [name, readAheadLength ? "read only where drawn" : "read whole", change, file, readAheadLength] as const)))(
    "keeps the blank line after the last paragraph of a part %s, in a note %s",
    async (_name, _read, change, file, readAheadLength) => {
      const editor = await open(paragraphs, { firstScreenLength: 100_000, ...(readAheadLength ? { readAheadLength } : {}) });
      const written = writtenFile(paragraphs, editor.opening);
      change(editor.view);
      expect(written()).toBe(file);
      const { undo } = await import("@milkdown/kit/prose/history");
      while (undo(editor.view.state, editor.view.dispatch));
      expect(written()).toBe(paragraphs);
      await editor.destroy();
    },
  );

  // Two tables of one part edited, their rows written otherwise than the serialiser writes them:
  // the blocks between and around them keep the blank lines the note has, whatever their count.
  it.each([1, 2, 3].flatMap((gap) => ["\n", "\r\n"].map((eol) => [gap, eol === "\n" ? "LF" : "CRLF", eol] as const)))(
    "writes two edited tables of one part onto its text, %i blank lines between the blocks around them, %s",
    async (gap, _name, eol) => {
      const apart = eol.repeat(gap + 1);
      const table = (cell: string) => [`aaa | b`, `---|--`, `${cell} | 2`].join(eol);
      const fileText = ["Top", table("1"), "Mid", "# Head", "More", table("3"), "End"].join(apart) + eol;
      const { body } = splitNoteText(fileText);
      const editor = await open(body, { firstScreenLength: 100_000, readAheadLength: 1024 });
      const written = writtenFile(fileText, editor.opening);
      for (const cell of ["3", "1"]) {
        const at = positionOfText(editor.view.state.doc, cell)!;
        editor.view.dispatch(editor.view.state.tr.insertText("k", at + 1));
      }
      const row = (cell: string) => new RegExp(`^.*${cell}k.*$`, "m").exec(written())?.[0] ?? "";
      expect(written()).toBe(fileText.replace(`${eol}1 | 2`, `${eol}${row("1")}`).replace(`${eol}3 | 2`, `${eol}${row("3")}`));
      expect([row("1"), row("3")]).toEqual([expect.stringMatching(/^\|? ?1k \| 2/), expect.stringMatching(/^\|? ?3k \| 2/)]);
      await editor.destroy();
    },
  );

  it.each(cases())("changes only the typed bytes of %s, before and after its reading ends: typing, Backspace, Enter, paste, blocks taken out, undo and redo", async (_name, fileText, readAheadLength) => {
    const history = await import("@milkdown/kit/prose/history");
    const eol = fileText.includes("\r\n") ? "\r\n" : "\n";
    const { body } = splitNoteText(fileText);
    const editor = await open(body, { drawNearView: true, firstScreenLength: 1024, ...(readAheadLength ? { readAheadLength } : {}) });
    const { view, opening } = editor;
    const layout = fakeLayout(view);
    const written = writtenFile(fileText, opening);
    const random = seededRandom(fileText.length);
    /** The file as the same edits on its plain text give it, and the texts before each edit undone or redone. */
    let expected = fileText;
    const done: string[] = [];
    let undone: string[] = [];
    const once = (text: string) => expected.indexOf(text) !== -1 && expected.indexOf(text) === expected.lastIndexOf(text);
    try {
      /** Drawn top-level blocks, or all drawn paragraphs and headings, with the place of their text. */
      const blocks = (topOnly: boolean) => {
        const found: Array<{ readonly node: ProseNode; readonly start: number; readonly index: number; readonly text: string }> = [];
        view.state.doc.descendants((node, pos, parent, index) => {
          if (node.type.name === UNDRAWN) return false;
          if ((node.type.name === "paragraph" || node.type.name === "heading") && node.content.size > 0 && (!topOnly || parent === view.state.doc))
            found.push({ node, start: pos + 1, index, text: node.textBetween(0, node.content.size, undefined, "\uFFFC") });
          return !node.isTextblock && !topOnly;
        });
        return found;
      };
      /** Whether the words stand in the block's own Markdown, not only in the text it shows (a link's words, say). */
      const writtenIn = (node: ProseNode, words: string) => editor.serialize(view.state.schema.topNodeType.create(null, [node])).includes(words);
      /** A place between two letters of a drawn block whose plain words around it stand once in the file. */
      const placeInText = (): { readonly pos: number; readonly offset: number } | undefined => {
        const all = blocks(false);
        for (let tries = 0; tries < 40; tries++) {
          const block = all[Math.floor(random() * all.length)];
          if (!block || block.text.length < ANCHOR + 2) continue;
          const k = ANCHOR / 2 + Math.floor(random() * (block.text.length - ANCHOR));
          const words = block.text.slice(k - ANCHOR / 2, k + ANCHOR / 2);
          if (!PLAIN.test(words) || !/[A-Za-z0-9]{2}/.test(block.text.slice(k - 1, k + 1)) || !once(words) || !writtenIn(block.node, words)) continue;
          return { pos: block.start + k, offset: expected.indexOf(words) + ANCHOR / 2 };
        }
        return undefined;
      };
      const press = (init: KeyboardEventInit) => view.dom.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
      const caretAt = (pos: number) => view.dispatch(history.closeHistory(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos))));
      /** Makes one change of the person's, and its plain-text twin. */
      const edit = (change: () => boolean, twin: () => string) => {
        const before = expected;
        const next = twin();
        if (!change()) return false;
        done.push(before);
        undone = [];
        expected = next;
        return true;
      };
      let edits = 0;
      let firstEditWhileReading: boolean | undefined;
      for (let step = 0; step < 90; step++) {
        // The reading ends a third of the way in, where the note is read beside the page at all.
        if (step === 30 && !readAheadLength) await opening.parsed;
        // The first edit comes at once, while the note is still being read.
        const choice = edits === 0 ? 0.3 : random();
        let changed = false;
        if (choice < 0.1) {
          press({ key: random() < 0.5 ? "End" : "Home", ctrlKey: true });
          layout.scroll.top = Math.floor(random() * view.dom.getBoundingClientRect().height);
          document.dispatchEvent(new Event("scroll"));
          for (let turn = 0; turn < 3; turn++) await tick();
          if (random() < 0.5) undrawAll(opening);
        } else if (choice < 0.55) {
          const place = placeInText();
          if (!place) continue;
          const { pos, offset } = place;
          const kind = random();
          const letters = kind < 0.4 ? "q" : kind < 0.55 ? "Zebra" : "";
          if (letters) changed = edit(() => (view.dispatch(history.closeHistory(view.state.tr.insertText(letters, pos))), true), () => expected.slice(0, offset) + letters + expected.slice(offset));
          else if (kind < 0.8)
            // Backspace over a letter is the browser's own deletion.
            changed = edit(() => (view.dispatch(history.closeHistory(view.state.tr.delete(pos - 1, pos))), true), () => expected.slice(0, offset - 1) + expected.slice(offset));
          else
            changed = edit(
              () => {
                caretAt(pos);
                const board = fakeClipboard();
                board.setData("text/plain", "pasted words");
                fireClipboardEvent(view, "paste", board);
                return true;
              },
              () => `${expected.slice(0, offset)}pasted words${expected.slice(offset)}`,
            );
        } else if (choice < 0.7) {
          // Enter at the end of a paragraph or heading set apart by one blank line, then words typed there.
          const block = blocks(true).filter(({ node, text }) => {
            const last = text.slice(-ANCHOR);
            return PLAIN.test(last) && once(last + eol + eol) && !expected.startsWith(eol, expected.indexOf(last + eol + eol) + last.length + 2 * eol.length) && writtenIn(node, last);
          })[Math.floor(random() * 8)];
          if (!block) continue;
          const last = block.text.slice(-ANCHOR);
          const end = expected.indexOf(last + eol + eol) + last.length;
          const words = `New words ${step}`;
          changed = edit(
            () => {
              caretAt(block.start + block.node.content.size);
              press({ key: "Enter" });
              view.dispatch(view.state.tr.insertText(words));
              return true;
            },
            () => expected.slice(0, end) + eol + eol + words + expected.slice(end),
          );
        } else if (choice < 0.78) {
          // Backspace at the start of a paragraph right after another, one blank line between them.
          const all = blocks(true);
          const joined = all.find((block, k) => {
            const above = all[k - 1];
            if (k === 0 || random() < 0.7 || !above || above.index !== block.index - 1 || block.node.type.name !== "paragraph" || above.node.type.name !== "paragraph") return false;
            const seam = above.text.slice(-ANCHOR) + eol + eol + block.text.slice(0, ANCHOR);
            return PLAIN.test(above.text.slice(-ANCHOR) + block.text.slice(0, ANCHOR)) && once(seam);
          });
          if (!joined) continue;
          const above = all[all.indexOf(joined) - 1]!;
          const last = above.text.slice(-ANCHOR);
          const seam = expected.indexOf(last + eol + eol) + last.length;
          changed = edit(
            () => {
              caretAt(joined.start);
              press({ key: "Backspace" });
              return true;
            },
            () => expected.slice(0, seam) + expected.slice(seam + 2 * eol.length),
          );
        } else if (choice < 0.84) {
          // A whole paragraph or heading taken out, written in its file as it is written out, one
          // blank line on each side of it: it goes with the blank line after it.
          const markdownOf = (node: ProseNode) => editor.serialize(view.state.schema.topNodeType.create(null, [node])).trimEnd().replace(/\n/g, eol);
          const placeOf = (node: ProseNode) => {
            const seam = eol + eol + markdownOf(node) + eol + eol;
            const at = once(seam) ? expected.indexOf(seam) : -1;
            if (at < eol.length || expected.startsWith(eol, at - eol.length) || expected.startsWith(eol, at + seam.length)) return undefined;
            return { from: at + 2 * eol.length, to: at + seam.length };
          };
          const gone = blocks(true).filter(({ node }) => placeOf(node))[Math.floor(random() * 8)];
          if (!gone) continue;
          const { from, to } = placeOf(gone.node)!;
          changed = edit(
            () => (view.dispatch(history.closeHistory(view.state.tr.delete(gone.start - 1, gone.start - 1 + gone.node.nodeSize))), true),
            () => expected.slice(0, from) + expected.slice(to),
          );
        } else if (choice < 0.94) {
          if (done.length > 0 && history.undo(view.state, view.dispatch)) {
            undone.push(expected);
            expected = done.pop()!;
          }
        } else if (undone.length > 0 && history.redo(view.state, view.dispatch)) {
          done.push(expected);
          expected = undone.pop()!;
        }
        expect(written(), `after step ${step}`).toBe(expected);
        if (changed && edits++ === 0) firstEditWhileReading = !opening.isParsed();
      }
      expect(edits).toBeGreaterThan(15);
      // The first edit was written back without reading the rest of the note for it.
      expect(firstEditWhileReading).toBe(true);
      while (history.undo(view.state, view.dispatch));
      expect(written()).toBe(fileText);
      if (readAheadLength) expect(opening.isParsed()).toBe(false);
    } finally {
      layout.restore();
      await editor.destroy();
    }
  });
});
