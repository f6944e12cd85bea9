/**
 * Images, embeds and attachments: Markdown images, "![[path]]" embeds with
 * an optional width, and links to files that are not notes become image
 * atoms or attachment chips that keep the exact text they were written as.
 * Resolving a path to a displayable address is the controller's work; the
 * rendering here is the state before it.
 */

import { $node } from "@milkdown/kit/utils";
import { dispatchActivation, element, focusQuietly, onActivation } from "./dom";
import { pastedAttachment, pastedImage } from "./pasted";
import { containedSlice, registerPass, tokenWalk, type SyntaxNode, type TokenMatch, writesKeptSource } from "./syntaxtree";

/** The detail of "tarnel-image-activate". */
export interface ImageActivation {
  readonly source: string;
  readonly path: string;
  readonly alt: string;
  readonly url: string;
}

/** The detail of "tarnel-attachment-activate". */
export interface AttachmentActivation {
  readonly source: string;
  readonly path: string;
  readonly label: string;
  readonly url: string;
}

/** A path that names an image: one of the image extensions, then optionally "?" or "#" and anything. */
export const imageExtensionPattern = /\.(?:avif|bmp|gif|jpe?g|png|svg|webp)(?:[?#][^]*)?$/i;

export function isImagePath(path: string): boolean {
  return imageExtensionPattern.test(path);
}

const SCHEME_RE = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const NOTE_LINK_RE = /\.md(?:#[^]*)?$/i;
const FILE_EXTENSION_RE = /\.[\p{L}\p{N}]{1,12}(?:[?#][^]*)?$/u;
const REMOTE_RE = /^https?:\/\//i;
// Tried at each position in this order: an image the parser left as text
// (its path holds a space, say), then an embed.
const TEXT_FORMS_RE = /!\[([^\]]*)\]\(([^)\r\n]+)\)|!\[\[([^\]\r\n]+)\]\]/g;

/** The values of a link's direct text and inline-code children. */
function childrenText(node: SyntaxNode): string {
  return (node.children ?? [])
    .map((child) =>
      (child.type === "text" || child.type === "inlineCode") && typeof child.value === "string" ? child.value : "",
    )
    .join("");
}

function imageNode(value: string, path: string, alt: string, width?: number): SyntaxNode {
  const data: Record<string, unknown> = { path, alt, remote: REMOTE_RE.test(path) };
  if (width !== undefined) data.width = width;
  return { type: "tarnelImage", value, data };
}

function attachmentNode(value: string, path: string, label: string): SyntaxNode {
  return { type: "tarnelAttachment", value, data: { path, label } };
}

function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function embedNode(source: string, inner: string): SyntaxNode {
  let path = inner;
  let width: number | undefined;
  const bar = inner.lastIndexOf("|");
  if (bar !== -1 && /^[0-9]+$/.test(inner.slice(bar + 1))) {
    path = inner.slice(0, bar);
    width = Number(inner.slice(bar + 1));
  }
  if (isImagePath(path)) return imageNode(source, path, "", width);
  return attachmentNode(source, path, lastSegment(path) || path);
}

function replaceLinkOrImage(node: SyntaxNode, ancestors: readonly SyntaxNode[], text: string): SyntaxNode | undefined {
  if (typeof node.url !== "string") return undefined;
  const url = node.url;
  if (node.type === "image") {
    const alt = typeof node.alt === "string" ? node.alt : "";
    return imageNode(containedSlice(text, node, ancestors) ?? `![${alt}](${url})`, url, alt);
  }
  if (node.type !== "link" || SCHEME_RE.test(url) || NOTE_LINK_RE.test(url) || !FILE_EXTENSION_RE.test(url)) {
    return undefined;
  }
  const joined = childrenText(node);
  return attachmentNode(containedSlice(text, node, ancestors) ?? `[${joined}](${url})`, url, joined || url);
}

function scanTextForms(value: string): TokenMatch[] {
  const out: TokenMatch[] = [];
  TEXT_FORMS_RE.lastIndex = 0;
  for (let m = TEXT_FORMS_RE.exec(value); m; m = TEXT_FORMS_RE.exec(value)) {
    const node =
      m[3] === undefined ? imageNode(m[0], m[2] ?? "", m[1] ?? "") : embedNode(m[0], m[3]);
    out.push({ index: m.index, length: m[0].length, node });
  }
  return out;
}

/**
 * The pass: images become `tarnelImage`, links without a scheme to a file
 * that is not a note become `tarnelAttachment`, and text is scanned for
 * images left as text and for embeds. Text inside links is scanned too.
 */
export function parseImages(tree: SyntaxNode, text: string): void {
  tokenWalk(tree, {
    replace: (node, ancestors) =>
      node.type === "link" || node.type === "image" ? replaceLinkOrImage(node, ancestors, text) : undefined,
    scan: scanTextForms,
  });
}

/** The alternative text an image shows: its alt, else its file name, else "Image". */
export function shownImageAlt(alt: string, path: string): string {
  return alt || lastSegment(path) || "Image";
}

export interface ImageAttrs {
  source: string;
  path: string;
  alt: string;
  width: number | null;
  remote: boolean;
}

/** The image atom before the controller resolves a local path. */
export function renderImage(attrs: ImageAttrs): HTMLElement {
  const shownAlt = shownImageAlt(attrs.alt, attrs.path);
  const span = element("span", {
    "data-tarnel-image": "unavailable",
    "data-source": attrs.source,
    "data-path": attrs.path,
    "data-alt": shownAlt,
    "data-width": attrs.width === null ? "" : String(attrs.width),
    "data-remote": attrs.remote ? "true" : "false",
    class: "tarnel-image-node",
    contenteditable: "false",
    tabindex: "-1",
    role: "img",
    "aria-label": `${shownAlt}. Image unavailable.`,
  });
  const setState = (state: "resolved" | "missing") => {
    span.setAttribute("data-tarnel-image", state);
    span.setAttribute("tabindex", state === "resolved" ? "0" : "-1");
    span.setAttribute("role", state === "resolved" ? "button" : "img");
    span.setAttribute(
      "aria-label",
      state === "resolved" ? `${shownAlt}. Open full-size image.` : `${shownAlt}. Image unavailable.`,
    );
  };
  if (attrs.remote) {
    const img = element("img", {
      src: attrs.path,
      alt: shownAlt,
      loading: "lazy",
      decoding: "async",
      referrerpolicy: "no-referrer",
    });
    if (attrs.width) img.style.width = `${attrs.width}px`;
    img.addEventListener("error", () => {
      setState("missing");
      span.replaceChildren(element("span", {}, `Image unavailable: ${attrs.path}`));
    });
    span.append(img);
    setState("resolved");
  } else {
    span.textContent = `${attrs.path} — available from the desktop library`;
  }
  onActivation(span, () => {
    if (span.getAttribute("data-tarnel-image") !== "resolved") return;
    focusQuietly(span);
    dispatchActivation<ImageActivation>(span, "tarnel-image-activate", {
      source: attrs.source,
      path: attrs.path,
      alt: span.getAttribute("data-alt") ?? shownAlt,
      url: span.querySelector("img")?.getAttribute("src") ?? "",
    });
  });
  return span;
}

export interface AttachmentAttrs {
  source: string;
  path: string;
  label: string;
}

/** The attachment chip; it acts only once the controller has set its `data-url`. */
export function renderAttachment(attrs: AttachmentAttrs): HTMLElement {
  const shownLabel = attrs.label || attrs.path;
  const span = element(
    "span",
    {
      "data-tarnel-attachment": "unavailable",
      "data-source": attrs.source,
      "data-path": attrs.path,
      "data-label": shownLabel,
      class: "tarnel-attachment-chip",
      contenteditable: "false",
      tabindex: "-1",
      "aria-label": `${shownLabel}, attached file unavailable`,
    },
    `📎 ${shownLabel}`,
  );
  onActivation(span, () => {
    const url = span.getAttribute("data-url");
    if (url === null) return;
    dispatchActivation<AttachmentActivation>(span, "tarnel-attachment-activate", {
      source: attrs.source,
      path: attrs.path,
      label: span.getAttribute("data-label") ?? shownLabel,
      url,
    });
  });
  return span;
}

function dataOf(node: { data?: unknown }): Record<string, unknown> {
  return typeof node.data === "object" && node.data !== null ? (node.data as Record<string, unknown>) : {};
}

export const imageNodeSchema = $node("tarnel_image", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: {
    source: { default: "", validate: "string" },
    path: { default: "", validate: "string" },
    alt: { default: "", validate: "string" },
    width: { default: null, validate: "number|null" },
    remote: { default: false, validate: "boolean" },
  },
  parseDOM: [
    {
      tag: "span[data-tarnel-image]",
      getAttrs: (dom: HTMLElement) => {
        const width = dom.getAttribute("data-width") ?? "";
        return pastedImage(
          {
            source: dom.getAttribute("data-source") ?? "",
            path: dom.getAttribute("data-path") ?? "",
            alt: dom.getAttribute("data-alt") ?? "",
            width: width === "" || Number.isNaN(Number(width)) ? null : Number(width),
            remote: dom.getAttribute("data-remote") === "true",
          },
          isImagePath,
        );
      },
    },
  ],
  toDOM: (node) => renderImage(node.attrs as ImageAttrs),
  parseMarkdown: {
    match: (node) => node.type === "tarnelImage",
    runner: (state, node, type) => {
      const data = dataOf(node);
      state.addNode(type, {
        source: String(node.value),
        path: String(data.path ?? ""),
        alt: String(data.alt ?? ""),
        remote: data.remote === true,
        width: typeof data.width === "number" ? data.width : null,
      });
    },
  },
  toMarkdown: writesKeptSource("tarnel_image"),
}));

export const attachmentNodeSchema = $node("tarnel_attachment", () => ({
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  attrs: {
    source: { default: "", validate: "string" },
    path: { default: "", validate: "string" },
    label: { default: "", validate: "string" },
  },
  parseDOM: [
    {
      tag: "span[data-tarnel-attachment]",
      getAttrs: (dom: HTMLElement) =>
        pastedAttachment(
          dom.getAttribute("data-source") ?? "",
          dom.getAttribute("data-path") ?? "",
          dom.getAttribute("data-label") ?? "",
        ),
    },
  ],
  toDOM: (node) => renderAttachment(node.attrs as AttachmentAttrs),
  parseMarkdown: {
    match: (node) => node.type === "tarnelAttachment",
    runner: (state, node, type) => {
      const data = dataOf(node);
      state.addNode(type, {
        source: String(node.value),
        path: String(data.path ?? ""),
        label: String(data.label ?? ""),
      });
    },
  },
  toMarkdown: writesKeptSource("tarnel_attachment"),
}));

export const imageSyntax = [
  registerPass("tarnelParseImages", parseImages),
  imageNodeSchema,
  attachmentNodeSchema,
].flat();
