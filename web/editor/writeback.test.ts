// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import {
  findTaskMarkers,
  mergeTaskStatusChange,
  normalizeTaskLines,
  patchEditedBody,
  rewriteChangedBlocks,
  writeBackSerialization,
  writeBackWholeTexts,
  type WriteBackState,
} from "./writeback";
import { seededRandom } from "./realnotes";

function stateFor(fileText: string, baseline: string): WriteBackState {
  return { fileText, envelope: splitNoteText(fileText), baseline };
}

/** The quick path and the rule on whole texts both write `expected` for `next`. */
function expectWrittenBothWays(state: WriteBackState, next: string, expected: string): void {
  expect(writeBackSerialization(state, next).fileText).toBe(expected);
  expect(writeBackWholeTexts(state, next).fileText).toBe(expected);
}

describe("findTaskMarkers", () => {
  it.each([
    ["- [ ] a", [[3, " "]]],
    ["+ [X]  two spaces", [[3, "X"]]],
    ["12) [/] ordered", [[5, "/"]]],
    ["> > - [x] quoted", [[7, "x"]]],
    ["\uFEFF* [-] after a byte-order mark", [[4, "-"]]],
    ["- [x]", [[3, "x"]]],
    // A status outside the Basic Multilingual Plane is one character.
    ["- [😀] emoji\n- [ ] b", [[3, "😀"], [16, " "]]],
    ["```\n- [ ] in a fence\n```", [[7, " "]]],
  ])("finds the markers of %j", (text, expected) => {
    expect(findTaskMarkers(text).map((m) => [m.index, m.status])).toEqual(expected);
  });

  it.each(["-[x] no space", "- [] empty", "- [ab] two", "text - [x] not at a line start", "a\r- [x] after a lone CR"])(
    "finds none in %j",
    (text) => {
      expect(findTaskMarkers(text)).toEqual([]);
    },
  );
});

describe("normalizeTaskLines", () => {
  it.each([
    ["+ [X]  done\n", "* [\uFFFC]  done\n"],
    ["  1. [ ] indented\n", "  * [\uFFFC] indented\n"],
    [">  >   - [x] quoted\n", "> > * [\uFFFC] quoted\n"],
    ["para\n\n \t\n- [ ] a\n\n\n", "para\n* [\uFFFC] a\n"],
    ["no final line feed", "no final line feed"],
    ["\uFEFF- [x] a", "\uFEFF* [\uFFFC] a"],
  ])("normalises %j", (text, expected) => {
    expect(normalizeTaskLines(text)).toBe(expected);
  });
});

describe("mergeTaskStatusChange", () => {
  it("changes exactly the one status character in the file's own task style", () => {
    const file = "Intro\n\n+  [X] first\n+  [ ] second\n";
    const baseline = "Intro\n\n* [X] first\n* [ ] second\n";
    const next = "Intro\n\n* [X] first\n* [x] second\n";
    expect(mergeTaskStatusChange(baseline, next, file)).toBe("Intro\n\n+  [X] first\n+  [x] second\n");
  });

  it.each([
    ["a task in a block quote", "> - [ ] q\n", "> * [ ] q\n", "> * [/] q\n", "> - [/] q\n"],
    ["a marker in a fenced code block keeps positions", "```\n- [ ] code\n```\n- [ ] real\n", "```\n- [ ] code\n```\n\n* [ ] real\n", "```\n- [ ] code\n```\n\n* [x] real\n", "```\n- [ ] code\n```\n- [x] real\n"],
    ["other list markers, spacing, blank lines and final line feeds", "- [ ] a\n\n\n- [ ] b\n\n", "* [ ] a\n* [ ] b\n", "- [ ] a\n\n-   [x] b\n\n\n", "- [ ] a\n\n\n- [x] b\n\n"],
    ["a status outside the Basic Multilingual Plane", "- [😀] a\n- [ ] b\n", "* [😀] a\n* [ ] b\n", "* [x] a\n* [ ] b\n", "- [x] a\n- [ ] b\n"],
  ])("takes the task path for %s", (_name, file, baseline, next, expected) => {
    expect(mergeTaskStatusChange(baseline, next, file)).toBe(expected);
  });

  it.each([
    ["two states changed", "* [ ] a\n* [ ] b\n", "* [x] a\n* [x] b\n"],
    ["a state and a word changed", "* [ ] a\n\nword\n", "* [x] a\n\nother\n"],
    ["a task added", "* [ ] a\n", "* [ ] a\n* [ ] b\n"],
    ["nothing changed", "* [ ] a\n", "* [ ] a\n"],
  ])("gives none for %s", (_name, baseline, next) => {
    expect(mergeTaskStatusChange(baseline, next, baseline.replace(/\* /g, "- "))).toBeUndefined();
  });

  it("gives none when the file has more markers than the baseline", () => {
    const file = "---\nnote: |\n  - [ ] not a task\n---\n- [ ] a\n";
    expect(mergeTaskStatusChange("* [ ] a\n", "* [x] a\n", file)).toBeUndefined();
  });

  it("never patches a marker outside the body", () => {
    // The front matter holds a task-shaped line and the body lost one the
    // serialisation still has, so the counts agree but the k-th marker of
    // the file lies in the front matter.
    const file = "---\nlist:\n- [ ] yaml\n---\ntext\n";
    expect(mergeTaskStatusChange("* [ ] a\n", "* [x] a\n", file)).toBeUndefined();
  });
});

describe("patchEditedBody", () => {
  it("changes only the edited line, also next to lines the serialiser writes differently", () => {
    const body = "+ one\n+ two\n\nA paragraph here.\n\n<!-- kept -->\n";
    const baseline = "* one\n* two\n\nA paragraph here.\n\n<!-- kept -->\n";
    const next = "* one\n* two\n\nA paragraph there.\n\n<!-- kept -->\n";
    expect(patchEditedBody(baseline, next, body)).toBe("+ one\n+ two\n\nA paragraph there.\n\n<!-- kept -->\n");
  });

  it("fails when the edited line is written differently in the body", () => {
    expect(patchEditedBody("* one\n", "* two\n", "- one\n")).toBeUndefined();
  });

  it("gives the body unchanged when nothing changed", () => {
    expect(patchEditedBody("a\n", "a\n", "A\n\n\n")).toBe("A\n\n\n");
  });

  it("changes the one of two equal lines that the editor changed", () => {
    // The body has fewer blank lines, so the baseline's line number of the
    // first heading is the body's line of the second.
    const baseline = "intro\n\n# Heading\n\n# Heading\n";
    const next = "intro\n\n# Edited\n\n# Heading\n";
    expect(patchEditedBody(baseline, next, "intro\n# Heading\n# Heading\n")).toBe("intro\n# Edited\n# Heading\n");
  });

  it("finds a hunk below its old start when the body has more lines", () => {
    expect(patchEditedBody("a\nb\n", "a\nB\n", "extra\na\nb\n")).toBe("extra\na\nB\n");
  });

  describe("anchors insert-only hunks on their neighbours", () => {
    it.each([
      // The body's blank lines differ from the serialiser's: the new line
      // goes between its neighbours, not at the baseline's line number.
      ["between its neighbours", "a\nb\nc\n", "a\nb\nX\nc\n", "a\n\nb\nc\n", "a\n\nb\nX\nc\n"],
      ["after the last line", "a\n", "a\n\nnew\n", "a", "a\n\nnew"],
      ["at the start", "a\nb\n", "top\na\nb\n", "a\nb\n", "top\na\nb\n"],
      ["two insertions around one line", "a\nb\nc\n", "a\nX\nb\nY\nc\n", "a\nb\nc\n", "a\nX\nb\nY\nc\n"],
    ])("%s", (_name, baseline, next, body, expected) => {
      expect(patchEditedBody(baseline, next, body)).toBe(expected);
    });

    it("fails when a neighbour is not next to the chosen place", () => {
      // "b" is written "- b" in the body: the new line has no anchor.
      expect(patchEditedBody("a\n* b\n", "a\nX\n* b\n", "a\n\n- b\n")).toBeUndefined();
    });
  });
});

describe("rewriteChangedBlocks", () => {
  // The file writes "x_y" and "*" bullets where the serialiser writes "x\\_y" and "-".
  const body = "Intro  line\n\nSee x_y here\nand more\n\n\n* one\n* two\n";
  const baseline = "Intro  line\n\nSee x\\_y here\nand more\n\n- one\n- two\n";

  it.each([
    [
      "only the edited block, keeping the blank lines before the next one",
      "Intro  line\n\nSee x\\_y there\nand more\n\n- one\n- two\n",
      "Intro  line\n\nSee x\\_y there\nand more\n\n\n* one\n* two\n",
    ],
    [
      "the last block, up to the end",
      "Intro  line\n\nSee x\\_y here\nand more\n\n- one\n- three\n",
      "Intro  line\n\nSee x_y here\nand more\n\n\n- one\n- three\n",
    ],
    [
      "nothing but an addition after the last block",
      "Intro  line\n\nSee x\\_y here\nand more\n\n- one\n- two\n\nAdded\n",
      "Intro  line\n\nSee x_y here\nand more\n\n\n* one\n* two\n\nAdded\n",
    ],
  ])("writes anew %s", (_name, next, expected) => {
    expect(rewriteChangedBlocks(baseline, next, body)).toBe(expected);
  });

  // Tables the file writes without outer pipes, which the serialiser adds: each edited table keeps
  // the file's rows and pipes but for the cell typed in, and the blocks between and around them keep
  // the file's lines and blank lines.
  const table = (cell: string) => `a | b\n--|--\n${cell} | 2\n`;
  const written = (cell: string) => `| a | b |\n| - | - |\n| ${cell} | 2 |\n`;
  const edited = table;
  it.each([1, 2, 3].flatMap((gap) => [1, 2].map((edge) => [gap, edge] as const)))(
    "writes anew two tables edited apart, with %i blank lines between the blocks between them and %i around them",
    (gap, edge) => {
      const [apart, around] = ["\n".repeat(gap), "\n".repeat(edge)];
      const body = `Top${"\n".repeat(edge + 1)}${table("1")}${around}Mid x_y${apart}# Head${apart}More${around}${table("3")}${around}End\n`;
      const baseline = `Top\n\n${written("1")}\nMid x\\_y\n\n# Head\n\nMore\n\n${written("3")}\nEnd\n`;
      const next = baseline.replace("| 1 |", "| 1k |").replace("| 3 |", "| k3 |");
      // The rows the edit left alone keep the file's own lines.
      const expected = body.replace(table("1"), edited("1k")).replace(table("3"), edited("k3"));
      expect(rewriteChangedBlocks(baseline, next, body)).toBe(expected);
    },
  );

  it("writes from the start when no block before the edit is certain", () => {
    expect(rewriteChangedBlocks("- one\n- two\n\nPara\n", "- one\n- three\n\nPara\n", "* one\n* two\n\n\nPara\n")).toBe(
      "- one\n- three\n\n\nPara\n",
    );
  });

  it("writes the whole serialisation when the body ends inside a fence the serialiser closes", () => {
    expect(rewriteChangedBlocks("```\ncode\n```\n", "```\ncode\n```\n\nAdded\n", "```\ncode\n")).toBe(
      "```\ncode\n```\n\nAdded\n",
    );
  });
});

describe("writeBackSerialization", () => {
  it("keeps CRLF line endings and the front matter when the body changes", () => {
    const file = "---\r\ntitle: x\r\n---\r\nfirst\r\n\r\nsecond\r\n";
    const state = stateFor(file, "first\n\nsecond\n");
    const result = writeBackSerialization(state, "first\n\nchanged\n");
    expect(result.fileText).toBe("---\r\ntitle: x\r\n---\r\nfirst\r\n\r\nchanged\r\n");
    expect(result.baseline).toBe("first\n\nchanged\n");
    expect(result.envelope).toEqual(splitNoteText(result.fileText));
  });

  it("keeps a missing final newline when a paragraph is added at the end", () => {
    const state = stateFor("one\n\ntwo", "one\n\ntwo\n");
    expect(writeBackSerialization(state, "one\n\ntwo\n\nthree\n").fileText).toBe("one\n\ntwo\n\nthree");
  });

  it("writes the edited blocks anew inside the envelope when the patch does not apply", () => {
    const state = stateFor("---\na: 1\n---\n- one\r\n", "* one\n");
    expect(writeBackSerialization(state, "* two\n").fileText).toBe("---\na: 1\n---\n* two\n");
  });

  it("takes the task path for a single state change", () => {
    const state = stateFor("-   [ ] a\r\n", "* [ ] a\n");
    const result = writeBackSerialization(state, "* [x] a\n");
    expect(result.fileText).toBe("-   [x] a\r\n");
    expect(result.baseline).toBe("* [x] a\n");
  });

  it("leaves the file as it is when the serialisation is unchanged, also when reported twice", () => {
    const state = stateFor("Some  odd\tspacing\n\n\n", "Some  odd\tspacing\n");
    expect(writeBackSerialization(state, state.baseline)).toBe(state);
    const once = writeBackSerialization(state, "Other\n");
    expect(writeBackSerialization(once, "Other\n")).toBe(once);
  });
});

describe("writeBackSerialization with twin blocks", () => {
  // Two equal blocks; the file writes the first otherwise than the serialiser
  // and the second as it does, and the last line otherwise, so neither end of
  // the body holds the baseline's text.
  const twins = (first: string, second: string) => `Intro\n\n${first}\n${second}\nOutro x_y\n`;
  const serialised = (first: string, second: string) => `Intro\n\n${first}\n${second}\nOutro x\\_y\n`;
  const TABLE = "| a   | b   |\n| --- | --- |\n| c   | d   |\n";
  const EDITED_TABLE = "| a   | b   |\n| --- | --- |\n| X   | d   |\n";
  const PARAGRAPH = "See x\\_y here\nand more\n";
  const EDITED_PARAGRAPH = "See x\\_y there\nand more\n";

  it.each([
    // Edits to the first block write that block anew; the second and the
    // last line keep their bytes.
    // The rows the edit left keep the file's form.
    ["a table, first", TABLE, "|a|b|\n|-|-|\n|c|d|\n", EDITED_TABLE, TABLE, twins("|a|b|\n|-|-|\n|X|d|\n", TABLE)],
    ["a table, second", TABLE, "|a|b|\n|-|-|\n|c|d|\n", TABLE, EDITED_TABLE, twins("|a|b|\n|-|-|\n|c|d|\n", EDITED_TABLE)],
    ["a paragraph, first", PARAGRAPH, "See x_y here\nand more\n", EDITED_PARAGRAPH, PARAGRAPH, twins(EDITED_PARAGRAPH, PARAGRAPH)],
    ["a paragraph, second", PARAGRAPH, "See x_y here\nand more\n", PARAGRAPH, EDITED_PARAGRAPH, twins("See x_y here\nand more\n", EDITED_PARAGRAPH)],
    ["a list, first", "- one\n- two\n", "* one\n* two\n", "- one\n- three\n", "- one\n- two\n", serialised("- one\n- three\n", "- one\n- two\n")],
    ["a list, second", "- one\n- two\n", "* one\n* two\n", "- one\n- two\n", "- one\n- three\n", twins("* one\n* two\n", "- one\n- three\n")],
    // The code line is the same in both forms, and the alignment keeps its place.
    ["a code block, first", "```\ncode\n```\n", "~~~\ncode\n~~~\n", "```\nedit\n```\n", "```\ncode\n```\n", twins("~~~\nedit\n~~~\n", "```\ncode\n```\n")],
    ["a code block, second", "```\ncode\n```\n", "~~~\ncode\n~~~\n", "```\ncode\n```\n", "```\nedit\n```\n", twins("~~~\ncode\n~~~\n", "```\nedit\n```\n")],
    ["a heading, first", "# Title\n", "Title\n=====\n", "# Other\n", "# Title\n", twins("# Other\n", "# Title\n")],
    // One line "# Title" in the body, two in the baseline: the blocks pair
    // in turn, as both hold as many, so the second heading is the one.
    ["a heading, second", "# Title\n", "Title\n=====\n", "# Title\n", "# Other\n", twins("Title\n=====\n", "# Other\n")],
  ])("puts an edit to %s block where it was made", (_name, block, fileForm, nextFirst, nextSecond, expected) => {
    const state = stateFor(twins(fileForm, block), serialised(block, block));
    const next = serialised(nextFirst, nextSecond);
    expectWrittenBothWays(state, next, expected);
  });

  it.each([
    // The item keeps the note's spacing after its marker.
    ["first", "- edited\n- other\n- same\n", "Intro\n\n-  edited\n- other\n- same\n\nOutro x_y\n"],
    ["last", "- same\n- other\n- edited\n", "Intro\n\n-  same\n- other\n- edited\n\nOutro x_y\n"],
  ])("puts an edit to the %s of two equal items of one list where it was made", (_name, items, expected) => {
    const state = stateFor("Intro\n\n-  same\n- other\n- same\n\nOutro x_y\n", "Intro\n\n- same\n- other\n- same\n\nOutro x\\_y\n");
    const next = `Intro\n\n${items}\nOutro x\\_y\n`;
    expectWrittenBothWays(state, next, expected);
  });
});

describe("writeBackSerialization looking only at the changed lines", () => {
  // Lines that repeat, task lines, blank lines, and lines the file writes otherwise.
  const PIECES = ["Same line", "", "- [ ] task", "* [x] done", "Other words", "```", "> quote", "- item"];
  const FILE_FORMS: Record<string, string> = { "- item": "* item", "> quote": ">quote", "* [x] done": "- [x] done" };

  it("changes the edited line when the file is written otherwise both before and after it", () => {
    const table = (pad: string) => `| a${pad} | b |\n| --${pad} | - |\n`;
    const baseline = `${table("  ")}\nOne line.\n\nTwo line.\n\n${table("  ")}`;
    const body = `${table("")}\nOne line.\n\nTwo line.\n\n${table("")}`;
    const state = stateFor(body, baseline);
    expect(writeBackSerialization(state, baseline.replace("Two", "Second")).fileText).toBe(body.replace("Two", "Second"));
    // The same line twice: only the rule on whole texts may choose.
    const twice = stateFor(body.replace("One", "Two"), baseline.replace("One", "Two"));
    const next = baseline.replace("One", "Two").replace("Two line.\n\n|", "Edited.\n\n|");
    expect(writeBackSerialization(twice, next).fileText).toBe(writeBackWholeTexts(twice, next).fileText);
  });

  it("gives what the rule on whole texts gives, on seeded edits", () => {
    const random = seededRandom(7);
    const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)] as T;
    let differing = 0;
    for (let round = 0; round < 3000; round++) {
      const lines = Array.from({ length: 3 + Math.floor(random() * 12) }, () => pick(PIECES));
      const baseline = `${lines.join("\n")}\n`;
      const body = `${lines.map((line) => (random() < 0.5 ? (FILE_FORMS[line] ?? line) : line)).join("\n")}\n`;
      const edited = [...lines];
      const at = Math.floor(random() * edited.length);
      const kind = random();
      if (kind < 0.4) edited[at] = `${edited[at] ?? ""} typed`;
      else if (kind < 0.6) edited[at] = (edited[at] ?? "").replace("[ ]", "[x]").replace("[x]", "[ ]");
      else if (kind < 0.8) edited.splice(at, 0, pick(PIECES));
      else edited.splice(at, 1);
      const next = `${edited.join("\n")}\n`;
      const state = stateFor(`---\na: 1\n---\n${body}`, baseline);
      const quick = writeBackSerialization(state, next).fileText;
      const whole = writeBackWholeTexts(state, next).fileText;
      if (quick !== whole && differing++ < 3) console.log(JSON.stringify({ baseline, body, next, quick, whole }));
    }
    expect(differing).toBe(0);
  });
});

describe("writeBackSerialization onto a body that is its baseline", () => {
  // What the editor reports when it writes its edits onto the note's own text: the change lands
  // as it is, at the note's first and last lines too, without the whole note compared for it.
  const PIECES = ["Same line", "", "", "- [ ] task", "* [x] done", "# Heading", "Setext", "===", "---", "| a | b |", "```", "  indented", "trailing  ", "> quote", "1. one"];

  it("gives what the rule on whole texts gives, on seeded edits anywhere, in LF and CRLF files with and without front matter", () => {
    const random = seededRandom(23);
    const pick = <T>(items: readonly T[]): T => items[Math.floor(random() * items.length)] as T;
    let differing = 0;
    for (let round = 0; round < 4000; round++) {
      const lines = Array.from({ length: 1 + Math.floor(random() * 10) }, () => pick(PIECES));
      const ending = random() < 0.2 ? "\n\n" : random() < 0.9 ? "\n" : "";
      const body = `${lines.join("\n")}${ending}`;
      const edited = [...lines];
      // The first and last lines as often as any other.
      const at = random() < 0.5 ? (random() < 0.5 ? 0 : edited.length - 1) : Math.floor(random() * edited.length);
      const kind = random();
      if (kind < 0.4) edited[at] = `${edited[at] ?? ""}q`;
      else if (kind < 0.55) edited[at] = (edited[at] ?? "").replace("[ ]", "[x]").replace("[x]", "[ ]");
      else if (kind < 0.8) edited.splice(at + (random() < 0.5 ? 1 : 0), 0, pick(PIECES));
      else edited.splice(at, 1);
      // Written onto the note's own text, the body's last blank lines stay; a serialisation ends with one line break.
      const next = `${edited.join("\n")}${random() < 0.5 ? ending || "\n" : "\n"}`;
      const front = random() < 0.5 ? "---\na: 1\n---\n" : "";
      const file = `${front}${body}`;
      const state = stateFor(random() < 0.3 ? file.replace(/\n/g, "\r\n") : file, body);
      const quick = writeBackSerialization(state, next).fileText;
      const whole = writeBackWholeTexts(state, next).fileText;
      if (quick !== whole && differing++ < 3) console.log(JSON.stringify({ body, next, quick, whole }));
    }
    expect(differing).toBe(0);
  });
});

describe("writeBackSerialization keeps the note's own line breaks", () => {
  it.each([
    ["blank lines ending the note", "one\n\ntwo\n\n\n", "one\n\ntwo\n", "one\n\nTWO\n", "one\n\nTWO\n\n\n"],
    ["blank lines ending a CRLF note", "one\r\n\r\ntwo\r\n\r\n\r\n", "one\n\ntwo\n", "one\n\nTWO\n", "one\r\n\r\nTWO\r\n\r\n\r\n"],
    ["blank lines ending the note after a front matter", "---\na: 1\n---\none\n\n\n\n", "one\n", "ONE\n", "---\na: 1\n---\nONE\n\n\n\n"],
    // An edit at the end takes the blank lines it reaches.
    ["a paragraph added at the end", "one\n\n\n", "one\n", "one\n\nnew\n", "one\n\nnew\n"],
    ["the last paragraph removed", "one\n\ntwo\n\n\n", "one\n\ntwo\n", "one\n", "one\n"],
    ["a CR-only note", "one\r\rtwo\r", "one\n\ntwo\n", "one\n\nTWO\n", "one\r\rTWO\r"],
    ["a CR-only note without a final line break", "one\r\rtwo", "one\n\ntwo\n", "one\n\nTWO\n", "one\r\rTWO"],
    ["a CR-only note with a paragraph added", "one\r\rtwo\r", "one\n\ntwo\n", "one\n\ntwo\n\nthree\n", "one\r\rtwo\r\rthree\r"],
    ["a CR-only note with a block written anew", "x_y\r\rtwo\r\r\r", "x\\_y\n\ntwo\n", "x\\_z\n\ntwo\n", "x\\_z\r\rtwo\r\r\r"],
  ])("%s", (_name, file, baseline, next, expected) => {
    const state = stateFor(file, baseline);
    expectWrittenBothWays(state, next, expected);
  });

  // The definitions kept after the body stand one or more blank lines below it; an edit anywhere
  // above them, read from the body itself or from a serialisation written otherwise, leaves those.
  it.each(
    [1, 2, 3].flatMap((blanks) =>
      ["\n", "\r\n"].flatMap((eol) =>
        (["the body", "a serialisation"] as const).map((baseline) => [blanks, eol === "\n" ? "LF" : "CRLF", baseline, eol] as const),
      ),
    ),
  )("keeps %i blank lines before the definitions after the body, %s, the baseline %s", (blanks, _name, baseline, eol) => {
    const body = "Title\n=====\n\nSee [the site][site] for more.\n\n* one\n* two\n\nMIT © [Someone](https://example.com/)\n";
    const file = `${body}${"\n".repeat(blanks)}[site]: https://example.com/site\n[two]: https://example.com/two\n`.replace(/\n/g, eol);
    const serialised = baseline === "the body" ? splitNoteText(file).body : body.replace("Title\n=====", "# Title");
    const state = stateFor(file, serialised);
    for (const [from, to] of [["for", "Zqfor"], ["two\n", "twoZq\n"], ["MIT", "ZqMIT"]]) {
      expectWrittenBothWays(state, serialised.replace(from!, to!), file.replace(from!.replace("\n", eol), to!.replace("\n", eol)));
    }
  });
});

describe("writeBackSerialization in a list numbered otherwise than the serialiser counts", () => {
  // The serialiser counts the items; the note numbers them its own way. Typing in one item
  // changes that item's text: the other items, their numbers and the blank lines between
  // them stay as the note has them.
  const items = (numbers: readonly string[], gap: string, texts = ["one", "two words", "three"]) =>
    texts.map((text, k) => `${numbers[k]} ${text}\n`).join(gap);
  it.each([
    ["every item 1.", ["1.", "1.", "1."], ""],
    ["every item 1., a blank line apart", ["1.", "1.", "1."], "\n"],
    ["every item 1., two blank lines apart", ["1.", "1.", "1."], "\n\n"],
    ["every item 1., blank lines holding spaces", ["1.", "1.", "1."], "   \n"],
    ["every item 3)", ["3)", "3)", "3)"], "\n"],
    ["counted down", ["9.", "8.", "7."], ""],
  ])("%s", (_name, numbers, gap) => {
    const start = numbers[0]!;
    const counted = Array.from({ length: 3 }, (_, k) => `${Number.parseInt(start, 10) + k}${start.slice(-1)}`);
    const file = `Intro\n\n${items(numbers, gap)}\nEnd\n`;
    const baseline = `Intro\n\n${items(counted, gap === "" ? "" : "\n")}\nEnd\n`;
    for (const text of ["one", "two words", "three"]) {
      const next = baseline.replace(` ${text}\n`, ` Zq${text}\n`);
      expectWrittenBothWays(stateFor(file, baseline), next, file.replace(` ${text}\n`, ` Zq${text}\n`));
    }
  });

  it("writes the list anew where the numbers the note reads change", () => {
    // The first number is the list's start: a new start is the serialiser's to write.
    const state = stateFor("1. one\n1. two\n", "1. one\n2. two\n");
    expectWrittenBothWays(state, "4. one\n5. two\n", "4. one\n5. two\n");
  });
});

describe("writeBackSerialization with blank lines the edit brings or takes", () => {
  it.each([
    // Blocks cut out leave an empty paragraph, which the serialiser sets apart by a blank line on each side.
    ["cut from between runs of the note's own", "A\n\n\n\nB\n\nC\n\n\nD\n", "A\n\nB\n\nC\n\nD\n", "A\n\n\n\nD\n", "A\n\n\n\nD\n"],
    // Pasted blocks come with the blank lines the note had around them.
    ["pasted back with their own", "A\n\n\n\nD\n", "A\n\n\n\nD\n", "A\n\n\n\nB\n\nC\n\n\nD\n", "A\n\n\n\nB\n\nC\n\n\nD\n"],
    ["pasted with their own beside the note's", "A\n\n\nD\n", "A\n\nD\n", "A\n\n\nB\n\nD\n", "A\n\n\nB\n\nD\n"],
    // Where the edit leaves the serialiser's run as it was, the note's run stays.
    ["a paragraph typed between two", "A\n\n\n\nC\n", "A\n\nC\n", "A\n\nB\n\nC\n", "A\n\n\n\nB\n\nC\n"],
    ["a paragraph deleted", "A\n\n\n\nB\n\n\nC\n", "A\n\nB\n\nC\n", "A\n\nC\n", "A\n\n\n\nC\n"],
    ["a line ending in spaces pasted as the note wrote it", "one  \ntwo  \n\nEnd\n", "one  \ntwo\n\nEnd\n", "one  \ntwo  \n\nEnd\n", "one  \ntwo  \n\nEnd\n"],
    // A blank line the note never had is not taken from inside a code block.
    ["a blank line removed where the note has none", "Say:\n```\ncode\n\nmore\n```\n\nEnd x_y\n", "Say:\n\n```\ncode\n\nmore\n```\n\nEnd x\\_y\n", "Say:\n```\ncode\n\nmore\n```\n\nEnd x\\_y\n", "Say:\n```\ncode\n\nmore\n```\n\nEnd x_y\n"],
  ])("%s", (_name, file, baseline, next, expected) => {
    const state = stateFor(file, baseline);
    expectWrittenBothWays(state, next, expected);
  });

  it.each([
    ["some blocks", "# T\n\nA\n\nB\n\nC\n\nD\n", "# T\n\nA\n\n\n\nD\n"],
    // The empty paragraph left alone is written as nothing, and the note as its final line break.
    ["every block", "# T\n\nA\n\nB\n\nC\n\nD\n", ""],
  ])("gives the note back after %s cut and pasted where they were", (_name, baseline, cutNext) => {
    const note = "# T\n\nA\n\n\n\nB\n\nC  \n\n\nD\n";
    const cut = writeBackSerialization(stateFor(note, baseline), cutNext);
    expect(writeBackSerialization(cut, note).fileText).toBe(note);
  });
});

describe("writeBackSerialization keeps characters the reader shows otherwise", () => {
  // The reader shows U+0000 as U+FFFD; the document, and so the baseline, holds U+FFFD.
  const R = "\uFFFD";
  it.each([
    ["typing at the end of the line", "# Nul\n\nA\0B\0C\n", `# Nul\n\nA${R}B${R}C\n`, `# Nul\n\nA${R}B${R}Cy\n`, "# Nul\n\nA\0B\0Cy\n"],
    ["typing between two lines", "A\0\n\nB\0B\n\nC\n", `A${R}\n\nB${R}B\n\nC\n`, `A${R}\n\nB${R}xB\n\nC\n`, "A\0\n\nB\0xB\n\nC\n"],
    ["typing right before it", "one\n\nA\0B\n\ntwo\n", `one\n\nA${R}B\n\ntwo\n`, `one\n\nAx${R}B\n\ntwo\n`, "one\n\nAx\0B\n\ntwo\n"],
    ["deleting the character right after it", "one\n\nA\0B\n", `one\n\nA${R}B\n`, `one\n\nA${R}\n`, "one\n\nA\0\n"],
    ["deleting it", "one\n\nA\0B\0\n", `one\n\nA${R}B${R}\n`, `one\n\nAB${R}\n`, "one\n\nAB\0\n"],
    ["a U+FFFD of the note's own beside it", `A${R}\0B\n`, `A${R}${R}B\n`, `A${R}${R}By\n`, `A${R}\0By\n`],
    ["an edit on another line of the paragraph", "a\0\nb\0\n", `a${R}\nb${R}\n`, `a${R}\nbx${R}\n`, "a\0\nbx\0\n"],
    ["a line split", "one\n\nA\0B\0C\n", `one\n\nA${R}B${R}C\n`, `one\n\nA${R}B\n\n${R}C\n`, "one\n\nA\0B\n\n\0C\n"],
    ["a quoted line the note spaces otherwise", ">  q\0q \n", `> q${R}q\n`, `> q${R}qy\n`, ">  q\0qy \n"],
    ["a list item", "- item\0 a\n- b\n", `- item${R} a\n- b\n`, `- itemx${R} a\n- b\n`, "- itemx\0 a\n- b\n"],
    ["a CRLF note", "A\0B\r\n\r\nC\r\n", `A${R}B\n\nC\n`, `A${R}By\n\nC\n`, "A\0By\r\n\r\nC\r\n"],
    // A tab after a block's marker reads as the space the serialiser writes there.
    ["a heading after a tab", "#\tHead\0\n\ntext\n", `# Head${R}\n\ntext\n`, `# Heady${R}\n\ntext\n`, "#\tHeady\0\n\ntext\n"],
    ["a list item after a tab", "-\titem\0 a\n- b\n", `- item${R} a\n- b\n`, `- itemx${R} a\n- b\n`, "-\titemx\0 a\n- b\n"],
    ["an ordered item after a tab", "1.\tx\0\n2.  y\n", `1. x${R}\n2. y\n`, `1. xz${R}\n2. y\n`, "1.\txz\0\n2.  y\n"],
  ])("%s", (_name, file, baseline, next, expected) => {
    const state = stateFor(file, baseline);
    expectWrittenBothWays(state, next, expected);
  });
});
