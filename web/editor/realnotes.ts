/**
 * Real Markdown nobody here wrote, for tests and benchmarks of the
 * write-back: the READMEs, change logs and manuals that ship inside the
 * installed packages. The choice is deterministic (sorted paths, fixed
 * size bounds), so a run is reproducible on a given lock file. Node only.
 */

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { gunzipSync } from "node:zlib";

export interface RealNote {
  /** The path below node_modules. */
  readonly name: string;
  readonly text: string;
}

const MIN_BYTES = 1_500;
const MAX_BYTES = 80_000;
// Legal texts are prose without Markdown; they tell nothing about the writer.
const SKIPPED_NAME_RE = /^(?:licen[cs]e|copying|notice|authors|patents)/i;

const MARKDOWN_NAME_RE = /\.md$/i;
// The system's documentation folder ships most of its texts compressed.
const COMPRESSED_MARKDOWN_NAME_RE = /\.md(?:\.gz)?$/i;

function collect(dir: string, out: string[], nameRe: RegExp = MARKDOWN_NAME_RE): void {
  let entries;
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const entry of entries) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) collect(path, out, nameRe);
    else if (entry.isFile() && nameRe.test(entry.name) && !SKIPPED_NAME_RE.test(entry.name)) out.push(path);
  }
}

/**
 * Every Markdown file of the given package folder between 1.5 and 80 KB,
 * in path order, skipping copies of a text already taken (packages often
 * ship the same file twice).
 */
export function realMarkdownNotes(nodeModules: string): RealNote[] {
  return notesBelow(nodeModules, MARKDOWN_NAME_RE);
}

/**
 * The same from the system's documentation folder (/usr/share/doc), where
 * most texts are compressed; the bounds apply to the uncompressed text.
 * Empty where the folder is missing.
 */
export function systemDocNotes(folder = "/usr/share/doc"): RealNote[] {
  return notesBelow(folder, COMPRESSED_MARKDOWN_NAME_RE);
}

function readText(path: string): string | undefined {
  try {
    const bytes = readFileSync(path);
    return (path.endsWith(".gz") ? gunzipSync(bytes) : bytes).toString("utf8");
  } catch {
    return undefined;
  }
}

function notesBelow(folder: string, nameRe: RegExp): RealNote[] {
  const paths: string[] = [];
  collect(folder, paths, nameRe);
  paths.sort();
  const seen = new Set<string>();
  const notes: RealNote[] = [];
  for (const path of paths) {
    // Compressed texts are measured once read.
    if (!path.endsWith(".gz")) {
      const size = statSync(path).size;
      if (size < MIN_BYTES || size > MAX_BYTES) continue;
    }
    const text = readText(path);
    if (text === undefined) continue;
    const bytes = Buffer.byteLength(text);
    if (bytes < MIN_BYTES || bytes > MAX_BYTES) continue;
    if (seen.has(text)) continue;
    seen.add(text);
    notes.push({ name: relative(folder, path), text });
  }
  return notes;
}

/** A small seeded generator (mulberry32): the same seed gives the same edits. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** About `count` of `items` picked by `random`, in their order (every item equally likely). */
export function seededSample<T>(items: readonly T[], count: number, random: () => number): T[] {
  return items.filter((_, k) => random() < count / Math.max(1, items.length - k) && count-- > 0);
}

/**
 * A seeded outline: items of one list at the top with lists nested under
 * them, mixed markers in the nested lists, numbered lists with their own
 * first numbers, blank lines here and there (a loose list), code fenced in
 * items, lazy lines, tasks and quotes in items.
 */
export function generatedOutline(seed: number, items: number, options: { ordered?: boolean; loose?: boolean } = {}): string {
  const random = seededRandom(seed);
  const words = ["alpha", "beta", "gamma", "[[Linked note]]", "#tag", "`code`", "*emphasis*", "a longer run of words here", "@date(2024-05-01)"];
  const text = () =>
    Array.from({ length: 2 + Math.floor(random() * 6) }, () => words[Math.floor(random() * words.length)]).join(" ");
  const start = options.ordered ? Math.floor(random() * 20) : 0;
  const lines: string[] = [];
  for (let n = 0; n < items; n++) {
    const marker = options.ordered ? `${start + n}.` : "-";
    const indent = " ".repeat(marker.length + 1);
    lines.push(`${marker} ${random() < 0.1 ? "[ ] " : ""}${text()} ${n}`);
    const r = random();
    if (r < 0.05) lines.push(`lazy ${text()}`);
    else if (r < 0.1) lines.push(`${indent}\`\`\`js`, `${indent}const x = ${n};`, "", `${indent}more();`, `${indent}\`\`\``);
    else if (r < 0.13) lines.push(`${indent}> quoted ${text()}`);
    else if (r < 0.16) lines.push("", `${indent}A second paragraph ${text()}`);
    const nested = Math.floor(random() * 4);
    const nestedMarker = ["*", "+", "-", "1."][Math.floor(random() * 4)] ?? "*";
    for (let k = 0; k < nested; k++) {
      lines.push(`${indent}${nestedMarker === "1." ? `${k + 1}.` : nestedMarker} ${text()}`);
      if (random() < 0.3) lines.push(`${indent}    - deeper ${text()}`);
    }
    if (options.loose && random() < 0.2) lines.push("");
  }
  return `${lines.join("\n")}\n`;
}

/** A long quote of paragraphs, lists, code and quotes in it, some lines lazy. */
export function generatedQuote(seed: number, blocks: number, lazy = true): string {
  const random = seededRandom(seed);
  const lines: string[] = [];
  for (let n = 0; n < blocks; n++) {
    const r = random();
    if (r < 0.5) lines.push(`> Paragraph ${n} of the quote, with [[a link]] and more words`, lazy && random() < 0.2 ? "lazy line" : "> its second line");
    else if (r < 0.6) lines.push(`> - item ${n}`, "> - another");
    else if (r < 0.7) lines.push("> ```", `> code ${n}`, ">", "> ```");
    else if (r < 0.8) lines.push(`> ## Heading ${n}`);
    else if (r < 0.9) lines.push(`> > nested ${n}`);
    else lines.push(`>     indented code ${n}`);
    lines.push(">");
  }
  return `${lines.join("\n")}\n`;
}
