// @vitest-environment jsdom
import { createSignal } from "solid-js";
import { cleanup, fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ProgressBar, SegmentedControl, Switch, clampProgress, type SegmentedItem } from "./controls";

afterEach(cleanup);

const items: SegmentedItem[] = [
  { value: "a", label: "A" },
  { value: "b", label: "B" },
  { value: "c", label: "C", disabled: true },
];

function renderSegmented(options: { disabled?: boolean; initial?: string } = {}) {
  const onValueChange = vi.fn();
  const [value, setValue] = createSignal(options.initial ?? "a");
  const { container } = render(() => (
    <SegmentedControl
      label="Appearance"
      value={value()}
      items={items}
      disabled={options.disabled}
      onValueChange={(next) => {
        onValueChange(next);
        setValue(next);
      }}
    />
  ));
  return { container, onValueChange, value };
}

describe("SegmentedControl", () => {
  it("renders the parts with their slot classes and segment values", () => {
    const { container } = renderSegmented();
    expect(container.querySelector(".segmented-control__root")?.getAttribute("role")).toBe("radiogroup");
    const rendered = [...container.querySelectorAll(".segmented-control__item")];
    expect(rendered.map((item) => item.getAttribute("data-tarnel-segment-value"))).toEqual(["a", "b", "c"]);
    expect(container.querySelector(".segmented-control__indicator")).toBeNull();
    expect(screen.getByText("Appearance").className).toContain("segmented-control__label");
  });

  it("selects and focuses the last and first enabled item on End and Home", () => {
    const { container, onValueChange, value } = renderSegmented();
    const root = container.querySelector(".segmented-control__root")!;
    fireEvent.keyDown(root, { key: "End" });
    expect(onValueChange).toHaveBeenLastCalledWith("b");
    expect(value()).toBe("b");
    expect(document.activeElement).toBe(container.querySelector("[data-tarnel-segment-value=b] input"));
    fireEvent.keyDown(root, { key: "Home" });
    expect(onValueChange).toHaveBeenLastCalledWith("a");
    expect(document.activeElement).toBe(container.querySelector("[data-tarnel-segment-value=a] input"));
  });

  it("ignores Home and End when the whole control is disabled", () => {
    const { container, onValueChange } = renderSegmented({ disabled: true });
    const root = container.querySelector(".segmented-control__root")!;
    const end = fireEvent.keyDown(root, { key: "End" });
    fireEvent.keyDown(root, { key: "Home" });
    expect(onValueChange).not.toHaveBeenCalled();
    expect(end).toBe(true);
  });

  it("reports a click on an item and marks the current value checked", async () => {
    const { container, onValueChange } = renderSegmented({ initial: "b" });
    expect(container.querySelector("[data-tarnel-segment-value=b]")?.hasAttribute("data-state")).toBe(true);
    expect(container.querySelector("[data-tarnel-segment-value=b]")?.getAttribute("data-state")).toBe("checked");
    container.querySelector<HTMLInputElement>("[data-tarnel-segment-value=a] input")!.click();
    await waitFor(() => expect(onValueChange).toHaveBeenCalledWith("a"));
  });
});

describe("ProgressBar", () => {
  // Values outside 0..100 show as the nearest end; they never fail.
  it.each([
    [150, 100],
    [-3, 0],
    [42, 42],
    [Number.NaN, 0],
  ])("value %s shows as %s", (given, shown) => {
    expect(clampProgress(given)).toBe(shown);
    const { container, unmount } = render(() => <ProgressBar label="Upload" value={given} showValue />);
    const root = container.querySelector(".tarnel-progress__root")!;
    expect(root).not.toBeNull();
    const bar = container.querySelector("[role=progressbar]")!;
    expect(bar.getAttribute("aria-valuenow")).toBe(String(shown));
    expect(container.querySelector(".tarnel-progress__valueText")).not.toBeNull();
    unmount();
  });

  it("shows no value text unless asked", () => {
    const { container } = render(() => <ProgressBar value={10} />);
    expect(container.querySelector(".tarnel-progress__valueText")).toBeNull();
  });
});

describe("Switch", () => {
  it("reports the toggled state and leaves the state to its owner", async () => {
    const onCheckedChange = vi.fn();
    const { container } = render(() => (
      <Switch checked={false} name="wrap" label="Wrap lines" onCheckedChange={onCheckedChange} />
    ));
    const input = container.querySelector<HTMLInputElement>("input")!;
    expect(input.getAttribute("role")).toBe("switch");
    expect(input.name).toBe("wrap");
    expect(container.querySelector("label.tarnel-switch__root")).not.toBeNull();
    expect(container.querySelector(".tarnel-switch__control .tarnel-switch__thumb")).not.toBeNull();
    screen.getByText("Wrap lines").click();
    await waitFor(() => expect(onCheckedChange).toHaveBeenCalledWith(true));
  });
});
