/**
 * The settings screen: a full-window modal dialog with one tab per area
 * (Appearance, Editor, Library, Account, Shortcuts, Updates). It keeps no
 * settings of its own: every control shows a value from its props and
 * reports a change through a callback. Its own state (the Library tab's
 * applying flag and the shortcut add form) lives while the screen is open.
 */
import { createSignal, For, Match, Show, Switch as Case, type JSX } from "solid-js";
import type { DateShortcutMode } from "../../model";
import {
  Button,
  ColorSchemeControl,
  DialogContent,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
  SegmentedControl,
  Switch,
  ThemePicker,
  useI18n,
  type ColorScheme,
  type EditorThemeId,
  type SchemePreference,
} from "../../ui";
import { textSizeLabels, type TextSize } from "./preferences";
import type { ShortcutPair } from "../shortcuts";
import { formatProgress, isBusy, type UpdateControls, type UpdaterState } from "../updates";
import { LibrarySettingsSlot, type LibraryTabProps } from "./library-tab";
import { AccountPanelSlot, type AccountPanelProps } from "./account-tab";
import { emptyShortcutForm, ShortcutsTab, type ShortcutKit, type ShortcutLibrary } from "./shortcuts-tab";
import { SETTINGS_TABS, type SettingsTab } from "../workspace";

/** A device registered to the signed-in account. */
export interface SettingsDevice {
  id: string;
  name: string;
  platform: string;
  /** Milliseconds since the Unix epoch. */
  lastSeenAt?: number;
  revokedAt?: number;
}

export interface SettingsScreenProps extends AccountPanelProps {
  tab: SettingsTab;
  onTabChange: (tab: SettingsTab) => void;
  onClose: () => void;

  theme: EditorThemeId;
  resolvedScheme: ColorScheme;
  onThemeChange: (theme: EditorThemeId) => void;
  schemePref: SchemePreference;
  onSchemePrefChange: (pref: SchemePreference) => void;

  textSize: TextSize;
  onTextSizeChange: (size: TextSize) => void;
  spellcheck: boolean;
  onSpellcheckChange: (on: boolean) => void;
  dateShortcutMode: DateShortcutMode;
  onDateShortcutModeChange: (mode: DateShortcutMode) => void;

  devices: readonly SettingsDevice[];
  currentDeviceId: string | undefined;
  onRevokeDevice: (device: SettingsDevice) => void;

  library: Omit<LibraryTabProps, "heading" | "email" | "onGoToAccount" | "onApplyingChange">;

  shortcutKit: ShortcutKit;
  shortcutLibrary: ShortcutLibrary;
  shortcutPairs: readonly ShortcutPair[];
  shortcutErrors: ReadonlyMap<string, string>;
  onAddShortcut: (pair: ShortcutPair) => void;
  onRemoveShortcut: (id: string) => void;

  autoUpdateCheck: boolean;
  onAutoUpdateCheckChange: (on: boolean) => void;
  appVersion: string;
  update: UpdateControls;

  /**
   * The shell's current action error. The screen covers the document pane
   * where the error notice stands, so it shows the notice itself, under its
   * header, for as long as the error is set.
   */
  actionError?: string | undefined;
}

const textSizeItems = (Object.keys(textSizeLabels) as TextSize[]).map((value) => ({ value, label: textSizeLabels[value] }));

const dateShortcutItems: { value: DateShortcutMode; label: string }[] = [
  { value: "off", label: "Off" },
  { value: "plain", label: "Plain text" },
  { value: "formatted", label: "Formatted" },
];

/** The second line of a device row. */
export function deviceDetail(device: SettingsDevice): string {
  let seen: string;
  if (device.revokedAt !== undefined) seen = "revoked";
  else if (device.lastSeenAt !== undefined) seen = `seen ${new Date(device.lastSeenAt).toLocaleString()}`;
  else seen = "not connected";
  return `${device.platform} · ${seen}`;
}

function Section(props: { tab: SettingsTab; class: string; heading: string; children: JSX.Element }) {
  return (
    <section class={`settings-section ${props.class}`.trim()} aria-labelledby={`settings-heading-${props.tab}`}>
      <h2 id={`settings-heading-${props.tab}`}>{props.heading}</h2>
      {props.children}
    </section>
  );
}

function UpdatesTab(props: SettingsScreenProps & { heading: string }) {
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

export function SettingsScreen(props: SettingsScreenProps) {
  const { t } = useI18n();
  const tabName = (tab: SettingsTab) => t(`settings.tabs.${tab}`, { ns: "desktop" });
  const [applying, setApplying] = createSignal(false);
  const [shortcutForm, setShortcutForm] = createSignal(emptyShortcutForm());
  let nav: HTMLElement | undefined;

  const close = () => {
    if (!applying()) props.onClose();
  };

  return (
    <DialogRoot
      open
      modal
      closeOnInteractOutside={false}
      // A key press the recorder takes while recording never reaches the dialog.
      onEscapeKeyDown={(event) => applying() && event.preventDefault()}
      onOpenChange={(details) => !details.open && close()}
      restoreFocus={false}
      initialFocusEl={() => nav?.querySelector<HTMLElement>(`#settings-tab-${props.tab}`) ?? null}
    >
      <DialogPositioner class="settings-screen-positioner">
        <DialogContent class="settings-screen">
          <header class="settings-screen-head" data-tarnel-drag-region="deep">
            <button type="button" class="text-link settings-back" disabled={applying()} onClick={close}>
              ← Back
            </button>
            <DialogTitle asChild={(titleProps) => <h1 {...titleProps()}>{t("settings.title", { ns: "desktop" })}</h1>} />
            <button
              type="button"
              class="text-link settings-close"
              aria-label="Close settings"
              disabled={applying()}
              onClick={close}
            >
              ×
            </button>
          </header>
          <Show when={props.actionError}>
            {(message) => (
              <div class="notice error-notice settings-notice" role="alert">
                <span>{message()}</span>
              </div>
            )}
          </Show>
          <div class="settings-screen-body">
            <nav class="settings-screen-nav" aria-label="Settings sections" ref={nav}>
              <For each={SETTINGS_TABS}>
                {(tab) => (
                  <button
                    type="button"
                    id={`settings-tab-${tab}`}
                    classList={{ active: props.tab === tab }}
                    aria-current={props.tab === tab ? "true" : undefined}
                    disabled={applying()}
                    onClick={() => props.onTabChange(tab)}
                  >
                    {tabName(tab)}
                  </button>
                )}
              </For>
            </nav>
            <div class="settings-screen-content">
              <Case>
                <Match when={props.tab === "appearance"}>
                  <Section tab="appearance" class="appearance-settings" heading={tabName("appearance")}>
                    <p class="settings-hint">Choose the typography and colors for your writing space.</p>
                    <ThemePicker theme={props.theme} resolvedScheme={props.resolvedScheme} onChange={props.onThemeChange} />
                    <h3 class="settings-subhead">Appearance</h3>
                    <ColorSchemeControl value={props.schemePref} onChange={props.onSchemePrefChange} />
                    <p class="appearance-note">System follows your computer’s current appearance.</p>
                  </Section>
                </Match>
                <Match when={props.tab === "editor"}>
                  <Section tab="editor" class="editor-settings" heading={tabName("editor")}>
                    <h3 class="settings-subhead">Text size</h3>
                    <div class="text-size-options">
                      <SegmentedControl
                        label="Text size"
                        value={props.textSize}
                        items={textSizeItems}
                        onValueChange={(value) => props.onTextSizeChange(value as TextSize)}
                      />
                    </div>
                    <div class="text-size-preview">
                      <p>
                        <strong>A comfortable writing space</strong>
                      </p>
                      <p>Ideas become clearer when the words feel right.</p>
                    </div>
                    <Switch
                      label="Check spelling while typing"
                      checked={props.spellcheck}
                      onCheckedChange={props.onSpellcheckChange}
                    />
                    <h3 class="settings-subhead">Date &amp; time shortcuts</h3>
                    <p class="settings-hint">
                      Plain text inserts a standard date or time. Formatted inserts a readable chip you can edit later.
                    </p>
                    <div class="text-size-options">
                      <SegmentedControl
                        label="Date and time shortcuts"
                        value={props.dateShortcutMode}
                        items={dateShortcutItems}
                        onValueChange={(value) => props.onDateShortcutModeChange(value as DateShortcutMode)}
                      />
                    </div>
                  </Section>
                </Match>
                <Match when={props.tab === "library"}>
                  <LibrarySettingsSlot
                    {...props.library}
                    email={props.email}
                    heading={tabName("library")}
                    onGoToAccount={() => props.onTabChange("account")}
                    onApplyingChange={setApplying}
                  />
                </Match>
                <Match when={props.tab === "account"}>
                  <Section tab="account" class="" heading={tabName("account")}>
                    <AccountPanelSlot
                      email={props.email}
                      offline={props.offline}
                      deviceName={props.deviceName}
                      onSignIn={props.onSignIn}
                      onSignUp={props.onSignUp}
                      onRequestPasswordReset={props.onRequestPasswordReset}
                      onRequestEmailVerification={props.onRequestEmailVerification}
                      onSignOut={props.onSignOut}
                      onDeviceNameChange={props.onDeviceNameChange}
                    />
                    <Show when={props.email && props.devices.length > 0}>
                      <h3 class="settings-subhead">Devices</h3>
                      <div class="settings-source-list">
                        <For each={props.devices}>
                          {(device) => (
                            <div class="settings-source-row">
                              <div class="settings-source-name">
                                <span class="tree-name">
                                  {device.name}
                                  {device.id === props.currentDeviceId ? " (this device)" : ""}
                                </span>
                                <span class="settings-source-path">{deviceDetail(device)}</span>
                              </div>
                              <Show when={device.revokedAt === undefined}>
                                <Button size="sm" variant="outline" onClick={() => props.onRevokeDevice(device)}>
                                  Revoke
                                </Button>
                              </Show>
                            </div>
                          )}
                        </For>
                      </div>
                    </Show>
                  </Section>
                </Match>
                <Match when={props.tab === "shortcuts"}>
                  <ShortcutsTab
                    heading={tabName("shortcuts")}
                    kit={props.shortcutKit}
                    library={props.shortcutLibrary}
                    pairs={props.shortcutPairs}
                    errors={props.shortcutErrors}
                    onAdd={props.onAddShortcut}
                    onRemove={props.onRemoveShortcut}
                    form={shortcutForm()}
                    onFormChange={setShortcutForm}
                  />
                </Match>
                <Match when={props.tab === "updates"}>
                  <UpdatesTab {...props} heading={tabName("updates")} />
                </Match>
              </Case>
            </div>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
