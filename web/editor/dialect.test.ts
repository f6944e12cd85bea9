// @vitest-environment jsdom
import { inputRulesCtx, parserCtx, remarkCtx } from "@milkdown/kit/core";
import { ParserState, SerializerState } from "@milkdown/kit/transformer";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { join } from "node:path";
import type { Nodes } from "mdast";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { hasUnsupportedSyntax } from "./opaque";
import { realMarkdownNotes, systemDocNotes } from "./realnotes";
import { createDialectPipeline, edited, positionOfText, type DialectPipeline } from "./testkit";
import { tokenizeMarkdown } from "./tokenizer";
import { writeBackSerialization } from "./writeback";

/**
 * Whether two note texts are the same, but for the blank lines at the body's
 * end that an edit gathers (the envelope's rule) and the spaces that keep
 * an aligned table's columns in line.
 */
function sameButForAlignment(a: string, b: string): boolean {
  const lines = (text: string) => text.replace(/\n{3,}/g, "\n\n").trimEnd().split("\n");
  const [left, right] = [lines(a), lines(b)];
  const squeezed = (line: string) => (/^\s*\|/.test(line) ? line.replace(/ +/g, " ").replace(/-+/g, "-") : line);
  return left.length === right.length && left.every((line, index) => squeezed(line) === squeezed(right[index] ?? ""));
}

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

/** Inline content as text, with each atom as {type source}. */
function inline(node: ProseNode): string {
  let out = "";
  node.forEach((child) => {
    if (child.isText) out += child.text ?? "";
    else if (child.type.name === "hardbreak") out += "⏎";
    else {
      const key = child.type.name.replace(/^tarnel_/, "");
      out += `{${key} ${String(child.attrs.source ?? child.attrs.value ?? "")}}`;
    }
  });
  return out;
}

function firstParagraph(markdown: string): string {
  let found: ProseNode | undefined;
  pipeline.parse(markdown).descendants((node) => {
    if (!found && node.type.name === "paragraph") found = node;
    return !found;
  });
  return found ? inline(found) : "";
}

function blockTypes(markdown: string): string[] {
  const out: string[] = [];
  pipeline.parse(markdown).forEach((node) => out.push(node.type.name));
  return out;
}

function nodesOf(doc: ProseNode, type: string): ProseNode[] {
  const out: ProseNode[] = [];
  doc.descendants((node) => {
    if (node.type.name === type) out.push(node);
  });
  return out;
}

const roundTrip = (markdown: string) => pipeline.serialize(pipeline.parse(markdown));

describe("registration on the kit", () => {
  it("drops the kit's empty-line placeholder and its task-list input rule", () => {
    const doc = pipeline.parse("one\n\ntwo\n");
    const paragraph = pipeline.schema.nodes.paragraph!;
    const withEmpty = doc.type.create(null, [doc.child(0), paragraph.create(), doc.child(1)]);
    expect(pipeline.serialize(withEmpty)).not.toContain("<br");
    const rules = pipeline.editor.ctx.get(inputRulesCtx);
    expect(rules.length).toBeGreaterThan(0);
    expect(rules.some((rule) => String((rule as { match?: RegExp }).match).includes("checked"))).toBe(false);
  });
});

describe("the faster parser and serialiser", () => {
  it("give the kit's own output", () => {
    const remark = pipeline.editor.ctx.get(remarkCtx);
    const kitParse = ParserState.create(pipeline.schema, remark);
    const kitSerialize = SerializerState.create(pipeline.schema, remark);
    const markdown = [
      "# Title with #tag and @date(2024-05-01)",
      "",
      "- [/] task with **bold** and [[Plan]]",
      "",
      "> [!note] Callout",
      "> Body $5 and $10",
      "",
      "| a | b |",
      "|---|---|",
      "| ~~x~~ | `y` |",
      "",
      "<div>opaque</div>",
      "",
    ].join("\n");
    const doc = kitParse(markdown);
    expect(pipeline.parse(markdown).eq(doc)).toBe(true);
    expect(pipeline.serialize(doc)).toBe(kitSerialize(doc));
    expect(pipeline.editor.ctx.get(parserCtx)).not.toBe(undefined);
  });
});

describe("pass order and the token walk", () => {
  it.each([
    // The temporal pass runs first and cuts the token out of the brackets.
    ["[[Meeting @date(2024-05-01)]]", "[[Meeting {temporal @date(2024-05-01)}]]"],
    // The note link is an atom before the tag pass runs.
    ["[[Plans #later]]", "{wiki_link [[Plans #later]]}"],
    // The tag is cut out before the image pass: no embed.
    ["![[Weekly #review.png]]", "![[Weekly {tag #review}.png]]"],
    // An escaped note link keeps the decoded text as its source.
    ["[[a\\_b]]", "{wiki_link [[a_b]]}"],
    ["x@date(2024-05-01)", "x{temporal @date(2024-05-01)}"],
    ["**bold**#today", "bold{tag #today}"],
  ])("%s", (markdown, expected) => {
    expect(firstParagraph(markdown)).toBe(expected);
  });

  it("scans link text for dates but not for tags", () => {
    const doc = pipeline.parse("[see #design](notes/plan) [due @date(2024-05-01)](notes/plan)");
    expect(nodesOf(doc, "tarnel_tag")).toEqual([]);
    const dates = nodesOf(doc, "tarnel_temporal");
    expect(dates.map((n) => n.attrs.source)).toEqual(["@date(2024-05-01)"]);
    expect(dates[0]?.marks.map((m) => m.type.name)).toEqual(["link"]);
  });

  it("writes a temporal token through the text escaping and other atoms verbatim", () => {
    expect(roundTrip("x@date(2024-05-01) [[Plan]] #tag $ x $\n")).toBe("x\\@date(2024-05-01) [[Plan]] #tag $ x $\n");
  });

  it("keeps a display math block in its place among other blocks", () => {
    expect(blockTypes("Before\n\n$$\nx^2\n$$\n\nAfter\n")).toEqual(["paragraph", "code_block", "paragraph"]);
    expect(roundTrip("Before\n\n$$\nx^2\n$$\n\nAfter\n")).toBe("Before\n\n$$\nx^2\n$$\n\nAfter\n");
    // A definition line keeps its place before the block, and a block inside a list stays math.
    expect(roundTrip("[a]: b\n\n$$\nx\n$$\n")).toBe("[a]: b\n\n$$\nx\n$$\n");
    expect(roundTrip("P\n\n[a]: b\n\n$$\nx\n$$\n\n[c]: d\n\nQ\n")).toBe("P\n\n[a]: b\n\n$$\nx\n$$\n\n[c]: d\n\nQ\n");
    expect(roundTrip("* item\n\n  $$\n  x\n  $$\n")).toBe("* item\n\n  $$\n  x\n  $$\n");
  });
});

describe("temporal tokens, note links and tags", () => {
  it.each([
    ["@datetime(2024-05-01T09:30+02:00)", "{temporal @datetime(2024-05-01T09:30+02:00)}"],
    ["@time(09:30)", "{temporal @time(09:30)}"],
    ["@datetime(2024-05-01T09:30)", "@datetime(2024-05-01T09:30)"],
    ["@date( 2024-05-01)", "@date( 2024-05-01)"],
    ["@date(2024-02-30) @time(25:00)", "@date(2024-02-30) @time(25:00)"],
    ["! [[Plan]]", "! {wiki_link [[Plan]]}"],
    ["[[Plan]] and [[Plan|the plan]]", "{wiki_link [[Plan]]} and {wiki_link [[Plan|the plan]]}"],
    ["[[#heading]] [[]]", "[[#heading]] [[]]"],
    ["#2024 #2024-review a#tag #a//b #done/", "#2024 {tag #2024-review} a#tag #a//b #done/"],
    ["#work/urgent, #über", "{tag #work/urgent}, {tag #über}"],
  ])("%s", (markdown, expected) => {
    expect(firstParagraph(markdown)).toBe(expected);
  });

  it("gives the atoms their display attributes", () => {
    const doc = pipeline.parse("@time(09:30) #work/urgent");
    expect(nodesOf(doc, "tarnel_temporal")[0]?.attrs).toEqual({ source: "@time(09:30)", kind: "time", value: "09:30" });
    expect(nodesOf(doc, "tarnel_tag")[0]?.attrs).toEqual({ source: "#work/urgent", tag: "work/urgent" });
  });
});

describe("task states", () => {
  const item = (markdown: string) => nodesOf(pipeline.parse(markdown), "list_item")[0];

  it.each([
    ["- [/] write the plan", "/", "write the plan", "bullet"],
    ["1) [-] dropped", "-", "dropped", "ordered"],
    ["- [x]", "x", "", "bullet"],
    ["- [?] maybe", "?", "maybe", "bullet"],
    ["+ [X] upper", "X", "upper", "bullet"],
    ["- [x] [x] twice", "x", "[x] twice", "bullet"],
    ["- [😀] emoji", "😀", "emoji", "bullet"],
    // The marker is followed by a line break: only the GitHub-flavoured
    // parse can make a task of it, and it knows just "x" and " ".
    ["- [X]\n  continued", "x", "continued", "bullet"],
    ["- [/]\n  continued", null, "[/]⏎continued", "bullet"],
    ["- [ ]text", null, "[ ]text", "bullet"],
    ["- plain", null, "plain", "bullet"],
  ])("%j", (markdown, status, text, listType) => {
    const node = item(markdown);
    expect(node?.attrs.tarnelTaskStatus).toBe(status);
    expect(node?.attrs.checked).toBe(null);
    expect(node?.attrs.listType).toBe(listType);
    expect(inline(node?.firstChild as ProseNode)).toBe(text);
  });

  it.each([
    ["* [/] write the plan\n", "* [/] write the plan\n"],
    ["* [x]\n", "* [x]\n"],
    ["1. [-] dropped\n2. [ ] open\n", "1. [-] dropped\n2. [ ] open\n"],
    ["* [x] done\n\n  more text\n", "* [x] done\n\n  more text\n"],
  ])("writes %j back with its marker", (markdown, expected) => {
    expect(roundTrip(markdown)).toBe(expected);
  });
});

describe("callouts", () => {
  const callout = (markdown: string) => nodesOf(pipeline.parse(markdown), "tarnel_callout")[0];

  it("reads the type, fold, title and body", () => {
    const node = callout("> [!warning]- Careful\n> Check the totals\n");
    expect(node?.attrs).toMatchObject({ marker: "[!warning]-", calloutType: "warning", fold: "-", defaultTitle: "Warning" });
    expect(node?.attrs.original).toBe("> [!warning]- Careful\n> Check the totals");
    expect([...Array(node?.childCount ?? 0).keys()].map((i) => inline(node?.child(i) as ProseNode))).toEqual([
      "Careful",
      "Check the totals",
    ]);
  });

  it.each([
    ["> [!Custom-type] Hello", "Custom-type", "CustomType"],
    ["> [!NOTE]", "NOTE", "Note"],
    ["> [!my-custom_type] x", "my-custom_type", "MyCustomType"],
  ])("%s", (markdown, type, title) => {
    expect(callout(markdown)?.attrs).toMatchObject({ calloutType: type, defaultTitle: title });
  });

  it.each(["> [!note]Title", "> [!123] x", "> [!] x", "> text [!note]"])("%s stays a block quote", (markdown) => {
    expect(blockTypes(markdown)).toEqual(["blockquote"]);
  });

  it("takes only the plain text up to the first inline markup as the title", () => {
    const node = callout("> [!tip] Use **this** here\n");
    expect(inline(node?.child(0) as ProseNode)).toBe("Use ");
    expect(node?.child(1).firstChild?.marks.map((m) => m.type.name)).toEqual(["strong"]);
  });

  it("writes an unchanged callout back byte for byte and a changed one anew", () => {
    const markdown = "> [!warning]- Careful\n>Check  the totals\n";
    const doc = pipeline.parse(markdown);
    expect(pipeline.serialize(doc)).toBe(markdown);

    const at = positionOfText(doc, "Check") ?? -1;
    expect(pipeline.serialize(edited(doc, (tr) => tr.delete(at, at + 1)))).toBe("> [!warning]- Careful\n> heck  the totals\n");
  });

  it("writes an empty callout anew as its marker alone", () => {
    const doc = pipeline.parse("> [!tip]\n");
    const node = nodesOf(doc, "tarnel_callout")[0];
    expect(node?.childCount).toBe(1);
    const rebuilt = doc.type.create(null, [node!.type.create({ ...node!.attrs, original: "" }, node!.content)]);
    expect(pipeline.serialize(rebuilt)).toBe("> [!tip]\n");
  });

  it("writes a callout holding a note link anew even when untouched", () => {
    expect(roundTrip("> [!note]  Title\n> See [[Plan]]\n")).toBe("> [!note] Title\n> See [[Plan]]\n");
  });

  it.each([
    ["in a list item", "* item\n\n  > [!note] Nested\n  > body line\n"],
    ["in a callout", "> [!note] Outer\n>\n> > [!tip] Inner\n> > inner body\n"],
    ["in a block quote, unchanged", "> quote\n>\n> > [!tip] Inner\n> > inner body\n"],
  ])("recognises a callout %s and keeps its nesting when written back", (_name, markdown) => {
    const doc = pipeline.parse(markdown);
    expect(nodesOf(doc, "tarnel_callout").length).toBeGreaterThan(0);
    expect(pipeline.serialize(doc)).toBe(markdown);
  });

  it("makes a top-level callout holding unsupported syntax an opaque block", () => {
    expect(blockTypes("> [!note] Title\n> ==marked==\n")).toEqual(["tarnel_opaque"]);
  });
});

describe("images, embeds and attachments", () => {
  const atoms = (markdown: string) =>
    [...nodesOf(pipeline.parse(markdown), "tarnel_image"), ...nodesOf(pipeline.parse(markdown), "tarnel_attachment")].map(
      (node) => ({ type: node.type.name, ...node.attrs }),
    );

  it.each([
    ["[Budget](files/budget.xlsx)", { type: "tarnel_attachment", source: "[Budget](files/budget.xlsx)", path: "files/budget.xlsx", label: "Budget" }],
    ["[Notes](notes.markdown)", { type: "tarnel_attachment", path: "notes.markdown" }],
    ["[Data](data.md?raw=1)", { type: "tarnel_attachment", path: "data.md?raw=1" }],
    ["[Archive](backup.tar.gz)", { type: "tarnel_attachment", path: "backup.tar.gz", label: "Archive" }],
    ["[](files/a.pdf)", { type: "tarnel_attachment", label: "files/a.pdf" }],
    ["![[photo.png|300]]", { type: "tarnel_image", path: "photo.png", width: 300, alt: "", remote: false }],
    ["![[photo.png|caption]]", { type: "tarnel_attachment", path: "photo.png|caption", label: "photo.png|caption" }],
    ["![[Plan]]", { type: "tarnel_attachment", path: "Plan", label: "Plan" }],
    ["![[folder/report.pdf]]", { type: "tarnel_attachment", path: "folder/report.pdf", label: "report.pdf" }],
    ["![logo](images/logo.svg 'Logo')", { type: "tarnel_image", source: "![logo](images/logo.svg 'Logo')", alt: "logo" }],
    ["![](diagram.webp)", { type: "tarnel_image", path: "diagram.webp", alt: "" }],
    ["![x](HTTPS://example.com/a)", { type: "tarnel_image", remote: true }],
    // The parser leaves an image whose path holds a space as text.
    ["![a b](my file.png)", { type: "tarnel_image", source: "![a b](my file.png)", path: "my file.png", alt: "a b" }],
  ])("%s", (markdown, expected) => {
    expect(atoms(markdown)).toEqual([expect.objectContaining(expected)]);
  });

  it.each([
    "[Plan](plan.md)",
    "[Plan](plan.md#goals)",
    "[Folder](docs/)",
    "[Long](file.abcdefghijklm)",
    "[Web](https://example.com/a.pdf)",
    "[Mail](mailto:a@b.c)",
  ])("%s stays a link", (markdown) => {
    expect(atoms(markdown)).toEqual([]);
  });

  it("writes every form back as written", () => {
    const markdown =
      "[Budget](files/budget.xlsx) ![[photo.png|300]] ![logo](images/logo.svg 'Logo') ![a b](my file.png)\n\n![](diagram.webp)\n";
    expect(roundTrip(markdown)).toBe(markdown);
  });

  it.each([
    ["a block quote", "> ![a\n> b](x.png)\n"],
    ["a list item", "* ![a\n  b](x.png)\n"],
    ["a list item in a block quote", "> * [file\n>   name](a.pdf)\n"],
  ])("keeps the nesting of a source that spans lines in %s", (_name, markdown) => {
    expect(roundTrip(markdown)).toBe(markdown);
  });
});

describe("literal dollars and opaque blocks", () => {
  it.each([
    ["Price: $5 and $10", "Price: {literal_dollar $5 and $}10"],
    ["$ x $ and $x^2$", "{literal_dollar $ x $} and {math_inline x^2}"],
  ])("%s", (markdown, expected) => {
    expect(firstParagraph(markdown)).toBe(expected);
    expect(roundTrip(`${markdown}\n`)).toBe(`${markdown}\n`);
  });

  it.each([
    "A <b>bold</b> word",
    "<div>\nblock\n</div>",
    "<!-- comment -->",
    "See <https://example.com>",
    "```\n<div>\n```",
    "```\na == b == c\n```",
    "A paragraph  ^block-1",
    "A %% comment",
    "A ==key== highlight",
    "A footnote[^1]",
    "::: warning\nx\n:::",
    "Read [the guide][docs]",
    "- one\n- two\n- three %%",
  ])("%j is one opaque block", (markdown) => {
    const doc = pipeline.parse(markdown);
    expect(blockTypes(markdown)).toEqual(["tarnel_opaque"]);
    expect(doc.firstChild?.attrs.value).toBe(markdown);
    expect(pipeline.serialize(doc)).toBe(`${markdown}\n`);
  });

  it.each(["a <3 b", "x < y", "See [other]."])("%s stays a paragraph", (markdown) => {
    expect(blockTypes(markdown)).toEqual(["paragraph"]);
  });

  // An escaped marker is no callout; read as one, its escape was lost with the next edit.
  it("keeps a quote whose first line escapes a callout marker a quote, written back as it is", () => {
    const markdown = "> \\[!TIP]\n> Run the build first.\n";
    expect(blockTypes(markdown)).toEqual(["blockquote"]);
    expect(roundTrip(markdown)).toBe(markdown);
  });

  // The kit drops every definition from its tree; nested or indented ones were lost with it.
  it.each([
    ["a definition opening a list item", "- [a]: https://x.org\n- b\n"],
    ["a definition after a list item's text", "1. item\n\n   [a]: https://x.org\n"],
    ["a definition in a block quote", "> [a]: https://x.org\n> quoted\n"],
    ["a definition in a quote inside a list", "- > [a]: https://x.org\n"],
    ["an indented definition", "   [a]: https://x.org\n\ntext\n"],
    ["a definition without a space after its colon", "text\n\n[badge]:https://x.org/b.svg\n\nmore\n"],
    ["a definition whose destination is on the next line", "text\n\n[a]:\n  https://x.org\n\nmore\n"],
  ])("keeps %s in the written note", (_name, markdown) => {
    expect(pipeline.serialize(pipeline.parse(markdown))).toBe(markdown);
  });

  it("keeps every definition of real notes in the written note, as the parser reads them", () => {
    let count = 0;
    const lost: string[] = [];
    for (const note of realMarkdownNotes(join(process.cwd(), "node_modules"))) {
      const { body } = splitNoteText(note.text);
      const definitions: string[] = [];
      const walk = (node: Nodes) => {
        const [start, end] = [node.position?.start.offset, node.position?.end.offset];
        if (node.type === "definition" && start !== undefined && end !== undefined) definitions.push(body.slice(start, end));
        if ("children" in node) for (const child of node.children) walk(child);
      };
      walk(unified().use(remarkParse).parse(body));
      if (definitions.length === 0) continue;
      const written = pipeline.serialize(pipeline.parse(body));
      count += definitions.length;
      for (const definition of definitions) if (!written.includes(definition)) lost.push(`${note.name}: ${definition}`);
    }
    expect(lost).toEqual([]);
    expect(count).toBeGreaterThan(100);
  }, 60_000);

  it("keeps shortcut references and definition blocks at their places", () => {
    const markdown = "See [docs].\n\nMiddle\n\n[docs]: files/docs.pdf\n  \"continued title\"\n[two]: x\n\nEnd\n";
    const doc = pipeline.parse(markdown);
    const blocks: string[] = [];
    doc.forEach((node) => blocks.push(node.type.name === "tarnel_opaque" ? `opaque ${String(node.attrs.value)}` : inline(node)));
    expect(blocks).toEqual([
      "opaque See [docs].",
      "Middle",
      'opaque [docs]: files/docs.pdf\n  "continued title"',
      "opaque [two]: x",
      "End",
    ]);
    // Consecutive definitions are separate blocks, written on consecutive lines as the note has them.
    expect(pipeline.serialize(doc)).toBe(markdown);
  });
});
