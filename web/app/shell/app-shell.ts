/**
 * The application shell's services container: it creates the services in
 * their fixed order, holds the state every screen shares, runs the flows
 * that share it and keeps the status item current. `App` creates it once;
 * the screens' wirings read the record it gives.
 */
import { batch, createEffect, createMemo, createSignal, on } from "solid-js";
import {
  createDocumentPersistence,
  createLibraryStore,
  discardRecoverySnapshot,
  moveRecoverySnapshot,
  readRecoverySnapshot,
  saveRecoverySnapshot,
  desktopMetadataCache,
  desktopMetadataExtractor,
  isInsideFolder,
  requireDesktopFileAdapter,
  type FileAdapter,
  type LibraryNote,
  type LibrarySource,
  type ObservableValue,
} from "../../library";
import { createWordCounter, setNoteIcon, type DateShortcutMode, type NoteIndexEntry } from "../../model";
import type { CreateNoteRequest, DateShortcutConversion } from "../../editor/datesuggestions";
import type { LinkActivation } from "../../editor/linkactivation";
import type { DateTokenEdit, WikiLinkEdit } from "../../editor/sessions";
import {
  createAttachmentResolver,
  editorNoteIndex as editorNoteIndexOf,
  editorTagIndex as editorTagIndexOf,
  indexId,
  libraryTagIndex as libraryTagIndexOf,
  noteIndexEntries as noteIndexEntriesOf,
  sourceIndexEntries as sourceIndexEntriesOf,
  readActiveNoteMetadata,
  readActiveNoteTags,
  sameMetadata,
  sameTags,
  createLinkActivation,
  createCreatedLinkRequests,
  createLinkedNoteCreator,
  routeCommitResult,
  type EditorCommitEvent,
  type EditorCommitResult,
  loadMarkdownEditor,
  type EditorHandle,
} from "../editor";
import { dateInputValue, dateTokenValue, INVALID_DATE_INPUT, type ImagePreview } from "../dialogs";
import { createListingNotices } from "./listing-notices";
import { inPersonsWords } from "./error-words";
import { convertFileSrc, isDesktopShell } from "../../platform/core";
import { readDir, writeTextFile } from "../../platform/fs";
import { save as saveDialog } from "../../platform/dialog";
import { openUrl, revealItemInDir } from "../../platform/opener";
import * as shell from "../../platform/shell";
import { setTheme as setWindowTheme } from "../../platform/window";
import * as windowFacility from "../../platform/window";
import { appToaster, bindDocumentTheme, createAppearanceState, shownText, useI18n } from "../../ui";
import { createAdding, createNoteCommands } from "../notes";
import { bindTextSize, createEditorPreferences } from "../settings";
import { createAccountService, createSyncHistory, createVersionHistoryService } from "../sync";
import { createNativeEvents } from "./native-events";
import { createAppSyncWiring, syncAppApi, testApiOrigin } from "./sync-wiring";
import {
  createUpdater,
  createUpdaterAdapter,
  relaunchApp,
  startDailyCheck,
  type UpdateControls,
  type Updater,
  type UpdaterState,
} from "../updates";
import { createVersionHistoryFlow } from "../statusbar";
import { apiOrigin } from "../../sync/origin";
import {
  windowPlacement,
  createGlobalShortcuts,
  createShortcutRunner,
  createStandardKeyHandler,
  trayShortcutEntries,
} from "../shortcuts";
import {
  markFirstEditable,
  startMark,
  aggregateSyncStatus,
  documentTitle,
  displayedSyncStatuses,
  noteKey,
  requireLocalSource,
  traySyncLabelKey,
  type SettingsTab,
  type SyncStatus,
} from "../workspace";
import { messageOf } from "../../platform/errors";

export const ICON_REFUSED_MESSAGE =
  "This note\u2019s icon metadata cannot be changed safely. Open Source mode to fix it.";

export const NARROW_WINDOW_QUERY = "(max-width: 999px)";

function narrowQuery(): MediaQueryList | undefined {
  try {
    return typeof matchMedia === "function" ? matchMedia(NARROW_WINDOW_QUERY) : undefined;
  } catch {
    return undefined;
  }
}

function signalValue<T>(initial: T): ObservableValue<T> {
  const [get, set] = createSignal(initial, { equals: false });
  return { get, set: (value) => set(() => value) };
}

/** The record every screen's wiring reads: the shell's services, shared state and flows. */
export type AppShell = ReturnType<typeof createAppShell>["app"];
/** The parts of the shell only the start-up sequence and the page's end reach. */
export type ShellStartup = ReturnType<typeof createAppShell>["startup"];

/** Everything `App` creates: the record the screens read, and what only start-up and teardown reach. */
export function createAppShell() {
  const { t } = useI18n();
  const translate = (key: string, options?: Record<string, unknown>) => t(key, { ns: "desktop", ...options });
  const translateCommon = (key: string, options?: Record<string, unknown>) => t(key, { ns: "common", ...options });

  // Services, in their fixed order.
  const serviceOrigin = testApiOrigin() ?? apiOrigin();
  const accountService = createAccountService(serviceOrigin);
  const appearanceState = createAppearanceState();
  const editorPreferences = createEditorPreferences();
  const syncHistoryLog = createSyncHistory();

  const [fileAdapterKind, setFileAdapterKind] = createSignal<FileAdapter["kind"]>();
  let fileAdapter: FileAdapter | undefined;
  const [editorMode, setEditorMode] = createSignal<"visual" | "source">("visual");
  const actionErrorValue = signalValue<string | undefined>(undefined);
  const actionError = actionErrorValue.get;
  const setActionError = (message: string | undefined) => actionErrorValue.set(message);
  const connectionStatuses = (): ReadonlyMap<string, SyncStatus> => syncWiring.connectionStatuses();
  const pendingChanges = (): ReadonlyMap<string, boolean> => syncWiring.pendingChanges();
  const [sidebarOpen, setSidebarOpen] = createSignal(false);
  const query = narrowQuery();
  const [narrowWindow, setNarrowWindow] = createSignal(query?.matches ?? false);
  const [settingsOpen, setSettingsOpen] = createSignal(false);
  const [settingsTab, setSettingsTab] = createSignal<SettingsTab>("library");
  let settingsOpener: HTMLElement | undefined;
  const [updaterState, setUpdaterState] = createSignal<UpdaterState>({ status: "idle" });
  let updaterController: Updater | undefined;
  const [updaterReady, setUpdaterReady] = createSignal(false);
  const updateControls = (): UpdateControls => ({
    state: updaterState(),
    onCheck: () => void updaterController?.check(),
    onInstall: () => void updaterController?.downloadAndInstall(),
    onRetry: () => void updaterController?.retry(),
    onDismiss: () => updaterController?.dismiss(),
  });
  // The daily silent check, started again whenever the preference or the updater changes.
  let stopDailyCheck: (() => void) | undefined;
  createEffect(() => {
    stopDailyCheck?.();
    stopDailyCheck = undefined;
    if (editorPreferences.autoUpdateCheck() && updaterReady() && updaterController) stopDailyCheck = startDailyCheck(updaterController);
  });
  const [appVersion, setAppVersion] = createSignal("");
  const [draggingFiles, setDraggingFiles] = createSignal(false);

  bindDocumentTheme(appearanceState);
  bindTextSize(editorPreferences);

  // What the person reads of a failure: the platform's and engine's texts in their words.
  const inLibraryFolder = (path: string): boolean =>
    libraryStore.sources().some((source) => source.kind === "folder" && isInsideFolder(path, source.path));
  const personsWords = (message: string): string => shownText(inPersonsWords(message, translate, inLibraryFolder));
  const shownActionError = createMemo(() => {
    const error = actionError();
    return error && personsWords(error);
  });
  // Action errors: one toast per distinct consecutive message; the notice shows every one.
  let lastToasted: string | undefined;
  createEffect(() => {
    const error = shownActionError();
    if (!error || error === lastToasted) return;
    lastToasted = error;
    appToaster.create({ title: translate("app.toast.actionFailed"), description: error, type: "error", closable: true });
  });

  // The window follows the colour-scheme preference once the desktop shell is known.
  createEffect(() => {
    if (!fileAdapterKind()) return;
    const pref = appearanceState.schemePref();
    setWindowTheme(pref === "auto" ? null : pref).catch(() => undefined);
  });

  function requireAdapter(): FileAdapter {
    if (!fileAdapter) throw new Error("The file adapter is not ready yet.");
    return fileAdapter;
  }

  const tellListingProblems = createListingNotices(translate, (notice) =>
    appToaster.create({ ...notice, type: "warning", closable: true }),
  );
  const libraryStore = createLibraryStore({
    adapter: requireAdapter,
    onListingProblems: tellListingProblems,
    getActive: () => persistence.activeRef(),
    onExternalChange: (sourceId) => persistence.onLibraryChange(sourceId),
    createValue: signalValue,
    // Without a database or workers the library still works, reading every note at each start.
    ...(typeof indexedDB === "undefined" ? {} : { metadataCache: desktopMetadataCache() }),
    ...(desktopMetadataExtractor() ? { extractMetadata: desktopMetadataExtractor()! } : {}),
  });

  const persistence = createDocumentPersistence({
    store: libraryStore,
    adapter: () => fileAdapter,
    snapshots: { readRecoverySnapshot, saveRecoverySnapshot, discardRecoverySnapshot },
    confirmQuit: () => syncWiring.quitAfterSync(shell.confirmQuit),
    actionError: actionErrorValue,
    createValue: signalValue,
    closeLibraryDrawer: () => closeDrawer(),
    transaction: batch,
    beforeExternalChange: (sourceId) => {
      if (!libraryStore.findSource(sourceId)) return;
      attachments.invalidate(sourceId);
      setAttachmentRevision((revision) => revision + 1);
    },
    sync: { session: (sourceId) => syncWiring.noteSession(sourceId), mergeMarkdown: (...texts) => syncWiring.mergeMarkdown(...texts) },
    onVersionTooLarge: () => syncWiring.showVersionTooLarge(),
  });
  const syncWiring = createAppSyncWiring({
    origin: serviceOrigin,
    account: accountService,
    history: syncHistoryLog,
    store: libraryStore,
    persistence,
    adapter: () => fileAdapter,
    setActionError,
    translate,
  });
  const activeNote = persistence.activeNote;
  const editorText = persistence.editorText;

  // What the open note's editor resolves its images, links and tags against.
  const [attachmentRevision, setAttachmentRevision] = createSignal(0);
  const attachments = createAttachmentResolver({
    activeNote: () => {
      const active = activeNote();
      if (!active) return undefined;
      // The folder may have moved since the note was opened.
      const source = libraryStore.findSource(active.source.id) ?? active.source;
      return { source, relativePath: active.note.relativePath };
    },
    isDesktop: () => fileAdapterKind() === "desktop",
    listDirectory: readDir,
    resolveLibraryAttachment: shell.resolveLibraryAttachment,
    fileUrl: convertFileSrc,
  });
  const activeId = createMemo(() => {
    const active = activeNote();
    return active && indexId(active.source.id, active.note.relativePath);
  });
  const noteIndexEntries = createMemo(() => noteIndexEntriesOf(libraryStore.sources(), libraryStore.notesFor));
  /** A value read from the open note's live text, kept as the same object while `same` holds. */
  const fromActiveText = <T>(read: (id: string, text: string) => T, same: (a?: T, b?: T) => boolean) =>
    createMemo<T | undefined>(
      () => {
        const id = activeId();
        return id === undefined ? undefined : read(id, editorText());
      },
      undefined,
      { equals: same },
    );
  const activeNoteMetadata = fromActiveText(readActiveNoteMetadata, sameMetadata);
  const editorNoteIndex = createMemo(() => {
    const sourceId = activeNote()?.source.id;
    const inSource = sourceId === undefined ? [] : sourceIndexEntriesOf(sourceId, libraryStore.notesFor(sourceId));
    return editorNoteIndexOf(inSource, sourceId, activeNoteMetadata());
  });
  const libraryTagIndex = createMemo(() => libraryTagIndexOf(libraryStore.sources(), libraryStore.notesFor));
  const activeNoteTags = fromActiveText(readActiveNoteTags, sameTags);
  const editorTagIndex = createMemo(() => editorTagIndexOf(libraryTagIndex(), activeNoteTags()));

  // The visual editor's chunk is fetched as soon as a note is on its way, not on the start path.
  createEffect(() => {
    if (persistence.loading() || activeNote()) loadMarkdownEditor().catch(() => undefined);
  });

  // The open note takes the icon its listing shows once the library has read it again.
  createEffect(() => {
    const active = activeNote();
    if (!active) return;
    const listed = libraryStore.notesFor(active.source.id).find((note) => note.relativePath === active.note.relativePath);
    if (!listed || listed.icon === active.note.icon) return;
    const note = { ...active.note };
    if (listed.icon === undefined) delete note.icon;
    else note.icon = listed.icon;
    persistence.renameActiveNote(active, active.source, note);
  });

  const isDirty = createMemo(() => persistence.isDirty());
  // Counted again from what each change touched: the text is reported at every pause in typing.
  const countWords = createWordCounter();
  const wordCount = createMemo(() => countWords(editorText()));
  const shownSyncStatuses = createMemo(() => displayedSyncStatuses(connectionStatuses(), pendingChanges()));
  const statusText = createMemo(() => translate(persistence.statusText()));
  const title = createMemo(() => documentTitle(activeNote(), editorText()));

  const versionHistory = createVersionHistoryFlow({
    service: createVersionHistoryService({ account: accountService, documentOf: syncWiring.documentOf, session: syncWiring.session }),
    activeNote,
    flushActiveNote: () => persistence.flushActiveNote(),
    flushEditorValue: () => persistence.flushEditorValue(),
    adoptRestoredText: (markdown) => persistence.restoreVersion(markdown),
    findSource: (sourceId) => libraryStore.findSource(sourceId),
  });

  const runShortcutPair = createShortcutRunner({
    library: libraryStore,
    isDesktop: isDesktopShell,
    focusMainWindow: shell.focusMainWindow,
    showWindow: async () => {
      await windowFacility.show().catch(() => undefined);
      await windowFacility.unminimize().catch(() => undefined);
      await windowFacility.setFocus().catch(() => undefined);
    },
    placement: windowPlacement,
    openNote: (source, note) => persistence.openNote(requireLocalSource(source), note),
    // The note commands are made further down; a pair only runs once the shell has started.
    createUntitledNote: (source) => noteCommands.createUntitledNote(requireLocalSource(source)),
    reportPlacementFailure: (message) =>
      appToaster.create({ title: translate("app.toast.windowFailed"), description: message, type: "error", closable: true }),
    reportMissingTarget: (label) =>
      appToaster.create({ title: translate("app.toast.shortcutMissing"), description: label, type: "error", closable: true }),
    editorCanvas: () => document.querySelector<HTMLElement>(".editor-canvas"),
  });
  const globalShortcuts = createGlobalShortcuts({ onTrigger: runShortcutPair });
  const [shortcutHintOpen, setShortcutHintOpen] = createSignal(false);
  // A closed note leaves nothing for a top-fit window to follow.
  createEffect(on(activeNote, (active) => active || windowPlacement.stopFollowingEditorHeight(), { defer: true }));

  const adding = createAdding({
    store: libraryStore,
    adapter: requireAdapter,
    grant: async (paths) => {
      if (isDesktopShell() && paths.length > 0) await shell.allowPaths(paths);
    },
    activeNote,
    openNote: (source, note) => persistence.openNote(source, note),
    remapActive: (active) => {
      persistence.flushEditorValue();
      persistence.renameActiveNote(persistence.activeNote(), active.source, active.note);
    },
    setActionError,
    ignoredMessage: (count) => translate("app.files.ignored", { count }),
    unreadableMessage: (count, path) => translate("app.files.unreadable", { count, path }),
  });

  const [iconPicker, setIconPicker] = createSignal<{ opener: HTMLElement | undefined }>();
  const [imagePreview, setImagePreview] = createSignal<ImagePreview>();
  const [noteChooser, setNoteChooser] = createSignal<{
    entries: NoteIndexEntry[];
    heading?: string;
    opener: HTMLElement | undefined;
  }>();
  const [dateShortcutHint, setDateShortcutHint] = createSignal<{ id: string }>();
  const [quickSwitcherOpen, setQuickSwitcherOpen] = createSignal(false);
  const [quickSwitcherQuery, setQuickSwitcherQuery] = createSignal("");
  let quickSwitcherOpener: HTMLElement | undefined;
  const [dateShortcutDecision, setDateShortcutDecision] = createSignal<{ id: string; mode: DateShortcutMode }>();
  // The editor's commit channels: each request is a new record, set back to nothing once answered.
  const [dateTokenCommit, setDateTokenCommit] = createSignal<{ id: string; value: string }>();
  const [dateTokenCancelId, setDateTokenCancelId] = createSignal<string>();
  const [wikiLinkCommit, setWikiLinkCommit] = createSignal<{ id: string; target: string; label?: string }>();
  const [wikiLinkCancelId, setWikiLinkCancelId] = createSignal<string>();
  const [createdNoteLinkCommit, setCreatedNoteLinkCommit] = createSignal<{ id: string; target: string }>();
  const pendingCreatedLinks = createCreatedLinkRequests(setCreatedNoteLinkCommit);
  // A new id for every request, so the same heading can be revealed twice: the time in ms, as text.
  const [headingReveal, setHeadingReveal] = createSignal<{ id: string; heading: string }>();

  function focusedElement(): HTMLElement | undefined {
    return document.activeElement instanceof HTMLElement ? document.activeElement : undefined;
  }

  /** Gives a closed dialog's opener the focus back once the dialog has left the document. */
  function focusSoon(opener: HTMLElement | undefined): void {
    queueMicrotask(() => opener?.focus({ preventScroll: true }));
  }

  function chooseIcon(icon: string | undefined): void {
    const active = activeNote();
    setIconPicker(undefined);
    if (!active) return;
    const result = setNoteIcon(persistence.flushEditorValue(), icon ?? null);
    if (!result.ok) {
      setActionError(ICON_REFUSED_MESSAGE);
      return;
    }
    persistence.setEditorText(result.markdown);
    libraryStore.updateNoteMetadata(active.source.id, active.note.relativePath, { icon });
    const note = { ...active.note };
    if (icon === undefined) delete note.icon;
    else note.icon = icon;
    persistence.renameActiveNote(active, active.source, note);
  }

  function handleCommitResult(event: EditorCommitEvent): void {
    if (event.action === "create-link") {
      pendingCreatedLinks.answer(event.id, event.result);
      return;
    }
    const routing = routeCommitResult(event);
    if (routing.clear === "dateShortcutDecision") setDateShortcutDecision(undefined);
    else if (routing.clear === "dateTokenCommit") setDateTokenCommit(undefined);
    else if (routing.clear === "wikiLinkCommit") setWikiLinkCommit(undefined);
    if (routing.close === "wiki-edit") setWikiLinkEditSession(undefined);
    else if (routing.close === "date-token") setDateTokenEditSession(undefined);
    if (routing.error) setActionError(routing.error);
  }

  // The link and date dialogs: each is shown while its session is set; the
  // element that had the focus when the edit began gets it back on close.
  const [wikiLinkEditSession, setWikiLinkEditSession] = createSignal<WikiLinkEdit>();
  const [dateTokenEditSession, setDateTokenEditSession] = createSignal<DateTokenEdit>();
  const [dateTokenInitialValue, setDateTokenInitialValue] = createSignal("");
  let wikiLinkOpener: HTMLElement | undefined;
  let dateTokenOpener: HTMLElement | undefined;

  function openWikiLinkEdit(session: WikiLinkEdit): void {
    wikiLinkOpener = focusedElement();
    setWikiLinkEditSession(session);
  }

  function cancelWikiLinkEdit(): void {
    const session = wikiLinkEditSession();
    if (!session) return;
    setWikiLinkCancelId(session.id);
    setWikiLinkEditSession(undefined);
  }

  function openDateTokenEdit(session: DateTokenEdit): void {
    dateTokenOpener = focusedElement();
    setDateTokenInitialValue(dateInputValue(session));
    setDateTokenEditSession(session);
  }

  /** The date dialog's Apply: an error text for the field, or nothing once the editor is asked. */
  function applyDateTokenEdit(input: string): string | undefined {
    const session = dateTokenEditSession();
    if (!session) return undefined;
    const value = dateTokenValue(session.kind, input);
    if (value === "") return INVALID_DATE_INPUT;
    setDateTokenCommit({ id: session.id, value });
    return undefined;
  }

  function cancelDateTokenEdit(): void {
    const session = dateTokenEditSession();
    if (!session) return;
    setDateTokenCancelId(session.id);
    setDateTokenEditSession(undefined);
  }

  /** The editing element of the open note, once it is in the document. */
  function editingElement(): HTMLElement | null {
    return editorMode() === "source"
      ? document.querySelector<HTMLElement>(".tarnel-source-editor")
      : document.querySelector<HTMLElement>(".tarnel-milkdown-root [contenteditable='true']");
  }

  function focusEditor(): void {
    let tries = 0;
    const attempt = () => {
      const target = editingElement();
      if (target?.isConnected) target.focus();
      else if (tries++ < 30) requestAnimationFrame(attempt);
    };
    attempt();
  }

  function openQuickSwitcher(initialQuery = ""): void {
    // Opened again while open (a tag activation behind it cannot happen, a shortcut can):
    // the focus is in the switcher now and must not become the element it returns to.
    if (quickSwitcherOpen()) return;
    quickSwitcherOpener = focusedElement();
    setQuickSwitcherQuery(initialQuery);
    setQuickSwitcherOpen(true);
  }

  function closeQuickSwitcher(): void {
    setQuickSwitcherOpen(false);
    const opener = quickSwitcherOpener;
    queueMicrotask(() => opener?.focus({ preventScroll: true }));
  }

  async function selectFromQuickSwitcher(source: LibrarySource, note: LibraryNote): Promise<void> {
    setQuickSwitcherOpen(false);
    try {
      await persistence.openNote(requireLocalSource(source), note);
    } catch (error) {
      setActionError(messageOf(error));
      return;
    }
    const active = activeNote();
    if (active?.source.id !== source.id || active.note.relativePath !== note.relativePath) return;
    requestAnimationFrame(() => requestAnimationFrame(focusEditor));
  }

  function toggleEditorMode(): void {
    if (!activeNote()) return;
    persistence.flushEditorValue();
    setEditorMode((mode) => (mode === "visual" ? "source" : "visual"));
    queueMicrotask(focusEditor);
  }

  /** Opens the library note of an index entry; whether it is the open note afterwards. */
  async function openIndexedNote(entry: NoteIndexEntry): Promise<boolean> {
    const split = entry.id.indexOf(":");
    const source = libraryStore.findSource(entry.id.slice(0, split));
    const relativePath = entry.id.slice(split + 1);
    const note = source && libraryStore.notesFor(source.id).find((item) => item.relativePath === relativePath);
    if (!source || !note) return false;
    await persistence.openNote(requireLocalSource(source), note);
    const active = activeNote();
    return active?.source.id === source.id && active.note.relativePath === relativePath;
  }

  /**
   * Asks the editor to point a pending link at a note just created for it;
   * resolves with the editor's answer (the editor answers every session).
   */
  function requestCreatedNoteLink(id: string, target: string): Promise<EditorCommitResult> {
    return pendingCreatedLinks.request(id, target);
  }
  const openNoteKey = createMemo(() => {
    const active = activeNote();
    return active && noteKey(active.source, active.note);
  });
  // The editor belongs to the note as opened, not to its path: a rename or move of the open note keeps
  // the editor with its text, caret, scroll and undo history.
  const editorKey = createMemo(() => (activeNote() ? `opened-${persistence.openedNumber()}` : undefined));
  // The page scrolls, not the editor: a note opened in place of another starts at its top, not at the
  // place the note before was read at.
  createEffect(on(editorKey, () => document.scrollingElement?.scrollTo(0, 0), { defer: true }));
  // A created link waits for the editor of the note it was asked in: once another note (or none) is open,
  // that editor is gone, so the wait ends as stale.
  createEffect(on(openNoteKey, () => pendingCreatedLinks.abandon(), { defer: true }));

  const revealHeading = (heading: string) => setHeadingReveal({ id: String(Date.now()), heading });
  // A reveal belongs to the note it was asked for: the editor of the next note must not repeat it.
  // The same holds for the date-shortcut hint: its choice answers a conversion of the editor it
  // came from. It was not marked seen, so the next conversion shows it again.
  createEffect(
    on(
      activeNote,
      () => {
        setHeadingReveal(undefined);
        setDateShortcutHint(undefined);
      },
      { defer: true },
    ),
  );

  const createLinkedNote = createLinkedNoteCreator({
    openNoteKey,
    activeSource: () => {
      const active = activeNote();
      return active && (libraryStore.findSource(active.source.id) ?? active.source);
    },
    sources: libraryStore.sources,
    notesFor: libraryStore.notesFor,
    indexEntries: noteIndexEntries,
    adapter: requireAdapter,
    runOwnFileOperation: (operation) => persistence.runOwnFileOperation(operation),
    notifyExternalChange: (sourceId) => syncWiring.session(sourceId)?.notifyExternalChange(),
    deleteNote: (source, relativePath) =>
      syncWiring.session(source.id)?.deleteNote(relativePath) ?? requireAdapter().deleteNote(source, relativePath),
    refreshSource: (source) => libraryStore.refreshSource(source),
    requestLink: requestCreatedNoteLink,
    flushActiveNote: () => persistence.flushActiveNote(),
    openNote: (source, note) => persistence.openNote(requireLocalSource(source), note),
    setActionError,
  });

  const activateLink = createLinkActivation({
    confirm: (message) => window.confirm(message),
    openUrl,
    openIndexedNote,
    revealHeading,
    showNoteChooser: (entries, heading) =>
      setNoteChooser({ entries: [...entries], ...(heading !== undefined ? { heading } : {}), opener: focusedElement() }),
    createLinkedNote,
    setActionError,
  });

  function chooseDateShortcutMode(mode: DateShortcutMode): void {
    const hint = dateShortcutHint();
    editorPreferences.setDateShortcutMode(mode);
    editorPreferences.markDateShortcutHintSeen();
    if (hint) setDateShortcutDecision({ id: hint.id, mode });
    setDateShortcutHint(undefined);
  }

  let menuButton: HTMLElement | undefined;
  let sidebarElement: HTMLElement | undefined;

  function closeDrawer(focusMenuButton = false): void {
    setSidebarOpen(false);
    if (focusMenuButton) menuButton?.focus();
  }

  function toggleSidebar(): void {
    const opening = !sidebarOpen();
    setSidebarOpen(opening);
    if (opening) queueMicrotask(() => sidebarElement?.focus());
  }

  /** Opens the settings screen on a tab ("library" when none); when it is open, only a given tab changes it. */
  function openSettings(tab?: SettingsTab): void {
    if (settingsOpen()) {
      if (tab) setSettingsTab(tab);
      return;
    }
    settingsOpener = focusedElement();
    setSettingsTab(tab ?? "library");
    setSettingsOpen(true);
  }

  const noteCommands = createNoteCommands({
    store: libraryStore,
    persistence,
    adapter: requireAdapter,
    setActionError,
    translate,
    focusEditor,
    narrowWindow,
    openDrawer: () => setSidebarOpen(true),
    closeDrawer: () => closeDrawer(),
    openSettings,
    showToast: (toast) => appToaster.create({ ...toast, type: "info", closable: true }),
    saveDialog,
    writeTextFile: (path, text) => writeTextFile(path, text),
    reveal: revealItemInDir,
    moveRecoverySnapshot,
    forgetSource: (sourceId) => {
      void syncWiring.stopSync(sourceId);
      syncHistoryLog.clear(sourceId);
      void globalShortcuts.removeForSource(sourceId).catch(() => undefined);
    },
    restoreDeletedNote: syncWiring.restoreDeletedNote,
    syncSession: syncWiring.session,
  });

  /** Closes the settings screen; the focus goes back where it was once the screen has left the document. */
  function closeSettings(): void {
    setSettingsOpen(false);
    const opener = settingsOpener;
    settingsOpener = undefined;
    setTimeout(() => opener?.focus());
  }

  async function closeActiveNote(): Promise<void> {
    await noteCommands.closeActiveNote();
  }

  // The status item, once the desktop shell is known; failures are ignored.
  createEffect(() => {
    if (!fileAdapterKind()) return;
    const state: shell.TrayStatePayload = {
      syncLabel: translate(traySyncLabelKey(shownSyncStatuses())),
      shortcuts: trayShortcutEntries(globalShortcuts.pairs(), globalShortcuts.errors(), libraryStore),
      hasMoreShortcuts: globalShortcuts.pairs().length > 5,
    };
    shell.setTrayState(state).catch(() => undefined);
  });

  const onNarrowChange = (event: MediaQueryListEvent) => setNarrowWindow(event.matches);
  query?.addEventListener("change", onNarrowChange);

  const handleKeyDown = createStandardKeyHandler({
    drawerOpen: sidebarOpen,
    closeDrawer: () => closeDrawer(true),
    quickSwitcherOpen: () => quickSwitcherOpen(),
    closeQuickSwitcher: () => closeQuickSwitcher(),
    versionHistoryOpen: () => versionHistory.versionHistoryOpen(),
    openHint: () => setShortcutHintOpen(true),
    actions: {
      save: () => noteCommands.saveNote(),
      new: () => noteCommands.beginNewNote(),
      "quick-switch": () => openQuickSwitcher(),
      open: () => adding.pickAndAddFiles(),
      "source-mode": toggleEditorMode,
      close: closeActiveNote,
    },
  });
  const events = createNativeEvents({
    handleKeyDown,
    flushActiveNote: () => persistence.flushActiveNote(),
    setDraggingFiles,
    addPaths: (paths) => adding.addPaths(paths),
    openSettings,
    closeActiveNote,
    openNewNoteChooser: () => noteCommands.openNewNoteChooser(),
    quitApp: () => persistence.quitApp(),
    shortcutPairs: () => globalShortcuts.pairs(),
    runShortcutPair,
  });

  /** Start-up's step "file adapter": from here on the desktop-only parts show and the shell's effects act. */
  function attachFileAdapter(): void {
    fileAdapter = requireDesktopFileAdapter();
    setFileAdapterKind(fileAdapter.kind);
  }

  /** Start-up's step "updater": the updater with its relaunch hooks, then the daily check may run. */
  function startUpdater(): void {
    updaterController = createUpdater({
      adapter: createUpdaterAdapter(),
      beforeRelaunch: async () => {
        await persistence.flushBeforeUpdateRestart();
        await syncWiring.stopAllSync();
      },
      afterRelaunchFailure: async () => syncWiring.restartSyncAll(),
      relaunch: relaunchApp,
      onState: setUpdaterState,
      log: (line) => console.info(`[updater] ${line}`),
    });
    setUpdaterReady(true);
  }

  function teardown(): void {
    events.dispose();
    query?.removeEventListener("change", onNarrowChange);
    persistence.dispose();
    windowPlacement.stopFollowingEditorHeight();
    globalShortcuts.dispose().catch(() => undefined);
    libraryStore.dispose();
    stopDailyCheck?.();
    void syncWiring.stopAllSync();
  }

  const shellApp = {
    ...noteCommands,
    translate,
    translateCommon,
    appearanceState,
    editorPreferences,
    libraryStore,
    persistence,
    adding,
    fileAdapterKind,
    activeNote,
    editorText,
    editorMode,
    setEditorMode,
    setEditorHandle: (handle: EditorHandle | undefined) => {
      if (handle) {
        startMark("editor");
        markFirstEditable();
      }
      persistence.setEditorHandle(handle);
    },
    loadingNote: persistence.loading,
    actionError,
    shownActionError,
    personsWords,
    setActionError,
    externalChangeNotice: persistence.externalChangeNotice,
    recoveryNotice: persistence.recoveryNotice,
    iconPicker,
    openIconPicker: (opener: HTMLElement | undefined) => setIconPicker({ opener }),
    closeIconPicker: () => setIconPicker(undefined),
    chooseIcon,
    imagePreview,
    openImagePreview: (activation: { url?: string; alt?: string }) => {
      if (activation.url) setImagePreview({ url: activation.url, alt: activation.alt, opener: focusedElement() });
    },
    closeImagePreview: () => {
      const opener = imagePreview()?.opener;
      setImagePreview(undefined);
      focusSoon(opener);
    },
    noteChooser,
    openNoteChooser: (entries: NoteIndexEntry[], heading?: string) =>
      setNoteChooser({ entries, ...(heading ? { heading } : {}), opener: focusedElement() }),
    closeNoteChooser: () => {
      const opener = noteChooser()?.opener;
      setNoteChooser(undefined);
      focusSoon(opener);
    },
    quickSwitcherOpen,
    quickSwitcherQuery,
    quickSwitcherOpener: () => quickSwitcherOpener,
    openQuickSwitcher,
    closeQuickSwitcher,
    selectFromQuickSwitcher: (source: LibrarySource, note: LibraryNote) => void selectFromQuickSwitcher(source, note),
    dateShortcutHint,
    dateShortcutDecision,
    chooseDateShortcutMode,
    handleCommitResult,
    /** The note chooser's choice: opens the note, then reveals the heading the link named. */
    chooseIndexedNote: async (entry: NoteIndexEntry, heading: string | undefined) => {
      if ((await openIndexedNote(entry)) && heading !== undefined) revealHeading(heading);
    },
    editorNoteIndex,
    editorTagIndex,
    activeNoteMetadata,
    activeNoteTags,
    resolveAttachment: attachments.resolveAttachment,
    attachmentRevision,
    activateLink: (activation: LinkActivation) => void activateLink(activation),
    openAttachment: (activation: { url?: string }) => {
      if (activation.url) window.open(activation.url, "_blank", "noopener,noreferrer");
    },
    onFirstDateShortcutConversion: (event: DateShortcutConversion) => {
      if (!editorPreferences.dateShortcutHintSeen()) setDateShortcutHint({ id: event.id });
    },
    dateTokenCommit,
    dateTokenCancelId,
    wikiLinkCommit,
    wikiLinkCancelId,
    createdNoteLinkCommit,
    headingReveal,
    openWikiLinkEdit,
    openDateTokenEdit,
    wikiLinkEditSession,
    wikiLinkOpener: () => wikiLinkOpener,
    applyWikiLinkEdit: setWikiLinkCommit,
    cancelWikiLinkEdit,
    dateTokenEditSession,
    dateTokenInitialValue,
    dateTokenOpener: () => dateTokenOpener,
    applyDateTokenEdit,
    cancelDateTokenEdit,
    toggleEditorMode,
    focusEditor,
    requestCreatedNoteLink,
    createLinkedNote: (request: CreateNoteRequest) => void createLinkedNote(request),
    sidebarOpen,
    toggleSidebar,
    closeDrawer,
    setMenuButton: (element: HTMLElement) => void (menuButton = element),
    setSidebarElement: (element: HTMLElement) => void (sidebarElement = element),
    narrowWindow,
    settingsOpen,
    settingsTab,
    setSettingsTab,
    closeSettings,
    accountService,
    globalShortcuts,
    updaterState,
    updateControls,
    appVersion,
    draggingFiles,
    wordCount,
    statusText,
    syncStatuses: shownSyncStatuses,
    ...versionHistory,
    ...syncAppApi(syncWiring, accountService),
    syncHistory: syncHistoryLog,
    statusBarSyncStatus: () => (shownSyncStatuses().size > 0 ? aggregateSyncStatus(shownSyncStatuses()) : undefined),
    title,
    isDirty,
    noteKey,
    openNoteKey,
    editorKey,
    flushEditorValue: persistence.flushEditorValue,
    closeActiveNote,
    openSettings,
    shortcutHintOpen,
    closeShortcutHint: () => setShortcutHintOpen(false),
    openNote: (source: LibrarySource, note: LibraryNote) => persistence.openNote(requireLocalSource(source), note),
  };
  return {
    app: shellApp,
    /** What only the start-up sequence and the page's end reach. */
    startup: {
      events,
      attachFileAdapter,
      setAppVersion,
      startUpdater,
      startSync: () => syncWiring.startSyncAtStartUp(),
      teardown,
    },
  };
}
