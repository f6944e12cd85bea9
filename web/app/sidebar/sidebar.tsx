/**
 * The library drawer: a header with the new-note and add actions, one
 * section per library source with its notes as a folder tree, and a footer
 * with the account and settings buttons. The components only render and
 * call back: every action is one of the note commands or an operation of
 * the application shell.
 */
import { createMemo, createSignal, For, onMount, Show } from "solid-js";
import type { LibraryNote, LibrarySource, LibraryStore } from "../../library";
import { PopoverContent, PopoverPositioner, PopoverRoot, PopoverTrigger, Portal, useI18n } from "../../ui";
import { ContextActionsMenu, KebabMenu, noteActionsMenu, type ContextMenuRequest } from "./menus";
import { buildNoteTree, parentFolderName } from "./tree";
import { NoteTree, openMenuFromKey, type MenuAnchor } from "./tree-view";
import { formatRelativeTime, type SyncStatus } from "../workspace";
import { shownName } from "../../ui/shownnames";

/** A cloud workspace as the sidebar shows it. */
export interface SidebarWorkspace {
  id: string;
  name: string;
  role?: string;
}

export interface SidebarProps {
  store: Pick<LibraryStore, "sources" | "notesFor" | "expanded" | "unavailable" | "toggleExpanded" | "refreshSource">;
  workspaces: readonly SidebarWorkspace[];
  syncStatuses: ReadonlyMap<string, SyncStatus>;
  syncErrors: ReadonlyMap<string, string>;
  lastSyncedAt: ReadonlyMap<string, number>;
  active: { source: LibrarySource; note: LibraryNote } | undefined;
  newNoteTarget: LibrarySource | undefined;
  newNoteInitialValue: string;
  newNoteError: string | undefined;
  email: string | undefined;
  /** Signed in on this device while the service has not answered yet (the address is not known). */
  accountOffline?: boolean;
  onSelect: (source: LibrarySource, note: LibraryNote) => void;
  onRename: (source: LibrarySource, note: LibraryNote) => void;
  onDelete: (source: LibrarySource, note: LibraryNote) => void;
  onExport: (source: LibrarySource, note: LibraryNote) => void;
  onReveal?: ((source: LibrarySource, note: LibraryNote) => void) | undefined;
  onVersionHistory?: ((source: LibrarySource, note: LibraryNote) => void) | undefined;
  /**
   * Whether the note has a version history to show now (signed in, its folder's session knows
   * a document for it); the row menu offers "Version history…" only then. Every bound note when absent.
   */
  hasVersionHistory?: ((source: LibrarySource, note: LibraryNote) => boolean) | undefined;
  onNewNoteDefault: () => void;
  onNewNote: (source: LibrarySource) => void;
  onNewNoteInDirectory: (source: LibrarySource, path: string) => void;
  onSubmitNewNote: (text: string) => void;
  onCancelNewNote: () => void;
  onAddFolder: () => void;
  onAddFiles: () => void;
  onOpenSettings?: (() => void) | undefined;
  onOpenAccount?: (() => void) | undefined;
  onClose: () => void;
}

/** What a source's section shows of its sync, derived from the sidebar's props. */
export interface SourceSync {
  workspaceName: string | undefined;
  workspaceId: string | undefined;
  workspaceRole: string | undefined;
  status: SyncStatus | undefined;
  errorMessage: string | undefined;
  lastSyncedAt: number | undefined;
}

export function sourceSync(
  source: LibrarySource,
  props: Pick<SidebarProps, "workspaces" | "syncStatuses" | "syncErrors" | "lastSyncedAt" | "email" | "accountOffline">,
): SourceSync {
  const binding = source.sync;
  const workspace = binding && props.workspaces.find((candidate) => candidate.id === binding.workspaceId);
  const signedIn = props.email !== undefined || props.accountOffline === true;
  return {
    workspaceName: workspace?.name ?? binding?.workspaceName,
    workspaceId: signedIn ? binding?.workspaceId : undefined,
    workspaceRole: workspace?.role,
    status:
      signedIn && binding
        ? props.syncErrors.has(source.id)
          ? "error"
          : (props.syncStatuses.get(source.id) ?? (props.email === undefined ? "offline" : "connecting"))
        : undefined,
    errorMessage: props.syncErrors.get(source.id),
    lastSyncedAt: props.lastSyncedAt.get(source.id),
  };
}

/** The hint beside a source's name when another source has the same name. */
export function sourceDisambiguator(source: LibrarySource, sources: readonly LibrarySource[]): string | undefined {
  if (sources.filter((other) => other.name === source.name).length < 2) return undefined;
  return parentFolderName(source.path) || undefined;
}

const STATUS_TEXT_KEYS: Partial<Record<SyncStatus, string>> = {
  connecting: "source.connecting",
  syncing: "source.waitingForCloud",
  error: "source.needsAttention",
};

function CloseGlyph() {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.5">
      <path d="M4 4l8 8M12 4l-8 8" stroke-linecap="round" />
    </svg>
  );
}

function SyncBadge(props: { source: LibrarySource; sync: SourceSync; statusText: string }) {
  const { t, locale } = useI18n();
  const name = () => props.sync.workspaceName ?? props.source.name;
  return (
    <PopoverRoot positioning={{ placement: "bottom-end", gutter: 4 }}>
      <PopoverTrigger
        class="text-link sync-badge-button"
        aria-label={t("source.syncStatus", { status: props.statusText })}
        title={shownName(`${name()} · ${props.sync.workspaceId}`)}
      >
        <span class={`sync-badge ${props.sync.status ?? "offline"}`} data-status={props.sync.status ?? "offline"} />
      </PopoverTrigger>
      <Portal>
        <PopoverPositioner>
          <PopoverContent class="workspace-popover" aria-label={t("source.syncDetails", { name: name() })}>
            <p class="workspace-popover-name">{name()}</p>
            <dl>
              <div>
                <dt>{t("source.status")}</dt>
                <dd>{props.statusText}</dd>
              </div>
              <Show when={props.sync.lastSyncedAt}>
                {(time) => (
                  <div>
                    <dt>{t("source.lastSynced")}</dt>
                    <dd>{formatRelativeTime(time(), locale())}</dd>
                  </div>
                )}
              </Show>
              <Show when={props.sync.errorMessage}>
                <div>
                  <dt>{t("source.reason")}</dt>
                  <dd class="workspace-popover-reason">{props.sync.errorMessage}</dd>
                </div>
              </Show>
              <Show when={props.sync.workspaceRole}>
                <div>
                  <dt>{t("source.role")}</dt>
                  <dd>{props.sync.workspaceRole}</dd>
                </div>
              </Show>
              <div>
                <dt>{t("source.workspaceId")}</dt>
                <dd class="workspace-popover-id">{props.sync.workspaceId?.slice(0, 8)}</dd>
              </div>
              <div>
                <dt>{t("source.thisDevice")}</dt>
                <dd class="workspace-popover-path" title={shownName(props.source.path)}>
                  {props.source.path}
                </dd>
              </div>
            </dl>
          </PopoverContent>
        </PopoverPositioner>
      </Portal>
    </PopoverRoot>
  );
}

function NewNoteRow(props: { initialValue: string; error: string | undefined; onSubmit: (text: string) => void; onCancel: () => void }) {
  const { t } = useI18n();
  let input!: HTMLInputElement;
  // Where the keys were before the row took them: Escape gives them back there.
  let opener: Element | null = null;
  onMount(() => {
    opener = document.activeElement;
    input.focus();
    // The engine does not bring a field focused in a scrolled list into view by itself; the keys
    // typed next would go into a field nobody sees.
    input.scrollIntoView?.({ block: "nearest" });
    const value = input.value;
    if (value.endsWith("/")) input.setSelectionRange(value.length, value.length);
    else input.select();
  });
  return (
    <form
      class="new-note-row"
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit(input.value);
      }}
    >
      <input
        ref={input}
        type="text"
        value={props.initialValue}
        aria-label={t("source.newNoteName")}
        spellcheck={false}
        onKeyDown={(event) => {
          if (event.key !== "Escape") return;
          event.preventDefault();
          event.stopPropagation();
          // The row goes away with the focus in it. A menu item that opened it is gone too: then its
          // folder's title, the nearest place to go on from with the keyboard.
          const back =
            opener instanceof HTMLElement && opener.isConnected && opener !== document.body && !opener.closest("[role=menu]")
              ? opener
              : input.closest(".source-section")?.querySelector<HTMLElement>(".source-title");
          props.onCancel();
          if (!input.isConnected) back?.focus({ preventScroll: true });
        }}
        onBlur={() => props.onCancel()}
      />
      <Show when={props.error}>
        <p class="input-error">{props.error}</p>
      </Show>
    </form>
  );
}

export interface SourceSectionProps {
  source: LibrarySource;
  notes: LibraryNote[];
  expanded: boolean;
  unavailable: boolean;
  activeRelativePath: string | undefined;
  disambiguator: string | undefined;
  sync: SourceSync;
  newNoteOpen: boolean;
  newNoteInitialValue: string;
  newNoteError: string | undefined;
  onSelect: (note: LibraryNote) => void;
  onNoteMenu: (note: LibraryNote, anchor: MenuAnchor) => void;
  onDirectoryMenu: (path: string, name: string, anchor: MenuAnchor) => void;
  onToggle: () => void;
  onNewNote: () => void;
  onRetry: () => void;
  onSubmitNewNote: (text: string) => void;
  onCancelNewNote: () => void;
}

export function SourceSection(props: SourceSectionProps) {
  const { t, locale } = useI18n();
  const folder = () => props.source.kind === "folder";
  const title = () => props.sync.workspaceName ?? props.source.name;
  const statusText = () => {
    const status = props.sync.status;
    if (status === "online") {
      const at = props.sync.lastSyncedAt;
      return at !== undefined ? t("source.upToDate", { time: formatRelativeTime(at, locale()) }) : t("source.connected");
    }
    return t((status && STATUS_TEXT_KEYS[status]) ?? "source.offline");
  };
  // A linked folder that is still connecting or taking in the workspace's
  // notes is not known to be empty: its first download lands file by file.
  const emptyKey = () =>
    props.sync.workspaceId && (props.sync.status === "connecting" || props.sync.status === "syncing")
      ? "source.waitingForNotes"
      : "source.empty";
  const pinnedNote = () => (folder() ? undefined : props.notes[0]);
  const tree = createMemo(() => (folder() ? buildNoteTree(props.notes) : []));
  const hint = () => (
    <Show when={props.disambiguator}>
      <span class="source-hint"><bdi>{shownName(props.disambiguator ?? "")}</bdi></span>
    </Show>
  );
  return (
    <section class="source-section" classList={{ unavailable: props.unavailable }} data-source-id={props.source.id}>
      <div class="source-header">
        <Show
          when={folder()}
          fallback={
            <Show
              when={pinnedNote()}
              fallback={
                <button type="button" class="source-title source-file-title" disabled title={shownName(props.source.path)}>
                  <span class="source-pin" aria-hidden="true">
                    ◆
                  </span>
                  <span class="tree-name"><bdi>{shownName(props.source.name)}</bdi></span>
                  {hint()}
                </button>
              }
            >
              {(note) => (
                <button
                  type="button"
                  class="source-title source-file-title"
                  classList={{ selected: props.activeRelativePath === "" }}
                  aria-current={props.activeRelativePath === "" ? "page" : undefined}
                  title={shownName(props.source.path)}
                  disabled={props.unavailable}
                  onClick={() => props.onSelect(note())}
                  onContextMenu={(event) => {
                    event.preventDefault();
                    props.onNoteMenu(note(), { trigger: event.currentTarget, point: { x: event.clientX, y: event.clientY } });
                  }}
                  onKeyDown={(event) => openMenuFromKey(event, (anchor) => props.onNoteMenu(note(), anchor))}
                >
                  <span class="source-pin" aria-hidden="true">
                    ◆
                  </span>
                  <Show when={note().icon}>
                    <span aria-hidden="true">{note().icon}</span>
                  </Show>
                  <span class="tree-name"><bdi>{shownName(props.source.name)}</bdi></span>
                  {hint()}
                </button>
              )}
            </Show>
          }
        >
          <button
            type="button"
            class="source-title"
            aria-expanded={props.expanded}
            title={props.sync.workspaceId ? `${shownName(title())}\n${shownName(props.source.path)}` : shownName(props.source.path)}
            onClick={() => props.onToggle()}
          >
            <span class="tree-chevron" classList={{ collapsed: !props.expanded }} aria-hidden="true" />
            <span class="tree-name"><bdi>{shownName(title())}</bdi></span>
            {hint()}
          </button>
        </Show>
        <Show when={props.sync.workspaceId}>
          <SyncBadge source={props.source} sync={props.sync} statusText={statusText()} />
        </Show>
        <div class="source-actions">
          <Show when={props.unavailable}>
            <button type="button" class="text-link source-action" title={t("source.retry")} onClick={() => props.onRetry()}>
              {t("actions.retry")}
            </button>
          </Show>
          <Show when={folder() && !props.unavailable}>
            <button
              type="button"
              class="text-link source-action"
              aria-label={t("source.newNoteIn", { name: props.source.name })}
              title={t("source.newNoteHere")}
              onClick={() => props.onNewNote()}
            >
              +
            </button>
          </Show>
        </div>
      </div>
      <Show when={props.unavailable}>
        <p class="source-missing">{t("source.missing")}</p>
      </Show>
      <Show when={folder() && !props.unavailable && props.expanded}>
        <Show when={props.newNoteOpen}>
          <NewNoteRow
            initialValue={props.newNoteInitialValue}
            error={props.newNoteError}
            onSubmit={props.onSubmitNewNote}
            onCancel={props.onCancelNewNote}
          />
        </Show>
        <Show when={props.notes.length > 0} fallback={<p class="empty-sidebar">{t(emptyKey())}</p>}>
          <NoteTree
            nodes={tree()}
            level={1}
            activePath={props.activeRelativePath}
            onSelect={props.onSelect}
            onNoteMenu={props.onNoteMenu}
            onDirectoryMenu={props.onDirectoryMenu}
          />
        </Show>
      </Show>
    </section>
  );
}

export function Sidebar(props: SidebarProps) {
  const { t } = useI18n();
  const [menu, setMenu] = createSignal<ContextMenuRequest>();
  const sources = () => props.store.sources();
  const hasFolder = () => sources().some((source) => source.kind === "folder");

  const openNoteMenu = (source: LibrarySource, note: LibraryNote, anchor: MenuAnchor) => {
    const { onVersionHistory, onReveal } = props;
    setMenu({
      ...anchor,
      ...noteActionsMenu(t, note, {
        onRename: () => props.onRename(source, note),
        onDelete: () => props.onDelete(source, note),
        onExport: () => props.onExport(source, note),
        onVersionHistory:
          onVersionHistory && source.sync && (props.hasVersionHistory?.(source, note) ?? true)
            ? () => onVersionHistory(source, note)
            : undefined,
        onReveal: onReveal && (() => onReveal(source, note)),
      }),
    });
  };
  const openDirectoryMenu = (source: LibrarySource, path: string, name: string, anchor: MenuAnchor) =>
    setMenu({
      ...anchor,
      label: t("fileTree.actionsFor", { name: shownName(name) }),
      items: [{ label: t("source.newNoteHere"), onSelect: () => props.onNewNoteInDirectory(source, path) }],
    });

  return (
    <>
      <div class="sidebar-top">
        <span class="sidebar-title">{t("sidebar.library")}</span>
        <Show when={hasFolder()}>
          <button
            type="button"
            class="text-link sidebar-new"
            aria-label={t("sidebar.newNote")}
            title={t("sidebar.newNote")}
            onClick={() => props.onNewNoteDefault()}
          >
            +
          </button>
        </Show>
        <KebabMenu
          label={t("sidebar.libraryActions")}
          items={[
            { label: t("sidebar.addFolder"), onSelect: () => props.onAddFolder() },
            { label: t("sidebar.addFile"), onSelect: () => props.onAddFiles() },
          ]}
        />
        <button
          type="button"
          class="text-link sidebar-close"
          aria-label={t("sidebar.close")}
          title={t("sidebar.close")}
          onClick={() => props.onClose()}
        >
          <CloseGlyph />
        </button>
      </div>
      <nav class="note-list" aria-label={t("sidebar.sources")}>
        <For each={sources()} fallback={<p class="empty-sidebar">{t("sidebar.empty")}</p>}>
          {(source) => (
            <SourceSection
              source={source}
              notes={props.store.notesFor(source.id)}
              expanded={props.store.expanded()[source.id] ?? true}
              unavailable={props.store.unavailable().has(source.id)}
              activeRelativePath={props.active?.source.id === source.id ? props.active.note.relativePath : undefined}
              disambiguator={sourceDisambiguator(source, sources())}
              sync={sourceSync(source, props)}
              newNoteOpen={props.newNoteTarget?.id === source.id}
              newNoteInitialValue={props.newNoteInitialValue}
              newNoteError={props.newNoteError}
              onSelect={(note) => props.onSelect(source, note)}
              onNoteMenu={(note, anchor) => openNoteMenu(source, note, anchor)}
              onDirectoryMenu={(path, name, anchor) => openDirectoryMenu(source, path, name, anchor)}
              onToggle={() => props.store.toggleExpanded(source.id)}
              onNewNote={() => props.onNewNote(source)}
              onRetry={() => void props.store.refreshSource(source)}
              onSubmitNewNote={props.onSubmitNewNote}
              onCancelNewNote={props.onCancelNewNote}
            />
          )}
        </For>
      </nav>
      <div class="sidebar-footer">
        <img class="sidebar-logo" src="/favicon.png" width="28" height="28" alt="Tarnel" />
        <Show when={props.onOpenAccount}>
          {(open) => (
            <button
              type="button"
              class="sidebar-account"
              title={props.email ?? (props.accountOffline ? t("sidebar.account") : t("sidebar.signInTitle"))}
              onClick={() => open()()}
            >
              <span>{props.email || props.accountOffline ? t("sidebar.account") : t("sidebar.signIn")}</span>
              <Show when={props.email}>
                <span>{props.email}</span>
              </Show>
            </button>
          )}
        </Show>
        <Show when={props.onOpenSettings}>
          {(open) => (
            <button type="button" class="text-link sidebar-settings" onClick={() => open()()}>
              {t("sidebar.settings")}
            </button>
          )}
        </Show>
      </div>
      <Show when={menu()} keyed>
        {(request) => <ContextActionsMenu request={request} onClose={() => setMenu(undefined)} />}
      </Show>
    </>
  );
}
