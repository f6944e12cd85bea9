/**
 * The state of the version-history dialog: the versions loaded page by
 * page, the selected version and its preview, and the two-step restore. A
 * preview answer is used only when no newer preview was asked for and its
 * version is still selected, so a slow answer never replaces a later one.
 * No DOM: the dialog renders this state and calls its operations.
 */
import { batch, createSignal } from "solid-js";
import type { VersionPage, VersionSummary } from "../sync";

export type { VersionPage, VersionSummary };

export type ListState = "loading" | "ready" | "empty" | "error";

export type PreviewState =
  | { kind: "idle" }
  | { kind: "loading"; versionId: string }
  | { kind: "ready"; versionId: string; markdown: string }
  | { kind: "error"; versionId: string; tooLarge: boolean };

export interface VersionHistorySource {
  loadVersions: (cursor?: unknown) => Promise<VersionPage>;
  loadVersion: (versionId: string) => Promise<{ markdown: string }>;
  onRestore: (request: { version: VersionSummary; markdown: string }) => Promise<void>;
}

/** Whether a failure is the service refusing a version too large to send. */
export function isPayloadTooLarge(error: unknown): boolean {
  if (typeof error !== "object" || error === null) return false;
  const { code, status } = error as { code?: unknown; status?: unknown };
  return code === "PAYLOAD_TOO_LARGE" || status === 413;
}

/** A version's size as the list shows it: whole KB, rounded up, at least 1. */
export function sizeInKb(sizeBytes: number): number {
  return Math.max(1, Math.ceil(sizeBytes / 1024));
}

export function createVersionHistoryState(source: VersionHistorySource) {
  const [versions, setVersions] = createSignal<VersionSummary[]>([]);
  const [cursor, setCursor] = createSignal<unknown>(undefined);
  const [listState, setListState] = createSignal<ListState>("loading");
  const [selection, setSelection] = createSignal<VersionSummary>();
  const [preview, setPreview] = createSignal<PreviewState>({ kind: "idle" });
  const [loadingMore, setLoadingMore] = createSignal(false);
  const [confirming, setConfirming] = createSignal(false);
  const [restoring, setRestoring] = createSignal(false);
  const [restoreFailed, setRestoreFailed] = createSignal(false);
  let previewRequests = 0;

  async function selectVersion(version: VersionSummary): Promise<void> {
    const request = ++previewRequests;
    batch(() => {
      setSelection(version);
      setConfirming(false);
      setRestoreFailed(false);
      setPreview({ kind: "loading", versionId: version.versionId });
    });
    try {
      const { markdown } = await source.loadVersion(version.versionId);
      if (request === previewRequests && selection()?.versionId === version.versionId) {
        setPreview({ kind: "ready", versionId: version.versionId, markdown: String(markdown) });
      }
    } catch (error) {
      if (request === previewRequests) setPreview({ kind: "error", versionId: version.versionId, tooLarge: isPayloadTooLarge(error) });
    }
  }

  async function loadVersions(next?: unknown): Promise<void> {
    const more = next !== undefined;
    if (more) setLoadingMore(true);
    else setListState("loading");
    try {
      const page = await source.loadVersions(next);
      const received = Array.isArray(page?.versions) ? page.versions : [];
      const list = more ? [...versions(), ...received] : received;
      batch(() => {
        setVersions(list);
        setCursor(page?.nextCursor ?? undefined);
        setListState(list.length > 0 ? "ready" : "empty");
      });
      if (!more && received[0]) await selectVersion(received[0]);
    } catch {
      batch(() => {
        setListState("error");
        if (!more) {
          setVersions([]);
          setCursor(undefined);
          setSelection(undefined);
          setPreview({ kind: "idle" });
          // A preview still on its way belongs to a list that is gone.
          previewRequests++;
        }
      });
    } finally {
      setLoadingMore(false);
    }
  }

  /** The preview is ready for the version that is selected. */
  const previewReadyForSelection = () => {
    const shown = preview();
    return shown.kind === "ready" && shown.versionId === selection()?.versionId;
  };

  const canRestore = () => listState() === "ready" && selection() !== undefined && previewReadyForSelection();

  function askToRestore(): boolean {
    if (!canRestore()) return false;
    batch(() => {
      setRestoreFailed(false);
      setConfirming(true);
    });
    return true;
  }

  async function restore(): Promise<void> {
    const version = selection();
    const shown = preview();
    if (restoring() || !version || shown.kind !== "ready" || shown.versionId !== version.versionId) return;
    batch(() => {
      setRestoring(true);
      setRestoreFailed(false);
    });
    try {
      await source.onRestore({ version, markdown: shown.markdown });
    } catch {
      setRestoreFailed(true);
    } finally {
      setRestoring(false);
    }
  }

  return {
    versions,
    cursor,
    listState,
    selection,
    preview,
    loadingMore,
    confirming,
    restoring,
    restoreFailed,
    canRestore,
    loadVersions,
    loadMore: () => {
      const next = cursor();
      if (next !== undefined && !loadingMore()) void loadVersions(next);
    },
    selectVersion,
    retryPreview: () => {
      const version = selection();
      if (version) void selectVersion(version);
    },
    askToRestore,
    cancelConfirmation: () => setConfirming(false),
    restore,
  };
}

export type VersionHistoryState = ReturnType<typeof createVersionHistoryState>;
