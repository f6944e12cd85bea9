// @vitest-environment jsdom
import { cleanup, render } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster, appToaster, type ToastOptions } from "./toaster";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(async () => {
  appToaster.remove();
  await vi.advanceTimersByTimeAsync(1000);
  cleanup();
  vi.useRealTimers();
});

function titles(): string[] {
  return [...document.querySelectorAll("[data-part=root][data-scope=toast]")]
    .filter((root) => root.getAttribute("data-state") !== "closed")
    .map((root) => root.querySelector("[data-part=title]")?.textContent ?? "");
}

async function show(...toasts: ToastOptions[]): Promise<string[]> {
  const ids = toasts.map((toast) => appToaster.create(toast));
  await vi.advanceTimersByTimeAsync(0);
  return ids;
}

/** Dismisses a toast and lets its 200 ms exit pass. */
async function dismiss(id: string): Promise<void> {
  appToaster.dismiss(id);
  await vi.advanceTimersByTimeAsync(250);
}

describe("appToaster and Toaster", () => {
  it("labels the region with its placement and hotkey", async () => {
    render(() => <Toaster />);
    await show({ title: "Saved" });
    const region = document.querySelector("[data-scope=toast][data-part=group]")!;
    expect(region.getAttribute("aria-label")).toBe("Notifications, bottom-end (alt+T)");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(document.querySelector("[data-part=root][data-scope=toast]")?.getAttribute("role")).toBe("status");
  });

  it("spells out the direction controls of a name it quotes", async () => {
    render(() => <Toaster />);
    await show({ title: "Moved \u202Egnp.md", description: "A note named \u2067x.md already exists." });
    expect(titles()).toEqual(["Moved ⟨U+202E⟩gnp.md"]);
    expect(document.querySelector("[data-scope=toast][data-part=description]")?.textContent).toBe(
      "A note named ⟨U+2067⟩x.md already exists.",
    );
  });

  it("updates a toast created twice with the same id", async () => {
    render(() => <Toaster />);
    await show({ id: "sync", title: "Syncing", type: "loading" }, { id: "sync", title: "Synced", type: "success" });
    expect(titles()).toEqual(["Synced"]);
  });

  it("shows five toasts at once and lets a waiting one in when one leaves", async () => {
    render(() => <Toaster />);
    const ids = await show(...["1", "2", "3", "4", "5", "6"].map((title) => ({ title, duration: 60_000 })));
    expect(titles()).toEqual(["5", "4", "3", "2", "1"]);
    await dismiss(ids[2]!);
    expect(titles()).toEqual(["6", "5", "4", "2", "1"]);
  });

  it("lets waiting toasts in by priority, errors and actionable toasts first", async () => {
    render(() => <Toaster />);
    const shown = await show(...["1", "2", "3", "4", "5"].map((title) => ({ title, duration: 60_000 })));
    const action = { label: "Undo", onClick: () => {} };
    await show(
      { title: "info", duration: 60_000 },
      { title: "success", type: "success", duration: 60_000 },
      { title: "warning+action", type: "warning", action, duration: 60_000 },
      { title: "error", type: "error", duration: 60_000 },
      { title: "loading", type: "loading" },
    );
    const order: string[] = [];
    for (const id of shown) {
      const before = new Set(titles());
      await dismiss(id);
      order.push(...titles().filter((title) => !before.has(title)));
    }
    expect(order).toEqual(["error", "warning+action", "loading", "success", "info"]);
  });

  // Default display times by type; a given duration wins.
  it.each([
    { type: "success", duration: undefined, staysAt: 1900, goneAt: 2300 },
    { type: "info", duration: undefined, staysAt: 4900, goneAt: 5300 },
    { type: "error", duration: undefined, staysAt: 4900, goneAt: 5300 },
    { type: "info", duration: 6000, staysAt: 5900, goneAt: 6300 },
  ] as const)("a $type toast with duration $duration leaves after its time", async ({ type, duration, staysAt, goneAt }) => {
    render(() => <Toaster />);
    await show({ title: "T", type, duration });
    await vi.advanceTimersByTimeAsync(staysAt);
    expect(titles()).toEqual(["T"]);
    await vi.advanceTimersByTimeAsync(goneAt - staysAt);
    expect(titles()).toEqual([]);
  });

  it("keeps a loading toast until it is updated", async () => {
    render(() => <Toaster />);
    await show({ id: "job", title: "Working", type: "loading" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(titles()).toEqual(["Working"]);
    expect(document.querySelector("[data-scope=toast][data-part=root] .spinner")).not.toBeNull();
  });

  it("shows a close control only for closable toasts, and the action dismisses", async () => {
    render(() => <Toaster />);
    const onClick = vi.fn();
    await show(
      { title: "Plain", type: "warning", duration: 60_000 },
      { title: "Closable", type: "error", closable: true, description: "Disk full", duration: 60_000 },
      { title: "Moved", action: { label: "Undo", onClick }, duration: 60_000 },
    );
    const roots = [...document.querySelectorAll<HTMLElement>("[data-scope=toast][data-part=root]")];
    const byTitle = (title: string) => roots.find((root) => root.textContent?.includes(title))!;
    expect(byTitle("Plain").querySelector("[data-part=close-trigger]")).toBeNull();
    expect(byTitle("Plain").querySelector("svg[data-type=warning]")).not.toBeNull();
    const close = byTitle("Closable").querySelector<HTMLButtonElement>("[data-part=close-trigger]")!;
    expect(close.getAttribute("aria-label")).toBe("Dismiss notification");
    expect(close.querySelector("svg")).not.toBeNull();
    expect(byTitle("Closable").querySelector("[data-part=description]")?.textContent).toBe("Disk full");
    close.click();
    await vi.advanceTimersByTimeAsync(250);
    expect(titles()).not.toContain("Closable");
    const action = byTitle("Moved").querySelector<HTMLButtonElement>("[data-part=action-trigger]")!;
    expect(action.textContent).toBe("Undo");
    action.click();
    await vi.advanceTimersByTimeAsync(250);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(titles()).toEqual(["Plain"]);
  });
});
