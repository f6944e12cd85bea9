// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import type { LibraryNote } from "../../library";
import { shownName } from "../../ui";
import { buildNoteTree } from "./tree";
import { NOTE_LIST_FIRST, NOTE_LIST_STEP, NoteTree } from "./tree-view";

afterEach(cleanup);

const note = (relativePath: string, extra: Partial<LibraryNote> = {}): LibraryNote => ({
  name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
  relativePath,
  ...extra,
});

describe("folder rows", () => {
  it("stay closed when a note is saved again, and open again when the listing gains a note", () => {
    const [notes, setNotes] = createSignal([note("Inbox/a.md"), note("b.md")]);
    const view = render(() => (
      <NoteTree
        nodes={buildNoteTree(notes())}
        level={1}
        activePath="b.md"
        onSelect={() => undefined}
        onNoteMenu={() => undefined}
        onDirectoryMenu={() => undefined}
      />
    ));
    const rows = () => [...view.container.querySelectorAll(".tree-row")].map((row) => row.textContent);
    const selected = view.container.querySelector(".tree-row.selected");
    fireEvent.click(view.getByRole("button", { name: "Inbox" }));
    expect(rows()).toEqual(["Inbox", "b.md"]);

    // A save gives the notes new records (here, a new icon): same paths, same rows, the folder still closed.
    setNotes([note("Inbox/a.md", { modifiedAt: 2 }), note("b.md", { icon: "📌" })]);
    expect(rows()).toEqual(["Inbox", "📌b.md"]);
    expect(view.container.querySelector(".tree-row.selected")).toBe(selected);

    setNotes([...notes(), note("Inbox/c.md")]);
    expect(rows()).toEqual(["Inbox", "a.md", "c.md", "📌b.md"]);
  });
});

describe("a large listing", () => {
  // Odd names: look-alike Unicode forms, key-like prefixes, case twins, a
  // folder and notes of the same name, spaces and dots.
  const odd = ["n:x", "d:x", "Café", "Cafe\u0301", "café", "CAFÉ", " lead", "trail ", ".dot", "x", "日本語", "a b", "🙂"];
  const library = (): LibraryNote[] => {
    const notes: LibraryNote[] = [];
    for (let i = 0; i < 460; i++) {
      const folder = i % 4 === 0 ? "" : `${odd[i % odd.length]}/${i % 3 === 0 ? `${odd[(i + 5) % odd.length]}/` : ""}`;
      notes.push(note(`${folder}${odd[(i * 7) % odd.length]} ${i}.md`, i % 5 === 0 ? { icon: "📘" } : {}));
    }
    return notes;
  };

  function mount(activePath: () => string | undefined, selected: LibraryNote[] = []) {
    const nodes = buildNoteTree(library());
    return render(() => (
      <NoteTree
        nodes={nodes}
        level={1}
        activePath={activePath()}
        onSelect={(chosen) => selected.push(chosen)}
        onNoteMenu={() => undefined}
        onDirectoryMenu={() => undefined}
      />
    ));
  }
  const texts = (view: ReturnType<typeof render>) =>
    [...view.container.querySelectorAll(".tree-row")].map((row) => (row as HTMLElement).title || row.textContent);

  it("lists the first rows the whole listing shows, more as it is scrolled, and the open note's row after them", async () => {
    // Without IntersectionObserver every row is listed: the reference.
    const whole = texts(mount(() => undefined));
    cleanup();
    expect(whole.length).toBeGreaterThan(NOTE_LIST_FIRST + NOTE_LIST_STEP + 50);

    const original = globalThis.IntersectionObserver;
    let nearEnd: (() => void) | undefined;
    globalThis.IntersectionObserver = class {
      constructor(callback: IntersectionObserverCallback) {
        nearEnd = () => callback([{ isIntersecting: true } as IntersectionObserverEntry], this as never);
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      const late = whole.filter((text) => text.endsWith(".md")).slice(-3);
      const [active, setActive] = createSignal<string | undefined>(late[0]);
      const selected: LibraryNote[] = [];
      const view = mount(active, selected);
      expect(texts(view)).toEqual([...whole.slice(0, NOTE_LIST_FIRST), late[0]]);
      fireEvent.click(view.container.querySelector(".tree-row.selected")!);
      expect(selected.map((chosen) => chosen.relativePath)).toEqual([late[0]]);

      setActive(late[1]);
      expect(texts(view)).toEqual([...whole.slice(0, NOTE_LIST_FIRST), late[1]]);
      // Scrolled near its end, the list grows by a step, the open note's row still after it.
      await Promise.resolve();
      nearEnd?.();
      const grown = NOTE_LIST_FIRST + NOTE_LIST_STEP;
      expect(texts(view)).toEqual([...whole.slice(0, grown), late[1]]);
      // An open note among the listed rows is not listed twice.
      const listedNote = whole.slice(NOTE_LIST_FIRST, grown).find((text) => text.endsWith(".md"));
      setActive(listedNote);
      expect(texts(view)).toEqual(whole.slice(0, grown));
      expect(view.container.querySelector(".tree-row.selected")?.getAttribute("title")).toBe(listedNote);
    } finally {
      // Unmounted first: the list's end is watched from a microtask, which must find the stand-in.
      cleanup();
      globalThis.IntersectionObserver = original;
    }
  });
});

describe("names with direction controls", () => {
  it("show spelled out and isolated, folders and tooltips included", () => {
    const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;
    const notes = ["é\u200B\u202Egnp.md", "\u2066x\u2067y.md", "Plans/\u202Etxt.exe/q\u200F.md"].map((path) => note(path));
    const view = render(() => (
      <NoteTree
        nodes={buildNoteTree(notes)}
        level={1}
        activePath={undefined}
        onSelect={() => undefined}
        onNoteMenu={() => undefined}
        onDirectoryMenu={() => undefined}
      />
    ));
    const isolated = [...view.container.querySelectorAll(".tree-name > bdi")].map((name) => name.textContent);
    expect(isolated).toEqual(["Plans", "⟨U+202E⟩txt.exe", "q⟨U+200F⟩.md", "é\u200B⟨U+202E⟩gnp.md", "⟨U+2066⟩x⟨U+2067⟩y.md"]);
    expect(view.container.textContent).not.toMatch(controls);
    const tooltips = [...view.container.querySelectorAll("[title]")].map((row) => row.getAttribute("title"));
    expect(tooltips).toContain(shownName("Plans/\u202Etxt.exe/q\u200F.md"));
    for (const tip of tooltips) expect(tip).not.toMatch(controls);
  });
});

describe("the tree from the keyboard", () => {
  function mount(activePath: string | undefined) {
    const chosen: string[] = [];
    const view = render(() => (
      <section>
        <button type="button" class="source-title">Notes</button>
        <NoteTree
          nodes={buildNoteTree([note("A/x.md"), note("A/B/y.md"), note("b.md"), note("c.md")])}
          level={1}
          activePath={activePath}
          onSelect={(picked) => chosen.push(picked.relativePath)}
          onNoteMenu={() => undefined}
          onDirectoryMenu={() => undefined}
        />
      </section>
    ));
    const rows = () => [...view.container.querySelectorAll<HTMLElement>(".tree-row")];
    const focused = () => document.activeElement?.textContent ?? "";
    const key = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
    const stops = () => rows().filter((row) => row.tabIndex === 0).map((row) => row.textContent);
    return { rows, focused, key, stops, chosen };
  }

  it("is one Tab stop, the open note's row, or the first row with none open", () => {
    expect(mount("c.md").stops()).toEqual(["c.md"]);
    cleanup();
    expect(mount(undefined).stops()).toEqual(["A"]);
  });

  it("walks the rows with the arrows, Home and End, and opens and closes folders with Right and Left", () => {
    const { rows, focused, key, stops, chosen } = mount("c.md");
    rows()[0]!.focus();
    const walk = (...keys: string[]) => keys.map((name) => (key(name), focused()));
    expect(walk("ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown")).toEqual(["B", "y.md", "x.md", "b.md", "c.md", "c.md"]);
    expect(walk("Home", "End", "ArrowUp")).toEqual(["A", "c.md", "b.md"]);
    // The stop follows the focus, so Tab comes back to where the arrows left off.
    expect(stops()).toEqual(["b.md"]);

    // Left on a note goes to its folder; Left closes an open folder, Right opens it and then goes in.
    rows()[2]!.focus();
    expect(walk("ArrowLeft", "ArrowLeft")).toEqual(["B", "B"]);
    expect(rows().map((row) => row.textContent)).toEqual(["A", "B", "x.md", "b.md", "c.md"]);
    expect(walk("ArrowRight", "ArrowRight")).toEqual(["B", "y.md"]);
    expect(walk("ArrowLeft", "ArrowLeft", "ArrowLeft", "ArrowLeft")).toEqual(["B", "B", "A", "A"]);
    expect(rows().map((row) => row.textContent)).toEqual(["A", "b.md", "c.md"]);

    // Enter still opens a note (the rows are buttons); arrows with a modifier are left alone.
    walk("End");
    fireEvent.click(document.activeElement!);
    expect(chosen).toEqual(["c.md"]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp", shiftKey: true });
    expect(focused()).toBe("c.md");
  });
});
