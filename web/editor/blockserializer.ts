/**
 * The editor's Markdown serialiser, which reuses the work done for the
 * top-level blocks a change left alone.
 *
 * The whole note is serialised after every change, and on a long note that
 * is the slowest part of writing a keystroke back. Documents are persistent:
 * after an edit, every untouched top-level block is the very node object it
 * was before. So each block keeps its syntax-tree nodes and their text, and
 * only new blocks go through the kit's serialiser and the Markdown writer.
 *
 * The output stays exactly the kit's, but for pasted blocks (below) and
 * for the order inline marks are opened in, outermost first, in the
 * whole-document fallback too (`outermostFirst`). The blocks are joined by the
 * writer's own join rules (the lines between two blocks are kept while the
 * two stay neighbours), and a kept text is only reused where the writer
 * would write the same: a block's text depends on the block and on the
 * marker of the list just before it (adjacent lists alternate their
 * markers, also into a list that opens a following quote), so that marker
 * is part of the key. Nothing on the way depends on the note's length but
 * one visit of each top-level block and the final concatenation.
 *
 * A block pasted from a note's own text (`keepBlockSource`) is written as
 * that text for as long as it stays the very node it was pasted as; the
 * kit's serialiser, where the whole document falls back to it, writes it
 * as any other block.
 *
 * Nothing is reused for inline content at the top, which the writer joins
 * flush with each text depending on its neighbours. The kit's serialiser
 * writes the whole document when the top node's rule does more than hand
 * its blocks over in turn, when a block carries marks or its rule leaves
 * an unbalanced or marked syntax node in the root, and when the writer's
 * options are not the processor's or bring their own root rule.
 */

import type { Fragment, Mark, Node as ProseNode, Schema } from "@milkdown/kit/prose/model";
import {
  SerializerState,
  type MarkdownNode,
  type NodeSchema,
  type RemarkParser,
  type Serializer,
} from "@milkdown/kit/transformer";
import type { Parents, Root, RootContent } from "mdast";
import { phrasing } from "mdast-util-phrasing";
import { defaultHandlers, toMarkdown, type Handle, type Info, type Options, type State } from "mdast-util-to-markdown";

/** A block beside another and the lines that set the two apart. */
interface Beside {
  readonly block: ProseNode;
  readonly gap: string;
}

/** A block's own text, and the lines between it and the blocks that stood before and after it there. */
interface BlockSource {
  readonly source: string;
  readonly next?: Beside | undefined;
  readonly before?: Beside | undefined;
}

/** The text of blocks pasted from a note, each as the note wrote it. */
const sourceOfBlock = new WeakMap<ProseNode, BlockSource>();

/**
 * Has a top-level block be written as `source`, the note's own text it was
 * read from, until it is edited (an edited block is another node); while
 * `beside.next.block` follows it, the two are set apart by its gap, and
 * so with `beside.before.block` before it. The caller makes sure the
 * source reads as the block and the gaps are blank lines.
 */
export function keepBlockSource(
  block: ProseNode,
  source: string,
  beside: { readonly next?: Beside | undefined; readonly before?: Beside | undefined } = {},
): void {
  sourceOfBlock.set(block, { source, next: beside.next, before: beside.before });
}

/**
 * Which blocks of the serialisation of `blocks` (top-level blocks) the
 * person edited, by their text: every block but those written as a pasted
 * text of their own, which the file holds nothing of to keep around an
 * edit. A text that a pasted block holds counts as pasted.
 */
export function editedBlocksOf(blocks: Iterable<ProseNode>): (text: string) => boolean {
  const pasted: string[] = [];
  for (const block of blocks) {
    const kept = sourceOfBlock.get(block);
    if (kept) pasted.push(kept.source);
  }
  return (text) => !pasted.some((source) => source.includes(text));
}

/** The bullet a list's own text starts with, which the next list's marker must differ from. */
function bulletOf(source: string): string | undefined {
  return /^[ \t]*([-*+])/.exec(source)?.[1];
}

/**
 * Whether a list stands beside a list of its kind: the writer sets such
 * neighbours apart by their markers, which a list's own text may not do.
 */
function nextToListLikeIt(children: readonly RootContent[], index: number): boolean {
  const node = children[index];
  if (node?.type !== "list") return false;
  const alike = (other: RootContent | undefined) => other?.type === "list" && Boolean(other.ordered) === Boolean(node.ordered);
  return alike(children[index - 1]) || alike(children[index + 1]);
}

/** The text a top-level syntax node was written as, and the list marker before and after it. */
interface WrittenText {
  readonly markerBefore: string | undefined;
  readonly text: string;
  readonly markerAfter: string | undefined;
}

/**
 * The blocks the kit's rule for the top node writes into the root, in
 * order, as the rule itself chooses them (the kit leaves out the document's
 * last empty paragraph, its typing area). The rule runs against a recorder;
 * anything other than opening the root and handing over one list of nodes
 * gives undefined.
 */
function writtenBlocks(schema: Schema, top: ProseNode): readonly ProseNode[] | undefined {
  // The kit takes the first node or mark type whose rule matches.
  const type = Object.values({ ...schema.nodes, ...schema.marks }).find((candidate) =>
    (candidate.spec as NodeSchema).toMarkdown.match(top),
  );
  const rule = (type?.spec as NodeSchema | undefined)?.toMarkdown;
  if (!rule) return undefined;

  let opened = false;
  let blocks: ProseNode[] | undefined;
  let faithful = true;
  const recorder = {
    openNode(nodeType: string, value?: unknown, props?: unknown) {
      if (opened || nodeType !== "root" || value !== undefined || props !== undefined) faithful = false;
      opened = true;
      return recorder;
    },
    next(nodes: ProseNode | { forEach(f: (node: ProseNode) => void): void }) {
      if (!opened || blocks) faithful = false;
      blocks = [];
      // The kit's own test for a fragment.
      if (Object.prototype.hasOwnProperty.call(nodes, "size")) nodes.forEach((node) => blocks?.push(node));
      else blocks.push(nodes as ProseNode);
      return recorder;
    },
  };
  try {
    rule.runner(recorder as unknown as SerializerState, top);
  } catch {
    // The rule wanted more of the state than the recorder has.
    return undefined;
  }
  return faithful && opened ? (blocks ?? []) : undefined;
}

/** How many nodes from `index` on in turn carry `mark`. */
function reachOf(nodes: readonly ProseNode[], index: number, mark: Mark): number {
  let end = index;
  while (end < nodes.length && mark.isInSet(nodes[end]?.marks ?? [])) end++;
  return end - index;
}

/**
 * Inline content whose nodes list their marks with the one that reaches
 * furthest first, or the content itself where every node's order is that
 * already. The kit opens a node's new marks in the order they are listed
 * (code last), each inside the one before, and closes with a mark every
 * mark opened inside it: a link over bold text and more, its marks listed
 * bold first, was written as a bold link and a second link after it, the
 * space between them out of either. Opened outermost first, the mark that
 * goes on stays open. The nodes are stand-ins that differ from their
 * originals in the order of their marks alone.
 */
function outermostFirst(content: Fragment): Fragment | undefined {
  if (!content.firstChild?.isInline) return undefined;
  const nodes: ProseNode[] = [];
  content.forEach((node) => nodes.push(node));
  let reordered = false;
  const ordered = nodes.map((node, index) => {
    if (node.marks.length < 2) return node;
    const reach = new Map(node.marks.map((mark) => [mark, reachOf(nodes, index, mark)] as const));
    const marks = [...node.marks].sort((a, b) => (reach.get(b) ?? 0) - (reach.get(a) ?? 0));
    if (marks.every((mark, k) => mark === node.marks[k])) return node;
    reordered = true;
    return Object.create(node, { marks: { value: marks } }) as ProseNode;
  });
  if (!reordered) return undefined;
  // What the kit reads of a fragment: its own size, its nodes in turn and the node after each.
  const stand = {
    size: content.size,
    forEach(visit: (node: ProseNode, offset: number, index: number) => void) {
      let offset = 0;
      ordered.forEach((node, index) => {
        visit(node, offset, index);
        offset += node.nodeSize;
      });
    },
    maybeChild: (index: number) => ordered[index] ?? null,
  };
  return stand as unknown as Fragment;
}

/** The kit's serialiser state, but that it opens inline marks outermost first (`outermostFirst`). */
class NestingSerializerState extends SerializerState {
  constructor(schema: Schema) {
    super(schema);
    const next = this.next;
    this.next = (nodes) => {
      const content = Object.prototype.hasOwnProperty.call(nodes, "size") ? outermostFirst(nodes as Fragment) : undefined;
      return next(content ?? nodes);
    };
  }
}

/** The kit's serialiser of whole documents (its `SerializerState.create`), with marks nested outermost first. */
export function createWholeSerializer(schema: Schema, remark: RemarkParser): Serializer {
  const state = new NestingSerializerState(schema);
  return (content) => {
    state.run(content);
    return state.toString(remark);
  };
}

/** Whether the options or any of their extensions bring a rule of their own for the root. */
function replacesRoot(options: Options): boolean {
  return options.handlers?.root !== undefined || (options.extensions ?? []).some(replacesRoot);
}

/**
 * The writer's options as the kit's processor gives them to it, or
 * undefined when the processor's writer was made with other options than
 * the ones at hand, or when they change how the root is written. The
 * processor's plugins add their writer extensions when it is frozen, as
 * its first use does.
 */
function writerOptions(remark: RemarkParser, stringifyOptions: Options): Options | undefined {
  if (!remark.attachers.some(([, options]) => options === stringifyOptions)) return undefined;
  const frozen = remark.freeze();
  // As the writer plugin merges them on every call.
  const options: Options = {
    ...frozen.data("settings"),
    ...stringifyOptions,
    extensions: frozen.data("toMarkdownExtensions") ?? [],
  };
  return replacesRoot(options) ? undefined : options;
}

/**
 * A serialiser that writes what the kit's serialiser for the schema and
 * the kit's Markdown processor writes; `stringifyOptions` are the writer
 * options the processor was made with. What it keeps lives as long as the
 * blocks it was given.
 */
export function createBlockSerializer(schema: Schema, remark: RemarkParser, stringifyOptions: Options): Serializer {
  const whole = createWholeSerializer(schema, remark);

  /** The syntax nodes of each block, or null for a block that cannot be written alone. */
  const syntaxOfBlock = new WeakMap<ProseNode, readonly RootContent[] | null>();
  /** The text each top-level syntax node was last written as. */
  const textOfSyntax = new WeakMap<RootContent, WrittenText>();
  /** The syntax nodes of blocks with a source of their own, and that source. */
  const sourceOfSyntax = new WeakMap<RootContent, BlockSource>();

  /** The syntax nodes of a block, with its own text if it was given one, also after it was first written. */
  const syntaxOf = (block: ProseNode): readonly RootContent[] | null => {
    const nodes = writtenSyntaxOf(block);
    const source = sourceOfBlock.get(block);
    const only = nodes?.length === 1 ? nodes[0] : undefined;
    if (source !== undefined && only && !phrasing(only)) sourceOfSyntax.set(only, source);
    return nodes;
  };

  const writtenSyntaxOf = (block: ProseNode): readonly RootContent[] | null => {
    const known = syntaxOfBlock.get(block);
    if (known !== undefined) return known;
    let nodes: readonly RootContent[] | null = null;
    // Marks are kept open from one node into the next, which only inline nodes carry.
    if (block.marks.length === 0) {
      const state = new NestingSerializerState(schema);
      state.openNode("root");
      state.next(block);
      // A rule that leaves a node open would nest the following blocks in it.
      if (state.size() === 1) {
        const children: MarkdownNode[] = state.build().children ?? [];
        // Mark nodes side by side in the root would be merged across blocks.
        if (!children.some((child) => child.isMark)) nodes = children as unknown as RootContent[];
      }
    }
    syntaxOfBlock.set(block, nodes);
    return nodes;
  };

  /**
   * The lines a pasted block was set apart by from the neighbour it has
   * again, while the two are the blocks they were and neither is a list
   * whose markers the writer must choose.
   */
  const gapKept = (children: readonly RootContent[], index: number): string | undefined => {
    const left = children[index];
    const right = children[index + 1];
    if (!left || !right || nextToListLikeIt(children, index) || nextToListLikeIt(children, index + 1)) return undefined;
    const after = sourceOfSyntax.get(left)?.next;
    if (after && syntaxOfBlock.get(after.block)?.[0] === right) return after.gap;
    const before = sourceOfSyntax.get(right)?.before;
    if (before && syntaxOfBlock.get(before.block)?.[0] === left) return before.gap;
    return undefined;
  };

  /** Syntax nodes known to be blocks, not inline content. */
  const knownFlow = new WeakSet<RootContent>();
  /** The text the writer puts between a node and the one after it (its join rules depend on nothing else). */
  const joinAfter = new WeakMap<RootContent, { readonly right: RootContent; readonly text: string }>();

  /**
   * The lines between two blocks, as the writer's flow rule chooses them:
   * the join rules from the last one registered, the first that decides.
   */
  const between = (left: RootContent, right: RootContent, parent: Root, state: State): string => {
    const known = joinAfter.get(left);
    if (known?.right === right) return known.text;
    let text = "\n\n";
    for (let index = state.join.length - 1; index >= 0; index--) {
      const result = state.join[index]?.(left, right, parent, state);
      if (result === true || result === 1) break;
      if (typeof result === "number") {
        text = "\n".repeat(1 + result);
        break;
      }
      if (result === false) {
        text = "\n\n<!---->\n\n";
        break;
      }
    }
    joinAfter.set(left, { right, text });
    return text;
  };

  /**
   * The writer's rule for the root: its flow of blocks, with the kept text
   * of every block whose list marker before it is the one it was written
   * after, and the kept lines between blocks that were neighbours before.
   * The writer's own flow also tracks line and column for each block; no
   * rule's text depends on them (kept texts are reused at other places).
   */
  const root: Handle = (node: Root, parent: Parents | undefined, state: State, info: Info): string => {
    for (const child of node.children) {
      if (knownFlow.has(child)) continue;
      // Inline content joined flush: each text depends on its neighbours.
      if (phrasing(child)) return defaultHandlers.root(node, parent, state, info);
      knownFlow.add(child);
    }
    const children = node.children;
    const parts: string[] = [];
    state.indexStack.push(-1);
    for (let index = 0; index < children.length; index++) {
      const child = children[index] as RootContent;
      state.indexStack[state.indexStack.length - 1] = index;
      const markerBefore = state.bulletLastUsed;
      const kept = textOfSyntax.get(child);
      const own = sourceOfSyntax.get(child);
      const source = own && !nextToListLikeIt(children, index) ? own : undefined;
      if (source) {
        state.bulletLastUsed = child.type === "list" && !child.ordered ? bulletOf(source.source) : undefined;
        parts.push(source.source);
      } else if (kept && kept.markerBefore === markerBefore) {
        state.bulletLastUsed = kept.markerAfter;
        parts.push(kept.text);
      } else {
        const text = state.handle(child, node, state, { before: "\n", after: "\n", now: { line: 1, column: 1 }, lineShift: 0 });
        textOfSyntax.set(child, { markerBefore, text, markerAfter: state.bulletLastUsed });
        parts.push(text);
      }
      if (child.type !== "list") state.bulletLastUsed = undefined;
      const right = children[index + 1];
      if (right) parts.push(gapKept(children, index) ?? between(child, right, node, state));
    }
    state.indexStack.pop();
    return parts.join("");
  };
  // Taken on first use, when the kit's own serialiser would freeze the processor too.
  let options: Options | null | undefined;
  const reusingOptions = (): Options | null => {
    if (options === undefined) {
      const base = writerOptions(remark, stringifyOptions);
      options = base ? { ...base, handlers: { ...base.handlers, root } } : null;
    }
    return options;
  };

  return (top) => {
    const options = reusingOptions();
    if (!options) return whole(top);
    const blocks = writtenBlocks(schema, top);
    if (!blocks) return whole(top);
    const children: RootContent[] = [];
    for (const block of blocks) {
      const nodes = syntaxOf(block);
      if (!nodes) return whole(top);
      children.push(...nodes);
    }
    return toMarkdown({ type: "root", children }, options);
  };
}
