/**
 * The version-history dialog: the versions the service keeps of a note,
 * a read-only preview of the selected one, and a restore behind a
 * confirmation. A version's text comes from the network: it is shown only
 * through the editor's read-only visual mode, with no attachment resolver
 * and no link, image or note callbacks, so nothing in it is fetched, opened
 * or run.
 */
import { createSignal, For, Match, onCleanup, onMount, Show, Switch, type Component } from "solid-js";
import { DialogBackdrop, DialogContent, DialogPositioner, DialogRoot, DialogTitle, useI18n } from "../../ui";
import type { MarkdownEditorProps } from "../../editor/markdowneditor";
import { loadMarkdownEditor } from "../editor";
import {
  createVersionHistoryState,
  sizeInKb,
  type VersionHistorySource,
  type VersionSummary,
} from "./version-history-state";
import { shownName } from "../../ui/shownnames";

export interface VersionHistoryDialogProps extends VersionHistorySource {
  noteName: string;
  onClose: () => void;
  finalFocusEl?: (() => HTMLElement | null | undefined) | undefined;
}

/** The version's text in the editor's read-only visual mode; nothing of it is shown any other way. */
function VersionPreview(props: { markdown: string }) {
  const { t } = useI18n();
  const [editor, setEditor] = createSignal<Component<MarkdownEditorProps>>();
  const [failed, setFailed] = createSignal(false);
  let disposed = false;
  onCleanup(() => void (disposed = true));
  loadMarkdownEditor().then(
    (chunk) => void (!disposed && setEditor(() => chunk.MarkdownEditor)),
    () => void (!disposed && setFailed(true)),
  );
  return (
    <Show
      when={editor()}
      fallback={
        <div class="version-history-state">
          <p role={failed() ? "alert" : undefined}>{t(failed() ? "versionHistory.previewError" : "versionHistory.loadingPreview")}</p>
        </div>
      }
    >
      {(loaded) => {
        const Editor = loaded();
        return <Editor value={props.markdown} mode="visual" readonly spellcheck={false} onChange={() => undefined} />;
      }}
    </Show>
  );
}

export function VersionHistoryDialog(props: VersionHistoryDialogProps) {
  const { t, locale } = useI18n();
  const state = createVersionHistoryState(props);
  let restoreButton: HTMLButtonElement | undefined;
  let confirmCancel: HTMLButtonElement | undefined;
  let closeButton: HTMLButtonElement | undefined;

  const createdAt = (version: VersionSummary) => {
    const date = new Date(version.createdAt);
    return Number.isNaN(date.getTime())
      ? String(version.createdAt)
      : date.toLocaleString(locale(), { dateStyle: "medium", timeStyle: "medium" });
  };
  const close = () => {
    if (!state.restoring()) props.onClose();
  };
  const leaveConfirmation = () => {
    state.cancelConfirmation();
    queueMicrotask(() => restoreButton?.focus());
  };

  const previewError = () => {
    const shown = state.preview();
    return shown.kind === "error" ? shown : undefined;
  };
  const previewReady = () => {
    const shown = state.preview();
    return shown.kind === "ready" ? shown : undefined;
  };

  onMount(() => void state.loadVersions());

  return (
    <DialogRoot
      open
      closeOnEscape={false}
      onOpenChange={(details) => !details.open && close()}
      initialFocusEl={() => closeButton ?? null}
      finalFocusEl={() => props.finalFocusEl?.() ?? null}
    >
      <DialogBackdrop class="settings-backdrop version-history-backdrop" />
      <DialogPositioner class="version-history-positioner">
        <DialogContent
          class="switcher-dialog version-history-dialog"
          onKeyDown={(event: KeyboardEvent) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            event.stopPropagation();
            if (state.confirming()) {
              if (!state.restoring()) leaveConfirmation();
            } else close();
          }}
        >
          <header>
            <div>
              <DialogTitle>{t("versionHistory.title")}</DialogTitle>
              <p><bdi>{shownName(props.noteName)}</bdi></p>
            </div>
            <button
              type="button"
              class="text-link"
              ref={closeButton}
              aria-label={t("versionHistory.close")}
              disabled={state.restoring()}
              onClick={close}
            >
              ×
            </button>
          </header>
          <Show when={state.restoreFailed()}>
            <p class="notice error-notice" role="alert">
              {t("versionHistory.restoreError")}
            </p>
          </Show>
          <div class="version-history-body">
            <ul aria-label={t("versionHistory.versions")} aria-busy={state.listState() === "loading"}>
              <Switch>
                <Match when={state.listState() === "loading"}>
                  <li class="version-history-state">
                    <p>{t("versionHistory.loading")}</p>
                  </li>
                </Match>
                <Match when={state.listState() === "error"}>
                  <li class="version-history-state">
                    <p role="alert">{t("versionHistory.listError")}</p>
                    <button type="button" class="text-link" onClick={() => void state.loadVersions()}>
                      {t("actions.retry")}
                    </button>
                  </li>
                </Match>
                <Match when={state.listState() === "empty"}>
                  <li class="version-history-state">
                    <p>{t("versionHistory.empty")}</p>
                  </li>
                </Match>
                <Match when={state.listState() === "ready"}>
                  <For each={state.versions()}>
                    {(version) => (
                      <li>
                        <button
                          type="button"
                          classList={{ active: state.selection()?.versionId === version.versionId }}
                          aria-current={state.selection()?.versionId === version.versionId ? "true" : undefined}
                          onClick={() => void state.selectVersion(version)}
                        >
                          <time>{createdAt(version)}</time>
                          <small>
                            {version.origin === "checkpoint" ? t("versionHistory.saved") : t("versionHistory.automatic")}
                            {" · "}
                            {t("versionHistory.sizeKb", { count: sizeInKb(version.sizeBytes) })}
                          </small>
                        </button>
                      </li>
                    )}
                  </For>
                  <Show when={state.cursor() !== undefined}>
                    <li>
                      <button type="button" class="text-link" disabled={state.loadingMore()} onClick={() => state.loadMore()}>
                        {t("versionHistory.loadMore")}
                      </button>
                    </li>
                  </Show>
                </Match>
              </Switch>
            </ul>
            <section class="version-history-preview">
              <Switch>
                <Match when={state.preview().kind === "idle"}>
                  <div class="version-history-state">
                    <p>{t("versionHistory.select")}</p>
                  </div>
                </Match>
                <Match when={state.preview().kind === "loading"}>
                  <div class="version-history-state">
                    <p>{t("versionHistory.loadingPreview")}</p>
                  </div>
                </Match>
                <Match when={previewError()}>
                  {(error) => (
                    <div class="version-history-state">
                      <Show when={error().tooLarge} fallback={<p role="alert">{t("versionHistory.previewError")}</p>}>
                        <p role="alert">{t("versionHistory.previewTooLarge")}</p>
                      </Show>
                      <Show when={!error().tooLarge}>
                        <button type="button" class="text-link" onClick={() => state.retryPreview()}>
                          {t("actions.retry")}
                        </button>
                      </Show>
                    </div>
                  )}
                </Match>
                <Match when={previewReady()} keyed>
                  {(ready) => <VersionPreview markdown={ready.markdown} />}
                </Match>
              </Switch>
            </section>
          </div>
          <footer>
            <Show
              when={state.confirming()}
              fallback={
                <>
                  <button type="button" class="text-link" disabled={state.restoring()} onClick={close}>
                    {t("actions.cancel")}
                  </button>
                  <button
                    type="button"
                    class="text-link emphasized"
                    ref={restoreButton}
                    disabled={!state.canRestore()}
                    onClick={() => {
                      if (state.askToRestore()) queueMicrotask(() => confirmCancel?.focus());
                    }}
                  >
                    {t("versionHistory.restore")}
                  </button>
                </>
              }
            >
              <p class="version-history-confirm">{t("versionHistory.confirm")}</p>
              <button type="button" class="text-link" ref={confirmCancel} disabled={state.restoring()} onClick={leaveConfirmation}>
                {t("actions.cancel")}
              </button>
              <button
                type="button"
                class="text-link emphasized"
                aria-busy={state.restoring()}
                disabled={state.restoring()}
                onClick={() => void state.restore()}
              >
                {t("actions.restore")}
              </button>
            </Show>
          </footer>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
