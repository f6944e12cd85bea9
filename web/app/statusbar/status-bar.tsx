/**
 * The one-line status bar at the foot of the document pane: what the open
 * note is doing, its word count, and the aggregated sync indicator while any
 * folder has a connection status.
 */
import { Show } from "solid-js";
import { useI18n } from "../../ui";
import type { SyncStatus } from "../workspace";

const SYNC_INDICATOR_KEYS: Record<SyncStatus, string> = {
  online: "status.synced",
  syncing: "status.syncing",
  connecting: "status.connecting",
  offline: "status.offline",
  error: "status.error",
};

/** The indicator's text key for a status; nothing for a value that is not one. */
export function syncIndicatorKey(status: string): string | undefined {
  return Object.hasOwn(SYNC_INDICATOR_KEYS, status) ? SYNC_INDICATOR_KEYS[status as SyncStatus] : undefined;
}

export function SyncIndicator(props: { status: SyncStatus }) {
  const { t } = useI18n();
  return (
    <span class="tarnel-sync-indicator" data-status={props.status}>
      {syncIndicatorKey(props.status) ? t(syncIndicatorKey(props.status)!) : ""}
    </span>
  );
}

export function StatusBar(props: { statusText: string; wordCount?: number | undefined; syncStatus?: SyncStatus | undefined }) {
  const { t } = useI18n();
  return (
    <footer class="statusbar">
      <span class="status-copy">{props.statusText}</span>
      <Show when={props.wordCount !== undefined}>
        <span class="status-words">{t("status.words", { count: props.wordCount })}</span>
      </Show>
      <Show when={props.syncStatus}>{(status) => <SyncIndicator status={status()} />}</Show>
    </footer>
  );
}
