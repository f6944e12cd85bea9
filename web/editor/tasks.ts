/**
 * Task states of list items: any one character in square brackets after the
 * bullet ("[ ]", "[x]", "[/]", "[-]", …) is read from the file text, carried
 * as the list item's `tarnelTaskStatus` and written back in the same place.
 */

import { extendListItemSchemaForTask } from "@milkdown/kit/preset/gfm";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { registerPass, isTextNode, sourceSlice, visitPreOrder, type SyntaxNode } from "./syntaxtree";

/** The first character (code point) of a string, unless it is "]", CR or LF; null otherwise. */
export function normalizeTaskStatus(value: unknown): string | null {
  if (typeof value !== "string" || value === "") return null;
  const first = String.fromCodePoint(value.codePointAt(0) ?? 0);
  return first === "]" || first === "\r" || first === "\n" ? null : first;
}

/** The label of a task state, as the state menu and the checkbox announce it. */
export function taskStateLabel(status: string): string {
  switch (status) {
    case " ":
      return "To do";
    case "x":
    case "X":
      return "Done";
    case "/":
      return "In progress";
    case "-":
      return "Cancelled";
    default:
      return `Unrecognized state (${status})`;
  }
}

/** The slug of a task state, used for styling. */
export function taskStateSlug(status: string): "todo" | "done" | "progress" | "cancelled" | "unknown" {
  switch (status) {
    case " ":
      return "todo";
    case "x":
    case "X":
      return "done";
    case "/":
      return "progress";
    case "-":
      return "cancelled";
    default:
      return "unknown";
  }
}

// At the start of an item's slice: its bullet or number, spacing, "[c]",
// then a space, a tab or the end of the slice — a line break does not count.
const ITEM_MARKER_RE = /^[ \t]*(?:[-+*]|[0-9]+[.)])[ \t]+\[([^\]\r\n])\](?=[ \t]|$)/u;

/**
 * The pass: every list item whose source starts with a state marker gets
 * `tarnelTaskStatus` and `checked` null. An item the GitHub-flavoured parse
 * did not take for a task still holds the marker in its first text; it is
 * removed there, with one space or tab after it.
 */
export function preserveTaskStatus(tree: SyntaxNode, text: string): void {
  visitPreOrder(tree, (node) => {
    if (node.type !== "listItem") return;
    const slice = sourceSlice(node, text);
    if (slice === undefined) return;
    const match = ITEM_MARKER_RE.exec(slice);
    if (!match) return;
    const status = match[1] ?? " ";
    const recognised = typeof node.checked === "boolean";
    node.tarnelTaskStatus = status;
    node.checked = null;
    if (recognised) return;

    const paragraph = node.children?.[0];
    const first = paragraph?.children?.[0];
    const marker = `[${status}]`;
    if (!paragraph?.children || !first || !isTextNode(first) || !first.value.startsWith(marker)) return;
    let rest = first.value.slice(marker.length);
    if (rest.startsWith(" ") || rest.startsWith("\t")) rest = rest.slice(1);
    if (rest === "") paragraph.children.shift();
    else paragraph.children[0] = { type: "text", value: rest };
  });
}

/** The task state an editor list item carries, or null for an ordinary item. */
export function taskStatusOf(node: ProseNode): string | null {
  return normalizeTaskStatus(node.attrs.tarnelTaskStatus);
}

/**
 * The kit's list item (its task list item, itself an extension of its plain
 * list item) with the state attribute, HTML rules, rendering and Markdown
 * runners for task items; ordinary items go to the kit's own.
 */
export const taskListItemSchema = extendListItemSchemaForTask.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  const listAttrs = (dom: HTMLElement) => ({
    label: dom.getAttribute("data-label") ?? "•",
    listType: dom.getAttribute("data-list-type") ?? "bullet",
    spread: dom.getAttribute("data-spread") === "true",
    checked: null,
  });
  return {
    ...base,
    attrs: {
      ...base.attrs,
      tarnelTaskStatus: { default: null, validate: "string|null" },
    },
    parseDOM: [
      {
        tag: "li[data-tarnel-task-status]",
        getAttrs: (dom: HTMLElement) => ({
          ...listAttrs(dom),
          tarnelTaskStatus: normalizeTaskStatus(dom.getAttribute("data-tarnel-task-status")),
        }),
      },
      {
        tag: 'li[data-item-type="task"]',
        getAttrs: (dom: HTMLElement) => ({
          ...listAttrs(dom),
          tarnelTaskStatus: dom.getAttribute("data-checked") === "true" ? "x" : " ",
        }),
      },
      ...(base.parseDOM ?? []),
    ],
    toDOM: (node) => {
      const status = taskStatusOf(node);
      if (status === null && base.toDOM) return base.toDOM(node);
      return [
        "li",
        {
          "data-item-type": "task",
          "data-label": String(node.attrs.label),
          "data-list-type": String(node.attrs.listType),
          "data-spread": String(node.attrs.spread),
          "data-tarnel-task-status": status ?? " ",
        },
        0,
      ];
    },
    parseMarkdown: {
      match: ({ type }) => type === "listItem",
      runner: (state, node, type) => {
        let status = normalizeTaskStatus(node.tarnelTaskStatus);
        if (status === null && typeof node.checked === "boolean") status = node.checked ? "x" : " ";
        if (status === null) {
          base.parseMarkdown.runner(state, node, type);
          return;
        }
        const ordered = node.label != null;
        state.openNode(type, {
          label: ordered ? `${String(node.label)}.` : "•",
          listType: ordered ? "ordered" : "bullet",
          spread: typeof node.spread === "boolean" ? node.spread : false,
          checked: null,
          tarnelTaskStatus: status,
        });
        state.next(node.children);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: (node) => node.type.name === "list_item",
      runner: (state, node) => {
        const status = taskStatusOf(node);
        if (status === null) {
          base.toMarkdown.runner(state, node);
          return;
        }
        // checked null: the GitHub-flavoured writer adds no checkbox of its own.
        state.openNode("listItem", undefined, { spread: Boolean(node.attrs.spread), checked: null });
        let rest = 0;
        const first = node.firstChild;
        if (first?.type.name === "paragraph") {
          state.openNode("paragraph");
          state.addNode("html", undefined, `[${status}]`);
          if (first.content.size > 0) {
            state.addNode("text", undefined, " ");
            state.next(first.content);
          }
          state.closeNode();
          rest = 1;
        }
        for (let i = rest; i < node.childCount; i++) state.next(node.child(i));
        state.closeNode();
      },
    },
  };
});

export const taskStatusSyntax = [
  registerPass("tarnelPreserveTaskStatus", preserveTaskStatus),
  taskListItemSchema,
].flat();
