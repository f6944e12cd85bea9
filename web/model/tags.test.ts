import { describe, expect, it } from "vitest";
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
