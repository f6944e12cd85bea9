// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NoteIndexEntry } from "../model/noteindex";
import { createEditorAttachments, type AttachmentResolution } from "./attachments";
import { renderAttachment, renderImage } from "./images";
import { restyleNoteLinks } from "./linkstyles";
import { renderWikiLink } from "./wikilink";

afterEach(() => {
  document.body.replaceChildren();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function image(path: string, remote = false, alt = "") {
  const element = renderImage({ source: `![${alt}](${path})`, path, alt, width: null, remote });
  document.body.append(element);
  return element;
}

/** A resolver whose answers the test gives out by hand. */
function manualResolver() {
  const pending: Array<{ path: string; remote: boolean; answer(value: AttachmentResolution): void; fail(): void }> = [];
  const resolve = vi.fn(
    (path: string, remote: boolean) =>
      new Promise<AttachmentResolution>((answer, reject) => {
        pending.push({ path, remote, answer, fail: () => reject(new Error("gone")) });
      }),
  );
  return { resolve, pending };
}

describe("image resolution", () => {
  it("asks once per path and locality, however many images show it", async () => {
    const { resolve } = manualResolver();
    const attachments = createEditorAttachments(resolve);
    image("a.png");
    image("a.png");
    image("a.png", true);
    attachments.resolveEditorAttachments(document.body);
    attachments.resolveEditorAttachments(document.body);
    expect(resolve.mock.calls).toEqual([
      ["a.png", false],
      ["a.png", true],
    ]);
  });

  it("shows a resolved image as a focusable button, and what is unavailable once it fails to load", async () => {
    const attachments = createEditorAttachments(() => ({ state: "resolved", url: "http://asset.localhost/a.png" }));
    const element = image("pics/a.png", false, "A cat");
    attachments.resolveEditorAttachments(element);
    await settle();
    const img = element.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("http://asset.localhost/a.png");
    expect([element.dataset.tarnelImage, element.tabIndex, element.getAttribute("role"), element.getAttribute("aria-label")]).toEqual([
      "resolved",
      0,
      "button",
      "A cat. Open full-size image.",
    ]);
    img.dispatchEvent(new Event("error"));
    expect(element.textContent).toBe("Image unavailable: pics/a.png");
    expect([element.dataset.tarnelImage, element.tabIndex, element.getAttribute("role")]).toEqual(["missing", -1, "img"]);
  });

  // What a local image shows when the host cannot give it.
  it.each([
    [{ state: "missing" }, "missing", "Image not found: a.png"],
    [{ state: "unavailable", reason: "Open the library first." }, "unavailable", "Open the library first."],
    [{ state: "elsewhere" }, "elsewhere", "a.png — available from the desktop library"],
  ])("answer %j shows as %s", async (answer, state, text) => {
    const attachments = createEditorAttachments(() => answer);
    const element = image("a.png");
    attachments.resolveEditorAttachments(element);
    await settle();
    expect([element.dataset.tarnelImage, element.textContent, element.getAttribute("role")]).toEqual([state, text, "img"]);
  });

  it("drops an answer that arrives after the image's source changed, and resolves the new source", async () => {
    const { resolve, pending } = manualResolver();
    const attachments = createEditorAttachments(resolve);
    const element = image("old.png");
    attachments.resolveEditorAttachments(element);
    element.setAttribute("data-path", "new.png");
    element.setAttribute("data-source", "![](new.png)");
    attachments.resolveEditorAttachments(element);
    pending[1]!.answer({ state: "resolved", url: "http://asset.localhost/new.png" });
    await settle();
    pending[0]!.answer({ state: "resolved", url: "http://asset.localhost/old.png" });
    await settle();
    expect(element.querySelector("img")?.getAttribute("src")).toBe("http://asset.localhost/new.png");
  });

  it("marks a failed resolution missing and asks again next time", async () => {
    const { resolve, pending } = manualResolver();
    const attachments = createEditorAttachments(resolve);
    const element = image("a.png");
    attachments.resolveEditorAttachments(element);
    pending[0]!.fail();
    await settle();
    expect([element.dataset.tarnelImage, element.textContent]).toEqual(["missing", "Image unavailable: a.png"]);
    attachments.resolveEditorAttachments(image("a.png"));
    expect(resolve).toHaveBeenCalledTimes(2);
  });

  it("asks for everything again after a new revision, and for nothing after the same one", async () => {
    const resolve = vi.fn(() => ({ state: "missing" }));
    const attachments = createEditorAttachments(resolve, 3);
    image("a.png");
    document.body.append(renderAttachment({ source: "![[a.pdf]]", path: "a.pdf", label: "" }));
    attachments.resolveEditorAttachments(document.body);
    expect(attachments.setRevision(3)).toBe(false);
    attachments.resolveEditorAttachments(document.body);
    expect(resolve).toHaveBeenCalledTimes(2);
    expect(attachments.setRevision(4)).toBe(true);
    attachments.resolveEditorAttachments(document.body);
    expect(resolve).toHaveBeenCalledTimes(4);
    expect(attachments.attachmentCacheKey("a.png", false).key).toBe("4\u0000local\u0000a.png");
  });

  it("gives a remote image its own address when the resolver has no answer, and a local one nothing", async () => {
    const attachments = createEditorAttachments(() => undefined);
    await expect(attachments.attachmentCacheKey("https://x.test/a.png", true).resolution).resolves.toEqual({
      state: "resolved",
      url: "https://x.test/a.png",
    });
    await expect(attachments.attachmentCacheKey("a.png", false).resolution).resolves.toEqual({ state: "unavailable" });
  });
});

describe("attachment chips", () => {
  it("become links with an address when resolved and lose it when not", async () => {
    let answer: AttachmentResolution = { state: "resolved", url: "http://asset.localhost/a.pdf" };
    const attachments = createEditorAttachments(() => answer);
    const chip = renderAttachment({ source: "![[a.pdf]]", path: "docs/a.pdf", label: "Report" });
    document.body.append(chip);
    attachments.resolveEditorAttachments(chip);
    await settle();
    expect([chip.dataset.url, chip.getAttribute("role"), chip.tabIndex, chip.getAttribute("aria-label")]).toEqual([
      "http://asset.localhost/a.pdf",
      "link",
      0,
      "Report, attached file",
    ]);
    answer = { state: "missing" };
    attachments.setRevision(1);
    attachments.resolveEditorAttachments(chip);
    await settle();
    expect([chip.dataset.tarnelAttachment, chip.hasAttribute("data-url"), chip.hasAttribute("role"), chip.getAttribute("aria-label")]).toEqual([
      "missing",
      false,
      false,
      "Report, attached file unavailable",
    ]);
  });
});

describe("restyleNoteLinks", () => {
  const entry = (name: string, path: string, extra: Partial<NoteIndexEntry> = {}): NoteIndexEntry => ({
    id: `s:${path}`,
    path,
    name,
    aliases: [],
    person: false,
    ...extra,
  });
  const linkState = (element: HTMLElement) => {
    const label = element.querySelector("[data-tarnel-wiki-label]")!;
    return [element.dataset.tarnelWikiLink, element.className, label.textContent, label.getAttribute("aria-label")];
  };

  it("styles links by how they resolve, with a person's icon", () => {
    const links = ["[[Ann]]", "[[Bea|B.]]", "[[Plan]]", "[[Gone]]"].map((source) => renderWikiLink(source));
    document.body.append(...links);
    restyleNoteLinks(document.body, [
      entry("Ann", "People/Ann.md", { person: true, icon: "🦊" }),
      entry("Bea", "People/Bea.md", { person: true }),
      entry("Plan", "A/Plan.md"),
      entry("Plan", "B/Plan.md"),
    ]);
    expect(links.map(linkState)).toEqual([
      ["resolved", "tarnel-wiki-link tarnel-wiki-link-resolved tarnel-person-link", "🦊 Ann", "Ann, link to person note"],
      ["resolved", "tarnel-wiki-link tarnel-wiki-link-resolved tarnel-person-link", "👤 B.", "B., link to person note"],
      ["ambiguous", "tarnel-wiki-link tarnel-wiki-link-ambiguous", "Plan", "Plan, ambiguous note link"],
      ["unresolved", "tarnel-wiki-link tarnel-wiki-link-unresolved", "Gone", "Gone, unresolved note link"],
    ]);
  });

  it("turns a link resolved when its note appears in a new index", () => {
    const link = renderWikiLink("[[Gone]]");
    document.body.append(link);
    restyleNoteLinks(document.body, []);
    restyleNoteLinks(document.body, [entry("Gone", "Gone.md")]);
    expect(linkState(link)).toEqual(["resolved", "tarnel-wiki-link tarnel-wiki-link-resolved", "Gone", "Gone, note link"]);
  });
});
