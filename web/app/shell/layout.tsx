/**
 * The workspace as `App` renders it: toasts, onboarding, the drop overlay,
 * the top bar, the library drawer and the document pane with its notices,
 * the editor canvas or the empty state, and the status bar.
 */
import { Show, untrack } from "solid-js";
import { Toaster } from "../../ui";
import { messageOf } from "../../platform/errors";
import type { AppShell } from "./app-shell";
import { EditorSurface } from "../editor";
import { TopBar } from "./top-bar";
import { promptShows } from "../updates";
import { LibraryDrawer } from "./sidebar-wiring";
import { StatusBar } from "../statusbar";
import { Later } from "./later";

function Notices(props: { app: AppShell }) {
  const { app } = props;
  const t = app.translate;
  const persistence = app.persistence;
  // A notice's button takes the notice away, and the focus would go with it to nothing:
  // the person goes on typing in the note, so the focus goes back to its editor.
  const thenEdit = (action: () => unknown) => () => {
    void action();
    app.focusEditor();
  };
  return (
    <>
      <Show when={app.shownActionError()}>
        {(message) => (
          <div class="notice error-notice" role="alert">
            <span>{message()}</span>
          </div>
        )}
      </Show>
      <Show when={persistence.missingFileNotice()}>
        <div class="notice conflict-notice" role="alert">
          <span>{t("app.conflict.missing")}</span>
          <button type="button" onClick={thenEdit(() => persistence.keepMissingNote())}>
            {t("app.conflict.saveAgain")}
          </button>
          <button type="button" onClick={() => void persistence.closeMissingNote()}>
            {t("app.conflict.close")}
          </button>
        </div>
      </Show>
      <Show when={app.externalChangeNotice()}>
        {(notice) => (
          <div class="notice conflict-notice" role="alert">
            <span>{t(notice().restored ? "app.conflict.restoredOverNewer" : "app.conflict.externalChange")}</span>
            <button type="button" onClick={thenEdit(() => persistence.reloadExternalChange())}>
              {t("app.conflict.reload")}
            </button>
            <button type="button" onClick={thenEdit(() => persistence.keepMineOverExternalChange())}>
              {t("app.conflict.keepMine")}
            </button>
          </div>
        )}
      </Show>
      <Show when={app.recoveryNotice()}>
        {(notice) => (
          <div class="notice conflict-notice" role="alert">
            <span>{t(notice().fileChanged ? "app.conflict.recoveredFileChanged" : "app.conflict.recovered")}</span>
            <button type="button" onClick={thenEdit(() => persistence.restoreRecovered())}>
              {t("app.conflict.restore")}
            </button>
            <button type="button" onClick={thenEdit(() => persistence.discardRecovered())}>
              {t("app.conflict.discard")}
            </button>
          </div>
        )}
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
        <div>
          <p>{t("app.empty.noNote")}</p>
          <Show when={app.libraryStore.folderSources().length > 0}>
            <button type="button" class="text-link emphasized" onClick={() => app.beginNewNote()}>
              {t("app.empty.newNote")}
            </button>
          </Show>
        </div>
      </Show>
    </div>
  );
}


export function AppShellLayout(props: { app: AppShell }) {
  const { app } = props;
  const t = app.translate;
  const desktop = () => app.fileAdapterKind() !== undefined;
  const appearance = app.appearanceState;
  /** A screen whose code could not be had: said in the person's words, and `close` lets it be asked for again. */
  const unavailable = (close?: () => void) => (error: unknown) => {
    app.setActionError(t("app.errors.screenUnavailable", { detail: messageOf(error) }));
    close?.();
  };
  return (
    <main class="app-shell">
      <Toaster />
      <Show when={desktop() && !appearance.onboarded()}>
        <Later onFailed={unavailable()}>
          {(later) => (
            <later.OnboardingScreen
              theme={appearance.theme()}
              schemePref={appearance.schemePref()}
              resolvedScheme={appearance.resolvedScheme()}
              onThemeChange={appearance.setTheme}
              onSchemePrefChange={appearance.setSchemePref}
              onContinue={appearance.completeOnboarding}
            />
          )}
        </Later>
      </Show>
      <div class="drop-overlay" classList={{ visible: app.draggingFiles() }}>
        <span>{t("app.dropPrompt")}</span>
      </div>
      <TopBar
        active={app.activeNote()}
        title={app.title()}
        renaming={app.renaming()}
        mode={app.editorMode()}
        sidebarOpen={app.sidebarOpen()}
        menuButtonRef={(element) => app.setMenuButton(element)}
        fileWrites={app.persistence.activeFileWrites()}
        dirty={app.isDirty()}
        saving={app.persistence.saving()}
        onToggleSidebar={() => app.toggleSidebar()}
        onStartRename={() => app.startRename()}
        onCancelRename={() => app.cancelRename()}
        onCommitRename={(text) => void app.commitNoteRename(text)}
        // The field goes away with the rename, which left the focus nowhere; the renamed note is the open
        // one (a rename from a row opens its note first), so the next keys go to its text.
        onRenameEndedByKey={() => app.focusEditor()}
        onToggleMode={() => app.toggleEditorMode()}
        onExport={() => void app.exportActiveNote()}
        onSave={() => void app.saveNote()}
        onDelete={() => void app.deleteActiveNote()}
        onSetIcon={(trigger) => app.openIconPicker(trigger)}
        onVersionHistory={app.versionHistoryTarget() ? (trigger) => app.openVersionHistory(trigger) : undefined}
      />
      <Show when={app.iconPicker() && app.activeNote()}>
        <Later onFailed={unavailable(app.closeIconPicker)}>
          {(later) => (
            <later.IconPicker
              icon={app.activeNote()?.note.icon}
              opener={app.iconPicker()?.opener}
              onChoose={app.chooseIcon}
              onClose={app.closeIconPicker}
            />
          )}
        </Later>
      </Show>
      <Show when={app.newNoteChooserOpen()}>
        <Later onFailed={unavailable(() => app.chooseNewNoteFolder(undefined))}>
          {(later) => (
            <later.NewNoteChooser
              title={t("app.newNoteChooser")}
              folders={app.libraryStore.folderSources()}
              onChoose={(folder) => app.chooseNewNoteFolder(folder)}
            />
          )}
        </Later>
      </Show>
      <Show when={desktop() && app.settingsOpen()}>
        <Later onFailed={unavailable(app.closeSettings)}>{(later) => <later.AppSettingsScreen app={app} />}</Later>
      </Show>
      {/* Keyed: the dialogs read their request while they close (the opener to focus, the heading
      to reveal), after the state that showed them is gone. */}
      <Show when={app.imagePreview()} keyed>
        {(preview) => (
          <Later onFailed={unavailable(app.closeImagePreview)}>
            {(later) => <later.ImageViewer preview={preview} onClose={app.closeImagePreview} />}
          </Later>
        )}
      </Show>
      <Show when={app.noteChooser()} keyed>
        {(chooser) => (
          <Later onFailed={unavailable(app.closeNoteChooser)}>
            {(later) => (
              <later.NoteChooser
                entries={chooser.entries}
                opener={chooser.opener}
                onChoose={(entry) => {
                  app.closeNoteChooser();
                  void app.chooseIndexedNote(entry, chooser.heading);
                }}
                onClose={app.closeNoteChooser}
              />
            )}
          </Later>
        )}
      </Show>
      <Show when={app.wikiLinkEditSession()} keyed>
        {(session) => (
          <Later onFailed={unavailable(app.cancelWikiLinkEdit)}>
            {(later) => (
              <later.WikiLinkEditDialog
                session={session}
                finalFocusEl={app.wikiLinkOpener}
                onCancel={app.cancelWikiLinkEdit}
                onApply={app.applyWikiLinkEdit}
              />
            )}
          </Later>
        )}
      </Show>
      <Show when={app.dateTokenEditSession()} keyed>
        {(session) => (
          <Later onFailed={unavailable(app.cancelDateTokenEdit)}>
            {(later) => (
              <later.DateTokenEditDialog
                session={session}
                initialValue={app.dateTokenInitialValue()}
                finalFocusEl={app.dateTokenOpener}
                onCancel={app.cancelDateTokenEdit}
                onApply={app.applyDateTokenEdit}
              />
            )}
          </Later>
        )}
      </Show>
      <Show when={app.versionHistoryOpen() && app.versionHistoryTarget()}>
        {(target) => (
          <Later onFailed={unavailable(app.closeVersionHistory)}>
            {(later) => (
              <later.VersionHistoryDialog
                noteName={target().active.note.relativePath}
                loadVersions={(cursor) => app.versionHistoryService.listVersions(target(), cursor)}
                loadVersion={(versionId) => app.versionHistoryService.getVersion(target(), versionId)}
                onRestore={({ markdown }) => app.restoreVersion(target(), markdown)}
                onClose={app.closeVersionHistory}
              />
            )}
          </Later>
        )}
      </Show>
      <Show when={app.quickSwitcherOpen()}>
        <Later onFailed={unavailable(app.closeQuickSwitcher)}>
          {(later) => (
            <later.QuickSwitcher
              library={app.libraryStore}
              initialQuery={app.quickSwitcherQuery()}
              onClose={app.closeQuickSwitcher}
              finalFocusEl={app.quickSwitcherOpener}
              onSelect={app.selectFromQuickSwitcher}
            />
          )}
        </Later>
      </Show>
      <Later needed={app.shortcutHintOpen()} onFailed={unavailable(app.closeShortcutHint)}>
        {(later) => <later.ShortcutHintDialog open={app.shortcutHintOpen()} onClose={app.closeShortcutHint} />}
      </Later>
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
          <LibraryDrawer app={app} commands={app} />
        </aside>
        <section class="document-pane">
          <Notices app={app} />
          {/* The editor belongs to the note as opened, not to its record: a new record of the same note (its
          icon read again, its new name or folder) keeps the editor with its caret and undo history. */}
          <Show when={app.editorKey()} keyed fallback={<EmptyState app={app} />}>
            {(_opened) => (
              <div class="editor-canvas" classList={{ loading: app.loadingNote() }}>
                <Show when={app.dateShortcutHint()}>
                  <Later onFailed={unavailable()}>
                    {(later) => (
                      <later.DateShortcutHint mode={app.editorPreferences.dateShortcutMode()} onChoose={app.chooseDateShortcutMode} />
                    )}
                  </Later>
                </Show>
                <EditorSurface
                  noteId={untrack(app.openNoteKey) ?? ""}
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
                  onTagActivate={(tag) => app.openQuickSwitcher(`#${tag}`)}
                  resolveAttachment={app.resolveAttachment}
                  attachmentRevision={app.attachmentRevision()}
                  onImageActivate={app.openImagePreview}
                  onAttachmentActivate={app.openAttachment}
                  onLinkActivate={app.activateLink}
                  createdNoteLinkCommit={app.createdNoteLinkCommit()}
                  onCreateNote={app.createLinkedNote}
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
          <StatusBar
            statusText={app.statusText()}
            wordCount={app.activeNote() ? app.wordCount() : undefined}
            syncStatus={app.statusBarSyncStatus()}
          />
        </section>
      </section>
      <Show when={desktop()}>
        <Later needed={promptShows(app.updateControls().state)} onFailed={unavailable()}>
          {(later) => <later.UpdatePrompt update={app.updateControls()} />}
        </Later>
      </Show>
    </main>
  );
}
