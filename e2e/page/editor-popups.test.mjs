// The editor's popups, callout view and task items in Chromium, on a real
// editor with the dialect and the kit's features as the editor host adds
// them: keys, rows, commits, focus and what the note's text becomes. The
// clock and time zone are fixed where dates appear.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";

// Thursday 2024-05-02, 09:30 in Berlin.
const NOW = new Date("2024-05-02T07:30:00Z");

const person = (name, path, extra = {}) => ({ id: `s:${path}`, path, name, aliases: [], person: true, ...extra });
const note = (name, path, extra = {}) => ({ id: `s:${path}`, path, name, aliases: [], person: false, ...extra });

const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("editor-popups-fixture")));

/** A page with a mounted note, the clock fixed at NOW in Berlin. */
async function open(markdown, options = {}, { scheme = "light", width = 1000, height = 800 } = {}) {
  const context = await site.browser.newContext({ timezoneId: "Europe/Berlin", viewport: { width, height } });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.clock.setFixedTime(NOW);
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => typeof window.__mount === "function");
  await page.evaluate(([markdown, options]) => window.__mount(markdown, options), [markdown, options]);
  return page;
}

/** Puts the cursor at the end of the first text block that contains `text`. */
async function cursorAfter(page, text) {
  await page.evaluate((text) => {
    const view = window.__view();
    let target;
    view.state.doc.descendants((node, pos) => {
      if (target === undefined && node.isTextblock && node.textContent.includes(text)) {
        target = pos + 1 + node.textContent.indexOf(text) + text.length;
      }
    });
    if (target === undefined) throw new Error(`no text ${text}`);
    const Selection = view.state.selection.constructor;
    view.focus();
    view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, target)));
  }, text);
}

const popupRows = (page, selector) =>
  page.$$eval(`${selector} [role=option]`, (rows) =>
    rows.map((row) => ({ text: row.textContent, selected: row.getAttribute("aria-selected"), id: row.id })),
  );

describe("the editor's own plugins", () => {
  it("see a key after the kit's features and before its input rules and key bindings, in their fixed order", async () => {
    const page = await open("Hello\n");
    const order = await page.evaluate(() => window.__pluginOrder());
    const ours = order.findIndex((entry) => entry.includes("views:list_item")) - 1;
    assert.deepEqual(order.slice(ours, ours + 7), [
      "plugin keydown",
      "plugin views:list_item",
      "plugin keydown",
      "plugin views:tarnel_callout",
      "tarnel-date-shortcuts keydown",
      "tarnel-wiki-suggestions keydown",
      "tarnel-tag-suggestions keydown",
    ]);
    // Every feature plugin that handles keys comes before them; after them
    // only the kit's input rules and, last, its one keymap see a key.
    const before = order.slice(0, ours).filter((entry) => entry.includes("keydown"));
    assert.ok(before.length > 0, order.join("\n"));
    const later = order.slice(ours + 7).filter((entry) => entry.includes("keydown"));
    assert.deepEqual(later, ["MILKDOWN_CUSTOM_INPUTRULES keydown", "plugin keydown"]);
    assert.equal(order.at(-1), "plugin keydown");
    await page.context().close();
  });
});

// The note's text as the editor writes it back into the file.
const text = (page) => page.evaluate(() => window.__fileText());
const activeDescendant = (page) => page.$eval(".ProseMirror", (el) => el.getAttribute("aria-activedescendant"));

describe("the '@' popup", () => {
  const people = [person("Ann", "People/Ann.md"), note("Ann", "Projects/Ann.md"), person("Bea", "People/Bea.md", { icon: "🐝" })];

  it("lists shortcuts and people in a labelled list box whose highlighted row is the active descendant", async () => {
    const page = await open("Meet\n", { notes: people });
    await cursorAfter(page, "Meet");
    await page.keyboard.type(" @");
    const list = await page.$eval(".tarnel-date-suggestions", (el) => ({
      role: el.getAttribute("role"),
      label: el.getAttribute("aria-label"),
      id: el.id,
      parent: el.parentElement?.className,
    }));
    assert.equal(list.role, "listbox");
    assert.equal(list.label, "Date and time shortcuts and people");
    assert.match(list.id, /^tarnel-date-suggestions-[0-9a-f-]{36}$/);
    assert.equal(list.parent, "tarnel-milkdown-root");
    const rows = await popupRows(page, ".tarnel-date-suggestions");
    assert.equal(rows.length, 16);
    assert.deepEqual(rows[0], { text: "@today2024-05-02", selected: "true", id: `${list.id}-option-0` });
    assert.equal(rows[12].text, "@time09:30");
    assert.equal(rows[13].text, "@now2024-05-02T09:30+02:00");
    assert.deepEqual(rows.slice(14).map((row) => row.text), ["👤 AnnPeople/Ann.md", "🐝 BeaPeople/Bea.md"]);
    assert.equal(await activeDescendant(page), `${list.id}-option-0`);

    // Up from the first row wraps to the last, down from the last to the first.
    await page.keyboard.press("ArrowUp");
    assert.equal((await popupRows(page, ".tarnel-date-suggestions"))[15].selected, "true");
    assert.equal(await activeDescendant(page), `${list.id}-option-15`);
    await page.keyboard.press("ArrowDown");
    assert.equal((await popupRows(page, ".tarnel-date-suggestions"))[0].selected, "true");

    // Escape hides it until the next character; the text stays as typed.
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".tarnel-date-suggestions"), null);
    assert.equal(await activeDescendant(page), null);
    await page.keyboard.type("t");
    assert.equal((await popupRows(page, ".tarnel-date-suggestions")).length, 4); // today, tomorrow, time, create "t"
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".tarnel-date-suggestions"), null);
    assert.equal(await text(page), "Meet @t\n");
    await page.context().close();
  });

  it("keeps the highlighted index when it reopens, clamped to the rows it then has", async () => {
    const page = await open("x\n");
    await cursorAfter(page, "x");
    await page.keyboard.type(" @to");
    assert.equal((await popupRows(page, ".tarnel-date-suggestions")).length, 3); // today, tomorrow, create "to"
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.type("d");
    const rows = await popupRows(page, ".tarnel-date-suggestions");
    assert.deepEqual(rows.map((row) => row.selected), ["false", "true"]);
    await page.context().close();
  });

  it("turns an exact shortcut typed in capitals and Space into today's date, reports it, and one undo brings the typing back", async () => {
    const page = await open("Due\n");
    await cursorAfter(page, "Due");
    await page.keyboard.type(" @TODAY");
    await page.keyboard.press("Space");
    assert.equal(await text(page), "Due 2024-05-02 \n");
    assert.equal(await page.$(".tarnel-date-suggestions"), null);
    const reported = await page.evaluate(() => window.__reported);
    assert.equal(reported.conversions.length, 1);
    const [{ conversion, from, inserted, rangeSize }] = reported.conversions;
    assert.equal(conversion.shortcut, "@TODAY");
    assert.equal(conversion.plain, "2024-05-02");
    assert.equal(conversion.formatted, "@date(2024-05-02)");
    assert.match(conversion.id, /^[0-9a-f-]{36}$/);
    assert.deepEqual([from, inserted, rangeSize], [5, "2024-05-02 ", 11]);
    assert.deepEqual(reported.firstConversions, [conversion]);
    await page.keyboard.press("Control+z");
    assert.equal(await text(page), "Due @TODAY\n");
    await page.context().close();
  });

  it("types Space when the query is not exactly the highlighted shortcut", async () => {
    const page = await open("x\n");
    await cursorAfter(page, "x");
    await page.keyboard.type(" @tod");
    await page.keyboard.press("Space");
    assert.deepEqual((await popupRows(page, ".tarnel-date-suggestions")).map((row) => row.text), ["Create person “tod”People folder"]);
    await page.keyboard.press("Escape");
    await page.keyboard.type("@today");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    assert.equal(await text(page), "x @tod @today \n");
    await page.context().close();
  });

  it("inserts one token node and a space in mode formatted, reporting a range of 2", async () => {
    const page = await open("At\n", { mode: "formatted" });
    await cursorAfter(page, "At");
    await page.keyboard.type(" @now");
    await page.keyboard.press("Space");
    assert.equal(await text(page), "At @datetime(2024-05-02T09:30+02:00) \n");
    assert.equal(await page.$$eval("[data-tarnel-temporal]", (els) => els.length), 1);
    const { rangeSize, inserted } = (await page.evaluate(() => window.__reported)).conversions[0];
    assert.deepEqual([rangeSize, inserted], [2, "@datetime(2024-05-02T09:30+02:00) "]);
    await page.context().close();
  });

  it("offers people only in mode off, where Space is always typed", async () => {
    const page = await open("x\n", { mode: "off", notes: people });
    await cursorAfter(page, "x");
    await page.keyboard.type(" @today");
    assert.deepEqual((await popupRows(page, ".tarnel-date-suggestions")).map((row) => row.text), ["Create person “today”People folder"]);
    await page.keyboard.press("Space");
    assert.equal(await text(page), "x @today \n");
    await page.context().close();
  });

  it("links a person by path when another note shares the name, and links a created person before reporting it", async () => {
    const page = await open("x\n", { notes: people });
    await cursorAfter(page, "x");
    await page.keyboard.type(" @ann");
    assert.deepEqual((await popupRows(page, ".tarnel-date-suggestions")).map((row) => row.text), ["👤 AnnPeople/Ann.md"]);
    await page.keyboard.press("Enter");
    await page.keyboard.type(" @Zoë Quinn");
    await page.keyboard.press("Tab");
    assert.equal(await text(page), "x [[People/Ann]] [[Zoë Quinn]]\n");
    const reported = await page.evaluate(() => window.__reported);
    assert.equal(reported.createLinks.length, 1);
    assert.equal(reported.createLinks[0].source, "[[Zoë Quinn]]");
    assert.deepEqual(reported.createNotes, [
      { name: "Zoë Quinn", type: "person", sessionId: reported.createLinks[0].sessionId, linksSoFar: 1 },
    ]);
    await page.context().close();
  });
});

describe("two popups at once", () => {
  it("give the keys to the '@' popup when '[[' is followed by '@' and a letter", async () => {
    const page = await open("x\n", { notes: [person("Ann", "People/Ann.md")] });
    await cursorAfter(page, "x");
    await page.keyboard.type(" [[@a");
    assert.notEqual(await page.$(".tarnel-wiki-suggestions"), null);
    assert.notEqual(await page.$(".tarnel-date-suggestions"), null);
    await page.keyboard.press("Enter");
    const paragraph = await page.evaluate(() =>
      window.__view().state.doc.firstChild.content.content.map((node) => node.text ?? node.attrs.source),
    );
    assert.deepEqual(paragraph, ["x [[", "[[Ann]]"]);
    await page.context().close();
  });
});

describe("the '[[' popup", () => {
  const notes = [
    note("Plan", "Plan.md", { icon: "🚀" }),
    note("Plan", "Archive/Plan.md"),
    note('<img src=x onerror="window.__pwned=1">', "Odd.md"),
    note("Roadmap", "Roadmap.md", { aliases: ["Launch"] }),
  ];

  it("lists notes with icon, name and path as text, commits a link, and closes on ']'", async () => {
    const page = await open("See\n", { notes });
    await cursorAfter(page, "See");
    await page.keyboard.type(" [[");
    const list = await page.$eval(".tarnel-wiki-suggestions", (el) => ({ cls: el.className, label: el.getAttribute("aria-label") }));
    assert.deepEqual(list, { cls: "tarnel-suggestions tarnel-wiki-suggestions", label: "Note links" });
    const rows = await popupRows(page, ".tarnel-wiki-suggestions");
    assert.equal(rows.length, 4);
    assert.ok(rows.some((row) => row.text === '📄<img src=x onerror="window.__pwned=1">Odd.md'), JSON.stringify(rows));
    assert.equal(await page.$$eval(".tarnel-wiki-suggestions img", (els) => els.length), 0);
    await page.keyboard.type("launch");
    assert.deepEqual((await popupRows(page, ".tarnel-wiki-suggestions")).map((row) => row.text), ["📄RoadmapRoadmap.md"]);
    await page.keyboard.type("]");
    assert.equal(await page.$(".tarnel-wiki-suggestions"), null);
    for (const _ of "launch]") await page.keyboard.press("Backspace");
    await page.keyboard.type("plan");
    assert.deepEqual((await popupRows(page, ".tarnel-wiki-suggestions")).map((row) => row.text), [
      "📄PlanArchive/Plan.md",
      "🚀PlanPlan.md",
    ]);
    await page.keyboard.press("Enter");
    assert.equal(await text(page), "See [[Archive/Plan]]\n");
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });

  it("creates a note from the trimmed query: the link first, then the report", async () => {
    const page = await open("x\n", { notes });
    await cursorAfter(page, "x");
    await page.keyboard.type(" [[New idea ");
    const rows = await popupRows(page, ".tarnel-wiki-suggestions");
    assert.equal(rows.at(-1).text, "Create “New idea”");
    await page.click(".tarnel-wiki-suggestions [role=option]:last-child");
    assert.equal(await text(page), "x [[New idea]]\n");
    const reported = await page.evaluate(() => window.__reported);
    assert.deepEqual(reported.createNotes, [{ name: "New idea", sessionId: reported.createLinks[0].sessionId, linksSoFar: 1 }]);
    // The editor kept the focus through the click.
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("ProseMirror")), true);
    await page.context().close();
  });
});

describe("the '#' popup", () => {
  const tags = [
    { tag: "project", count: 12 },
    { tag: "people", count: 1 },
    ...Array.from({ length: 10 }, (_, i) => ({ tag: `t${i}`, count: 2 })),
  ];

  it("lists the ten most used tags with their counts", async () => {
    const page = await open("x\n", { tags });
    await cursorAfter(page, "x");
    await page.keyboard.type(" #");
    const rows = await popupRows(page, ".tarnel-tag-suggestions");
    assert.equal(rows.length, 10);
    assert.equal(rows[0].text, "#project12 notes");
    await page.keyboard.type("pe");
    assert.deepEqual((await popupRows(page, ".tarnel-tag-suggestions")).map((row) => row.text), ["#people1 note"]);
    await page.context().close();
  });

  it("commits the typed tag on Space or a comma, the highlighted one on Enter, and leaves numbers as text", async () => {
    const page = await open("x\n", { tags });
    await cursorAfter(page, "x");
    await page.keyboard.type(" #Proj");
    await page.keyboard.press("Space");
    await page.keyboard.type("#pro");
    await page.keyboard.press("Enter");
    await page.keyboard.type(" #later,");
    await page.keyboard.type(" #2024");
    await page.keyboard.press("Space");
    await page.keyboard.type("#a/");
    await page.keyboard.press("Space");
    assert.equal(await text(page), "x #Proj #project #later, #2024 #a/ \n");
    const sources = await page.$$eval("[data-tarnel-tag]", (els) => els.map((el) => el.getAttribute("data-source")));
    assert.deepEqual(sources, ["#Proj", "#project", "#later"]);
    await page.context().close();
  });

  it("leaves '#' and Space at a paragraph's start to the heading rule, and Enter without rows to the editor", async () => {
    const page = await open("Intro\n", { tags });
    await cursorAfter(page, "Intro");
    await page.keyboard.press("Enter");
    await page.keyboard.type("#");
    assert.equal((await popupRows(page, ".tarnel-tag-suggestions")).length, 10);
    await page.keyboard.press("Space");
    await page.keyboard.type("Title");
    await page.keyboard.press("Enter");
    await page.keyboard.type("a #zzz");
    assert.equal(await page.$(".tarnel-tag-suggestions"), null);
    await page.keyboard.press("Enter");
    await page.keyboard.type("b");
    assert.equal(await text(page), "Intro\n\n# Title\n\na #zzz\n\nb\n");
    await page.context().close();
  });
});

describe("callouts", () => {
  it("turns a block quote into a callout from the '[!' menu, which lives beside the surface", async () => {
    const page = await open("> Hello\n>\n> x\n");
    await cursorAfter(page, "x");
    await page.keyboard.press("Backspace");
    await page.keyboard.type("[!");
    const list = await page.$eval(".tarnel-callout-suggestions", (el) => ({
      cls: el.className,
      label: el.getAttribute("aria-label"),
      id: el.id,
      inSurfaceParent: el.parentElement === document.querySelector(".ProseMirror")?.parentElement,
    }));
    assert.deepEqual(list, { cls: "tarnel-suggestions tarnel-callout-suggestions", label: "Callout types", id: "", inSurfaceParent: true });
    const rows = await popupRows(page, ".tarnel-callout-suggestions");
    assert.deepEqual(rows.map((row) => row.text), ["note", "abstract", "summary", "tldr", "info", "todo", "tip", "hint", "important", "success"]);
    assert.ok(rows.every((row) => row.id === ""));
    assert.equal(await activeDescendant(page), null);
    await page.keyboard.type("w");
    await page.keyboard.press("Enter");
    const callout = await page.$eval("aside.tarnel-callout", (el) => ({
      cls: el.className,
      marker: el.dataset.marker,
      fold: el.dataset.fold,
      title: el.dataset.authoredTitle,
      foldHidden: el.querySelector(".tarnel-callout-fold").hidden,
      icon: el.querySelector(".tarnel-callout-icon").textContent,
      heading: el.querySelector("[role=heading]").textContent,
    }));
    assert.deepEqual(callout, {
      cls: "tarnel-callout tarnel-callout-warning",
      marker: "[!warning]",
      fold: "",
      title: "Hello",
      foldHidden: true,
      icon: "⚠",
      heading: "Warning callout",
    });
    assert.equal(await text(page), "> [!warning] Hello\n>\n");
    await page.keyboard.press("Control+z");
    const undone = await page.evaluate(() => {
      const quote = window.__view().state.doc.firstChild;
      return [quote.type.name, quote.lastChild.textContent];
    });
    assert.deepEqual(undone, ["blockquote", "[!w"]);
    await page.context().close();
  });

  it("makes the innermost quote the callout", async () => {
    const page = await open("> outer\n>\n> > [!\n");
    await cursorAfter(page, "[!");
    await page.keyboard.type("ti");
    await page.keyboard.press("Tab");
    assert.equal(await page.$$eval("aside.tarnel-callout", (els) => els.length), 1);
    assert.equal(await page.$eval("aside.tarnel-callout", (el) => el.parentElement?.closest("blockquote") !== null), true);
    await page.context().close();
  });

  it("starts a '-' callout folded and folds in the view only, never in the note", async () => {
    const note = "> [!tip]- Tips\n> Body text\n";
    const page = await open(note);
    const state = () =>
      page.$eval("aside.tarnel-callout", (el) => ({
        expanded: el.dataset.expanded,
        bodyHidden: el.querySelector(".tarnel-callout-content").hidden,
        label: el.querySelector(".tarnel-callout-fold").getAttribute("aria-label"),
        ariaExpanded: el.querySelector(".tarnel-callout-fold").getAttribute("aria-expanded"),
        controls: el.querySelector(".tarnel-callout-fold").getAttribute("aria-controls") === el.querySelector(".tarnel-callout-content").id,
      }));
    assert.deepEqual(await state(), { expanded: "false", bodyHidden: true, label: "Show Tips (tip) callout body", ariaExpanded: "false", controls: true });
    await page.click(".tarnel-callout-fold");
    assert.deepEqual(await state(), { expanded: "true", bodyHidden: false, label: "Hide Tips (tip) callout body", ariaExpanded: "true", controls: true });
    await page.focus(".tarnel-callout-fold");
    await page.keyboard.press("Enter");
    assert.equal((await state()).expanded, "false");
    assert.equal(await text(page), note);
    assert.equal(await page.evaluate(() => window.__view().state.doc.firstChild.attrs.fold), "-");
    await page.context().close();
  });

  it("drops the kept source on the first edit without an undo step, and one undo gives the file's text back byte for byte", async () => {
    const note = "> [!NOTE]+   Spaced  title\n> Body *text*\n>\n> - item\n";
    const page = await open(note);
    const attrs = () => page.evaluate(() => window.__view().state.doc.firstChild.attrs);
    assert.equal((await attrs()).original, note.trimEnd());
    assert.equal(await text(page), note);
    await cursorAfter(page, "Body");
    await page.keyboard.type("X");
    assert.equal((await attrs()).original, "");
    assert.equal((await attrs()).initialText, "");
    assert.notEqual(await text(page), note);
    await page.keyboard.press("Control+z");
    assert.equal((await attrs()).original, note.trimEnd());
    assert.equal(await text(page), note);
    await page.context().close();
  });

  it("shows the default title for an empty title, the neutral icon for unknown types, and a safe class for any type", async () => {
    const page = await open("> [!tip]\n> body\n\n> [!Custom-type] Hi\n");
    const callouts = await page.$$eval("aside.tarnel-callout", (els) =>
      els.map((el) => [el.className, el.dataset.hasAuthoredTitle, el.getAttribute("aria-label"), el.dataset.tarnelCalloutTone, el.querySelector(".tarnel-callout-icon").textContent]),
    );
    assert.deepEqual(callouts, [
      ["tarnel-callout tarnel-callout-tip", "false", "Tip", "info", "💡"],
      ["tarnel-callout tarnel-callout-custom-type", "true", "Hi", "neutral", "ℹ"],
    ]);
    await page.evaluate(() => {
      const view = window.__view();
      const type = view.state.schema.nodes.tarnel_callout;
      const paragraph = view.state.schema.nodes.paragraph.create();
      view.dispatch(view.state.tr.insert(0, type.create({ calloutType: 'x" y<b>', marker: "[!x]" }, paragraph)));
    });
    assert.equal(await page.$eval("aside.tarnel-callout", (el) => el.className), "tarnel-callout tarnel-callout-xyb");
    await page.context().close();
  });
});

describe("task items", () => {
  const checkbox = (page, n = 0) => page.locator(".tarnel-task-control").nth(n);
  const taskInfo = (page) =>
    page.$$eval(".milkdown-list-item-block", (items) =>
      items.map((item) => {
        const control = item.querySelector(":scope > li > .label-wrapper > .tarnel-task-control");
        return control
          ? [item.className, control.className, control.getAttribute("aria-checked"), control.getAttribute("aria-label")]
          : [item.className, item.querySelector(".label")?.textContent];
      }),
    );

  it("makes '[ ]' and a space, or '[]' and Enter, an open task, and leaves '[x]' as text", async () => {
    const page = await open("a\n");
    await cursorAfter(page, "a");
    await page.keyboard.press("Enter");
    await page.keyboard.type("[ ] ");
    await page.keyboard.type("first");
    assert.equal(await text(page), "a\n\n* [ ] first\n");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("  []");
    await page.keyboard.press("Enter");
    await page.keyboard.type("second");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("[x] ");
    assert.equal(await text(page), "a\n\n* [ ] first\n\n- [ ] second\n\n[x] \n");
    await page.context().close();
  });

  it("draws bullets, numbers and checkboxes with their state, label and classes", async () => {
    const page = await open("- plain\n- [/] doing\n- [?] odd\n\n1. one\n2. [X] two\n");
    assert.deepEqual(await taskInfo(page), [
      ["milkdown-list-item-block", "•"],
      [
        "milkdown-list-item-block tarnel-task-item tarnel-task-item-progress",
        "tarnel-task-control tarnel-task-progress",
        "mixed",
        "Task: In progress. Press Enter or Space to advance; open the context menu to choose a state.",
      ],
      [
        "milkdown-list-item-block tarnel-task-item tarnel-task-item-unknown",
        "tarnel-task-control tarnel-task-unknown",
        "false",
        "Task: Unrecognized state (?). Press Enter or Space to advance; open the context menu to choose a state.",
      ],
      ["milkdown-list-item-block", "1."],
      ["milkdown-list-item-block tarnel-task-item tarnel-task-item-done", "tarnel-task-control tarnel-task-done", "true", "Task: Done. Press Enter or Space to advance; open the context menu to choose a state."],
    ]);
    const region = await page.$$eval(".tarnel-task-live-region", (els) =>
      els.map((el) => [el.className, el.getAttribute("role"), el.getAttribute("aria-live"), el.getAttribute("aria-atomic"), el.parentElement.className]),
    );
    assert.deepEqual(region, [["tarnel-sr-only tarnel-task-live-region", "status", "polite", "true", "tarnel-milkdown-root"]]);
    await page.context().close();
  });

  it("toggles with a click, Enter or Space, changing one character of the note each time", async () => {
    const note = "- [/] doing\n- [-] dropped\n- [X] done\n";
    const page = await open(note);
    await checkbox(page, 0).click();
    assert.equal(await text(page), "- [x] doing\n- [-] dropped\n- [X] done\n");
    await checkbox(page, 2).click();
    assert.equal(await text(page), "- [x] doing\n- [-] dropped\n- [ ] done\n");
    await checkbox(page, 1).focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Enter");
    assert.equal(await text(page), "- [x] doing\n- [ ] dropped\n- [ ] done\n");
    // Undo works from the checkbox.
    await page.keyboard.press("Control+z");
    assert.equal(await text(page), "- [x] doing\n- [x] dropped\n- [ ] done\n");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("tarnel-task-control")), true);
    await page.context().close();
  });

  it("chooses a state from the menu, announces it and gives the focus back to the checkbox", async () => {
    const page = await open("- [ ] plan\n");
    await checkbox(page).click({ button: "right" });
    const menu = await page.$eval(".tarnel-task-menu", (el) => ({
      role: el.getAttribute("role"),
      label: el.getAttribute("aria-label"),
      entries: [...el.children].map((entry) => [entry.getAttribute("role"), entry.getAttribute("aria-checked"), entry.dataset.taskState, entry.textContent]),
      focused: document.activeElement?.textContent,
      position: getComputedStyle(el).position,
    }));
    assert.deepEqual(menu, {
      role: "menu",
      label: "Task state",
      entries: [
        ["menuitemradio", "true", "todo", "To do"],
        ["menuitemradio", "false", "progress", "In progress"],
        ["menuitemradio", "false", "done", "Done"],
        ["menuitemradio", "false", "cancelled", "Cancelled"],
      ],
      focused: "To do",
      position: "fixed",
    });
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancelled");
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.equal(await page.$(".tarnel-task-menu"), null);
    assert.equal(await text(page), "- [/] plan\n");
    await page.waitForFunction(() => document.querySelector(".tarnel-task-live-region")?.textContent === "Task changed to In progress.");
    await page.waitForFunction(() => document.activeElement?.classList.contains("tarnel-task-control"));

    // Shift+F10 opens it from the keyboard; Escape closes it and the focus returns.
    await page.keyboard.press("Shift+F10");
    assert.notEqual(await page.$(".tarnel-task-menu"), null);
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancelled");
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".tarnel-task-menu"), null);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("tarnel-task-control")), true);
    assert.equal(await text(page), "- [/] plan\n");

    // A press outside the menu closes it.
    await checkbox(page).click({ button: "right" });
    await page.mouse.click(900, 700);
    assert.equal(await page.$(".tarnel-task-menu"), null);
    await page.context().close();
  });

  it("keeps an unrecognised state as a fifth, checked entry", async () => {
    const page = await open("- [?] maybe\n");
    await checkbox(page).click({ button: "right" });
    const entries = await page.$$eval(".tarnel-task-menu [role=menuitemradio]", (els) =>
      els.map((el) => [el.dataset.taskState, el.getAttribute("aria-checked"), el.textContent]),
    );
    assert.deepEqual(entries.at(-1), ["unknown", "true", "Unrecognized state (?) — keep as-is"]);
    assert.equal(entries.length, 5);
    await page.context().close();
  });

  it("opens the menu after a 550 ms touch press without toggling, and a move cancels the press", async () => {
    const page = await open("- [ ] touch\n");
    const touch = (type) =>
      page.$eval(".tarnel-task-control", (el, type) => el.dispatchEvent(new PointerEvent(type, { pointerType: "touch", bubbles: true })), type);
    // The press and the move that cancels it 300 ms later are timed in the page: driven from here,
    // a busy machine can stretch the gap past the press's 550 ms.
    await page.$eval(
      ".tarnel-task-control",
      (el) =>
        new Promise((resolve) => {
          el.dispatchEvent(new PointerEvent("pointerdown", { pointerType: "touch", bubbles: true }));
          setTimeout(() => resolve(el.dispatchEvent(new PointerEvent("pointermove", { pointerType: "touch", bubbles: true }))), 300);
        }),
    );
    await page.waitForTimeout(400);
    assert.equal(await page.$(".tarnel-task-menu"), null);
    await touch("pointerdown");
    await page.waitForSelector(".tarnel-task-menu", { timeout: 1500 });
    await page.$eval(".tarnel-task-control", (el) => el.click());
    assert.equal(await text(page), "- [ ] touch\n");
    await page.$eval(".tarnel-task-control", (el) => el.click());
    assert.equal(await text(page), "- [x] touch\n");
    await page.context().close();
  });

  it("continues a task list with an open task on Enter, even over an open popup, and ends it on Enter in a blank task", async () => {
    const page = await open("- [x] done task\n  - [ ] nested\n");
    await cursorAfter(page, "done task");
    await page.keyboard.type(" @to");
    assert.notEqual(await page.$(".tarnel-date-suggestions"), null);
    await page.keyboard.press("Enter");
    await page.keyboard.type("next");
    assert.equal(await text(page), "- [x] done task @to\n- [ ] next\n  - [ ] nested\n");
    // A blank nested task becomes a plain item of the outer list.
    await cursorAfter(page, "nested");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("outer");
    assert.equal(await text(page), "- [x] done task @to\n- [ ] next\n  - [ ] nested\n- outer\n");
    await page.context().close();
  });

  it("ends a task list on Enter in a blank top-level task", async () => {
    const page = await open("* [ ] a\n");
    await cursorAfter(page, "a");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("plain");
    assert.equal(await text(page), "* [ ] a\n\nplain\n");
    await page.context().close();
  });

  it("makes a whole item a task from '[ ]' in its second paragraph, and reopens a done task from its first", async () => {
    const page = await open("* first\n\n  second\n\n* [x] done\n");
    await page.evaluate(() => {
      const view = window.__view();
      const Selection = view.state.selection.constructor;
      const starts = [];
      view.state.doc.descendants((node, pos) => {
        if (node.isTextblock && (node.textContent === "second" || node.textContent === "done")) starts.push(pos + 1);
      });
      window.__starts = starts;
      view.focus();
      view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, starts[0])));
    });
    await page.keyboard.type("[ ] ");
    const statuses = () =>
      page.evaluate(() => {
        const found = [];
        window.__view().state.doc.descendants((node) => {
          if (node.type.name === "list_item") found.push(node.attrs.tarnelTaskStatus);
        });
        return found;
      });
    assert.deepEqual(await statuses(), [" ", "x"]);
    await page.evaluate(() => {
      const view = window.__view();
      const Selection = view.state.selection.constructor;
      let start;
      view.state.doc.descendants((node, pos) => {
        if (start === undefined && node.isTextblock && node.textContent === "done") start = pos + 1;
      });
      view.dispatch(view.state.tr.setSelection(Selection.create(view.state.doc, start)));
    });
    await page.keyboard.type("[ ] ");
    assert.deepEqual(await statuses(), [" ", " "]);
    await page.context().close();
  });

  it("writes nothing and opens no menu while the editor is read-only", async () => {
    const page = await open("- [ ] fixed\n");
    await page.evaluate(() => window.__view().setProps({ editable: () => false }));
    await checkbox(page).click();
    await checkbox(page).click({ button: "right" });
    assert.equal(await page.$(".tarnel-task-menu"), null);
    assert.equal(await text(page), "- [ ] fixed\n");
    await page.context().close();
  });

  it("leaves Enter in the middle of a task's text to the kit", async () => {
    const page = await open("- [x] split here\n");
    await cursorAfter(page, "split");
    await page.keyboard.press("Enter");
    assert.equal(await text(page), "- [x] split\n- [x]  here\n");
    await page.context().close();
  });
});
