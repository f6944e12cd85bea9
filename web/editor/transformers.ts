/**
 * The kit's Markdown parser and serialiser, rebuilt on a view of the schema
 * whose node and mark tables are plain objects.
 *
 * For every syntax-tree node it parses and every document node and mark it
 * serialises, the kit finds the node type by copying both tables and asking
 * each type in turn. The editing engine keeps those tables as dictionary
 * objects, whose copies are slow: on a 150 KB note this lookup is the
 * largest single cost of a serialisation, which runs on every change. The
 * view holds the same types in the same order, so the first match and the
 * output are the same.
 *
 * The serialiser also reuses the text of the top-level blocks an edit left
 * alone (see `createBlockSerializer`).
 */

import {
  ParserReady,
  SerializerReady,
  editorStateTimerCtx,
  parserCtx,
  remarkCtx,
  remarkStringifyOptionsCtx,
  schemaCtx,
  serializerCtx,
} from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import { parserMatchError } from "@milkdown/kit/exception";
import type { MarkType, NodeType, Schema } from "@milkdown/kit/prose/model";
import { ParserState, type MarkdownNode, type Parser, type RemarkParser } from "@milkdown/kit/transformer";
import { createBlockSerializer } from "./blockserializer";

/** The schema with own, plain copies of its node and mark tables; everything else is the schema's. */
export function withPlainTypeTables(schema: Schema): Schema {
  return Object.create(schema, {
    nodes: { value: { ...schema.nodes } },
    marks: { value: { ...schema.marks } },
  }) as Schema;
}

/**
 * The kit's parser (`ParserState.create`), finding each syntax node's type
 * in one list of the schema's types made here. The kit's own state copies
 * both type tables into a new object and a new list for every node it
 * reads: on a 1 MB note that was most of what reading it allocated (over
 * 100 MB, all thrown away at once), and the script heap kept the room.
 * The list holds the types in the order those copies give them, so the
 * first match, and the document, are the same.
 */
export function createParser(schema: Schema, remark: RemarkParser): Parser {
  const state = new ParserState(schema);
  const types: ReadonlyArray<NodeType | MarkType> = Object.values({ ...schema.nodes, ...schema.marks });
  const next = (nodes: MarkdownNode | MarkdownNode[] = []) => {
    // A copy, as the kit's own walk takes one: a runner may change the list it is given.
    for (const node of Array.isArray(nodes) ? nodes.slice() : [nodes]) {
      const type = types.find((candidate) => candidate.spec.parseMarkdown.match(node));
      if (!type) throw parserMatchError(node);
      type.spec.parseMarkdown.runner(state, node, type as NodeType & MarkType);
    }
    return state;
  };
  state.next = next;
  return (text) => {
    state.run(remark, text);
    return state.toDoc();
  };
}

/**
 * The kit's parser, made anew after a parse that threw. The kit's parser
 * keeps one state for all its parses, and a throw leaves the nodes it had
 * opened on that state's stack: every later note would be read into them
 * and fail.
 */
export function recoveringParser(schema: Schema, remark: RemarkParser): Parser {
  let parse = createParser(schema, remark);
  return (text) => {
    try {
      return parse(text);
    } catch (error) {
      parse = createParser(schema, remark);
      throw error;
    }
  };
}

/**
 * Replaces the kit's parser and serialiser once they exist, before the
 * editor parses its first document.
 */
export const fasterTransformers: MilkdownPlugin = (ctx) => {
  const replaced = createTimer("tarnelFasterTransformers");
  ctx.record(replaced);
  ctx.update(editorStateTimerCtx, (timers) => timers.concat(replaced));
  return async () => {
    await Promise.all([ctx.wait(ParserReady), ctx.wait(SerializerReady)]);
    const schema = withPlainTypeTables(ctx.get(schemaCtx));
    const remark = ctx.get(remarkCtx);
    ctx.set(parserCtx, recoveringParser(schema, remark));
    ctx.set(serializerCtx, createBlockSerializer(schema, remark, ctx.get(remarkStringifyOptionsCtx)));
    ctx.done(replaced);
    return () => {
      ctx.clearTimer(replaced);
    };
  };
};
