// @vitest-environment jsdom
import { createSignal, type JSX } from "solid-js";
import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import { createI18n, I18nProvider, localeBackend, type I18nInstance } from "../../ui";
import type { ShortcutPair } from "../shortcuts";
import type { UpdaterState } from "../updates";
import { SettingsScreen, type SettingsDevice, type SettingsScreenProps } from "./screen";
import {
  emptyShortcutForm,
  isTargetMissing,
  noteTargetValue,
  pairFromForm,
  type KeyCombo,
  type ShortcutKit,
  type ShortcutRecorderProps,
} from "./shortcuts-tab";
import type { SettingsTab } from "../workspace";

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});
afterEach(cleanup);

const folder: LibrarySource = { id: "f1", kind: "folder", name: "Notes", path: "/home/u/Notes", sync: { workspaceId: "w", indexDocUrl: "x", workspaceName: "Team" } };
const pinned: LibrarySource = { id: "p1", kind: "file", name: "Todo.md", path: "/home/u/Todo.md" };
const notes: Record<string, LibraryNote[]> = {
  f1: [{ name: "a.md", relativePath: "sub/a.md" }],
  p1: [{ name: "Todo.md", relativePath: "" }],
};
const library = { sources: () => [folder, pinned], notesFor: (id: string) => notes[id] ?? [] };

const ctrlJ: KeyCombo = { code: "KeyJ", ctrl: true, alt: false, shift: false, meta: false };
const ctrlS: KeyCombo = { code: "KeyS", ctrl: true, alt: false, shift: false, meta: false };
const accelerator = (combo: KeyCombo) => `${combo.ctrl ? "Control+" : ""}${combo.code}`;

/** The recorder stand-in: one button per combination it can "record". */
function FakeRecorder(props: ShortcutRecorderProps) {
  return (
    <div class="shortcut-recorder">
      <span data-testid="recorded">{props.value ? accelerator(props.value) : "Record"}</span>
      <button type="button" onClick={() => props.onChange(ctrlJ)}>
        press Ctrl+J
      </button>
      <button type="button" onClick={() => props.onChange(ctrlS)}>
        press Ctrl+S
      </button>
    </div>
  );
}

const kit: ShortcutKit = {
  standardShortcuts: [{ id: "save", description: "Save", combo: ctrlS }],
  windowPositionLabels: [
    { id: "left-half", label: "Left half" },
    { id: "centered", label: "Centered" },
  ],
  formatComboLabel: (combo) => `Ctrl+${combo.code.slice(3)}`,
  formatAccelerator: accelerator,
  formatAcceleratorLabel: (text) => text.replace("Control+Key", "Ctrl+"),
  findShortcutConflict: (text, pairs) => {
    if (text === "Control+KeyS") return "Already used by Save.";
    return pairs.some((pair) => pair.accelerator === text) ? "Already used by another shortcut." : undefined;
  },
  Recorder: FakeRecorder,
};

const idle: UpdaterState = { status: "idle" };

function baseProps(overrides: Partial<SettingsScreenProps> = {}): SettingsScreenProps {
  return {
    tab: "updates",
    onTabChange: vi.fn(),
    onClose: vi.fn(),
    theme: "editorial",
    resolvedScheme: "light",
    onThemeChange: vi.fn(),
    schemePref: "light",
    onSchemePrefChange: vi.fn(),
    textSize: "m",
    onTextSizeChange: vi.fn(),
    spellcheck: true,
    onSpellcheckChange: vi.fn(),
    dateShortcutMode: "plain",
    onDateShortcutModeChange: vi.fn(),
    email: undefined,
    deviceName: "",
    onSignIn: vi.fn(),
    onSignUp: vi.fn(),
    onRequestPasswordReset: vi.fn(),
    onRequestEmailVerification: vi.fn(),
    onSignOut: vi.fn(),
    onDeviceNameChange: vi.fn(),
    devices: [],
    currentDeviceId: undefined,
    onRevokeDevice: vi.fn(),
    library: {
      store: { ...library, unavailable: () => new Set() },
      workspaces: [],
      syncStatuses: new Map(),
      syncErrors: new Map(),
      lastSyncedAt: new Map(),
      deletedNotes: [],
      syncHistoryFor: () => [],
      onRetrySync: vi.fn(),
      onRetryFolder: vi.fn(),
      onDisconnect: vi.fn(),
      onRemove: vi.fn(),
      onFileWritesChange: vi.fn(),
      onCompare: vi.fn(),
      onConfirmLink: vi.fn(),
      onChooseDownloadFolder: vi.fn(),
      onRenameWorkspace: vi.fn(),
      onDeleteWorkspace: vi.fn(),
      onRestoreDeletedNote: vi.fn(),
      onAddFolder: vi.fn(),
      onAddFiles: vi.fn(),
      onClearSyncHistory: vi.fn(),
    },
    shortcutKit: kit,
    shortcutLibrary: library,
    shortcutPairs: [],
    shortcutErrors: new Map(),
    onAddShortcut: vi.fn(),
    onRemoveShortcut: vi.fn(),
    autoUpdateCheck: true,
    onAutoUpdateCheckChange: vi.fn(),
    appVersion: "",
    update: { state: idle, onCheck: vi.fn(), onInstall: vi.fn(), onRetry: vi.fn(), onDismiss: vi.fn() },
    ...overrides,
  };
}

function show(ui: () => JSX.Element) {
  return render(() => <I18nProvider i18n={i18n}>{ui()}</I18nProvider>);
}

const summary = { version: "2.0.0", currentVersion: "1.0.0", notes: "Faster start." };

describe("the Updates tab", () => {
  it.each<[string, UpdaterState, boolean, string | undefined]>([
    ["idle", idle, true, undefined],
    ["checking", { status: "checking" }, false, "Checking for updates…"],
    ["up-to-date", { status: "up-to-date", checkedAt: 1 }, true, "Tarnel is up to date."],
    ["available", { status: "available", update: summary }, true, "Version 2.0.0 available"],
    ["downloading", { status: "downloading", update: summary, progress: 0.416 }, false, "Downloading update… 42%"],
    ["installing", { status: "installing", update: summary }, false, "Preparing to restart…"],
    ["relaunching", { status: "relaunching", update: summary }, false, "Restarting Tarnel…"],
    ["error", { status: "error", phase: "check", message: "offline" }, true, "Update failed: offline"],
  ])("in state %s", (_name, state, checkEnabled, text) => {
    const props = baseProps({ update: { ...baseProps().update, state } });
    show(() => <SettingsScreen {...props} />);
    const check = screen.getByRole("button", { name: "Check for Updates" }) as HTMLButtonElement;
    expect(check.disabled).toBe(!checkEnabled);
    if (text) expect(screen.getByText(text)).toBeTruthy();
    // Before start-up has read it, the version is empty.
    expect(document.querySelector(".updates-settings .settings-source-path")?.textContent).toBe("Version ");
  });

  it("routes the available update's buttons and the retry", () => {
    const props = baseProps({ update: { ...baseProps().update, state: { status: "available", update: summary } } });
    show(() => <SettingsScreen {...props} />);
    expect(screen.getByText("Faster start.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    fireEvent.click(screen.getByRole("button", { name: "Download and Restart" }));
    fireEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    expect([props.update.onDismiss, props.update.onInstall, props.update.onCheck].map((fn) => vi.mocked(fn).mock.calls.length)).toEqual([1, 1, 1]);
  });
});

describe("the Account tab's devices", () => {
  const devices: SettingsDevice[] = [
    { id: "d1", name: "Laptop", platform: "linux", lastSeenAt: Date.UTC(2026, 0, 2, 3, 4) },
    { id: "d2", name: "Old", platform: "macos", revokedAt: 5 },
    { id: "d3", name: "Spare", platform: "linux" },
    { id: "d4", name: "Tablet", platform: "plan9" },
  ];

  it("lists each device with its state and a Revoke button unless revoked", () => {
    const props = baseProps({ tab: "account", email: "a@b.c", devices, currentDeviceId: "d1" });
    show(() => <SettingsScreen {...props} />);
    const rows = [...document.querySelectorAll(".settings-source-row")].map((row) => ({
      text: row.querySelector(".settings-source-name")?.textContent,
      revoke: row.querySelector("button") !== null,
    }));
    expect(rows).toEqual([
      { text: `Laptop (this device)Linux · seen ${new Date(devices[0]!.lastSeenAt!).toLocaleString()}`, revoke: true },
      { text: "OldmacOS · revoked", revoke: false },
      { text: "SpareLinux · not connected", revoke: true },
      { text: "Tabletplan9 · not connected", revoke: true },
    ]);
    fireEvent.click(screen.getAllByRole("button", { name: "Revoke" })[1]!);
    expect(props.onRevokeDevice).toHaveBeenCalledWith(devices[2]);
  });

  it("shows a person signed in while the service has not answered as signed in, with sign-out, not the sign-in form", () => {
    const props = baseProps({ tab: "account", email: undefined, offline: true });
    show(() => <SettingsScreen {...props} />);
    expect(screen.getByText("Signed in")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(props.onSignOut).toHaveBeenCalled();
  });

  it.each([
    ["signed out", { email: undefined, devices }],
    ["signed in without devices", { email: "a@b.c", devices: [] }],
  ])("shows no Devices heading when %s", (_name, overrides) => {
    show(() => <SettingsScreen {...baseProps({ tab: "account", ...overrides })} />);
    expect(screen.queryByText("Devices")).toBeNull();
  });
});

describe("adding a global shortcut", () => {
  const form = (change: Partial<ReturnType<typeof emptyShortcutForm>>) => ({ ...emptyShortcutForm(), ...change });
  const existing: ShortcutPair[] = [
    { id: "x", accelerator: "Control+KeyK", action: "open-note", sourceId: "f1", relativePath: "sub/a.md", label: "l" },
  ];
  const kOnly: KeyCombo = { ...ctrlJ, code: "KeyK" };

  it.each([
    ["nothing recorded", form({ target: "f1", action: "new-note" }), { error: "Record a shortcut first." }],
    ["a standard shortcut", form({ combo: ctrlS }), { error: "Already used by Save." }],
    ["another pair's combination", form({ combo: kOnly }), { error: "Already used by another shortcut." }],
    ["a new note with no folder chosen", form({ combo: ctrlJ, action: "new-note" }), { error: "Choose a target." }],
    ["a new note in a pinned file", form({ combo: ctrlJ, action: "new-note", target: "p1" }), { error: "Choose a target." }],
    ["a note that is gone", form({ combo: ctrlJ, target: "f1\u0000gone.md" }), { error: "Choose a target." }],
    ["a note target without its separator", form({ combo: ctrlJ, target: "f1" }), { error: "Choose a target." }],
    // Labels use the source's own name, never the workspace name.
    [
      "a note in a folder",
      form({ combo: ctrlJ, target: noteTargetValue(folder, notes.f1![0]!), position: "left-half" }),
      { pair: { id: "id", accelerator: "Control+KeyJ", action: "open-note", sourceId: "f1", relativePath: "sub/a.md", label: "Notes / sub/a.md", position: "left-half" } },
    ],
    [
      "a pinned file",
      form({ combo: ctrlJ, target: noteTargetValue(pinned, notes.p1![0]!) }),
      { pair: { id: "id", accelerator: "Control+KeyJ", action: "open-note", sourceId: "p1", relativePath: "", label: "Todo.md" } },
    ],
    [
      "a new note in a folder",
      form({ combo: ctrlJ, action: "new-note", target: "f1" }),
      { pair: { id: "id", accelerator: "Control+KeyJ", action: "new-note", sourceId: "f1", relativePath: "", label: "Notes / Untitled" } },
    ],
  ])("%s", (_name, input, expected) => {
    expect(pairFromForm(input, existing, library, kit, () => "id")).toEqual(expected);
  });

  it.each<[string, Partial<ShortcutPair>, boolean]>([
    ["a listed note", { action: "open-note", sourceId: "f1", relativePath: "sub/a.md" }, false],
    ["a note no longer listed", { action: "open-note", sourceId: "f1", relativePath: "b.md" }, true],
    ["a source that is gone", { action: "open-note", sourceId: "zz", relativePath: "" }, true],
    ["a new note in a folder", { action: "new-note", sourceId: "f1", relativePath: "" }, false],
    ["a new note in a pinned file", { action: "new-note", sourceId: "p1", relativePath: "" }, true],
  ])("finds the target of %s missing: %s", (_name, pair, missing) => {
    expect(isTargetMissing({ id: "i", accelerator: "a", label: "l", ...pair } as ShortcutPair, library)).toBe(missing);
  });

  it("adds through the form, then clears the recording but keeps the target; the form survives a tab visit", () => {
    const [tab, setTab] = createSignal<SettingsTab>("shortcuts");
    const props = baseProps({ shortcutErrors: new Map([["x", "This shortcut could not be registered."]]), shortcutPairs: existing });
    show(() => <SettingsScreen {...props} tab={tab()} />);
    expect(screen.getByText("Ctrl+S")).toBeTruthy();
    expect(screen.getByText("Open l")).toBeTruthy();
    expect(screen.getByText("This shortcut could not be registered.")).toBeTruthy();

    const add = () => screen.getByRole("button", { name: "Add" });
    fireEvent.click(add());
    expect(screen.getByRole("alert").textContent).toBe("Record a shortcut first.");

    const selects = () => [...document.querySelectorAll<HTMLSelectElement>(".shortcut-form select")];
    fireEvent.change(selects()[0]!, { target: { value: "new-note" } });
    fireEvent.change(selects()[1]!, { target: { value: "centered" } });
    fireEvent.click(screen.getByRole("button", { name: "press Ctrl+J" }));
    fireEvent.click(add());
    expect(screen.getByRole("alert").textContent).toBe("Choose a target.");

    // Away and back: the half-filled form is still there.
    setTab("editor");
    setTab("shortcuts");
    expect(screen.getByTestId("recorded").textContent).toBe("Control+KeyJ");
    fireEvent.change(selects()[2]!, { target: { value: "f1" } });
    fireEvent.click(add());
    expect(props.onAddShortcut).toHaveBeenCalledWith(
      expect.objectContaining({ action: "new-note", sourceId: "f1", label: "Notes / Untitled", position: "centered" }),
    );
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("recorded").textContent).toBe("Record");
    expect(selects().map((select) => select.value)).toEqual(["new-note", "centered", "f1"]);

    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    expect(props.onRemoveShortcut).toHaveBeenCalledWith("x");
  });

  it("offers the notes grouped by workspace name and the folders by it", () => {
    show(() => <SettingsScreen {...baseProps({ tab: "shortcuts" })} />);
    const noteSelect = [...document.querySelectorAll<HTMLSelectElement>(".shortcut-form select")][2]!;
    const groups = [...noteSelect.querySelectorAll("optgroup")].map((group) => [
      group.label,
      [...group.querySelectorAll("option")].map((option) => option.textContent),
    ]);
    expect(groups).toEqual([
      ["Team", ["sub/a.md"]],
      ["Todo.md", ["Todo.md"]],
    ]);
  });
});

describe("the frame", () => {
  it("marks the current tab, reports tab changes and closes by Back and ×", () => {
    const props = baseProps({ tab: "editor" });
    show(() => <SettingsScreen {...props} />);
    const current = document.querySelector("#settings-tab-editor")!;
    expect(current.getAttribute("aria-current")).toBe("true");
    expect(current.classList.contains("active")).toBe(true);
    fireEvent.click(document.querySelector("#settings-tab-account")!);
    expect(props.onTabChange).toHaveBeenCalledWith("account");
    fireEvent.click(screen.getByRole("button", { name: "← Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it("makes the sections one Tab stop, the arrows moving along them and Enter opening one", () => {
    const props = baseProps({ tab: "library" });
    show(() => <SettingsScreen {...props} />);
    const buttons = [...document.querySelectorAll<HTMLElement>(".settings-screen-nav button")];
    const stops = () => buttons.filter((button) => button.tabIndex === 0).map((button) => button.id);
    expect(stops()).toEqual(["settings-tab-library"]);
    buttons[2]!.focus();
    const key = (key: string) => (fireEvent.keyDown(document.activeElement!, { key }), document.activeElement?.id);
    expect(["ArrowDown", "ArrowRight", "ArrowUp", "Home", "ArrowUp", "End", "ArrowDown"].map(key)).toEqual([
      "settings-tab-account",
      "settings-tab-shortcuts",
      "settings-tab-account",
      "settings-tab-appearance",
      "settings-tab-appearance",
      "settings-tab-updates",
      "settings-tab-updates",
    ]);
    expect(stops()).toEqual(["settings-tab-updates"]);
    expect(props.onTabChange).not.toHaveBeenCalled();
    fireEvent.click(document.activeElement!);
    expect(props.onTabChange).toHaveBeenCalledWith("updates");
  });
});
