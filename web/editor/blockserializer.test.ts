// @vitest-environment jsdom
/**
 * The editor's serialiser, which reuses the text of unchanged blocks, must
 * write every document exactly as the kit's whole-document serialiser
 * does: on every CommonMark example, the fixture notes and notes built
 * around the writer's rules for neighbouring blocks, and after every step
 * of seeded random edit sequences on them, where most blocks are reused.
 */
import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tests as commonMarkExamples } from "commonmark-spec";
import type { Node as ProseNode, NodeType } from "@milkdown/kit/prose/model";
import { Transform, canJoin, canSplit, findWrapping, liftTarget } from "@milkdown/kit/prose/transform";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createDialectPipeline, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const fixtureDir = join(dirname(fileURLToPath(import.meta.url)), "fixtures");
const fixtureBodies = readdirSync(fixtureDir)
  .filter((name) => name.endsWith(".md"))
  .map((name) => splitNoteText(readFileSync(join(fixtureDir, name), "utf8")).body);

/** Notes whose blocks the writer joins or writes by their neighbours. */
const NEIGHBOURS = [
  // Adjacent lists alternate their markers, unordered and ordered.
  "- a\n- b\n\n* c\n* d\n\n+ e\n\n- f",
  "1. a\n\n1) b\n\n3. c\n\n- d\n\n1. e",
  // A quote or callout that opens with a list, right after a list.
  "- a\n\n> - b\n\n> > * c\n\n- d\n\n> [!note] Title\n> - e",
  // A list whose item opens with a thematic break, an empty first item.
  "- ---\n- x\n\n* * *\n\n-\n  after empty\n\n- - -",
  // Indented code after a list or after indented code.
  "- a\n\n<!---->\n\n    code\n\n<!---->\n\n    more code",
  // HTML, definitions, footnotes, comments between other blocks.
  "<div>\nblock\n</div>\n- a\n\n<!-- c -->\n\n- b\n\n[a]: /u\n[b]: /v\n\nUses [a] and [b].\n\n[^1]: note",
  // Tight and loose lists, task items in both.
  "- a\n- b\n\n- c\n\n  more of c\n- d\n\n- [ ] t\n\n* [x] u\n* [/] v",
  // Tables, math, code and setext-like paragraphs side by side.
  "| a | b |\n|---|:-:|\n| 1 | 2 |\n\n$$\nx^2\n$$\n\n```js\nlet a;\n```\n\na\n===\n\nb\n\n---\n\n***",
  // Text the writer must escape at the start of a line.
  "\\- not a list\n\n\\# not a heading\n\n1\\. not ordered\n\n\\> not a quote\n\n\\| a |",
  // The product's constructs.
  "Due @date(2024-05-01) with [[Plan|the plan]] #work\n\n> [!tip]- Folded\n> Body\n\n![[photo.png|200]] and [file](a.pdf)\n\nPrice $5 and $10",
];

/** Top-level blocks that the random edits insert, parsed once. */
const INSERTED = [
  "- new item",
  "* other bullet",
  "1. ordered",
  "3) started at three",
  "- [ ] new task",
  "> - quoted list",
  "> quoted text",
  "> [!note] Callout\n> - listed",
  "```\ncode\n```",
  "$$\ny\n$$",
  "<div>raw</div>",
  "<!-- comment -->",
  "[d]: https://example.com",
  "---",
  "## Heading",
  "A paragraph with *emphasis* and `code`.",
  "| x |\n|---|\n| 1 |",
];

let inserted: ProseNode[] | undefined;
function insertedBlocks(): readonly ProseNode[] {
  inserted ??= INSERTED.flatMap((markdown) => {
    const blocks: ProseNode[] = [];
    pipeline.parse(markdown).forEach((node) => blocks.push(node));
    return blocks;
  });
  return inserted;
}

type Rng = () => number;

/** A small seeded generator, so a failing sequence can be replayed from its seed. */
function random(seed: number): Rng {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pick<T>(rng: Rng, items: readonly T[]): T | undefined {
  return items[Math.floor(rng() * items.length)];
}

function nodeType(name: string): NodeType {
  const type = pipeline.schema.nodes[name];
  if (!type) throw new Error(`no node type ${name}`);
  return type;
}

/** Positions inside inline content, with the end of their block. */
function inlinePositions(doc: ProseNode): Array<{ pos: number; end: number }> {
  const out: Array<{ pos: number; end: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.inlineContent) return true;
    const end = pos + 1 + node.content.size;
    for (let p = pos + 1; p <= end; p++) out.push({ pos: p, end });
    return false;
  });
  return out;
}

/** Every node with its position, for edits that pick a node of some kind. */
function nodesWhere(doc: ProseNode, test: (node: ProseNode) => boolean): Array<{ node: ProseNode; pos: number }> {
  const out: Array<{ node: ProseNode; pos: number }> = [];
  doc.descendants((node, pos) => {
    if (test(node)) out.push({ node, pos });
    return true;
  });
  return out;
}

/** Positions between top-level blocks, the document's ends included. */
function blockBoundaries(doc: ProseNode): number[] {
  const out = [0];
  doc.forEach((node, offset) => out.push(offset + node.nodeSize));
  return out;
}

const TYPED = ["x", " ", "- ", "1. ", "#", "> ", "*", "_", "`", "[", "]", "\\", "|", "$", "<div>", "&", "  ", "="];

type Edit = (tr: Transform, rng: Rng, history: readonly ProseNode[]) => ProseNode | void;

/** The random edits: each works on a transform of the current document or gives another document. */
const EDITS: Record<string, Edit> = {
  type(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    if (at) tr.insert(at.pos, pipeline.schema.text(pick(rng, TYPED) ?? "x"));
  },
  erase(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    if (at && at.end > at.pos) tr.delete(at.pos, Math.min(at.end, at.pos + 1 + Math.floor(rng() * 6)));
  },
  mark(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    const mark = pick(rng, ["strong", "emphasis", "inlineCode", "strike_through"]);
    const type = mark ? pipeline.schema.marks[mark] : undefined;
    if (at && type && at.end > at.pos) tr.addMark(at.pos, Math.min(at.end, at.pos + 1 + Math.floor(rng() * 8)), type.create());
  },
  split(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    const depth = 1 + Math.floor(rng() * 3);
    if (at && canSplit(tr.doc, at.pos, depth)) tr.split(at.pos, depth);
  },
  join(tr, rng) {
    const joinable = nodesWhere(tr.doc, () => true).map(({ pos }) => pos).filter((pos) => canJoin(tr.doc, pos));
    const pos = pick(rng, joinable);
    if (pos !== undefined) tr.join(pos);
  },
  wrap(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    const range = at ? tr.doc.resolve(at.pos).blockRange() : null;
    const type = nodeType(pick(rng, ["bullet_list", "ordered_list", "blockquote"]) ?? "blockquote");
    const wrapping = range ? findWrapping(range, type) : null;
    if (range && wrapping) tr.wrap(range, wrapping);
  },
  lift(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    const range = at ? tr.doc.resolve(at.pos).blockRange() : null;
    const target = range ? liftTarget(range) : null;
    if (range && target !== null) tr.lift(range, target);
  },
  relist(tr, rng) {
    const list = pick(rng, nodesWhere(tr.doc, (node) => node.type.name.endsWith("_list")));
    if (!list) return;
    const spread = Boolean(list.node.attrs.spread);
    if (rng() < 0.3) tr.setNodeMarkup(list.pos, undefined, { ...list.node.attrs, spread: !spread });
    else if (list.node.type.name === "bullet_list") tr.setNodeMarkup(list.pos, nodeType("ordered_list"), { order: Math.floor(rng() * 3), spread });
    else tr.setNodeMarkup(list.pos, nodeType("bullet_list"), { spread });
  },
  task(tr, rng) {
    const item = pick(rng, nodesWhere(tr.doc, (node) => node.type.name === "list_item"));
    const status = pick(rng, [" ", "x", "/", null]);
    if (item) tr.setNodeMarkup(item.pos, undefined, { ...item.node.attrs, tarnelTaskStatus: status });
  },
  heading(tr, rng) {
    const at = pick(rng, inlinePositions(tr.doc));
    if (!at) return;
    if (rng() < 0.5) tr.setBlockType(at.pos, at.pos, nodeType("heading"), { level: 1 + Math.floor(rng() * 6) });
    else tr.setBlockType(at.pos, at.pos, nodeType("paragraph"));
  },
  insert(tr, rng) {
    const block = pick(rng, insertedBlocks());
    const at = pick(rng, blockBoundaries(tr.doc));
    if (block && at !== undefined) tr.insert(at, block);
  },
  emptyParagraph(tr, rng) {
    const at = rng() < 0.5 ? tr.doc.content.size : pick(rng, blockBoundaries(tr.doc));
    if (at !== undefined) tr.insert(at, nodeType("paragraph").create());
  },
  // The very node object in a new place: its kept text meets other neighbours.
  move(tr, rng) {
    const index = Math.floor(rng() * tr.doc.childCount);
    const block = tr.doc.maybeChild(index);
    if (!block) return;
    const copy = rng() < 0.5;
    if (!copy) {
      let from = 0;
      for (let i = 0; i < index; i++) from += tr.doc.child(i).nodeSize;
      tr.delete(from, from + block.nodeSize);
    }
    const at = pick(rng, blockBoundaries(tr.doc));
    if (at !== undefined) tr.insert(at, block);
  },
  remove(tr, rng) {
    const index = Math.floor(rng() * tr.doc.childCount);
    if (tr.doc.childCount < 2) return;
    let from = 0;
    for (let i = 0; i < index; i++) from += tr.doc.child(i).nodeSize;
    tr.delete(from, from + tr.doc.child(index).nodeSize);
  },
  // An earlier document again, as undo gives it.
  undo(_tr, rng, history) {
    return pick(rng, history);
  },
};

const EDIT_NAMES = Object.keys(EDITS);
const applied = new Map<string, number>();

interface Mismatch {
  readonly label: string;
  readonly markdown: string;
  readonly reused: string;
  readonly whole: string;
}

/** Serialises the document both ways, twice through the reusing serialiser (cold, then all reused). */
function compare(doc: ProseNode, label: string, mismatches: Mismatch[]): void {
  let whole: string;
  try {
    whole = pipeline.serializeWhole(doc);
  } catch (error) {
    // Not writable at all; the reusing serialiser must throw as well.
    expect(() => pipeline.serialize(doc), label).toThrow();
    return;
  }
  for (const round of ["first", "again"]) {
    const reused = pipeline.serialize(doc);
    if (reused !== whole) mismatches.push({ label: `${label} (${round})`, markdown: whole, reused, whole });
  }
}

function report(mismatches: readonly Mismatch[]): string {
  const first = [...mismatches].sort((a, b) => a.markdown.length - b.markdown.length)[0];
  return first
    ? `${mismatches.length} mismatching; the smallest, ${first.label}:\n--- whole\n${first.whole}\n--- reused\n${first.reused}`
    : "";
}

/** A seeded edit sequence from the document of `markdown`, comparing after every step. */
function editSequence(markdown: string, seed: number, steps: number, label: string, mismatches: Mismatch[]): void {
  const rng = random(seed);
  let doc = pipeline.parse(markdown);
  const history: ProseNode[] = [doc];
  compare(doc, `${label}, seed ${seed}, opened`, mismatches);
  for (let step = 1; step <= steps; step++) {
    const name = pick(rng, EDIT_NAMES) ?? "type";
    const tr = new Transform(doc);
    let next: ProseNode | void;
    try {
      next = EDITS[name]?.(tr, rng, history);
      next ??= tr.doc;
      next.check();
    } catch {
      // A step the document does not allow there.
      continue;
    }
    if (next === doc) continue;
    applied.set(name, (applied.get(name) ?? 0) + 1);
    doc = next;
    history.push(doc);
    compare(doc, `${label}, seed ${seed}, step ${step} (${name})`, mismatches);
  }
}

describe("the block-reusing serialiser writes what the whole-document serialiser writes", () => {
  const inputs = [
    ...commonMarkExamples.map((example) => [`CommonMark example ${example.number}`, example.markdown.replace(/→/g, "\t")] as const),
    ...fixtureBodies.map((body, i) => [`fixture ${i + 1}`, body] as const),
    ...NEIGHBOURS.map((markdown, i) => [`neighbours note ${i + 1}`, markdown] as const),
  ];

  it("on every example, fixture and note as opened", () => {
    const mismatches: Mismatch[] = [];
    for (const [label, markdown] of inputs) compare(pipeline.parse(markdown), label, mismatches);
    expect(mismatches, report(mismatches)).toEqual([]);
  }, 60_000);

  it("after every step of seeded random edits", () => {
    const mismatches: Mismatch[] = [];
    const seeds = Number(process.env.SERIALISER_SEEDS ?? 2);
    for (const [label, markdown] of inputs) {
      // Short sequences on the examples, long ones on the notes.
      const long = !label.startsWith("CommonMark");
      for (let seed = 1; seed <= (long ? seeds * 4 : 1); seed++) {
        editSequence(markdown, seed, long ? 40 : 8, label, mismatches);
      }
    }
    console.log(`edits applied: ${JSON.stringify(Object.fromEntries(applied))}`);
    expect(mismatches, report(mismatches)).toEqual([]);
  }, 600_000);

  it("on edge documents: no blocks, empty paragraphs, inline content at the top, a lone block", () => {
    const { schema } = pipeline;
    const paragraph = nodeType("paragraph");
    const doc = schema.topNodeType;
    const opened = pipeline.parse("- a\n\n- b\n\ntext");
    // Not valid documents, but the kit writes them as inline content joined
    // flush, where a "#" is escaped at the start of a line only.
    const hash = schema.text("#");
    const dollar = nodeType("tarnel_literal_dollar").create({ source: "$5" });
    const cases: Array<[string, ProseNode]> = [
      ["an empty document", doc.create()],
      ["one empty paragraph", doc.create(null, paragraph.create())],
      ["empty paragraphs between and after blocks", doc.create(null, [paragraph.create(), opened.child(0), paragraph.create(), paragraph.create()])],
      ["text at the top", doc.create(null, [hash, dollar])],
      ["the same text in the other order", doc.create(null, [dollar, hash])],
      ["a paragraph on its own", paragraph.create(null, schema.text("1. not a list"))],
      ["a list on its own", opened.child(1)],
    ];
    const mismatches: Mismatch[] = [];
    for (const [label, node] of cases) compare(node, label, mismatches);
    expect(mismatches, report(mismatches)).toEqual([]);
  });
});
