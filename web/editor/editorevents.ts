/**
 * The editor's DOM events turned into host callbacks: a date chip or a note
 * link's Edit button opens a host dialog (recorded as an edit session the
 * dialog commits later), a note link, an ordinary link, a tag, an image or
 * an attachment asks the host to open something; a link to a heading of
 * the note itself goes there.
 */

import type { EditorView } from "@milkdown/kit/prose/view";
import { parseWikiLink, resolveWikiLink } from "../model/links";
import type { NoteIndexEntry } from "../model/noteindex";
import { parseTemporalSource } from "../model/temporal";
import type { AttachmentActivation, ImageActivation } from "./images";
import { linkActivationForHref, type LinkActivation } from "./linkactivation";
import type { DateTokenEdit, TransientEditSession, WikiLinkEdit } from "./sessions";

export interface EditorEventHandlers {
  /** The editor view while the engine exists. */
  view(): EditorView | undefined;
  noteIndex(): readonly NoteIndexEntry[];
  /** Goes to the heading of the note a link's fragment names, drawn or not: the caret at its start. */
  revealFragment(fragment: string): void;
  /** Records a session; whether it was recorded (only while the editor is mounted). */
  recordSession(session: TransientEditSession): boolean;
  onDateTokenEdit?(edit: DateTokenEdit): void;
  onLinkActivate?(activation: LinkActivation): void;
  onWikiLinkEdit?(edit: WikiLinkEdit): void;
  onTagActivate?(tag: string): void;
  onImageActivate?(activation: ImageActivation): void;
  onAttachmentActivate?(activation: AttachmentActivation): void;
}

function detailOf(event: Event): Record<string, unknown> {
  const detail: unknown = (event as CustomEvent).detail;
  return typeof detail === "object" && detail !== null ? (detail as Record<string, unknown>) : {};
}

function textField(detail: Record<string, unknown>, name: string): string | undefined {
  const value = detail[name];
  return typeof value === "string" ? value : undefined;
}

/** Document position of an atom's element, or undefined when the view does not know it. */
function positionOf(view: EditorView, element: Element): number | undefined {
  try {
    return view.posAtDOM(element, 0);
  } catch {
    return undefined;
  }
}

/** How far the pointer may move between press and release for a click on a link to open it, in CSS pixels. */
const DRAG_DISTANCE_PX = 4;

/** Attaches the listeners to the root; gives the remover. */
export function attachEditorEvents(root: HTMLElement, handlers: EditorEventHandlers): () => void {
  const onTemporal = (event: Event) => {
    const source = textField(detailOf(event), "source");
    const view = handlers.view();
    if (source === undefined || !(event.target instanceof Element) || !view) return;
    const token = parseTemporalSource(source);
    const pos = token && positionOf(view, event.target);
    if (!token || pos === undefined) return;
    const edit: DateTokenEdit = { id: crypto.randomUUID(), kind: token.kind, value: token.value, source: token.source };
    handlers.recordSession({ id: edit.id, kind: "date-token", pos, source: token.source, payload: edit, stale: false });
    handlers.onDateTokenEdit?.(edit);
  };

  const onWikiActivate = (event: Event) => {
    const source = textField(detailOf(event), "source");
    if (source === undefined) return;
    const link = parseWikiLink(source);
    if (!link) return;
    const resolution = resolveWikiLink(link, handlers.noteIndex());
    let sessionId: string | undefined;
    const view = handlers.view();
    const element = event.target instanceof Element ? event.target.closest("[data-tarnel-wiki-link]") : null;
    if (resolution.state === "unresolved" && element && view) {
      const pos = positionOf(view, element);
      const id = crypto.randomUUID();
      if (pos !== undefined && handlers.recordSession({ id, kind: "create-link", pos, source: link.source, stale: false })) {
        sessionId = id;
      }
    }
    handlers.onLinkActivate?.(
      sessionId === undefined
        ? { kind: "wiki", source, link, resolution }
        : { kind: "wiki", source, link, resolution, sessionId },
    );
  };

  // Where the last press was, to tell a click from a drag that ends on the same link.
  let pressedAt: { readonly x: number; readonly y: number } | undefined;
  const onPress = (event: MouseEvent) => {
    pressedAt = { x: event.clientX, y: event.clientY };
  };

  const onClick = (event: MouseEvent) => {
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!anchor || !root.contains(anchor)) return;
    event.preventDefault();
    // A press, a drag and a release on the link that selected some of its
    // text is a selection being made (to retype the text, say), not a wish to
    // follow it. A click that did not move may still leave a selection: the
    // kit selects the whole block on Ctrl+click, the way links are opened.
    const moved = pressedAt !== undefined && Math.abs(event.clientX - pressedAt.x) + Math.abs(event.clientY - pressedAt.y) > DRAG_DISTANCE_PX;
    if (moved && root.ownerDocument.getSelection()?.isCollapsed === false) return;
    const href = anchor.getAttribute("href") ?? "";
    // A place in this very note (a README's table of contents): no address
    // to hand to the system, whether or not the note has such a heading.
    if (href.startsWith("#")) {
      handlers.revealFragment(href.slice(1));
      return;
    }
    const activation = linkActivationForHref(href, handlers.noteIndex());
    if (activation) handlers.onLinkActivate?.(activation);
  };

  const onWikiEdit = (event: Event) => {
    const source = textField(detailOf(event), "source");
    const view = handlers.view();
    const element = event.target instanceof Element ? event.target.closest("[data-tarnel-wiki-link]") : null;
    if (source === undefined || !element || !view) return;
    const link = parseWikiLink(source);
    const pos = link && positionOf(view, element);
    if (!link || pos === undefined) return;
    const edit: WikiLinkEdit = {
      id: crypto.randomUUID(),
      source: link.source,
      target: link.target,
      ...(link.label !== undefined ? { label: link.label } : {}),
    };
    handlers.recordSession({ id: edit.id, kind: "wiki-edit", pos, source: link.source, payload: edit, stale: false });
    handlers.onWikiLinkEdit?.(edit);
  };

  const onTag = (event: Event) => {
    const tag = textField(detailOf(event), "tag");
    if (tag) handlers.onTagActivate?.(tag);
  };

  const onImage = (event: Event) => {
    const detail = detailOf(event);
    if (textField(detail, "source") !== undefined && textField(detail, "path") !== undefined) {
      handlers.onImageActivate?.(detail as unknown as ImageActivation);
    }
  };

  const onAttachment = (event: Event) => {
    const detail = detailOf(event);
    if (textField(detail, "source") !== undefined && textField(detail, "path") !== undefined) {
      handlers.onAttachmentActivate?.(detail as unknown as AttachmentActivation);
    }
  };

  const listeners: Array<[string, (event: Event) => void]> = [
    ["tarnel-temporal-activate", onTemporal],
    ["tarnel-wiki-activate", onWikiActivate],
    ["tarnel-wiki-edit", onWikiEdit],
    ["pointerdown", onPress as (event: Event) => void],
    ["click", onClick as (event: Event) => void],
    ["tarnel-tag-activate", onTag],
    ["tarnel-image-activate", onImage],
    ["tarnel-attachment-activate", onAttachment],
  ];
  for (const [name, listener] of listeners) root.addEventListener(name, listener);
  return () => {
    for (const [name, listener] of listeners) root.removeEventListener(name, listener);
  };
}
