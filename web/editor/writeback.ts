/**
 * Source-preserving write-back: carries each edit of the visual editor
 * into the text read from the file, touching only what changed.
 *
 * A change that is exactly one task state is patched in as that one
 * character. Any other change becomes a zero-context line patch between the
 * previous serialisation (the baseline) and the new one, applied to the body
 * read from the file, so every untouched line keeps its bytes; only when the
 * patch finds no place are the top-level blocks the edit changed written
 * anew (`blockrewrite.ts`), and the rest of the body keeps its bytes. The
 * body then goes back into its envelope (front matter, suffix, line endings).
 *
 * Everything here is pure and never throws.
 */

import { applyPatch, diffArrays, structuredPatch, type StructuredPatch, type StructuredPatchHunk } from "diff";
import { joinNoteText, splitNoteText, type NoteEnvelope } from "../model/envelope";
import { eolOf } from "../model/text";
import { readsAsNext, rewriteChangedBlocks, withPlainEdgeSpaces, type EditedBlocks } from "./blockrewrite";

export { rewriteChangedBlocks, type EditedBlocks };

/** One task marker of a Markdown text. */
export interface TaskMarker {
  /** Offset of the status character in the text. */
  readonly index: number;
  /** The status character (one code point). */
  readonly status: string;
}

/** What the write-back works on, held per editor by its controller. */
export interface WriteBackState {
  /** The whole note text as last accepted, in the note's line endings. */
  readonly fileText: string;
  /**
   * `fileText` cut as it was read: `splitNoteText(fileText)`, except that
   * the definitions read after the body stay after it (`envelopeAfter`).
   */
  readonly envelope: NoteEnvelope;
  /** The serialisation of the editor document that `fileText` corresponds to (LF text). */
  readonly baseline: string;
}

/** The file name on both sides of every line patch; it has no meaning outside the patch. */
const PATCH_FILE_NAME = "normalized.md";
const OBJECT_REPLACEMENT = "\uFFFC";

// A line start (text start or after LF), an optional byte-order mark, block
// quote markers, indentation, a list marker, spacing and "[c]".
const TASK_MARKER_RE =
  /(?<![^\n])(\uFEFF?)((?:[ \t]*>[ \t]?)*)([ \t]*)(?:[-+*]|[0-9]+[.)])[ \t]+\[([^\]\r\n])\]/gu;
const NORMALIZED_TASK_LINE_RE = /^\uFEFF?(?:[ \t]*>[ \t]?)*[ \t]*\* \[\uFFFC\]/;
const BLANK_LINE_RE = /^[ \t]*$/;

/** Every task marker of the text, in text order. The scan knows no Markdown structure. */
export function findTaskMarkers(text: string): TaskMarker[] {
  const markers: TaskMarker[] = [];
  TASK_MARKER_RE.lastIndex = 0;
  for (let m = TASK_MARKER_RE.exec(text); m; m = TASK_MARKER_RE.exec(text)) {
    const status = m[4] ?? "";
    markers.push({ index: m.index + m[0].length - 1 - status.length, status });
  }
  return markers;
}

function maskTaskStatuses(text: string, markers: readonly TaskMarker[]): string {
  let out = text;
  for (let i = markers.length - 1; i >= 0; i--) {
    const marker = markers[i];
    if (!marker) continue;
    out = out.slice(0, marker.index) + OBJECT_REPLACEMENT + out.slice(marker.index + marker.status.length);
  }
  return out;
}

/**
 * A text with its task lines reduced to what a state change cannot alter:
 * list markers, spacing, status, quote indentation, blank lines before task
 * lines and the number of final line feeds are all made uniform.
 */
export function normalizeTaskLines(text: string): string {
  TASK_MARKER_RE.lastIndex = 0;
  const rewritten = text.replace(TASK_MARKER_RE, (_all, bom: string, quotes: string, indent: string) => {
    const quoteCount = quotes.split(">").length - 1;
    return `${bom}${quoteCount > 0 ? "> ".repeat(quoteCount) : indent}* [${OBJECT_REPLACEMENT}]`;
  });

  const lines = rewritten.split("\n");
  const kept: string[] = [];
  for (const line of lines) {
    if (NORMALIZED_TASK_LINE_RE.test(line)) {
      while (kept.length > 0 && BLANK_LINE_RE.test(kept[kept.length - 1] ?? "")) kept.pop();
    }
    kept.push(line);
  }
  const joined = kept.join("\n");
  let end = joined.length;
  while (end > 0 && joined.charCodeAt(end - 1) === 10) end--;
  return end === joined.length ? joined : `${joined.slice(0, end)}\n`;
}

/**
 * The file text with exactly one task state changed, when the change from
 * the baseline to the new serialisation is exactly that; undefined otherwise.
 * The marker patched must lie in the body: a task-shaped line in the front
 * matter or in the suffix is never the one the editor changed.
 */
export function mergeTaskStatusChange(baseline: string, next: string, fileText: string): string | undefined {
  const b = findTaskMarkers(baseline);
  const n = findTaskMarkers(next);
  const f = findTaskMarkers(fileText);
  if (n.length !== b.length || f.length !== b.length) return undefined;

  let changed = -1;
  for (let k = 0; k < b.length; k++) {
    if (b[k]?.status === n[k]?.status) continue;
    if (changed !== -1) return undefined;
    changed = k;
  }
  if (changed === -1) return undefined;

  if (
    maskTaskStatuses(baseline, b) !== maskTaskStatuses(next, n) &&
    normalizeTaskLines(baseline) !== normalizeTaskLines(next)
  ) {
    return undefined;
  }

  const target = f[changed];
  const status = n[changed]?.status;
  if (!target || status === undefined) return undefined;
  const envelope = splitNoteText(fileText);
  const bodyStart = envelope.prefix.length;
  const bodyEnd = fileText.length - envelope.suffix.length;
  if (target.index < bodyStart || target.index >= bodyEnd) return undefined;
  return fileText.slice(0, target.index) + status + fileText.slice(target.index + target.status.length);
}

/** The lines of a text as the patch counts them: a final line feed ends the last line. */
function linesOf(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (text.endsWith("\n")) lines.pop();
  return lines;
}

/** A hunk that only removes lines, with the baseline line before and the one after it as context. */
function anchorAround(hunk: StructuredPatchHunk, lines: readonly string[], lastLineOpen: boolean): StructuredPatchHunk {
  const before = hunk.oldStart - 1;
  const after = hunk.oldStart + hunk.oldLines;
  const hasBefore = before >= 1;
  const hasAfter = after <= lines.length && !(after === lines.length && lastLineOpen);
  return {
    oldStart: hasBefore ? before : hunk.oldStart,
    oldLines: hunk.oldLines + (hasBefore ? 1 : 0) + (hasAfter ? 1 : 0),
    newStart: hasBefore ? hunk.newStart - 1 : hunk.newStart,
    newLines: (hasBefore ? 1 : 0) + (hasAfter ? 1 : 0),
    lines: [...(hasBefore ? [` ${lines[before - 1] ?? ""}`] : []), ...hunk.lines, ...(hasAfter ? [` ${lines[after - 1] ?? ""}`] : [])],
  };
}

/**
 * Gives every hunk that only inserts lines the baseline line before it and
 * the one after it (when there are such lines) as context, so the insertion
 * applies only where its neighbours are found in the body. Hunks whose
 * context would then overlap are merged.
 */
function anchorInsertions(hunks: readonly StructuredPatchHunk[], baseline: string): StructuredPatchHunk[] {
  const lines = linesOf(baseline);
  const lastLineOpen = baseline !== "" && !baseline.endsWith("\n");
  const anchored = hunks.map((hunk): StructuredPatchHunk => {
    if (hunk.lines.some((line) => line.startsWith("\\"))) return hunk;
    // Blank lines removed alone are anchored too: any blank line would match them.
    if (hunk.lines.some((line) => line.startsWith("-") && !isBlankLine(line.slice(1)))) return hunk;
    if (hunk.lines.some((line) => line.startsWith("+")) && hunk.lines.some((line) => line.startsWith("-"))) return hunk;
    if (hunk.oldLines > 0) return anchorAround(hunk, lines, lastLineOpen);
    // With no removed lines, `oldStart` is the line the insertion goes before.
    const before = hunk.oldStart - 1;
    const after = hunk.oldStart;
    const hasBefore = before >= 1 && before <= lines.length;
    const hasAfter = after >= 1 && after <= lines.length && !(after === lines.length && lastLineOpen);
    return {
      oldStart: hasBefore ? before : hunk.oldStart,
      oldLines: (hasBefore ? 1 : 0) + (hasAfter ? 1 : 0),
      newStart: hasBefore ? hunk.newStart - 1 : hunk.newStart,
      newLines: hunk.newLines + (hasBefore ? 1 : 0) + (hasAfter ? 1 : 0),
      lines: [
        ...(hasBefore ? [` ${lines[before - 1] ?? ""}`] : []),
        ...hunk.lines,
        ...(hasAfter ? [` ${lines[after - 1] ?? ""}`] : []),
      ],
    };
  });

  const merged: StructuredPatchHunk[] = [];
  for (const hunk of anchored) {
    const previous = merged[merged.length - 1];
    const previousEnd = previous ? previous.oldStart + previous.oldLines : 0;
    const overlap = previous ? previousEnd - hunk.oldStart : 0;
    // Only context lines can overlap, and they are the same baseline lines
    // on both sides; anything else is left to fail as it stands.
    const contextOnly = hunk.lines.slice(0, overlap).every((line) => line.startsWith(" "));
    if (!previous || hunk.oldLines === 0 || overlap <= 0 || !contextOnly) {
      merged.push(hunk);
      continue;
    }
    merged[merged.length - 1] = {
      oldStart: previous.oldStart,
      oldLines: previous.oldLines + hunk.oldLines - overlap,
      newStart: previous.newStart,
      newLines: previous.newLines + hunk.newLines - overlap,
      lines: [...previous.lines, ...hunk.lines.slice(overlap)],
    };
  }
  return merged;
}

function isInsertOnly(hunk: StructuredPatchHunk): boolean {
  return hunk.oldLines === 0 && hunk.lines.every((line) => line.startsWith("+"));
}

function isBlankLine(line: string): boolean {
  return BLANK_LINE_RE.test(line);
}

const FENCE_LINE_RE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/**
 * Whether the lines end inside a fenced code block that was never closed.
 * Fences inside block quotes and deeply indented ones are not seen; this
 * only has to catch the body whose last line closes nothing although the
 * serialiser's same-looking line does.
 */
function endsInsideFence(lines: readonly string[]): boolean {
  let open: { char: string; length: number } | undefined;
  for (const line of lines) {
    const m = FENCE_LINE_RE.exec(line);
    const run = m?.[1];
    if (!m || !run) continue;
    const rest = m[2] ?? "";
    if (!open) {
      if (run[0] === "`" && rest.includes("`")) continue;
      open = { char: run[0] ?? "`", length: run.length };
    } else if (run[0] === open.char && run.length >= open.length && BLANK_LINE_RE.test(rest)) {
      open = undefined;
    }
  }
  return open !== undefined;
}

/**
 * Appends lines after the last line of the body that is not blank, which
 * must be the baseline's last line: text added at the end of the document
 * goes to the end of the body, never to an earlier line that looks the same,
 * and never into a code block the body leaves open.
 */
function appendAtEnd(body: string, added: readonly string[], baselineLines: readonly string[]): string | undefined {
  const lines = linesOf(body);
  while (lines.length > 0 && isBlankLine(lines[lines.length - 1] ?? "")) lines.pop();
  const last = baselineLines[baselineLines.length - 1];
  if (last !== undefined && lines[lines.length - 1] !== last) return undefined;
  // The body holds what the serialiser writes as nothing: no place is certain after it.
  if (last === undefined && lines.length > 0) return undefined;
  if (endsInsideFence(lines)) return undefined;
  return [...lines, ...added].join("\n") + "\n";
}

/** Pairs (baseline index, body index), increasing in both, of the longest chain by body index. */
function longestIncreasing(pairs: ReadonlyArray<readonly [number, number]>): Array<readonly [number, number]> {
  const tails: number[] = [];
  const previous = new Int32Array(pairs.length).fill(-1);
  for (let i = 0; i < pairs.length; i++) {
    const value = pairs[i]?.[1] ?? 0;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if ((pairs[tails[mid] ?? 0]?.[1] ?? 0) < value) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) previous[i] = tails[lo - 1] ?? -1;
    tails[lo] = i;
  }
  const chain: Array<readonly [number, number]> = [];
  for (let i = tails[tails.length - 1] ?? -1; i !== -1; i = previous[i] ?? -1) {
    const pair = pairs[i];
    if (pair) chain.push(pair);
  }
  return chain.reverse();
}

/** Lengths of the runs of equal lines at the start and at the end of two texts (not overlapping). */
function equalEnds(baseline: readonly string[], body: readonly string[]): { head: number; tail: number } {
  let head = 0;
  while (head < baseline.length && head < body.length && baseline[head] === body[head]) head++;
  let tail = 0;
  while (
    tail < baseline.length - head &&
    tail < body.length - head &&
    baseline[baseline.length - 1 - tail] === body[body.length - 1 - tail]
  ) {
    tail++;
  }
  return { head, tail };
}

/**
 * The lines that certainly stand for each other: the equal leading and
 * trailing lines, and between them the longest chain in order of lines that
 * are not blank and occur exactly once in each text.
 */
function exactLinePairs(
  baseline: readonly string[],
  body: readonly string[],
): { aligned: Int32Array; head: number; tail: number; anchors: Array<readonly [number, number]> } {
  const aligned = new Int32Array(baseline.length).fill(-1);
  const { head, tail } = equalEnds(baseline, body);
  for (let i = 0; i < head; i++) aligned[i] = i;
  for (let t = 1; t <= tail; t++) aligned[baseline.length - t] = body.length - t;
  const baselineEnd = baseline.length - tail;
  const bodyEnd = body.length - tail;

  const seen = new Map<string, { baseline: number; body: number; at: number; bodyAt: number }>();
  for (let i = head; i < baselineEnd; i++) {
    const line = baseline[i] ?? "";
    const entry = seen.get(line);
    if (entry) entry.baseline++;
    else seen.set(line, { baseline: 1, body: 0, at: i, bodyAt: -1 });
  }
  for (let j = head; j < bodyEnd; j++) {
    const entry = seen.get(body[j] ?? "");
    if (!entry) continue;
    entry.body++;
    entry.bodyAt = j;
  }
  const unique: Array<readonly [number, number]> = [];
  for (const [line, entry] of seen) {
    if (entry.baseline === 1 && entry.body === 1 && !isBlankLine(line)) unique.push([entry.at, entry.bodyAt]);
  }
  unique.sort((x, y) => x[0] - y[0]);
  const anchors = longestIncreasing(unique);
  for (const [i, j] of anchors) aligned[i] = j;
  return { aligned, head, tail, anchors };
}

/**
 * Which body line stands for each baseline line (-1 for none), in linear
 * time: the exact pairs, and between them the non-blank lines of both in
 * their order. Blank lines are where the serialiser and the file differ
 * most, so they are left unpaired.
 */
function alignLines(baseline: readonly string[], body: readonly string[]): Int32Array {
  const { aligned, head, tail, anchors } = exactLinePairs(baseline, body);
  let fromBaseline = head;
  let fromBody = head;
  const pairGap = (toBaseline: number, toBody: number) => {
    let j = fromBody;
    for (let i = fromBaseline; i < toBaseline; i++) {
      if (isBlankLine(baseline[i] ?? "")) continue;
      while (j < toBody && isBlankLine(body[j] ?? "")) j++;
      if (j >= toBody) break;
      aligned[i] = j++;
    }
  };
  for (const [i, j] of anchors) {
    pairGap(i, j);
    fromBaseline = i + 1;
    fromBody = j + 1;
  }
  pairGap(baseline.length - tail, body.length - tail);
  return aligned;
}

/**
 * Maps a 1-based baseline line number to the body line that stands for it
 * (`aligned`, from `alignLines`), or, for a baseline line without one, the
 * line as far after the nearest paired line before it.
 */
function bodyLineLocator(aligned: Int32Array): (line: number) => number {
  return (line) => {
    for (let p = Math.min(line - 1, aligned.length - 1); p >= 0; p--) {
      const at = aligned[p] ?? -1;
      if (at !== -1) return at + (line - 1 - p) + 1;
    }
    return line;
  };
}

const TAG_END = "\u0000";

/** Whether the lines stand in the text, as whole lines, more than once. */
function repeatedLines(text: string, lines: readonly string[]): boolean {
  const framed = `\n${text}\n`;
  const part = `\n${lines.join("\n")}\n`;
  const at = framed.indexOf(part);
  return at !== -1 && framed.indexOf(part, at + 1) !== -1;
}

/**
 * The hunk with each old line (context or removed) prefixed by the index of
 * its baseline line, or by -1 when the old lines stand only once in the
 * baseline, so the line comparison knows which line it is placing. Added
 * lines are written as they are and keep no prefix.
 */
function tagOldLines(hunk: StructuredPatchHunk, baseline: string): StructuredPatchHunk {
  const old = hunk.lines.filter((line) => line.startsWith(" ") || line.startsWith("-")).map((line) => line.slice(1));
  const repeated = old.length > 0 && repeatedLines(baseline, old);
  let index = hunk.oldStart - 1;
  const lines = hunk.lines.map((line) => {
    if (!line.startsWith(" ") && !line.startsWith("-")) return line;
    return `${line[0]}${repeated ? index++ : -1}${TAG_END}${line.slice(1)}`;
  });
  return { ...hunk, lines };
}

function untag(content: string): { index: number; text: string } {
  const end = content.indexOf(TAG_END);
  return { index: Number(content.slice(0, end)), text: content.slice(end + 1) };
}

/**
 * The body with the line changes from `baseline` to `next` applied, or
 * undefined when a hunk finds no place in it.
 *
 * Each hunk starts its search at the body line that corresponds to its
 * baseline line, so that of two equal lines the one the editor changed is
 * found, not the one nearer the baseline's line number. Lines inserted
 * between others need their neighbours next to them in the body; lines
 * inserted at the start or the end of the baseline go to the start or the
 * end of the body, and only when the baseline's first or last line is found
 * there.
 */
export function patchEditedBody(baseline: string, next: string, body: string): string | undefined {
  if (baseline === next) return body;
  const exact = patchLines(baseline, next, body, false);
  if (exact !== undefined || body.length > LOOSE_LIMIT || body.includes(LOOSE_END)) return exact;
  // Lines the file indents or ends otherwise than the serialiser, where that means nothing to
  // their reading (a continuation line further in, a space at a line's end), are found by their
  // text; such a patch is kept only when the result reads as the new serialisation.
  const loose = patchLines(baseline, next, body, true);
  return loose !== undefined && readsAsNext(baseline, next, body, loose) === true ? loose : undefined;
}

const LOOSE_END = "\u0001";

// The reader shows U+0000 as U+FFFD, as CommonMark asks of it; nothing else inside a line reads
// otherwise than the note writes it (spaces at a line's edges aside). One character stands for
// one, so a line the note wrote and the line the reader gives of it keep their offsets.
const NUL = "\u0000";
const NUL_RE = /\u0000/g;
const SHOWN_NUL = "\uFFFD";

/** Whether a text of the note and a text of the serialisation stand for each other as the reader reads them. */
function readsSame(own: string, shown: string): boolean {
  return own === shown || (own.length === shown.length && own.replace(NUL_RE, SHOWN_NUL) === shown.replace(NUL_RE, SHOWN_NUL));
}

/**
 * `edited`, the new text of what the note wrote as `own` and the reader
 * showed as `was` (`readsSame`), with the note's own characters where the
 * edit left them: the start and the end `was` and `edited` share.
 */
function withOwnCharacters(own: string, was: string, edited: string): string {
  if (own === was && !was.includes(NUL)) return edited;
  const shorter = Math.min(was.length, edited.length);
  // Compared as read: the serialiser may give a character as the note wrote it or as the reader shows it.
  const same = (a: number, b: number) => a === b || ((a === 0 || a === 0xfffd) && (b === 0 || b === 0xfffd));
  let head = 0;
  while (head < shorter && same(was.charCodeAt(head), edited.charCodeAt(head))) head++;
  let tail = 0;
  while (tail < shorter - head && same(was.charCodeAt(was.length - 1 - tail), edited.charCodeAt(edited.length - 1 - tail))) tail++;
  return own.slice(0, head) + edited.slice(head, edited.length - tail) + own.slice(own.length - tail);
}

/**
 * Up to which body length a patch placed by lines written with other
 * spaces is tried: it is read again whole, as the rewrite of the blocks it
 * spares reads the whole texts, and beyond this the two would cost the
 * person typing twice what the rewrite alone costs.
 */
const LOOSE_LIMIT = 128_000;
// The lead is the line's indentation with any quote markers in it and the marker of a list item
// or a heading that follows: the file may space those otherwise (a tab where the serialiser
// writes a space).
const EDGE_SPACE_RE = /^((?:[ \t]*>)*[ \t]*(?:(?:[-+*]|[0-9]{1,9}[.)]|#{1,6})[ \t]+)?)([\s\S]*?)([ \t]*)$/;

/** A line's leading spaces, tabs and quote markers, the rest, and its trailing spaces and tabs. */
function edges(line: string): { lead: string; text: string; trail: string } {
  const m = EDGE_SPACE_RE.exec(line);
  return { lead: m?.[1] ?? "", text: m?.[2] ?? line, trail: m?.[3] ?? "" };
}

/**
 * Whether a body line stands for a line of the patch but for the spaces at
 * its edges, between its quote markers and after its block marker, or for
 * quote markers the body leaves out (a lazy continuation line of a quoted
 * paragraph).
 */
function looselyEqual(bodyLine: string, patchLine: string): boolean {
  const x = edges(bodyLine);
  const y = edges(patchLine);
  if (!readsSame(x.text, y.text)) return false;
  const bodyLead = x.lead.replace(/[ \t]/g, "");
  const patchLead = y.lead.replace(/[ \t]/g, "");
  const bodyQuotes = /^>*/.exec(bodyLead)?.[0] ?? "";
  const patchQuotes = /^>*/.exec(patchLead)?.[0] ?? "";
  return patchQuotes.startsWith(bodyQuotes) && markerShape(bodyLead.slice(bodyQuotes.length)) === markerShape(patchLead.slice(patchQuotes.length));
}

/**
 * A block marker with an ordered item's number left out: a note numbers
 * its items as it likes ("1." on every one, say) where the serialiser
 * counts them, and only a list's first number is read. A patch matched so
 * is kept only where the whole reads as the new serialisation.
 */
function markerShape(marker: string): string {
  return marker.replace(/^[0-9]{1,9}(?=[.)]$)/, "0");
}

/**
 * The new line for a changed line that the body writes with other spaces
 * at its edges than the baseline: the body's spaces where the new line has
 * the baseline's; undefined where it has other ones, which the body's
 * layout cannot be known to take.
 */
function withBodyEdges(removed: string, found: string, added: string): string | undefined {
  if (found === removed) return withOwnCharacters(found, removed, added);
  const was = edges(removed);
  const has = edges(found);
  if (!added.startsWith(was.lead) || added.length < was.lead.length + was.trail.length) return undefined;
  // Spaces the new line ends with itself (a pasted line as the note wrote it) are its own.
  const ownTrail = !added.endsWith(was.trail) || edges(added).trail !== was.trail;
  const text = added.slice(was.lead.length, ownTrail ? added.length : added.length - was.trail.length);
  return has.lead + withOwnCharacters(has.text, was.text, text) + (ownTrail ? "" : has.trail);
}

/**
 * The line patch from `baseline` to `next` applied to the body. With
 * `loose`, an old line also matches a body line that differs from it only
 * in the spaces and tabs at its edges, and a changed line takes the body's
 * edges (`withBodyEdges`).
 */
function patchLines(baseline: string, next: string, body: string, loose: boolean): string | undefined {
  const patch: StructuredPatch = structuredPatch(
    PATCH_FILE_NAME,
    PATCH_FILE_NAME,
    baseline,
    next,
    undefined,
    undefined,
    { context: 0 },
  );
  const baselineLines = linesOf(baseline);
  const bodyLines = linesOf(body);
  const hunks = [...patch.hunks];
  // Lines the note writes with characters the reader shows otherwise are matched as read, and
  // the changed ones keep those characters where the edit left them (`withFoundEdges`).
  const asRead = loose || (body.includes(NUL) && !body.includes(LOOSE_END));
  const first = hunks[0];
  if (first && isInsertOnly(first) && first.oldStart <= 1 && baselineLines.length > 0) {
    // Searched for from the first line on, its anchor is found at the first
    // line that is not blank when it is there at all.
    const firstLine = bodyLines.find((line) => !isBlankLine(line));
    const baselineFirst = baselineLines[0] ?? "";
    const trim = (line: string) => (loose ? line.trim() : line);
    if (firstLine === undefined || !(asRead ? readsSame(trim(firstLine), trim(baselineFirst)) : firstLine === baselineFirst)) {
      return undefined;
    }
  }
  const last = hunks[hunks.length - 1];
  const atEnd = last !== undefined && isInsertOnly(last) && last.oldStart > baselineLines.length;
  if (atEnd) hunks.pop();

  let result: string | false | undefined = body;
  if (hunks.length > 0) {
    const aligned = alignLines(baselineLines, bodyLines);
    const locate = bodyLineLocator(aligned);
    // Which baseline line each body line stands for, -1 for none.
    const standsFor = new Int32Array(bodyLines.length).fill(-1);
    aligned.forEach((j, i) => {
      if (j !== -1) standsFor[j] = i;
    });
    let placed = anchorInsertions(hunks, baseline).map((hunk) => {
      const tagged = tagOldLines(hunk, baseline);
      return hunk.oldLines === 0 ? tagged : { ...tagged, oldStart: locate(hunk.oldStart) };
    });
    // Loosely, every line of the patch carries its number, so that the body line each old line
    // matched is known once the patch applied (the last try of a hunk is the one that applied).
    const found = new Map<number, string>();
    let count = 0;
    if (asRead) {
      const numbered = (line: string) => `${line[0] ?? " "}${count++}${LOOSE_END}${line.slice(1)}`;
      placed = placed.map((hunk) => ({ ...hunk, lines: hunk.lines.map(numbered) }));
    }
    // Old lines that stand more than once in the baseline match a body line
    // only when it stands for no other baseline line: of two equal blocks,
    // the change goes to the one the editor changed or nowhere.
    const compareLine = (lineNumber: number, line: string | undefined, _operation: string, content: string) => {
      const cut = asRead ? content.indexOf(LOOSE_END) : -1;
      const { index, text } = untag(content.slice(cut + 1));
      const standing = index === -1 ? -1 : (standsFor[lineNumber - 1] ?? -1);
      if (standing !== -1 && standing !== index) return false;
      if (line === text) {
        if (asRead) found.set(Number(content.slice(0, cut)), line);
        return true;
      }
      if (!asRead || line === undefined || isBlankLine(text)) return false;
      if (!(loose ? looselyEqual(line, text) : readsSame(line, text))) return false;
      found.set(Number(content.slice(0, cut)), line);
      return true;
    };
    try {
      result = applyPatch(body, { ...patch, hunks: placed }, { compareLine });
    } catch {
      // A patch the library cannot read is a patch that does not apply.
      return undefined;
    }
    if (result !== false && asRead) result = withFoundEdges(result, placed, found);
  }
  if (result === false || result === undefined) return undefined;
  if (!atEnd || !last) return result;
  const appended = appendAtEnd(result, last.lines.map((line) => line.slice(1)), baselineLines);
  // Like the rest of the patch, the end keeps the body's final line feed, or its lack of one.
  const endsWithBreak = result === "" ? next.endsWith("\n") : result.endsWith("\n");
  return appended === undefined || endsWithBreak ? appended : appended.slice(0, -1);
}

/**
 * The patched text with each added line given the edges of the body line
 * it replaces (the k-th added line of a hunk replaces its k-th removed
 * line, where the hunk adds as many lines as it removes) and the note's own
 * characters where the edit left them, and without the numbers the patch
 * carried. A hunk that adds more or fewer lines than it removes (a line
 * split or joined) keeps the note's characters where its removed lines
 * differ from the body's only as read. Undefined where an added line
 * cannot take the body's edges.
 */
function withFoundEdges(
  patched: string,
  hunks: readonly StructuredPatchHunk[],
  found: ReadonlyMap<number, string>,
): string | undefined {
  const replacement = new Map<number, string>();
  const numbered = (line: string) => {
    const cut = line.indexOf(LOOSE_END);
    return { at: Number(line.slice(1, cut)), content: line.slice(cut + 1) };
  };
  for (const hunk of hunks) {
    const removed = hunk.lines.filter((line) => line.startsWith("-")).map(numbered);
    const added = hunk.lines.filter((line) => line.startsWith("+")).map(numbered);
    if (removed.length !== added.length && removed.length > 0 && added.length > 0) {
      const was = removed.map((line) => untag(line.content).text).join("\n");
      const own = removed.map((line) => found.get(line.at) ?? LOOSE_END).join("\n");
      if (readsSame(own, was)) {
        const lines = withOwnCharacters(own, was, added.map((line) => line.content).join("\n")).split("\n");
        added.forEach((line, k) => replacement.set(line.at, lines[k] ?? LOOSE_END));
        continue;
      }
    }
    added.forEach((line, k) => {
      const old = removed.length === added.length ? removed[k] : undefined;
      const body = old ? found.get(old.at) : undefined;
      const text = old && body !== undefined ? withBodyEdges(untag(old.content).text, body, line.content) : line.content;
      replacement.set(line.at, text ?? LOOSE_END);
    });
  }
  const lines = patched.split("\n").map((line) => {
    const cut = line.indexOf(LOOSE_END);
    return cut === -1 ? line : (replacement.get(Number(line.slice(0, cut))) ?? LOOSE_END);
  });
  return lines.some((line) => line === LOOSE_END) ? undefined : lines.join("\n");
}

const CHUNK = 1024;

/** A stretch of whole lines: [start, end) offsets, end at a line feed or the end of the text. */
interface LineStretch {
  readonly start: number;
  readonly end: number;
}

/**
 * The lines of the baseline and of the new serialisation that differ, with
 * one unchanged line of context on each side, found from the equal start and
 * end of the two texts; undefined when the stretch reaches the start or the
 * end of either text, where the patch has rules of its own.
 */
function changedStretch(baseline: string, next: string): { before: LineStretch; after: LineStretch } | undefined {
  const shorter = Math.min(baseline.length, next.length);
  // Compared a stretch at a time: comparing strings is the engine's own
  // loop, much faster than one character at a time in script.
  let head = 0;
  while (head + CHUNK <= shorter && baseline.slice(head, head + CHUNK) === next.slice(head, head + CHUNK)) head += CHUNK;
  while (head < shorter && baseline.charCodeAt(head) === next.charCodeAt(head)) head++;
  let tail = 0;
  const endsEqual = (from: number, to: number) =>
    baseline.slice(baseline.length - to, baseline.length - from) === next.slice(next.length - to, next.length - from);
  while (tail + CHUNK <= shorter - head && endsEqual(tail, tail + CHUNK)) tail += CHUNK;
  while (
    tail < shorter - head &&
    baseline.charCodeAt(baseline.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)
  ) {
    tail++;
  }
  // The line holding the first difference, and the line before it as context.
  // (lastIndexOf takes a negative start as 0, which would find a line feed there.)
  const lineStart = head === 0 ? 0 : baseline.lastIndexOf("\n", head - 1) + 1;
  if (lineStart === 0) return undefined;
  const start = lineStart < 2 ? 0 : baseline.lastIndexOf("\n", lineStart - 2) + 1;
  // The line holding the last difference, and the line after it, in each text.
  const endOf = (text: string): number | undefined => {
    const lastChanged = Math.max(text.length - tail, lineStart);
    const lineEnd = text.indexOf("\n", lastChanged === lineStart ? lineStart : lastChanged - 1);
    if (lineEnd === -1) return undefined;
    const contextEnd = text.indexOf("\n", lineEnd + 1);
    return contextEnd === -1 ? undefined : contextEnd;
  };
  const beforeEnd = endOf(baseline);
  const afterEnd = endOf(next);
  if (beforeEnd === undefined || afterEnd === undefined) return undefined;
  // Both texts share everything after their stretch.
  if (baseline.length - beforeEnd !== next.length - afterEnd) return undefined;
  return { before: { start, end: beforeEnd }, after: { start, end: afterEnd } };
}

/** Whether two texts hold the same task markers with the same states. */
function sameTaskStates(a: string, b: string): boolean {
  const x = findTaskMarkers(a);
  const y = findTaskMarkers(b);
  return x.length === y.length && x.every((marker, k) => marker.status === y[k]?.status);
}

/** Where `part` stands in `text` when it stands there exactly once; -1 otherwise. */
function onlyPlace(text: string, part: string): number {
  const at = text.indexOf(part);
  return at === -1 || text.indexOf(part, at + 1) !== -1 ? -1 : at;
}

/**
 * The new body for a change inside the body, looking only at the lines that
 * changed: when the body holds the baseline's text either up to those lines
 * or from them on, the line patch puts the change exactly there (the equal
 * part pairs line by line); so it does when the changed lines with their
 * context stand once in the baseline and once in the body, wherever else
 * the file is written otherwise (a note's tables are rarely padded as the
 * serialiser pads them).
 * When no task state changed, that is the whole rule. Undefined whenever the
 * full rule has to decide.
 */
function patchChangedLines(state: WriteBackState, next: string): string | undefined {
  const stretch = changedStretch(state.baseline, next);
  if (!stretch) return undefined;
  const { baseline } = state;
  const removed = baseline.slice(stretch.before.start, stretch.before.end);
  const added = next.slice(stretch.after.start, stretch.after.end);
  if (!sameTaskStates(removed, added)) return undefined;
  const body = state.envelope.body;
  const fromEnd = baseline.length - stretch.before.end;
  const at = body.startsWith(baseline.slice(0, stretch.before.start))
    ? stretch.before.start
    : body.endsWith(baseline.slice(stretch.before.end))
      ? body.length - fromEnd - removed.length
      : // Placed by its one place in the body only when it stands once in the
        // baseline too: of two equal blocks, the one written as the serialiser
        // writes it need not be the one the editor changed.
        onlyPlace(baseline, removed) === -1
        ? -1
        : onlyPlace(body, removed);
  if (at < 0 || (at > 0 && body.charCodeAt(at - 1) !== 10)) return undefined;
  const own = body.slice(at, at + removed.length);
  if (!readsSame(own, removed)) return undefined;
  return body.slice(0, at) + withOwnCharacters(own, removed, added) + body.slice(at + removed.length);
}

/** The line patch from one text to the other, without context. */
function changedHunks(baseline: string, next: string): StructuredPatchHunk[] {
  return structuredPatch(PATCH_FILE_NAME, PATCH_FILE_NAME, baseline, next, undefined, undefined, { context: 0 }).hunks;
}

/**
 * Whether the change from one text to the other adds or removes a blank
 * line, or more lines than it changes: blocks come or go (blocks the note
 * writes on consecutive lines come and go without blank lines).
 */
function changesBlankLines(hunks: readonly StructuredPatchHunk[]): boolean {
  return hunks.some(
    (hunk) =>
      hunk.oldLines !== hunk.newLines ||
      hunk.lines.some((line) => (line[0] === "-" || line[0] === "+") && isBlankLine(line.slice(1))),
  );
}

/** A line's quote markers, indentation and list or heading marker, before its text. */
const LINE_OPENING_RE = /^(?:[ \t]*>)*[ \t]*(?:[-+*]|[0-9]{1,9}[.)]|#{1,6})?/;

/**
 * Whether the change from one text to the other opens a line otherwise (a
 * list item or quote lifted into a paragraph, a paragraph put in one): the
 * block the line stands in changes, and the lines the note wrote right
 * beside it may read otherwise now ("foo" over the note's "---" is a
 * heading, where "- foo" was not). Typing inside a line never does.
 */
function changesLineOpenings(hunks: readonly StructuredPatchHunk[]): boolean {
  return hunks.some((hunk) => {
    const removed = hunk.lines.filter((line) => line[0] === "-").map((line) => line.slice(1));
    const added = hunk.lines.filter((line) => line[0] === "+").map((line) => line.slice(1));
    return removed.some((line, k) => LINE_OPENING_RE.exec(line)?.[0] !== LINE_OPENING_RE.exec(added[k] ?? "")?.[0]);
  });
}

/**
 * The patched body, when the patch applies and, for a change that adds or
 * removes blank lines (a block added, removed, split or joined) or opens a
 * line otherwise, the body reads as the new serialisation (`readsAsNext`).
 * Read only then: reading the whole note costs more than the patch.
 */
function placedPatch(baseline: string, next: string, body: string): string | undefined {
  return readsAsPlaced(baseline, next, body, patchEditedBody(baseline, next, body));
}

/**
 * Up to which body length a patch that adds or removes blocks is read
 * again: reading costs about 2 ms per KB, four texts at a time, and the
 * write-back runs while the person types.
 */
const REREAD_LIMIT = 32_000;

function readsAsPlaced(baseline: string, next: string, body: string, patched: string | undefined): string | undefined {
  // A body written as the serialisation itself (every line of it new: a paste into an empty note) reads as it.
  if (patched === undefined || patched === body || patched === next || body.length > REREAD_LIMIT) return patched;
  const hunks = changedHunks(baseline, next);
  if (!changesBlankLines(hunks) && !changesLineOpenings(hunks)) return patched;
  if (readsAsNext(baseline, next, body, patched) === false) return undefined;
  return spacedAsEdited(baseline, next, body, patched);
}

/** `withEditedGaps`, where it reads as the new serialisation, for a body short enough to read again. */
function spacedAsEdited(baseline: string, next: string, body: string, written: string): string {
  if (body.length > REREAD_LIMIT || !changesBlankLines(changedHunks(baseline, next))) return written;
  const spaced = withEditedGaps(baseline, next, body, written);
  return spaced !== written && readsAsNext(baseline, next, body, spaced) === true ? spaced : written;
}

/** The lines of a stretch cut into its lines that are not blank and the runs of blank lines around them. */
function shapeOf(lines: readonly string[], start: number, end: number): { texts: string[]; runs: string[][] } {
  const texts: string[] = [];
  const runs: string[][] = [[]];
  for (let i = start; i < end; i++) {
    const line = lines[i] ?? "";
    if (isBlankLine(line)) runs[runs.length - 1]?.push(line);
    else {
      texts.push(line);
      runs.push([]);
    }
  }
  return { texts, runs };
}

/**
 * Where two texts' lines differ: the stretches of each, in turn, widened
 * over the blank lines beside them, so that each starts and ends at a line
 * that is not blank or at an end of the text; stretches only blank lines
 * apart are one.
 */
function changedStretches(a: readonly string[], b: readonly string[]): Array<{ a: [number, number]; b: [number, number] }> {
  const stretches: Array<{ a: [number, number]; b: [number, number] }> = [];
  let at = 0;
  let bt = 0;
  for (const part of diffArrays(a as string[], b as string[])) {
    const count = part.value.length;
    if (!part.added && !part.removed) {
      at += count;
      bt += count;
      continue;
    }
    const last = stretches[stretches.length - 1];
    const aEnd = part.removed ? at + count : at;
    const bEnd = part.added ? bt + count : bt;
    if (last && a.slice(last.a[1], at).every(isBlankLine)) {
      last.a[1] = aEnd;
      last.b[1] = bEnd;
    } else {
      stretches.push({ a: [at, aEnd], b: [bt, bEnd] });
    }
    at = aEnd;
    bt = bEnd;
  }
  for (const stretch of stretches) {
    while (stretch.a[0] > 0 && isBlankLine(a[stretch.a[0] - 1] ?? "")) {
      stretch.a[0]--;
      stretch.b[0]--;
    }
    while (stretch.a[1] < a.length && isBlankLine(a[stretch.a[1]] ?? "")) {
      stretch.a[1]++;
      stretch.b[1]++;
    }
  }
  return stretches;
}

/**
 * The patched body with the runs of blank lines at the edges of each edit
 * as the edit leaves them. The line patch carries the change of a run's
 * length over to the body's run there, which is right where the note
 * spaces its blocks otherwise than the serialiser and the edit did not
 * respace them; but where the edit brings a run of its own (blocks pasted
 * with the blank lines the note had between them, or blocks cut, which
 * join the runs on both sides of them), the body's run and the edit's
 * would add up. So each run at an edge of the changed lines keeps the
 * body's lines only when the edit leaves the serialiser's run there as
 * long as it was; otherwise it is the new serialisation's run.
 * Everything else is left to the patch, and so is every edit whose changed
 * lines, but for blank ones, are not the new serialisation's.
 */
function withEditedGaps(baseline: string, next: string, body: string, patched: string): string {
  const bodyLines = linesOf(body);
  const patchedLines = linesOf(patched);
  const baselineLines = linesOf(baseline);
  const nextLines = linesOf(next);
  const inBody = changedStretches(bodyLines, patchedLines);
  const inBaseline = changedStretches(baselineLines, nextLines);
  if (inBody.length !== inBaseline.length) return patched;
  const spaced = [...patchedLines];
  for (let s = inBody.length - 1; s >= 0; s--) {
    const here = inBody[s];
    const there = inBaseline[s];
    if (!here || !there) return patched;
    const was = shapeOf(bodyLines, ...here.a);
    const written = shapeOf(patchedLines, ...here.b);
    const old = shapeOf(baselineLines, ...there.a);
    const wanted = shapeOf(nextLines, ...there.b);
    if (written.texts.length !== wanted.texts.length || written.texts.some((line, k) => line !== wanted.texts[k])) return patched;
    // Stretches of blank lines alone stand for each other only between the same lines.
    const sameEdges = patchedLines[here.b[0] - 1] === nextLines[there.b[0] - 1] && patchedLines[here.b[1]] === nextLines[there.b[1]];
    if (wanted.texts.length === 0 && !sameEdges) return patched;
    const last = wanted.runs.length - 1;
    // Blank lines at an end of the body stand between no blocks: those of an edited end are the edit's.
    const first = here.b[0] === 0 ? -1 : 0;
    const end = here.b[1] === patchedLines.length ? -1 : last;
    const runs = wanted.runs.map((run, k) => {
      // A run of the body goes to one edge only: the first, when the edit falls inside it.
      const edge = k === first ? 0 : k === end && was.runs.length > 1 ? old.runs.length - 1 : -1;
      const bodyEdge = k === 0 ? 0 : was.runs.length - 1;
      return edge !== -1 && run.length === old.runs[edge]?.length ? (was.runs[bodyEdge] ?? run) : run;
    });
    const lines = runs.flatMap((run, k) => (k < wanted.texts.length ? [...run, wanted.texts[k] ?? ""] : run));
    spaced.splice(here.b[0], here.b[1] - here.b[0], ...lines);
  }
  return spaced.join("\n") + (patched.endsWith("\n") || (patched === "" && spaced.length > 0) ? "\n" : "");
}

/**
 * The envelope of a text written back into `previous`: the text cut anew,
 * but with the definitions after the body where the editor has them. Those
 * the note kept after its body stay there while the text still ends with
 * them, also once no reference of the body uses them (its last one
 * deleted) and a new cut would take them into the body, which the editor
 * shows without them; and definitions the editor shows in the body stay
 * in it when a reference written into the body would cut them off.
 */
export function envelopeAfter(previous: NoteEnvelope, fileText: string): NoteEnvelope {
  const split = splitNoteText(fileText);
  const { prefix, suffix } = previous;
  // An emptied body leaves only line breaks after the front matter, which a new cut takes into the prefix.
  const samePrefix = split.prefix === prefix || (fileText.startsWith(prefix) && BLANK_LINES_RE.test(split.prefix.slice(prefix.length)));
  if (split.suffix === suffix || !samePrefix || !fileText.endsWith(suffix)) return split;
  const body = fileText.slice(prefix.length, fileText.length - suffix.length);
  return { ...split, prefix, body: body.includes("\r\n") ? body.replace(/\r\n/g, "\n") : body, suffix };
}

const BLANK_LINES_RE = /^(?:\r?\n)*$/;

/**
 * The body as the line patch and the reader count its lines. A note whose
 * every line ends in a carriage return alone (an old Mac text) reads as
 * lines to the editor, whose serialisation is LF text: its line breaks
 * are taken as LF for the patch and given back as CR after it.
 */
function patchableBody(body: string): { readonly body: string; readonly crOnly: boolean } {
  const crOnly = body.includes("\r") && !body.includes("\n");
  return { body: crOnly ? body.replace(/\r/g, "\n") : body, crOnly };
}

/** Length of the run of line feeds that ends the text. */
function finalLineFeeds(text: string): number {
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
  return text.length - end;
}

/**
 * The state after `body` (LF text, from the patch of `from`, the body as
 * patched) was written back. The body goes into its envelope, which ends
 * the text with one line break, or with none before the definitions kept
 * after it (their own blank line leads them); the blank lines that ended
 * the body, before the note's end or before those definitions, are kept
 * as long as the edit left them, since no edit reached them.
 */
function writtenBack(state: WriteBackState, next: string, from: { body: string; crOnly: boolean }, body: string): WriteBackState {
  const { envelope } = state;
  const own = from.crOnly ? body.replace(/\n/g, "\r") : body;
  let fileText = joinNoteText(envelope, own);
  const kept = finalLineFeeds(from.body);
  const { suffix } = envelope;
  const joined = suffix === "" ? 1 : 0;
  if (!from.crOnly && kept > joined && finalLineFeeds(body) === kept && body.trim() !== "" && fileText.endsWith(suffix)) {
    const end = fileText.length - suffix.length;
    fileText = fileText.slice(0, end) + eolOf(envelope.lineEnding).repeat(kept - joined) + suffix;
  }
  return { fileText, envelope: envelopeAfter(envelope, fileText), baseline: next };
}

/**
 * The write-back rule: the new state after the editor reported `next`.
 * With `edited` (which of `next`'s blocks the person edited, as against
 * pasted), a block written anew keeps the file's text around its edit.
 */
export function writeBackSerialization(state: WriteBackState, next: string, edited?: EditedBlocks): WriteBackState {
  return asSerialised(next, writeBackTarget(state, withPlainEdgeSpaces(state.baseline, next, edited), edited));
}

/**
 * The state written for `next` as for the text the file is to hold where
 * that differs from it (`withPlainEdgeSpaces`), with `next` as its
 * baseline: the editor compares its serialisations with the baseline.
 */
function asSerialised(next: string, written: WriteBackState): WriteBackState {
  return written.baseline === next ? written : { ...written, baseline: next };
}

function writeBackTarget(state: WriteBackState, next: string, edited?: EditedBlocks): WriteBackState {
  if (next === state.baseline) return state;
  const from = patchableBody(state.envelope.body);
  // The body is the baseline itself (the editor wrote its edits onto the note's own text): the
  // change lands as it is, wherever it is, with no line of the whole note compared for it. The
  // blank lines at the body's ends are the rule's own to decide.
  if (!from.crOnly && from.body === state.baseline && !next.startsWith("\n") && finalLineFeeds(next) === finalLineFeeds(from.body)) {
    return writtenBack(state, next, from, next);
  }
  // Typing inside the body: only the changed lines are looked at.
  const lineState = from.crOnly ? { ...state, envelope: { ...state.envelope, body: from.body } } : state;
  const quick = readsAsPlaced(state.baseline, next, from.body, patchChangedLines(lineState, next));
  if (quick !== undefined) return writtenBack(state, next, from, quick);
  return wholeTextsTarget(state, next, edited);
}

/**
 * The write-back rule worked out on the whole texts every time; it gives
 * what `writeBackSerialization` gives, more slowly on long notes.
 */
export function writeBackWholeTexts(state: WriteBackState, next: string, edited?: EditedBlocks): WriteBackState {
  return asSerialised(next, wholeTextsTarget(state, withPlainEdgeSpaces(state.baseline, next, edited), edited));
}

function wholeTextsTarget(state: WriteBackState, next: string, edited?: EditedBlocks): WriteBackState {
  const merged = mergeTaskStatusChange(state.baseline, next, state.fileText);
  if (merged !== undefined) return { fileText: merged, envelope: envelopeAfter(state.envelope, merged), baseline: next };
  if (next === state.baseline) return state;
  const from = patchableBody(state.envelope.body);
  const body =
    placedPatch(state.baseline, next, from.body) ??
    spacedAsEdited(state.baseline, next, from.body, rewriteChangedBlocks(state.baseline, next, from.body, edited));
  return writtenBack(state, next, from, body);
}
