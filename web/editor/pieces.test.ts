// @vitest-environment jsdom
import { join } from "node:path";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import { editorViewCtx, serializerCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { definedReferenceLabels, readingAsPieceOf } from "./opaque";
import { isTooHardToRead } from "./nesting";
import { openNoteProgressively, UNDRAWN } from "./opening";
import { holdsNoBlock, joinPieceBlocks, notePiecesInside as piecesInside, PIECE_LENGTH, pieceReadingText, withTightEnd } from "./pieces";
import { generatedOutline, generatedQuote, realMarkdownNotes, seededRandom, systemDocNotes } from "./realnotes";
import { createDialectBuilder, createDialectPipeline, stubIntersectionObserver, type DialectPipeline } from "./testkit";
import { writeBackSerialization } from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubIntersectionObserver();
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const notePiecesInside = (body: string, minLength?: number) =>
  piecesInside(body, (text) => isTooHardToRead(text, 0, text.length), minLength);

/** The body read piece by piece, every list and quote cut between pieces joined again. */
function parsedInPieces(body: string, minLength = 1): ProseNode {
  const labels = definedReferenceLabels(body);
  const read = notePiecesInside(body, minLength).map((piece, index) => {
    const { text, join, tight, depth } = piece;
    const blocks: ProseNode[] = [];
    if (index > 0 && holdsNoBlock(text)) return { blocks, join, depth };
    readingAsPieceOf(labels, () => pipeline.parse(pieceReadingText(piece))).forEach((block) => blocks.push(block));
    return { blocks: tight ? withTightEnd(blocks) : blocks, join, depth };
  });
  return pipeline.schema.topNodeType.create(null, joinPieceBlocks(read));
}

/** What differs, if anything, between the body read whole and read in pieces: its document, or its written text. */
function differenceInPieces(body: string): string | undefined {
  const whole = pipeline.parse(body);
  const inPieces = parsedInPieces(body);
  if (!inPieces.eq(whole)) return `read:\n${JSON.stringify(whole.toJSON())}\n${JSON.stringify(inPieces.toJSON())}`;
  if (pipeline.serialize(inPieces) !== pipeline.serialize(whole)) return "written";
  return undefined;
}

const readsAsWhole = (body: string) => differenceInPieces(body) === undefined;

describe("note pieces inside lists and quotes", { timeout: 120_000 }, () => {
  it("cut a long outline and a long quote into short pieces that join", () => {
    const outline = generatedOutline(1, 3000);
    const pieces = notePiecesInside(outline);
    expect(pieces.map((piece) => piece.text).join("")).toBe(outline);
    expect(pieces.length).toBeGreaterThan(outline.length / (4 * PIECE_LENGTH));
    expect(pieces.slice(1).every((piece) => piece.join === "item")).toBe(true);
    const quote = generatedQuote(2, 2000);
    const quotePieces = notePiecesInside(quote);
    expect(quotePieces.length).toBeGreaterThan(quote.length / (4 * PIECE_LENGTH));
    expect(quotePieces.slice(1).every((piece) => piece.join === "quote")).toBe(true);
  });

  const definitions = (count: number, line: (n: number) => string) => Array.from({ length: count }, (_, n) => line(n)).join("\n");
  it.each([
    ["a long run of blank lines", `first\r\n${"\r\n".repeat(100_000)}`],
    ["a long run of blank lines before a paragraph", `first\n${" \n".repeat(100_000)}last\n`],
    ["a long run of definitions", `Words first.\n\n${definitions(100_000, (n) => `[x${n}]: y${n}`)}\n`],
    ["definitions with titles, then a paragraph", `Words.\n\n${definitions(20_000, (n) => `[Label ${n}]: <a b/${n}> "T ${n}"`)}\r\n\r\nlast [label 7]\n`],
  ])("cut %s into short pieces", (_name, body) => {
    const pieces = notePiecesInside(body);
    expect(pieces.map((piece) => piece.text).join("")).toBe(body);
    expect(Math.max(...pieces.map((piece) => piece.text.length))).toBeLessThan(4 * PIECE_LENGTH);
    // Cut at a line end, where the run ends as a whole note would end it.
    expect(differenceInPieces(body.slice(0, body.lastIndexOf("\n", 40_000) + 1))).toBeUndefined();
  });

  // Lines ended by carriage returns alone are one long line to the reader's limits, so such a note is kept
  // whole as source: read, a run of them is one paragraph of thousands of lines, which takes tens of seconds.
  it.each([
    ["an outline whose lines end in carriage returns alone", generatedOutline(6, 1000).replaceAll("\n", "\r")],
    ["a quote whose lines end in carriage returns alone", generatedQuote(7, 1000).replaceAll("\n", "\r")],
    ["plain lines ended by carriage returns alone", Array.from({ length: 4000 }, (_, n) => `line ${n} of plain words`).join("\r")],
  ])("keeps %s whole, unread", (_name, body) => {
    const pieces = notePiecesInside(body);
    expect(pieces.map((piece) => piece.text)).toEqual([body]);
    expect(isTooHardToRead(body, 0, body.length)).toBe(true);
  });

  it.each([
    ["a tight list", "- a\n- b\n- c\n", ["", "item", "item"]],
    ["a loose list", "- a\n\n- b\n- c\n", ["", "looseItem", "item"]],
    ["numbers counted on", "3. a\n4. b\n", ["", "item"]],
    // The list numbers its items from its first: a piece from "1." on would count from one.
    ["numbers that repeat", "1. a\n1. b\n1. c\n", [""]],
    ["another marker", "- a\n* b\n", [""]],
    // After a line that may not go on the list, its next bullet with text surely is an item of a list; a number may not be.
    ["a lazy line", "- a\nlazy\n- b\n- c\n", ["", "item", "item"]],
    ["a lazy line after a heading", "- # a\nlazy\n- b\n- c\n", ["", "item"]],
    ["a lazy line in a numbered list", "1. a\nlazy\n2. b\n3. c\n", ["", "item", "item"]],
    ["a line after a heading in a numbered list", "1. # a\nb\n2. c\n3. d\n", [""]],
    ["a tag in the list", "- a\n- <kbd>b</kbd>\n- c\n", [""]],
    // The reader keeps a block holding so long a line as source, unread.
    ["a line too long to read", `- a\n- ${"x".repeat(70_000)}\n- c\n`, [""]],
    ["an empty item before a blank line", "-\n\n  a\n- b\n", [""]],
    ["text indented less than the item's", "1. a\n\n  b\n2. c\n", [""]],
    ["quote blocks", "> a\n>\n> b\n>\n> - c\n", ["", "quote"]],
    ["a callout", "> [!note] Title\n> a\n>\n> b\n", [""]],
    ["a quote begun after a paragraph", "text\n> a\n>\n> b\n", [""]],
  ])("join the pieces of %s", (_name, body, joins) => {
    expect(notePiecesInside(body, 1).map((piece) => piece.join)).toEqual(joins);
    expect(readsAsWhole(body)).toBe(true);
  });

  it("parse into the whole body's blocks: every CommonMark example, and the list and quote sections together", () => {
    const differing = commonMarkExamples.filter((example) => !readsAsWhole(example.markdown)).map((example) => example.number);
    expect(differing).toEqual([]);
    for (const section of ["Lists", "List items", "Block quotes"]) {
      const examples = commonMarkExamples.filter((example) => example.section === section);
      expect(readsAsWhole(examples.map((example) => example.markdown).join("\n"))).toBe(true);
      expect(readsAsWhole(examples.map((example) => example.markdown).join("\n\n"))).toBe(true);
    }
  });

  it("parse into the whole body's blocks: seeded outlines and quotes", () => {
    const differing: string[] = [];
    for (let seed = 1; seed <= 30; seed++) {
      for (const body of [
        generatedOutline(seed, 40),
        generatedOutline(seed, 40, { ordered: true }),
        generatedOutline(seed, 40, { loose: true }),
        generatedOutline(seed, 40, { ordered: true, loose: true }),
        generatedQuote(seed, 30),
      ]) {
        const difference = differenceInPieces(body);
        if (difference) differing.push(`${body}\n${difference}`);
      }
    }
    expect(differing.slice(0, 2)).toEqual([]);
  });

  it("parse into the whole body's blocks: seeded mixtures of list and quote lines", () => {
    const lines = [
      "", "", "- item", "- item", "* item", "+ item", "1. item", "2. item", "3) item", "-", "  - nested", "  cont", "   cont",
      " x", "    code", "lazy", "> quote", ">", "> ", "> - q", ">     code", "> ```", "```", "- ```", "  ```", "# h", "***",
      "---", "[d]: /u", "[d]", "> [!note] t", "<div>", "  > in item", "- [ ] task", "\t- tab", "-\tx", "===",
      "[e]: /v", "[f]: <g h> 't'", "[f]:", "'title'", "[d]: /w x", "[^n]: note", "[g]: /x", "[g]: /y", "text [g] [e][f]",
    ];
    const random = seededRandom(11);
    const pick = () => lines[Math.floor(random() * lines.length)] ?? "";
    const differing: string[] = [];
    for (let n = 0; n < 3000; n++) {
      const eol = ["\r\n", "\r", "\n", "\n"][n % 4] ?? "\n";
      const body = `${Array.from({ length: 4 + Math.floor(random() * 20) }, pick).join(eol)}${eol}`;
      const difference = differenceInPieces(body);
      if (difference) differing.push(`${JSON.stringify(body)}\n${difference}`);
    }
    expect(differing.slice(0, 3)).toEqual([]);
  });

  it("parse into the whole body's blocks: installed READMEs and change logs", () => {
    const random = seededRandom(40);
    const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
    const notes = [...realMarkdownNotes(join(fixtureDir, "../../../node_modules")), ...systemDocNotes()].filter(() => random() < 0.15);
    expect(notes.length).toBeGreaterThan(30);
    const differing = notes.filter((note) => !readsAsWhole(splitNoteText(note.text).body)).map((note) => note.name);
    expect(differing).toEqual([]);
  });
});

/** Every line of `text` indented by `width` spaces, blank lines left blank. */
const indented = (text: string, width: number) => text.replace(/^(?=.*\S)/gm, " ".repeat(width));

describe("note pieces inside a root item", { timeout: 120_000 }, () => {
  const oneRoot = (n: number) => (n % 4 === 0 ? `  - Child ${n} with a few words` : `    - Point ${n} under it`);
  const deepOutline = `- Root of the outline\n${Array.from({ length: 1600 }, (_, n) => oneRoot(n)).join("\n")}\n`;

  it("cuts a deep outline under one root item between the root's children, each piece short", () => {
    const pieces = notePiecesInside(deepOutline);
    expect(pieces.map((piece) => piece.text).join("")).toBe(deepOutline);
    expect(Math.max(...pieces.map((piece) => piece.text.length))).toBeLessThan(4 * PIECE_LENGTH);
    expect(pieces.slice(1).every((piece) => piece.depth === 1 && piece.indent === 2 && piece.join === "item")).toBe(true);
    expect(pieces.slice(1).every((piece) => piece.text.startsWith("  - Child"))).toBe(true);
    expect(differenceInPieces(deepOutline)).toBeUndefined();
  });

  it("cuts a child holding most of the outline between its own children, and a few roots each holding a long subtree", () => {
    const deeper = `- Title\n  - Only child\n${indented(deepOutline.replace("- Root of the outline\n", ""), 2)}`;
    expect(notePiecesInside(deeper).some((piece) => piece.depth === 2)).toBe(true);
    expect(differenceInPieces(deeper)).toBeUndefined();
    const roots = [1, 2, 3].map((n) => deepOutline.replace("Root of the outline", `Root ${n}`)).join("");
    const pieces = notePiecesInside(roots);
    expect(pieces.filter((piece) => !piece.depth).map((piece) => piece.join)).toEqual(["", "item", "item"]);
    expect(differenceInPieces(roots)).toBeUndefined();
  });

  it.each([
    // What the item's text must not lose or gain: a line less indented than its text, a tab, a line longer than the reader reads.
    ["a lazy line", `- Root\n  - a\nlazy\n  - b\n  - c\n`],
    ["a tab", `- Root\n  - a\n\t- b\n  - c\n`],
    ["a fence left open at the left edge", "- Root\n  - a\n```\n  - b\n  - c\n"],
    ["indented code after the marker", "-     code\n  - a\n  - b\n"],
  ])("keeps a root item with %s in one piece", (_name, body) => {
    expect(notePiecesInside(body, 1).every((piece) => !piece.depth)).toBe(true);
    expect(readsAsWhole(body)).toBe(true);
  });

  it("parse into the whole body's blocks: seeded outlines under a root item, bulleted, numbered, loose, CRLF", () => {
    const differing: string[] = [];
    let deep = 0;
    for (let seed = 1; seed <= 12; seed++) {
      const outline = generatedOutline(seed, 30, { ordered: seed % 3 === 0, loose: seed % 2 === 0 });
      for (const [root, width] of [["- Root", 2], ["1. Root", 3], ["10) Root", 4], ["* [ ] Root task", 2]] as const) {
        for (const body of [`${root}\n${indented(outline, width)}`, `${root}\n\n${indented(outline, width)}- Next root\n`]) {
          for (const text of seed % 4 === 1 ? [body, body.replaceAll("\n", "\r\n")] : [body]) {
            deep += notePiecesInside(text, 1).filter((piece) => piece.depth).length;
            const difference = differenceInPieces(text);
            if (difference) differing.push(`${JSON.stringify(text)}\n${difference}`);
          }
        }
      }
    }
    expect(differing.slice(0, 2)).toEqual([]);
    expect(deep).toBeGreaterThan(500);
  });

  it("parse into the whole body's blocks: installed READMEs and change logs put under a root item", () => {
    const random = seededRandom(41);
    const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
    const notes = [...realMarkdownNotes(join(fixtureDir, "../../../node_modules")), ...systemDocNotes()].filter(() => random() < 0.1);
    expect(notes.length).toBeGreaterThan(20);
    const differing: string[] = [];
    for (const note of notes) {
      const { body } = splitNoteText(note.text);
      const lines = body.split("\n");
      // The README whole in the item, and its list lines alone, as an outline copied from it would be.
      const listLines = lines.filter((line) => /^\s*(?:[-*+]|\d+\.) /.test(line)).join("\n");
      for (const text of [`- ${note.name}\n${indented(body, 2)}`, `1. ${note.name}\n${indented(listLines, 3)}\n`]) {
        if (!readsAsWhole(text)) differing.push(note.name);
      }
    }
    expect(differing).toEqual([]);
  });
});

/** The document without the empty paragraph the kit keeps at the end to type in. */
function withoutTypingArea(doc: ProseNode): ProseNode {
  const last = doc.lastChild;
  if (last?.type.name !== "paragraph" || last.content.size > 0) return doc;
  return doc.copy(doc.content.cut(0, doc.content.size - last.nodeSize));
}

describe("opening a long outline", { timeout: 120_000 }, () => {
  it.each([
    ["a bulleted outline", generatedOutline(3, 2400)],
    ["a loose numbered outline", generatedOutline(4, 2400, { ordered: true, loose: true })],
    // Without lazy lines: the writer gives a quote's lazy lines their markers wherever the quote is edited.
    ["a long quote", generatedQuote(5, 4000, false)],
  ])("opens %s of 200 KB with a small first screen, draws its end, and writes back only an edit deep in it", async (_name, body) => {
    expect(body.length).toBeGreaterThan(200 * 1024);
    const whole = pipeline.parse(body);
    expect(whole.childCount).toBe(1);
    const root = document.createElement("div");
    document.body.append(root);
    const builder = createDialectBuilder(root);
    const opening = openNoteProgressively(builder.editor, body, { drawNearView: false });
    await builder.create();
    const view = builder.editor.ctx.get(editorViewCtx);
    const serialize = builder.editor.ctx.get(serializerCtx);
    expect(view.state.doc.textContent.length).toBeLessThan(whole.textContent.length / 20);
    expect(view.state.doc.lastChild?.type.name).toBe(UNDRAWN);

    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "End", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(withoutTypingArea(view.state.doc).lastChild?.lastChild?.textContent).toBe(whole.lastChild?.lastChild?.textContent);
    expect(opening.isShown()).toBe(false);
    expect(withoutTypingArea(opening.document()).toJSON()).toEqual(whole.toJSON());

    // An edit in the last item drawn: the file changes on that line alone.
    const state = { fileText: body, envelope: splitNoteText(body), baseline: opening.baseline() };
    let at: number | undefined;
    view.state.doc.descendants((node, pos, parent) => {
      if (node.isText && parent?.type.name === "paragraph" && (node.text ?? "").length > 4) at = pos + 2;
    });
    expect(at).toBeGreaterThan(view.state.doc.content.size - 4000);
    view.dispatch(view.state.tr.insertText("Edited ", at));
    const written = writeBackSerialization(state, opening.markdown()).fileText;
    const changed = body.split("\n").filter((line, n) => written.split("\n")[n] !== line);
    expect(changed).toHaveLength(1);
    expect(written.replace("Edited ", "")).toBe(body);

    // An edit in the first screen's part of the list, then the rest drawn onto it: undo still takes both back.
    const first = view.state.doc.firstChild?.type.name === "heading" ? view.state.doc.child(1) : view.state.doc.child(0);
    let early: number | undefined;
    first?.descendants((node, pos, parent) => {
      if (early === undefined && node.isText && parent?.type.name === "paragraph") early = pos + 1 + 1;
    });
    view.dispatch(view.state.tr.insertText("Early ", (early ?? 0) + (view.state.doc.firstChild === first ? 0 : (view.state.doc.firstChild?.nodeSize ?? 0))));
    opening.showAll();
    expect(opening.isShown()).toBe(true);
    expect(withoutTypingArea(view.state.doc).toJSON()).toEqual(pipeline.parse(opening.markdown()).toJSON());
    expect(opening.markdown().split("Early ")).toHaveLength(2);
    const { undo } = await import("@milkdown/kit/prose/history");
    for (let n = 0; n < 10 && undo(view.state, view.dispatch); n++);
    expect(withoutTypingArea(view.state.doc).toJSON()).toEqual(whole.toJSON());
    expect(serialize(view.state.doc)).toBe(opening.markdown());
    await builder.destroy();
    root.remove();
  });
});

describe("opening a long table, run of blank lines or of definitions", { timeout: 120_000 }, () => {
  const MB = 1024 * 1024;
  const rows = Array.from({ length: (5 * MB) / 32 }, (_, n) => `| Part ${n} | Sam | a short note |`);
  const definitions = Array.from({ length: 20_000 }, (_, n) => `[x${n}]: y${n}`);
  it.each([
    ["a 5 MB table, kept as source", `Intro\n\n| Item | Owner | Note |\n| --- | --- | --- |\n${rows.join("\n")}\n\nafter\n`, true],
    ["1 MB of blank lines", `Intro\r\n${"\r\n".repeat(MB / 2)}after\r\n`, true],
    // The writer leaves out blank lines after the last block once the note is edited: unedited only.
    ["1 MB of blank lines at the end", `Intro\r\n${"\r\n".repeat(MB / 2)}`, false],
    ["20,000 definitions", `Intro\n\n${definitions.join("\n")}\n\nafter\n`, true],
  ])("opens %s with a small first screen, and writes back only an edit", async (_name, body, edit) => {
    const root = document.createElement("div");
    document.body.append(root);
    const builder = createDialectBuilder(root);
    const opening = openNoteProgressively(builder.editor, body, { drawNearView: false });
    await builder.create();
    const view = builder.editor.ctx.get(editorViewCtx);
    const drawn = view.state.doc;
    // Drawn: the first screen, or the table as the source it is kept as.
    expect(drawn.textContent.length).toBeLessThan(4 * PIECE_LENGTH);
    expect(drawn.child(1).type.name).toBe(body.includes("|") || body.includes("]:") ? "tarnel_opaque" : UNDRAWN);
    const state = { fileText: body, envelope: splitNoteText(body), baseline: opening.baseline() };
    expect(writeBackSerialization(state, opening.markdown()).fileText === body).toBe(true);
    if (edit) {
      view.dispatch(view.state.tr.insertText("Edited ", 1));
      expect(writeBackSerialization(state, opening.markdown()).fileText === `Edited ${body}`).toBe(true);
    }
    await builder.destroy();
    root.remove();
  });
});
