// @vitest-environment jsdom
/**
 * Where a transaction first changes the document: an update is let off the
 * engine's scroll measurement only when this lies after the element kept
 * still, so an answer too far down would let text on screen jump.
 */
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { firstChangedPosition } from "./scrollanchor";
import { createDialectPipeline, positionOfText, type DialectPipeline } from "./testkit";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});

describe("firstChangedPosition", () => {
  const markdown = "# Title\n\nFirst paragraph.\n\nSecond paragraph.\n\nThird paragraph.\n";

  it.each<[string, (tr: Transaction, at: (text: string) => number) => void, string]>([
    ["typing", (tr, at) => tr.insertText("x", at("Second")), "Second"],
    ["a mark without a change in length", (tr, at) => tr.addMark(at("First"), at("First") + 5, pipeline.schema.marks.strong!.create()), "First"],
    ["a heading's level", (tr, at) => tr.setNodeMarkup(at("Title") - 1, undefined, { level: 2 }), "Title"],
    [
      "two steps, the earlier place second",
      (tr, at) => tr.insertText("longer text ", at("Third")).delete(at("First"), at("First") + 6),
      "First",
    ],
  ])("%s", (_name, change, first) => {
    const doc = pipeline.parse(markdown);
    const at = (text: string) => positionOfText(doc, text) ?? -1;
    const tr = EditorState.create({ doc }).tr;
    change(tr, at);
    expect(firstChangedPosition(tr)).toBeLessThanOrEqual(at(first));
    expect(firstChangedPosition(tr)).toBeGreaterThanOrEqual(at(first) - 1);
  });
});
