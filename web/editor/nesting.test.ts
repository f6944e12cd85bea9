// @vitest-environment jsdom
import { tests as commonMarkExamples } from "commonmark-spec";
import { fromMarkdown } from "mdast-util-from-markdown";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { useEventEditsInPlace } from "./eventedits";
import { MAX_NESTING, MAX_TABLE_LENGTH, readWithinLimits } from "./nesting";
import { readMarkdown } from "./reading";
import { realMarkdownNotes } from "./realnotes";
import { createDialectPipeline, edited, positionOfText, type DialectPipeline, stubIntersectionObserver } from "./testkit";
import { recoveringParser } from "./transformers";
import { writeBackSerialization } from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  stubIntersectionObserver();
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const MB = 1024 * 1024;

/** Ordinary prose of about `length` characters: paragraphs with some emphasis, links and lists. */
function plainNote(length: number): string {
  const unit = "A paragraph of plain words with *some emphasis* and a [link](notes/plan.md) in it.\n\n- an item\n- another item\n\n";
  return unit.repeat(Math.ceil(length / unit.length));
}

function timed(run: () => unknown): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

/** Top-level node types of a document, in order. */
const blockTypes = (doc: ProseNode) => {
  const types: string[] = [];
  doc.forEach((block) => types.push(block.type.name));
  return types;
};

// The shapes that took minutes and overflowed the stack, and the same class at other sizes.
const hostile: ReadonlyArray<readonly [string, string]> = [
  ["a one-line list 10,000 levels deep", "- ".repeat(10_000) + "x\n"],
  ["an indented list 2,000 levels deep", Array.from({ length: 2000 }, (_, i) => "  ".repeat(i) + "- a").join("\n") + "\n"],
  ["10,000 block quote markers", ">".repeat(10_000) + " x\n"],
  ["a 1 MB single line", "word *and* [more](u) ".repeat(MB / 21) + "\n"],
  ["nested emphasis in one paragraph", "*a ".repeat(20_000) + "x" + " a*".repeat(20_000) + "\n"],
  ["a run of 20,000 asterisks around a word", "*".repeat(20_000) + "x" + "*".repeat(20_000) + "\n"],
  ["many short deep quotes", (">".repeat(64) + " x\n\n").repeat(4000)],
  ["a long outline", "- a\n  - b\n    - c\n".repeat(3000)],
  ["a 1 MB table", tableOf(MB)],
];

/** A table of about `length` characters from its delimiter row on, each line started with `prefix`. */
function tableOf(length: number, prefix = ""): string {
  const lines = [`${prefix}| Item | Owner | Note |`, `${prefix}| --- | :-: | --- |`];
  for (let n = 0, size = 0; size < length; n++) size += lines[lines.push(`${prefix}| Part ${n} | Sam | a note |`) - 1]?.length ?? 0;
  return lines.join("\n") + "\n";
}

describe("notes too deep or too dense to read", { timeout: 180_000 }, () => {
  // The plain note's reading is at least linear in its length, so a shorter one scaled up is a lower bound.
  const plainSample = plainNote(256 * 1024);
  let plainPerChar = 0;
  beforeAll(() => {
    pipeline.parse(plainSample);
    plainPerChar = timed(() => pipeline.parse(plainSample)) / plainSample.length;
  }, 120_000);

  it.each(hostile)("open %s in time linear in its length, and write back what they read", (_name, body) => {
    let doc: ProseNode | undefined;
    const parsing = timed(() => (doc = pipeline.parse(body)));
    const reading = timed(() => readMarkdown(body));
    const bound = 10 * Math.max(plainPerChar * body.length, 50);
    expect(parsing).toBeLessThan(bound);
    expect(reading).toBeLessThan(bound);
    const baseline = pipeline.serialize(doc!);
    const state = { fileText: body, envelope: splitNoteText(body), baseline };
    // Nothing edited: the file stays; the kept blocks write back their exact text.
    expect(writeBackSerialization(state, pipeline.serialize(doc!)).fileText).toBe(body);
    doc!.forEach((block) => {
      if (block.type.name === "tarnel_opaque") expect(body).toContain(String(block.attrs.value));
    });
  });

  it("keeps only the block past the limits, reads the others as the whole note reads them, and writes back only an edit", () => {
    const deep = "- ".repeat(MAX_NESTING + 1) + "deep\n" + "  continued\n";
    const around = ["# Title\n", "Intro with [[Plan]] and #tag.\n", "> quote\n", "Outro.\n"];
    const body = [...around.slice(0, 2), deep, ...around.slice(2)].join("\n");
    const doc = pipeline.parse(body);
    // The paragraph before goes with the list: a note is never cut before a list marker (it may continue a list).
    expect(blockTypes(doc)).toEqual(["heading", "tarnel_opaque", "blockquote", "paragraph"]);
    expect(doc.child(1).attrs.value).toBe(around[1] + "\n" + deep.trimEnd());
    const whole = pipeline.parse([around[0], around[2], around[3]].join("\n"));
    const read: ProseNode[] = [];
    doc.forEach((block) => void (block.type.name === "tarnel_opaque" || read.push(block)));
    expect(read.map((block) => block.toJSON())).toEqual(whole.toJSON().content);

    const state = { fileText: body, envelope: splitNoteText(body), baseline: pipeline.serialize(doc) };
    const at = positionOfText(doc, "Outro") ?? 0;
    const typed = edited(doc, (tr) => tr.insert(at, pipeline.schema.text("New ")));
    expect(writeBackSerialization(state, pipeline.serialize(typed)).fileText).toBe(body.replace("Outro.", "New Outro."));
  });

  it.each([
    ["a table past its bound", tableOf(MAX_TABLE_LENGTH + 64), "tarnel_opaque"],
    ["a table within its bound", tableOf(MAX_TABLE_LENGTH / 2), "table"],
    ["a table past its bound in a quote", tableOf(MAX_TABLE_LENGTH + 64, "> "), "tarnel_opaque"],
    // Lines are counted between carriage returns too: none is past the line bound.
    ["lines ending in carriage returns alone", plainNote(MB / 8).replaceAll("\n", "\r"), "paragraph"],
  ])("keeps %s as source or reads it, between blocks read as they were", (_name, block, type) => {
    const eol = block.includes("\n") ? "\n" : "\r";
    const body = `# Title${eol}${eol}${block}${eol}${eol}after${eol}`;
    const doc = pipeline.parse(body);
    expect(blockTypes(doc)[0]).toBe("heading");
    expect(blockTypes(doc)[1]).toBe(type);
    expect(blockTypes(doc).includes("tarnel_opaque")).toBe(type === "tarnel_opaque");
    if (type === "tarnel_opaque") expect(doc.child(1).attrs.value).toBe(block.trimEnd());
    expect(doc.lastChild?.textContent).toBe("after");
    // The writer gives an edited note of carriage returns alone line feeds: not this reading's to mend.
    if (eol === "\r") return;
    const state = { fileText: body, envelope: splitNoteText(body), baseline: pipeline.serialize(doc) };
    const at = positionOfText(doc, "after") ?? 0;
    const typed = edited(doc, (tr) => tr.insert(at, pipeline.schema.text("New ")));
    expect(writeBackSerialization(state, pipeline.serialize(typed)).fileText).toBe(body.replace("after", "New after"));
  });

  it("reads a block of a deep tree without a deep line as source too, at its place", () => {
    const body = "before\n\n" + "*a ".repeat(200) + "x" + " a*".repeat(200) + "\n\nafter\n";
    const tree = readWithinLimits(body, (text) => fromMarkdown(text));
    expect(tree.children.map((child) => child.type)).toEqual(["paragraph", "tarnelOpaque", "paragraph"]);
    expect(tree.children[2]?.position?.start).toMatchObject({ line: 5, column: 1, offset: body.indexOf("after") });
  });

  it("leaves every CommonMark example and real note as it was read before", () => {
    const texts = [
      ...commonMarkExamples.map((example) => example.markdown),
      ...realMarkdownNotes(`${process.cwd()}/node_modules`).map((note) => note.text),
    ];
    const changed = texts.filter((text) => {
      const tree = readWithinLimits(text, (piece) => fromMarkdown(piece));
      return JSON.stringify(tree) !== JSON.stringify(fromMarkdown(text));
    });
    expect(changed).toEqual([]);
  });
});

describe("the editor's parser after a parse that threw", () => {
  it("reads the next note as if nothing had happened", () => {
    const inner = { type: "unknownNode" };
    const broken = { type: "root", children: [{ type: "list", ordered: false, children: [{ type: "listItem", children: [inner] }] }] };
    let tree: unknown = broken;
    const parse = recoveringParser(pipeline.schema, { parse: () => tree, runSync: (t: unknown) => t } as never);
    expect(() => parse("")).toThrow();
    tree = { type: "root", children: [{ type: "paragraph", children: [{ type: "text", value: "next" }] }] };
    expect(parse("").toJSON()).toEqual(pipeline.parse("next").toJSON());
  });
});

// Reads every CommonMark example and real note twice: minutes on a busy machine.
describe("the tokenizer's event edits in place", { timeout: 180_000 }, () => {
  it("read every text into the same tree as the rebuild does", () => {
    const texts = [
      ...commonMarkExamples.map((example) => example.markdown),
      ...realMarkdownNotes(`${process.cwd()}/node_modules`).map((note) => note.text),
      "- a\n  - b\n    > c\nlazy\n".repeat(200),
      "> a\n> > b\n>\n- c\n\n  - d\n".repeat(200),
    ];
    const read = (inPlace: boolean) => {
      useEventEditsInPlace(inPlace);
      try {
        return texts.map((text) => JSON.stringify(fromMarkdown(text)));
      } finally {
        useEventEditsInPlace(true);
      }
    };
    const rebuilt = read(false);
    const inPlace = read(true);
    expect(inPlace.filter((tree, index) => tree !== rebuilt[index]).length).toBe(0);
  });
});
