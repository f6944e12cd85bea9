// @vitest-environment jsdom
import "../../platform/test-window";
import { cleanup, fireEvent, render } from "@solidjs/testing-library";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../platform/fake";
import { createI18n, I18nProvider, localeBackend, type I18nInstance } from "../../ui";
import { parseWikiLink } from "../../model";
import { App } from "./app";
import type { MarkdownEditorProps } from "../../editor/markdowneditor";

// The visual editor as a recording fake: a text area for typing, and text the
// editor holds but has not reported yet, as the real one does between reports.
const visual = vi.hoisted(() => ({ hosts: [] as MarkdownEditorProps[], unreported: undefined as string | undefined }));
vi.mock("../../editor/markdowneditor", async () => {
  const { onCleanup } = await import("solid-js");
  const { SourceEditor } = await import("../../editor/sourceeditor");
  return {
    MarkdownEditor(props: MarkdownEditorProps) {
      visual.hosts.push(props);
      props.onHandle?.({
        flushValue() {
          const text = visual.unreported ?? props.value;
          visual.unreported = undefined;
          if (text !== props.value) props.onChange(text);
          return text;
        },
      });
      onCleanup(() => props.onHandle?.(undefined));
      return <SourceEditor value={props.value} spellcheck={props.spellcheck} onChange={(text) => props.onChange(text)} />;
    },
  };
});
vi.mock("../../editor/opening", () => ({ createOpenedNoteCache: () => ({}) }));
vi.mock("../../editor/tokenizer-pool", () => ({ desktopTokenizer: () => async () => [] }));
const host = () => visual.hosts.at(-1)!;

const notes = "/home/user/Notes";
const ORIGINAL = "---\r\ntitle: Plan\r\n---\r\nFirst line.\r\n";
let i18n: I18nInstance;
let shell: FakeShell;

beforeAll(async () => {
  i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
});

beforeEach(() => {
  visual.hosts.length = 0;
  visual.unreported = undefined;
  localStorage.clear();
  localStorage.setItem("tarnel.onboarded", "true");
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  shell = installFakeShell();
  shell.facilities.fs.mkdir(notes, true);
  shell.facilities.fs.writeBytes(`${notes}/Plan.md`, new TextEncoder().encode(ORIGINAL));
  shell.handle("allow_paths", (args) => {
    for (const path of args.paths as string[]) shell.facilities.scope.grant(path);
  });
  shell.handle("frontend_ready", () => []);
  shell.handle("take_pending_open_files", () => []);
  shell.handle("set_tray_state", () => null);
  shell.handle("confirm_quit", () => null);
  shell.handle("plugin:app|version", () => "1.2.3");
  shell.handle("keychain_get", () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as { __TARNEL_INTERNALS__?: unknown }).__TARNEL_INTERNALS__;
});

function mount() {
  return render(() => (
    <I18nProvider i18n={i18n}>
      <App />
    </I18nProvider>
  ));
}

/** Lets the bridge's promises and the shell's answers run, with the clock stopped. */
async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await vi.advanceTimersByTimeAsync(0);
}

const commands = () => shell.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("plugin:fs"));
const fileText = () => new TextDecoder().decode(shell.facilities.fs.readBytes(`${notes}/Plan.md`));

describe("the application's start-up", () => {
  /** A library an earlier run left with Plan.md open, its folder granted: the shell keeps its grants. */
  function reopensPlanFromAnEarlierRun(): void {
    localStorage.setItem(
      "tarnel.library",
      JSON.stringify({
        version: 3,
        sources: [{ id: "s1", path: notes, kind: "folder", name: "Notes" }],
        active: { sourceId: "s1", relativePath: "Plan.md" },
      }),
    );
    shell.facilities.scope.grant(notes);
  }

  it("reports ready after its subscriptions, runs queued actions, then takes the opened files", async () => {
    vi.useFakeTimers();
    shell.handle("frontend_ready", () => [{ action: "request-quit", value: null }]);
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    const order = commands();
    // The queued quit runs before the opened files are taken; nothing is open, so it confirms at once.
    expect(order.indexOf("frontend_ready")).toBeLessThan(order.indexOf("confirm_quit"));
    expect(order.indexOf("frontend_ready")).toBeLessThan(order.indexOf("take_pending_open_files"));
    expect(order.indexOf("take_pending_open_files")).toBeLessThan(order.lastIndexOf("allow_paths"));
    expect(order).toContain("set_tray_state");
    // The opened folder is added and its first note opened.
    expect(document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")?.value).toBe(
      ORIGINAL.replace(/\r\n/g, "\n"),
    );
  });

  it("shows the last note before the library is listed, and reports ready once it is listed", async () => {
    vi.useFakeTimers();
    reopensPlanFromAnEarlierRun();
    let editorAtListing: string | undefined;
    shell.handle("plugin:fs|read_dir", (args) => {
      editorAtListing ??= document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor, textarea")?.value;
      return shell.facilities.fs.readDir(args.path as string);
    });
    mount();
    await settle();
    expect(editorAtListing).toBe(ORIGINAL.replace(/\r\n/g, "\n"));
    const order = shell.calls.map((call) => call.cmd);
    expect(order.indexOf("plugin:fs|watch")).toBeLessThan(order.indexOf("plugin:fs|read_text_file"));
    expect(order.indexOf("plugin:fs|read_dir")).toBeLessThan(order.indexOf("frontend_ready"));
    expect(document.querySelector(".tarnel-source-editor, textarea")).not.toBeNull();
  });

  it("draws the reopened note's canvas undimmed: made dimmed, it would fade in only once the editor's code has run", async () => {
    vi.useFakeTimers();
    reopensPlanFromAnEarlierRun();
    const dimmed: string[] = [];
    const watch = new MutationObserver((records) => {
      for (const record of records) {
        const element = record.target as Element;
        if (element.classList.contains("editor-canvas") && /\bloading\b/.test(record.oldValue ?? "")) dimmed.push(record.oldValue!);
      }
    });
    watch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"], attributeOldValue: true });
    mount();
    await settle();
    watch.disconnect();
    expect(document.querySelector(".editor-canvas")?.className).toBe("editor-canvas");
    expect(dimmed).toEqual([]);
  });

  it("goes on after a failing step: the error is shown, ready is still reported and the files still taken", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem(
      "tarnel.library",
      JSON.stringify({ version: 3, sources: [{ id: "s1", path: notes, kind: "folder", name: "Notes" }] }),
    );
    shell.handle("allow_paths", () => {
      throw new Error("The shell refused the grant.");
    });
    mount();
    await settle();
    expect(commands()).toEqual(expect.arrayContaining(["frontend_ready", "take_pending_open_files"]));
    expect(document.querySelector(".error-notice")?.textContent).toBe("The shell refused the grant.");
  });

  it("saves typed text 1.5 s after the last change with the note's line endings, and flushes on quit", async () => {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    const area = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
    area.value += "Second line.";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(1499);
    expect(fileText()).toBe(ORIGINAL);
    expect(document.querySelector(".status-copy")?.textContent).toBe("Edited");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(fileText()).toBe(`${ORIGINAL}Second line.`);
    expect(document.querySelector(".status-copy")?.textContent).toBe("Saved");

    area.value += "\nThird.";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    shell.emit("tarnel://request-quit", null);
    await settle();
    expect(fileText()).toBe(`${ORIGINAL}Second line.\r\nThird.`);
    expect(commands().at(-1)).toBe("confirm_quit");
  });

  it("stays open with the reason shown when a pending edit cannot be written on quit", async () => {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    const area = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
    shell.handle("plugin:fs|write_text_file", () => {
      throw new Error("No space left on device");
    });
    area.value += "Unsaved.";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    shell.emit("tarnel://request-quit", null);
    await settle();
    expect(commands()).not.toContain("confirm_quit");
    expect(document.querySelector(".error-notice")?.textContent).toBe(
      "Tarnel could not save or recover unsaved edits. Free disk space and try quitting again.",
    );
    expect(area.value).toContain("Unsaved.");
  });
});

describe("names with direction controls", () => {
  const hostile = "é\u200B\u202Egnp.md";

  it("show spelled out in the top bar title taken from the file name", async () => {
    vi.useFakeTimers();
    shell.facilities.fs.writeBytes(`${notes}/${hostile}`, new TextEncoder().encode("Plain text.\n"));
    shell.handle("take_pending_open_files", () => [`${notes}/${hostile}`]);
    mount();
    await settle();
    const title = document.querySelector(".filename-button bdi");
    expect(title?.textContent).toBe("é\u200B⟨U+202E⟩gnp.md");
    expect(shell.facilities.fs.readDir(notes).map((entry) => entry.name)).toContain(hostile);
  });

  it("show spelled out in an error that quotes them", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem(
      "tarnel.library",
      JSON.stringify({ version: 3, sources: [{ id: "s1", path: notes, kind: "folder", name: "Notes" }] }),
    );
    shell.handle("allow_paths", () => {
      throw new Error(`No access to ${hostile}.`);
    });
    mount();
    await settle();
    expect(document.querySelector(".error-notice")?.textContent).toBe("No access to é\u200B⟨U+202E⟩gnp.md.");
  });
});

describe("the icon picker", () => {
  const paletteButton = (emoji: string) =>
    [...document.querySelectorAll<HTMLButtonElement>(".icon-palette button")].find(
      (button) => button.getAttribute("aria-label") === `Set icon ${emoji}`,
    )!;

  async function openPicker(text: string) {
    shell.facilities.fs.writeBytes(`${notes}/Plan.md`, new TextEncoder().encode(text));
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    await chooseFromActionsMenu(/^(Set|Change) icon…$/);
  }

  /** Opens the top bar's actions menu and chooses the item whose text matches. */
  async function chooseFromActionsMenu(label: RegExp): Promise<string> {
    document.querySelector<HTMLButtonElement>(".topbar-kebab")!.click();
    await settle();
    const item = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((element) =>
      label.test(element.textContent ?? ""),
    )!;
    const text = item.textContent ?? "";
    // The menu acts on the item under the pointer: a mouse moves onto it, then clicks.
    for (const type of ["pointerdown", "pointermove"]) {
      const event = new MouseEvent(type, { bubbles: true });
      Object.defineProperty(event, "pointerType", { value: "mouse" });
      (type === "pointerdown" ? document.body : item).dispatchEvent(event);
    }
    item.click();
    await settle();
    return text;
  }

  it("writes the chosen emoji into the front matter and shows it as the note's icon", async () => {
    vi.useFakeTimers();
    await openPicker(ORIGINAL);
    const editor = document.querySelector(".editor-canvas");
    expect(document.querySelector(".icon-picker h2, .icon-picker [id$=title]")?.textContent).toBe("Set note icon");
    // The palette is one Tab stop; the arrows go through it, Enter (a click) chooses.
    const cells = [...document.querySelectorAll<HTMLButtonElement>(".icon-palette button")];
    expect(cells.filter((cell) => cell.tabIndex === 0)).toEqual([cells[0]]);
    cells[0]!.focus();
    fireEvent.keyDown(cells[0]!, { key: "ArrowRight" });
    expect(document.activeElement).toBe(paletteButton("📌"));
    expect(cells.filter((cell) => cell.tabIndex === 0)).toEqual([paletteButton("📌")]);
    paletteButton("📌").click();
    await vi.advanceTimersByTimeAsync(1500);
    await settle();
    expect(fileText()).toBe('---\r\ntitle: Plan\r\nicon: "📌"\r\n---\r\nFirst line.\r\n');
    expect(document.querySelector(".icon-picker")).toBeNull();
    expect(await chooseFromActionsMenu(/icon…$/)).toBe("Change icon…");
    // The same editor, its caret and undo history kept, shows the note with its new icon.
    expect(editor?.isConnected).toBe(true);
  });

  it("changes nothing and says why when the front matter cannot be edited safely", async () => {
    vi.useFakeTimers();
    const flow = "---\r\n{title: Plan}\r\n---\r\nFirst line.\r\n";
    await openPicker(flow);
    paletteButton("📌").click();
    await vi.advanceTimersByTimeAsync(1500);
    await settle();
    expect(fileText()).toBe(flow);
    expect(document.querySelector(".error-notice")?.textContent).toBe(
      "This note\u2019s icon metadata cannot be changed safely. Open Source mode to fix it.",
    );
  });
});

describe("the open note's visual editor", () => {
  const writes = () => shell.calls.filter((call) => call.cmd === "plugin:fs|write_text_file").length;

  async function openPlan(text = ORIGINAL) {
    vi.useFakeTimers();
    shell.facilities.fs.writeBytes(`${notes}/Plan.md`, new TextEncoder().encode(text));
    shell.facilities.fs.mkdir(`${notes}/img`, true);
    shell.facilities.fs.writeBytes(`${notes}/img/x.png`, new Uint8Array([137, 80, 78, 71]));
    shell.facilities.fs.writeBytes(`${notes}/Zed.md`, new TextEncoder().encode("#home\n"));
    shell.handle("take_pending_open_files", () => [notes]);
    shell.handle("resolve_library_attachment", (args) =>
      (args.indexedPaths as string[]).includes(args.requestedPath as string) ? `${notes}/${args.requestedPath}` : null,
    );
    mount();
    await settle();
  }

  it("is told the folder's notes, the tags as typed and where the note's images are", async () => {
    await openPlan("---\r\naliases: [Roadmap]\r\n---\r\nText #work\r\n");
    expect(host().mode).toBe("visual");
    expect(host().noteIndex?.map((entry) => [entry.id.split(":")[1], entry.aliases])).toEqual([
      ["Plan.md", ["Roadmap"]],
      ["Zed.md", []],
    ]);
    host().onChange("---\r\naliases: [Later]\r\n---\r\nText #home #new\r\n");
    await settle();
    expect(host().noteIndex?.find((entry) => entry.path === "Plan.md")?.aliases).toEqual(["Later"]);
    expect(host().tagIndex).toEqual([
      { tag: "home", count: 2 },
      { tag: "new", count: 1 },
    ]);
    expect(await host().resolveAttachment!("./img/x.png", false)).toEqual({
      state: "resolved",
      url: `asset://localhost/${encodeURIComponent(`${notes}/img/x.png`)}`,
    });
    expect(await host().resolveAttachment!("../x.png", false)).toEqual({ state: "missing" });
  });

  it("switches modes with the editor's unreported text taken first, and writes nothing for a switch alone", async () => {
    await openPlan();
    const before = writes();
    const toggle = () => document.querySelector<HTMLButtonElement>(".mode-toggle")!;
    expect(toggle().getAttribute("aria-label")).toBe("Source mode");
    toggle().click();
    await settle();
    expect(host().mode).toBe("source");
    expect(toggle().getAttribute("aria-label")).toBe("Visual mode");
    toggle().click();
    await vi.advanceTimersByTimeAsync(3000);
    await settle();
    expect(host().mode).toBe("visual");
    expect(writes()).toBe(before);
    expect(fileText()).toBe(ORIGINAL);

    visual.unreported = `${ORIGINAL}Typed, not reported.`;
    toggle().click();
    await settle();
    expect(host().mode).toBe("source");
    expect(host().value).toBe(`${ORIGINAL}Typed, not reported.`);
  });

  it("writes the editor's unreported text on quit", async () => {
    await openPlan();
    visual.unreported = `${ORIGINAL}Last words.`;
    shell.emit("tarnel://request-quit", null);
    await settle();
    expect(fileText()).toBe(`${ORIGINAL}Last words.`);
    expect(commands().at(-1)).toBe("confirm_quit");
  });

  it("shows a failure of the visual editor and goes on in source mode without writing", async () => {
    await openPlan();
    const before = writes();
    host().onError!(new Error("The editor could not start."));
    await vi.advanceTimersByTimeAsync(3000);
    await settle();
    expect(host().mode).toBe("source");
    expect(document.querySelector(".error-notice")?.textContent).toBe("The editor could not start.");
    expect(writes()).toBe(before);
    expect(fileText()).toBe(ORIGINAL);
  });

  it("follows a note link to its heading, and the next note's editor is not asked to reveal it again", async () => {
    await openPlan();
    const zed = host().noteIndex!.find((entry) => entry.path === "Zed.md")!;
    host().onLinkActivate!({
      kind: "wiki",
      source: "[[Zed#Top]]",
      link: parseWikiLink("[[Zed#Top]]")!,
      resolution: { state: "resolved", entry: zed },
    });
    await settle();
    expect(host().value).toBe("#home\n");
    expect(host().headingReveal?.heading).toBe("Top");
    document.querySelectorAll<HTMLButtonElement>(".tree-row")[0]!.click();
    await settle();
    expect(host().value).toBe(ORIGINAL);
    expect(host().headingReveal).toBeUndefined();
  });

  it("drops the date-shortcut hint with its note, and the next note's editor gets no decision for it", async () => {
    await openPlan();
    host().onFirstDateShortcutConversion!({ id: "conversion-1", shortcut: "@today", plain: "2026-12-17", formatted: "Dec 17, 2026" });
    await settle();
    expect(document.querySelector(".feature-hint")).not.toBeNull();
    document.querySelectorAll<HTMLButtonElement>(".tree-row")[1]!.click();
    await settle();
    expect(document.querySelector(".feature-hint")).toBeNull();
    expect(host().dateShortcutDecision).toBeUndefined();
    expect(document.querySelector(".error-notice")).toBeNull();
  });

  it("mounts a new editor on the next note's own text", async () => {
    await openPlan();
    const seen: string[] = [];
    const count = visual.hosts.length;
    document.querySelectorAll<HTMLButtonElement>(".tree-row")[1]!.click();
    await settle();
    for (const props of visual.hosts.slice(count)) seen.push(props.value);
    expect(seen).toEqual(["#home\n"]);
  });

  it("creates the note behind an unresolved link once the editor takes the link, and opens it", async () => {
    await openPlan();
    host().onCreateNote!({ name: "Beta", sessionId: "c1" });
    await settle();
    expect(shell.facilities.fs.exists(`${notes}/Beta.md`)).toBe(true);
    expect(host().createdNoteLinkCommit).toEqual({ id: "c1", target: "Beta" });
    host().onCommitResult!({ id: "c1", action: "create-link", result: { state: "success" } });
    await settle();
    expect(host().createdNoteLinkCommit).toBeUndefined();
    expect(host().value).toBe("");
    expect(document.querySelector(".topbar .filename")?.textContent).toMatch(/Beta/);
  });

  // The editor the link lives in goes with its note: the wait must end, and the file made for it goes to the Trash.
  it.each([
    [
      "another note is opened",
      () => [...document.querySelectorAll<HTMLButtonElement>(".tree-row")].find((row) => row.textContent?.includes("Zed"))!.click(),
    ],
    ["the note is closed", () => shell.emit("tarnel://close-note", null)],
  ])("ends a created link's wait as stale when %s before the editor answers", async (_, leave) => {
    await openPlan();
    host().onCreateNote!({ name: "Beta", sessionId: "c1" });
    await settle();
    expect(host().createdNoteLinkCommit).toEqual({ id: "c1", target: "Beta" });
    leave();
    await settle();
    expect(shell.facilities.fs.exists(`${notes}/Beta.md`)).toBe(false);
    expect(document.querySelector(".error-notice")?.textContent).toBe(
      "That note link changed before it could be created. Try again.",
    );
    // A late answer from the old editor changes nothing.
    host().onCommitResult?.({ id: "c1", action: "create-link", result: { state: "success" } });
    await settle();
    expect(shell.facilities.fs.exists(`${notes}/Beta.md`)).toBe(false);
  });

  it("edits a note link through its dialog and keeps it open while the editor says the input is invalid", async () => {
    await openPlan();
    host().onWikiLinkEdit!({ id: "w1", source: "[[Zed#Top]]", target: "Zed#Top" });
    await settle();
    const dialog = () => document.querySelector(".editor-form-dialog");
    const apply = () => [...dialog()!.querySelectorAll("button")].find((button) => button.textContent === "Apply")!;
    apply().click();
    await settle();
    expect(host().wikiLinkCommit).toEqual({ id: "w1", target: "Zed#Top" });
    host().onCommitResult!({ id: "w1", action: "wiki-edit", result: { state: "invalid", reason: "Enter a valid note target." } });
    await settle();
    expect(host().wikiLinkCommit).toBeUndefined();
    expect(dialog()).not.toBeNull();
    expect(document.querySelector(".error-notice")?.textContent).toBe("Enter a valid note target.");
    // The node went away meanwhile: the dialog closes with the reason.
    apply().click();
    await settle();
    host().onCommitResult!({ id: "w1", action: "wiki-edit", result: { state: "stale" } });
    await settle();
    expect(dialog()).toBeNull();
    expect(document.querySelector(".error-notice")?.textContent).toBe("That link changed before it could be updated.");
    expect(host().wikiLinkCancelId).toBeUndefined();
  });

  it("cancels a date edit closed without Apply, and sends nothing for an empty date", async () => {
    await openPlan();
    host().onDateTokenEdit!({ id: "d1", kind: "date", value: "2024-05-01", source: "@date(2024-05-01)" });
    await settle();
    const input = document.querySelector<HTMLInputElement>(".editor-form-dialog input")!;
    expect(input.type).toBe("date");
    expect(input.value).toBe("2024-05-01");
    input.value = "";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    [...document.querySelectorAll<HTMLButtonElement>(".editor-form-dialog button")].find((b) => b.textContent === "Apply")!.click();
    await settle();
    expect(document.querySelector(".editor-form-dialog")?.textContent).toContain("Enter a valid date and time.");
    expect(host().dateTokenCommit).toBeUndefined();
    [...document.querySelectorAll<HTMLButtonElement>(".editor-form-dialog button")].find((b) => b.textContent === "Cancel")!.click();
    await settle();
    expect(document.querySelector(".editor-form-dialog")).toBeNull();
    expect(host().dateTokenCancelId).toBe("d1");
  });
});

describe("the open note's notices", () => {
  const notice = () => document.querySelector(".conflict-notice");
  const button = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>(".conflict-notice button")].find((b) => b.textContent === label)!;

  it("tells of a file deleted outside in the person's words, and Save again writes it back", async () => {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    shell.facilities.fs.remove(`${notes}/Plan.md`);
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(notice()?.textContent).toContain("This note was deleted or moved outside Tarnel. Its text is still here.");
    expect(document.querySelector(".error-notice")).toBeNull();
    expect(document.querySelector(".status-copy")?.textContent).toBe("File missing");
    button("Save again").click();
    await settle();
    expect(fileText()).toBe(ORIGINAL);
    expect(notice()).toBeNull();
    expect(document.querySelector(".status-copy")?.textContent).toBe("Saved");
  });
});

describe("the focus after a notice's button", () => {
  const button = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>(".conflict-notice button")].find((b) => b.textContent === label)!;
  const OUTSIDE = "Written by another program.\n";

  /** The open note with a letter typed and not yet written, then `outside` done to its file. */
  async function noticeAfter(outside: () => void) {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    // In source mode, where the editing element is the app's own text area (the visual editor is a stand-in here).
    document.querySelector<HTMLButtonElement>("button[aria-label='Source mode']")!.click();
    await settle();
    const area = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
    area.value += "Typed.";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    outside();
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    return area;
  }

  it.each([
    ["Keep mine", () => shell.facilities.fs.writeBytes(`${notes}/Plan.md`, new TextEncoder().encode(OUTSIDE))],
    ["Reload", () => shell.facilities.fs.writeBytes(`${notes}/Plan.md`, new TextEncoder().encode(OUTSIDE))],
    ["Save again", () => shell.facilities.fs.remove(`${notes}/Plan.md`)],
  ])("goes back to the note's editor after %s, which took the notice and the button away", async (label, outside) => {
    const area = await noticeAfter(outside);
    const pressed = button(label);
    pressed.focus();
    pressed.click();
    await settle();
    await vi.advanceTimersByTimeAsync(50);
    expect(document.querySelector(".conflict-notice")).toBeNull();
    expect(document.activeElement).toBe(area);
  });
});

describe("a rename or move of the open note", () => {
  const read = (path: string) => new TextDecoder().decode(shell.facilities.fs.readBytes(`${notes}/${path}`));

  /** Starts a rename from the row's menu, opened with a secondary click, as a mouse chooses its item. */
  async function renameFromRow(name: string): Promise<void> {
    const row = [...document.querySelectorAll<HTMLElement>(".tree-row")].find((element) => element.textContent?.includes(name))!;
    row.focus();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await settle();
    const item = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((element) => element.textContent === "Rename")!;
    for (const type of ["pointerdown", "pointermove"]) {
      const event = new MouseEvent(type, { bubbles: true });
      Object.defineProperty(event, "pointerType", { value: "mouse" });
      (type === "pointerdown" ? document.body : item).dispatchEvent(event);
    }
    item.click();
    await settle();
  }

  it.each([
    ["the open note's row menu", "Enter", "Plan", "Renamed.md"],
    ["the open note's row menu", "Escape", "Plan", "Plan.md"],
    ["another note's row menu", "Enter", "Zed", "Zed renamed.md"],
    ["the open note's row menu, to a name taken,", "Enter", "Plan", "Zed.md"],
    ["the title", "Enter", "Plan", "Renamed.md"],
    ["the title", "Escape", "Plan", "Plan.md"],
  ])("started from %s and ended with %s, gives the focus to the note's editor for the next keys", async (from, key, note, name) => {
    vi.useFakeTimers();
    shell.facilities.fs.writeBytes(`${notes}/Zed.md`, new TextEncoder().encode("#home\n"));
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    // In source mode, where the editing element is the app's own text area (the visual editor is a stand-in here).
    document.querySelector<HTMLButtonElement>("button[aria-label='Source mode']")!.click();
    await settle();
    if (from === "the title") document.querySelector<HTMLButtonElement>(".filename-button")!.click();
    else await renameFromRow(note);
    await settle();
    const field = document.querySelector<HTMLInputElement>(".filename-input")!;
    expect(document.activeElement).toBe(field);
    if (key === "Enter") field.value = name;
    field.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    const editor = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
    expect(document.querySelector(".filename-input")).toBeNull();
    expect([document.activeElement === editor, editor.value]).toEqual([true, note === "Zed" ? "#home\n" : ORIGINAL.replace(/\r\n/g, "\n")]);
  });

  it("leaves the focus where the person put it when the field ends by losing it", async () => {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    await renameFromRow("Plan");
    const field = document.querySelector<HTMLInputElement>(".filename-input")!;
    field.value = "Renamed.md";
    const elsewhere = [...document.querySelectorAll<HTMLElement>(".tree-row")].find((element) => element.textContent?.includes("Plan"))!;
    field.dispatchEvent(new FocusEvent("blur"));
    elsewhere.focus();
    await settle();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    expect(shell.facilities.fs.exists(`${notes}/Renamed.md`)).toBe(true);
    expect(document.activeElement?.textContent).toContain("Renamed");
  });

  it.each(["Renamed.md", "Archive/Renamed.md"])(
    "keeps its editor with the text typed and the caret where it was, and writes the bytes to %s",
    async (name) => {
      vi.useFakeTimers();
      shell.facilities.fs.mkdir(`${notes}/Archive`, true);
      shell.handle("take_pending_open_files", () => [notes]);
      mount();
      await settle();
      const area = document.querySelector<HTMLTextAreaElement>(".tarnel-source-editor")!;
      const editors = visual.hosts.length;
      area.value += "Typed before the rename.";
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.setSelectionRange(6, 6);
      document.querySelector<HTMLButtonElement>(".filename-button")!.click();
      await settle();
      const field = document.querySelector<HTMLInputElement>(".filename-input")!;
      field.value = name;
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await settle();
      await vi.advanceTimersByTimeAsync(1500);
      await settle();
      expect(shell.facilities.fs.exists(`${notes}/Plan.md`)).toBe(false);
      expect(read(name)).toBe(`${ORIGINAL}Typed before the rename.`);
      // The same editor, so its undo history too, still showing what was typed.
      expect(area.isConnected).toBe(true);
      expect(visual.hosts.length).toBe(editors);
      expect(area.value).toBe(`${ORIGINAL.replace(/\r\n/g, "\n")}Typed before the rename.`);
      expect([area.selectionStart, area.selectionEnd]).toEqual([6, 6]);
    },
  );
});

describe("a new note the disk refuses", () => {
  it("says why in the person's words, beside the name typed", async () => {
    vi.useFakeTimers();
    shell.handle("take_pending_open_files", () => [notes]);
    const long = `${"x".repeat(300)}.md`;
    // As the shell answers, item by item, on a disk whose names end at 255 bytes.
    shell.handle("plugin:fs|exists", (args) =>
      (args.paths as string[]).map((path) =>
        path.endsWith(long) ? { error: `failed to check ${path}: File name too long (os error 36)` } : shell.facilities.fs.exists(path),
      ),
    );
    mount();
    await settle();
    document.querySelector<HTMLButtonElement>("button[aria-label='New note']")!.click();
    await settle();
    const field = document.querySelector<HTMLInputElement>("input[aria-label='New note name']")!;
    field.value = long;
    field.form!.requestSubmit();
    await settle();
    expect(document.querySelector(".new-note-row")?.textContent).toBe(
      `This name is too long for the disk: choose a shorter one. (${notes}/${long})`,
    );
    expect(shell.facilities.fs.exists(`${notes}/${long}`)).toBe(false);
  });
});

describe("a rename field left as it was", () => {
  // A text field drops line breaks from what it is given, so a name holding one
  // shows without it: ending the field unchanged must not rename the file to that.
  it.each(["Enter", "blur"])("renames nothing when ended by %s", async (ending) => {
    vi.useFakeTimers();
    const odd = "Two\nlines.md";
    shell.facilities.fs.writeBytes(`${notes}/${odd}`, new TextEncoder().encode("# Two lines\n"));
    shell.handle("take_pending_open_files", () => [notes]);
    mount();
    await settle();
    [...document.querySelectorAll<HTMLElement>(".tree-row")].find((row) => row.textContent?.includes("lines.md"))!.click();
    await settle();
    document.querySelector<HTMLButtonElement>(".filename-button")!.click();
    await settle();
    const field = document.querySelector<HTMLInputElement>(".filename-input")!;
    expect(field.value).toBe("Twolines.md");
    if (ending === "Enter") field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    else field.dispatchEvent(new FocusEvent("blur"));
    await settle();
    expect([shell.facilities.fs.exists(`${notes}/${odd}`), shell.facilities.fs.exists(`${notes}/Twolines.md`)]).toEqual([true, false]);
    expect(document.querySelector(".error-notice")).toBeNull();
  });
});
