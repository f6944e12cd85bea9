/**
 * A long note's source window against a plain string edited the same way
 * (as a text area holding the whole note would be): after every edit of
 * seeded sequences over real notes, in LF, CRLF, CR-only and mixed line
 * endings, the note's text shows as the plain string, keeps every byte the
 * edits did not touch, and the window shows its part of it.
 */
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { invertEdit, lineEndAt, lineStartAt, shownForm, SourceWindow, typedLineEnding, type SourceEdit } from "./sourcewindow";

const notes = realMarkdownNotes(resolve(__dirname, "../../node_modules")).slice(0, 40);
const PIECES = ["x", "é", "\n", "\n\n", "- [ ] ", "  ", "word ", "\u{1F600}", ""];

function endingsOf(kind: string, text: string, random: () => number): string {
  if (kind === "lf") return text;
  if (kind === "crlf") return text.replace(/\n/g, "\r\n");
  if (kind === "cr") return text.replace(/\n/g, "\r");
  return text.replace(/\n/g, () => ["\n", "\r\n", "\r"][Math.floor(random() * 3)]!);
}

/** Runs `steps` seeded edits and window moves; checks the window against the plain string after each. */
function run(seed: number, note: string, kind: string, steps: number) {
  const random = seededRandom(seed);
  const original = endingsOf(kind, note, random);
  const ending = typedLineEnding(original);
  expect(ending).toBe(kind === "crlf" ? "\r\n" : kind === "cr" ? "\r" : ending);
  const window = new SourceWindow(original, ending);
  let plain = shownForm(original);
  const undo: SourceEdit[] = [];
  // What the plain text was before each edit: taking an edit back gives exactly that.
  const shownBeforeEdit: string[] = [];
  const check = (step: string) => {
    const text = window.text;
    expect(shownForm(text), step).toBe(plain);
    if (kind === "crlf") expect(text, step).toBe(plain.replace(/\n/g, "\r\n"));
    if (kind === "lf") expect(text, step).toBe(plain);
    if (kind === "cr") expect(text, step).toBe(plain.replace(/\n/g, "\r"));
    const from = shownForm(window.before).length;
    expect(window.shown, step).toBe(plain.slice(from, from + window.shown.length));
    expect(lineStartAt(text, window.from), step).toBe(window.from);
    expect(lineEndAt(text, window.to), step).toBe(window.to);
  };
  for (let step = 0; step < steps; step++) {
    const roll = random();
    if (roll < 0.15) {
      const at = Math.floor(random() * (window.length + 1));
      window.show(at, at + Math.floor(random() * 4000));
    } else if (roll < 0.22 && undo.length > 0) {
      const edit = invertEdit(undo.pop()!);
      window.apply(edit);
      plain = shownBeforeEdit.pop()!;
    } else {
      const start = Math.floor(random() * (window.shown.length + 1));
      const end = Math.min(window.shown.length, start + (random() < 0.6 ? 0 : Math.floor(random() * 40)));
      const inserted = PIECES[Math.floor(random() * PIECES.length)]!;
      const from = shownForm(window.before).length;
      plain = plain.slice(0, from + start) + inserted + plain.slice(from + end);
      const before = window.text;
      const edit = window.replaceShown(start, end, inserted);
      undo.push(edit);
      shownBeforeEdit.push(shownForm(before));
      // Only the edited place changed in the note's bytes.
      expect(before.slice(0, edit.at) + edit.inserted + before.slice(edit.at + edit.removed.length)).toBe(window.text);
    }
    check(`seed ${seed} step ${step}`);
  }
  // Every edit taken back gives the original bytes.
  while (undo.length > 0) window.apply(invertEdit(undo.pop()!));
  expect(window.text).toBe(original);
}

describe("SourceWindow", () => {
  it.each(["lf", "crlf", "cr", "mixed"])("keeps the note's text equal to the plain text edited the same way (%s)", (kind) => {
    expect(notes.length).toBeGreaterThan(10);
    notes.forEach((note, index) => run(index * 7 + kind.length, note.text, kind, 60));
  });

  it("maps offsets on both sides of a CRLF and never into one", () => {
    const window = new SourceWindow("a\r\nb\rc\nd\r\n", "\r\n");
    window.show(0, 99);
    expect(window.shown).toBe("a\nb\nc\nd\n");
    expect([0, 1, 2, 3, 4, 5, 6, 7, 8].map((offset) => window.toSource(offset))).toEqual([0, 1, 3, 4, 5, 6, 7, 8, 10]);
    expect([0, 1, 2, 3, 4].map((offset) => window.toShown(offset))).toEqual([0, 1, 1, 2, 3]);
  });

  it.each([
    ["a line break typed after a lone CR stays a line break of its own", "a\rb", 2, 2, "\n", "a\n\nb"],
    ["joining a lone CR to a following LF keeps two line breaks", "a\rX\nb", 2, 3, "", "a\n\nb"],
    ["a line break typed after two lone CRs keeps three", "a\r\rb", 3, 3, "\n", "a\r\r\n\nb"],
    ["a line break typed into a CRLF note is CRLF", "a\r\nb\r\n", 1, 1, "\n", "a\r\n\r\nb\r\n"],
    ["deleting a CRLF deletes both of its characters", "a\r\nb\r\n", 1, 2, "", "ab\r\n"],
  ])("%s", (_name, text, start, end, inserted, expected) => {
    const ending = text.includes("\r\n") ? "\r\n" : "\n";
    const window = new SourceWindow(text, ending);
    window.show(0, text.length);
    window.replaceShown(start, end, inserted);
    expect(window.text).toBe(expected);
  });

  it("keeps the window on whole lines, CRLF included", () => {
    const text = "one\r\ntwo\r\nthree\r\n";
    const window = new SourceWindow(text, "\r\n");
    window.show(4, 6);
    expect([window.from, window.to, window.shown]).toEqual([0, 8, "one\ntwo"]);
    window.show(6, 6);
    expect([window.from, window.to, window.shown]).toEqual([5, 8, "two"]);
    window.show(11, 3);
    expect([window.from, window.to, window.shown]).toEqual([10, 15, "three"]);
  });
});

describe("SourceWindow.cutOutside", () => {
  it("takes out the selected text beyond the window, the window's text and everything else reading as before", () => {
    const random = seededRandom(7);
    let cut = 0;
    let refused = 0;
    for (let round = 0; round < 400; round++) {
      const note = notes[round % notes.length]!.text.slice(0, 3000);
      const text = endingsOf("mixed", note, random);
      const window = new SourceWindow(text, typedLineEnding(text));
      const at = Math.floor(random() * text.length);
      window.show(at, at + Math.floor(random() * 800));
      const { from, to, shown } = window;
      const start = Math.floor(random() * (to + 1));
      const end = start + Math.floor(random() * (text.length - start + 1));
      const edit = window.cutOutside(start, end);
      // What stays before and after the window: the selection's parts there go.
      const before = text.slice(0, start < from ? start : from);
      const after = text.slice(end > to ? end : to);
      if (!edit) {
        // Refused only for a selection all outside the window, or where a lone CR would meet an LF.
        expect(end < from || (/\r$/.test(before) && /^\n/.test(text.slice(from, to) || after))).toBe(true);
        expect(window.text).toBe(text);
        refused++;
        continue;
      }
      cut++;
      expect(window.text).toBe(before + text.slice(from, to) + after);
      expect(window.text).toBe(text.slice(0, edit.at) + edit.inserted + text.slice(edit.at + edit.removed.length));
      // The window's text is as it was, and the note reads as its three parts read alone.
      expect(window.shown).toBe(shown);
      expect(shownForm(window.text)).toBe(shownForm(before) + shown + shownForm(after));
    }
    expect(cut).toBeGreaterThan(200);
    expect(refused).toBeGreaterThan(0);
  });
});
