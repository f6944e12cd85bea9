/** The settings screen's Updates tab: the automatic check, the version, and the updater's state. */
import { Match, Show, Switch as Case } from "solid-js";
import { Button, Switch } from "../../ui";
import { formatProgress, isBusy, type UpdateControls, type UpdaterState } from "../updates";
import { Section } from "./section";

export interface UpdateSettings {
  autoUpdateCheck: boolean;
  onAutoUpdateCheckChange: (on: boolean) => void;
  appVersion: string;
  update: UpdateControls;
}

export function UpdatesTab(props: UpdateSettings & { heading: string }) {
  const state = () => props.update.state;
  return (
    <Section tab="updates" class="updates-settings" heading={props.heading}>
      <Switch
        label="Check for updates automatically"
        checked={props.autoUpdateCheck}
        onCheckedChange={props.onAutoUpdateCheckChange}
      />
      <p class="settings-hint">Tarnel installs updates only after you confirm.</p>
      <div class="settings-source-row">
        <div class="settings-source-name">
          <span class="tree-name">Tarnel</span>
          <span class="settings-source-path">Version {props.appVersion}</span>
        </div>
        <Button size="sm" variant="outline" disabled={isBusy(state())} onClick={() => props.update.onCheck()}>
          Check for Updates
        </Button>
      </div>
      <Case>
        <Match when={state().status === "checking"}>
          <p class="settings-hint">Checking for updates…</p>
        </Match>
        <Match when={state().status === "up-to-date"}>
          <p class="settings-hint">Tarnel is up to date.</p>
        </Match>
        <Match when={state().status === "available" && state()}>
          {(available) => {
            const update = () => (available() as Extract<UpdaterState, { status: "available" }>).update;
            return (
              <div class="update-settings-panel">
                <h3 class="settings-subhead">Version {update().version} available</h3>
                <Show when={update().notes}>
                  <p class="update-prompt-notes">{update().notes}</p>
                </Show>
                <div class="update-prompt-actions">
                  <Button size="sm" variant="outline" onClick={() => props.update.onDismiss()}>
                    Later
                  </Button>
                  <Button size="sm" onClick={() => props.update.onInstall()}>
                    Download and Restart
                  </Button>
                </div>
              </div>
            );
          }}
        </Match>
        <Match when={state().status === "downloading" && state()}>
          {(downloading) => (
            <p class="settings-hint">
              Downloading update… {formatProgress((downloading() as Extract<UpdaterState, { status: "downloading" }>).progress)}
            </p>
          )}
        </Match>
        <Match when={state().status === "installing"}>
          <p class="settings-hint">Preparing to restart…</p>
        </Match>
        <Match when={state().status === "relaunching"}>
          <p class="settings-hint">Restarting Tarnel…</p>
        </Match>
        <Match when={state().status === "error" && state()}>
          {(failed) => (
            <div class="update-settings-panel">
              <p class="input-error" role="alert">
                Update failed: {(failed() as Extract<UpdaterState, { status: "error" }>).message}
              </p>
              <div class="update-prompt-actions">
                <Button size="sm" onClick={() => props.update.onRetry()}>
                  Retry
                </Button>
              </div>
            </div>
          )}
        </Match>
      </Case>
    </Section>
  );
}
