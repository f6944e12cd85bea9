// @vitest-environment jsdom
import { EditorState, NodeSelection, TextSelection, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { selectionAsMarkdown } from "./copymarkdown";
import { currentBlockType, isMarkActive } from "./selectionstate";
import {
  cancelTransientSession,
  commitCreatedNoteLink,
  commitDateTokenEdit,
  commitWikiLinkEdit,
  getTransientSession,
  registerTransientSession,
  resolveDateShortcutConversion,
  type TransientEditSession,
  transientSessionsPlugin,
} from "./sessions";
import { createDialectPipeline, type DialectPipeline, positionOfText } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

/** A view stand-in: a state that every dispatched change is applied to. */
function viewOf(markdown: string): EditorView & { markdown(): string } {
  let state = EditorState.create({ doc: pipeline.parse(markdown), plugins: [transientSessionsPlugin()] });
  return {
    get state() {
      return state;
    },
    dispatch(tr: Transaction) {
      state = state.apply(tr);
    },
    markdown: () => pipeline.serialize(state.doc),
  } as unknown as EditorView & { markdown(): string };
}

/** Position of the first node of that type. */
function nodePos(view: EditorView, typeName: string): number {
  let found = -1;
  view.state.doc.descendants((node, pos) => {
    if (found === -1 && node.type.name === typeName) found = pos;
    return found === -1;
  });
  if (found === -1) throw new Error(`no ${typeName}`);
  return found;
}

function record(view: EditorView, session: Omit<TransientEditSession, "stale">): void {
  registerTransientSession(view, { ...session, stale: false });
}

describe("create-link sessions", () => {
  it("follow their link through text typed before it and keep its heading and label", () => {
    const view = viewOf("See [[Old#Plan|the plan]] now\n");
    record(view, { id: "c1", kind: "create-link", pos: nodePos(view, "tarnel_wiki_link"), source: "[[Old#Plan|the plan]]" });
    view.dispatch(view.state.tr.insertText("Please ", 1));
    expect(commitCreatedNoteLink(view, "c1", "  Projects/New  ")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("Please See [[Projects/New#Plan|the plan]] now\n");
    expect(getTransientSession(view.state, "c1", "create-link")).toBeUndefined();
  });

  it("keep a block reference", () => {
    const view = viewOf("[[Old#^abc]]\n");
    record(view, { id: "c1", kind: "create-link", pos: nodePos(view, "tarnel_wiki_link"), source: "[[Old#^abc]]" });
    expect(commitCreatedNoteLink(view, "c1", "New")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("[[New#^abc]]\n");
  });

  it("go stale when the link is deleted, even if the same link is typed again in its place", () => {
    const view = viewOf("See [[Ann]] now\n");
    const pos = nodePos(view, "tarnel_wiki_link");
    record(view, { id: "c1", kind: "create-link", pos, source: "[[Ann]]" });
    view.dispatch(view.state.tr.delete(pos, pos + 1));
    const link = view.state.schema.nodes.tarnel_wiki_link!.create({ source: "[[Ann]]" });
    view.dispatch(view.state.tr.insert(pos, link));
    expect(commitCreatedNoteLink(view, "c1", "Ann Smith")).toEqual({ state: "stale" });
    expect(view.markdown()).toBe("See [[Ann]] now\n");
  });

  it("report an empty target as invalid and keep the session", () => {
    const view = viewOf("[[Ann]]\n");
    record(view, { id: "c1", kind: "create-link", pos: nodePos(view, "tarnel_wiki_link"), source: "[[Ann]]" });
    expect(commitCreatedNoteLink(view, "c1", "   ")).toEqual({ state: "invalid", reason: "Enter a valid note target." });
    expect(getTransientSession(view.state, "c1", "create-link")).toBeDefined();
  });
});

describe("date-token sessions", () => {
  it("refuse an invalid value, keep the session, then take a valid one keeping the kind", () => {
    const view = viewOf("Due @date(2024-05-02) ok\n");
    const pos = nodePos(view, "tarnel_temporal");
    const payload = { id: "d1", kind: "date" as const, value: "2024-05-02", source: "@date(2024-05-02)" };
    record(view, { id: "d1", kind: "date-token", pos, source: payload.source, payload });
    expect(commitDateTokenEdit(view, "d1", "2024-13-40")).toEqual({ state: "invalid", reason: "Enter a valid date and time." });
    expect(commitDateTokenEdit(view, "d1", "2024-06-01")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("Due @date(2024-06-01) ok\n");
    expect(view.state.doc.nodeAt(pos)?.attrs).toMatchObject({ kind: "date", value: "2024-06-01" });
  });

  it("report stale for an unknown id, another kind, or a chip whose source changed", () => {
    const view = viewOf("@date(2024-05-02)\n");
    const pos = nodePos(view, "tarnel_temporal");
    const payload = { id: "d1", kind: "date" as const, value: "2024-05-02", source: "@date(2024-05-02)" };
    record(view, { id: "d1", kind: "date-token", pos, source: payload.source, payload });
    expect(commitDateTokenEdit(view, "nope", "2024-06-01")).toEqual({ state: "stale" });
    expect(commitWikiLinkEdit(view, "d1", "Ann")).toEqual({ state: "stale" });
    view.dispatch(view.state.tr.setNodeMarkup(pos, undefined, { source: "@date(2024-05-03)", kind: "date", value: "2024-05-03" }));
    expect(commitDateTokenEdit(view, "d1", "2024-06-01")).toEqual({ state: "stale" });
  });

  it("answer unmounted without an editor, and a cancel drops the session", () => {
    expect(commitDateTokenEdit(undefined, "d1", "2024-06-01")).toEqual({ state: "unmounted" });
    const view = viewOf("@date(2024-05-02)\n");
    const payload = { id: "d1", kind: "date" as const, value: "2024-05-02", source: "@date(2024-05-02)" };
    record(view, { id: "d1", kind: "date-token", pos: nodePos(view, "tarnel_temporal"), source: payload.source, payload });
    cancelTransientSession(view, "d1");
    expect(commitDateTokenEdit(view, "d1", "2024-06-01")).toEqual({ state: "stale" });
  });
});

describe("wiki-edit sessions", () => {
  const edit = (markdown: string) => {
    const view = viewOf(markdown);
    const pos = nodePos(view, "tarnel_wiki_link");
    const source = String(view.state.doc.nodeAt(pos)?.attrs.source);
    record(view, { id: "w1", kind: "wiki-edit", pos, source, payload: { id: "w1", source, target: "Ann" } });
    return view;
  };

  it("write a label of only spaces as no label", () => {
    const view = edit("Call [[Ann|A]]\n");
    expect(commitWikiLinkEdit(view, "w1", "Bea", "   ")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("Call [[Bea]]\n");
  });

  it.each(["a[b", "a\nb", ""])("refuse the target %j before looking at the session", (target) => {
    expect(commitWikiLinkEdit(edit("[[Ann]]\n"), "w1", target)).toEqual({ state: "invalid", reason: "Enter a valid note target." });
    expect(commitWikiLinkEdit(undefined, "w1", target)).toEqual({ state: "unmounted" });
  });
});

describe("date-conversion sessions", () => {
  const conversion = { id: "x1", shortcut: "@tom", plain: "2024-05-03", formatted: "@date(2024-05-03)" };

  it("rewrite plain text to what was typed, keeping the trailing space", () => {
    const view = viewOf("Due 2024-05-03 then\n");
    const pos = positionOfText(view.state.doc, "2024-05-03")!;
    record(view, { id: "x1", kind: "date-conversion", pos, payload: { conversion, inserted: "2024-05-03 ", rangeSize: 11 } });
    expect(resolveDateShortcutConversion(view, "x1", "off")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("Due @tom then\n");
  });

  it("turn plain text into the chip", () => {
    const view = viewOf("Due 2024-05-03 then\n");
    const pos = positionOfText(view.state.doc, "2024-05-03")!;
    record(view, { id: "x1", kind: "date-conversion", pos, payload: { conversion, inserted: "2024-05-03 ", rangeSize: 11 } });
    expect(resolveDateShortcutConversion(view, "x1", "formatted")).toEqual({ state: "success" });
    expect(view.markdown()).toBe("Due @date(2024-05-03) then\n");
  });

  it("report stale once the user edited the inserted text", () => {
    const view = viewOf("Due 2024-05-03 then\n");
    const pos = positionOfText(view.state.doc, "2024-05-03")!;
    record(view, { id: "x1", kind: "date-conversion", pos, payload: { conversion, inserted: "2024-05-03 ", rangeSize: 11 } });
    view.dispatch(view.state.tr.insertText("4", pos + 9, pos + 10));
    expect(resolveDateShortcutConversion(view, "x1", "off")).toEqual({ state: "stale" });
    expect(view.markdown()).toBe("Due 2024-05-04 then\n");
  });

  it("succeed without a change when the chip is already there", () => {
    const view = viewOf("Due @date(2024-05-03) then\n");
    const pos = nodePos(view, "tarnel_temporal");
    record(view, { id: "x1", kind: "date-conversion", pos, payload: { conversion, inserted: "@date(2024-05-03) ", rangeSize: 2 } });
    const before = view.state.doc;
    expect(resolveDateShortcutConversion(view, "x1", "formatted")).toEqual({ state: "success" });
    expect(view.state.doc).toBe(before);
    expect(getTransientSession(view.state, "x1", "date-conversion")).toBeUndefined();
  });
});

describe("selection state", () => {
  const at = (markdown: string, text: string) => {
    const doc = pipeline.parse(markdown);
    const pos = positionOfText(doc, text);
    if (pos === undefined) throw new Error(`no ${text}`);
    return EditorState.create({ doc, selection: TextSelection.create(doc, pos + 1) });
  };

  it.each([
    ["- [ ] # Heading in a task\n", "Heading", "task-list"],
    ["1. one\n", "one", "ordered-list"],
    ["- one\n", "one", "bullet-list"],
    ["> quoted\n", "quoted", "paragraph"],
    ["### Three\n", "Three", "heading-3"],
    ["```\ncode\n```\n", "code", "code-block"],
  ])("in %j the block is %s", (markdown, text, block) => {
    expect(currentBlockType(at(markdown, text))).toBe(block);
  });

  it("is other where no ancestor of the cursor has a name", () => {
    const doc = pipeline.parse("Text\n\n---\n");
    let rule = -1;
    doc.forEach((node, offset) => {
      if (node.type.name === "hr") rule = offset;
    });
    expect(currentBlockType(EditorState.create({ doc, selection: NodeSelection.create(doc, rule) }))).toBe("other");
  });

  it("sees marks at the cursor and anywhere in a range", () => {
    const state = at("plain **bold** more\n", "bold");
    expect(isMarkActive(state, "strong")).toBe(true);
    expect(isMarkActive(state, "emphasis")).toBe(false);
    expect(isMarkActive(state, "no_such_mark")).toBe(false);
    const doc = state.doc;
    const range = EditorState.create({ doc, selection: TextSelection.create(doc, 1, doc.content.size - 1) });
    expect(isMarkActive(range, "strong")).toBe(true);
  });
});

describe("selectionAsMarkdown", () => {
  const copy = (markdown: string, fromText: string, toText: string) => {
    const doc = pipeline.parse(markdown);
    const from = positionOfText(doc, fromText)!;
    const to = positionOfText(doc, toText)! + toText.length;
    return selectionAsMarkdown(doc, from, to);
  };

  it("writes a note link as its source between the selected text", () => {
    expect(copy("Call [[Ann]] today\n", "Call", "today")).toBe("Call [[Ann]] today");
  });

  it("puts one line feed between blocks and no block syntax", () => {
    expect(copy("First #tag here\n\nSecond one\n", "First", "one")).toBe("First #tag here\nSecond one");
    expect(copy("# Title #t\n\n- item\n- other\n", "Title", "other")).toBe("Title #t\nitem\nother");
  });

  it("writes inline math between dollar signs", () => {
    expect(copy("A $x^2$ and #t b\n", "A", "b")).toBe("A $x^2$ and #t b");
  });

  it("copies only the selected part of a text but an atom whole", () => {
    const doc = pipeline.parse("abcdef [[Ann]] ghi\n");
    const start = positionOfText(doc, "abcdef")!;
    const link = positionOfText(doc, " ghi")! - 1;
    expect(selectionAsMarkdown(doc, start + 3, link + 1)).toBe("def [[Ann]]");
  });

  it("leaves selections without atoms and empty selections to the kit", () => {
    expect(copy("# Plain\n\n*text*\n", "Plain", "text")).toBeUndefined();
    const doc = pipeline.parse("[[Ann]]\n");
    expect(selectionAsMarkdown(doc, 1, 1)).toBeUndefined();
  });
});
