// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { LibraryNote, LibrarySource } from "../../library";
import { createI18n, I18nProvider, localeBackend, type I18nInstance } from "../../ui";
import { Sidebar, sourceSync, type SidebarProps } from "./sidebar";

let i18n: I18nInstance;
beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});
afterEach(cleanup);

const bound: LibrarySource = {
  id: "s1",
  path: "/home/me/Work",
  kind: "folder",
  name: "Work",
  sync: { workspaceId: "ws-0123456789", indexDocUrl: "automerge:x", workspaceName: "Team space" },
};

describe("what a source shows of its sync", () => {
  const none = { workspaces: [], syncStatuses: new Map(), syncErrors: new Map(), lastSyncedAt: new Map() };
  it.each([
    // A bound folder while signed out: the workspace's name, no badge (no id, no status).
    ["signed out", { ...none, email: undefined }, { workspaceName: "Team space", workspaceId: undefined, status: undefined }],
    // Signed in, nothing reported yet: connecting.
    ["signed in, no status", { ...none, email: "me@x" }, { workspaceId: "ws-0123456789", status: "connecting" }],
    // Signed in on this device while the service has not answered: offline until its folders start.
    ["signed in, service not reached", { ...none, email: undefined, accountOffline: true }, { workspaceId: "ws-0123456789", status: "offline" }],
    // The listed workspace's name wins over the stored one; an error wins over the reported status.
    [
      "signed in, in error",
      {
        ...none,
        email: "me@x",
        workspaces: [{ id: "ws-0123456789", name: "Renamed", role: "owner" }],
        syncStatuses: new Map([["s1", "online" as const]]),
        syncErrors: new Map([["s1", "token expired"]]),
      },
      { workspaceName: "Renamed", workspaceRole: "owner", status: "error", errorMessage: "token expired" },
    ],
  ])("%s", (_name, props, expected) => {
    expect(sourceSync(bound, props)).toMatchObject(expected);
  });

  it("gives an unbound folder no workspace and no status, signed in or not", () => {
    const plain = { ...bound, sync: undefined };
    expect(sourceSync(plain, { ...none, email: "me@x" })).toMatchObject({ workspaceName: undefined, workspaceId: undefined, status: undefined });
  });
});

const note = (relativePath: string): LibraryNote => ({ name: relativePath.slice(relativePath.lastIndexOf("/") + 1), relativePath });

/** The sidebar over one folder, with the props a test changes as signals and every callback a spy. */
function mount(
  overrides: Partial<SidebarProps> = {},
  source: LibrarySource = { ...bound, sync: undefined },
  notes: LibraryNote[] = [note("Inbox/a.md"), note("b.md")],
) {
  const [expanded, setExpanded] = createSignal<Record<string, boolean>>({});
  const [target, setTarget] = createSignal<LibrarySource | undefined>();
  const [initial, setInitial] = createSignal("Untitled");
  const [error, setError] = createSignal<string>();
  const calls = {
    onSubmitNewNote: vi.fn(),
    onCancelNewNote: vi.fn(),
    onNewNote: vi.fn(),
    onNewNoteInDirectory: vi.fn(),
    onSelect: vi.fn(),
  };
  const store: SidebarProps["store"] = {
    sources: () => [source],
    notesFor: () => notes,
    expanded,
    unavailable: () => new Set(),
    toggleExpanded: (id) => setExpanded((current) => ({ ...current, [id]: !(current[id] ?? true) })),
    refreshSource: async () => undefined,
  };
  const windowKeys = vi.fn();
  window.addEventListener("keydown", windowKeys);
  const view = render(() => (
    <I18nProvider i18n={i18n}>
      <Sidebar
        store={store}
        workspaces={[]}
        syncStatuses={new Map()}
        syncErrors={new Map()}
        lastSyncedAt={new Map()}
        active={undefined}
        newNoteTarget={target()}
        newNoteInitialValue={initial()}
        newNoteError={error()}
        email={undefined}
        onRename={() => undefined}
        onDelete={() => undefined}
        onExport={() => undefined}
        onNewNoteDefault={() => undefined}
        onAddFolder={() => undefined}
        onAddFiles={() => undefined}
        onClose={() => undefined}
        {...calls}
        {...overrides}
      />
    </I18nProvider>
  ));
  const input = () => view.container.querySelector<HTMLInputElement>(".new-note-row input");
  return { view, calls, source, setTarget, setInitial, setError, input, windowKeys, store };
}

describe("the new-note row", () => {
  it("takes the focus with the whole name selected, or the caret at the end after a folder", () => {
    const row = mount();
    row.setTarget(row.source);
    expect(document.activeElement).toBe(row.input());
    expect([row.input()!.selectionStart, row.input()!.selectionEnd]).toEqual([0, "Untitled".length]);
    expect(row.input()!.getAttribute("aria-label")).toBe("New note name");
    expect(row.input()!.getAttribute("spellcheck")).toBe("false");

    row.setTarget(undefined);
    row.setInitial("Inbox/");
    row.setTarget(row.source);
    expect([row.input()!.value, row.input()!.selectionStart, row.input()!.selectionEnd]).toEqual(["Inbox/", 6, 6]);
  });

  it("submits the typed text on Enter, shows the error under the field, and cancels on Escape without the window seeing it", () => {
    const row = mount();
    row.setTarget(row.source);
    row.input()!.value = "Plans/2027";
    fireEvent.submit(row.input()!.form!);
    expect(row.calls.onSubmitNewNote).toHaveBeenCalledExactlyOnceWith("Plans/2027");
    row.setError("Note names cannot be empty or start with a dot.");
    expect(row.view.container.querySelector(".new-note-row .input-error")?.textContent).toBe(
      "Note names cannot be empty or start with a dot.",
    );
    fireEvent.keyDown(row.input()!, { key: "Escape" });
    expect(row.calls.onCancelNewNote).toHaveBeenCalledTimes(1);
    expect(row.windowKeys).not.toHaveBeenCalled();
    fireEvent.blur(row.input()!);
    expect(row.calls.onCancelNewNote).toHaveBeenCalledTimes(2);
  });

  it("gives the focus back on Escape to where it was, or to its folder's title when that is gone", () => {
    const row = mount();
    const plus = row.view.getByRole("button", { name: "New note in Work" });
    plus.focus();
    row.setTarget(row.source);
    // The wiring clears the target on cancel, as the app does.
    row.calls.onCancelNewNote.mockImplementation(() => row.setTarget(undefined));
    fireEvent.keyDown(row.input()!, { key: "Escape" });
    expect(row.input()).toBeNull();
    expect(document.activeElement).toBe(plus);

    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    const item = menu.appendChild(document.createElement("button"));
    document.body.append(menu);
    item.focus();
    row.setTarget(row.source);
    menu.remove();
    fireEvent.keyDown(row.input()!, { key: "Escape" });
    expect(document.activeElement).toBe(row.view.container.querySelector("button.source-title"));
  });

  it("is not shown while its folder is collapsed, and shows again when the folder is expanded while still targeted", () => {
    const row = mount();
    row.store.toggleExpanded(row.source.id);
    row.setTarget(row.source);
    expect(row.input()).toBeNull();
    expect(row.view.container.querySelectorAll(".tree-row")).toHaveLength(0);
    row.store.toggleExpanded(row.source.id);
    expect(row.input()).not.toBeNull();
    expect(document.activeElement).toBe(row.input());
  });
});

describe("the header and sections", () => {
  it("offers a new note in the folder", () => {
    const row = mount();
    const plus = row.view.getByRole("button", { name: "New note in Work" });
    expect(plus.title).toBe("New note here");
    plus.click();
    expect(row.calls.onNewNote).toHaveBeenCalledExactlyOnceWith(row.source);
  });

  it("shows a signed-in bound folder's sync badge with its status and details", () => {
    const source = bound;
    const row = mount(
      {
        email: "me@x",
        syncStatuses: new Map([["s1", "online"]]),
        lastSyncedAt: new Map([["s1", Date.now() - 5000]]),
        workspaces: [{ id: "ws-0123456789", name: "Team space", role: "editor" }],
      },
      source,
    );
    const title = row.view.container.querySelector<HTMLButtonElement>("button.source-title")!;
    expect(title.textContent).toBe("Team space");
    expect(title.title).toBe("Team space\n/home/me/Work");
    const badge = row.view.getByRole("button", { name: "Sync status: Up to date on this computer · now" });
    expect(badge.title).toBe("Team space · ws-0123456789");
    expect(badge.querySelector(".sync-badge")?.getAttribute("data-status")).toBe("online");
  });
});

describe("an empty folder", () => {
  it.each([
    // A linked folder whose first download has not landed yet is not called empty.
    ["linked, connecting", bound, "connecting", "Getting this workspace’s notes…"],
    ["linked, taking in changes", bound, "syncing", "Getting this workspace’s notes…"],
    ["linked, up to date", bound, "online", "No Markdown files"],
    ["linked, in error", bound, "error", "No Markdown files"],
    ["not linked", { ...bound, sync: undefined }, "connecting", "No Markdown files"],
  ] as const)("%s", (_name, source, status, text) => {
    const { view } = mount({ email: "me@x", syncStatuses: new Map([["s1", status]]) }, source, []);
    expect(view.container.querySelector(".empty-sidebar")?.textContent).toBe(text);
  });
});

describe("a note's row menu", () => {
  beforeEach(() => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe(): void {}
        unobserve(): void {}
        disconnect(): void {}
      },
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  // [row, key pressed on it, the menu it opens]: the keyboard's way to a row's actions.
  const folder = { ...bound, sync: undefined };
  const pinned: LibrarySource = { id: "p1", path: "/home/me/todo.md", kind: "file", name: "todo.md" };
  it.each([
    ["the menu key on a note", folder, "b.md", { key: "ContextMenu" }, "Actions for b.md"],
    ["Shift+F10 on a note", folder, "b.md", { key: "F10", shiftKey: true }, "Actions for b.md"],
    ["the menu key on a folder", folder, "Inbox", { key: "ContextMenu" }, "Actions for Inbox"],
    ["Shift+F10 on a pinned file", pinned, "todo.md", { key: "F10", shiftKey: true }, "Actions for todo.md"],
    ["F10 alone: no menu", folder, "b.md", { key: "F10" }, undefined],
    ["Ctrl+Shift+F10: no menu", folder, "b.md", { key: "F10", shiftKey: true, ctrlKey: true }, undefined],
  ] as const)("%s", async (_name, source, row, keys, label) => {
    const notes = source.kind === "file" ? [{ name: "todo.md", relativePath: "" }] : undefined;
    const { view } = mount({}, source, notes);
    const button = view.getAllByRole("button").find((each) => each.textContent?.includes(row))!;
    button.focus();
    const passedOn = fireEvent.keyDown(button, keys);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const menu = document.querySelector("[role=menu]");
    expect(menu?.getAttribute("aria-label")).toBe(label);
    // The web view's own context-menu event of the key would land elsewhere.
    expect(passedOn).toBe(label === undefined);
    if (!menu) return;
    expect([...menu.querySelectorAll("[role=menuitem]")].length).toBeGreaterThan(0);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(document.activeElement).toBe(button);
  });

  it("offers the version history only while the note has one to show", async () => {
    let known = false;
    const onVersionHistory = vi.fn();
    const row = mount({ onVersionHistory, hasVersionHistory: () => known }, bound);
    const items = async () => {
      fireEvent.contextMenu(row.view.getByRole("button", { name: "b.md" }));
      await new Promise((resolve) => setTimeout(resolve, 0));
      const labels = [...document.querySelectorAll("[role=menuitem]")].map((item) => item.textContent);
      fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
      await new Promise((resolve) => setTimeout(resolve, 0));
      return labels;
    };
    // A bound folder while signed out (or a note its session has no document for): nothing to show.
    expect(await items()).toEqual(["Rename", "Delete", "Export"]);
    known = true;
    expect(await items()).toEqual(["Rename", "Delete", "Export", "Version history…"]);
  });
});
