/**
 * The shell's start-up sequence, one step after another in its fixed
 * order. Listeners are in place before the shell is told the page is
 * ready, so no menu action is lost: the shell queues them until then and
 * emits them afterwards. A step that fails is logged and reported, and the
 * steps after it still run.
 */
import type { ActiveNoteRef } from "../../library";
import { getVersion } from "../../platform/app";
import { messageOf } from "../../platform/errors";
import { dropEarlyCalls } from "../../platform/fs";
import * as shell from "../../platform/shell";
import { closeEarlyScreen } from "../editor";
import { requireLocalSource, runStartupSteps, startMark, whenEditable } from "../workspace";
import type { AppShell, ShellStartup } from "./app-shell";
import { preloadLaterScreens } from "./later";
import { exposeForTests } from "./sync-wiring";

/** How long the library's listing waits at start-up for the reopened note's editor. */
const EARLY_EDITOR_WAIT_MS = 3000;

export async function startApp(app: AppShell, startup: ShellStartup): Promise<void> {
  const { libraryStore, persistence } = app;
  const { events } = startup;
  startMark("start");
  let lastActive: ActiveNoteRef | undefined;
  let openedEarly: Promise<boolean> | undefined;
  await runStartupSteps(
    [
      { name: "listeners", run: () => events.listenToWindow() },
      { name: "file adapter", run: () => startup.attachFileAdapter() },
      {
        name: "library",
        run: async () => {
          // The last note is read and shown before the library is listed
          // (a large library's listing would hold up its editor for a
          // second); the listing then decides whether it stays open (step
          // "last note").
          try {
            lastActive = await libraryStore.initialize(async (stored) => {
              const source = stored && libraryStore.findSource(stored.sourceId);
              if (!source || (source.kind !== "folder" && source.kind !== "file")) return;
              openedEarly = persistence.reopenNoteEarly(stored);
              if (await openedEarly) await whenEditable(EARLY_EDITOR_WAIT_MS);
            });
          } finally {
            // The page's entry sent them as the store makes them; what it did not take is of no use now.
            dropEarlyCalls();
            // Shown by now when the note opened; otherwise it stood for a note that is not shown.
            closeEarlyScreen();
          }
          startMark("library");
        },
      },
      {
        name: "sync history",
        run: () => app.syncHistory.pruneTo(new Set(libraryStore.sources().map((source) => source.id))),
      },
      {
        name: "path grants",
        run: async () => {
          const paths = libraryStore.sources().map((source) => source.path);
          if (paths.length > 0) await shell.allowPaths(paths);
        },
      },
      {
        name: "last note",
        run: async () => {
          const last = lastActive;
          const source = last && libraryStore.findSource(last.sourceId);
          const note = source && libraryStore.notesFor(source.id).find((entry) => entry.relativePath === last.relativePath);
          if (source && note) requireLocalSource(source);
          await persistence.reopenNote(last, openedEarly);
          startMark("last-note");
        },
      },
      // The reopened note is shown and editable by now: what no start shows is fetched after it.
      { name: "later screens", run: () => preloadLaterScreens() },
      { name: "drag and drop", run: () => events.subscribeToDragAndDrop() },
      { name: "shell events", run: () => events.subscribeToShell() },
      { name: "global shortcuts", run: () => app.globalShortcuts.initialize() },
      {
        name: "ready",
        run: async () => {
          for (const action of await shell.frontendReady()) events.handlePendingAction(action);
        },
      },
      { name: "opened files", run: async () => app.adding.addPaths(await shell.takePendingOpenFiles()) },
      { name: "version", run: async () => void startup.setAppVersion(await getVersion()) },
      { name: "updater", run: () => startup.startUpdater() },
      { name: "account", run: () => app.accountService.initialize() },
      { name: "sync", run: () => startup.startSync() },
      { name: "test hooks", run: () => exposeForTests(app) },
    ],
    (step, error) => {
      console.error(`Start-up step "${step}" failed:`, error);
      app.setActionError(messageOf(error));
    },
  );
}
