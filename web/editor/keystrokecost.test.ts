// @vitest-environment jsdom
/**
 * What one typed letter costs the editor's plugins, in a long note and in a
 * short one: every plugin hook a keystroke runs (state, appended and
 * filtered transactions, decorations, plugin views, text input) is counted
 * by the document nodes it visits, and none may visit more in the long note
 * than in the short one beyond a small allowance. The editing engine's own
 * work (redrawing, finding a position's place) is left out: it is the
 * plugins that walked whole notes, on every keystroke.
 */
import { editorViewCtx } from "@milkdown/kit/core";
import { Fragment } from "@milkdown/kit/prose/model";
import { TextSelection, type EditorState, type Plugin } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { createMarkdownEditorController, type EditorController } from "./controller";
import { createFeatureBuilder } from "./features";
import { positionOfText, stubEditorPage } from "./testkit";

beforeAll(() => {
  stubEditorPage();
});

const controllers: EditorController[] = [];
afterEach(async () => {
  for (const controller of controllers.splice(0)) await controller.destroy();
  document.body.replaceChildren();
});

/** A stretch of an ordinary note with the product's constructs; `n` makes it unique. */
function section(n: number): string {
  return [
    `## Section ${n}`,
    "",
    `Paragraph ${n} is due @date(2024-05-0${(n % 9) + 1}) with [[Project ${n % 50}|the project]] #team/core and **bold** words.`,
    "",
    `- [ ] open task ${n}`,
    `- [x] done task ${n}`,
    "",
    ...(n % 3 === 0 ? [`> [!note] Callout ${n}`, `> Body of callout ${n} with $x_${n}$.`, ""] : []),
    ...(n % 4 === 0 ? ["| Item | Owner |", "| :-- | --: |", `| Part ${n} | Sam |`, ""] : []),
    ...(n % 5 === 0 ? ["```", `code ${n}`, "```", ""] : []),
  ].join("\n");
}

function note(sections: number): string {
  const parts = ["# A note", ""];
  for (let n = 1; n <= sections; n++) parts.push(section(n));
  parts.push("Typed at the end:", "");
  return parts.join("\n");
}

/** Nodes visited while counting: children taken one by one, walks over ranges and lists of children. */
let visits = 0;
let counting = false;
let suppressed = 0;

function countVisits(): () => void {
  const proto = Fragment.prototype as unknown as Record<string, (...args: never[]) => unknown>;
  const saved = new Map<string, unknown>();
  for (const name of ["child", "maybeChild", "forEach", "nodesBetween", "findIndex", "eq"]) saved.set(name, proto[name]);
  const replace = (name: string, make: (original: (...args: never[]) => unknown) => (...args: never[]) => unknown) => {
    const original = proto[name];
    if (!original) throw new Error(`Fragment has no ${name}`);
    proto[name] = make(original);
  };
  replace("child", (original) =>
    function (this: Fragment, ...args: never[]) {
      if (counting && suppressed === 0) visits++;
      return original.apply(this, args);
    },
  );
  replace("maybeChild", (original) =>
    function (this: Fragment, ...args: never[]) {
      if (counting && suppressed === 0) visits++;
      return original.apply(this, args);
    },
  );
  replace("forEach", (original) =>
    function (this: Fragment, ...args: never[]) {
      if (counting && suppressed === 0) visits += this.childCount;
      return original.apply(this, args);
    },
  );
  replace("eq", (original) =>
    function (this: Fragment, ...args: never[]) {
      if (counting && suppressed === 0) visits += this.childCount;
      return original.apply(this, args);
    },
  );
  // The engine's own lookup of a position's index: a scan of plain children, as cheap as it gets.
  replace("findIndex", (original) =>
    function (this: Fragment, ...args: never[]) {
      suppressed++;
      try {
        return original.apply(this, args);
      } finally {
        suppressed--;
      }
    },
  );
  // The same walk, counting the nodes it visits.
  proto["nodesBetween"] = function nodesBetween(
    this: Fragment,
    from: number,
    to: number,
    f: (node: unknown, pos: number, parent: unknown, index: number) => boolean | void,
    nodeStart = 0,
    parent?: unknown,
  ) {
    const content = (this as unknown as { content: Array<{ nodeSize: number; content: { size: number }; nodesBetween: Function }> }).content;
    for (let i = 0, pos = 0; pos < to; i++) {
      const child = content[i];
      if (!child) break;
      const end = pos + child.nodeSize;
      // Only the nodes handed to the callback: stepping over those before the range is the engine's own position lookup.
      if (end > from && counting && suppressed === 0) visits++;
      if (end > from && f(child, nodeStart + pos, parent ?? null, i) !== false && child.content.size) {
        const start = pos + 1;
        (child as unknown as { content: Fragment }).content.nodesBetween(
          Math.max(0, from - start),
          Math.min(child.content.size, to - start),
          f as never,
          nodeStart + start,
          child as never,
        );
      }
      pos = end;
    }
  } as never;
  return () => {
    for (const [name, fn] of saved) proto[name] = fn as never;
  };
}

/** Visits per hook, summed over the keystrokes. */
const byHook = new Map<string, number>();

function countedHook<T>(name: string, run: () => T): T {
  if (!counting) return run();
  const before = visits;
  const wasSuppressed = suppressed;
  try {
    return run();
  } finally {
    byHook.set(name, (byHook.get(name) ?? 0) + visits - before);
    suppressed = wasSuppressed;
  }
}

/** Wraps every hook of every plugin of the view to count the visits made inside it. */
function instrument(view: EditorView): void {
  const plugins: readonly Plugin[] = [...view.state.plugins];
  for (const plugin of plugins) {
    const key = (plugin as unknown as { key: string }).key.replace(/\$\d*$/, "");
    const spec = plugin.spec as Record<string, unknown> & { state?: { apply: (...a: unknown[]) => unknown } };
    if (spec.state) {
      const apply = spec.state.apply;
      spec.state.apply = (...a: unknown[]) => countedHook(`${key} state`, () => apply(...a));
    }
    for (const hook of ["appendTransaction", "filterTransaction"]) {
      const fn = spec[hook] as ((...a: unknown[]) => unknown) | undefined;
      if (fn) spec[hook] = (...a: unknown[]) => countedHook(`${key} ${hook}`, () => fn(...a));
    }
    const props = plugin.props as Record<string, unknown>;
    for (const prop of ["decorations", "handleTextInput", "handleKeyDown", "handleKeyPress"]) {
      const fn = props[prop] as ((...a: unknown[]) => unknown) | undefined;
      if (typeof fn === "function") {
        props[prop] = function (this: unknown, ...a: unknown[]) {
          return countedHook(`${key} ${prop}`, () => fn.apply(this, a));
        };
      }
    }
  }
  const pluginViews = (view as unknown as { pluginViews: Array<{ update?: (...a: unknown[]) => void }> }).pluginViews;
  const withViews = [...(view as unknown as { directPlugins: Plugin[] }).directPlugins, ...plugins].filter((p) => p.spec.view);
  pluginViews.forEach((pluginView, i) => {
    const update = pluginView.update?.bind(pluginView);
    if (!update) return;
    const key = ((withViews[i] as unknown as { key?: string })?.key ?? String(i)).replace(/\$\d*$/, "");
    pluginView.update = (...a: unknown[]) => countedHook(`${key} view`, () => update(...a));
  });
}

async function mountWhole(value: string): Promise<EditorView> {
  const root = document.createElement("div");
  document.body.append(root);
  let builder: ReturnType<typeof createFeatureBuilder> | undefined;
  const errors: Error[] = [];
  const controller = createMarkdownEditorController({
    root,
    value,
    createEngine: (holder, body) => (builder = createFeatureBuilder(holder, body)),
    onChange: () => undefined,
    onError: (error) => errors.push(error),
    opening: { firstScreenLength: Number.MAX_SAFE_INTEGER },
  });
  controllers.push(controller);
  await controller.mount();
  if (!builder || errors.length > 0) throw errors[0] ?? new Error("The editor did not mount.");
  await new Promise((resolve) => setTimeout(resolve, 0));
  return builder.editor.ctx.get(editorViewCtx);
}

/** Types `count` letters at the end of the note's last paragraph, as text input does; gives visits per hook per letter. */
function typeAtEnd(view: EditorView, count: number): Map<string, number> {
  byHook.clear();
  const at = positionOfText(view.state.doc, "Typed at the end:");
  if (at === undefined) throw new Error("The note has no last paragraph.");
  let pos = at + "Typed at the end:".length;
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos)));
  counting = true;
  try {
    for (let k = 0; k < count; k++) {
      const letter = "abcdefghij"[k % 10] ?? "a";
      const handled = view.someProp("handleTextInput", (f) => f(view, pos, pos, letter, () => view.state.tr.insertText(letter, pos)));
      if (!handled) view.dispatch(view.state.tr.insertText(letter, pos).scrollIntoView());
      pos += 1;
    }
  } finally {
    counting = false;
  }
  return new Map([...byHook].map(([name, total]) => [name, total / count]));
}

describe("a typed letter's cost to the editor's plugins", () => {
  it("does not grow with the note: no plugin hook visits many more nodes in a long note than in a short one", async () => {
    const restore = countVisits();
    try {
      const shortView = await mountWhole(note(10));
      instrument(shortView);
      const short = typeAtEnd(shortView, 20);
      const longView = await mountWhole(note(600));
      instrument(longView);
      const long = typeAtEnd(longView, 20);
      const table = [...long].map(([hook, visited]) => ({ hook, long: visited, short: short.get(hook) ?? 0 }));
      const grown = table.filter((row) => row.long > 2 * row.short + 50).map((row) => `${row.hook}: ${row.long} nodes, ${row.short} in the short note`);
      expect(grown).toEqual([]);
      expect(longView.state.doc.childCount).toBeGreaterThan(40 * shortView.state.doc.childCount);
    } finally {
      restore();
    }
  }, 120_000);
});
