/**
 * Transient edit sessions: edits of the visual editor that a host dialog
 * finishes later (a date shortcut's final form, a date chip's new value, a
 * note link's new target, the link to a note still being created). Each
 * session remembers where its node or text is, moved with every later
 * change and marked stale once its place is deleted; a commit checks that
 * the place still holds what it held and applies the change in one step.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin, PluginKey, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { DateShortcutMode } from "../model/dateshortcuts";
import { parseWikiLink } from "../model/links";
import { parseTemporalSource, type TemporalToken } from "../model/temporal";
import { trimWhitespace } from "../model/text";
import type { DateShortcutConversion } from "./datesuggestions";

export type TransientSessionKind = "date-conversion" | "create-link" | "date-token" | "wiki-edit";

/** What the date popup inserted for a shortcut, to be rewritten in the mode the user settles on. */
export interface DateConversionPayload {
  readonly conversion: DateShortcutConversion;
  /** The exact text inserted, with the trailing space when one was added; the token text for a chip. */
  readonly inserted: string;
  /** The document size of what was inserted (a chip counts 1). */
  readonly rangeSize: number;
}

/** A date chip the user is editing in a host dialog. */
export interface DateTokenEdit {
  readonly id: string;
  readonly kind: TemporalToken["kind"];
  /** The text between the parentheses. */
  readonly value: string;
  /** The whole token text. */
  readonly source: string;
}

/** A note link the user is editing in a host dialog. */
export interface WikiLinkEdit {
  readonly id: string;
  /** The whole link text with its brackets. */
  readonly source: string;
  readonly target: string;
  readonly label?: string;
}

export interface TransientEditSession {
  readonly id: string;
  readonly kind: TransientSessionKind;
  /** Document position of the edited node or text, mapped through every later change. */
  readonly pos: number;
  /** The node's Markdown source when the session was recorded. */
  readonly source?: string;
  readonly payload?: DateConversionPayload | DateTokenEdit | WikiLinkEdit;
  /** Set once a change deleted what began at the position; never cleared. */
  readonly stale: boolean;
}

export interface EditorCommitResult {
  readonly state: "success" | "stale" | "invalid" | "unmounted";
  readonly reason?: string;
}

export type TransientSessions = ReadonlyMap<string, TransientEditSession>;

type SessionMeta = { readonly type: "register"; readonly session: TransientEditSession } | { readonly type: "remove"; readonly id: string };

export const transientSessionsKey = new PluginKey<TransientSessions>("tarnel-transient-editor-sessions");

export const INVALID_DATE_REASON = "Enter a valid date and time.";
export const INVALID_NOTE_TARGET_REASON = "Enter a valid note target.";

const OBJECT_REPLACEMENT = "\uFFFC";

function mapSessions(sessions: TransientSessions, tr: Transaction): TransientSessions {
  const meta = tr.getMeta(transientSessionsKey) as SessionMeta | undefined;
  if (!tr.docChanged && !meta) return sessions;
  const next = new Map<string, TransientEditSession>();
  for (const [id, session] of sessions) {
    if (!tr.docChanged) {
      next.set(id, session);
      continue;
    }
    // Text typed exactly at the position goes before the node, not into it.
    const mapped = tr.mapping.mapResult(session.pos, 1);
    next.set(id, { ...session, pos: mapped.pos, stale: session.stale || mapped.deletedAfter });
  }
  if (meta?.type === "register") next.set(meta.session.id, meta.session);
  else if (meta?.type === "remove") next.delete(meta.id);
  return next;
}

/** The plugin holding the sessions by id. */
export function transientSessionsPlugin(): Plugin<TransientSessions> {
  return new Plugin<TransientSessions>({
    key: transientSessionsKey,
    state: {
      init: () => new Map(),
      apply: (tr, sessions) => mapSessions(sessions, tr),
    },
  });
}

/** The session with that id when it has that kind. */
export function getTransientSession(
  state: EditorState,
  id: string,
  kind: TransientSessionKind,
): TransientEditSession | undefined {
  const session = transientSessionsKey.getState(state)?.get(id);
  return session?.kind === kind ? session : undefined;
}

/** Records a session (replacing one with the same id) in a change that touches nothing else. */
export function registerTransientSession(view: EditorView, session: TransientEditSession): void {
  view.dispatch(view.state.tr.setMeta(transientSessionsKey, { type: "register", session } satisfies SessionMeta));
}

export function removeTransientSession(view: EditorView, id: string): void {
  view.dispatch(view.state.tr.setMeta(transientSessionsKey, { type: "remove", id } satisfies SessionMeta));
}

/** The change's own session removed with it, so a commit is one step of the history. */
function withSessionRemoved(tr: Transaction, id: string): Transaction {
  return tr.setMeta(transientSessionsKey, { type: "remove", id } satisfies SessionMeta);
}

const STALE: EditorCommitResult = { state: "stale" };
const UNMOUNTED: EditorCommitResult = { state: "unmounted" };
const SUCCESS: EditorCommitResult = { state: "success" };

function nodeHolds(doc: ProseNode, pos: number, typeName: string, source: string | undefined): ProseNode | undefined {
  if (pos < 0 || pos >= doc.content.size) return undefined;
  const node = doc.nodeAt(pos);
  return node?.type.name === typeName && node.attrs.source === source ? node : undefined;
}

function isDateConversionPayload(payload: TransientEditSession["payload"]): payload is DateConversionPayload {
  return payload !== undefined && "conversion" in payload;
}

function isDateTokenEdit(payload: TransientEditSession["payload"]): payload is DateTokenEdit {
  return payload !== undefined && "kind" in payload && "value" in payload;
}

/**
 * Rewrites an inserted date shortcut in the mode the user chose: the chip
 * for "formatted", the plain date for "plain", what was typed for "off".
 * `view` is undefined while the editor is not mounted.
 */
export function resolveDateShortcutConversion(
  view: EditorView | undefined,
  id: string,
  mode: DateShortcutMode,
): EditorCommitResult {
  if (!view) return UNMOUNTED;
  const { state } = view;
  const session = getTransientSession(state, id, "date-conversion");
  const payload = session?.payload;
  if (!session || session.stale || !isDateConversionPayload(payload)) return STALE;
  const { conversion, inserted, rangeSize } = payload;
  const from = session.pos;
  const to = from + rangeSize;
  const trailing = inserted.endsWith(" ") ? " " : "";
  const chip = nodeHolds(state.doc, from, "tarnel_temporal", conversion.formatted) !== undefined;
  if (!chip) {
    if (to > state.doc.content.size || state.doc.textBetween(from, to, "\n", OBJECT_REPLACEMENT) !== inserted) return STALE;
  }

  if (mode === "formatted") {
    if (chip) {
      removeTransientSession(view, id);
      return SUCCESS;
    }
    const token = parseTemporalSource(conversion.formatted);
    const temporal = state.schema.nodes.tarnel_temporal;
    if (!token || !temporal) return { state: "invalid" };
    const nodes = [temporal.create({ source: token.source, kind: token.kind, value: token.value })];
    if (trailing) nodes.push(state.schema.text(trailing));
    view.dispatch(withSessionRemoved(state.tr.replaceWith(from, to, nodes), id));
    return SUCCESS;
  }

  const text = (mode === "off" ? conversion.shortcut : conversion.plain) + trailing;
  view.dispatch(withSessionRemoved(state.tr.insertText(text, from, to), id));
  return SUCCESS;
}

/** Gives an edited date chip its new value, keeping its kind. */
export function commitDateTokenEdit(view: EditorView | undefined, id: string, value: string): EditorCommitResult {
  if (!view) return UNMOUNTED;
  const { state } = view;
  const session = getTransientSession(state, id, "date-token");
  const payload = session?.payload;
  if (!session || session.stale || !isDateTokenEdit(payload)) return STALE;
  const token = `@${payload.kind}(${value})`;
  if (!parseTemporalSource(token)) return { state: "invalid", reason: INVALID_DATE_REASON };
  const node = nodeHolds(state.doc, session.pos, "tarnel_temporal", session.source);
  if (!node) return STALE;
  const tr = state.tr.setNodeMarkup(session.pos, undefined, { ...node.attrs, source: token, value });
  view.dispatch(withSessionRemoved(tr, id));
  return SUCCESS;
}

/** Rewrites an edited note link with its new target and label (a blank label drops it). */
export function commitWikiLinkEdit(
  view: EditorView | undefined,
  id: string,
  target: string,
  label?: string,
): EditorCommitResult {
  if (!view) return UNMOUNTED;
  const trimmedLabel = trimWhitespace(label ?? "");
  const text = `[[${target}${trimmedLabel === "" ? "" : `|${trimmedLabel}`}]]`;
  if (!parseWikiLink(text)) return { state: "invalid", reason: INVALID_NOTE_TARGET_REASON };
  return replaceLinkSource(view, id, "wiki-edit", text);
}

/**
 * Points a link at the note created for it: the note part becomes the
 * created note's link text; heading, block and label stay.
 */
export function commitCreatedNoteLink(view: EditorView | undefined, id: string, target: string): EditorCommitResult {
  if (!view) return UNMOUNTED;
  const session = getTransientSession(view.state, id, "create-link");
  if (!session || session.stale || session.source === undefined) return STALE;
  const old = parseWikiLink(session.source);
  const note = trimWhitespace(target);
  if (!old || note === "") return { state: "invalid", reason: INVALID_NOTE_TARGET_REASON };
  const fragment = old.block !== undefined ? `#^${old.block}` : old.heading !== undefined ? `#${old.heading}` : "";
  const text = `[[${note}${fragment}${old.label !== undefined ? `|${old.label}` : ""}]]`;
  if (!parseWikiLink(text)) return { state: "invalid", reason: INVALID_NOTE_TARGET_REASON };
  return replaceLinkSource(view, id, "create-link", text);
}

function replaceLinkSource(view: EditorView, id: string, kind: TransientSessionKind, text: string): EditorCommitResult {
  const { state } = view;
  const session = getTransientSession(state, id, kind);
  if (!session || session.stale) return STALE;
  const node = nodeHolds(state.doc, session.pos, "tarnel_wiki_link", session.source);
  if (!node) return STALE;
  view.dispatch(withSessionRemoved(state.tr.setNodeMarkup(session.pos, undefined, { ...node.attrs, source: text }), id));
  return SUCCESS;
}

/** Drops a session whatever its kind; nothing while the editor is not mounted. */
export function cancelTransientSession(view: EditorView | undefined, id: string): void {
  if (view) removeTransientSession(view, id);
}
