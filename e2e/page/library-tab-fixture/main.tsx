// The settings screen open on its Library tab, on the product's style
// sheet, with the library and sync state a test gives through
// window.__library(state). Comparisons, confirmations and the folder
// picker answer from queues the test fills (window.__answers); an answer
// { hold: true } waits until window.__release(). Every callback the tab
// made is left in window.__calls.
import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { applyDocumentTheme, createI18n, I18nProvider, localeBackend } from "../../../web/ui";
import type { LibraryNote, LibrarySource } from "../../../web/library";
import { LinkPlanChangedError, type LinkPlanItem } from "../../../web/sync/linkplan";
import type { SyncHistoryEntry } from "../../../web/sync/history";
import type { Workspace } from "../../../web/sync/records";
import { SettingsScreen, type ShortcutKit } from "../../../web/app/settings";
import type { DeletedNoteRow, SyncErrorInfo } from "../../../web/app/sync";
import type { SettingsTab, SyncStatus } from "../../../web/app/workspace";

interface LibraryState {
  email?: string;
  sources: LibrarySource[];
  unavailable?: string[];
  notes?: Record<string, number>;
  workspaces?: Workspace[];
  statuses?: Record<string, SyncStatus>;
  errors?: Record<string, SyncErrorInfo>;
  lastSyncedAt?: Record<string, number>;
  deletedNotes?: DeletedNoteRow[];
  history?: Record<string, SyncHistoryEntry[]>;
}

/** What a comparison, confirmation or folder pick answers. */
type Answer = { items?: LinkPlanItem[]; changed?: LinkPlanItem[]; error?: string; folder?: LibrarySource; hold?: boolean };

declare global {
  interface Window {
    __ready: boolean;
    __library(state: LibraryState): void;
    __answers: { compare: Answer[]; confirm: Answer[]; folder: Answer[] };
    __release(): void;
    __calls: Array<[string, ...unknown[]]>;
  }
}

const scheme = new URLSearchParams(location.search).get("scheme") === "dark" ? "dark" : "light";
applyDocumentTheme("editorial", scheme);
window.__calls = [];
window.__answers = { compare: [], confirm: [], folder: [] };

const held: Array<() => void> = [];
window.__release = () => held.splice(0).forEach((release) => release());

async function answer(queue: Answer[]): Promise<Answer> {
  const next = queue.shift() ?? {};
  if (next.hold) await new Promise<void>((resolve) => held.push(resolve));
  if (next.error) throw new Error(next.error);
  if (next.changed) throw new LinkPlanChangedError(next.changed);
  return next;
}

const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
const [state, setState] = createSignal<LibraryState>({ sources: [] });
const [tab, setTab] = createSignal<SettingsTab>("library");
window.__library = (value) => setState(value);

const call =
  (name: string) =>
  (...args: unknown[]) =>
    void window.__calls.push([name, ...args]);

const kit: ShortcutKit = {
  standardShortcuts: [],
  windowPositionLabels: [],
  formatComboLabel: () => "",
  formatAccelerator: () => "",
  formatAcceleratorLabel: (text) => text,
  findShortcutConflict: () => undefined,
  Recorder: () => null,
};

const map = <T,>(record: Record<string, T> | undefined) => new Map(Object.entries(record ?? {}));
const noteList = (count: number): LibraryNote[] => Array.from({ length: count }, (_, i) => ({ name: `n${i}.md`, relativePath: `n${i}.md` }));

render(
  () => (
    <I18nProvider i18n={i18n}>
      <SettingsScreen
        tab={tab()}
        onTabChange={(next) => {
          window.__calls.push(["tab", next]);
          setTab(next);
        }}
        onClose={call("close")}
        theme="editorial"
        resolvedScheme={scheme}
        onThemeChange={call("theme")}
        schemePref={scheme}
        onSchemePrefChange={call("scheme")}
        textSize="m"
        onTextSizeChange={call("text size")}
        spellcheck
        onSpellcheckChange={call("spellcheck")}
        dateShortcutMode="plain"
        onDateShortcutModeChange={call("date shortcuts")}
        email={state().email}
        deviceName=""
        onSignIn={async () => undefined}
        onSignUp={async () => "signed-in"}
        onRequestPasswordReset={async () => undefined}
        onRequestEmailVerification={async () => undefined}
        onSignOut={call("sign out")}
        onDeviceNameChange={call("device name")}
        devices={[]}
        currentDeviceId={undefined}
        onRevokeDevice={call("revoke")}
        library={{
          store: {
            sources: () => state().sources,
            unavailable: () => new Set(state().unavailable ?? []),
            notesFor: (id) => noteList(state().notes?.[id] ?? 0),
          },
          get workspaces() {
            return state().workspaces ?? [];
          },
          get syncStatuses() {
            return map(state().statuses);
          },
          get syncErrors() {
            return map(state().errors);
          },
          get lastSyncedAt() {
            return map(state().lastSyncedAt);
          },
          get deletedNotes() {
            return state().deletedNotes ?? [];
          },
          syncHistoryFor: (id) => state().history?.[id] ?? [],
          onRetrySync: (source) => call("retry sync")(source.id),
          onRetryFolder: (source) => call("retry folder")(source.id),
          onDisconnect: (source) => call("disconnect")(source.id),
          onRemove: (source) => call("remove")(source.id),
          onFileWritesChange: (source, mode) => call("file writes")(source.id, mode),
          onCompare: async (source, workspace) => {
            window.__calls.push(["compare", source.id, workspace.id]);
            return (await answer(window.__answers.compare)).items ?? [];
          },
          onConfirmLink: async (source, choice, items, policy) => {
            window.__calls.push(["confirm", source.id, choice, items.map((item) => item.path), policy]);
            await answer(window.__answers.confirm);
          },
          onChooseDownloadFolder: async (workspace) => {
            window.__calls.push(["choose folder", workspace.id]);
            return (await answer(window.__answers.folder)).folder;
          },
          onRenameWorkspace: (workspace, name) => call("rename")(workspace.id, name),
          onDeleteWorkspace: (workspace) => call("delete")(workspace.id),
          onRestoreDeletedNote: call("restore"),
          onAddFolder: call("add folder"),
          onAddFiles: call("add files"),
          onClearSyncHistory: call("clear history"),
        }}
        shortcutKit={kit}
        shortcutLibrary={{ sources: () => state().sources, notesFor: () => [] }}
        shortcutPairs={[]}
        shortcutErrors={new Map()}
        onAddShortcut={call("add shortcut")}
        onRemoveShortcut={call("remove shortcut")}
        autoUpdateCheck
        onAutoUpdateCheckChange={call("auto update")}
        appVersion="1.0.0"
        update={{ state: { status: "idle" }, onCheck: call("check"), onInstall: call("install"), onRetry: call("retry"), onDismiss: call("dismiss") }}
      />
    </I18nProvider>
  ),
  document.getElementById("root")!,
);
window.__ready = true;
