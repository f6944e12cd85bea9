// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EDITOR_UNAVAILABLE_TYPED, EditorSurface, expectReopenedNote, type EditorHandle } from "./surface";

// The visual editor's chunk cannot be fetched.
vi.mock("../../editor/markdowneditor", () => {
  throw new Error("Importing a module script failed.");
});

afterEach(cleanup);

describe("the editor surface when the visual editor cannot be loaded", () => {
  it("reports the failure once and keeps the note editable in the source editor, in its line endings", async () => {
    const errors: unknown[] = [];
    const changes: string[] = [];
    let handle: EditorHandle | undefined;
    const [value, setValue] = createSignal("# Plan\r\n\r\nFirst line.\r\n");
    render(() => (
      <EditorSurface
        noteId="s1:Plan.md"
        value={value()}
        mode="visual"
        spellcheck={false}
        onChange={(text) => {
          changes.push(text);
          setValue(text);
        }}
        onHandle={(given) => (handle = given)}
        onError={(error) => errors.push(error)}
      />
    ));
    expect(handle?.flushValue()).toBe(value());
    await vi.waitFor(() => expect(document.querySelector(".tarnel-source-editor")).not.toBeNull());
    expect(errors).toHaveLength(1);
    const area = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
    area.value += "Typed.";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    expect(changes).toEqual(["# Plan\r\n\r\nFirst line.\r\nTyped."]);
    expect(handle?.flushValue()).toBe("# Plan\r\n\r\nFirst line.\r\nTyped.");
    cleanup();
    expect(handle).toBeUndefined();
  });

  it("puts what was typed on the reopened note's first screen into its source, and says so", async () => {
    const errors: unknown[] = [];
    const [value, setValue] = createSignal("---\ntags: [a]\n---\n# Plan\r\n\r\nFirst line.\r\n\r\nMore.\r\n");
    expectReopenedNote();
    render(() => (
      <EditorSurface
        noteId="s1:Plan.md"
        value={value()}
        mode="visual"
        spellcheck={false}
        onChange={setValue}
        onHandle={() => undefined}
        onError={(error) => errors.push(error)}
      />
    ));
    const paragraph = document.querySelector(".tarnel-first-screen p");
    if (!paragraph) throw new Error("no first screen");
    paragraph.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
    for (const key of ["S", "o", "!", "Enter", "*", "x"]) {
      paragraph.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    }
    await vi.waitFor(() => expect(document.querySelector(".tarnel-source-editor")).not.toBeNull());
    // Where it was clicked (the end of the block, as no caret is known here), as typed: a break is a blank line.
    expect(value()).toBe("---\ntags: [a]\n---\n# Plan\r\n\r\nFirst line.So!\r\n\r\n*x\r\n\r\nMore.\r\n");
    expect(document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")?.value).toBe(value().replaceAll("\r\n", "\n"));
    expect(errors).toHaveLength(1);
    // The shell shows it in the person's words (error-words.ts).
    expect((errors[0] as Error).message.startsWith(`${EDITOR_UNAVAILABLE_TYPED}: `)).toBe(true);
  });
});
