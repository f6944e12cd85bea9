/**
 * What the app does when a link in the open note is activated: a note link
 * opens its note (revealing the heading it names), asks which note when it
 * matches several, and offers to create the note when it matches none; an
 * outside address goes to the system's opener, after a question when the
 * editor says one is due. The link text comes from a file, so the address
 * is checked here again before anything is handed on.
 */
import { isOpenableUrl, type LinkActivation } from "../../editor/linkactivation";
import type { CreateNoteRequest } from "../../editor/datesuggestions";
import type { NoteIndexEntry } from "../../model";
import { messageOf } from "../../platform/errors";

export interface LinkActivationHandlers {
  /** The web view's confirmation box. */
  confirm(message: string): boolean;
  /** The system's default handler for an address. */
  openUrl(url: string): Promise<void>;
  /** Opens the library note of an index entry; whether it is now the open note (false when none exists). */
  openIndexedNote(entry: NoteIndexEntry): Promise<boolean>;
  revealHeading(heading: string): void;
  showNoteChooser(entries: readonly NoteIndexEntry[], heading: string | undefined): void;
  /** Creates the note behind an unresolved link; without it such links do nothing. */
  createLinkedNote?: (request: CreateNoteRequest) => Promise<void>;
  setActionError(message: string): void;
}

export function createLinkActivation(handlers: LinkActivationHandlers): (activation: LinkActivation) => Promise<void> {
  return async (activation) => {
    if (activation.kind === "external") {
      const { url } = activation;
      if (!isOpenableUrl(url)) return;
      if (activation.requiresConfirmation && !handlers.confirm(`Open ${url}?`)) return;
      try {
        await handlers.openUrl(url);
      } catch (error) {
        handlers.setActionError(messageOf(error));
      }
      return;
    }
    const { link, resolution } = activation;
    switch (resolution.state) {
      case "resolved":
        if ((await handlers.openIndexedNote(resolution.entry)) && link.heading !== undefined) {
          handlers.revealHeading(link.heading);
        }
        return;
      case "ambiguous":
        handlers.showNoteChooser(resolution.entries, link.heading);
        return;
      case "unresolved": {
        const { createLinkedNote } = handlers;
        if (activation.sessionId === undefined || !createLinkedNote) return;
        if (!handlers.confirm(`Create \u201c${link.noteTarget}\u201d?`)) return;
        await createLinkedNote({ name: link.noteTarget, sessionId: activation.sessionId });
        return;
      }
    }
  };
}
