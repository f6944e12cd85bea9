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
import type { Code, List, ListItem, Parents, Text, ThematicBreak } from "mdast";
import { defaultHandlers, type Handle, type Info, type State } from "mdast-util-to-markdown";
import { isParent, offsetsOf, registerPass, visitPreOrder, type SyntaxNode } from "./syntaxtree";

const FENCE_RE = /^(`{3,}|~{3,})/;
const BULLET_RE = /^([-*+])/;
const ORDERED_RE = /^[0-9]{1,9}([.)])/;
// A rule line as written: three or more of one marker, spaces and tabs between.
const RULE_RE = /^([-*_])[ \t]*(?:\1[ \t]*){2,}$/;
const ITEM_MARKER_RE = /^(?:[-*+]|[0-9]{1,9}[.)])/;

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
      keepListIndentation(node, ancestors[ancestors.length - 1], text, start);
    } else if (node.type === "thematicBreak" && offsets && ancestors.length === 1) {
      const line = text.slice(offsets[0], offsets[1]);
      if (RULE_RE.test(line)) keep(node, "tarnelRule", line);
    }
  });
}

/** Spaces only, from the line start up to `offset`: the column of `offset`, or -1. */
function spacedColumn(text: string, offset: number): number {
  const lineStart = text.lastIndexOf("\n", offset - 1) + 1;
  const before = text.slice(lineStart, offset);
  return /^ *$/.test(before) ? before.length : -1;
}

/**
 * How the list's first item is indented: the spaces between its marker and
 * its text ("-   item", "1.  item"), and the spaces before its marker
 * beyond where its container's text begins (" * item" at the top, a nested
 * list indented by four under "* item"). Only spaces count: a tab's width
 * depends on its column, which the writer does not keep.
 */
function keepListIndentation(list: SyntaxNode, parent: SyntaxNode | undefined, text: string, start: number): void {
  const marker = ITEM_MARKER_RE.exec(text.slice(start, start + 11))?.[0];
  if (!marker) return;
  const gap = /^ */.exec(text.slice(start + marker.length, start + marker.length + 6))?.[0].length ?? 0;
  const rest = text.charAt(start + marker.length + gap);
  // Nothing after the marker, or four spaces more, and the text's column is the marker's plus one.
  if (gap > 1 && gap <= 4 && rest !== "" && rest !== "\n" && rest !== "\r" && rest !== "\t") {
    keep(list, "tarnelGap", String(gap));
  }
  const column = spacedColumn(text, start);
  let lead = -1;
  if (parent?.type === "root") lead = column;
  else if (parent?.type === "listItem" && isParent(parent) && parent.children[0] !== list) {
    const content = parent.children[0]?.position?.start.offset;
    const parentStart = parent.position?.start.offset;
    if (typeof content === "number" && typeof parentStart === "number" && column !== -1) {
      // The parent's text column, where its marker's line holds only spaces before the marker.
      const parentColumn = spacedColumn(text, parentStart);
      const onMarkerLine = !text.slice(parentStart, content).includes("\n");
      if (parentColumn !== -1 && onMarkerLine) lead = column - (parentColumn + content - parentStart);
    }
  }
  if (lead >= 1 && lead <= 3) keep(list, "tarnelLead", String(lead));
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
    attrs: {
      ...base.attrs,
      tarnelMarker: { default: "", validate: "string" },
      tarnelGap: { default: "", validate: "string" },
      tarnelLead: { default: "", validate: "string" },
    },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        const written = {
          tarnelMarker: kept(node, "tarnelMarker"),
          tarnelGap: kept(node, "tarnelGap"),
          tarnelLead: kept(node, "tarnelLead"),
        };
        if (ordered) {
          state.openNode(type, {
            spread: typeof node.spread === "boolean" ? node.spread : true,
            order: typeof node.start === "number" ? node.start : 1,
            ...written,
          });
        } else {
          state.openNode(type, { spread: typeof node.spread === "boolean" ? node.spread : false, ...written });
        }
        state.next(node.children);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const data: Record<string, string> = {};
        for (const key of ["tarnelMarker", "tarnelGap", "tarnelLead"]) {
          const value = String(node.attrs[key] ?? "");
          if (value !== "") data[key] = value;
        }
        state.openNode("list", undefined, {
          ordered,
          ...(ordered ? { start: node.attrs.order ?? 1 } : {}),
          spread: node.attrs.spread,
          ...(Object.keys(data).length > 0 ? { data } : {}),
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
const writeListMarkers: Handle = (node: List, parent: Parents | undefined, state: State, info: Info): string => {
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
 * A list as written, with the spaces its first marker stood after: every
 * line of it moves by the same few columns, so its items keep their text
 * columns relative to one another and the list reads back the same.
 */
const writeList: Handle = (node: List, parent: Parents | undefined, state: State, info: Info): string => {
  const written = writeListMarkers(node, parent, state, info);
  const lead = Number(kept(node, "tarnelLead"));
  if (!(lead >= 1 && lead <= 3) || (parent?.type !== "root" && parent?.type !== "listItem")) return written;
  const pad = " ".repeat(lead);
  return written
    .split("\n")
    .map((line) => (line === "" ? line : pad + line))
    .join("\n");
};

/**
 * A list item with the spaces after its marker that the list's first item
 * has in the file: that many after every marker, or, where the first text
 * stood at a tab stop ("1.  item", "-   item"), up to the next tab stop after
 * each marker as the writer's "tab" indentation does. An item whose first
 * line holds nothing, or starts with spaces of its own, keeps the writer's
 * one space: more would change where its text begins.
 */
function keepingItemGap(base: Handle | undefined): Handle {
  const write = base ?? defaultHandlers.listItem;
  return (node: ListItem, parent: Parents | undefined, state: State, info: Info): string => {
    const written = write(node, parent, state, info);
    const gap = parent?.type === "list" ? Number(kept(parent, "tarnelGap")) : 0;
    if (!(gap >= 2 && gap <= 4) || (state.options.listItemIndent ?? "one") !== "one") return written;
    const marker = ITEM_MARKER_RE.exec(written)?.[0];
    if (!marker || written.charAt(marker.length) !== " " || /^[ \t\n]/.test(written.charAt(marker.length + 1))) {
      return written;
    }
    const ordered = parent?.type === "list" && parent.ordered === true;
    const firstWidth = ordered ? String(parent.start ?? 1).length + 1 : 1;
    const tabbed = (firstWidth + gap) % 4 === 0;
    const size = tabbed ? Math.ceil((marker.length + 1) / 4) * 4 : marker.length + gap;
    const from = marker.length + 1;
    const lines = written.split("\n");
    return lines
      .map((line, index) => {
        if (index === 0) return marker + " ".repeat(size - marker.length) + line.slice(from);
        return line === "" ? line : " ".repeat(size) + line.slice(from);
      })
      .join("\n");
  };
}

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
        listItem: keepingItemGap(options.handlers?.listItem),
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
