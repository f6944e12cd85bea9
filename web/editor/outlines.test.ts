// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { editorViewCtx } from "@milkdown/kit/core";
import { openNoteProgressively } from "./opening";
import { createDialectBuilder, scrollingPane, stubIntersectionObserver } from "./testkit";

/** An outline of about `length` characters: topics, points and details, no blank line between items. */
function outline(length: number): string {
  let text = "# Outline\n\n";
  for (let i = 0; text.length < length; i++) {
    text += `- Topic ${i} with a few words\n  - a point about it, *some emphasis*\n    - a detail [link](x.md)\n    - another detail\n  - a second point\n`;
  }
  return text;
}

/** Opens `body` in the whole editor on a shown pane, to every block in its view; ms taken and the list items drawn. */
async function openWhole(body: string): Promise<{ ms: number; items: number; markdown: string }> {
  const { root, scroller } = scrollingPane();
  const builder = createDialectBuilder(root);
  const start = performance.now();
  const opening = openNoteProgressively(builder.editor, body);
  await builder.create();
  opening.showAll();
  await opening.parsed;
  const ms = performance.now() - start;
  const view = builder.editor.ctx.get(editorViewCtx);
  const items = view.dom.querySelectorAll("li").length;
  const markdown = opening.markdown();
  await builder.destroy();
  scroller.remove();
  return { ms, items, markdown };
}

describe("an outline through the whole editor", { timeout: 120_000 }, () => {
  beforeAll(() => stubIntersectionObserver());
  afterAll(() => document.body.replaceChildren());

  it("opens in time linear in its length, every item drawn and read back as written", async () => {
    // The engine's first use of the code is slower than any later one.
    await openWhole(outline(10_000));
    const small = await openWhole(outline(50_000));
    const large = await openWhole(outline(200_000));
    // Every item is drawn and the text reads back as it was.
    expect(large.items).toBe((outline(200_000).match(/^\s*- /gm) ?? []).length);
    expect(large.markdown).toBe(outline(200_000));
    // Four times the text: linear is about 4×; the square would be 16×.
    expect(large.ms / small.ms).toBeLessThan(10);
  });
});
