// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";
import type { LibraryNote } from "../../library";
import { buildNoteTree } from "./tree";
import { NoteTree } from "./tree-view";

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
