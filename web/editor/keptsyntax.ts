/**
 * How the note wrote its code fences, lists and rules, kept so that the
 * serialiser writes them the same way.
 *
 * The writer has one canonical form for each ("*" bullets, "```" fences,
 * "***" rules) and the write-back patches only lines the serialiser writes
 * as the file has them; a list written with "-" would otherwise be
 * rewritten whole after a one-word edit of any of its items. The pass
 * records each construct's own markers from the source, the node types
 * carry them, and the writer's rules use them where the result reads back
 * the same. A fence's info after the language (```js title="a.js") is kept
 * the same way, so no rewrite loses it.
 */

import { InitReady, initTimerCtx, nodesCtx, remarkStringifyOptionsCtx, schemaTimerCtx } from "@milkdown/kit/core";
import { createTimer, type MilkdownPlugin } from "@milkdown/kit/ctx";
import type { NodeSchema } from "@milkdown/kit/transformer";
import type { Code, List, Parents, Text, ThematicBreak } from "mdast";
import { defaultHandlers, type Handle, type Info, type State } from "mdast-util-to-markdown";
import { isParent, offsetsOf, registerPass, visitPreOrder, type SyntaxNode } from "./syntaxtree";

const FENCE_RE = /^(`{3,}|~{3,})/;
const BULLET_RE = /^([-*+])/;
const ORDERED_RE = /^[0-9]{1,9}([.)])/;
// A rule line as written: three or more of one marker, spaces and tabs between.
const RULE_RE = /^([-*_])[ \t]*(?:\1[ \t]*){2,}$/;

function keep(node: SyntaxNode, key: string, value: string | undefined): void {
  if (value) node.data = { ...node.data, [key]: value };
}

/** Records each fence, list marker and top-level rule as the text writes it. */
export function keepWrittenMarkers(tree: SyntaxNode, text: string): void {
  visitPreOrder(tree, (node, ancestors) => {
    const offsets = offsetsOf(node);
    if (node.type === "code" && offsets) {
      keep(node, "tarnelFence", FENCE_RE.exec(text.slice(offsets[0], offsets[0] + 64))?.[1]);
    } else if (node.type === "list" && isParent(node)) {
      const start = node.children[0]?.position?.start.offset;
      if (typeof start !== "number") return;
      const head = text.slice(start, start + 12);
      keep(node, "tarnelMarker", (node.ordered === true ? ORDERED_RE : BULLET_RE).exec(head)?.[1]);
    } else if (node.type === "thematicBreak" && offsets && ancestors.length === 1) {
      const line = text.slice(offsets[0], offsets[1]);
      if (RULE_RE.test(line)) keep(node, "tarnelRule", line);
    }
  });
}

function kept(node: { data?: unknown }, key: string): string {
  const data = node.data as Record<string, unknown> | undefined;
  const value = data?.[key];
  return typeof value === "string" ? value : "";
}

/** Code blocks with their info after the language and their fence as written. */
function keepCodeBlock(base: NodeSchema): NodeSchema {
  const writeBase = base.toMarkdown.runner;
  return {
    ...base,
    attrs: {
      ...base.attrs,
      tarnelMeta: { default: "", validate: "string" },
      tarnelFence: { default: "", validate: "string" },
    },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.openNode(type, {
          language: typeof node.lang === "string" ? node.lang : "",
          tarnelMeta: typeof node.meta === "string" ? node.meta : "",
          tarnelFence: kept(node, "tarnelFence"),
        });
        if (typeof node.value === "string" && node.value !== "") state.addText(node.value);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const language = String(node.attrs.language ?? "");
        // Display math is kept as a code block of that language; the registered rule writes it.
        if (language.toLowerCase() === "latex") {
          writeBase(state, node);
          return;
        }
        const meta = String(node.attrs.tarnelMeta ?? "");
        const fence = String(node.attrs.tarnelFence ?? "");
        state.addNode("code", undefined, node.content.firstChild?.text ?? "", {
          lang: language,
          ...(meta !== "" && language !== "" ? { meta } : {}),
          ...(fence !== "" ? { data: { tarnelFence: fence } } : {}),
        });
      },
    },
  };
}

/** Bullet or ordered lists with the marker they were read with. */
function keepListMarker(base: NodeSchema, ordered: boolean): NodeSchema {
  return {
    ...base,
    attrs: { ...base.attrs, tarnelMarker: { default: "", validate: "string" } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const marker = kept(node, "tarnelMarker");
        if (ordered) {
          state.openNode(type, {
            spread: typeof node.spread === "boolean" ? node.spread : true,
            order: typeof node.start === "number" ? node.start : 1,
            tarnelMarker: marker,
          });
        } else {
          state.openNode(type, { spread: typeof node.spread === "boolean" ? node.spread : false, tarnelMarker: marker });
        }
        state.next(node.children);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const marker = String(node.attrs.tarnelMarker ?? "");
        state.openNode("list", undefined, {
          ordered,
          ...(ordered ? { start: node.attrs.order ?? 1 } : {}),
          spread: node.attrs.spread,
          ...(marker !== "" ? { data: { tarnelMarker: marker } } : {}),
        });
        state.next(node.content);
        state.closeNode();
      },
    },
  };
}

/** Rules with the line they were read as. */
function keepRule(base: NodeSchema): NodeSchema {
  return {
    ...base,
    attrs: { ...base.attrs, tarnelRule: { default: "", validate: "string" } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.addNode(type, { tarnelRule: kept(node, "tarnelRule") });
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const rule = String(node.attrs.tarnelRule ?? "");
        state.addNode("thematicBreak", undefined, undefined, rule !== "" ? { data: { tarnelRule: rule } } : undefined);
      },
    },
  };
}

const KEEPING: Readonly<Record<string, (base: NodeSchema) => NodeSchema>> = {
  code_block: keepCodeBlock,
  bullet_list: (base) => keepListMarker(base, false),
  ordered_list: (base) => keepListMarker(base, true),
  hr: keepRule,
};

/**
 * Extends the node types as they are registered when the schema is built,
 * whichever extension of the kit registered them last (the math feature
 * extends code blocks, for one); extending them as node plugins of their
 * own would depend on the order in which plugins finish.
 */
const keptSyntaxSchemas: MilkdownPlugin = (ctx) => {
  const done = createTimer("tarnelKeptSyntaxSchemas");
  ctx.record(done);
  ctx.update(schemaTimerCtx, (timers) => timers.concat(done));
  return async () => {
    await ctx.wait(InitReady);
    ctx.update(nodesCtx, (nodes) => nodes.map(([id, spec]) => [id, KEEPING[id]?.(spec) ?? spec] as [string, NodeSchema]));
    ctx.done(done);
    return () => {
      ctx.clearTimer(done);
    };
  };
};

/** The writer's options a rule changes for one node, put back afterwards. */
function withOptions<T>(state: State, options: Partial<State["options"]>, write: () => T): T {
  const saved = { ...state.options };
  Object.assign(state.options, options);
  try {
    return write();
  } finally {
    for (const key of Object.keys(options) as Array<keyof State["options"]>) {
      (state.options as Record<string, unknown>)[key] = saved[key];
    }
  }
}

/**
 * A fenced code block with the fence it was read with: its character,
 * and its length where the content needs no longer one.
 */
const writeCode: Handle = (node: Code, parent: Parents | undefined, state: State, info: Info): string => {
  const fence = kept(node, "tarnelFence");
  const char = fence[0];
  if (char !== "`" && char !== "~") return defaultHandlers.code(node, parent, state, info);
  const written = withOptions(state, { fence: char }, () => defaultHandlers.code(node, parent, state, info));
  const run = FENCE_RE.exec(written)?.[1];
  if (!run || run[0] !== char || run.length >= fence.length || !written.endsWith(`\n${run}`)) return written;
  return fence + written.slice(run.length, written.length - run.length) + fence;
};

/** A list with the marker it was read with; adjacent lists still get different ones. */
const writeList: Handle = (node: List, parent: Parents | undefined, state: State, info: Info): string => {
  const marker = kept(node, "tarnelMarker");
  if (node.ordered === true) {
    if (marker !== "." && marker !== ")") return defaultHandlers.list(node, parent, state, info);
    return withOptions(state, { bulletOrdered: marker }, () => defaultHandlers.list(node, parent, state, info));
  }
  if (marker !== "*" && marker !== "-" && marker !== "+") return defaultHandlers.list(node, parent, state, info);
  return withOptions(state, { bullet: marker, bulletOther: marker === "*" ? "-" : "*" }, () =>
    defaultHandlers.list(node, parent, state, info),
  );
};

/**
 * A rule as written, at the top level only: there the writer always puts a
 * blank line before it, so a "---" never turns the paragraph above into a
 * heading.
 */
const writeRule: Handle = (node: ThematicBreak, parent: Parents | undefined, state: State): string => {
  const rule = kept(node, "tarnelRule");
  if (parent?.type === "root" && RULE_RE.test(rule)) return rule;
  return defaultHandlers.thematicBreak(node, parent, state);
};

/**
 * The writer's escapes for "@": the GitHub-flavoured writer escapes every
 * "@" inside an address (me\\@example.com), so that typed text is not read
 * back as a link. In this dialect "@" starts a temporal token, so it is
 * escaped only there (x\\@date(2024-05-01), where the writer escaped it
 * before); a typed address stays as typed and reads back as the link every
 * viewer shows.
 */
const TEMPORAL_AT: State["unsafe"][number] = { character: "@", before: "[+\\-.\\w]", after: "(?:datetime|date|time)\\(" };
const escapesSet = new WeakSet<State>();

function setEscapes(state: State): void {
  if (escapesSet.has(state)) return;
  escapesSet.add(state);
  const kept = state.unsafe.filter((pattern) => pattern.character !== "@");
  state.unsafe.splice(0, state.unsafe.length, ...kept, TEMPORAL_AT);
}

function escapingText(base: Handle | undefined): Handle {
  return (node: Text, parent: Parents | undefined, state: State, info: Info): string => {
    setEscapes(state);
    return base ? base(node, parent, state, info) : defaultHandlers.text(node, parent, state, info);
  };
}

/** Adds the writer's rules for kept markers before the kit builds its Markdown processor. */
export const keptSyntaxWriter: MilkdownPlugin = (ctx) => {
  const done = createTimer("tarnelKeptSyntaxWriter");
  ctx.record(done);
  ctx.update(initTimerCtx, (timers) => timers.concat(done));
  return async () => {
    ctx.update(remarkStringifyOptionsCtx, (options) => ({
      ...options,
      handlers: {
        ...options.handlers,
        code: writeCode,
        list: writeList,
        thematicBreak: writeRule,
        text: escapingText(options.handlers?.text),
      },
    }));
    ctx.done(done);
    return () => {
      ctx.clearTimer(done);
    };
  };
};

export const keptSyntax = [
  keptSyntaxWriter,
  keptSyntaxSchemas,
  registerPass("tarnelKeepWrittenMarkers", keepWrittenMarkers),
].flat();
