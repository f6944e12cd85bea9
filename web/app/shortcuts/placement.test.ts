import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Monitor, PhysicalSize } from "../../platform/contract";
import type { LibraryNote, LibrarySource } from "../../library";
import { createWindowPlacement, fittedHeight, monitorWorkArea, type WindowModule } from "./placement";
import { createShortcutRunner } from "./run";
import type { ShortcutPair } from "./shortcuts";

// 2880 × 1750 physical at (0, 50), scale 2: 1440 × 875 at (0, 25) logical.
const hiDpi: Monitor = {
  name: "test",
  scaleFactor: 2,
  position: { x: 0, y: 0 },
  size: { width: 2880, height: 1800 },
  workArea: { position: { x: 0, y: 50 }, size: { width: 2880, height: 1750 } },
};

function fakeWindow(monitor: Monitor | null = hiDpi, minimum = { width: 0, height: 0 }) {
  const calls: string[] = [];
  let resized: ((size: PhysicalSize) => void) | undefined;
  const win: WindowModule & { fail?: string } = {
    currentMonitor: async () => monitor,
    scaleFactor: async () => monitor?.scaleFactor ?? 1,
    maximize: async () => void calls.push("maximize"),
    unmaximize: async () => {
      if (win.fail === "unmaximize") throw new Error("unmaximize refused");
      calls.push("unmaximize");
    },
    setPosition: async (x, y) => void calls.push(`move ${x},${y}`),
    setSize: async (w, h) => void calls.push(`size ${w}x${h}`),
    onResized: async (handler) => {
      resized = handler;
      return () => {
        resized = undefined;
        calls.push("unlisten");
      };
    },
  };
  const placement = createWindowPlacement(async () => win, minimum);
  return { win, calls, placement, resize: (size: PhysicalSize) => resized?.(size), listening: () => resized !== undefined };
}

describe("work area and fitted height", () => {
  it("reads the work area in logical pixels with stand-ins for missing parts", () => {
    expect(monitorWorkArea(hiDpi)).toEqual({ x: 0, y: 25, width: 1440, height: 875 });
    const noWorkArea = { scaleFactor: 0, position: { x: 10, y: 20 }, size: { width: 1000, height: 700 } };
    expect(monitorWorkArea(noWorkArea)).toEqual({ x: 10, y: 20, width: 1000, height: 700 });
    expect(monitorWorkArea({})).toEqual({ x: 0, y: 0, width: 1280, height: 800 });
  });

  it("keeps the top-fit height between 200 and 80% of the area", () => {
    const area = monitorWorkArea(hiDpi);
    expect(fittedHeight(area, { scrollHeight: 100 })).toBe(200);
    expect(fittedHeight(area)).toBe(432);
    expect(fittedHeight(area, { scrollHeight: 1000 })).toBe(700);
    expect(fittedHeight(area, { scrollHeight: 500.2 })).toBe(573);
  });
});

describe("applyWindowPosition", () => {
  // [position, rectangle set] on the scale-2 monitor; the centred y of 112.5 rounds up.
  const cases: [Parameters<ReturnType<typeof createWindowPlacement>["applyWindowPosition"]>[0], string[]][] = [
    ["left-half", ["move 0,25", "size 720x875"]],
    ["right-half", ["move 720,25", "size 720x875"]],
    ["centered", ["move 320,113", "size 800x700"]],
    ["top-fit", ["move 320,49", "size 800x432"]],
  ];
  it.each(cases)("%s unmaximises, then places the window", async (position, expected) => {
    const { calls, placement } = fakeWindow();
    await placement.applyWindowPosition(position);
    expect(calls).toEqual(["unmaximize", ...expected]);
  });

  it("keeps a narrow monitor's column at its left edge", async () => {
    const narrow = { ...hiDpi, scaleFactor: 1, workArea: { position: { x: 5, y: 0 }, size: { width: 600, height: 1000 } } };
    for (const position of ["centered", "top-fit"] as const) {
      const { calls, placement } = fakeWindow(narrow);
      await placement.applyWindowPosition(position);
      expect(calls.slice(1)).toEqual(position === "centered" ? ["move 5,100", "size 600x800"] : ["move 5,24", "size 600x432"]);
    }
  });

  it("fails with the window's error, or without a monitor, keeping what was done", async () => {
    const failing = fakeWindow();
    failing.win.fail = "unmaximize";
    await expect(failing.placement.applyWindowPosition("left-half")).rejects.toThrow("unmaximize refused");
    expect(failing.calls).toEqual([]);
    const noMonitor = fakeWindow(null);
    await expect(noMonitor.placement.applyWindowPosition("centered")).rejects.toThrow();
    expect(noMonitor.calls).toEqual(["unmaximize"]);
  });
});

describe("following the editor's height", () => {
  let observed: (() => void) | undefined;
  beforeEach(() => {
    vi.useFakeTimers();
    observed = undefined;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: () => void) {}
        observe() {
          observed = this.callback;
        }
        disconnect() {
          observed = undefined;
        }
      },
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const editor = (scrollHeight: number) => ({ scrollHeight }) as HTMLElement;

  it("re-applies once, 100 ms after the last of several content changes", async () => {
    const { calls, placement } = fakeWindow();
    const element = editor(500);
    await placement.followEditorHeight(element);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toEqual(["move 320,49", "size 800x572"]);
    calls.length = 0;
    for (const height of [600, 620, 640]) {
      (element as { scrollHeight: number }).scrollHeight = height;
      observed?.();
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(calls).toEqual(["move 320,49", "size 800x700"]);
  });

  it("ignores its own resizes and stops at the user's", async () => {
    const { calls, placement, resize, listening } = fakeWindow();
    await placement.followEditorHeight(editor(500));
    await vi.advanceTimersByTimeAsync(100);
    // 800 × 572 logical at scale 2, within 2 pixels.
    resize({ width: 1600, height: 1144 });
    resize({ width: 1604, height: 1140 });
    expect(listening()).toBe(true);
    // The user drags the edge by 3 logical pixels.
    resize({ width: 1606, height: 1144 });
    expect(listening()).toBe(false);
    expect(observed).toBeUndefined();
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(500);
    expect(calls).toEqual([]);
  });

  it("takes the resizes its own placements cause as its own: the window's minimum, and one arriving late", async () => {
    // Asked for 200 logical pixels (content 100), a window at least 500 tall reports 500.
    const small = fakeWindow(hiDpi, { width: 390, height: 500 });
    await small.placement.followEditorHeight(editor(100));
    await vi.advanceTimersByTimeAsync(100);
    expect(small.calls).toEqual(["move 320,49", "size 800x200"]);
    small.resize({ width: 1600, height: 1000 });
    expect(small.listening()).toBe(true);
    small.resize({ width: 1600, height: 1008 });
    expect(small.listening()).toBe(false);

    // A top-fit pair places the window, then follows; the placement's resize comes after the follow started.
    const late = fakeWindow();
    await late.placement.applyWindowPosition("top-fit");
    await late.placement.followEditorHeight(editor(500));
    late.resize({ width: 1600, height: 864 });
    expect(late.listening()).toBe(true);
  });

  it("ends with fullscreen, and a later half unmaximises first", async () => {
    const { calls, placement, listening } = fakeWindow();
    await placement.followEditorHeight(editor(500));
    await placement.applyWindowPosition("fullscreen");
    expect(listening()).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual(["unlisten", "maximize"]);
    await placement.applyWindowPosition("left-half");
    expect(calls.slice(2)).toEqual(["unmaximize", "move 0,25", "size 720x875"]);
  });

  it("a top-fit placement during a follow uses the followed content", async () => {
    const { calls, placement } = fakeWindow();
    await placement.followEditorHeight(editor(1000));
    await placement.applyWindowPosition("top-fit");
    expect(calls).toEqual(["unmaximize", "move 320,49", "size 800x700"]);
  });

  describe("a pair for another position after a top-fit pair", () => {
    const notes: LibrarySource = { id: "f", path: "/notes", kind: "folder", name: "notes" };
    const listed = [{ name: "a.md", relativePath: "a.md" }, { name: "slow.md", relativePath: "slow.md" }] as LibraryNote[];
    const pair = (relativePath: string, position: ShortcutPair["position"]): ShortcutPair => ({
      id: relativePath,
      accelerator: "Control+Alt+KeyJ",
      action: "open-note",
      sourceId: "f",
      relativePath,
      label: `notes / ${relativePath}`,
      ...(position ? { position } : {}),
    });
    // [the second pair's note, its position]: a note that is gone, and one that takes longer than a re-apply to open.
    const cases: [string, ShortcutPair["position"]][] = [
      ["gone.md", "centered"],
      ["gone.md", "left-half"],
      ["slow.md", "right-half"],
      ["slow.md", undefined],
    ];
    it.each(cases)("opening %s at %s keeps its own placement", async (relativePath, position) => {
      const { calls, placement } = fakeWindow();
      const canvas = editor(500);
      const run = createShortcutRunner({
        library: { findSource: (id) => (id === "f" ? notes : undefined), notesFor: () => listed },
        isDesktop: () => true,
        focusMainWindow: async () => undefined,
        showWindow: async () => undefined,
        placement,
        openNote: (_source, note) => new Promise((resolve) => setTimeout(resolve, note.relativePath === "slow.md" ? 300 : 0)),
        reportPlacementFailure: () => undefined,
        reportMissingTarget: () => undefined,
        editorCanvas: () => canvas,
      });
      const first = run(pair("a.md", "top-fit"));
      await vi.advanceTimersByTimeAsync(200);
      await first;
      calls.length = 0;
      const second = run(pair(relativePath, position));
      // The old canvas changes size while the next note opens (it leaves the document).
      await vi.advanceTimersByTimeAsync(10);
      observed?.();
      await vi.advanceTimersByTimeAsync(1500);
      await second;
      const moves = calls.filter((call) => call.startsWith("move"));
      expect(moves).toEqual(position && position !== "top-fit" ? [calls.find((call) => call.startsWith("move"))] : []);
      expect(moves).not.toContain("move 320,49");
    });
  });

  it("ignores a failing re-apply and keeps following", async () => {
    const { win, calls, placement, listening } = fakeWindow();
    win.setPosition = async () => {
      throw new Error("gone");
    };
    await placement.followEditorHeight(editor(500));
    await vi.advanceTimersByTimeAsync(100);
    expect(listening()).toBe(true);
    expect(calls).toEqual([]);
  });
});
