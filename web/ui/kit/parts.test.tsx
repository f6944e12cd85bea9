// @vitest-environment jsdom
import { createSignal } from "solid-js";
import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { DialogBackdrop, DialogCloseTrigger, DialogContent, DialogPositioner, DialogRoot, DialogTitle } from "./dialog";
import { FieldErrorText, FieldLabel, FieldRoot, Input } from "./field";
import { Tooltip } from "./tooltip";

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

describe("Field", () => {
  it("binds the label and error text to its input and shows the error only while invalid", async () => {
    const [invalid, setInvalid] = createSignal(false);
    render(() => (
      <FieldRoot invalid={invalid()}>
        <FieldLabel>Email</FieldLabel>
        <Input type="email" />
        <FieldErrorText>Enter an email address</FieldErrorText>
      </FieldRoot>
    ));
    const input = screen.getByLabelText("Email");
    expect(input.className).toContain("input--variant_outline");
    expect(screen.queryByText("Enter an email address")).toBeNull();
    setInvalid(true);
    const error = await screen.findByText("Enter an email address");
    expect(error.getAttribute("aria-live")).toBe("polite");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    await waitFor(() => expect(input.getAttribute("aria-errormessage")).toBe(error.id));
  });
});

describe("Tooltip", () => {
  it("renders only the trigger, without wiring, when disabled", () => {
    render(() => (
      <Tooltip content="Hint" disabled>
        {(props) => <button {...props({ id: "own" })}>Trigger</button>}
      </Tooltip>
    ));
    const trigger = screen.getByText("Trigger");
    expect(trigger.id).toBe("own");
    expect(trigger.hasAttribute("data-scope")).toBe(false);
  });

  it("opens 400 ms after keyboard focus and closes on Escape", async () => {
    vi.useFakeTimers();
    try {
      render(() => <Tooltip content="Hint">{(props) => <button {...props()}>Trigger</button>}</Tooltip>);
      const trigger = screen.getByText("Trigger");
      expect(trigger.getAttribute("data-scope")).toBe("tooltip");
      // Keyboard focus: the tooltip ignores focus that follows a pointer press.
      fireEvent.keyDown(document.body, { key: "Tab" });
      trigger.focus();
      await vi.advanceTimersByTimeAsync(350);
      expect(screen.queryByText("Hint")).toBeNull();
      await vi.advanceTimersByTimeAsync(100);
      expect(screen.getByText("Hint").className).toContain("tooltip__content");
      fireEvent.keyDown(trigger, { key: "Escape" });
      await vi.advanceTimersByTimeAsync(50);
      expect(trigger.getAttribute("data-state")).toBe("closed");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("Dialog", () => {
  it("reports close requests and stays open while its owner keeps it open", async () => {
    const onOpenChange = vi.fn();
    render(() => (
      <DialogRoot open onOpenChange={onOpenChange}>
        <DialogBackdrop />
        <DialogPositioner>
          <DialogContent>
            <DialogTitle>Rename</DialogTitle>
            <DialogCloseTrigger>Close</DialogCloseTrigger>
          </DialogContent>
        </DialogPositioner>
      </DialogRoot>
    ));
    const dialog = screen.getByRole("dialog", { name: "Rename" });
    expect(dialog.className).toContain("dialog__content--size_md");
    screen.getByText("Close").click();
    await waitFor(() => expect(onOpenChange).toHaveBeenCalledWith(expect.objectContaining({ open: false })));
    expect(screen.getByRole("dialog")).toBe(dialog);
  });
});
