// @vitest-environment jsdom
/**
 * Ordinary links as a person uses them with the mouse: a click on a link to
 * a heading of the note takes the caret to that heading and hands nothing
 * to the system, a press and drag that selects some of a link's text opens
 * nothing, and changing a link's address in the link editor keeps what the
 * note gave the link besides.
 */
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { linkTooltipAPI } from "@milkdown/kit/component/link-tooltip";
import type { EditorView } from "@milkdown/kit/prose/view";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { TextSelection } from "@milkdown/kit/prose/state";
import { splitNoteText } from "../model/envelope";
import { headingAnchor, headingOfFragment } from "./headings";
import type { LinkActivation } from "./linkactivation";
import { UNDRAWN } from "./opening";
import { realMarkdownNotes, seededRandom } from "./realnotes";
import { mountEditor, positionOfText, stubEditorPage, stubIntersectionObserver, unmountEditors } from "./testkit";

const nodeModules = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules");
const GFM_README = readFileSync(join(nodeModules, "micromark-extension-gfm", "readme.md"), "utf8");

/** The elements scrolled into view, in turn (jsdom has no layout to scroll). */
const scrolled: Element[] = [];
beforeAll(() => {
  stubEditorPage();
  stubIntersectionObserver();
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this);
  };
});
afterEach(async () => {
  scrolled.length = 0;
  getSelection()?.removeAllRanges();
  await unmountEditors();
});

/** The link element whose text is `text`. */
function linkNamed(view: EditorView, text: string): HTMLAnchorElement {
  const link = [...view.dom.querySelectorAll("a[href]")].find((a) => a.textContent === text);
  if (!(link instanceof HTMLAnchorElement)) throw new Error(`no link "${text}"`);
  return link;
}

/**
 * A left press on `element` and a release `moved` pixels to the right (a
 * drag when more than a few), with the page's selection as they left it.
 */
function click(element: Element, { moved = 0, ctrlKey = false } = {}): void {
  const at = { bubbles: true, cancelable: true, button: 0, ctrlKey, clientX: 10, clientY: 10 };
  // The press as the pointer's own event: the kit's mousedown handling asks for layout jsdom has not got.
  element.dispatchEvent(new MouseEvent("pointerdown", at));
  element.dispatchEvent(new MouseEvent("click", { ...at, detail: 1, clientX: 10 + moved }));
}

/** Where the editor's caret is: its text block, that block's text and the offset in it. */
function caretAt(view: EditorView): { block: string; text: string; offset: number } {
  const { $from } = view.state.selection;
  return { block: $from.parent.type.name, text: $from.parent.textContent, offset: $from.parentOffset };
}

async function mountWithLinks(text: string): Promise<{ view: EditorView; activated: LinkActivation[] }> {
  const activated: LinkActivation[] = [];
  const { view } = await mountEditor(text, { whole: true, onLinkActivate: (activation) => activated.push(activation) });
  return { view, activated };
}

describe("a link to a heading of the note", () => {
  // A real README's table of contents: the anchors its headings get where it is published.
  it.each([
    ["When to use this", "When to use this"],
    ["gfm(options?)", "gfm(options?)"],
    ["Options", "Options"],
    ["License", "License"],
  ])("clicked in a README's contents (%s) goes to its heading and opens nothing", async (linkText, heading) => {
    const { view, activated } = await mountWithLinks(GFM_README);
    click(linkNamed(view, linkText));
    expect(activated).toEqual([]);
    expect(scrolled.map((element) => [element.tagName, element.textContent])).toEqual([[expect.stringMatching(/^H[1-6]$/), heading]]);
    expect(caretAt(view)).toEqual({ block: "heading", text: heading, offset: 0 });
  });

  it.each([
    ["a repeated heading, by its numbered anchor", "[second](#usage-1)", "Usage", 1],
    ["an escaped anchor", "[café](#caf%C3%A9-au-lait)", "Café au lait", 0],
    ["a heading's own text", "[text](#Caf%C3%A9%20au%20lait)", "Café au lait", 0],
    ["punctuation and symbols left out", "[q](#what--why-v2)", "What & why? (v2)", 0],
  ])("goes to %s", async (_name, link, heading, nth) => {
    const text = `# Notes\n\nSee ${link}.\n\n## Usage\n\nOne.\n\n## What & why? (v2)\n\nTwo.\n\n## Usage\n\nThree.\n\n## Café au lait\n\nFour.\n`;
    const { view, activated } = await mountWithLinks(text);
    click(view.dom.querySelector("a[href]") as Element);
    expect(activated).toEqual([]);
    const headings = [...view.dom.querySelectorAll("h2")].filter((h) => h.textContent === heading);
    expect(scrolled).toEqual([headings[nth]]);
    expect(view.state.selection.from).toBe(view.posAtDOM(headings[nth] as Node, 0));
  });

  it("that names no heading does nothing at all", async () => {
    const { view, activated } = await mountWithLinks("# Notes\n\nSee [elsewhere](#nowhere).\n\n## Usage\n\nOne.\n");
    const before = view.state.selection;
    click(linkNamed(view, "elsewhere"));
    expect({ activated, scrolled, moved: !view.state.selection.eq(before) }).toEqual({ activated: [], scrolled: [], moved: false });
  });
});

describe("a link to a heading in a long note, drawn only near the view", () => {
  /** Real READMEs joined, about `size` characters. */
  const readmes = (size: number): string => {
    const texts: string[] = [];
    let length = 0;
    for (const note of realMarkdownNotes(nodeModules)) {
      const body = splitNoteText(note.text).body.replace(/\r\n?/g, "\n").trimEnd();
      texts.push(body);
      length += body.length;
      if (length > size) break;
    }
    return texts.join("\n\n");
  };

  it("takes the caret to the heading its anchor names in a part not drawn yet, for a seeded sample of all of them", { timeout: 240_000 }, async () => {
    const notes = readmes(300_000);
    // The headings as the editor reads them, from the note read whole.
    const whole = await mountEditor(`# Contents\n\n${notes}\n`, { whole: true });
    const headings: Array<{ text: string; pos: number }> = [];
    whole.view.state.doc.descendants((node, pos) => {
      if (node.type.name === "heading") headings.push({ text: node.textContent, pos });
      return !node.isTextblock;
    });
    // The text of the blocks from the heading at `pos` on, up to a few hundred characters or a part not drawn.
    const following = (editor: EditorView, pos: number): string => {
      let text = "";
      editor.state.doc.nodesBetween(pos, editor.state.doc.content.size, (node) => {
        if (text.length > 300 || node.type.name === UNDRAWN) {
          text += "\u0000";
          return false;
        }
        if (node.isTextblock) text += `${node.textContent}\n`;
        return !node.isTextblock;
      });
      return text.slice(0, text.indexOf("\u0000") === -1 ? undefined : text.indexOf("\u0000"));
    };
    const seen = new Map<string, number>();
    const anchors = headings.map(({ text }) => {
      const anchor = headingAnchor(text);
      const count = seen.get(anchor) ?? 0;
      seen.set(anchor, count + 1);
      return count === 0 ? anchor : `${anchor}-${String(count)}`;
    });
    const random = seededRandom(39);
    const picked = new Set<number>();
    // Repeated ones by their numbered anchors, and some far down.
    for (const [index, anchor] of anchors.entries()) if (/-\d+$/.test(anchor) && picked.size < 8) picked.add(index);
    while (picked.size < 30) picked.add(Math.floor(headings.length * (0.3 + 0.7 * random())));
    const links = [...picked].map((index) => ({ index, fragment: encodeURIComponent(anchors[index] ?? ""), after: following(whole.view, headings[index]?.pos ?? 0) }));
    const body = `# Contents\n\n${links.map(({ fragment }, n) => `- [go ${String(n)}](#${fragment})`).join("\n")}\n\n${notes}\n`;
    await unmountEditors();
    const activated: LinkActivation[] = [];
    const { view } = await mountEditor(body, { onLinkActivate: (activation) => activated.push(activation) });
    const stretches = () => {
      let count = 0;
      view.state.doc.forEach((node) => void (node.type.name === UNDRAWN && count++));
      return count;
    };
    expect(stretches()).toBeGreaterThan(0);
    let told = 0;
    for (const [n, { index, fragment, after }] of links.entries()) {
      // The name the link gives picks the heading the index stands for (anchors of other headings may coincide).
      const named = headingOfFragment(
        headings.map(({ text }) => text),
        fragment,
      );
      scrolled.length = 0;
      click(linkNamed(view, `go ${String(n)}`));
      expect(activated).toEqual([]);
      expect(caretAt(view), `#${fragment}`).toEqual({ block: "heading", text: headings[named ?? -1]?.text, offset: 0 });
      expect(scrolled.map((element) => element.textContent), `#${fragment}`).toEqual([headings[named ?? -1]?.text]);
      // Which of the headings of that text: the blocks that follow it, as far as they are drawn.
      const drawn = following(view, view.state.selection.from - 1);
      if (named !== index) continue;
      expect(after.startsWith(drawn), `#${fragment}`).toBe(true);
      if (drawn.length > (headings[index]?.text.length ?? 0) + 1) told++;
    }
    expect(told, "headings told from others of the same text by what follows them").toBeGreaterThan(links.length / 2);
    expect(stretches(), "the whole note was drawn for the links").toBeGreaterThan(0);
  });
});

describe("a click on a link", () => {
  const TEXT = "# Notes\n\nRead [the manual](https://example.com/manual) first.\n";

  it("opens it when it only placed the caret", async () => {
    const { view, activated } = await mountWithLinks(TEXT);
    const link = linkNamed(view, "the manual");
    getSelection()?.collapse(link.firstChild as Node, 3);
    click(link);
    expect(activated).toEqual([{ kind: "external", url: "https://example.com/manual", requiresConfirmation: false }]);
  });

  it.each([
    ["inside the link", 1, 7],
    ["all of its text", 0, 10],
  ])("opens nothing when the press and drag selected text %s", async (_name, from, to) => {
    const { view, activated } = await mountWithLinks(TEXT);
    const link = linkNamed(view, "the manual");
    const range = document.createRange();
    range.setStart(link.firstChild as Node, from);
    range.setEnd(link.firstChild as Node, to);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
    click(link, { moved: 40 });
    expect(activated).toEqual([]);
  });

  it("opens it on a Ctrl+click, though the kit selects the whole block for it", async () => {
    const { view, activated } = await mountWithLinks(TEXT);
    const link = linkNamed(view, "the manual");
    const range = document.createRange();
    range.selectNodeContents(link.closest("p") as Node);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
    click(link, { ctrlKey: true });
    expect(activated).toEqual([{ kind: "external", url: "https://example.com/manual", requiresConfirmation: false }]);
  });
});

describe("a link's address changed in the link editor", () => {
  /** Opens the kit's link editor on the link over `text`, types `address` into it and confirms with Enter. */
  async function changeAddress(view: EditorView, editor: Awaited<ReturnType<typeof mountEditor>>["editor"], text: string, address: string): Promise<void> {
    const from = positionOfText(view.state.doc, text);
    if (from === undefined) throw new Error(`no "${text}"`);
    const to = from + text.length;
    const mark = view.state.doc.nodeAt(from)?.marks.find((m) => m.type.name === "link");
    if (!mark) throw new Error(`"${text}" is no link`);
    // The pointer over the link, as before its preview's Edit button is pressed: the popups are made on first use.
    view.dom.querySelector("a")?.dispatchEvent(new Event("pointerover", { bubbles: true }));
    editor.ctx.get(linkTooltipAPI.key).editLink(mark, from, to);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const input = document.querySelector<HTMLInputElement>(".milkdown-link-edit input");
    if (!input) throw new Error("no link editor");
    input.value = address;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
  }

  it.each([
    ["keeps the title the note gave it", 'See [the docs](https://example.com/docs "The manual") now.\n', 'See [the docs](https://example.org/v2 "The manual") now.\n'],
    ["gives none to a link that had none", "See [the docs](https://example.com/docs) now.\n", "See [the docs](https://example.org/v2) now.\n"],
    ["keeps it inside a quoted list", '> - See [the docs](https://example.com/docs "The manual") now.\n', '> - See [the docs](https://example.org/v2 "The manual") now.\n'],
  ])("%s, and Undo gives the bytes back", async (_name, text, expected) => {
    const { view, controller, editor } = await mountEditor(text, { whole: true });
    await changeAddress(view, editor, "the docs", "https://example.org/v2");
    expect(controller.getMarkdown()).toBe(expected);
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "z", ctrlKey: true, bubbles: true, cancelable: true }));
    expect(controller.getMarkdown()).toBe(text);
  });
});
