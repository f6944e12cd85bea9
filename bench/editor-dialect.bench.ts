// @vitest-environment jsdom
/**
 * The Markdown dialect on the real editor kit: parsing and serialising
 * notes of 10 KB, 150 KB and 1 MB (every block new to the serialiser),
 * opening a note (envelope, parse, and the baseline serialisation the
 * write-back starts from), the write-back of one keystroke in a 150 KB note
 * that was opened before (serialise, patch, rebuild; the typed block is new
 * to the serialiser, the others are not), and the unsupported-syntax test
 * on 1 MB of unclosed openers. Prints figures, asserts nothing.
 * Run: npx vitest bench --run bench/editor-dialect.bench.ts
 *
 * With EDITOR_PROFILE=1 it also prints the top self-time entries of a CPU
 * profile of opening the 1 MB note and of the 150 KB keystroke.
 */

import { Session } from "node:inspector/promises";
import { remarkCtx, remarkStringifyOptionsCtx, schemaCtx } from "@milkdown/kit/core";
import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { bench, describe } from "vitest";
import { splitNoteText } from "../web/model/envelope";
import { benchNote } from "./editor-notes";
import { createBlockSerializer } from "../web/editor/blockserializer";
import { hasUnsupportedSyntax, unsupportedPatterns } from "../web/editor/opaque";
import { withPlainTypeTables } from "../web/editor/transformers";
import { createDialectPipeline, edited, positionOfText } from "../web/editor/testkit";
import { writeBackSerialization, writeBackWholeTexts, type WriteBackState } from "../web/editor/writeback";
import { joinNoteText } from "../web/model/envelope";

const KB = 1024;
// Few runs of the slow cases: the figures matter, not their last digit.
const SLOW = { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 };
const QUICK = { iterations: 10, time: 0, warmupIterations: 2, warmupTime: 0 };
const ONCE = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };

const pipeline = await createDialectPipeline();
const notes = { "10 KB": benchNote(10 * KB), "150 KB": benchNote(150 * KB), "1 MB": benchNote(1024 * KB) };
const bodies = Object.fromEntries(Object.entries(notes).map(([k, v]) => [k, splitNoteText(v).body]));
const docs = Object.fromEntries(Object.entries(bodies).map(([k, v]) => [k, pipeline.parse(v)]));

/** A serialiser as the editor makes one, with nothing kept yet: it writes every block anew. */
function freshSerializer(): (doc: ProseNode) => string {
  const ctx = pipeline.editor.ctx;
  return createBlockSerializer(withPlainTypeTables(ctx.get(schemaCtx)), ctx.get(remarkCtx), ctx.get(remarkStringifyOptionsCtx));
}

function opened(fileText: string): { doc: ProseNode; state: WriteBackState } {
  const envelope = splitNoteText(fileText);
  const doc = pipeline.parse(envelope.body);
  return { doc, state: { fileText, envelope, baseline: pipeline.serialize(doc) } };
}

// One keystroke in the middle of the opened 150 KB note: a letter typed
// into a paragraph. Each run takes another of these documents, so the typed
// block is always new to the serialiser, as it is in the editor.
const { doc: keystrokeDoc, state: keystrokeState } = opened(notes["150 KB"]);
const typedAt = positionOfText(keystrokeDoc, "paragraph 100 ") ?? 1;
const typedDocs = [..."abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"].map((letter) =>
  edited(keystrokeDoc, (tr) => tr.insert(typedAt, pipeline.schema.text(letter))),
);
let typed = 0;
const nextTypedDoc = (): ProseNode => typedDocs[typed++ % typedDocs.length]!;

const nextSerialisation = pipeline.serialize(nextTypedDoc());

const openers = "<a ".repeat(Math.ceil((1024 * KB) / 3));

describe("parse through the dialect", () => {
  for (const [name, body] of Object.entries(bodies)) bench(name, () => void pipeline.parse(body), SLOW);
});

describe("serialise", () => {
  for (const [name, doc] of Object.entries(docs)) bench(name, () => void freshSerializer()(doc), SLOW);
});

describe("open a note (envelope, parse, baseline serialisation)", () => {
  for (const [name, text] of Object.entries(notes)) bench(name, () => void opened(text), SLOW);
});

describe("write-back of one keystroke in a 150 KB note", () => {
  bench("serialise, patch, rebuild", () => {
    void writeBackSerialization(keystrokeState, pipeline.serialize(nextTypedDoc()));
  }, QUICK);
  bench("serialise only", () => void pipeline.serialize(nextTypedDoc()), QUICK);
  bench("patch and rebuild only", () => void writeBackSerialization(keystrokeState, nextSerialisation), QUICK);
  bench("the same on whole texts", () => void writeBackWholeTexts(keystrokeState, nextSerialisation), QUICK);
  bench("envelope split and join alone", () => void splitNoteText(joinNoteText(keystrokeState.envelope, keystrokeState.envelope.body)), QUICK);
});

describe("unsupported syntax in 1 MB of unclosed '<a' openers", () => {
  bench("hasUnsupportedSyntax", () => void hasUnsupportedSyntax(openers), SLOW);
  // The plain pattern, on a tenth of the text: it is quadratic.
  const tenth = openers.slice(0, openers.length / 10);
  bench("plain pattern on 100 KB", () => void unsupportedPatterns[0]?.test(tenth), ONCE);
});

// Notes nested too deep or with lines too long for the reader (once minutes each), and an outline
// (once the square of its length), beside plain prose of the same length.
const hostile: Record<string, string> = {
  "one-line list 10,000 levels deep": "- ".repeat(10_000) + "x\n",
  "indented list 2,000 levels deep": Array.from({ length: 2000 }, (_, i) => "  ".repeat(i) + "- a").join("\n") + "\n",
  "10,000 quote markers": ">".repeat(10_000) + " x\n",
  "1 MB single line": "word *and* [more](u) ".repeat((1024 * KB) / 21) + "\n",
  "outline of 12,000 items (200 KB)": "- a\n  - b\n    - c\n".repeat(4000),
};
describe("hostile shapes, parsed through the dialect, beside plain prose of the same length", () => {
  for (const [name, body] of Object.entries(hostile)) {
    bench(name, () => void pipeline.parse(body), ONCE);
    const plain = splitNoteText(benchNote(Math.min(body.length, 1024 * KB))).body;
    bench(`plain prose of ${Math.round(plain.length / KB)} KB`, () => void pipeline.parse(plain), ONCE);
  }
});

if (process.env.EDITOR_PROFILE) {
  const session = new Session();
  session.connect();
  const profile = async (name: string, run: () => void) => {
    await session.post("Profiler.enable");
    await session.post("Profiler.setSamplingInterval", { interval: 100 });
    await session.post("Profiler.start");
    run();
    const { profile: result } = await session.post("Profiler.stop");
    const self = new Map<string, number>();
    const interval = (result.endTime - result.startTime) / Math.max(1, result.samples?.length ?? 1);
    const byId = new Map(result.nodes.map((node) => [node.id, node]));
    for (const id of result.samples ?? []) {
      const node = byId.get(id);
      if (!node) continue;
      const { functionName, url, lineNumber } = node.callFrame;
      const key = `${functionName || "(anonymous)"} ${url.replace(/^.*node_modules\//, "")}:${lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + interval);
    }
    const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12);
    console.log(`\nprofile of ${name} (self time, ms):`);
    for (const [key, us] of top) console.log(`  ${(us / 1000).toFixed(1).padStart(8)}  ${key}`);
  };
  await profile("opening the 1 MB note", () => void opened(notes["1 MB"]));
  await profile("30 keystrokes in the 150 KB note", () => {
    for (let k = 0; k < 30; k++) void writeBackSerialization(keystrokeState, pipeline.serialize(nextTypedDoc()));
  });
}
