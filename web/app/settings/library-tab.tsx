/**
 * The settings screen's Library tab: the library's folders with their sync
 * state, errors, history and actions, the cloud workspaces not on this
 * computer, the pinned files, the recently deleted workspace notes, and the
 * link flow that connects a folder to a workspace or brings a workspace to
 * this computer. It keeps only the flow and its forms; everything else
 * comes from its props and follows them.
 */
import { createMemo, For, Show } from "solid-js";
import type { LibraryNote, LibrarySource } from "../../library";
import type { SyncHistoryEntry } from "../../sync/history";
import type { ConflictPolicy, LinkChoice, LinkPlanItem } from "../../sync/linkplan";
import type { Workspace } from "../../sync/records";
import { useI18n } from "../../ui";
import { createLinkFlow, unboundWorkspaces } from "./link-flow";
import { LinkFlowView, WorkspaceForms } from "./library-link-flow";
import {
  badgeStatus,
  diagnosticsText,
  folderStatusText,
  needsSyncRetry,
  sourceMenuItems,
  workspaceMenuItems,
  type SourceMenuActions,
  type SyncErrorInfo,
} from "./library-rows";
import { KebabMenu } from "../sidebar";
import type { DeletedNoteRow } from "../sync";
import { formatRelativeTime, type SyncStatus } from "../workspace";
import { shownName } from "../../ui/shownnames";

export interface LibraryTabProps {
  heading: string;
  /** The signed-in address, or nothing. */
  email: string | undefined;
  store: {
    sources(): LibrarySource[];
    unavailable(): ReadonlySet<string>;
    notesFor(sourceId: string): readonly LibraryNote[];
  };
  /** The workspaces last loaded from the service; empty when signed out. */
  workspaces: readonly Workspace[];
  syncStatuses: ReadonlyMap<string, SyncStatus>;
  syncErrors: ReadonlyMap<string, SyncErrorInfo>;
  /** Per folder, the last moment with nothing pending, in ms. */
  lastSyncedAt: ReadonlyMap<string, number>;
  /** Every folder's deleted notes: folders in library order, each newest first. */
  deletedNotes: readonly DeletedNoteRow[];
  /** A folder's sync history, oldest first. */
  syncHistoryFor: (sourceId: string) => readonly SyncHistoryEntry[];
  onGoToAccount: () => void;
  /** Starts a linked folder's sync again (or lists an unlinked one again). */
  onRetrySync: (source: LibrarySource) => void;
  /** Lists an unavailable folder again. */
  onRetryFolder: (source: LibrarySource) => void;
  onDisconnect: (source: LibrarySource) => void;
  onRemove: (source: LibrarySource) => void;
  onFileWritesChange: (source: LibrarySource, mode: "auto" | "manual") => void;
  onCompare: (source: LibrarySource, workspace: Workspace) => Promise<LinkPlanItem[]>;
  onConfirmLink: (source: LibrarySource, choice: LinkChoice, items: LinkPlanItem[], policy: ConflictPolicy) => Promise<void>;
  onChooseDownloadFolder: (workspace: Workspace) => Promise<LibrarySource | undefined>;
  onRenameWorkspace: (workspace: Workspace, name: string) => void;
  onDeleteWorkspace: (workspace: Workspace) => void;
  onRestoreDeletedNote: (sourceId: string, docId: string) => void;
  onAddFolder: () => void;
  onAddFiles: () => void;
  /** Told true while a folder link is being applied, false afterwards. */
  onApplyingChange: (applying: boolean) => void;
  onClearSyncHistory: (sourceId: string) => void;
}

const displayName = (source: LibrarySource) => source.sync?.workspaceName || source.name;

function SyncHistory(props: { entries: readonly SyncHistoryEntry[]; onClear: () => void }) {
  const { t, locale } = useI18n();
  const text = (entry: SyncHistoryEntry) =>
    entry.message ?? (entry.kind === "recovered" ? t("settings.syncHistory.recovered", { ns: "desktop" }) : entry.kind);
  return (
    <details class="sync-history">
      <summary>{t("settings.syncHistory.title", { ns: "desktop", count: props.entries.length })}</summary>
      <ol>
        <For each={[...props.entries].reverse()}>
          {(entry) => (
            <li>
              <span>{text(entry)}</span>
              <time dateTime={new Date(entry.lastAt).toISOString()}>
                {formatRelativeTime(entry.lastAt, locale())}
                {entry.count > 1 ? ` ×${entry.count}` : ""}
              </time>
            </li>
          )}
        </For>
      </ol>
      <button type="button" class="text-link" onClick={() => props.onClear()}>
        {t("settings.syncHistory.clear", { ns: "desktop" })}
      </button>
    </details>
  );
}

function FolderRow(props: { folder: LibrarySource; tab: LibraryTabProps; menu: SourceMenuActions; onConnect: () => void }) {
  const { locale } = useI18n();
  const id = () => props.folder.id;
  const unavailable = () => props.tab.store.unavailable().has(id());
  const status = () => props.tab.syncStatuses.get(id());
  const error = () => props.tab.syncErrors.get(id());
  const history = () => props.tab.syncHistoryFor(id());
  const statusText = () =>
    folderStatusText(
      props.folder,
      { unavailable: unavailable(), status: status(), error: error(), lastSyncedAt: props.tab.lastSyncedAt.get(id()) },
      locale(),
    );
  const copyDiagnostics = (info: SyncErrorInfo) => {
    const text = diagnosticsText(props.folder, info, history());
    try {
      void navigator.clipboard?.writeText(text).catch(() => undefined);
    } catch {
      // No clipboard here: nothing to report.
    }
  };
  return (
    <div class="settings-source-row library-row" title={props.folder.path} data-source-id={id()}>
      <span class={`sync-badge ${badgeStatus(status(), error())}`} data-status={badgeStatus(status(), error())} aria-hidden="true" />
      <div class="settings-source-name">
        <span class="tree-name"><bdi>{shownName(displayName(props.folder))}</bdi></span>
        <span class="settings-source-path">{props.folder.path}</span>
        <span class="settings-source-path library-row-status" classList={{ "settings-error": error() !== undefined }}>
          {statusText()}
        </span>
      </div>
      <Show when={!props.folder.sync && !unavailable() && props.tab.email}>
        <button type="button" class="text-link" onClick={() => props.onConnect()}>
          Connect…
        </button>
      </Show>
      {/* Signed out, a retry has no account to connect with; the tab's "Sign in" is the way back. */}
      <Show when={props.folder.sync && props.tab.email && needsSyncRetry(status(), error())}>
        <button type="button" class="text-link" onClick={() => props.tab.onRetrySync(props.folder)}>
          Retry now
        </button>
      </Show>
      <Show when={unavailable()}>
        <button type="button" class="text-link" onClick={() => props.tab.onRetryFolder(props.folder)}>
          Try again
        </button>
      </Show>
      <KebabMenu
        label={`Actions for ${props.folder.name}`}
        menuClass="settings-menu"
        items={sourceMenuItems(props.folder, props.tab.workspaces, props.menu)}
      />
      <Show when={error()}>
        {(info) => (
          <div class="library-row-diagnostics">
            <button type="button" class="text-link" onClick={() => copyDiagnostics(info())}>
              Copy diagnostics
            </button>
          </div>
        )}
      </Show>
      <Show when={history().length > 0}>
        <SyncHistory entries={history()} onClear={() => props.tab.onClearSyncHistory(id())} />
      </Show>
    </div>
  );
}

export function LibrarySettingsSlot(props: LibraryTabProps) {
  const { locale } = useI18n();
  const link = createLinkFlow({
    workspaces: () => props.workspaces,
    onCompare: (source, workspace) => props.onCompare(source, workspace),
    onConfirmLink: (source, choice, items, policy) => props.onConfirmLink(source, choice, items, policy),
    onChooseDownloadFolder: (workspace) => props.onChooseDownloadFolder(workspace),
    onApplyingChange: (applying) => props.onApplyingChange(applying),
    onRenameWorkspace: (workspace, name) => props.onRenameWorkspace(workspace, name),
    onDeleteWorkspace: (workspace) => props.onDeleteWorkspace(workspace),
  });
  // The menu button that opened a workspace form gets the focus back when the form closes.
  let formOpener: HTMLElement | undefined;
  const menu: SourceMenuActions = {
    onDisconnect: (source) => props.onDisconnect(source),
    onRemove: (source) => props.onRemove(source),
    onFileWritesChange: (source, mode) => props.onFileWritesChange(source, mode),
    onRename: (workspace, trigger) => {
      formOpener = trigger;
      link.openRename(workspace);
    },
    onDelete: (workspace, trigger) => {
      formOpener = trigger;
      link.openDelete(workspace);
    },
  };
  const formClosed = () => {
    if (formOpener?.isConnected) formOpener.focus({ preventScroll: true });
    formOpener = undefined;
  };

  const sources = () => props.store.sources();
  const folders = createMemo(() => sources().filter((source) => source.kind === "folder"));
  const files = createMemo(() => sources().filter((source) => source.kind === "file"));
  const notOnComputer = createMemo(() => unboundWorkspaces(props.workspaces, sources()));

  return (
    <section class="settings-section library-settings" aria-labelledby="settings-heading-library">
      <h2 id="settings-heading-library">{props.heading}</h2>
      <Show
        when={link.flow()}
        fallback={
          <>
            <p class="settings-hint">Folders can stay only on this computer or connect to a cloud workspace to sync across devices.</p>
            <Show when={link.tabError()}>
              <p class="input-error" role="alert">
                Error: {link.tabError()}
              </p>
            </Show>
            <Show when={!props.email}>
              <p class="settings-hint">
                <button type="button" class="text-link" onClick={() => props.onGoToAccount()}>
                  Sign in
                </button>{" "}
                to connect folders.
              </p>
            </Show>
            <h3 class="settings-subhead">Folders on this computer</h3>
            <Show when={folders().length > 0} fallback={<p class="settings-hint">No folders yet.</p>}>
              <div class="settings-source-list">
                <For each={folders()}>
                  {(folder) => <FolderRow folder={folder} tab={props} menu={menu} onConnect={() => link.startLinkFlow(folder)} />}
                </For>
              </div>
            </Show>
            <Show when={notOnComputer().length > 0}>
              <h3 class="settings-subhead">Cloud workspaces not on this computer</h3>
              <div class="settings-source-list">
                <For each={notOnComputer()}>
                  {(workspace) => (
                    <div class="settings-source-row library-row" data-workspace-id={workspace.id}>
                      <span class="cloud-mark" aria-hidden="true">
                        ◌
                      </span>
                      <div class="settings-source-name">
                        <span class="tree-name"><bdi>{shownName(workspace.name)}</bdi></span>
                        <span class="settings-source-path">
                          Not on this computer · {workspace.role} · {workspace.id.slice(0, 8)}
                        </span>
                      </div>
                      <button type="button" class="text-link" onClick={() => void link.addWorkspaceToMac(workspace)}>
                        Add to this computer…
                      </button>
                      <Show when={workspaceMenuItems(workspace, menu).length > 0}>
                        <KebabMenu
                          label={`Actions for ${workspace.name}`}
                          menuClass="settings-menu"
                          items={workspaceMenuItems(workspace, menu)}
                        />
                      </Show>
                    </div>
                  )}
                </For>
              </div>
            </Show>
            <Show when={files().length > 0}>
              <h3 class="settings-subhead">Files added separately</h3>
              <div class="settings-source-list">
                <For each={files()}>
                  {(file) => (
                    <div class="settings-source-row" title={file.path} data-source-id={file.id}>
                      <div class="settings-source-name">
                        <span class="tree-name"><bdi>{shownName(file.name)}</bdi></span>
                        <span class="settings-source-path">{file.path}</span>
                        <span class="settings-source-path">Only on this computer</span>
                      </div>
                      <KebabMenu
                        label={`Actions for ${file.name}`}
                        menuClass="settings-menu"
                        items={sourceMenuItems(file, props.workspaces, menu)}
                      />
                    </div>
                  )}
                </For>
              </div>
            </Show>
            <Show when={props.deletedNotes.length > 0}>
              <h3 class="settings-subhead">Recently Deleted from folders on this computer</h3>
              <div class="settings-source-list library-deleted-notes">
                <For each={props.deletedNotes}>
                  {(note) => (
                    <div class="settings-source-row">
                      <div class="settings-source-name">
                        <span class="tree-name">{note.relativePath}</span>
                        <span class="settings-source-path">
                          {note.workspaceName} · {new Date(note.deletedAt).toLocaleString(locale())}
                        </span>
                      </div>
                      <button type="button" class="text-link" onClick={() => props.onRestoreDeletedNote(note.sourceId, note.docId)}>
                        Restore
                      </button>
                    </div>
                  )}
                </For>
              </div>
            </Show>
            <div class="settings-footer-actions">
              <button type="button" class="text-link" onClick={() => props.onAddFolder()}>
                Add folder
              </button>
              <button type="button" class="text-link" onClick={() => props.onAddFiles()}>
                Add file
              </button>
            </div>
          </>
        }
      >
        {(flow) => (
          <LinkFlowView
            state={link}
            flow={flow()}
            workspaces={props.workspaces}
            sources={sources()}
            notesInFolder={props.store.notesFor(flow().source.id).length}
          />
        )}
      </Show>
      <WorkspaceForms state={link} onClosed={formClosed} />
    </section>
  );
}
