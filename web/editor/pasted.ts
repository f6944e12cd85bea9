/**
 * The attributes of the dialect's nodes as read from HTML (pasted, dropped
 * or copied). A node's kept source goes into the file as it is, so from HTML
 * it is taken only when it reads back as the same kind of node with the same
 * value; otherwise the node is written from its other attributes, or, when
 * they say nothing usable, the element is left to the other rules and
 * becomes text. A remote image address must be http or https. (Literal
 * dollars and opaque blocks are checked beside their rules.)
 */

import { parseWikiLink } from "../model/links";
import { isValidTag } from "../model/tags";
import { parseTemporalSource } from "../model/temporal";

const REMOTE_RE = /^https?:\/\//i;

/** A temporal token's source, when it is exactly one valid token. */
export function pastedTemporalSource(source: string): { source: string } | false {
  return parseTemporalSource(source)?.source === source ? { source } : false;
}

/** A note link's source, when it is exactly one note link. */
export function pastedWikiLinkSource(source: string): { source: string } | false {
  return parseWikiLink(source)?.source === source ? { source } : false;
}

/** A tag from its source when that is one valid "#tag", else from its tag attribute. */
export function pastedTag(source: string, tag: string): { source: string; tag: string } | false {
  if (source.startsWith("#") && isValidTag(source) && (tag === "" || tag === source.slice(1))) {
    return { source, tag: source.slice(1) };
  }
  const rebuilt = `#${tag}`;
  return tag !== "" && isValidTag(rebuilt) ? { source: rebuilt, tag } : false;
}

function escapeBrackets(text: string): string {
  return text.replace(/[\\[\]]/g, "\\$&");
}

/** A link destination as written: bare when it needs nothing, in angle brackets when it has spaces. */
function destination(path: string): string | undefined {
  if (path === "" || /[\r\n<>]/.test(path)) return undefined;
  if (!/[\s()\\]/.test(path)) return path;
  return /[\\]/.test(path) ? undefined : `<${path}>`;
}

/** The source an image is written with when it comes from HTML. */
export function imageSourceFor(
  path: string,
  alt: string,
  width: number | null,
  isImagePath: (path: string) => boolean,
): string | undefined {
  // Only an embed has a width, and only an image path embeds as an image.
  if (width !== null && Number.isInteger(width) && width >= 0 && isImagePath(path) && !/[\]|\r\n]/.test(path)) {
    return `![[${path}|${width}]]`;
  }
  const target = destination(path);
  return target === undefined ? undefined : `![${escapeBrackets(alt)}](${target})`;
}

/** The source an attachment is written with when it comes from HTML. */
export function attachmentSourceFor(path: string, label: string): string | undefined {
  const target = destination(path);
  return target === undefined ? undefined : `[${escapeBrackets(label || path)}](${target})`;
}

export interface PastedImage {
  source: string;
  path: string;
  alt: string;
  width: number | null;
  remote: boolean;
}

/**
 * An image from its attributes: the kept source only when it is the very
 * text these attributes are written as, or the plain forms "![alt](path)"
 * and "![[path|width]]" that give them back; otherwise written from them.
 */
export function pastedImage(
  { source, path, alt, width, remote: remoteFlag }: PastedImage,
  isImagePath: (path: string) => boolean,
): PastedImage | false {
  const remote = remoteFlag && REMOTE_RE.test(path);
  const rebuilt = imageSourceFor(path, alt, width, isImagePath);
  if (rebuilt === undefined) return false;
  const plainImage = /^!\[([^\]\\]*)\]\(([^()\s<>\\]+)\)$/.exec(source);
  const plainEmbed = /^!\[\[([^\]|\r\n]+)(?:\|([0-9]+))?\]\]$/.exec(source);
  const same =
    source === rebuilt ||
    (plainImage !== null && width === null && plainImage[1] === alt && plainImage[2] === path) ||
    (plainEmbed !== null &&
      alt === "" &&
      plainEmbed[1] === path &&
      isImagePath(path) &&
      (plainEmbed[2] === undefined ? width === null : Number(plainEmbed[2]) === width));
  return { source: same ? source : rebuilt, path, alt, width, remote };
}

/** An attachment from its attributes, with its kept source only when it is "[label](path)" of them. */
export function pastedAttachment(source: string, path: string, label: string): { source: string; path: string; label: string } | false {
  const rebuilt = attachmentSourceFor(path, label);
  if (rebuilt === undefined) return false;
  const plain = /^\[([^\]\\]*)\]\(([^()\s<>\\]+)\)$/.exec(source);
  const same = source === rebuilt || (plain !== null && plain[1] === (label || path) && plain[2] === path);
  return { source: same ? source : rebuilt, path, label };
}
