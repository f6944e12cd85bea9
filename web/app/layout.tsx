/**
 * The workspace as `App` renders it: toasts, onboarding, the drop overlay,
 * the top bar, the library drawer and the document pane with its notices,
 * the editor canvas or the empty state, and the status bar.
 */
import { createMemo, createSelector, createSignal, For, onCleanup, Show } from "solid-js";
import type { LibrarySource } from "../library";
import { OnboardingScreen, Toaster } from "../ui";
import type { AppShell } from "./app";
import { DateShortcutHint, IconPicker, ImageViewer, NoteChooser } from "./dialogs";
import { EditorSurface } from "./editor-surface";
import { AppSettingsScreen } from "./settings-wiring";
import { noteKey } from "./workspace";

function Notices(props: { app: AppShell }) {
  const { app } = props;
  const t = app.translate;
  const persistence = app.persistence;
  return (
    <>
      <Show when={app.actionError()}>
        {(message) => (
          <div class="notice error-notice" role="alert">
            <span>{message()}</span>
          </div>
        )}
      </Show>
      <Show when={app.externalChangeNotice()}>
        <div class="notice conflict-notice" role="alert">
          <span>{t("app.conflict.externalChange")}</span>
          <button type="button" onClick={() => persistence.reloadExternalChange()}>
            {t("app.conflict.reload")}
          </button>
          <button type="button" onClick={() => persistence.keepMineOverExternalChange()}>
            {t("app.conflict.keepMine")}
          </button>
        </div>
      </Show>
      <Show when={app.recoveryNotice()}>
        <div class="notice conflict-notice" role="alert">
          <span>{t("app.conflict.recovered")}</span>
          <button type="button" onClick={() => persistence.restoreRecovered()}>
            {t("app.conflict.restore")}
          </button>
          <button type="button" onClick={() => persistence.discardRecovered()}>
            {t("app.conflict.discard")}
          </button>
        </div>
      </Show>
    </>
  );
}

function EmptyState(props: { app: AppShell }) {
  const { app } = props;
  const t = app.translate;
  return (
    <div class="empty-state">
      <Show
        when={app.libraryStore.sources().length > 0}
        fallback={
          <div>
            <p>{t("app.empty.intro")}</p>
            <button type="button" class="text-link emphasized" onClick={() => void app.adding.pickAndAddFolder()}>
              {t("app.empty.addFolder")}
            </button>{" "}
            <button type="button" class="text-link" onClick={() => void app.adding.pickAndAddFiles()}>
              {t("app.empty.addFile")}
            </button>
          </div>
        }
      >
        <p>{t("app.empty.noNote")}</p>
      </Show>
    </div>
  );
}

/** Rows a source lists at first, and how many more each time its list is scrolled near its end. */
export const NOTE_LIST_STEP = 200;

/**
 * A source's notes, a step at a time: a library of thousands of notes would
 * otherwise put a row for each into the document at start-up, which costs
 * seconds before the note is editable and tens of megabytes while idle.
 * The open note's row is always there: past the rows listed so far, it
 * follows them on its own until the list grows up to it.
 */
function SourceNotes(props: {
  app: AppShell;
  source: LibrarySource;
  activeKey: () => string | undefined;
  isSelected: (key: string) => boolean;
}) {
  const { app } = props;
  const growable = typeof IntersectionObserver === "function";
  const [shown, setShown] = createSignal(NOTE_LIST_STEP);
  const notes = () => app.libraryStore.notesFor(props.source.id);
  const listed = createMemo(() => {
    const all = notes();
    return growable && all.length > shown() ? all.slice(0, shown()) : all;
  });
  // Rows are kept by note, not by record: a save reads the note's metadata again and gives it a
  // new record, and a row made anew then would lose the focus on it, or a click pressed on it.
  const records = createMemo(() => new Map(notes().map((note) => [noteKey(props.source, note), note])));
  const listedKeys = createMemo(() => listed().map((note) => noteKey(props.source, note)));
  const openBeyond = createMemo(() => {
    const key = props.activeKey();
    const count = listed().length;
    if (key === undefined || count === notes().length || !key.startsWith(`${props.source.id}:`)) return undefined;
    return records().has(key) && !listedKeys().includes(key) ? key : undefined;
  });
  const watchEnd = (marker: HTMLElement) => {
    let observer: IntersectionObserver | undefined;
    let ended = false;
    // Once the marker is in the document, so its scrolling list is the root the margin applies to.
    queueMicrotask(() => {
      if (ended) return;
      observer = new IntersectionObserver(
        (entries, watching) => {
          if (!entries.some((entry) => entry.isIntersecting)) return;
          setShown((count) => count + NOTE_LIST_STEP);
          // The rows go in above the marker. Where the open note's row below
          // it holds the scroll position, the marker stays in view and would
          // not be reported again: look at it afresh.
          watching.unobserve(marker);
          watching.observe(marker);
        },
        { root: marker.closest(".note-list"), rootMargin: "400px 0px" },
      );
      observer.observe(marker);
    });
    onCleanup(() => {
      ended = true;
      observer?.disconnect();
    });
  };
  const row = (key: string) => (
    <button
      type="button"
      class="tree-row"
      classList={{ selected: props.isSelected(key) }}
      aria-current={props.isSelected(key) ? "page" : undefined}
      onClick={() => {
        const note = records().get(key);
        if (!note) return;
        if (app.narrowWindow()) app.closeDrawer();
        void app.openNote(props.source, note);
      }}
    >
      <span class="tree-name">{records().get(key)?.name}</span>
    </button>
  );
  return (
    <>
      <For each={listedKeys()}>{row}</For>
      <Show when={listed().length < notes().length}>
        <div class="note-list-end" aria-hidden="true" ref={watchEnd} />
      </Show>
      <Show when={openBeyond()} keyed>
        {row}
      </Show>
    </>
  );
}

/** The library drawer's content until the file tree is part of the build: sources and their notes. */
function LibraryList(props: { app: AppShell }) {
  const { app } = props;
  const activeKey = createMemo(() => {
    const active = app.activeNote();
    return active ? noteKey(active.source, active.note) : undefined;
  });
  const isSelected = createSelector(activeKey);
  return (
    <nav class="note-list" aria-label={app.translate("app.library")}>
      <For each={app.libraryStore.sources()}>
        {(source) => (
          <section class="source-section">
            <div class="source-header">
              <span class="source-title">{source.name}</span>
            </div>
            <SourceNotes app={app} source={source} activeKey={activeKey} isSelected={isSelected} />
          </section>
        )}
      </For>
    </nav>
  );
}

/** The mode button's glyph in source mode: an eye, drawn so it needs no emoji font. */
function EyeGlyph() {
  return (
    <svg aria-hidden="true" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4">
      <path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8 12.1 12.5 8 12.5 1.5 8 1.5 8Z" stroke-linejoin="round" />
      <circle cx="8" cy="8" r="2" />
    </svg>
  );
}

export function AppShellLayout(props: { app: AppShell }) {
  const { app } = props;
  // The editor belongs to the note, not to its record: a new record of the same note (its icon
  // read again) keeps the editor with its caret and undo history.
  const openNoteKey = createMemo(() => {
    const active = app.activeNote();
    return active ? app.noteKey(active.source, active.note) : undefined;
  });
  const t = app.translate;
  const desktop = () => app.fileAdapterKind() !== undefined;
  const appearance = app.appearanceState;
  return (
    <main class="app-shell">
      <Toaster />
      <Show when={desktop() && !appearance.onboarded()}>
        <OnboardingScreen
          theme={appearance.theme()}
          schemePref={appearance.schemePref()}
          resolvedScheme={appearance.resolvedScheme()}
          onThemeChange={appearance.setTheme}
          onSchemePrefChange={appearance.setSchemePref}
          onContinue={appearance.completeOnboarding}
        />
      </Show>
      <div class="drop-overlay" classList={{ visible: app.draggingFiles() }}>
        <span>{t("app.dropPrompt")}</span>
      </div>
      <header class="topbar">
        <div class="topbar-lead">
          <button
            type="button"
            class="menu-trigger"
            aria-label={t("app.library")}
            aria-expanded={app.sidebarOpen()}
            ref={(element) => app.setMenuButton(element)}
            onClick={() => app.toggleSidebar()}
          >
            <span />
            <span />
            <span />
          </button>
          <span class="filename">{app.title()}</span>
        </div>
        <div class="top-actions">
          <Show when={app.activeNote()}>
            {(active) => (
              <button
                type="button"
                class="text-link"
                aria-label={active().note.icon ? "Change note icon" : "Set note icon"}
                onClick={(event) => app.openIconPicker(event.currentTarget)}
              >
                {active().note.icon ?? "☺"}
              </button>
            )}
          </Show>
          <Show when={app.activeNote()}>
            <button
              type="button"
              class="text-link mode-toggle"
              aria-label={app.translateCommon(app.editorMode() === "visual" ? "topbar.sourceMode" : "topbar.visualMode")}
              title={app.translateCommon(app.editorMode() === "visual" ? "topbar.sourceMode" : "topbar.visualMode")}
              onClick={() => app.toggleEditorMode()}
            >
              <Show when={app.editorMode() === "visual"} fallback={<EyeGlyph />}>
                <span aria-hidden="true">{"</>"}</span>
              </Show>
            </button>
          </Show>
        </div>
      </header>
      <Show when={app.iconPicker() && app.activeNote()}>
        <IconPicker
          icon={app.activeNote()?.note.icon}
          opener={app.iconPicker()?.opener}
          onChoose={app.chooseIcon}
          onClose={app.closeIconPicker}
        />
      </Show>
      <Show when={desktop() && app.settingsOpen()}>
        <AppSettingsScreen app={app} />
      </Show>
      <Show when={app.imagePreview()}>
        {(preview) => <ImageViewer preview={preview()} onClose={app.closeImagePreview} />}
      </Show>
      <Show when={app.noteChooser()}>
        {(chooser) => (
          <NoteChooser
            entries={chooser().entries}
            opener={chooser().opener}
            onChoose={(entry) => {
              app.closeNoteChooser();
              void app.chooseIndexedNote(entry, chooser().heading);
            }}
            onClose={app.closeNoteChooser}
          />
        )}
      </Show>
      <section class="workspace">
        <button
          type="button"
          class="drawer-backdrop"
          classList={{ visible: app.sidebarOpen() }}
          aria-hidden="true"
          tabIndex={-1}
          onClick={() => app.closeDrawer(true)}
        />
        <aside
          class="sidebar"
          classList={{ open: app.sidebarOpen() }}
          aria-label={t("app.library")}
          tabIndex={-1}
          inert={app.narrowWindow() && !app.sidebarOpen()}
          ref={(element) => app.setSidebarElement(element)}
        >
          <LibraryList app={app} />
        </aside>
        <section class="document-pane">
          <Notices app={app} />
          <Show when={openNoteKey()} keyed fallback={<EmptyState app={app} />}>
            {(noteKey) => (
              <div class="editor-canvas" classList={{ loading: app.loadingNote() }}>
                <Show when={app.dateShortcutHint()}>
                  <DateShortcutHint mode={app.editorPreferences.dateShortcutMode()} onChoose={app.chooseDateShortcutMode} />
                </Show>
                <EditorSurface
                  noteId={noteKey}
                  value={app.editorText()}
                  mode={app.editorMode()}
                  spellcheck={app.editorPreferences.spellcheck()}
                  dateShortcutMode={app.editorPreferences.dateShortcutMode()}
                  dateShortcutDecision={app.dateShortcutDecision()}
                  onFirstDateShortcutConversion={app.onFirstDateShortcutConversion}
                  dateTokenCommit={app.dateTokenCommit()}
                  dateTokenCancelId={app.dateTokenCancelId()}
                  noteIndex={app.editorNoteIndex()}
                  tagIndex={app.editorTagIndex()}
                  resolveAttachment={app.resolveAttachment}
                  attachmentRevision={app.attachmentRevision()}
                  onImageActivate={app.openImagePreview}
                  onAttachmentActivate={app.openAttachment}
                  onLinkActivate={app.activateLink}
                  createdNoteLinkCommit={app.createdNoteLinkCommit()}
                  onCommitResult={app.handleCommitResult}
                  wikiLinkCommit={app.wikiLinkCommit()}
                  wikiLinkCancelId={app.wikiLinkCancelId()}
                  onWikiLinkEdit={app.openWikiLinkEdit}
                  onDateTokenEdit={app.openDateTokenEdit}
                  headingReveal={app.headingReveal()}
                  onChange={(text) => app.persistence.setEditorText(text)}
                  onHandle={app.setEditorHandle}
                  onError={(error) => {
                    app.setActionError(error instanceof Error ? error.message : String(error));
                    if (app.editorMode() === "visual") app.setEditorMode("source");
                  }}
                />
              </div>
            )}
          </Show>
          <footer class="statusbar">
            <span class="status-copy">{app.statusText()}</span>
            <Show when={app.activeNote()}>
              <span class="status-words">{app.translateCommon("status.words", { count: app.wordCount() })}</span>
            </Show>
          </footer>
        </section>
      </section>
    </main>
  );
}
