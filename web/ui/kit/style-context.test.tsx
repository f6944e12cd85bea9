// @vitest-environment jsdom
import { cleanup, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { AlertContent, AlertRoot, AlertTitle } from "./alert";
import { DialogContent, DialogPositioner, DialogRoot, DialogTitle } from "./dialog";
import { MenuContent, MenuItem, MenuPositioner, MenuRoot, MenuTrigger } from "./menu";

// jsdom has no ResizeObserver; the positioning of floating parts asks for one.
beforeAll(() => {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    },
  );
});

afterEach(cleanup);

describe("createStyleContext", () => {
  it("names the part, its slot and the recipe when a part is used outside its root", () => {
    expect(() => render(() => <AlertTitle>Orphan</AlertTitle>)).toThrow(
      'AlertTitle (slot "title" of the alert recipe) is used outside its root.',
    );
  });

  it("puts the slot classes first, the part's own class after, and none when unstyled", () => {
    render(() => (
      <AlertRoot tone="danger" class="feature-hint">
        <AlertContent class="extra">
          <AlertTitle unstyled class="own">
            Title
          </AlertTitle>
        </AlertContent>
      </AlertRoot>
    ));
    const title = screen.getByText("Title");
    expect(title.tagName).toBe("STRONG");
    expect(title.className).toBe("own");
    expect(title.parentElement!.className).toBe("alert__content alert__content--tone_danger extra");
    expect(title.parentElement!.parentElement!.className).toBe("alert__root alert__root--tone_danger feature-hint");
  });

  it("renders a part through asChild with its properties spread on the caller's element", () => {
    render(() => (
      <DialogRoot open>
        <DialogPositioner>
          <DialogContent aria-label="Rename">
            <DialogTitle asChild={(props) => <h1 {...props()}>Heading</h1>} />
          </DialogContent>
        </DialogPositioner>
      </DialogRoot>
    ));
    const heading = screen.getByText("Heading");
    expect(heading.tagName).toBe("H1");
    expect(heading.className).toContain("dialog__title");
    expect(screen.getByRole("dialog").getAttribute("aria-labelledby")).toBe(heading.id);
  });

  it("mounts a root's parts lazily and gives menu items their tone", async () => {
    render(() => (
      <MenuRoot>
        <MenuTrigger>Actions</MenuTrigger>
        <MenuPositioner>
          <MenuContent>
            <MenuItem value="trash" tone="danger">
              Move to Trash
            </MenuItem>
          </MenuContent>
        </MenuPositioner>
      </MenuRoot>
    ));
    expect(screen.queryByText("Move to Trash")).toBeNull();
    expect(screen.getByText("Actions").className).toContain("menu__trigger");
    screen.getByText("Actions").click();
    const item = await screen.findByText("Move to Trash");
    expect(item.getAttribute("data-tone")).toBe("danger");
    expect(item.className).toContain("menu__item--size_md");
  });
});
