// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorSurface, type EditorHandle } from "./surface";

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
});
