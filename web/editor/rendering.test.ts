// @vitest-environment jsdom
import { join } from "node:path";
import { DOMParser as ProseDOMParser, DOMSerializer, type Node as ProseNode } from "@milkdown/kit/prose/model";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { renderCallout } from "./callouts";
import { renderAttachment, renderImage } from "./images";
import { renderLiteralDollar, renderOpaque, SOURCE_IN_PARTS_LENGTH } from "./opaque";
import { realMarkdownNotes } from "./realnotes";
import { renderTag } from "./tag";
import { formatTemporalLabel, parseDateAtNoon, renderTemporal } from "./temporal";
import { createDialectPipeline, type DialectPipeline } from "./testkit";
import { renderWikiLink } from "./wikilink";

let pipeline: DialectPipeline;
beforeAll(async () => {
  pipeline = await createDialectPipeline();
});
afterAll(async () => {
  await pipeline.destroy();
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

const spaces = (text: string | null | undefined) => (text ?? "").replace(/\s/g, " ");

/** Mounts an atom in a parent that records the activation events reaching it. */
function mounted(atom: HTMLElement) {
  const parent = document.createElement("div");
  parent.append(atom);
  document.body.append(parent);
  const events: Array<{ type: string; detail: unknown }> = [];
  for (const type of [
    "tarnel-temporal-activate",
    "tarnel-wiki-activate",
    "tarnel-wiki-edit",
    "tarnel-tag-activate",
    "tarnel-image-activate",
    "tarnel-attachment-activate",
  ]) {
    parent.addEventListener(type, (event) => events.push({ type, detail: (event as CustomEvent).detail }));
  }
  return { parent, events };
}

function press(target: Element, key: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe("temporal labels", () => {
  it.each([
    ["2024-05-01", "Today · May 1, 2024"],
    ["2024-05-02", "Tomorrow · May 2, 2024"],
    ["2024-04-30", "Yesterday · Apr 30, 2024"],
    ["2024-05-08", "Wednesday, May 8, 2024"],
  ])("labels the date %s relative to today", (value, expected) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2024, 4, 1, 23, 30));
    expect(formatTemporalLabel({ kind: "date", value, source: `@date(${value})` })).toBe(expected);
  });

  it("labels times and date-times in English in the viewer's time zone", () => {
    process.env.TZ = "America/New_York";
    expect(spaces(formatTemporalLabel({ kind: "time", value: "09:30", source: "@time(09:30)" }))).toBe("9:30 AM");
    const label = formatTemporalLabel({
      kind: "datetime",
      value: "2024-05-01T09:30+02:00",
      source: "@datetime(2024-05-01T09:30+02:00)",
    });
    expect(spaces(label)).toBe("Wed, May 1, 2024, 3:30 AM EDT");
    process.env.TZ = "UTC";
  });

  it.each(["Pacific/Kiritimati", "Pacific/Pago_Pago"])("shows the written day and time in %s", (zone) => {
    process.env.TZ = zone;
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2024, 4, 1, 12));
    expect(formatTemporalLabel({ kind: "date", value: "2024-05-08", source: "@date(2024-05-08)" })).toBe(
      "Wednesday, May 8, 2024",
    );
    expect(formatTemporalLabel({ kind: "date", value: "0044-03-15", source: "@date(0044-03-15)" })).toBe(
      "Tuesday, Mar 15, 44",
    );
    expect(spaces(formatTemporalLabel({ kind: "time", value: "23:05", source: "@time(23:05)" }))).toBe("11:05 PM");
    vi.useRealTimers();
    process.env.TZ = "UTC";
  });

  it("reads years before 100 as written", () => {
    expect(parseDateAtNoon("0044-03-15").getFullYear()).toBe(44);
    expect(parseDateAtNoon("2024-05-01").getHours()).toBe(12);
  });
});

describe("inline atoms", () => {
  it("renders a temporal token as a button that announces its source", () => {
    const atom = renderTemporal("@time(09:30)", "time");
    const { events } = mounted(atom);
    expect(atom.getAttribute("aria-label")).toBe("time 09:30. Press Enter or Space to edit.");
    expect(atom.dataset).toMatchObject({ tarnelTemporal: "time", source: "@time(09:30)" });
    expect(atom.getAttribute("contenteditable")).toBe("false");

    atom.click();
    expect(document.activeElement).toBe(atom);
    expect(press(atom, "Enter").defaultPrevented).toBe(true);
    expect(press(atom, "a").defaultPrevented).toBe(false);
    expect(events).toEqual([
      { type: "tarnel-temporal-activate", detail: { source: "@time(09:30)" } },
      { type: "tarnel-temporal-activate", detail: { source: "@time(09:30)" } },
    ]);
  });

  it("shows a token that no longer parses as its source", () => {
    const atom = renderTemporal("@date(2024-02-30)", "date");
    expect(atom.textContent).toBe("@date(2024-02-30)");
    expect(atom.getAttribute("aria-label")).toBe("Date @date(2024-02-30). Press Enter or Space to edit.");
  });

  it("renders a note link with its label and an Edit button", () => {
    const atom = renderWikiLink("[[Plan|the plan]]");
    const { parent, events } = mounted(atom);
    const label = atom.querySelector<HTMLElement>("[data-tarnel-wiki-label]");
    const edit = atom.querySelector<HTMLButtonElement>("button");
    expect(label?.textContent).toBe("the plan");
    expect(label?.getAttribute("aria-label")).toBe("the plan, unresolved note link");
    expect(edit?.getAttribute("aria-label")).toBe("Edit link the plan");
    expect(renderWikiLink("[[Plan]]").textContent).toBe("PlanEdit");

    label?.click();
    expect(document.activeElement).toBe(label);
    expect(press(label as HTMLElement, " ").defaultPrevented).toBe(true);
    edit?.click();
    expect(document.activeElement).toBe(edit);
    expect(events).toEqual([
      { type: "tarnel-wiki-activate", detail: { source: "[[Plan|the plan]]" } },
      { type: "tarnel-wiki-activate", detail: { source: "[[Plan|the plan]]" } },
      { type: "tarnel-wiki-edit", detail: { source: "[[Plan|the plan]]" } },
    ]);

    // Tab stays with the page's focus order: the editor never sees it.
    const seen: string[] = [];
    parent.addEventListener("keydown", (event) => seen.push(event.key));
    const tab = press(edit as HTMLElement, "Tab");
    expect(seen).toEqual([]);
    expect(tab.defaultPrevented).toBe(false);
  });

  it("renders a tag that announces the tag without its hash", () => {
    const atom = renderTag("#work/urgent", "");
    const { events } = mounted(atom);
    expect(atom.textContent).toBe("#work/urgent");
    expect(atom.getAttribute("aria-label")).toBe("Tag work/urgent. Open matching notes.");
    atom.click();
    expect(press(atom, "Enter").defaultPrevented).toBe(true);
    expect(document.activeElement).not.toBe(atom);
    expect(events.map((e) => e.detail)).toEqual([{ tag: "work/urgent" }, { tag: "work/urgent" }]);
  });

  it("shows a local image as unavailable until it is resolved, and never activates it", () => {
    const atom = renderImage({ source: "![](diagram.webp)", path: "diagram.webp", alt: "", width: null, remote: false });
    const { events } = mounted(atom);
    expect(atom.textContent).toBe("diagram.webp — available from the desktop library");
    expect(atom.dataset).toMatchObject({ tarnelImage: "unavailable", alt: "diagram.webp", width: "", remote: "false" });
    expect(atom.getAttribute("aria-label")).toBe("diagram.webp. Image unavailable.");
    atom.click();
    expect(press(atom, "Enter").defaultPrevented).toBe(true);
    expect(events).toEqual([]);
  });

  it("loads a remote image, activates it, and shows it missing when it fails", () => {
    const source = "![[https://example.com/a.png|300]]";
    const atom = renderImage({ source, path: "https://example.com/a.png", alt: "", width: 300, remote: true });
    const { events } = mounted(atom);
    const img = atom.querySelector("img");
    expect(img?.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(img?.style.width).toBe("300px");
    expect(atom.getAttribute("aria-label")).toBe("a.png. Open full-size image.");
    atom.click();
    expect(events).toEqual([
      {
        type: "tarnel-image-activate",
        detail: { source, path: "https://example.com/a.png", alt: "a.png", url: "https://example.com/a.png" },
      },
    ]);

    img?.dispatchEvent(new Event("error"));
    expect(atom.dataset.tarnelImage).toBe("missing");
    expect(atom.textContent).toBe("Image unavailable: https://example.com/a.png");
    atom.click();
    expect(events).toHaveLength(1);
  });

  it("lets an attachment chip act only once it has an address", () => {
    const atom = renderAttachment({ source: "[Budget](files/budget.xlsx)", path: "files/budget.xlsx", label: "Budget" });
    const { events } = mounted(atom);
    expect(atom.textContent).toBe("📎 Budget");
    expect(atom.getAttribute("aria-label")).toBe("Budget, attached file unavailable");
    atom.click();
    expect(events).toEqual([]);
    atom.setAttribute("data-url", "asset://localhost/files/budget.xlsx");
    atom.click();
    expect(events).toEqual([
      {
        type: "tarnel-attachment-activate",
        detail: {
          source: "[Budget](files/budget.xlsx)",
          path: "files/budget.xlsx",
          label: "Budget",
          url: "asset://localhost/files/budget.xlsx",
        },
      },
    ]);
  });

  it("builds atoms from text only, so markup in a source stays text", () => {
    const source = "<img src=x onerror=alert(1)>";
    expect(renderOpaque(source).children).toHaveLength(0);
    expect(renderLiteralDollar(source).textContent).toBe(source);
    expect(renderAttachment({ source, path: source, label: "" }).querySelector("img")).toBeNull();
  });
});

describe("a long kept source", () => {
  const words = "plain words of a long line that never ends ";
  const long = (unit: string) => unit.repeat(Math.ceil((3 * SOURCE_IN_PARTS_LENGTH) / unit.length));
  it.each([
    ["one line of words", long(words)],
    ["indented lines", Array.from({ length: 600 }, (_, n) => `${"  ".repeat(n)}- level ${n}`).join("\n")],
    ["CRLF lines", long("<div>a line</div>\r\n").trimEnd()],
    ["one word of emoji", long("\u{1F600}")],
    ["one word of letters", long("x")],
  ])("%s is shown in parts holding its text, each laid out by itself", (_, value) => {
    const pre = renderOpaque(value);
    const parts = [...pre.children];
    expect(parts.length).toBeGreaterThan(2);
    expect(pre.textContent).toBe(value);
    for (const part of parts) {
      expect(part.className).toBe("tarnel-source-part");
      expect(part.textContent?.length).toBeLessThanOrEqual(4096);
      // No part ends inside a surrogate pair, nor inside a word where a space or line break was near.
      expect(part.textContent).not.toMatch(/[\uD800-\uDBFF]$/);
      if (/[ \n]/.test(value) && part !== parts.at(-1)) expect(part.textContent).toMatch(value.includes("\n") ? /\n$/ : / $/);
      expect((part as HTMLElement).style.getPropertyValue("contain-intrinsic-size")).toMatch(/^auto \d/);
    }
    // Copied and pasted, it is the same kept source.
    const container = document.createElement("div");
    container.append(pre);
    const back = ProseDOMParser.fromSchema(pipeline.schema).parse(container);
    if (value.includes("<div>")) expect(back.firstChild?.attrs.value).toBe(value);
  });

  it("is one text up to the length where parts begin", () => {
    const value = "<div>".padEnd(SOURCE_IN_PARTS_LENGTH, "x");
    expect(renderOpaque(value).children).toHaveLength(0);
    expect(renderOpaque(value + "x").children.length).toBeGreaterThan(1);
  });
});

describe("callout rendering", () => {
  it.each([
    ["", true, "true"],
    ["-", false, "false"],
    ["+", true, "false"],
  ])("with fold sign %j", (fold, open, hidden) => {
    const { dom } = renderCallout({ marker: `[!Warning]${fold}`, calloutType: "Warning", fold, defaultTitle: "Warning" });
    expect(dom.className).toBe("tarnel-callout tarnel-callout-warning");
    expect(dom.dataset).toMatchObject({ tarnelCallout: "Warning", tarnelCalloutTone: "warning", fold });
    expect(dom.hasAttribute("open")).toBe(open);
    const summary = dom.querySelector("summary");
    expect(summary?.textContent).toBe("Warning callout");
    expect(summary?.getAttribute("hidden") === "true").toBe(hidden === "true");
  });
});

describe("HTML rules: copied and pasted constructs come back as themselves", () => {
  const toHtml = (doc: ProseNode) => {
    const container = document.createElement("div");
    container.append(DOMSerializer.fromSchema(pipeline.schema).serializeFragment(doc.content));
    return container;
  };
  const fromHtml = (container: HTMLElement) => ProseDOMParser.fromSchema(pipeline.schema).parse(container);

  it("keeps every construct and its source through the editor's own HTML", () => {
    const markdown = [
      "Due @date(2024-05-01) with [[Plan|the plan]] #work $ x $ ![[a.png|300]] [Budget](b.xlsx)",
      "",
      "- [/] in progress",
      "- [?] odd",
      "",
      "> [!warning]- Careful",
      "> Body",
      "",
      "<div>raw</div>",
      "",
    ].join("\n");
    const doc = pipeline.parse(markdown);
    const back = fromHtml(toHtml(doc));
    const sources = (node: ProseNode) => {
      const out: string[] = [];
      node.descendants((child) => {
        if (child.type.name.startsWith("tarnel_") || child.attrs.tarnelTaskStatus) {
          out.push(`${child.type.name} ${String(child.attrs.source ?? child.attrs.value ?? child.attrs.marker ?? child.attrs.tarnelTaskStatus)}`);
        }
      });
      return out;
    };
    expect(sources(doc)).toHaveLength(10);
    expect(sources(back)).toEqual(sources(doc));
    // The callout's fold control is no paragraph of the callout.
    const callout = back.child(2);
    expect(callout.type.name).toBe("tarnel_callout");
    expect(callout.textContent).toBe("CarefulBody");
    expect(callout.attrs.original).toBe("");
  });

  it.each([
    ['<pre data-tarnel-opaque="true">&lt;div&gt;\n  x</pre>', "tarnel_opaque", { value: "<div>\n  x" }],
    ['<ul><li data-item-type="task" data-checked="true"><p>done</p></li></ul>', "list_item", { tarnelTaskStatus: "x" }],
    ['<ul><li data-item-type="task" data-checked="false"><p>open</p></li></ul>', "list_item", { tarnelTaskStatus: " " }],
    ['<p><span data-tarnel-temporal="time" data-source="@time(09:30)">9:30</span></p>', "tarnel_temporal", { source: "@time(09:30)", kind: "date" }],
    ['<p><span data-tarnel-image="resolved" data-source="![](https://h/p.png)" data-path="https://h/p.png" data-width="" data-remote="true">x</span></p>', "tarnel_image", { width: null, remote: true }],
    ['<p><span data-tarnel-literal-dollar="true">$ 5 $</span></p>', "tarnel_literal_dollar", { source: "$ 5 $" }],
  ])("%s", (html, type, attrs) => {
    const container = document.createElement("div");
    container.innerHTML = html;
    const found: ProseNode[] = [];
    fromHtml(container).descendants((node) => {
      if (node.type.name === type) found.push(node);
    });
    expect(found[0]?.attrs).toMatchObject(attrs);
  });

  /** The Markdown a pasted fragment of HTML is written as. */
  const pasted = (html: string) => {
    const container = document.createElement("div");
    container.innerHTML = html;
    return pipeline.serialize(fromHtml(container));
  };

  it.each([
    ["a tag whose source hides a heading", '<span data-tarnel-tag="a" data-source="#a\n\n# Injected heading">#a</span>', "#a\n"],
    ["a tag whose source is not a tag", '<span data-tarnel-tag="" data-source="**bold**">x</span>', "x\n"],
    ["a note link whose source is two links", '<span data-tarnel-wiki-link="unresolved" data-source="[[a]] [[b]]"><span>a</span></span>', "a\n"],
    ["a date whose source is not a token", '<span data-tarnel-temporal="date" data-source="@date(2024-02-30)">Feb 30</span>', "Feb 30\n"],
    ["a literal dollar that would be math", '<span data-tarnel-literal-dollar="true" data-source="$x$">$x$</span>', "\\$x\\$\n"],
    ["an opaque block holding a heading", '<pre data-tarnel-opaque="true">&lt;b&gt;x&lt;/b&gt;\n\n# Injected</pre>', "```\n<b>x</b>\n\n# Injected\n```\n"],
    ["an image whose source is other text", '<span data-tarnel-image="x" data-source="text\n\n# H" data-path="a b.png" data-alt="A" data-width="">x</span>', "![A](<a b.png>)\n"],
    ["an image with a width", '<span data-tarnel-image="x" data-source="# H" data-path="p.png" data-alt="" data-width="120">x</span>', "![[p.png|120]]\n"],
    ["an attachment whose source is other text", '<span data-tarnel-attachment="x" data-source="# H" data-path="f.pdf" data-label="F">x</span>', "[F](f.pdf)\n"],
  ])("writes %s from what it shows, not from its source", (_name, html, markdown) => {
    expect(pasted(html.startsWith("<pre") ? html : `<p>${html}</p>`)).toBe(markdown);
  });

  it("keeps a copied block kept as source as that block when it is pasted, blank lines and all", () => {
    // Real blocks kept as source: fenced examples showing tags, loose lists of
    // change-log entries, HTML sections; many have blank lines inside.
    const blocks: string[] = [];
    for (const note of realMarkdownNotes(join(process.cwd(), "node_modules")).filter((_note, index) => index % 7 === 0)) {
      pipeline.parse(note.text).forEach((block) => {
        if (block.type.name === "tarnel_opaque") blocks.push(String(block.attrs.value));
      });
    }
    const withBlankLines = blocks.filter((value) => /\n[ \t]*\n/.test(value));
    expect(withBlankLines.length).toBeGreaterThan(20);
    const changed = withBlankLines.filter((value) => {
      const back = fromHtml(toHtml(pipeline.parse(value)));
      return !(back.childCount === 1 && back.firstChild?.type.name === "tarnel_opaque" && back.firstChild.attrs.value === value);
    });
    expect(changed.slice(0, 3)).toEqual([]);
  });

  it("keeps a pasted source that reads back as the same node", () => {
    expect(pasted('<p><span data-tarnel-tag="work" data-source="#work">#work</span> <span data-tarnel-image="x" data-source="![[p.png|120]]" data-path="p.png" data-alt="" data-width="120">x</span></p>')).toBe("#work ![[p.png|120]]\n");
  });

  it.each([
    ["javascript:alert(1)", false],
    ["data:image/png;base64,AAAA", false],
    ["HTTPS://example.com/a.png", true],
  ])("loads a pasted remote image from %s only over http or https", (path, remote) => {
    const container = document.createElement("div");
    container.innerHTML = `<p><span data-tarnel-image="x" data-source="" data-path="${path}" data-alt="" data-width="" data-remote="true">x</span></p>`;
    const image = fromHtml(container).firstChild?.firstChild;
    expect(image?.attrs.remote).toBe(remote);
    const dom = DOMSerializer.fromSchema(pipeline.schema).serializeNode(image as ProseNode) as HTMLElement;
    expect(dom.querySelector("img") !== null).toBe(remote);
  });
});
