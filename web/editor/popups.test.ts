// @vitest-environment jsdom
import { EditorState, TextSelection } from "@milkdown/kit/prose/state";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { NoteIndexEntry } from "../model/noteindex";
import { calloutIcon, calloutMenuRows, menuDefaultTitle } from "./callouticons";
import { calloutTypeClass } from "./callouts";
import { dateRowTexts, dateSuggestionRows, exactShortcutOption, referenceTimeFor } from "./datesuggestions";
import { estimatePopupHeight, placePopup } from "./popupgeometry";
import { endsTag, tagSuggestionRows } from "./tagsuggestions";
import { taskAriaChecked, taskMenuEntries, toggledTaskState } from "./taskitems";
import { createDialectPipeline, type DialectPipeline } from "./testkit";
import { findCalloutTrigger, findDateTrigger, findTagTrigger, findWikiLinkTrigger } from "./triggers";
import { wikiLinkSuggestionRows } from "./wikisuggestions";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

const CARET = "‸";

/** The editor state of a note with the cursor where "‸" stands (the marker itself removed). */
function stateAt(markdown: string): EditorState {
  const doc = pipeline.parse(markdown);
  let at = -1;
  doc.descendants((node, pos) => {
    if (at === -1 && node.isText && node.text?.includes(CARET)) at = pos + node.text.indexOf(CARET);
    return at === -1;
  });
  if (at === -1) throw new Error(`no caret in ${markdown}`);
  const state = EditorState.create({ doc });
  const tr = state.tr.delete(at, at + CARET.length);
  return state.apply(tr.setSelection(TextSelection.create(tr.doc, at)));
}

/** A one-paragraph note of plain text (no dialect pass), with inline code where `code` says, cursor at "‸". */
function plainStateAt(text: string, code?: [number, number]): EditorState {
  const { schema } = pipeline;
  const at = text.indexOf(CARET);
  const plain = text.replace(CARET, "");
  const codeMark = schema.marks.inlineCode;
  const pieces =
    code && codeMark
      ? [
          plain.slice(0, code[0]),
          schema.text(plain.slice(code[0], code[1]), [codeMark.create()]),
          plain.slice(code[1]),
        ]
      : [plain];
  const content = pieces.flatMap((piece) => (typeof piece === "string" ? (piece ? [schema.text(piece)] : []) : [piece]));
  const paragraph = schema.nodes.paragraph?.create(null, content);
  const doc = schema.topNodeType.create(null, paragraph ? [paragraph] : []);
  return EditorState.create({ doc, selection: TextSelection.create(doc, 1 + at) });
}

const triggerText = (state: EditorState, find: typeof findDateTrigger) => {
  const trigger = find(state);
  if (!trigger) return undefined;
  return { query: trigger.query, at: state.doc.textBetween(trigger.from, state.selection.from, undefined, "\uFFFC") };
};

describe("trigger finders", () => {
  // [note with caret, the query, or undefined when no popup opens]
  it.each([
    ["@tod‸", "@tod"],
    ["Meet @", "@"],
    ["Meet @‸", "@"],
    ["mail me at ann@ex‸", undefined],
    ["(@tom‸", "@tom"],
    ['"@tom‸', "@tom"],
    ["@next monday‸", "@next monday"],
    ["@Zoë-Ann O'Neil‸", "@Zoë-Ann O'Neil"],
    ["@today1‸", undefined],
    ["`code @tod‸ more`", undefined],
    ["[link @tod‸](https://x.test)", undefined],
    ["@date(2024-05-01) and @to‸", "@to"],
  ].filter(([text]) => text?.includes(CARET)))("'@': %s", (markdown, query) => {
    const found = triggerText(stateAt(markdown as string), findDateTrigger);
    expect(found?.query).toBe(query);
    if (found) expect(found.at).toBe(found.query);
  });

  it.each([
    ["[[Pla‸", "Pla"],
    ["see [[‸", ""],
    ["([[Plan b‸", "Plan b"],
    ["![[pic‸", undefined],
    ["x[[Plan‸", undefined],
    ["[[Plan] more‸", undefined],
    ["`[[Plan‸ more`", undefined],
  ])("'[[': %s", (markdown, query) => {
    const found = triggerText(stateAt(markdown), findWikiLinkTrigger);
    expect(found?.query).toBe(query);
    if (found) expect(found.at).toBe(`[[${found.query}`);
  });

  // Plain text: the dialect would read a finished "#tag" as a tag node.
  it.each([
    ["#pro‸", "pro"],
    ["a #‸", ""],
    ["word#tag‸", undefined],
    ["#proj/sub-1_x‸", "proj/sub-1_x"],
    ["#tag, more‸", undefined],
    ["a\u00a0#t‸", "t"],
  ])("'#': %s", (text, query) => {
    const found = triggerText(plainStateAt(text), findTagTrigger);
    expect(found?.query).toBe(query);
    if (found) expect(found.at).toBe(`#${found.query}`);
  });

  it("opens none of '@', '[[' and '#' inside inline code", () => {
    const state = plainStateAt("x @tod [[y #t‸ z", [2, 15]);
    expect([findDateTrigger(state), findWikiLinkTrigger(state), findTagTrigger(state)]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
    expect(findTagTrigger(plainStateAt("x @tod [[y #t‸ z"))?.query).toBe("t");
  });

  it("opens none of '@', '[[' and '#' in a code block", () => {
    const state = stateAt("```\n@tod [[x #t‸\n```\n");
    expect([findDateTrigger(state), findWikiLinkTrigger(state), findTagTrigger(state)]).toEqual([
      undefined,
      undefined,
      undefined,
    ]);
  });

  it("counts an inline token as one character, so 'from' points at the trigger", () => {
    const state = stateAt("[[Plan]] @to‸");
    const trigger = findDateTrigger(state);
    expect(trigger?.query).toBe("@to");
    expect(state.doc.textBetween(trigger?.from ?? 0, state.selection.from)).toBe("@to");
  });

  it("finds '[!' only as the whole text before the cursor inside a block quote, at the innermost quote", () => {
    expect(findCalloutTrigger(stateAt("> [!war‸"))).toMatchObject({ query: "war", quoteDepth: 1 });
    expect(findCalloutTrigger(stateAt("> > [!‸"))).toMatchObject({ query: "", quoteDepth: 2 });
    expect(findCalloutTrigger(stateAt("> Hello\n>\n> [!n‸"))).toMatchObject({ query: "n" });
    expect(findCalloutTrigger(stateAt("> x [!n‸"))).toBeUndefined();
    expect(findCalloutTrigger(stateAt("[!n‸"))).toBeUndefined();
    expect(findCalloutTrigger(stateAt("> [!no te‸"))).toBeUndefined();
  });

  // A quadratic scan would run into the test's time limit here.
  it("reads a long paragraph full of triggers in one pass", () => {
    const state = plainStateAt(`${"@a (@b #c [[d ".repeat(20_000)}x‸`);
    expect(findDateTrigger(state)).toBeUndefined();
    expect(findTagTrigger(state)).toBeUndefined();
    expect(findWikiLinkTrigger(state)?.from).toBe(11);
  });
});

describe("popup geometry", () => {
  const viewport = { width: 1000, height: 800, offsetLeft: 0, offsetTop: 0 };
  const root = { left: 100, top: 50 };

  it.each([
    // [anchor, width, height, expected left/top relative to the root]
    ["below the caret", { left: 300, top: 200, bottom: 220 }, 320, 140, { left: 200, top: 170 }],
    ["ending at the right edge", { left: 990, top: 200, bottom: 220 }, 320, 140, { left: 580, top: 170 }],
    ["never left of the viewport", { left: -40, top: 200, bottom: 220 }, 1200, 140, { left: -100, top: 170 }],
    ["above when only that fits", { left: 300, top: 700, bottom: 720 }, 320, 140, { left: 200, top: 510 }],
    ["pushed up to the bottom when neither fits", { left: 300, top: 300, bottom: 320 }, 320, 600, { left: 200, top: 150 }],
    ["never above the top", { left: 300, top: 300, bottom: 320 }, 320, 900, { left: 200, top: -50 }],
  ])("places a popup %s", (_name, anchor, menuWidth, menuHeight, expected) => {
    expect(placePopup({ anchor, root, menuWidth, menuHeight, viewport })).toEqual(expected);
  });

  it("takes the visual viewport's offsets into account", () => {
    const zoomed = { width: 500, height: 400, offsetLeft: 200, offsetTop: 100 };
    expect(placePopup({ anchor: { left: 690, top: 150, bottom: 170 }, root: { left: 0, top: 0 }, menuWidth: 320, menuHeight: 100, viewport: zoomed })).toEqual({ left: 380, top: 170 });
  });

  it("estimates a list not yet laid out from its rows, at most 320 px", () => {
    const list = document.createElement("div");
    expect(estimatePopupHeight(list, 3)).toBe(140);
    expect(estimatePopupHeight(list, 10)).toBe(320);
  });
});

describe("rows", () => {
  const reference = new Date(2024, 4, 2, 9, 30); // Thursday, local time
  const ann = person("Ann", "People/Ann.md");
  const people = [
    ann,
    person("Bea", "People/Bea.md", { aliases: ["Trixie"], icon: "🐝" }),
    ...["Cy", "Di", "Ed", "Flo", "Gus"].map((name) => person(name, `People/${name}.md`)),
    note("Ann", "Projects/Ann.md"),
  ];

  it("lists all 14 shortcuts and the first six people for a lone '@', without a creation row", () => {
    const rows = dateSuggestionRows("@", reference, "plain", people);
    expect(rows.map((row) => row.kind)).toEqual([...Array(14).fill("date"), ...Array(6).fill("person")]);
    expect(dateSuggestionRows("@", reference, "off", people).every((row) => row.kind !== "date")).toBe(true);
  });

  it("offers a creation row only for a typed name no listed person carries as name or alias", () => {
    const kinds = (query: string) => dateSuggestionRows(query, reference, "plain", people).map((row) => row.kind);
    expect(kinds("@ann")).toEqual(["person"]);
    expect(kinds("@trixie")).toEqual(["person"]);
    expect(kinds("@tod")).toEqual(["date", "create-person"]);
    expect(kinds("@Änn")).toEqual(["create-person"]);
    expect(dateSuggestionRows("@today ", reference, "plain", people).at(-1)).toEqual({ kind: "create-person", name: "today" });
  });

  it("shows each row's two texts", () => {
    const [today] = dateSuggestionRows("@today", reference, "plain", []);
    expect(today && dateRowTexts(today, "plain")).toEqual(["@today", "2024-05-02"]);
    expect(today && dateRowTexts(today, "formatted")).toEqual(["@today", "@date(2024-05-02)"]);
    expect(dateRowTexts({ kind: "person", entry: ann }, "plain")).toEqual(["👤 Ann", "People/Ann.md"]);
    expect(dateRowTexts({ kind: "create-person", name: "Zoë" }, "plain")).toEqual(["Create person “Zoë”", "People folder"]);
  });

  it("commits with Space only the exact shortcut that is highlighted", () => {
    const rows = dateSuggestionRows("@TODAY", reference, "plain", []);
    expect(exactShortcutOption(rows, 0, "@TODAY", reference, "plain")).toBe(rows[0]);
    expect(exactShortcutOption(rows, 1, "@TODAY", reference, "plain")).toBeUndefined();
    expect(exactShortcutOption(rows, 0, "@TODAY", reference, "off")).toBeUndefined();
    const partial = dateSuggestionRows("@tod", reference, "plain", []);
    expect(exactShortcutOption(partial, 0, "@tod", reference, "plain")).toBeUndefined();
  });

  it("keeps the reference time while the query only grows, and takes a new one otherwise", () => {
    const earlier = new Date(2024, 4, 2, 23, 59);
    const later = () => new Date(2024, 4, 3, 0, 1);
    expect(referenceTimeFor(earlier, "@to", "@tom", later)).toBe(earlier);
    expect(referenceTimeFor(earlier, "@to", "@TOM", later)).toBe(earlier);
    expect(referenceTimeFor(earlier, "@tom", "@to", later)).toEqual(later());
    expect(referenceTimeFor(undefined, "", "@", later)).toEqual(later());
  });

  it("lists eight notes for '[[' and a trimmed creation row unless a listed note carries the name", () => {
    const many = Array.from({ length: 12 }, (_, i) => note(`Note ${String(i).padStart(2, "0")}`, `n${i}.md`, { aliases: i === 3 ? ["Roadmap"] : [] }));
    expect(wikiLinkSuggestionRows("", many)).toHaveLength(8);
    expect(wikiLinkSuggestionRows("   ", many)).toHaveLength(8);
    expect(wikiLinkSuggestionRows("ROADMAP", many).map((row) => row.kind)).toEqual(["note"]);
    expect(wikiLinkSuggestionRows("note 01 ", many).map((row) => row.kind)).toEqual(["note"]);
    expect(wikiLinkSuggestionRows(" New plan ", many).at(-1)).toEqual({ kind: "create", name: "New plan" });
  });

  it("lists the ten most used tags starting with the query, letter case ignored", () => {
    const index = Array.from({ length: 14 }, (_, i) => ({ tag: `p${i}`, count: i + 1 })).concat([{ tag: "Project", count: 3 }]);
    expect(tagSuggestionRows("", index)).toHaveLength(10);
    expect(tagSuggestionRows("", index)[0]).toEqual({ tag: "p13", count: 14 });
    expect(tagSuggestionRows("PRO", index)).toEqual([{ tag: "Project", count: 3 }]);
    expect(["", " ", ",", ".", "a", "1", "_", "/", "-", "é"].map(endsTag)).toEqual([
      false, true, true, true, false, false, false, false, false, false,
    ]);
  });
});

describe("callout menu and icons", () => {
  it("lists ten types for an empty query and narrows by prefix", () => {
    expect(calloutMenuRows("")).toEqual(["note", "abstract", "summary", "tldr", "info", "todo", "tip", "hint", "important", "success"]);
    expect(calloutMenuRows("w")).toEqual(["warning"]);
    expect(calloutMenuRows("F")).toEqual(["faq", "failure", "fail"]);
    expect(calloutMenuRows("x")).toEqual([]);
    expect(["note", "tldr", "faq"].map(menuDefaultTitle)).toEqual(["Note", "Tldr", "Faq"]);
  });

  it.each([
    ["💡", ["tip", "HINT"]],
    ["⚠", ["important", "warning", "Caution", "attention"]],
    ["✓", ["success", "check", "done"]],
    ["?", ["question", "help", "faq"]],
    ["!", ["failure", "fail", "missing", "danger", "error"]],
    ["🐞", ["bug"]],
    ["❝", ["quote", "cite"]],
    ["≡", ["example"]],
    ["☑", ["todo"]],
    ["ℹ", ["note", "abstract", "summary", "tldr", "info", "custom-type", ""]],
  ])("shows %s for its types", (icon, types) => {
    for (const type of types) expect(calloutIcon(type)).toBe(icon);
  });

  it("reduces a type to letters, digits, '_' and '-' before it reaches a class name", () => {
    expect(calloutTypeClass("Custom-type_2")).toBe("custom-type_2");
    expect(calloutTypeClass('x" onclick="y z')).toBe("xonclickyz");
    expect(calloutTypeClass("Ωmega note")).toBe("meganote");
  });
});

describe("task states", () => {
  it("toggles done to open and anything else to done", () => {
    expect([" ", "/", "-", "?", "x", "X"].map(toggledTaskState)).toEqual(["x", "x", "x", "x", " ", " "]);
    expect([" ", "/", "x", "X", "-", "?"].map(taskAriaChecked)).toEqual(["false", "mixed", "true", "true", "false", "false"]);
  });

  it("checks the current entry of the state menu, and keeps an unrecognised state as a fifth entry", () => {
    const checked = (status: string) => taskMenuEntries(status).map((entry) => `${entry.label}${entry.current ? "*" : ""}`);
    expect(checked("X")).toEqual(["To do", "In progress", "Done*", "Cancelled"]);
    expect(checked("?")).toEqual(["To do", "In progress", "Done", "Cancelled", "Unrecognized state (?) — keep as-is*"]);
  });
});

function person(name: string, path: string, extra: Partial<NoteIndexEntry> = {}): NoteIndexEntry {
  return { id: `s:${path}`, path, name, aliases: [], person: true, ...extra };
}
function note(name: string, path: string, extra: Partial<NoteIndexEntry> = {}): NoteIndexEntry {
  return { id: `s:${path}`, path, name, aliases: [], person: false, ...extra };
}
