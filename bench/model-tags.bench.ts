/**
 * Tag extraction on 1 MB and 2 MB notes: an ordinary note and notes made of
 * openers that never close. Run with `npx vitest bench --run bench/model-tags.bench.ts`;
 * it prints figures and asserts nothing.
 */
import { bench, describe } from "vitest";
import { extractInlineTags, extractNoteTags } from "../web/model/tags";

const MB = 1 << 20;

function fill(chunk: string, size: number): string {
  return chunk.repeat(Math.ceil(size / chunk.length)).slice(0, size);
}

function growingBacktickRuns(size: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let n = 1; length < size; n++) {
    const chunk = `${"`".repeat(n)} #t `;
    parts.push(chunk);
    length += chunk.length;
  }
  return parts.join("").slice(0, size);
}

const ordinary = (size: number) =>
  "---\ntags: [alpha, beta/gamma]\n---\n" +
  fill(
    "# Heading\n\nSome text with #tag/nested and `code #no` and [a link](x.md) #done.\n" +
      "<!-- a comment #hidden -->\n```js\nconst x = '#nope';\n```\n- [ ] task #todo\n\n",
    size,
  );

const notes: Array<[string, (size: number) => string]> = [
  ["ordinary note", ordinary],
  ["unclosed brackets and parentheses", (size) => "[x](" + fill("\\) #a [y](", size)],
  ["angle brackets without a closer", (size) => fill("<#a ", size)],
  ["comment openers", (size) => fill("#a <!-- ", size)],
  ["backtick runs of growing length", growingBacktickRuns],
  ["unclosed fence, many lines", (size) => "```\n" + fill("#a <pre\n", size)],
];

for (const [name, make] of notes) {
  describe(name, () => {
    const one = make(MB);
    const two = make(2 * MB);
    bench("extractInlineTags, 1 MB", () => {
      extractInlineTags(one);
    });
    bench("extractInlineTags, 2 MB", () => {
      extractInlineTags(two);
    });
  });
}

describe("whole note", () => {
  const one = ordinary(MB);
  bench("extractNoteTags, 1 MB ordinary note", () => {
    extractNoteTags(one);
  });
});
