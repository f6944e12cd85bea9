/**
 * The note icon: the `icon` key of a note's front matter, a single emoji.
 *
 * Reading reports the icon's condition as a state. Writing is surgical: only
 * the icon's value or the icon's line changes, every other byte stays, and
 * whatever cannot be changed that way is refused. Every edit is read back
 * before it is returned, so a refusal is the worst outcome, never a note whose
 * front matter no longer reads as intended.
 */

import { isScalar, type Pair, type Scalar } from "yaml";

import {
  type FrontmatterYaml,
  joinFrontmatterBlock,
  opensFrontmatter,
  pairsWithKey,
  parseFrontmatterBlock,
  parseFrontmatterYaml,
  YAML_INDICATORS,
} from "./frontmatter";
import { eolOf, isBlank } from "./text";

/** A scalar value as the YAML core schema resolves it. */
export type FrontmatterScalarValue = string | number | boolean | null;

/** The condition of a note's icon. */
export type NoteIconState =
  /** No icon key, no front matter, or an empty one. */
  | { readonly state: "absent" }
  | { readonly state: "valid"; readonly icon: string }
  | { readonly state: "invalid-yaml"; readonly message: string }
  /** More than one icon key. */
  | { readonly state: "duplicate" }
  /** One icon key whose value is not a single emoji; `value` is missing for non-scalar values. */
  | { readonly state: "conflict"; readonly value?: FrontmatterScalarValue };

/** The outcome of `setNoteIcon`. */
export interface IconUpdateResult {
  readonly ok: boolean;
  /** The new note text; the unchanged text when `ok` is false. */
  readonly markdown: string;
  /** The state after the change, or the state that caused the refusal. */
  readonly icon: NoteIconState;
}

export const NO_CLOSING_DELIMITER_MESSAGE = "Frontmatter has no closing delimiter.";
export const FLOW_STYLE_MESSAGE = "Flow-style frontmatter cannot be updated surgically.";

const SINGLE_EMOJI_RE = new RegExp(
  "^(?:" +
    // A flag.
    "\\p{Regional_Indicator}{2}" +
    // A keycap.
    "|[0-9#*]\\uFE0F?\\u20E3" +
    // A tag sequence (subdivision flags).
    "|\\p{Extended_Pictographic}\\uFE0F?[\\u{E0020}-\\u{E007E}]+\\u{E007F}" +
    // Pictographs with optional presentation selector and skin tone, joined by ZWJ.
    "|\\p{Extended_Pictographic}\\uFE0F?\\p{Emoji_Modifier}?(?:\\u200D\\p{Extended_Pictographic}\\uFE0F?\\p{Emoji_Modifier}?)*" +
    ")$",
  "u",
);

/** Whether the whole text is exactly one emoji (flag, keycap, tag sequence or ZWJ sequence). */
export function isSingleEmoji(text: string): boolean {
  return SINGLE_EMOJI_RE.test(text);
}

interface IconField {
  readonly state: NoteIconState;
  readonly parsed?: FrontmatterYaml;
  /** The single icon pair, when there is exactly one. */
  readonly pair?: Pair<unknown, unknown>;
}

function scalarValue(value: unknown): FrontmatterScalarValue | undefined {
  if (!isScalar(value)) return undefined;
  const resolved = value.value;
  if (resolved === null || ["string", "number", "boolean"].includes(typeof resolved)) {
    return resolved as FrontmatterScalarValue;
  }
  return undefined;
}

function inspectIconField(content: string): IconField {
  const parsed = parseFrontmatterYaml(content);
  const pairs = parsed.state === "mapping" ? pairsWithKey(parsed.mapping, "icon") : [];
  const state = iconStateOf(parsed);
  return pairs.length === 1 ? { state, parsed, pair: pairs[0] } : { state, parsed };
}

function iconStateOfValue(value: unknown): NoteIconState {
  if (isScalar(value) && typeof value.value === "string" && isSingleEmoji(value.value)) {
    return { state: "valid", icon: value.value };
  }
  const resolved = scalarValue(value);
  return resolved === undefined ? { state: "conflict" } : { state: "conflict", value: resolved };
}

/** The icon state of an already parsed front-matter document (see `parseFrontmatterYaml`). */
export function iconStateOf(parsed: FrontmatterYaml): NoteIconState {
  if (parsed.state === "invalid") return { state: "invalid-yaml", message: parsed.message };
  if (parsed.state === "empty") return { state: "absent" };
  const pairs = pairsWithKey(parsed.mapping, "icon");
  if (pairs.length > 1) return { state: "duplicate" };
  return pairs[0] ? iconStateOfValue(pairs[0].value) : { state: "absent" };
}

/** The icon state of front-matter content (the YAML between the delimiter lines). */
export function readIconField(content: string): NoteIconState {
  return inspectIconField(content).state;
}

/** The icon state of a note. An opening "---" line that is never closed is "invalid-yaml". */
export function readNoteIcon(text: string): NoteIconState {
  const block = parseFrontmatterBlock(text);
  if (block.state === "absent") {
    return opensFrontmatter(text) ? { state: "invalid-yaml", message: NO_CLOSING_DELIMITER_MESSAGE } : { state: "absent" };
  }
  return readIconField(block.content);
}

/** The source text of a new icon value, written in the style of the value it replaces. */
export function quoteLikeScalar(icon: string, old: Scalar | undefined): string {
  if (old?.type === "QUOTE_SINGLE") return `'${icon.replace(/'/g, "''")}'`;
  if (old?.type === "PLAIN" && icon !== "" && !YAML_INDICATORS.includes(icon[0] ?? "")) return icon;
  return JSON.stringify(icon);
}

function refused(text: string, icon: NoteIconState): IconUpdateResult {
  return { ok: false, markdown: text, icon };
}

/**
 * Sets (an emoji) or removes (null or undefined) the note's icon, changing
 * nothing else. Refuses, returning the text unchanged, when the front matter
 * is invalid, has several icon keys, holds a value that is not an emoji, is
 * written in flow style, or when the edit would not read back as intended.
 */
export function setNoteIcon(text: string, icon: string | null | undefined): IconUpdateResult {
  const setting = icon !== null && icon !== undefined;
  if (setting && !isSingleEmoji(icon)) return refused(text, { state: "conflict", value: icon });
  const next = editIcon(text, setting ? icon : undefined);
  if (!next.ok || next.markdown === text) return next;

  // Read the edit back: a change that does not give exactly the intended
  // state is never handed out.
  const reread = readNoteIcon(next.markdown);
  const expected = setting ? reread.state === "valid" && reread.icon === icon : reread.state === "absent";
  if (expected) return next;
  const failure =
    reread.state === "invalid-yaml" || reread.state === "duplicate" || reread.state === "conflict"
      ? reread
      : readNoteIcon(text);
  return refused(text, failure);
}

function editIcon(text: string, icon: string | undefined): IconUpdateResult {
  const block = parseFrontmatterBlock(text);
  const eol = eolOf(block.lineEnding);

  if (block.state === "absent") {
    if (opensFrontmatter(text)) return refused(text, { state: "invalid-yaml", message: NO_CLOSING_DELIMITER_MESSAGE });
    if (icon === undefined) return { ok: true, markdown: text, icon: { state: "absent" } };
    return {
      ok: true,
      markdown: `${block.bom}---${eol}icon: ${JSON.stringify(icon)}${eol}---${eol}${block.body}`,
      icon: { state: "valid", icon },
    };
  }

  const field = inspectIconField(block.content);
  const state = field.state;
  if (state.state === "invalid-yaml" || state.state === "duplicate" || state.state === "conflict") {
    return refused(text, state);
  }

  if (state.state === "absent") {
    if (icon === undefined) return { ok: true, markdown: text, icon: state };
    if (field.parsed?.state === "mapping" && field.parsed.mapping.flow) {
      return refused(text, { state: "invalid-yaml", message: FLOW_STYLE_MESSAGE });
    }
    const content = `${block.content}icon: ${JSON.stringify(icon)}${eol}`;
    return { ok: true, markdown: joinFrontmatterBlock(block, content), icon: { state: "valid", icon } };
  }

  const value = field.pair?.value;
  const key = field.pair?.key;
  if (!isScalar(value) || !value.range || !isScalar(key) || !key.range) return refused(text, state);
  const content = block.content;
  const valueStart = value.range[0];
  const valueEnd = scalarTextEnd(content, value);

  if (icon !== undefined) {
    const replaced = content.slice(0, valueStart) + quoteLikeScalar(icon, value) + content.slice(valueEnd);
    return { ok: true, markdown: joinFrontmatterBlock(block, replaced), icon: { state: "valid", icon } };
  }

  const lineStart = content.lastIndexOf("\n", key.range[0] - 1) + 1;
  const lf = content.indexOf("\n", valueEnd);
  const lineEnd = lf === -1 ? content.length : lf + 1;
  const stretch = content.slice(lineStart, lineEnd).replace(/\r?\n$/, "");
  if (!/^[ \t]*icon[ \t]*:[^\r\n]*$/.test(stretch)) return refused(text, state);

  const rest = content.slice(0, lineStart) + content.slice(lineEnd);
  const markdown = isBlank(rest) ? block.bom + block.body : joinFrontmatterBlock(block, rest);
  return { ok: true, markdown, icon: { state: "absent" } };
}

/**
 * End of a scalar's own text in the content. For block scalars the reader's
 * range runs through the final line break and any trailing empty lines; those
 * are not the value's text and must stay when the value is replaced.
 */
function scalarTextEnd(content: string, value: Scalar): number {
  let end = value.range?.[1] ?? 0;
  if (value.type === "BLOCK_LITERAL" || value.type === "BLOCK_FOLDED") {
    const start = value.range?.[0] ?? 0;
    while (end > start && " \t\r\n".includes(content[end - 1] ?? "")) end--;
  }
  return end;
}
