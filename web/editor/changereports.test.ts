// @vitest-environment jsdom
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { equalEnds } from "../model/text";
import { createChangeReports, taskStateMayDiffer } from "./changereports";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { mergeTaskStatusChange, writeBackSerialization, type WriteBackState } from "./writeback";

/** Reports for a note whose editor serialises its body as `shown`, notifying. */
function mounted(value: string, shown: string) {
  const reports = createChangeReports(value);
  reports.mounted(shown);
  reports.startNotifying();
  return reports;
}

describe("change reports", () => {
  it("ignore serialisations before notifying starts; the next change carries what was typed meanwhile", () => {
    const reports = createChangeReports("One\n\nTwo\n");
    reports.mounted("One\n\nTwo\n");
    expect(reports.serialisationReported("One!\n\nTwo\n")).toBeUndefined();
    expect(reports.state.fileText).toBe("One\n\nTwo\n");
    reports.startNotifying();
    expect(reports.serialisationReported("One!\n\nTwo!\n")).toBe("One!\n\nTwo!\n");
  });

  it("never report an unchanged document, even where the serialiser writes the note differently", () => {
    const reports = mounted("+ a\n+ b\n\nText\n", "* a\n* b\n\nText\n");
    expect(reports.serialisationReported("* a\n* b\n\nText\n")).toBeUndefined();
    expect(reports.currentText("* a\n* b\n\nText\n")).toBe("+ a\n+ b\n\nText\n");
  });

  it("write only the edited lines back and keep the file's own forms elsewhere", () => {
    const reports = mounted("---\ntitle: x\n---\n+ a\n+ b\n\nText\n", "* a\n* b\n\nText\n");
    expect(reports.serialisationReported("* a\n* b\n\nText and more\n")).toBe("---\ntitle: x\n---\n+ a\n+ b\n\nText and more\n");
  });

  it("report nothing for a change whose serialisation is the baseline again, and nothing twice", () => {
    const reports = mounted("Text\n", "Text\n");
    expect(reports.serialisationReported("Text\n")).toBeUndefined();
    expect(reports.serialisationReported("Texts\n")).toBe("Texts\n");
    expect(reports.serialisationReported("Texts\n")).toBeUndefined();
  });

  it("patch a task toggle by one character and keep CRLF", () => {
    const reports = mounted("+  [X] Done\r\n+  [ ] Open\r\n", "* [X] Done\n* [ ] Open\n");
    expect(reports.serialisationReported("* [ ] Done\n* [ ] Open\n")).toBe("+  [ ] Done\r\n+  [ ] Open\r\n");
  });

  it("give the written-back text on request, so the later report of the same serialisation tells nothing", () => {
    const reports = mounted("A\n\nB\n", "A\n\nB\n");
    expect(reports.currentText("A\n\nB!\n")).toBe("A\n\nB!\n");
    expect(reports.lastReported).toBe("A\n\nB!\n");
    expect(reports.serialisationReported("A\n\nB!\n")).toBeUndefined();
  });

  it("stop for good", () => {
    const reports = mounted("A\n", "A\n");
    reports.stop();
    reports.startNotifying();
    expect(reports.serialisationReported("B\n")).toBeUndefined();
  });
});

describe("text that changed elsewhere", () => {
  it("is ignored when it is the held text", () => {
    expect(mounted("A\n", "A\n").replaceMarkdown("A\n", "A\n")).toBe("unchanged");
  });

  it("is adopted without touching the document when the editor already shows its body", () => {
    const reports = mounted("A\n", "A\n");
    expect(reports.replaceMarkdown("---\ntags: [x]\n---\nA\n", "A\n")).toBe("adopted");
    expect(reports.state.fileText).toBe("---\ntags: [x]\n---\nA\n");
    expect(reports.serialisationReported("A!\n")).toBe("---\ntags: [x]\n---\nA!\n");
  });

  it("asks for a replacement otherwise, and diffs later changes against the new document", () => {
    const reports = mounted("A\n", "A\n");
    expect(reports.replaceMarkdown("+ x\n\nText\n", "A\n")).toBe("replace");
    reports.replaced("+ x\n\nText\n", "* x\n\nText\n");
    expect(reports.lastReported).toBe("+ x\n\nText\n");
    expect(reports.serialisationReported("* x\n\nText\n")).toBeUndefined();
    expect(reports.serialisationReported("* x\n\nText!\n")).toBe("+ x\n\nText!\n");
  });
});

describe("taskStateMayDiffer", () => {
  // mulberry32, so a failure repeats.
  const seeded = (seed: number) => () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const LINES = ["- [ ] a", "- [x] a", "* [x] b", "> - [ ] q", "1. [/] n", "text", "", "- a", "  - [ ] deep"];

  it("is true for every change the task merge takes as one task's state, through a seeded run", () => {
    const random = seeded(0x7a5c);
    const line = () => LINES[Math.floor(random() * LINES.length)] ?? "";
    let merged = 0;
    for (let run = 0; run < 5000; run++) {
      const lines = Array.from({ length: 1 + Math.floor(random() * 8) }, line);
      const baseline = `${lines.join("\n")}\n`;
      const edited = [...lines];
      const at = Math.floor(random() * edited.length);
      edited[at] = random() < 0.5 ? line() : (edited[at] ?? "").replace(/\[(.)\]/, (_all, s: string) => (s === " " ? "[x]" : "[ ]"));
      if (random() < 0.2) edited.splice(Math.floor(random() * edited.length), 0, line());
      const next = `${edited.join("\n")}\n`;
      if (mergeTaskStatusChange(baseline, next, baseline) === undefined) continue;
      merged++;
      expect(taskStateMayDiffer(baseline, next), JSON.stringify([baseline, next])).toBe(true);
    }
    expect(merged).toBeGreaterThan(500);
  });

  it("is false for typing beside a task list", () => {
    expect(taskStateMayDiffer("- [ ] a\n- [x] b\n\nText\n", "- [ ] a\n- [x] b\n\nTexts\n")).toBe(false);
    expect(taskStateMayDiffer("- [ ] a\n", "- [ ] ab\n")).toBe(false);
  });
});

describe("a long note whose body is written onto itself", () => {
  const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
  const joined = realMarkdownNotes(nodeModules)
    .slice(0, 60)
    .map((note) => splitNoteText(note.text).body.replace(/\r\n?/g, "\n").trimEnd())
    .join("\n\n")
    .slice(0, 20_000);
  const body = `${joined.trimEnd()}\n`;
  // The envelopes the write-back reads beyond an edit: front matter, definitions after the body,
  // a byte-order mark, final blank lines or none, CRLF, and a text that opens as front matter.
  const notes: Array<readonly [string, string]> = [
    ["plain", body],
    ["front matter", `---\ntitle: Joined\n---\n\n${body}`],
    ["definitions after the body", `${body.trimEnd()} [x][d]\n\n[d]: https://example.com\n`],
    ["a byte-order mark", `\uFEFF${body}`],
    ["final blank lines", `${body}\n\n`],
    ["no final line break", body.trimEnd()],
    ["CRLF", body.replace(/\n/g, "\r\n")],
    ["an unclosed front matter", `---\n${body}`],
  ];
  const PIECES = ["k", "word ", "\n", "\n\n", " ", "#", "- [ ] ", "k", "word "];
  /** What the write-back reads beyond an edit: the rule for the whole texts takes over after them. */
  const RARE = ["[", "]", "\r", "---\n", "\n\n\n"];

  /** Whether `ends` are the longest start and end `a` and `b` share, not overlapping. */
  const longest = (a: string, b: string, { head, tail }: { head: number; tail: number }) => {
    const shorter = Math.min(a.length, b.length);
    if (head + tail > shorter || a.slice(0, head) !== b.slice(0, head) || a.slice(a.length - tail) !== b.slice(b.length - tail)) return false;
    return (head === shorter || a[head] !== b[head]) && (head + tail === shorter || a[a.length - 1 - tail] !== b[b.length - 1 - tail]);
  };

  it.each(notes)("writes each edit as the whole write-back does, and tells where the file changed: %s", { timeout: 120_000 }, (_name, fileText) => {
    const random = seededRandom(fileText.length);
    const shown = splitNoteText(fileText).body;
    const reports = mounted(fileText, shown);
    let expected: WriteBackState = reports.state;
    let serialisation = shown;
    const seen = new Set([shown]);
    for (let step = 0; step < 120; step++) {
      // Mostly inside the body, now and then at its very start or end.
      const where = random();
      const at = where < 0.01 ? 0 : where > 0.99 ? serialisation.length - Math.floor(random() * 3) : Math.floor(random() * serialisation.length);
      const cut = random() < 0.4 ? Math.floor(random() * 12) : 0;
      const pieces = random() < 0.03 ? RARE : PIECES;
      const put = random() < 0.7 ? (pieces[Math.floor(random() * pieces.length)] ?? "") : "";
      const next = serialisation.slice(0, Math.max(0, at)) + put + serialisation.slice(Math.max(0, at) + cut);
      if (seen.has(next)) continue;
      seen.add(next);
      const before = reports.state.fileText;
      // As the reports hold it: a text the write-back writes as the file already is leaves the state.
      const written = writeBackSerialization(expected, next);
      const taskChange = taskStateMayDiffer(expected.baseline, next) && mergeTaskStatusChange(expected.baseline, next, expected.fileText) !== undefined;
      if (written.fileText !== expected.fileText || taskChange) expected = written;
      reports.serialisationReported(next);
      expect(reports.state.fileText).toBe(expected.fileText);
      expect(reports.state.envelope).toEqual(expected.envelope);
      expect(longest(before, reports.state.fileText, equalEnds(before, reports.state.fileText))).toBe(true);
      serialisation = next;
    }
  });
});
