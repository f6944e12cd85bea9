// @vitest-environment jsdom
/**
 * The serialiser writes each construct the way the note already writes it,
 * so that a one-word edit anywhere is placed by the line patch and changes
 * that one line. Each case is a small note using one written form; every
 * word of it is edited in turn, and a paragraph is inserted before and
 * deleted from each of its blocks.
 */
import { diffArrays } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createDialectPipeline, edited, type DialectPipeline } from "./testkit";
import { patchEditedBody, writeBackSerialization } from "./writeback";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

function linesOf(text: string): string[] {
  return text.replace(/\n$/, "").split("\n");
}

/** The file's lines the written text removed or changed. */
function changedLines(before: string, after: string): string[] {
  return diffArrays(linesOf(before), linesOf(after)).flatMap((part) => (part.removed ? part.value : []));
}

/** Every word of three letters or more, each replaced by "Zq" in its own edit. */
function wordEdits(doc: ProseNode): Array<(d: ProseNode) => ProseNode> {
  const edits: Array<(d: ProseNode) => ProseNode> = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return true;
    const word = /[A-Za-z]{3,}/g;
    for (let m = word.exec(node.text ?? ""); m; m = word.exec(node.text ?? "")) {
      const from = pos + m.index;
      const to = from + m[0].length;
      const text = pipeline.schema.text("Zq", node.marks);
      edits.push((d) => edited(d, (tr) => tr.replaceWith(from, to, text)));
    }
    return false;
  });
  return edits;
}

/** Paragraphs inserted before each top-level block and each block deleted. */
function blockEdits(doc: ProseNode): Array<(d: ProseNode) => ProseNode> {
  const paragraph = pipeline.schema.nodes.paragraph;
  if (!paragraph) throw new Error("no paragraph type");
  const edits: Array<(d: ProseNode) => ProseNode> = [];
  doc.forEach((child, offset) => {
    const inserted = paragraph.create(null, pipeline.schema.text("Inserted words."));
    edits.push((d) => edited(d, (tr) => tr.insert(offset, inserted)));
    if (doc.childCount > 1) edits.push((d) => edited(d, (tr) => tr.delete(offset, offset + child.nodeSize)));
  });
  return edits;
}

const CASES: ReadonlyArray<readonly [string, string]> = [
  [
    "list items with their text at the next tab stop",
    "Steps:\n\n1.  First step here\n2.  Second step\n    continued line\n\n-   Bullet one\n-   Bullet two\n\nLast words\n",
  ],
  ["list items after three spaces in a long ordered list", "8.  eight item\n9.  nine item\n10. ten item\n11. eleven item\n"],
  ["a list indented by one space", "Changes:\n\n * Fix typo here\n * Fixed parsing\n   of numbers\n\nAfter words\n"],
  ["a nested list indented by four under a two-column item", "* Parent item\n    * Child one\n    * Child two\n* Second parent\n"],
  [
    "list items whose later paragraphs stand further in than their first",
    "* `get(key)`\n\n    Both of these update the key.\n    They do what you think.\n\n    ```js\n    cache.get(key)\n    ```\n\n* `peek(key)`\n\n    Returns the value.\n",
  ],
  ["a nested list after a blank line under such an item", "* `get(key)`\n\n    More words.\n\n* `set(key)`\n\n    * nested item\n    * other nested\n"],
  ["a list indented by three with its text after three", "Intro words\n\n   -   Inner item\n   -   Other item\n"],
  ["headings underlined", "Main Title\n==========\n\nSome words here.\n\nSection two\n---\n\nMore words.\n"],
  ["a heading underlined inside a quote", "> Quoted title\n> ------\n>\n> quoted words here\n"],
  [
    "blocks with no blank line between them",
    "# Summary\nThis package holds words.\n\n# Details\nFiles were exported:\n- one item\n- two items\n\nText here:\n```js\nlet a = 1;\n```\nAfter the code.\n\n***\nBelow the rule.\n",
  ],
  [
    "tables whose columns are not padded to one width",
    "| Module | Alternative |\n|--------|-------------|\n| rsa encryption | ml-kem |\n| ecdsa | ml-dsa keys |\n\n|Name|Value|\n|:-|-:|\n|first|one|\n|second|two and more|\n",
  ],
  ["indented code", "Install it:\n\n    npm install entities\n\nThen use it:\n\n    let a = 1;\n    let b = 2;\n\n> Quoted:\n>\n>     quoted code\n"],
  ["hard breaks of trailing spaces", "line one  \nline two   \nline three\n\n- item with  \n  a break\n"],
  [
    "bare addresses",
    "See https://example.com/x and more.\n\nContact ada@example.com for access.\n\nVisit www.example.org, today (or https://example.com/y).\n",
  ],
  [
    "brackets that start nothing",
    "Release notes [skip ci] for Font[wght].ttf today.\n\n# Title [beta] words\n\n- item [draft] here\n\n> quoted [note] words\n",
  ],
  ["brackets escaped in the file", "Keep \\[skip ci] escaped here.\n\nOther words [plain] here.\n"],
  [
    "character references",
    "> black &mdash; red\n\nAT&amp;T and &#169; 2024 here.\n\n# Caf&eacute; &#x2014; menu\n\nA&nbsp;word and [a &lt;b&gt; link](https://example.com/) too.\n",
  ],
  ["links around their emphasis", "Links: [**Website**](https://example.com/) | [*Docs*](https://example.com/docs) here.\n\n- [**Audited**](#security) by a firm\n"],
  [
    "characters escaped where the writer writes them plainly",
    "Found until a node\\_modules folder or the volume\\_root is reached.\n\nDon't bind Alt-\\< and Alt-> on macOS by default.\n",
  ],
  ["links whose text is their address", "Demo: [https://example.com/demo](https://example.com/demo) here.\n\nOr contact [ada@example.com](mailto:ada@example.com) now.\n"],
  [
    "definitions and anchors on consecutive lines",
    'See [one] and [two] here.\n\n<a name="usage"></a>\n### Usage\nWords under it.\n\n## <a id="thanks">1.</a> Thanks\nMore words here.\n\n[one]: https://example.com/one\n[two]: https://example.com/two\n[three]: https://example.com/three\n',
  ],
  ["ampersands in addresses and text", "[Learn more](https://example.com/?a=1&b=2&c=3) here.\n\nAT&T and Fish & chips, and a literal \\&copy; kept escaped.\n"],
];

describe("a note's own written forms", () => {
  it.each(CASES)("%s: a one-word edit changes only its line and is placed by the line patch", (_name, fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    expect(baseline).toBe(envelope.body);
    for (const edit of wordEdits(doc)) {
      const next = pipeline.serialize(edit(doc));
      expect(patchEditedBody(baseline, next, envelope.body)).toBeDefined();
      const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
      expect(changedLines(fileText, written)).toHaveLength(1);
      expect(pipeline.serialize(pipeline.parse(written))).toBe(next);
    }
  });

  it.each(CASES)("%s: a paragraph inserted or a block deleted reads back and keeps the other lines", (_name, fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    for (const edit of blockEdits(doc)) {
      const changed = edit(doc);
      const next = pipeline.serialize(changed);
      expect(patchEditedBody(baseline, next, envelope.body)).toBeDefined();
      const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
      expect(pipeline.serialize(pipeline.parse(written))).toBe(next);
    }
  });
});

describe("lines the file writes with other spaces at their edges than the writer", () => {
  // Spaces that mean nothing to the reading: a continuation line further in, a line indented by
  // a tab or a space, spaces at a line's end.
  const SPACED: ReadonlyArray<readonly [string, string]> = [
    [
      "lines indented otherwise",
      "* First item of it\n   continued further in\n* Second item\n\twith a tab before\n\n The first line after a space.\n  A second line further in.\n",
    ],
    ["spaces at the ends of lines", "A line that ends in a space \nand goes on here.\n\nLast words of it. \n\n- item words \n"],
  ];

  it.each(SPACED)("%s: a one-word edit changes only its line, keeping the line's edges", (_name, fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    expect(baseline).not.toBe(envelope.body);
    for (const edit of wordEdits(doc)) {
      const next = pipeline.serialize(edit(doc));
      expect(patchEditedBody(baseline, next, envelope.body)).toBeDefined();
      const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
      const [line] = changedLines(fileText, written);
      const now = changedLines(written, fileText)[0] ?? "";
      expect(changedLines(fileText, written)).toHaveLength(1);
      expect(/^\s*/.exec(now)?.[0]).toBe(/^\s*/.exec(line ?? "")?.[0]);
      expect(/\s*$/.exec(now)?.[0]).toBe(/\s*$/.exec(line ?? "")?.[0]);
      expect(pipeline.serialize(pipeline.parse(written))).toBe(next);
    }
  });

  it.each(SPACED)("%s: a paragraph inserted or a block deleted reads back and keeps the other lines", (_name, fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    for (const edit of blockEdits(doc)) {
      const next = pipeline.serialize(edit(doc));
      expect(patchEditedBody(baseline, next, envelope.body)).toBeDefined();
      const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
      expect(pipeline.serialize(pipeline.parse(written))).toBe(next);
    }
  });

  it("still finds a changed line written exactly as the writer writes it before one written otherwise", () => {
    const fileText = "Same words here\n\n  Same words here\n";
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    const next = pipeline.serialize(edited(doc, (tr) => tr.insert(doc.child(0).nodeSize + 1, pipeline.schema.text("New "))));
    expect(writeBackSerialization({ fileText, envelope, baseline }, next).fileText).toBe("Same words here\n\n  New Same words here\n");
  });
});

describe("brackets typed into a block that writes its brackets plainly", () => {
  it.each([
    [" [docs]", "\\[docs]"],
    [" [x]", "\\[x]"],
    [" [a](b)", "[a]\\(b)"],
    [" [a]: b", "\\[a]: b"],
    [" [open", "\\[open"],
    [" [fine] end", "[fine] end"],
  ])("%j is written as %j and reads back as typed", (typed, expected) => {
    const fileText = "Build [skip ci] here.\n\n[docs]: https://example.com/docs\n";
    const doc = pipeline.parse(fileText);
    const end = 1 + (doc.firstChild?.content.size ?? 0);
    const changed = edited(doc, (tr) => tr.insert(end, pipeline.schema.text(typed)));
    const next = pipeline.serialize(changed);
    expect(next.split("\n")[0]).toContain(expected);
    expect(next.startsWith("Build [skip ci] here.")).toBe(true);
    expect(pipeline.parse(next).firstChild?.textContent).toBe(`Build [skip ci] here.${typed}`);
  });
});

describe("text typed into a block that writes characters by their references", () => {
  it.each([
    ["> black &mdash; red\n", " QA", "> black &mdash; red QA"],
    ["> black &mdash; red\n", " and — blue", "> black &mdash; red and &mdash; blue"],
    ["AT&amp;T here.\n", " Q&A and &copy; typed", "AT&amp;T here. Q&amp;A and &amp;copy; typed"],
    ["Dash &#x2014; and — both.\n", " More —", "Dash — and — both. More —"],
    ["A &ndash; b *c*\n", "–", "A &ndash; b *c*–"],
  ])("%j with %j typed at its end is written %j", (fileText, typed, expected) => {
    const doc = pipeline.parse(fileText);
    let end = 0;
    doc.descendants((node, pos) => {
      if (node.isTextblock) end = pos + 1 + node.content.size;
    });
    const changed = edited(doc, (tr) => tr.insert(end, pipeline.schema.text(typed)));
    const next = pipeline.serialize(changed);
    expect(next).toBe(`${expected}\n`);
    expect(pipeline.parse(next).textContent).toBe(changed.textContent);
  });
});

describe("blocks the note writes on consecutive lines", () => {
  it.each([
    ["> aaa\n***\n> bbb\n"],
    ["# Heading\n    foo\nHeading\n------\n    foo\n----\n"],
    ["Text:\n- one\n- two\n\n# Title\nWords under it.\n```\ncode\n```\nAfter.\n"],
  ])("never run together when a block between them is deleted: %j", (fileText) => {
    const envelope = splitNoteText(fileText);
    const doc = pipeline.parse(envelope.body);
    const baseline = pipeline.serialize(doc);
    const shape = (text: string) =>
      // How the file lays the blocks out (blank lines, fences written or indented) is not what they read as.
      JSON.stringify(pipeline.parse(text).toJSON(), (key, value: unknown) =>
        key === "tarnelTight" || key === "tarnelFence" ? undefined : value,
      );
    doc.forEach((child, offset) => {
      const changed = edited(doc, (tr) => tr.delete(offset, offset + child.nodeSize));
      const next = pipeline.serialize(changed);
      const written = writeBackSerialization({ fileText, envelope, baseline }, next).fileText;
      expect(shape(written)).toBe(shape(next));
    });
  });
});
