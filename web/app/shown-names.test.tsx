// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { LibraryNote, LibrarySource } from "../library";
import { createI18n, I18nProvider, localeBackend, shownName, type I18nInstance } from "../ui";
import { buildNoteTree } from "./sidebar/tree";
import { NoteTree } from "./sidebar/tree-view";
import { QuickSwitcher } from "./switcher";

afterEach(cleanup);

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

const controls = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;

// Names that would show as something else: a faked extension, every kind of
// embedding, override and isolate, marks, unbalanced and nested controls.
const hostile = [
  "é\u200B\u202Egnp.md",
  "\u202Dabc\u202C.md",
  "a\u202Ab\u202Bc.md",
  "\u2066x\u2067y\u2068z\u2069.md",
  "\u200Ename\u200F.md",
  "نص\u061C.md",
  "\u202E\u202E\u202E.md",
  "Plans/\u202Etxt.exe/q.md",
];

/** The escapes read back into the control characters they stand for. */
const unescape = (text: string) => text.replace(/⟨U\+([0-9A-F]{4})⟩/g, (_, hex: string) => String.fromCodePoint(parseInt(hex, 16)));

describe("a shown name", () => {
  it.each(hostile)("spells out every direction control of %j and loses nothing", (name) => {
    const shown = shownName(name);
    expect(shown).not.toMatch(controls);
    expect(unescape(shown)).toBe(name);
  });

  it("leaves ordinary names, right-to-left letters and other invisible characters as they are", () => {
    for (const name of ["Notes.md", "日本語.md", "שלום.md", "a\u200Bb.md", "Café.md"]) expect(shownName(name)).toBe(name);
    expect(shownName("é\u200B\u202Egnp.md")).toBe("é\u200B⟨U+202E⟩gnp.md");
  });
});

const note = (relativePath: string): LibraryNote => ({
  name: relativePath.slice(relativePath.lastIndexOf("/") + 1),
  relativePath,
});

/** Every element whose own text holds a part of a name: each must sit in an isolate, no control in it. */
function expectIsolatedNames(root: HTMLElement, names: readonly string[]): void {
  const text = root.textContent ?? "";
  expect(text).not.toMatch(controls);
  for (const name of names) {
    const shown = shownName(name);
    const holder = [...root.querySelectorAll("bdi")].find((element) => element.textContent === shown);
    expect(holder, `no isolated ${JSON.stringify(shown)}`).toBeDefined();
  }
}

describe("names with direction controls", () => {
  it("show spelled out and isolated in the library tree, folders and tooltips included", () => {
    const notes = hostile.map(note);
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
    expectIsolatedNames(view.container, [...notes.map((n) => n.name), "Plans", "\u202Etxt.exe"]);
    for (const row of view.container.querySelectorAll("[title]")) expect(row.getAttribute("title")).not.toMatch(controls);
  });

  it("show spelled out and isolated in the quick switcher", async () => {
    const source: LibrarySource = { id: "s", kind: "folder", name: "\u202Esnoos", path: "/tmp/\u202Esnoos" } as LibrarySource;
    const notes = hostile.map(note);
    render(() => (
      <I18nProvider i18n={i18n}>
        <QuickSwitcher
          library={{ sources: () => [source], notesFor: () => notes }}
          onClose={() => undefined}
          onSelect={() => undefined}
        />
      </I18nProvider>
    ));
    await waitFor(() => expect(document.querySelectorAll("[role='option']").length).toBe(hostile.length));
    expectIsolatedNames(document.body, notes.map((n) => n.name));
  });
});
