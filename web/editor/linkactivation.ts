/**
 * What activating a link in the editor asks of the host: open a note
 * (a note link, or an ordinary link to a Markdown file) or open an address
 * outside the app. Only the classification lives here; the host decides how
 * to confirm and open.
 */

import { parseWikiLink, resolveWikiLink, type WikiLink, type WikiLinkResolution } from "../model/links";
import type { NoteIndexEntry, NoteLookup } from "../model/noteindex";

/** A link the user activated, as the host receives it. */
export type LinkActivation =
  | {
      readonly kind: "wiki";
      /** The note link's Markdown source, or the href of a link to a Markdown file. */
      readonly source: string;
      readonly link: WikiLink;
      readonly resolution: WikiLinkResolution;
      /** Set when the link is unresolved and a create-link session was recorded for it. */
      readonly sessionId?: string;
    }
  | {
      readonly kind: "external";
      /** The address to open. */
      readonly url: string;
      /** The host must ask the user before opening it. */
      readonly requiresConfirmation: boolean;
    };

const SCHEME_RE = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const MARKDOWN_FILE_RE = /\.md(?:#.*)?$/is;
const OPENED_WITHOUT_CONFIRMATION = new Set(["http", "https", "mailto"]);
// Addresses that run code or carry a whole document: a system opener would
// hand them to a browser, where they act with whatever the user has open.
const NEVER_OPENED = new Set(["javascript", "data", "vbscript"]);

/**
 * The scheme a URL parser would see: it ignores leading and trailing C0
 * controls and spaces and drops tabs and line breaks anywhere, so
 * "java\tscript:" is a javascript address to it.
 */
function effectiveScheme(href: string): string | undefined {
  // The URL parser's own set of ignored characters.
  const cleaned = href.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "").replace(/[\t\n\r]/g, "");
  return SCHEME_RE.exec(cleaned)?.[1]?.toLowerCase();
}

/** Whether an address may ever be handed to the system's opener. */
export function isOpenableUrl(url: string): boolean {
  const scheme = effectiveScheme(url);
  return scheme === undefined || !NEVER_OPENED.has(scheme);
}

function decodedOrAsIs(href: string): string {
  try {
    return decodeURIComponent(href);
  } catch {
    return href;
  }
}

/**
 * The activation for an ordinary link's href, or undefined when nothing may
 * be opened: an empty href, a link to a Markdown file that is no valid note
 * link, or an address that runs code. A scheme-relative "//host/path" is opened over
 * https, never as a path on this computer.
 */
export function linkActivationForHref(
  href: string,
  index: readonly NoteIndexEntry[] | NoteLookup,
): LinkActivation | undefined {
  // An empty address names the page itself (the kit writes one for a link it refused).
  if (href.trim() === "" || !isOpenableUrl(href)) return undefined;
  const scheme = SCHEME_RE.exec(href)?.[1];
  if (scheme !== undefined) {
    return { kind: "external", url: href, requiresConfirmation: !OPENED_WITHOUT_CONFIRMATION.has(scheme.toLowerCase()) };
  }
  if (MARKDOWN_FILE_RE.test(href)) {
    const link = parseWikiLink(`[[${decodedOrAsIs(href)}]]`);
    if (!link) return undefined;
    return { kind: "wiki", source: href, link, resolution: resolveWikiLink(link, index) };
  }
  if (href.startsWith("//")) return { kind: "external", url: `https:${href}`, requiresConfirmation: false };
  return { kind: "external", url: href, requiresConfirmation: true };
}
