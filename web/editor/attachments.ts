/**
 * Images and attachment chips resolved through the host: each rendered
 * element asks for its path once per revision and locality, elements that
 * show the same path share one pending answer, and an answer that arrives
 * after its element was removed, re-sourced or re-keyed is dropped.
 */

import { element as createElement } from "./dom";

/** The host's answer for one path. */
export interface AttachmentResolution {
  /** "resolved", "missing", "unavailable"; any other value shows like "unavailable". */
  readonly state: string;
  /** With "resolved": the address the file loads from. */
  readonly url?: string;
  /** With other states: shown in place of an image. */
  readonly reason?: string;
}

export type AttachmentResolver = (
  path: string,
  remote: boolean,
) => AttachmentResolution | undefined | Promise<AttachmentResolution | undefined>;

export interface AttachmentCacheEntry {
  readonly key: string;
  readonly resolution: Promise<AttachmentResolution>;
}

export interface EditorAttachments {
  /** The cache key of a path and its pending resolution, asking the host on first use. */
  attachmentCacheKey(path: string, remote: boolean): AttachmentCacheEntry;
  /** Resolves the element itself when it is an image or attachment, then every one below it. */
  resolveEditorAttachments(element: Element): void;
  readonly revision: number;
  /** Takes a new revision and empties the cache; whether the revision changed. */
  setRevision(revision: number): boolean;
}

const RESOLVABLE_SELECTOR = "[data-tarnel-image], [data-tarnel-attachment]";

export function createEditorAttachments(
  resolveAttachment: AttachmentResolver | undefined,
  initialRevision = 0,
): EditorAttachments {
  let revision = initialRevision;
  const cache = new Map<string, Promise<AttachmentResolution>>();
  const memo = new WeakMap<Element, string>();

  function attachmentCacheKey(path: string, remote: boolean): AttachmentCacheEntry {
    const key = `${revision}\u0000${remote ? "remote" : "local"}\u0000${path}`;
    const cached = cache.get(key);
    if (cached) return { key, resolution: cached };
    const fallback: AttachmentResolution = remote ? { state: "resolved", url: path } : { state: "unavailable" };
    const resolution = new Promise<AttachmentResolution | undefined>((resolve) => {
      resolve(resolveAttachment ? resolveAttachment(path, remote) : undefined);
    }).then((answer) => answer ?? fallback);
    cache.set(key, resolution);
    return { key, resolution };
  }

  function forget(key: string, resolution: Promise<AttachmentResolution>): void {
    if (cache.get(key) === resolution) cache.delete(key);
  }

  /** Records the element's memo; undefined when it already shows that key and source. */
  function claim(element: Element, key: string): string | undefined {
    const current = `${key}\u0000${element.getAttribute("data-source") ?? ""}`;
    if (memo.get(element) === current) return undefined;
    memo.set(element, current);
    return current;
  }

  function stillWanted(element: Element, source: string | null, claimed: string): boolean {
    return element.isConnected && element.getAttribute("data-source") === source && memo.get(element) === claimed;
  }

  function resolveImage(element: HTMLElement): void {
    const path = element.getAttribute("data-path") ?? "";
    const remote = element.getAttribute("data-remote") === "true";
    const source = element.getAttribute("data-source");
    const { key, resolution } = attachmentCacheKey(path, remote);
    const claimed = claim(element, key);
    if (claimed === undefined) return;
    const alt = element.getAttribute("data-alt") ?? path;
    const showUnavailable = (state: string, content: string) => {
      element.setAttribute("data-tarnel-image", state);
      element.setAttribute("tabindex", "-1");
      element.setAttribute("role", "img");
      element.setAttribute("aria-label", `${alt}. Image unavailable.`);
      element.textContent = content;
    };
    resolution.then(
      (answer) => {
        if (!stillWanted(element, source, claimed)) return;
        if (answer.state !== "resolved" || answer.url === undefined) {
          const state = answer.state === "resolved" ? "unavailable" : answer.state;
          showUnavailable(
            state,
            state === "missing"
              ? `Image not found: ${path}`
              : (answer.reason ?? `${path} — available from the desktop library`),
          );
          return;
        }
        const url = answer.url;
        const shown = element.querySelector("img");
        if (shown && shown.src === new URL(url, document.baseURI).href) {
          element.setAttribute("data-tarnel-image", "resolved");
          return;
        }
        const image = createElement("img", {
          src: url,
          alt,
          loading: "lazy",
          decoding: "async",
          referrerpolicy: "no-referrer",
        });
        const width = element.getAttribute("data-width") ?? "";
        if (width !== "") image.style.width = `${width}px`;
        image.addEventListener("error", () => {
          if (image.parentElement !== element) return;
          showUnavailable("missing", `Image unavailable: ${path}`);
        });
        element.setAttribute("data-tarnel-image", "resolved");
        element.setAttribute("tabindex", "0");
        element.setAttribute("role", "button");
        element.setAttribute("aria-label", `${alt}. Open full-size image.`);
        element.replaceChildren(image);
      },
      () => {
        forget(key, resolution);
        if (!stillWanted(element, source, claimed)) return;
        showUnavailable("missing", `Image unavailable: ${path}`);
      },
    );
  }

  function resolveChip(element: HTMLElement): void {
    const path = element.getAttribute("data-path") ?? "";
    const source = element.getAttribute("data-source");
    const { key, resolution } = attachmentCacheKey(path, false);
    const claimed = claim(element, key);
    if (claimed === undefined) return;
    const label = element.getAttribute("data-label") ?? path;
    resolution.then(
      (answer) => {
        if (!stillWanted(element, source, claimed)) return;
        element.setAttribute("data-tarnel-attachment", answer.state);
        if (answer.state === "resolved" && answer.url !== undefined) {
          element.setAttribute("data-url", answer.url);
          element.setAttribute("tabindex", "0");
          element.setAttribute("role", "link");
          element.setAttribute("aria-label", `${label}, attached file`);
        } else {
          element.removeAttribute("data-url");
          element.setAttribute("tabindex", "-1");
          element.removeAttribute("role");
          element.setAttribute("aria-label", `${label}, attached file unavailable`);
        }
      },
      () => {
        forget(key, resolution);
        if (!stillWanted(element, source, claimed)) return;
        element.setAttribute("data-tarnel-attachment", "missing");
        element.removeAttribute("data-url");
      },
    );
  }

  function resolveOne(element: Element): void {
    if (!(element instanceof HTMLElement)) return;
    if (element.hasAttribute("data-tarnel-image")) resolveImage(element);
    else if (element.hasAttribute("data-tarnel-attachment")) resolveChip(element);
  }

  return {
    attachmentCacheKey,
    resolveEditorAttachments(element) {
      if (!resolveAttachment) return;
      if (element.matches(RESOLVABLE_SELECTOR)) resolveOne(element);
      for (const inner of element.querySelectorAll(RESOLVABLE_SELECTOR)) resolveOne(inner);
    },
    get revision() {
      return revision;
    },
    setRevision(next) {
      if (next === revision) return false;
      revision = next;
      cache.clear();
      return true;
    },
  };
}

const WATCHED_ATTRIBUTES = ["data-path", "data-remote", "data-source", "data-width"];

/**
 * Resolves every element added under the root and every element whose path,
 * locality, source or width changed. Gives the disconnector.
 */
export function observeEditorAttachments(root: Element, attachments: EditorAttachments): () => void {
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        if (record.target instanceof Element) attachments.resolveEditorAttachments(record.target);
        continue;
      }
      for (const node of record.addedNodes) {
        if (node instanceof Element) attachments.resolveEditorAttachments(node);
      }
    }
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  return () => observer.disconnect();
}
