import { describe, expect, it, vi } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import { defaultShortcuts, type ShortcutPair } from "./shortcuts";
import {
  createShortcutRunner,
  createStandardKeyHandler,
  trayShortcutEntries,
  type ShortcutLibrary,
  type ShortcutRunOptions,
} from "./run";

type Mods = { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean };
function keydown(code: string, mods: Mods = {}, key = code) {
  let prevented = false;
  return {
    code,
    key,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
    get defaultPrevented() {
      return prevented;
    },
    preventDefault() {
      prevented = true;
    },
  } as unknown as KeyboardEvent;
}

function listener(mac: boolean, state: { switcher?: boolean; drawer?: boolean; history?: boolean } = {}) {
  const log: string[] = [];
  const action = (name: string) => () => void log.push(name);
  const handle = createStandardKeyHandler({
    mac,
    shortcuts: defaultShortcuts(mac),
    drawerOpen: () => state.drawer ?? false,
    closeDrawer: action("close drawer"),
    quickSwitcherOpen: () => state.switcher ?? false,
    closeQuickSwitcher: action("close switcher"),
    versionHistoryOpen: () => state.history ?? false,
    openHint: action("hint"),
    actions: {
      save: action("save"),
      new: action("new"),
      open: action("open"),
      "quick-switch": action("switcher"),
      "source-mode": action("source"),
      close: action("close"),
    },
  });
  const press = async (event: KeyboardEvent) => {
    handle(event);
    await Promise.resolve();
    await Promise.resolve();
    return event.defaultPrevented;
  };
  return { log, press };
}

describe("standard key listener", () => {
  // [platform, code, modifiers, what runs]
  const cases: [string, string, Mods, string[]][] = [
    ["mac", "KeyM", { metaKey: true, shiftKey: true }, ["source"]],
    ["mac", "KeyS", { metaKey: true, shiftKey: true }, []],
    ["mac", "KeyS", { metaKey: true }, ["save"]],
    ["mac", "KeyS", { ctrlKey: true }, []],
    ["mac", "KeyW", { metaKey: true }, []],
    ["linux", "KeyW", { ctrlKey: true }, ["close"]],
    ["linux", "KeyN", { ctrlKey: true }, ["new"]],
    ["linux", "KeyO", { ctrlKey: true }, ["open"]],
    ["linux", "KeyK", { ctrlKey: true }, ["switcher"]],
    ["linux", "KeyM", { ctrlKey: true, shiftKey: true }, ["source"]],
    // Settings is the application's accelerator, not the listener's.
    ["linux", "Comma", { ctrlKey: true }, []],
    // The print hint on every platform, with either modifier.
    ["mac", "KeyP", { metaKey: true }, ["hint"]],
    ["mac", "KeyP", { ctrlKey: true }, ["hint"]],
    ["linux", "KeyP", { metaKey: true }, ["hint"]],
    ["linux", "KeyP", { ctrlKey: true }, ["hint"]],
    ["mac", "KeyP", { metaKey: true, altKey: true }, []],
    ["linux", "KeyP", { ctrlKey: true, shiftKey: true }, []],
  ];
  it.each(cases)("on %s, %s with %o runs %o", async (platform, code, mods, expected) => {
    const { log, press } = listener(platform === "mac");
    const handled = await press(keydown(code, mods));
    expect(log).toEqual(expected);
    expect(handled).toBe(expected.length > 0);
  });

  it("with the quick switcher open, only its own combination (and the hint) count", async () => {
    const { log, press } = listener(true, { switcher: true });
    expect(await press(keydown("KeyS", { metaKey: true }))).toBe(false);
    expect(await press(keydown("KeyK", { metaKey: true }))).toBe(true);
    expect(await press(keydown("KeyP", { metaKey: true }))).toBe(true);
    expect(log).toEqual(["close switcher", "hint"]);
  });

  it("Escape closes the open drawer unless a dialog or an earlier handler has it", async () => {
    const open = listener(false, { drawer: true });
    await open.press(keydown("Escape", {}, "Escape"));
    const handledEarlier = keydown("Escape", {}, "Escape");
    handledEarlier.preventDefault();
    await open.press(handledEarlier);
    expect(open.log).toEqual(["close drawer"]);
    for (const state of [{ drawer: true, switcher: true }, { drawer: true, history: true }, {}]) {
      const other = listener(false, state);
      await other.press(keydown("Escape", {}, "Escape"));
      expect(other.log).toEqual([]);
    }
  });
});

const folder: LibrarySource = { id: "f", path: "/notes", kind: "folder", name: "notes" };
const pinned: LibrarySource = { id: "p", path: "/else/todo.md", kind: "file", name: "todo.md" };
const note = (relativePath: string) => ({ relativePath, name: relativePath }) as unknown as LibraryNote;

function library(sources: LibrarySource[] = [folder, pinned]): ShortcutLibrary {
  const notes: Record<string, LibraryNote[]> = { f: [note("a.md"), note("sub/b.md")], p: [note("todo.md")] };
  return { findSource: (id) => sources.find((s) => s.id === id), notesFor: (id) => notes[id] ?? [] };
}

const pair = (over: Partial<ShortcutPair>): ShortcutPair => ({
  id: "x",
  accelerator: "Control+Alt+KeyJ",
  action: "open-note",
  sourceId: "f",
  relativePath: "a.md",
  label: "notes / a.md",
  ...over,
});

describe("status-item rows", () => {
  it("lists the first five pairs with their state", () => {
    const pairs = [
      pair({ id: "1", position: "left-half" }),
      pair({ id: "2", action: "new-note", relativePath: "", label: "notes / Untitled" }),
      pair({ id: "3", sourceId: "gone", label: "todo.md" }),
      pair({ id: "4", accelerator: "Super+Digit1" }),
      pair({ id: "5", relativePath: "missing.md" }),
      pair({ id: "6" }),
    ];
    const rows = trayShortcutEntries(pairs, new Map([["4", "busy"]]), library(), false);
    expect(rows).toEqual([
      { id: "1", title: "Open notes / a.md - Left half", shortcutLabel: "Ctrl+Alt+J", enabled: true },
      { id: "2", title: "New note in notes / Untitled", shortcutLabel: "Ctrl+Alt+J", enabled: true },
      { id: "3", title: "Open todo.md", shortcutLabel: "Ctrl+Alt+J", enabled: false, status: "missing" },
      { id: "4", title: "Open notes / a.md", shortcutLabel: "Win+1", enabled: false, status: "unavailable" },
      { id: "5", title: "Open notes / a.md", shortcutLabel: "Ctrl+Alt+J", enabled: false, status: "missing" },
    ]);
  });

  it("a new-note pair on a pinned file is missing", () => {
    const rows = trayShortcutEntries([pair({ action: "new-note", sourceId: "p" })], new Map(), library());
    expect(rows[0]).toMatchObject({ enabled: false, status: "missing" });
  });
});

describe("running a pair", () => {
  function runner(over: Partial<ShortcutRunOptions> = {}) {
    const log: string[] = [];
    const canvas = {} as HTMLElement;
    const options: ShortcutRunOptions = {
      library: library(),
      isDesktop: () => true,
      focusMainWindow: async () => void log.push("focus"),
      showWindow: async () => void log.push("show"),
      placement: {
        applyWindowPosition: async (position) => void log.push(`place ${position}`),
        followEditorHeight: async (element) => void log.push(element === canvas ? "follow canvas" : "follow ?"),
        stopFollowingEditorHeight: () => void log.push("stop follow"),
      },
      openNote: async (source, n) => void log.push(`open ${source.id}:${n.relativePath}`),
      createUntitledNote: async (source) => (log.push(`create in ${source.id}`), true),
      reportPlacementFailure: (message) => void log.push(`placement failed: ${message}`),
      reportMissingTarget: (label) => void log.push(`missing: ${label}`),
      editorCanvas: () => canvas,
      ...over,
    };
    return { log, run: createShortcutRunner(options) };
  }

  it("places the window, creates the note, then follows the editor", async () => {
    const { log, run } = runner();
    await run(pair({ action: "new-note", relativePath: "", position: "top-fit" }));
    expect(log).toEqual(["focus", "place top-fit", "create in f", "follow canvas"]);
  });

  it("skips the follow-up when creating the note fails", async () => {
    const { log, run } = runner({ createUntitledNote: async () => false });
    await run(pair({ action: "new-note", relativePath: "", position: "top-fit" }));
    expect(log).toEqual(["focus", "place top-fit"]);
  });

  it("opens a pinned file's one note whatever path was stored, and ends any follow", async () => {
    const { log, run } = runner();
    await run(pair({ sourceId: "p", relativePath: "renamed.md" }));
    expect(log).toEqual(["focus", "stop follow", "open p:todo.md", "stop follow"]);
  });

  it("reports a missing target with the pair's label", async () => {
    const { log, run } = runner({ library: library([folder]) });
    await run(pair({ sourceId: "p", label: "todo.md", position: "centered" }));
    expect(log).toEqual(["focus", "stop follow", "place centered", "missing: todo.md"]);
    const other = runner();
    await other.run(pair({ relativePath: "gone.md", label: "notes / gone.md" }));
    await other.run(pair({ action: "new-note", sourceId: "p", label: "todo.md" }));
    expect(other.log.filter((l) => l.startsWith("missing"))).toEqual(["missing: notes / gone.md", "missing: todo.md"]);
  });

  it("falls back to the window facility and goes on after a failed placement", async () => {
    const { log, run } = runner({
      focusMainWindow: async () => {
        throw new Error("no window");
      },
      placement: {
        applyWindowPosition: async () => {
          throw new Error("No current monitor.");
        },
        followEditorHeight: async () => undefined,
        stopFollowingEditorHeight: () => void log.push("stop follow"),
      },
    });
    await run(pair({ position: "left-half" }));
    expect(log).toEqual(["show", "stop follow", "placement failed: No current monitor.", "open f:a.md", "stop follow"]);
  });

  it("outside the desktop shell it does not touch the window", async () => {
    const focus = vi.fn(async () => undefined);
    const { log, run } = runner({ isDesktop: () => false, focusMainWindow: focus });
    await run(pair({}));
    expect(focus).not.toHaveBeenCalled();
    expect(log).toEqual(["stop follow", "open f:a.md", "stop follow"]);
  });
});
