/**
 * The library drawer as the application shell wires it: the sidebar's
 * props from the shell's state, its callbacks to the note commands and the
 * shell's operations. Every source the sidebar hands back passes through
 * `requireLocalSource`.
 */
import type { LibraryNote, LibrarySource } from "../../library";
import type { AppShell } from "./app-shell";
import { Sidebar, type SidebarWorkspace } from "../sidebar";
import { requireLocalSource, type SyncStatus } from "../workspace";

/** The note commands the drawer calls; each may be missing from a build, and its action then does nothing. */
export interface SidebarNoteCommands {
  newNoteTarget(): LibrarySource | undefined;
  newNoteInitialValue(): string;
  newNoteError(): string | undefined;
  beginNewNote(source?: LibrarySource, initialValue?: string): void;
  submitNewNote(text: string): Promise<void>;
  cancelNewNote(): void;
  startRenameFromTree(source: LibrarySource, note: LibraryNote): Promise<void> | void;
  deleteNoteWithUndo(source: LibrarySource, note: LibraryNote): Promise<void>;
  exportNote(source: LibrarySource, note: LibraryNote): Promise<void>;
  revealNote(source: LibrarySource, note: LibraryNote): Promise<void>;
}

/** The sync state the drawer shows; empty while sync is not part of the build. */
export interface SidebarSyncState {
  workspaces(): readonly SidebarWorkspace[];
  syncStatuses(): ReadonlyMap<string, SyncStatus>;
  syncErrors(): ReadonlyMap<string, string>;
  lastSyncedAt(): ReadonlyMap<string, number>;
  email(): string | undefined;
  /** Signed in on this device, the service not reached yet. */
  accountOffline?(): boolean;
  /** Whether the folder's running session knows a document for the note. */
  hasVersionHistory(source: LibrarySource, note: LibraryNote): boolean;
  openVersionHistory(): void;
}

const NO_ENTRIES = new Map<never, never>();

export function LibraryDrawer(props: {
  app: AppShell;
  commands: Partial<SidebarNoteCommands>;
  sync?: Partial<SidebarSyncState> | undefined;
}) {
  const { app, commands } = props;
  // The failure of a name typed for a new note, read beside it as any other failure is.
  const newNoteError = (): string | undefined => {
    const error = commands.newNoteError?.();
    return error && app.personsWords(error);
  };
  const sync = (): Partial<SidebarSyncState> =>
    props.sync ?? {
      workspaces: app.workspaces,
      syncStatuses: app.syncStatuses,
      syncErrors: () => new Map([...app.syncErrors()].map(([id, error]) => [id, error.message])),
      lastSyncedAt: app.lastSyncedAt,
      email: app.email,
      accountOffline: app.accountOffline,
      hasVersionHistory: (source, note) => source.sync !== undefined && app.versionHistoryService.targetFor(source.id, note.relativePath) !== undefined,
      openVersionHistory: () => app.openVersionHistory(),
    };
  const desktop = () => app.fileAdapterKind() === "desktop";
  const run = (work: Promise<unknown> | unknown) => {
    if (work instanceof Promise) work.catch((error: unknown) => app.setActionError(error instanceof Error ? error.message : String(error)));
  };
  return (
    <Sidebar
      store={app.libraryStore}
      workspaces={sync().workspaces?.() ?? []}
      syncStatuses={sync().syncStatuses?.() ?? NO_ENTRIES}
      syncErrors={sync().syncErrors?.() ?? NO_ENTRIES}
      lastSyncedAt={sync().lastSyncedAt?.() ?? NO_ENTRIES}
      active={app.activeNote()}
      newNoteTarget={commands.newNoteTarget?.()}
      newNoteInitialValue={commands.newNoteInitialValue?.() ?? "Untitled"}
      newNoteError={newNoteError()}
      email={sync().email?.()}
      accountOffline={sync().accountOffline?.() ?? false}
      onSelect={(source, note) => {
        if (app.narrowWindow()) app.closeDrawer();
        void app.openNote(requireLocalSource(source), note);
      }}
      onRename={(source, note) => run(commands.startRenameFromTree?.(requireLocalSource(source), note))}
      onDelete={(source, note) => run(commands.deleteNoteWithUndo?.(requireLocalSource(source), note))}
      onExport={(source, note) => run(commands.exportNote?.(requireLocalSource(source), note))}
      onReveal={
        desktop() && commands.revealNote
          ? (source, note) => run(commands.revealNote?.(requireLocalSource(source), note))
          : undefined
      }
      onVersionHistory={
        sync().hasVersionHistory
          ? (source, note) => {
              if (!sync().hasVersionHistory?.(source, note)) return;
              void app.openNote(requireLocalSource(source), note).then(() => sync().openVersionHistory?.());
            }
          : undefined
      }
      hasVersionHistory={(source, note) => sync().hasVersionHistory?.(source, note) ?? false}
      onNewNoteDefault={() => commands.beginNewNote?.()}
      onNewNote={(source) => commands.beginNewNote?.(requireLocalSource(source))}
      onNewNoteInDirectory={(source, path) => commands.beginNewNote?.(requireLocalSource(source), `${path}/`)}
      onSubmitNewNote={(text) => run(commands.submitNewNote?.(text))}
      onCancelNewNote={() => commands.cancelNewNote?.()}
      onAddFolder={() => void app.adding.pickAndAddFolder()}
      onAddFiles={() => void app.adding.pickAndAddFiles()}
      onOpenSettings={
        desktop()
          ? () => {
              app.closeDrawer();
              app.openSettings("appearance");
            }
          : undefined
      }
      onOpenAccount={
        desktop()
          ? () => {
              app.closeDrawer();
              app.openSettings("account");
            }
          : undefined
      }
      onClose={() => app.closeDrawer(true)}
    />
  );
}
