// The status bar and the version-history dialog on the product's style
// sheet, with a fake version service. Tests render the status bar with
// window.__status(statuses, pending) and open the dialog with
// window.__history(versions, texts); what the dialog asked of the service
// and restored is left in window.__calls.
import { createSignal, Show } from "solid-js";
import { render } from "solid-js/web";
import { createI18n, I18nProvider, localeBackend } from "../../../web/ui";
import { StatusBar, VersionHistoryDialog, type VersionPage, type VersionSummary } from "../../../web/app/statusbar";
import { aggregateSyncStatus, displayedSyncStatuses, type SyncStatus } from "../../../web/app/workspace";

interface History {
  pages: VersionPage[];
  texts: Record<string, string>;
  restoreFails: boolean;
}

declare global {
  interface Window {
    __ready: boolean;
    __status(statuses: Record<string, SyncStatus>, pending?: Record<string, boolean>, words?: number): void;
    __history(history: History): void;
    __calls: { list: unknown[]; get: string[]; restore: Array<{ version: VersionSummary; markdown: string }>; closed: number };
  }
}

const scheme = new URLSearchParams(location.search).get("scheme") ?? "light";
document.documentElement.dataset.scheme = scheme;
window.__calls = { list: [], get: [], restore: [], closed: 0 };

const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
const [bar, setBar] = createSignal<{ syncStatus?: SyncStatus; wordCount?: number }>({});
const [history, setHistory] = createSignal<History>();

window.__status = (statuses, pending = {}, words) => {
  const shown = displayedSyncStatuses(new Map(Object.entries(statuses)), new Map(Object.entries(pending)));
  setBar({ ...(shown.size > 0 ? { syncStatus: aggregateSyncStatus(shown) } : {}), ...(words !== undefined ? { wordCount: words } : {}) });
};
window.__history = (value) => setHistory(value);

render(
  () => (
    <I18nProvider i18n={i18n}>
      <section class="document-pane">
        <StatusBar statusText="Saved" wordCount={bar().wordCount} syncStatus={bar().syncStatus} />
      </section>
      <Show when={history()}>
        {(current) => (
          <VersionHistoryDialog
            noteName="Journal/2026.md"
            loadVersions={async (cursor) => {
              window.__calls.list.push(cursor ?? null);
              return current().pages[cursor === undefined ? 0 : Number(cursor)] ?? { versions: [] };
            }}
            loadVersion={async (versionId) => {
              window.__calls.get.push(versionId);
              return { markdown: current().texts[versionId] ?? "" };
            }}
            onRestore={async (request) => {
              window.__calls.restore.push(request);
              if (current().restoreFails) throw new Error("checkpoint failed");
              setHistory(undefined);
            }}
            onClose={() => {
              window.__calls.closed++;
              setHistory(undefined);
            }}
            finalFocusEl={() => document.getElementById("opener")}
          />
        )}
      </Show>
    </I18nProvider>
  ),
  document.getElementById("root")!,
);
window.__ready = true;
