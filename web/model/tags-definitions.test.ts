// @vitest-environment jsdom
/**
 * Link reference definitions in real documentation: their destinations are
 * often "#heading" anchors, and none of them may become a tag. The parser's
 * own reading of the definitions is the measure.
 */
import { join } from "node:path";
import type { Nodes } from "mdast";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { describe, expect, it } from "vitest";
import { realMarkdownNotes } from "../editor/realnotes";
import { extractInlineTags } from "./tags";

/** The text with every definition the parser reads replaced by spaces, its line breaks kept. */
function withoutDefinitions(text: string): { text: string; count: number } {
  let out = text;
  let count = 0;
  const walk = (node: Nodes) => {
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (node.type === "definition" && start !== undefined && end !== undefined) {
      count++;
      out = out.slice(0, start) + out.slice(start, end).replace(/[^\r\n]/g, " ") + out.slice(end);
    }
    if ("children" in node) for (const child of node.children) walk(child);
  };
  walk(unified().use(remarkParse).parse(text));
  return { text: out, count };
}

describe("tags of real notes with link reference definitions", () => {
  it("are the tags of the same notes without their definitions", () => {
    const notes = realMarkdownNotes(join(process.cwd(), "node_modules"));
    let withDefinitions = 0;
    for (const note of notes) {
      const stripped = withoutDefinitions(note.text);
      if (stripped.count === 0) continue;
      withDefinitions++;
      expect([note.name, extractInlineTags(note.text)]).toEqual([note.name, extractInlineTags(stripped.text)]);
    }
    // The corpus has to hold such notes for this to say anything.
    expect(withDefinitions).toBeGreaterThan(20);
  }, 60_000);
});
