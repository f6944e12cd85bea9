// @vitest-environment jsdom
/**
 * What the write-back falls back to when a patch finds no place: the
 * serialiser's own text of the whole note. It must lose, move and repeat
 * nothing: read back, it gives the same document, and every piece of text
 * appears as often as in the note.
 */
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createDialectPipeline, edited, positionOfText, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

/**
 * The document's structure and text, without the source kept for writing
 * back unchanged constructs or the fence as written, and without spaces at
 * the end of a text, which the end of a line drops.
 */
function shape(doc: ProseNode): string {
  return JSON.stringify(doc.toJSON(), (key, value: unknown) => {
    // The writer lengthens a fence its content needs longer, and sets blocks apart by its own
    // rules where the note's layout would join them; the content is what counts.
    if (key === "original" || key === "initialText" || key === "tarnelFence" || key === "tarnelTight") return undefined;
    return key === "text" && typeof value === "string" ? value.trimEnd() : value;
  });
}

function occurrences(text: string, piece: string): number {
  return text.split(piece).length - 1;
}

describe("the serialiser's text of a whole note", () => {
  it.each([
    ["a fence's info after the language", '```js title="a.js"\nlet a;\n```\n', ['```js title="a.js"']],
    ["an info that is not a language", "```{versionadded} 6.0\nAdded.\n```\n", ["```{versionadded} 6.0"]],
    ["a longer fence and a tilde fence", "````md\n```\n````\n\n~~~\nx\n~~~\n", ["````md", "~~~\nx\n~~~"]],
    ["a callout that opens a list item", "- > [!note] Title\n  > body\n- next\n", ["[!note] Title", "body"]],
    ["a callout in a list item after text", "1. item\n\n   > [!tip] T\n   > inside\n", ["   > inside"]],
    ["a callout title followed by a note link", "> [!note] See [[Plan]] and #tag\n> body words\n", ["[[Plan]] and #tag"]],
    ["a definition's continuation read as a paragraph", "[a]: x\n  more\n[b]: y\n\ntext [a] [b]\n", ["more"]],
  ])("keeps %s", (_name, note, pieces) => {
    const doc = pipeline.parse(note);
    const written = pipeline.serialize(doc);
    expect(shape(pipeline.parse(written))).toBe(shape(doc));
    for (const piece of pieces) expect(occurrences(written, piece), piece).toBe(occurrences(note, piece));
  });

  it("writes an edited callout whose body starts with a note link with the link on its own line", () => {
    const doc = pipeline.parse("> [!note] See [[Plan]] and #tag\n> body words\n");
    const at = positionOfText(doc, "body");
    if (at === undefined) throw new Error("no body text");
    const changed = edited(doc, (tr) => tr.insert(at, pipeline.schema.text("new ")));
    const written = pipeline.serialize(changed);
    expect(written).not.toContain("  ");
    expect(shape(pipeline.parse(written))).toBe(shape(changed));
  });

  it.each([
    // A rule of dashes right under text in a list item would make that text a heading.
    ["a rule in a tight list item", "- para\n  ---\n- next\n"],
    ["a fence whose content holds a longer run of its character", "~~~\n~~~~ not the end\n~~~\n"],
    ["adjacent lists that the note set apart by marker", "- a\n\n* b\n\n- c\n"],
    ["ordered lists with both delimiters", "1. a\n\n1) b\n"],
  ])("reads back %s as the same document", (_name, note) => {
    const doc = pipeline.parse(note);
    expect(shape(pipeline.parse(pipeline.serialize(doc)))).toBe(shape(doc));
  });

  it("writes each list, fence and top-level rule with the markers the note used", () => {
    const note = "- a\n- b\n\n1) x\n2) y\n\n---\n\n+ c\n\n~~~~\ncode\n~~~~\n\n_ _ _\n";
    expect(pipeline.serialize(pipeline.parse(note))).toBe(note);
  });
});
