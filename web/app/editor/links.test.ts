import { describe, expect, it, vi } from "vitest";
import type { LinkActivation } from "../../editor/linkactivation";
import { parseWikiLink, type NoteIndexEntry } from "../../model";
import { createLinkActivation, type LinkActivationHandlers } from "./links";

const alpha: NoteIndexEntry = { id: "s:Alpha.md", path: "Alpha.md", name: "Alpha", aliases: [], person: false };
const alpha2: NoteIndexEntry = { id: "s:Old/Alpha.md", path: "Old/Alpha.md", name: "Alpha", aliases: [], person: false };

function handlers(answer = true, opened = true) {
  const calls: string[] = [];
  const record = (name: string) => (...args: unknown[]) => void calls.push(`${name} ${JSON.stringify(args)}`);
  const given: LinkActivationHandlers = {
    confirm: vi.fn((message: string) => {
      calls.push(`confirm ${message}`);
      return answer;
    }),
    openUrl: vi.fn(async (url: string) => {
      calls.push(`open ${url}`);
      if (url.startsWith("ftp:")) throw new Error(`Not allowed to open url ${url}`);
    }),
    openIndexedNote: vi.fn(async (entry: NoteIndexEntry) => {
      calls.push(`note ${entry.id}`);
      return opened;
    }),
    revealHeading: record("reveal"),
    showNoteChooser: record("chooser"),
    setActionError: record("error"),
  };
  return { given, calls };
}

const wiki = (text: string, resolution: Extract<LinkActivation, { kind: "wiki" }>["resolution"], sessionId?: string): LinkActivation => ({
  kind: "wiki",
  source: text,
  link: parseWikiLink(text)!,
  resolution,
  ...(sessionId ? { sessionId } : {}),
});

describe("activating a link in the open note", () => {
  it.each<[string, LinkActivation, boolean, string[]]>([
    // Trusted web links open without a question; others ask first.
    ["web link", { kind: "external", url: "https://example.com", requiresConfirmation: false }, true, ["open https://example.com"]],
    ["declined", { kind: "external", url: "ftp://x", requiresConfirmation: true }, false, ["confirm Open ftp://x?"]],
    ["refused by the opener", { kind: "external", url: "ftp://x", requiresConfirmation: true }, true, [
      "confirm Open ftp://x?",
      "open ftp://x",
      'error ["Not allowed to open url ftp://x"]',
    ]],
    // An address that runs code is never handed on, even when the editor would.
    ["script", { kind: "external", url: " JavaScript:alert(1)", requiresConfirmation: true }, true, []],
    // A note link opens its note, then reveals the heading; a block reference reveals nothing.
    ["heading", wiki("[[Alpha#Intro]]", { state: "resolved", entry: alpha }), true, ["note s:Alpha.md", 'reveal ["Intro"]']],
    ["block", wiki("[[Alpha#^b1]]", { state: "resolved", entry: alpha }), true, ["note s:Alpha.md"]],
    ["ambiguous", wiki("[[Alpha#Intro]]", { state: "ambiguous", entries: [alpha2, alpha] }), true, [
      `chooser [[${JSON.stringify(alpha2)},${JSON.stringify(alpha)}],"Intro"]`,
    ]],
    // Without a way to create notes, an unresolved link does nothing.
    ["unresolved", wiki("[[Beta]]", { state: "unresolved" }, "session-1"), true, []],
  ])("%s", async (_name, activation, answer, expected) => {
    const { given, calls } = handlers(answer);
    await createLinkActivation(given)(activation);
    expect(calls).toEqual(expected);
  });

  it("reveals nothing when the note did not open, and asks before creating an unresolved one", async () => {
    const closed = handlers(true, false);
    await createLinkActivation(closed.given)(wiki("[[Alpha#Intro]]", { state: "resolved", entry: alpha }));
    expect(closed.calls).toEqual(["note s:Alpha.md"]);

    const { given, calls } = handlers(true);
    const createLinkedNote = vi.fn(async () => undefined);
    const activate = createLinkActivation({ ...given, createLinkedNote });
    await activate(wiki("[[Beta|the beta]]", { state: "unresolved" }, "session-1"));
    await activate(wiki("[[Gamma]]", { state: "unresolved" }));
    expect(calls).toEqual(["confirm Create \u201cBeta\u201d?"]);
    expect(createLinkedNote).toHaveBeenCalledWith({ name: "Beta", sessionId: "session-1" });
  });
});
