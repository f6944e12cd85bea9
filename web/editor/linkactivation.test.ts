import { describe, expect, it } from "vitest";
import type { NoteIndexEntry } from "../model/noteindex";
import { isOpenableUrl, linkActivationForHref } from "./linkactivation";

const notes: NoteIndexEntry[] = [{ id: "s:Projects/Plan.md", path: "Projects/Plan.md", name: "Plan", aliases: [], person: false }];

describe("linkActivationForHref", () => {
  // Addresses with a scheme: only the web and mail open without asking.
  it.each([
    ["https://example.com/a", false],
    ["HTTP://example.com", false],
    ["mailto:ann@example.com", false],
    ["ftp://example.com/file", true],
    ["file:///etc/passwd", true],
    ["tarnel://localhost/index.html", true],
  ])("%s is external, confirmation %s", (href, requiresConfirmation) => {
    expect(linkActivationForHref(href, notes)).toEqual({ kind: "external", url: href, requiresConfirmation });
  });

  it("opens a scheme-relative address over https, without asking", () => {
    expect(linkActivationForHref("//example.com/a?b", notes)).toEqual({
      kind: "external",
      url: "https://example.com/a?b",
      requiresConfirmation: false,
    });
  });

  it("asks before opening a relative link to another kind of file", () => {
    expect(linkActivationForHref("files/report.pdf", notes)).toEqual({
      kind: "external",
      url: "files/report.pdf",
      requiresConfirmation: true,
    });
  });

  it("turns a link to a Markdown file into a note link with its heading, the href kept as source", () => {
    const activation = linkActivationForHref("Projects/Plan.MD#Next%20steps", notes);
    expect(activation).toMatchObject({
      kind: "wiki",
      source: "Projects/Plan.MD#Next%20steps",
      link: { noteTarget: "Projects/Plan.MD", heading: "Next steps" },
      resolution: { state: "resolved", entry: notes[0] },
    });
    expect(activation && "sessionId" in activation).toBe(false);
  });

  it("keeps an undecodable Markdown href as written and drops one that is no note link", () => {
    expect(linkActivationForHref("100%.md", notes)).toMatchObject({ kind: "wiki", link: { noteTarget: "100%.md" } });
    expect(linkActivationForHref("a[b].md", notes)).toBeUndefined();
    expect(linkActivationForHref("", notes)).toBeUndefined();
  });

  // Addresses that would run code or carry a document are never handed on,
  // however the scheme is disguised.
  it.each([
    "javascript:alert(1)",
    "JavaScript:alert(1)",
    " javascript:alert(1)",
    "java\tscript:alert(1)",
    "jav\nascript:alert(1)",
    "\u0001javascript:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "vbscript:msgbox(1)",
  ])("never opens %j", (href) => {
    expect(isOpenableUrl(href)).toBe(false);
    expect(linkActivationForHref(href, notes)).toBeUndefined();
  });
});
