import { describe, expect, it } from "vitest";

import { parseFrontmatterBlock, readFrontmatterStrings } from "./frontmatter";
import {
  buildTagIndex,
  extractFrontmatterTags,
  extractInlineTags,
  extractNoteTags,
  foldTag,
  isValidTag,
  suggestTags,
  type TagIndex,
  updateTagIndex,
} from "./tags";
import { WHITESPACE_CLASS, isBlank, isWhitespaceCode } from "./text";

describe("isValidTag", () => {
  it.each([
    "#work",
    "work",
    "project/alpha",
    "project/alpha/beta-2",
    "2024-01",
    "q3",
    "_",
    "-",
    "日本語",
    "Ελληνικά",
    "cafe\u0301", // combining acute accent
    "x٣", // Arabic-Indic digit after a letter
  ])("accepts %j", (tag) => {
    expect(isValidTag(tag)).toBe(true);
  });

  it.each([
    "#",
    "",
    "##a",
    "2024",
    "#2024",
    "a/2024",
    "2024/q1", // every segment needs something besides numbers
    "٣٣", // digits of another script are still numbers
    "Ⅻ", // a letter number
    "a//b",
    "/a",
    "a/",
    "a.b",
    "a b",
    "a#b",
    "a\u200Db",
  ])("refuses %j", (tag) => {
    expect(isValidTag(tag)).toBe(false);
  });
});

describe("foldTag", () => {
  it("drops one #, lower-cases by English rules and does not normalise", () => {
    expect(foldTag("#Work")).toBe("work");
    expect(foldTag("##Work")).toBe("#work");
    expect(foldTag("İstanbul")).toBe("i\u0307stanbul");
    expect(foldTag("ΟΔΟΣ")).toBe("οδος");
    expect(foldTag("Café")).not.toBe(foldTag("Cafe\u0301"));
  });
});

describe("extractInlineTags", () => {
  // Where a tag may start and where its run ends.
  it.each([
    ["#tag at the start", ["tag"]],
    ["# Heading", []],
    ["##double", []],
    ["word#inside", []],
    ["a #tag. and #b, c", ["tag", "b"]],
    ["#done/ and #x/", []],
    ["#a//b #2024 #2024-01", ["2024-01"]],
    ["#project/alpha/beta!", ["project/alpha/beta"]],
    ["#a #a #A", ["a", "a", "A"]],
    ["tab\t#a nbsp\u00A0#b ideographic\u3000#c", ["a", "b", "c"]],
    ["\uFEFF#bom", ["bom"]],
    ["#café #日本/東京", ["café", "日本/東京"]],
  ])("%j gives %j", (text, tags) => {
    expect(extractInlineTags(text)).toEqual(tags);
  });

  // Blanked stretches hide what is inside them and count as whitespace after.
  it.each([
    ["`code`#after `#inside`", ["after"]],
    ["``a ` #x``#y", ["y"]],
    ["`` #a ` #b", ["a", "b"]],
    ["<span>#after</span> <b #in>", ["after"]],
    ["a < #x #y > b", []],
    ["text <no close #tag", ["tag"]],
    ["<!-- c -->#after <!-- #in -->", ["after"]],
    ["<!-->#x -->#y", ["y"]],
    // A backtick inside a comment still opens a code span.
    ["<!-- ` --> #a ` #b", ["b"]],
    ["[label](url)#after [#in](url) ![#alt](i.png)#img", ["after", "img"]],
    ["[a](b\\)#c)#d", ["d"]],
    ["[a] (b) #c [#d] x[y](z)#e", ["c", "e"]],
    ["[a](unclosed #b", ["b"]],
    ["<http://x.org/#frag>#ok", ["ok"]],
  ])("%j gives %j", (text, tags) => {
    expect(extractInlineTags(text)).toEqual(tags);
  });

  // A link reference definition's line shows nothing: its destination is no tag, wherever it stands.
  it.each([
    ["[`worker.exitedAfterDisconnect`]: #workerexitedafterdisconnect", []],
    ["[a]: #dest \"title #t\"\n#after", ["after"]],
    ["   [a]:\t#dest", []],
    ["> [a]: #quoted\n- [b]: #listed\n1. > [c]: #both", []],
    ["[a]: #x <!--\n#hidden -->#shown", ["shown"]],
    // Not definitions: text before the bracket, no destination, or a line that starts inside a comment.
    ["see [a]: #x", ["x"]],
    ["[a]:#y #z", ["z"]],
    ["<!--\n--> [a]: #x", ["x"]],
    ["[a](b): #c", ["c"]],
  ])("%j gives %j", (text, tags) => {
    expect(extractInlineTags(text)).toEqual(tags);
  });

  // Fences: same character, at least as long, blank rest; otherwise open to the end.
  it.each([
    ["```\n#in\n```\n#out", ["out"]],
    ["~~~ #info\n#in\n~~~\n#out", ["out"]],
    ["~~~~\n#in\n~~~\n#still\n~~~~\n#out", ["out"]],
    ["```\n#in\n`````\n#out", ["out"]],
    ["```\n#in\n~~~\n#in2", []],
    ["```\n#a\n``` x\n#b\n```\n#c", ["c"]],
    ["   ```\n#in\n```\n#out", ["out"]],
    ["    ```\n#a", ["a"]],
    ["    #indented code", ["indented"]],
    ["#a\r\n```\r\n#b\r\n```\r\n#c", ["a", "c"]],
  ])("%j gives %j", (text, tags) => {
    expect(extractInlineTags(text)).toEqual(tags);
  });

  // Raw HTML blocks of pre, script and style.
  it.each([
    ["<pre>\n#in\n</pre>\n#out", ["out"]],
    ["<pre>x</pre> #after", []],
    ["<script>\n#in\n</SCRIPT >#same\n#out", ["out"]],
    ["  <STYLE type=x>\n#in\n</style>\n#out", ["out"]],
    // "<pre" must be followed by whitespace or ">" to open a block.
    ["<pre\n#in\n</pre>\n#out", ["in", "out"]],
    ["<prefix> #a\n#b", ["a", "b"]],
    ["<pre", []],
    ["    <pre>\n#a", ["a"]],
    ["<pre>\n```\n</pre>\n#fenced", []],
  ])("%j gives %j", (text, tags) => {
    expect(extractInlineTags(text)).toEqual(tags);
  });

  it("hides every line of a multi-line comment and scans after its end", () => {
    expect(extractInlineTags("<!-- start\n#hidden\nend --> #visible")).toEqual(["visible"]);
    expect(extractInlineTags("<!-- a --> #x <!-- b\n#hid\n--> #y")).toEqual(["x", "y"]);
    expect(extractInlineTags("<!--\n#a")).toEqual([]);
  });

  it("skips complete front matter and scans an unclosed one as text", () => {
    expect(extractInlineTags("---\ntitle: x\n#notatag: 1\n---\n#body")).toEqual(["body"]);
    expect(extractInlineTags("\uFEFF---\r\n#x: 1\r\n---\r\n#body")).toEqual(["body"]);
    expect(extractInlineTags("---\n#a\nno closing")).toEqual(["a"]);
  });
});

describe("extractFrontmatterTags", () => {
  const note = (yaml: string) => `---\n${yaml}\n---\n#inline\n`;

  it.each([
    ["tags: work", ["work"]],
    ["tags: '#work'", ["work"]],
    ["tags: [a, '#b', 3, c d, x/2024, y/q1]", ["a", "b", "y/q1"]],
    ["tags:\n  - a\n  - 2024\n  - '2024'\n  - {k: v}\n  - Ω", ["a", "Ω"]],
    ["tags: a, b", []],
    ["tags: #comment", []],
    ["tags: 2024", []],
    ["tags: '##a'", []],
    ["tags: a\ntags: b", []],
    ["Tags: a", []],
    ["'tags': a", ["a"]],
    ["tags: {a: 1}", []],
    ["tags: [a", []],
    ["- tags", []],
    ["", []],
  ])("%j gives %j", (yaml, tags) => {
    expect(extractFrontmatterTags(note(yaml))).toEqual(tags);
  });

  it("reads nothing without a complete block", () => {
    expect(extractFrontmatterTags("tags: a\n")).toEqual([]);
    expect(extractFrontmatterTags("---\ntags: a\n")).toEqual([]);
  });
});

describe("extractNoteTags", () => {
  it("lists front-matter tags first and keeps each tag's first form", () => {
    const text = "---\ntags: [Work, b]\n---\n#work #other #Other #b #c\n";
    expect(extractNoteTags(text)).toEqual(["Work", "b", "other", "c"]);
  });

  it("keeps precomposed and decomposed spellings apart", () => {
    expect(extractNoteTags("#caf\u00E9 #cafe\u0301")).toEqual(["caf\u00E9", "cafe\u0301"]);
  });
});

const shape = (index: TagIndex) => index.map((e) => `${e.tag}:${e.count}`);

describe("buildTagIndex", () => {
  it("counts notes per folded tag, keeps the first form and orders by count then text", () => {
    const index = buildTagIndex([["Alpha", "b"], ["alpha", "#c"], ["b", "ALPHA"], ["zeta"]]);
    expect(shape(index)).toEqual(["Alpha:3", "b:2", "c:1", "zeta:1"]);
  });

  it("compares texts by locale, and keeps ties that collate equal in order of meeting", () => {
    expect(shape(buildTagIndex([["b"], ["Á"], ["a"]]))).toEqual(["a:1", "Á:1", "b:1"]);
    // The two spellings collate equal but fold differently: two entries.
    expect(shape(buildTagIndex([["cafe\u0301"], ["caf\u00E9"]]))).toEqual(["cafe\u0301:1", "caf\u00E9:1"]);
    expect(shape(buildTagIndex([["caf\u00E9"], ["cafe\u0301"]]))).toEqual(["caf\u00E9:1", "cafe\u0301:1"]);
  });

  it("gives an empty index for no notes", () => {
    expect(buildTagIndex([])).toEqual([]);
    expect(buildTagIndex([[], []])).toEqual([]);
  });
});

describe("updateTagIndex", () => {
  const index = Object.freeze(buildTagIndex([["work", "Home"], ["work"], ["solo"]]));

  it("returns the same entries for unchanged tags without touching the given index", () => {
    const before = shape(index);
    expect(updateTagIndex(index, ["work", "Home"], ["work", "Home"])).toEqual(index);
    expect(shape(index)).toEqual(before);
  });

  it("drops an entry whose last note lost it and adds new tags with count 1", () => {
    expect(shape(updateTagIndex(index, ["solo"], ["new", "#Work"]))).toEqual(["work:3", "Home:1", "new:1"]);
  });

  it("keeps a surviving entry's form but brings a removed one back in the new form", () => {
    expect(shape(updateTagIndex(index, ["work"], ["WORK"]))).toEqual(["work:2", "Home:1", "solo:1"]);
    expect(shape(updateTagIndex(index, ["home"], ["HOME"]))).toEqual(["work:2", "HOME:1", "solo:1"]);
  });

  it("ignores old tags that are not in the index", () => {
    expect(updateTagIndex(index, ["missing"], [])).toEqual(index);
  });
});

describe("suggestTags", () => {
  const index = buildTagIndex([
    ["project/alpha", "alpha", "Project"],
    ["project/alpha", "work"],
    ["pro"],
  ]);

  it("matches folded prefixes from the start of the tag only", () => {
    expect(shape(suggestTags(index, "pro"))).toEqual(["project/alpha:2", "pro:1", "Project:1"]);
    expect(suggestTags(index, "#PRO")).toEqual(suggestTags(index, "pro"));
    expect(shape(suggestTags(index, "alpha"))).toEqual(["alpha:1"]);
    expect(shape(suggestTags(index, "project/"))).toEqual(["project/alpha:2"]);
    expect(suggestTags(index, "nothing")).toEqual([]);
  });

  it("gives every entry for an empty prefix or a lone #", () => {
    expect(suggestTags(index, "")).toEqual(index);
    expect(suggestTags(index, "#")).toEqual(index);
  });
});

describe("extraction on large notes full of unclosed openers", () => {
  const MB = 1 << 20;
  const fill = (chunk: string, size: number) => chunk.repeat(Math.ceil(size / chunk.length)).slice(0, size);

  // Backtick runs of ever-growing lengths never close: a naive search for
  // each run's closer rereads the rest of the line every time.
  function growingRuns(size: number): string {
    const parts: string[] = [];
    let length = 0;
    for (let n = 1; length < size; n++) {
      const chunk = `${"`".repeat(n)} #t `;
      parts.push(chunk);
      length += chunk.length;
    }
    return parts.join("").slice(0, size);
  }

  const cases: Array<[string, (size: number) => string]> = [
    ["opening brackets", (size) => fill("[#a (", size)],
    ["links without a closing parenthesis", (size) => "[x](" + fill("\\) #a [y](", size)],
    ["angle brackets without a closer", (size) => fill("<#a ", size)],
    ["comment openers", (size) => fill("#a <!-- ", size)],
    ["backtick runs of growing length", growingRuns],
    ["many lines in an unclosed fence", (size) => "```\n" + fill("#a <pre\n", size)],
    ["many lines in an unclosed comment", (size) => "<!--\n" + fill("#a [b](\n", size)],
    ["many lines of ordinary tags", (size) => fill("text #tag/nested more\n", size)],
  ];

  it.each(cases)("stays linear on %s", (_name, make) => {
    const timeOf = (text: string) => {
      const start = performance.now();
      extractInlineTags(text);
      return performance.now() - start;
    };
    const one = make(MB);
    const two = make(2 * MB);
    timeOf(one); // warm-up
    const t1 = timeOf(one);
    const t2 = timeOf(two);
    // Quadratic work on a megabyte takes minutes; linear work takes
    // milliseconds. Both bounds leave room for a slow, busy machine.
    expect(t1).toBeLessThan(2000);
    expect(t2).toBeLessThan(Math.max(4000, t1 * 8));
  });

  it("still finds the tags of a 1 MB note", () => {
    const count = Math.floor(MB / 10);
    const text = "[x](" + "\\) #a [y](".repeat(count);
    expect(extractInlineTags(text)).toHaveLength(count);
    expect(extractInlineTags(growingRuns(MB)).length).toBeGreaterThan(900);
  });
});

// The straightforward line-by-line scan (one regex or string search per
// rule, each blanked stretch copied out) that the fast scan must agree with
// on every text.
const reference = (() => {
  const SEGMENT = "[\\p{L}\\p{M}\\p{N}_\\-]+";
  const PATH_RE = new RegExp(`^${SEGMENT}(?:/${SEGMENT})*$`, "u");
  const RUN_RE = /[\p{L}\p{M}\p{N}_\/\-]+/uy;
  const FENCE_RE = new RegExp(`^[${WHITESPACE_CLASS}]{0,3}(\`{3,}|~{3,})`);
  const HTML_OPEN_RE = new RegExp(`^[${WHITESPACE_CLASS}]{0,3}<(script|pre|style)(?=[${WHITESPACE_CLASS}>])`, "i");
  const WS = `[${WHITESPACE_CLASS}]`;
  const DEFINITION_RE = new RegExp(`^${WS}*(?:(?:>|(?:[-+*]|\\d{1,9}[.)])${WS})${WS}*)*\\[[^\\]\\r\\n]+\\]:${WS}+[^${WHITESPACE_CLASS}]`);
  const htmlClose = (name: string) => new RegExp(`</${name}[${WHITESPACE_CLASS}]*>`, "i");
  type Stretch = [number, number];
  const withoutHash = (tag: string) => (tag.startsWith("#") ? tag.slice(1) : tag);
  const isValid = (text: string) => {
    const body = withoutHash(text);
    return PATH_RE.test(body) && body.split("/").every((segment) => !/^\p{N}+$/u.test(segment));
  };
  const fold = (tag: string) => withoutHash(tag).toLocaleLowerCase("en");
  const blank = (line: string, stretches: Stretch[]) => {
    let out = line;
    for (const [start, end] of stretches) out = out.slice(0, start) + " ".repeat(end - start) + out.slice(end);
    return out;
  };
  function comments(line: string, state: { inComment: boolean }): Stretch[] {
    const stretches: Stretch[] = [];
    let pos = 0;
    if (state.inComment) {
      const close = line.indexOf("-->");
      if (close === -1) return [[0, line.length]];
      stretches.push([0, close + 3]);
      pos = close + 3;
      state.inComment = false;
    }
    for (let open = line.indexOf("<!--", pos); open !== -1; open = line.indexOf("<!--", pos)) {
      const close = line.indexOf("-->", open + 4);
      if (close === -1) {
        stretches.push([open, line.length]);
        state.inComment = true;
        break;
      }
      stretches.push([open, close + 3]);
      pos = close + 3;
    }
    return stretches;
  }
  function codeSpans(line: string): Stretch[] {
    const runs = [...line.matchAll(/`+/g)].map((m) => [m.index, m[0].length] as const);
    const stretches: Stretch[] = [];
    for (let k = 0; k < runs.length; k++) {
      const [start, length] = runs[k] ?? [0, 0];
      const closer = runs.findIndex(([, other], index) => index > k && other === length);
      if (closer === -1) continue;
      stretches.push([start, (runs[closer]?.[0] ?? 0) + length]);
      k = closer;
    }
    return stretches;
  }
  const angles = (line: string): Stretch[] =>
    [...line.matchAll(/<[^>]*>/g)].map((m) => [m.index, m.index + m[0].length]);
  function links(line: string): Stretch[] {
    const stretches: Stretch[] = [];
    for (let from = 0; ; ) {
      const open = line.indexOf("[", from);
      const close = open === -1 ? -1 : line.indexOf("]", open + 1);
      if (close === -1) break;
      const target = line[close + 1] === "(" ? /^(?:\\.|[^\\)])*\)/s.exec(line.slice(close + 2)) : null;
      if (line[close + 1] === "(" && !target) break;
      if (!target) {
        from = close + 1;
        continue;
      }
      const end = close + 2 + target[0].length;
      stretches.push([line[open - 1] === "!" ? open - 1 : open, end]);
      from = end;
    }
    return stretches;
  }
  function inline(text: string): string[] {
    const block = parseFrontmatterBlock(text);
    const tags: string[] = [];
    const state = { fence: undefined as { char: string; run: number } | undefined, html: "", inComment: false };
    for (const raw of (block.state === "present" ? block.body : text).split("\n")) {
      const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
      const fence = FENCE_RE.exec(line);
      if (state.fence) {
        const run = fence?.[1] ?? "";
        if (run[0] === state.fence.char && run.length >= state.fence.run && isBlank(line.slice(fence?.[0].length)))
          state.fence = undefined;
        continue;
      }
      if (fence?.[1]) {
        state.fence = { char: fence[1][0] ?? "", run: fence[1].length };
        continue;
      }
      if (state.html) {
        if (htmlClose(state.html).test(line)) state.html = "";
        continue;
      }
      const html = HTML_OPEN_RE.exec(line)?.[1]?.toLowerCase();
      if (html) {
        if (!htmlClose(html).test(line)) state.html = html;
        continue;
      }
      const wasInComment = state.inComment;
      const commentStretches = comments(line, state);
      if (!wasInComment && DEFINITION_RE.test(line)) continue;
      let blanked = blank(blank(line, commentStretches), codeSpans(line));
      blanked = blank(blanked, angles(blanked));
      blanked = blank(blanked, links(blanked));
      for (let hash = blanked.indexOf("#"); hash !== -1; hash = blanked.indexOf("#", hash + 1)) {
        if (hash > 0 && !isWhitespaceCode(blanked.charCodeAt(hash - 1))) continue;
        RUN_RE.lastIndex = hash + 1;
        const run = RUN_RE.exec(blanked)?.[0] ?? "";
        if (isValid(run)) tags.push(run);
        hash += run.length;
      }
    }
    return tags;
  }
  function note(text: string): string[] {
    const front = readFrontmatterStrings(text, "tags")
      .map(withoutHash)
      .filter((tag) => !tag.startsWith("#") && isValid(tag));
    const seen = new Set<string>();
    return [...front, ...inline(text)].filter((tag) => !seen.has(fold(tag)) && seen.add(fold(tag)));
  }
  return { isValid, fold, inline, note };
})();

describe("tag extraction agrees with the reference scan on generated notes", () => {
  // Deterministic pseudo-random numbers (mulberry32), so a failure repeats.
  function random(seed: number): () => number {
    let a = seed;
    return () => {
      a = (a + 0x6d2b79f5) | 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  const tagPieces = [
    "#", "##", "#a", "#Tag", "#2024", "#a/b", "#a//b", "#x/", "/", "//", "-", "_", "1", "42", "q3",
    "é", "e\u0301", "日本", "ΟΔΟΣ", "ς", "İ", "٣", "Ⅻ", "😀", "𝐀", "𝟏", "\uD800", "\uDC00", ".", "!", "a", "Word",
  ];
  // Pieces of a line's inside, and what may start a line (after an indent)
  // or end it, so that fences, HTML blocks and comments open and close often.
  const pieces = [
    ...tagPieces,
    "```", "~~~", "<pre>", "</pre>", "<script>", "</style>", "<!--", "-->", "<!-->", "<!--->", "-", ">",
    "`", "``", "`x`", "`` #y ``",
    "[", "]", "(", ")", "\\", "\\)", "![", "](", "[a](b)", "[[Linked]]", "[#x](u)", "]:", "]: ",
    "<", "<http://x/#frag>", "<b #in>",
    " ", " ", " ", "\t", "\u00A0", "\u3000", "\uFEFF", "\u200B", "\u2028", "\v", "\r", "\x01",
  ];
  const indents = ["", "", "", " ", "  ", "   ", "    ", "\t", "\u00A0", "\uFEFF", " \u3000 "];
  const lineStarts = [
    "```", "````", "~~~", "~~~~", "``", "~~", "```js", "~~~ #x", "``` `", "~~~~~~",
    "<pre>", "<pre", "<PRE\t", "</pre>", "<script x>", "</script >", "<style>", "</STYLE>", "<prefix>", "<pre>x</pre>",
    "<!--", "-->", "<!--->", "--->", "<!-- x", "#",
    "[a]: ", "[`x`]:", "> [d]:\t", "- [e]: ", "1) > [f]: ", "[g]:", "[]: ",
  ];
  const lineEnds = ["", "", "", " ", "\t", "\u00A0", "\u3000", "\x01", "\r"];
  const fronts = [
    "", "", "", "---\ntags: [x, '#y', Z, 2024]\n---\n", "---\r\ntags: '#A'\r\n---\r\n", "\uFEFF---\ntags: b\n---\n",
    "---\ntitle: t\n", "---\n---\n", "---\ntags: [a\n---\n", "\uFEFF",
  ];

  function pick<T>(next: () => number, items: readonly T[]): T {
    return items[Math.floor(next() * items.length)] as T;
  }

  function line(next: () => number): string {
    const parts = [pick(next, indents)];
    if (next() < 0.5) parts.push(pick(next, lineStarts));
    const count = Math.floor(next() * 8);
    for (let i = 0; i < count; i++) parts.push(pick(next, next() < 0.4 ? tagPieces : pieces));
    parts.push(pick(next, lineEnds));
    return parts.join("");
  }

  function note(next: () => number): string {
    const lines: string[] = [];
    const count = 1 + Math.floor(next() * 10);
    for (let i = 0; i < count; i++) lines.push(line(next));
    return pick(next, fronts) + lines.join(next() < 0.8 ? "\n" : "\r\n");
  }

  it("finds the same inline and note tags, in order with repeats", () => {
    const next = random(20240611);
    for (let i = 0; i < 30000; i++) {
      const text = note(next);
      expect([text, extractInlineTags(text)]).toEqual([text, reference.inline(text)]);
      expect([text, extractNoteTags(text)]).toEqual([text, reference.note(text)]);
    }
  }, 120_000);

  // A long note is read again only around an edit, when nothing else can read otherwise.
  it("finds the tags of a long note edited a little at a time as its whole text holds them", () => {
    const next = random(77);
    const lines: string[] = [];
    // Plain lines among the generated ones, so that most edits fall where tags are read.
    const prose = () => `Some words #w${Math.floor(next() * 9)} and more ${pick(next, tagPieces)} words`;
    for (let length = 0; length < 70_000; length += (lines.at(-1) ?? "").length + 1) lines.push(next() < 0.7 ? prose() : line(next));
    let text = pick(next, fronts) + lines.join("\n");
    for (let step = 0; step < 400; step++) {
      const at = Math.floor(next() * text.length);
      const cut = next() < 0.3 ? 1 + Math.floor(next() * 3) : 0;
      const put = next() < 0.5 ? ` ${pick(next, tagPieces)}` : pick(next, next() < 0.5 ? tagPieces : [...pieces, ...lineStarts]);
      text = text.slice(0, at) + (next() < 0.8 ? put : "") + text.slice(at + cut);
      expect(extractNoteTags(text)).toEqual(reference.note(text));
    }
  }, 120_000);

  it("agrees on tag validity and folding", () => {
    const next = random(7);
    for (let i = 0; i < 30000; i++) {
      const parts: string[] = [];
      const count = Math.floor(next() * 6);
      for (let k = 0; k < count; k++) parts.push(pick(next, tagPieces));
      const text = parts.join("");
      expect([text, isValidTag(text)]).toEqual([text, reference.isValid(text)]);
      expect([text, foldTag(text)]).toEqual([text, reference.fold(text)]);
    }
  }, 120_000);
});

describe("model index", () => {
  it("exports the tag and temporal operations by name", async () => {
    const model: Record<string, unknown> = await import("./index");
    const names = [
      "isValidTag", "foldTag", "extractInlineTags", "extractFrontmatterTags", "extractNoteTags",
      "buildTagIndex", "updateTagIndex", "suggestTags",
      "resolveDateShortcut", "suggestDateShortcuts", "renderShortcut", "parseTemporalSource",
      "isValidIsoDate", "isValidClockTime", "isValidOffsetDateTime", "parseLocalDateTime",
      "formatLocalDate", "formatLocalTime", "formatUtcOffset", "formatLocalDateTime",
      "noonPlusDays", "dateConversion",
    ];
    expect(names.filter((name) => typeof model[name] !== "function")).toEqual([]);
    expect(model.dateShortcutAliases).toHaveLength(14);
  });
});
