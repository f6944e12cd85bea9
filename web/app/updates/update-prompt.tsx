/**
 * The update prompt at the bottom of the window: an offered update with
 * Later and Download and Restart, the download's progress, the restart,
 * and a failed download, flush or restart with Later and Retry. A failed
 * check is the settings screen's to show, never the prompt's.
 */
import { Match, Show, Switch } from "solid-js";
import { css } from "../../ui/generated/styled-system/css";
import { Button, ProgressBar, useI18n } from "../../ui";
import { formatProgress, promptShows, type UpdateControls } from "./updater";

const region = css({
  position: "fixed",
  insetInline: "0",
  bottom: "0",
  zIndex: "40",
  display: "flex",
  justifyContent: "center",
  padding: "0.75rem",
  pointerEvents: "none",
});

const card = css({
  pointerEvents: "auto",
  display: "flex",
  flexDirection: "column",
  gap: "0.5rem",
  width: "min(30rem, 100%)",
  padding: "0.75rem 1rem",
  borderRadius: "l3",
  borderWidth: "1px",
  borderStyle: "solid",
  borderColor: "border.default",
  bg: "background.surface",
  color: "foreground.default",
  boxShadow: "lg",
});

const title = css({ textStyle: "sm", fontWeight: "semibold" });
const detail = css({ textStyle: "sm", color: "foreground.muted", whiteSpace: "pre-wrap", overflowWrap: "anywhere" });
const actions = css({ display: "flex", justifyContent: "flex-end", gap: "0.5rem" });

export function UpdatePrompt(props: { update: UpdateControls }) {
  const { t } = useI18n();
  const tr = (key: string, options?: Record<string, unknown>) => t(key, { ns: "desktop", ...options });
  const state = () => props.update.state;
  const offered = () => {
    const s = state();
    return s.status === "available" ? s.update : undefined;
  };
  const progress = () => {
    const s = state();
    return s.status === "downloading" ? s.progress : undefined;
  };
  const failure = () => {
    const s = state();
    return s.status === "error" ? s.message : undefined;
  };
  return (
    <div class={region} role="status" aria-live="polite" data-testid="update-prompt">
      <Show when={promptShows(state())}>
        <div class={card}>
          <Switch>
            <Match when={offered()}>
              {(update) => (
                <>
                  <span class={title}>{tr("update.available", { version: update().version })}</span>
                  <Show when={update().notes}>{(notes) => <span class={detail}>{notes()}</span>}</Show>
                  <div class={actions}>
                    <Button variant="secondary" size="xs" onClick={() => props.update.onDismiss()}>
                      {tr("update.later")}
                    </Button>
                    <Button size="xs" onClick={() => props.update.onInstall()}>
                      {tr("update.downloadRestart")}
                    </Button>
                  </div>
                </>
              )}
            </Match>
            <Match when={progress() !== undefined}>
              <span class={title}>{tr("update.downloading", { progress: formatProgress(progress() ?? 0) })}</span>
              <ProgressBar
                label={tr("update.downloading", { progress: formatProgress(progress() ?? 0) })}
                value={(progress() ?? 0) * 100}
              />
            </Match>
            <Match when={state().status === "installing"}>
              <span class={title}>{tr("update.preparing")}</span>
            </Match>
            <Match when={state().status === "relaunching"}>
              <span class={title}>{tr("update.restarting")}</span>
            </Match>
            <Match when={failure()}>
              {(message) => (
                <>
                  <span class={title}>{tr("update.failed")}</span>
                  <span class={detail}>{message()}</span>
                  <div class={actions}>
                    <Button variant="secondary" size="xs" onClick={() => props.update.onDismiss()}>
                      {tr("update.later")}
                    </Button>
                    <Button size="xs" onClick={() => props.update.onRetry()}>
                      {tr("update.retry")}
                    </Button>
                  </div>
                </>
              )}
            </Match>
          </Switch>
        </div>
      </Show>
    </div>
  );
}
