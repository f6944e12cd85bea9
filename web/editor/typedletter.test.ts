// @vitest-environment jsdom
// A letter typed into a note, as the editor opens it and writes it back: on disk the note is what
// it was with that letter in it. Where the note writes an inline form otherwise than the
// serialiser the block typed in may be written anew, but every other line, and every blank line
// between and around blocks (before the definitions kept after the body, after front matter,
// between list items, at the note's end), keeps its bytes.
import { join } from "node:path";
import { tests as commonMarkExamples } from "commonmark-spec";
import { editorViewCtx } from "@milkdown/kit/core";
import { diffLines } from "diff";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { splitNoteText } from "../model/envelope";
import { createChangeReports } from "./changereports";
import { openNoteProgressively, type OpeningOptions } from "./opening";
import { realMarkdownNotes, seededRandom, seededSample, systemDocNotes } from "./realnotes";
import { createDialectBuilder, positionOfText, stubEditorPage } from "./testkit";

beforeAll(() => stubEditorPage());
afterAll(() => document.body.replaceChildren());

interface OpenNote {
  readonly view: EditorView;
  /** The file's text as the write-back holds it now. */
  written(): string;
  close(): Promise<void>;
}

/** Read whole, or in parts: each part read and written back on its own, all of them drawn. */
type Reading = "whole" | "in parts";

/** The note opened in the editor, its changes written back as the controller writes them. */
async function openNote(fileText: string, reading: Reading): Promise<OpenNote> {
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root);
  const { body } = splitNoteText(fileText);
  const options: OpeningOptions =
    reading === "whole" ? { firstScreenLength: Number.MAX_SAFE_INTEGER } : { firstScreenLength: 512, readAheadLength: 512 };
  const opening = openNoteProgressively(builder.editor, body, { drawNearView: false, ...options });
  await builder.create();
  if (reading === "in parts") opening.showAll();
  const reports = createChangeReports(fileText);
  reports.mounted(body);
  reports.startNotifying();
  return {
    view: builder.editor.ctx.get(editorViewCtx),
    written: () => {
      reports.serialisationReported(opening.writtenBody());
      return reports.state.fileText;
    },
    close: async () => {
      await builder.destroy();
      root.remove();
    },
  };
}

/** Text typed as the engine takes it from the keyboard, input rules and all. */
function type(view: EditorView, pos: number, text: string): void {
  const handled = view.someProp("handleTextInput", (f) => f(view, pos, pos, text, () => view.state.tr.insertText(text, pos, pos)));
  if (!handled) view.dispatch(view.state.tr.insertText(text, pos, pos));
}

const TYPED = "Zq";

describe("a letter typed into notes that showed a fault", { timeout: 60_000 }, () => {
  const header = "# set-cookie-parser\n\n[![npm version][npm-image]][npm-url]\n\nReturns the cookies of a header.\n\n";
  const conditions = (gap: string) =>
    "The library detects and logs a variety of conditions, including:\n" +
    `${gap}* Calling it on a request with a Cookie header.\n    * An empty array is returned.\n* Any cookie whose value fails to decode.\n`;
  const license = (blanks: number) =>
    `\n## License\n\nMIT © [Nathan Friedly](http://www.nfriedly.com/)\n${"\n".repeat(blanks)}` +
    "[npm-image]: https://badge.fury.io/js/set-cookie-parser.svg\n[npm-url]: https://npmjs.org/package/set-cookie-parser\n";
  const release = (gap: string) =>
    [
      "1. Update the data dependency by running:\n\n    ```sh\n    npm install @unicode/unicode-13.0.0 --save-dev\n    ````\n",
      "1. Generate the new output:\n\n    ```sh\n    npm run build\n    ```\n",
      "1. Send a pull request with the changes.\n",
      "1. Push the release commit and tag:\n\n    ```sh\n    git push\n    ```\n",
    ].join(gap);
  const places = ["a variety", "Calling it", "Any cookie", "MIT", "Returns the"];
  const notes: Array<readonly [string, string, readonly string[]]> = [
    ...[1, 2, 3].map((blanks) => [`${blanks} blank lines before the definitions after the body`, header + conditions("\n") + license(blanks), places] as const),
    ["a blank line holding spaces above a * list", header + conditions("   \n") + license(1), places],
    ["no blank line above a * list", header + conditions("") + license(2), places],
    ...["\n", "\n\n", " \n"].map(
      (gap) => [`items all numbered 1., ${JSON.stringify(gap)} between them`, `# Releasing\n\n${release(gap)}\n## Author\n`, ["Generate the", "Send a pull", "Push the", "Update the"]] as const,
    ),
  ];
  const cases = notes.flatMap(([name, text, words]) =>
    (["\n", "\r\n"] as const).flatMap((eol) =>
      (["whole", "in parts"] as const).map((reading) => [name, eol === "\n" ? "LF" : "CRLF", reading, text.replace(/\n/g, eol), words] as const),
    ),
  );
  it.each(cases)("%s, %s, read %s: only the letter changes", async (_name, _eol, reading, fileText, words) => {
    const note = await openNote(fileText, reading);
    const { undo } = await import("@milkdown/kit/prose/history");
    try {
      for (const place of words) {
        type(note.view, positionOfText(note.view.state.doc, place)!, TYPED);
        expect(note.written()).toBe(fileText.replace(place, TYPED + place));
        undo(note.view.state, note.view.dispatch);
        expect(note.written()).toBe(fileText);
      }
    } finally {
      await note.close();
    }
  });
});

/** Ways a note spaces its blocks, applied to a real note (LF text). */
const SPACINGS: Record<string, (text: string) => string> = {
  "as written": (text) => text,
  CRLF: (text) => text.replace(/\n/g, "\r\n"),
  "blank lines doubled": (text) => text.replace(/\n\n/g, "\n\n\n"),
  "blank lines holding spaces": (text) => text.replace(/\n\n/g, "\n  \n"),
  "a tab on every blank line, CRLF": (text) => text.replace(/\n\n/g, "\n\t\n\n").replace(/\n/g, "\r\n"),
  "front matter and blank lines after it": (text) => `---\ntitle: A note\n---\n\n\n${text}`,
  "blank lines at its end": (text) => `${text.trimEnd()}\n\n\n`,
};

/** Characters the note's file holds as the editor shows them. */
const PLAIN = /^[A-Za-z0-9 ]{10}$/;

interface Place {
  readonly pos: number;
  /** Where the letter goes in the file. */
  readonly offset: number;
  /** Lines of the block typed in before and after the letter's line (a table: all of its lines). */
  readonly above: number;
  readonly below: number;
  readonly kind: string;
}

/** Lines the text of a block runs over from `from` to `to`: its line breaks and hard breaks. */
function breaksIn(node: ProseNode, from: number, to: number): number {
  return (node.textBetween(from, to, undefined, (leaf) => (leaf.type.name === "hardbreak" ? "\n" : "\uFFFC")).match(/\n/g) ?? []).length;
}

/**
 * Seeded places at the start, in the middle and at the end of the drawn
 * text blocks whose ten characters around them are plain, in one text
 * without marks, and stand once in the file.
 */
function placesIn(doc: ProseNode, fileText: string, random: () => number): Place[] {
  const once = (words: string) => fileText.indexOf(words) !== -1 && fileText.indexOf(words) === fileText.lastIndexOf(words);
  const places: Place[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    const size = node.content.size;
    if (size < 12) return false;
    const $start = doc.resolve(pos + 1);
    const path = Array.from({ length: $start.depth }, (_, d) => $start.node(d + 1).type.name);
    const inTable = path.some((name) => name.startsWith("table"));
    for (const [where, at] of [["start", 0], ["middle", 5 + Math.floor(random() * (size - 10))], ["end", size]] as const) {
      const from = Math.min(Math.max(0, at - 5), size - 10);
      let plain = false;
      node.forEach((child, offset) => {
        if (child.isText && child.marks.length === 0 && offset <= from && offset + child.nodeSize >= from + 10) plain = true;
      });
      const words = node.textBetween(from, from + 10);
      if (!plain || !PLAIN.test(words) || !once(words)) continue;
      const offset = fileText.indexOf(words) + at - from;
      const above = breaksIn(node, 0, at);
      // Code opened on a list item's own line is written on a line of its own, with the item's
      // blank lines as the serialiser sets them: a form of its own, left out here.
      const firstLine = fileText.slice(0, offset).split("\n").slice(-1 - above)[0] ?? "";
      if (node.type.name === "code_block" && /^[ \t>]*(?:[-+*]|[0-9]{1,9}[.)])[ \t]/.test(firstLine)) continue;
      places.push({
        pos: pos + 1 + at,
        offset,
        above: inTable ? Infinity : above,
        below: inTable ? Infinity : breaksIn(node, at, size),
        kind: `${path.join(" > ")}, ${where}`,
      });
    }
    return false;
  });
  return places;
}

/**
 * What differs between the file as written and as expected outside the
 * lines of the block typed in (a table's run of lines), or the letter
 * missing from them; undefined when nothing does.
 */
function faultOutside(expected: string, written: string, place: Place): string | undefined {
  const want = expected.split("\n");
  const got = written.split("\n");
  const line = expected.slice(0, place.offset).split("\n").length - 1;
  let first = Math.max(0, line - place.above);
  let last = Math.min(want.length - 1, line + place.below);
  while (place.above === Infinity && first > 0 && (want[first - 1] ?? "").trim() !== "") first--;
  while (place.below === Infinity && last < want.length - 1 && (want[last + 1] ?? "").trim() !== "") last++;
  const tail = want.length - 1 - last;
  const head = want.slice(0, first).join("\n");
  const end = want.slice(last + 1).join("\n");
  const block = got.slice(first, got.length - tail).join("\n");
  if (got.length >= want.length - (last - first) && got.slice(0, first).join("\n") === head && got.slice(got.length - tail).join("\n") === end && block.includes(TYPED)) {
    return undefined;
  }
  const changed = diffLines(expected, written).filter((part) => part.added || part.removed);
  return changed.map((part) => `${part.added ? "+" : "-"}${JSON.stringify(part.value.slice(0, 160))}`).join(" ");
}

describe("a letter typed into a list item written anew", { timeout: 60_000 }, () => {
  // A list with items a blank line apart and items on consecutive lines, its nested items too, as
  // change logs have them; the item typed in holds a link around emphasis, which the serialiser
  // writes otherwise, so that item's line may be written anew. No other line of the list changes.
  const list = (gap: string) =>
    [
      `- [#500](https://example.com/500) **Diffs code points** instead of code units.\n- [#508](https://example.com/508) Strict mode only.${gap}`,
      "- Other changes:\n  * The factor is the largest [*Levenshtein* distance](https://example.com/l) there can be between lines.\n  * Tabs and spaces count alike.",
      `${gap}- [#435](https://example.com/435) Control characters are kept.`,
    ].join("\n");
  it.each(["\n", "\n\n", "\n   \n"])("with %j between some items", async (gap) => {
    for (const reading of ["whole", "in parts"] as const) {
      const fileText = `# Release notes\n\n## 6.0.0\n\n${list(gap)}\n\n## 5.2.0\n\nEarlier.\n`;
      const note = await openNote(fileText, reading);
      try {
        const at = positionOfText(note.view.state.doc, "there can be")!;
        type(note.view, at, TYPED);
        const offset = fileText.indexOf("there can be");
        const expected = fileText.slice(0, offset) + TYPED + fileText.slice(offset);
        const written = note.written();
        expect(written === expected ? undefined : faultOutside(expected, written, { pos: at, offset, above: 0, below: 0, kind: "item" })).toBeUndefined();
      } finally {
        await note.close();
      }
    }
  });
});

describe("a letter typed at seeded places of real notes", { timeout: 240_000 }, () => {
  const nodeModules = join(process.cwd(), "node_modules");
  // Notes whose lines end both ways are written in one way once edited (the envelope's rule).
  const oneLineEnding = (text: string) => !text.includes("\r\n") || !/(^|[^\r])\n/.test(text);
  const real = [...realMarkdownNotes(nodeModules), ...systemDocNotes()].filter(({ text }) => oneLineEnding(text));
  const examples = commonMarkExamples.filter(({ markdown }) => markdown.length >= 24).map(({ number, markdown }) => ({ name: `CommonMark example ${number}`, text: markdown }));

  it.each([
    ["installed and system notes", 1, 120],
    ["CommonMark examples", 2, 400],
  ] as const)("%s: the file keeps every line but those of the block typed in", async (source, seed, count) => {
    const random = seededRandom(seed);
    const notes = seededSample(source === "CommonMark examples" ? examples : real, count, random);
    const spacings = Object.entries(SPACINGS);
    const faults: string[] = [];
    const { undo } = await import("@milkdown/kit/prose/history");
    let typed = 0;
    for (const [k, note] of notes.entries()) {
      const [spacing, spaced] = spacings[k % spacings.length]!;
      const reading: Reading = random() < 0.5 ? "whole" : "in parts";
      const fileText = spaced(note.text.replace(/\r\n/g, "\n"));
      const open = await openNote(fileText, reading);
      try {
        const places = placesIn(open.view.state.doc, fileText, random);
        for (const place of seededSample(places, 5, random)) {
          typed++;
          type(open.view, place.pos, TYPED);
          const expected = fileText.slice(0, place.offset) + TYPED + fileText.slice(place.offset);
          const written = open.written();
          const fault = written === expected ? undefined : faultOutside(expected, written, place);
          if (fault) faults.push(`${note.name}, ${spacing}, read ${reading}, ${place.kind}: ${fault}`);
          undo(open.view.state, open.view.dispatch);
          if (open.written() !== fileText) faults.push(`${note.name}, ${spacing}, read ${reading}: not given back by undo`);
        }
      } finally {
        await open.close();
      }
    }
    // Most examples are too short to hold ten plain characters.
    expect(typed).toBeGreaterThan(source === "CommonMark examples" ? count / 8 : count);
    expect(faults).toEqual([]);
  });
});
